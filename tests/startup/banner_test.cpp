/*
 * Compares the startup banner with expected text, byte for byte in most tests. Each of those
 * prints into a string stream and joins k_head, a content directory line, k_endpoints, the sign-in
 * lines and k_tail, so the order of sections is checked along with their wording. Two tests stand
 * apart: one searches for the lines that show paths with invalid UTF-8, the other checks the lines
 * that announce the listening address.
 */
#include "main/banner.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace orbik::startup {
namespace {

// Ends before the content directory line, which differs between tests and is added by each of
// them.
const std::string k_head = "==================================================\n"
                           "Orbik Editor UI\n"
                           "Version: 0.1.0\n"
                           "Socket: /home/ed/orbik/var/sockets/orbik_editor_ui.sock\n";
// Stops after the WebDAV route because the lines that follow depend on the guest flag.
const std::string k_endpoints = "==================================================\n"
                                "Editor UI:\n"
                                "  /                - File browser\n"
                                "  /editor          - File browser\n"
                                "  /edit            - Single file editor\n"
                                "\n"
                                "WebDAV:\n"
                                "  /dav/            - WebDAV endpoint\n";
// The leading empty line belongs here, so the tail is set apart from whichever section precedes
// it.
const std::string k_tail = "\n"
                           "API:\n"
                           "  POST /rpc        - JSON-RPC proxy\n"
                           "  WS   /ws/voice   - Voice transcription\n"
                           "==================================================\n"
                           "\n";

TEST(Banner, WithCredentialsMasksThePassword)
{
    std::ostringstream out;
    print_banner(out, "/home/ed/orbik/var/sockets/orbik_editor_ui.sock", "/srv/notes", "editor", false);
    // No password is passed to print_banner, so the mask is the same for every account and shows
    // nothing of the real length.
    EXPECT_EQ(out.str(),
              k_head + "Content directory: /srv/notes\n" + k_endpoints +
                  "  Username: editor\n"
                  "  Password: ********\n" +
                  k_tail);
}

TEST(Banner, GuestAccessReplacesTheAccountLines)
{
    std::ostringstream out;
    print_banner(out, "/home/ed/orbik/var/sockets/orbik_editor_ui.sock", "./content", "editor", true);
    // The user name is passed here too, but with the guest flag set it must not appear.
    EXPECT_EQ(out.str(), k_head + "Content directory: ./content\n" + k_endpoints + "  Auth: Guest access\n" + k_tail);
}

TEST(Banner, FileApiListsItsRoutesAfterTheWebDavLines)
{
    const std::string file_api = "\n"
                                 "File API:\n"
                                 "  /api/files       - Directory listing\n"
                                 "  /api/file        - File load and save\n";
    std::ostringstream with_account;
    // The sixth argument adds the File API section; the shorter calls above leave it out and
    // expect no such section.
    print_banner(with_account, "/home/ed/orbik/var/sockets/orbik_editor_ui.sock", "./content", "editor", false, true);
    EXPECT_EQ(with_account.str(),
              k_head + "Content directory: ./content\n" + k_endpoints +
                  "  Username: editor\n"
                  "  Password: ********\n" +
                  file_api + k_tail);
    std::ostringstream as_guest;
    print_banner(as_guest, "/home/ed/orbik/var/sockets/orbik_editor_ui.sock", "./content", "editor", true, true);
    EXPECT_EQ(as_guest.str(),
              k_head + "Content directory: ./content\n" + k_endpoints + "  Auth: Guest access\n" + file_api + k_tail);
}

TEST(Banner, VoiceLineSaysWhenDictationIsServed)
{
    std::ostringstream out;
    print_banner(out, "/home/ed/orbik/var/sockets/orbik_editor_ui.sock", "./content", "editor", true, false, true);
    std::string expected_tail = k_tail;
    const std::string plain = "  WS   /ws/voice   - Voice transcription\n";
    // If k_tail is reworded and the line is no longer found, replace() throws std::out_of_range
    // for npos, so the test cannot pass by comparing unchanged text.
    expected_tail.replace(expected_tail.find(plain), plain.size(),
                          "  WS   /ws/voice   - Voice transcription (offline)\n");
    EXPECT_EQ(out.str(),
              k_head + "Content directory: ./content\n" + k_endpoints + "  Auth: Guest access\n" + expected_tail);
}

TEST(Banner, PathsShowInvalidUtf8AsReplacement)
{
    std::ostringstream out;
    // The pair C3 A9 is valid and stays. FF never occurs in UTF-8, and E9 starts a three-byte
    // sequence that is cut short here by "t" or by the end, so each such byte becomes EF BF BD.
    print_banner(out, "/home/\xFF/s.sock", "/srv/caf\xC3\xA9/\xE9t\xE9", "u", true);
    EXPECT_NE(out.str().find("Socket: /home/\xEF\xBF\xBD/s.sock\n"), std::string::npos);
    EXPECT_NE(out.str().find("Content directory: /srv/caf\xC3\xA9/\xEF\xBF\xBDt\xEF\xBF\xBD\n"), std::string::npos);
}

TEST(Banner, ListeningLines)
{
    std::ostringstream out;
    print_listening(out, "127.0.0.1:8080", "/tmp/orbik/var/sockets/orbik_editor_ui.sock");
    EXPECT_EQ(out.str(),
              "Listening on http://127.0.0.1:8080\n"
              "RPC Socket path (configured): /tmp/orbik/var/sockets/orbik_editor_ui.sock\n");
}

} // namespace
} // namespace orbik::startup
