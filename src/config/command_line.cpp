/*
 * Turns the argument vector into either a filled configuration or a text to print with an exit
 * status. One option table drives both the matching and the help. The parser walks the arguments
 * once from left to right; long and short forms are reduced to an option plus an optional inline
 * value, and a single function then applies them. The first error or help request ends the walk,
 * and everything gathered until then is dropped. Parsing itself neither prints nor exits: that is
 * left to parse_args.
 */
#include "config/command_line.hpp"

#include "config/ip_address.hpp"
#include "config/utf8_validation.hpp"

#include <array>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string_view>

namespace orbik::config {

namespace {

constexpr std::string_view k_program_name = "orbik_editor_ui";
constexpr std::string_view k_description = "Orbik Editor UI \u2014 HTTP admin interface with WebDAV and RPC proxy";
constexpr std::string_view k_default_content_dir = "./content";
constexpr std::string_view k_default_dav_user = "admin";
// Provided by the build so that deployments can change it without touching the code.
constexpr std::string_view k_default_dav_pass = ORBIK_DEFAULT_DAV_PASS;
constexpr int k_status_usage_error = 2;

// The values also index Parser::seen_, which has one slot per row of k_options, so they must stay
// contiguous from 0 and match the table in number.
enum class OptionId { content_dir, allow, dav_user, dav_pass, dav_guest, file_api, voice, help };

struct OptionDef {
    OptionId id;
    char short_name; // '\0' when there is none
    std::string_view long_name;
    std::string_view value_name; // empty for a flag
    std::string_view help;
    // For display only; the defaults that take effect are set in Parser's constructor.
    std::string_view shown_default; // empty when the help shows none
};

// In the order the help lists them.
constexpr std::array<OptionDef, 8> k_options{{
    {OptionId::content_dir, 'c', "content-dir", "CONTENT_DIR", "Content directory to serve files from",
     k_default_content_dir},
    {OptionId::allow, 'a', "allow", "ALLOWED_IPS",
     "Allowed IP addresses (can specify multiple times). If empty, all IPs allowed", ""},
    {OptionId::dav_user, '\0', "dav-user", "DAV_USER", "WebDAV username", k_default_dav_user},
    {OptionId::dav_pass, '\0', "dav-pass", "DAV_PASS", "WebDAV password", ""},
    {OptionId::dav_guest, '\0', "dav-guest", "", "Allow guest access to WebDAV", ""},
    {OptionId::file_api, '\0', "file-api", "", "Serve the file and listing APIs the pages use (/api/file, /api/files)",
     ""},
    {OptionId::voice, '\0', "voice", "", "Serve offline voice transcription at /ws/voice", ""},
    {OptionId::help, 'h', "help", "", "Print help", ""},
}};

// Matches the whole name with regard to case; abbreviations such as "--voi" are not found. The
// pointer refers to the static table and stays valid.
const OptionDef* find_long(std::string_view name)
{
    for (const auto& option : k_options)
        if (option.long_name == name) return &option;
    return nullptr;
}

const OptionDef* find_short(char name)
{
    // Without the test for '\0', a NUL letter would match the first option that has no short name,
    // --dav-user.
    for (const auto& option : k_options)
        if (option.short_name != '\0' && option.short_name == name) return &option;
    return nullptr;
}

// "--content-dir <CONTENT_DIR>", the way errors and the help name an option.
std::string option_label(const OptionDef& option)
{
    std::string label = "--" + std::string(option.long_name);
    if (!option.value_name.empty()) label += " <" + std::string(option.value_name) + ">";
    return label;
}

std::string usage_line(std::string_view program) { return "Usage: " + std::string(program) + " [OPTIONS]\n"; }

// Works in two passes, since the padding depends on the widest left column. That is "-c,
// --content-dir <CONTENT_DIR>" with 31 characters, so "-h, --help" with 10 is followed by 31 - 10
// + 2 = 23 spaces.
std::string help_text(std::string_view program)
{
    std::vector<std::string> columns;
    std::size_t width = 0;
    for (const auto& option : k_options) {
        std::string column = option.short_name != '\0' ? std::string("-") + option.short_name + ", " : "    ";
        column += option_label(option);
        width = std::max(width, column.size());
        columns.push_back(std::move(column));
    }
    std::string text = std::string(k_description) + "\n\n" + usage_line(program) + "\nOptions:\n";
    for (std::size_t i = 0; i < k_options.size(); ++i) {
        const auto& option = k_options[i];
        text += "  " + columns[i] + std::string(width - columns[i].size() + 2, ' ') + std::string(option.help);
        if (!option.shown_default.empty()) text += " [default: " + std::string(option.shown_default) + "]";
        text += "\n";
    }
    return text;
}

std::string program_name(const std::vector<std::string>& argv)
{
    if (argv.empty()) return std::string(k_program_name);
    const std::string stem = std::filesystem::path(argv.front()).stem().string();
    // A file name may hold arbitrary bytes, hence the conversion before it goes into messages. The
    // stem drops directory and extension: "/opt/tool.bin" gives "tool".
    return stem.empty() ? std::string(k_program_name) : to_display_utf8(stem);
}

// Good for one run: run() moves args_ out, and argv_ is a reference, so the vector must outlive
// the parser.
class Parser {
public:
    explicit Parser(const std::vector<std::string>& argv) : argv_(argv), program_(program_name(argv))
    {
        args_.content_dir = k_default_content_dir;
        args_.dav_user = k_default_dav_user;
        args_.dav_pass = k_default_dav_pass;
    }

    ParseOutcome run()
    {
        bool options_ended = false;
        for (next_ = 1; next_ < argv_.size();) {
            // next_ moves on before the option is handled, so that apply() finds a separate value
            // at next_ and can consume it.
            const std::string_view arg = argv_[next_++];
            // No positional arguments exist, so an empty argument, a lone "-" and whatever follows
            // "--" are errors. The size check also makes arg[1] valid below.
            if (options_ended || arg.size() < 2 || arg.front() != '-') return *unexpected_argument(arg);
            if (arg == "--") {
                options_ended = true;
                continue;
            }
            auto outcome = arg[1] == '-' ? take_long(arg.substr(2)) : take_short(arg);
            if (outcome) return std::move(*outcome);
        }
        ParseOutcome outcome;
        outcome.args = std::move(args_);
        return outcome;
    }

private:
    using Step = std::optional<ParseOutcome>; // set when the argument decided the outcome

    Step take_long(std::string_view body)
    {
        // Only the first "=" splits: "--dav-user=a=b" gives the value "a=b". "--dav-user=" gives
        // an empty value, which differs from having none.
        const std::size_t equals = body.find('=');
        const OptionDef* option = find_long(body.substr(0, equals));
        if (!option) return unexpected_argument("--" + std::string(body));
        if (equals == std::string_view::npos) return apply(*option, std::nullopt);
        return apply(*option, body.substr(equals + 1));
    }

    Step take_short(std::string_view arg)
    {
        const OptionDef* option = find_short(arg[1]);
        if (!option) return unexpected_argument(arg.substr(0, 2));
        std::string_view attached = arg.substr(2);
        if (attached.empty() || option->value_name.empty()) return apply(*option, std::nullopt);
        // "-cdir" and "-c=dir" both give "dir"; only one "=" is dropped, so "-c==x" gives "=x".
        if (attached.front() == '=') attached.remove_prefix(1);
        return apply(*option, attached);
    }

    // |inline_value| is the text after "=" or after a short option's letter.
    Step apply(const OptionDef& option, std::optional<std::string_view> inline_value)
    {
        // Takes effect at once: later arguments are not examined, but an error in an earlier one
        // has already won.
        if (option.id == OptionId::help) {
            if (inline_value) return unexpected_value(option, *inline_value);
            ParseOutcome outcome;
            outcome.out = help_text(program_);
            return outcome;
        }
        // Only --allow may repeat, as its values accumulate; for the others a second use is an
        // error even with the same value.
        if (option.id != OptionId::allow && seen_[static_cast<std::size_t>(option.id)])
            return error("the argument '" + option_label(option) + "' cannot be used multiple times");
        seen_[static_cast<std::size_t>(option.id)] = true;

        if (option.id == OptionId::dav_guest || option.id == OptionId::voice) {
            if (inline_value) return unexpected_value(option, *inline_value);
            (option.id == OptionId::dav_guest ? args_.dav_guest : args_.voice) = true;
            return std::nullopt;
        }
        if (option.id == OptionId::file_api) {
            if (inline_value) return unexpected_value(option, *inline_value);
            args_.file_api = true;
            return std::nullopt;
        }

        std::optional<std::string_view> value = inline_value;
        // An inline value wins, even an empty one. Otherwise the next argument is consumed here,
        // so that run() does not read it again as an option.
        if (!value && next_ < argv_.size() && takes_as_value(option, argv_[next_])) value = argv_[next_++];
        if (!value) return value_required(option);

        switch (option.id) {
        case OptionId::content_dir:
            // Catches both "--content-dir=" and a separate empty argument.
            if (value->empty()) return value_required(option);
            args_.content_dir = *value;
            break;
        case OptionId::allow:
            if (auto address = parse_ip_address(*value)) args_.allowed_ips.push_back(*address);
            else
                return error("invalid value '" + to_display_utf8(*value) + "' for '" + option_label(option) +
                             "': invalid IP address syntax");
            break;
        case OptionId::dav_user:
        case OptionId::dav_pass:
            // check_basic_credentials accepts UTF-8 text only, so credentials in another encoding
            // could never match. The content directory is not checked and keeps its bytes as
            // given.
            if (!is_valid_utf8(*value)) return error("invalid UTF-8 was detected in one or more arguments");
            (option.id == OptionId::dav_user ? args_.dav_user : args_.dav_pass) = *value;
            break;
        default: break;
        }
        return std::nullopt;
    }

    // A password may be anything, so the argument after --dav-pass is always its value. For
    // the other options an argument that looks like an option is one, so that a forgotten
    // value is reported instead of swallowing the next option.
    static bool takes_as_value(const OptionDef& option, std::string_view candidate)
    {
        if (option.id == OptionId::dav_pass) return true;
        // An empty argument or a lone "-" still counts as a value.
        return candidate.size() < 2 || candidate.front() != '-';
    }

    Step unexpected_argument(std::string_view arg)
    {
        return error("unexpected argument '" + to_display_utf8(arg) + "' found");
    }

    Step unexpected_value(const OptionDef& option, std::string_view value)
    {
        return error("unexpected value '" + to_display_utf8(value) + "' for '" + option_label(option) +
                     "' found; no more were expected");
    }

    Step value_required(const OptionDef& option)
    {
        return error("a value is required for '" + option_label(option) + "' but none was supplied");
    }

    // Leaves outcome.args unset, which is how parse_args recognises that it must print and exit.
    Step error(const std::string& message)
    {
        ParseOutcome outcome;
        outcome.exit_status = k_status_usage_error;
        outcome.err = "error: " + message + "\n\n" + usage_line(program_) + "\nFor more information, try '--help'.\n";
        return outcome;
    }

    const std::vector<std::string>& argv_;
    std::string program_;
    std::size_t next_ = 1;
    Args args_;
    std::array<bool, k_options.size()> seen_{};
};

} // namespace

ParseOutcome parse_command_line(const std::vector<std::string>& argv) { return Parser(argv).run(); }

// Returns only when parsing produced a configuration; for help and errors it prints and ends the
// process.
Args parse_args(int argc, char** argv)
{
    ParseOutcome outcome = parse_command_line(std::vector<std::string>(argv, argv + argc));
    if (outcome.args) return std::move(*outcome.args);
    std::cout << outcome.out << std::flush;
    std::cerr << outcome.err << std::flush;
    std::exit(outcome.exit_status);
}

} // namespace orbik::config
