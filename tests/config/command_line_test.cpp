/*
 * Runs argument lists through parse_command_line and checks the outcome it returns, which holds
 * either parsed arguments or text for one of two outputs plus an exit status. Successful lists go
 * through parsed, which checks that nothing was printed and hands back the arguments. Errors must
 * fill err with status 2, and help must fill out with status 0. Nothing here exits or prints by
 * itself, so many command lines can be tried in one process.
 */
#include "config/command_line.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

namespace orbik::config {
namespace {

using boost::asio::ip::make_address;

// Puts a program path in front, since the parser takes the first element as the program's name;
// the usage line expected below shows its last part alone.
ParseOutcome parse(std::vector<std::string> args)
{
    args.insert(args.begin(), "/usr/local/bin/orbik_editor_ui");
    return parse_command_line(args);
}

// Uses expectations, not assertions, because gtest's ASSERT macros need a function that returns
// void. On a failed parse it falls back to default arguments, so the caller goes on without
// dereferencing an empty optional.
Args parsed(std::vector<std::string> args)
{
    ParseOutcome outcome = parse(std::move(args));
    EXPECT_TRUE(outcome.args.has_value()) << outcome.err;
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_TRUE(outcome.out.empty() && outcome.err.empty());
    return outcome.args.value_or(Args{});
}

TEST(CommandLine, DefaultsWhenNoArguments)
{
    const Args args = parsed({});
    EXPECT_EQ(args.content_dir, "./content");
    EXPECT_TRUE(args.allowed_ips.empty());
    EXPECT_EQ(args.dav_user, "admin");
    // The default password is taken from a macro, so the test does not spell it out; the help test
    // uses the same macro to check that it stays hidden.
    EXPECT_EQ(args.dav_pass, ORBIK_EXPECTED_DAV_PASS);
    EXPECT_FALSE(args.dav_guest);
    EXPECT_FALSE(args.file_api);
    EXPECT_FALSE(args.voice);
}

TEST(CommandLine, ValueSpellingsAndOrder)
{
    // Mixes the four ways to give a value: "--name value", "--name=value", "-n value" and
    // "-nvalue". A long option is split at its first equals sign, so "--dav-pass=s3:cr=t" yields
    // "s3:cr=t".
    const Args args = parsed({"--dav-guest", "--voice", "--dav-pass=s3:cr=t", "-c/srv/notes", "--dav-user", "ed", "-a",
                              "127.0.0.1", "--allow", "::1", "--allow=10.0.0.5", "-a127.0.0.1"});
    EXPECT_EQ(args.content_dir, "/srv/notes");
    EXPECT_EQ(args.dav_user, "ed");
    EXPECT_EQ(args.dav_pass, "s3:cr=t");
    EXPECT_TRUE(args.dav_guest);
    EXPECT_TRUE(args.voice);
    // Addresses keep the order in which they were given, and a repeated one is kept twice, unlike
    // the single-value options, which refuse to be repeated.
    const std::vector<boost::asio::ip::address> expected{make_address("127.0.0.1"), make_address("::1"),
                                                         make_address("10.0.0.5"), make_address("127.0.0.1")};
    EXPECT_EQ(args.allowed_ips, expected);

    EXPECT_EQ(parsed({"--content-dir", "rel/dir"}).content_dir, "rel/dir");
    EXPECT_EQ(parsed({"--content-dir=a=b"}).content_dir, "a=b");
    // A lone dash counts as a value, not as the start of an option.
    EXPECT_EQ(parsed({"-c", "-"}).content_dir, "-");
    // One equals sign after a short option is dropped, so the value is "/srv" and not "=/srv".
    EXPECT_EQ(parsed({"-c=/srv"}).content_dir, "/srv");
    EXPECT_TRUE(parsed({"--file-api"}).file_api);
}

// The password option takes the next argument even if it looks like an option, so a password may
// begin with dashes. "-a" differs: followed by "--dav-guest" it reports a missing value.
TEST(CommandLine, AnyArgumentAfterDavPassIsThePassword)
{
    // An empty user or password is a valid value, while an empty content directory is refused as
    // if no value had been given.
    EXPECT_EQ(parsed({"--dav-pass", ""}).dav_pass, "");
    EXPECT_EQ(parsed({"--dav-pass", "--dav-guest"}).dav_pass, "--dav-guest");
    EXPECT_EQ(parsed({"--dav-pass="}).dav_pass, "");
    EXPECT_EQ(parsed({"--dav-user="}).dav_user, "");
    // The two bytes C3 BC are one valid UTF-8 character and must arrive unchanged.
    EXPECT_EQ(parsed({"--dav-user", "j\xC3\xBCrgen"}).dav_user, "j\xC3\xBCrgen");
}

TEST(CommandLine, ErrorsEndWithStatusTwoAndUsage)
{
    struct Case {
        std::vector<std::string> args;
        // Matched as a substring of the error text, so a row may give just the telling part, as
        // the comma row does.
        std::string_view message;
    };
    // Some rows mark limits of the syntax. "-a" takes one value, so a second address is a stray
    // argument. A comma does not separate addresses: the whole text is parsed as one and fails.
    // "--" ends the options, and the "x" after it is refused because the program takes no
    // positional arguments. "--allow=" reaches the address parser as empty text, so it reports a
    // bad address instead of a missing value.
    const Case cases[] = {
        {{"extra"}, "unexpected argument 'extra' found"},
        {{"-a", "127.0.0.1", "10.0.0.5"}, "unexpected argument '10.0.0.5' found"},
        {{"--allowed-ips", "127.0.0.1"}, "unexpected argument '--allowed-ips' found"},
        {{"--version"}, "unexpected argument '--version' found"},
        {{"-V"}, "unexpected argument '-V' found"},
        {{"--", "x"}, "unexpected argument 'x' found"},
        {{"--dav-pass"}, "a value is required for '--dav-pass <DAV_PASS>' but none was supplied"},
        {{"-a"}, "a value is required for '--allow <ALLOWED_IPS>' but none was supplied"},
        {{"-a", "--dav-guest"}, "a value is required for '--allow <ALLOWED_IPS>' but none was supplied"},
        {{"--content-dir", ""}, "a value is required for '--content-dir <CONTENT_DIR>' but none was supplied"},
        {{"--content-dir="}, "a value is required for '--content-dir <CONTENT_DIR>' but none was supplied"},
        {{"-c", "a", "--content-dir", "b"}, "the argument '--content-dir <CONTENT_DIR>' cannot be used multiple times"},
        {{"--dav-user", "a", "--dav-user", "b"}, "the argument '--dav-user <DAV_USER>' cannot be used multiple times"},
        {{"--dav-pass", "a", "--dav-pass=b"}, "the argument '--dav-pass <DAV_PASS>' cannot be used multiple times"},
        {{"--dav-guest", "--dav-guest"}, "the argument '--dav-guest' cannot be used multiple times"},
        {{"--dav-guest=yes"}, "unexpected value 'yes' for '--dav-guest' found; no more were expected"},
        {{"--file-api", "--file-api"}, "the argument '--file-api' cannot be used multiple times"},
        {{"--file-api=on"}, "unexpected value 'on' for '--file-api' found; no more were expected"},
        {{"--file-api", "x"}, "unexpected argument 'x' found"},
        {{"--voice", "--voice"}, "the argument '--voice' cannot be used multiple times"},
        {{"--voice=on"}, "unexpected value 'on' for '--voice' found; no more were expected"},
        {{"--allow", "10.0.0.0/8"},
         "invalid value '10.0.0.0/8' for '--allow <ALLOWED_IPS>': invalid IP address syntax"},
        {{"-alocalhost"}, "invalid value 'localhost' for '--allow <ALLOWED_IPS>': invalid IP address syntax"},
        {{"--allow=127.0.0.1,10.0.0.5"}, "invalid IP address syntax"},
        {{"--allow="}, "invalid IP address syntax"},
        {{"--dav-user", "\xFFroot"}, "invalid UTF-8 was detected in one or more arguments"},
        {{"--dav-pass=\xC3"}, "invalid UTF-8 was detected in one or more arguments"},
        // The first error decides, and a help option after it comes too late.
        {{"--bogus", "--help"}, "unexpected argument '--bogus' found"},
    };
    for (const auto& c : cases) {
        // Names the failing row in the output, since the expectations below are shared by the
        // whole table.
        SCOPED_TRACE(testing::PrintToString(c.args));
        const ParseOutcome outcome = parse(c.args);
        EXPECT_FALSE(outcome.args.has_value());
        EXPECT_EQ(outcome.exit_status, 2);
        EXPECT_TRUE(outcome.out.empty());
        EXPECT_TRUE(outcome.err.starts_with("error: ")) << outcome.err;
        EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
        // The line breaks on both sides require the usage to stand on a line of its own.
        EXPECT_NE(outcome.err.find("\nUsage: orbik_editor_ui [OPTIONS]\n"), std::string::npos) << outcome.err;
        EXPECT_TRUE(outcome.err.ends_with("try '--help'.\n")) << outcome.err;
    }
}

TEST(CommandLine, HelpListsOptionsInOrderAndHidesThePassword)
{
    for (const auto& request : {"-h", "--help"}) {
        SCOPED_TRACE(request);
        // Help wins over a later error, and the usage line drops directory and extension.
        const ParseOutcome outcome = parse_command_line({"./bin/orbik_editor_ui.exe", "-a", "::1", request, "--bogus"});
        // Help and a successful parse both have status 0, so a caller must look at args to tell
        // whether to start.
        EXPECT_FALSE(outcome.args.has_value());
        EXPECT_EQ(outcome.exit_status, 0);
        EXPECT_TRUE(outcome.err.empty());
        const std::string& help = outcome.out;
        EXPECT_TRUE(help.starts_with("Orbik Editor UI \xE2\x80\x94 HTTP admin interface with WebDAV and RPC proxy\n"));

        // Pieces that end in a line break also prove that nothing follows them: "WebDAV
        // password\n" would not match if a default were appended. The four spaces before
        // "--file-api" take the width of "-c, ", which keeps long-only options aligned with the
        // rest.
        const std::vector<std::string_view> in_order = {
            "Usage: orbik_editor_ui [OPTIONS]",
            "Options",
            "-c, --content-dir <CONTENT_DIR>",
            "Content directory to serve files from [default: ./content]",
            "-a, --allow <ALLOWED_IPS>",
            "Allowed IP addresses (can specify multiple times). If empty, all IPs allowed",
            "--dav-user <DAV_USER>",
            "WebDAV username [default: admin]",
            "--dav-pass <DAV_PASS>",
            "WebDAV password\n",
            "--dav-guest",
            "Allow guest access to WebDAV\n",
            "    --file-api",
            "Serve the file and listing APIs the pages use (/api/file, /api/files)\n",
            "    --voice",
            "Serve offline voice transcription at /ws/voice\n",
            "-h, --help",
            "Print help\n",
        };
        // Each search starts where the last match ended, so pieces that are all present but in
        // another order still fail.
        std::size_t pos = 0;
        for (auto piece : in_order) {
            const std::size_t found = help.find(piece, pos);
            ASSERT_NE(found, std::string::npos) << "missing or out of order: " << piece << "\n" << help;
            pos = found + piece.size();
        }
        // The last piece must reach the end of the text, so an option listed after help would be
        // noticed.
        EXPECT_EQ(pos, help.size());
        EXPECT_EQ(help.find(ORBIK_EXPECTED_DAV_PASS), std::string::npos);
        EXPECT_EQ(help.find("--version"), std::string::npos);
    }
}

} // namespace
} // namespace orbik::config
