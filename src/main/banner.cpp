/*
 * Prints the start-up messages to a stream the caller chooses: a banner of paths and endpoints,
 * then a short notice with the bound address. Both functions only format their arguments and
 * flush, keeping no state.
 */
#include "main/banner.hpp"

#include "config/utf8_validation.hpp"

namespace orbik::startup {

namespace {

constexpr std::string_view k_version = "0.1.0";
constexpr std::string_view k_rule = "==================================================";
// A fixed text, so its length says nothing about the real password, which print_banner is not even
// passed.
constexpr std::string_view k_masked_password = "********";

} // namespace

void print_banner(std::ostream& out, const std::string& socket_path, const std::filesystem::path& content_dir,
                  std::string_view dav_user, bool dav_guest, bool file_api, bool voice)
{
    out << k_rule << '\n'
        << "Orbik Editor UI\n"
        << "Version: " << k_version << '\n'
        << "Socket: " << config::to_display_utf8(socket_path) << '\n'
        << "Content directory: " << config::to_display_utf8(content_dir.native()) << '\n'
        << k_rule << '\n'
        << "Editor UI:\n"
        << "  /                - File browser\n"
        << "  /editor          - File browser\n"
        << "  /edit            - Single file editor\n"
        << '\n'
        << "WebDAV:\n"
        << "  /dav/            - WebDAV endpoint\n";
    // With guest access dav_user is ignored, so its value does not matter then.
    if (dav_guest) out << "  Auth: Guest access\n";
    else out << "  Username: " << dav_user << '\n' << "  Password: " << k_masked_password << '\n';
    // The section brings its own leading blank line, so leaving it out still leaves exactly one
    // blank line between the WebDAV and API parts.
    if (file_api)
        out << '\n'
            << "File API:\n"
            << "  /api/files       - Directory listing\n"
            << "  /api/file        - File load and save\n";
    out << '\n'
        << "API:\n"
        << "  POST /rpc        - JSON-RPC proxy\n"
        << (voice ? "  WS   /ws/voice   - Voice transcription (offline)\n"
                  : "  WS   /ws/voice   - Voice transcription\n")
        << k_rule << '\n'
        << '\n';
    // The process ends by signal, without flushing; what was printed must already be out.
    out.flush();
}

void print_listening(std::ostream& out, std::string_view address, const std::string& socket_path)
{
    out << "Listening on http://" << address << '\n'
        << "RPC Socket path (configured): " << config::to_display_utf8(socket_path) << '\n';
    out.flush();
}

} // namespace orbik::startup
