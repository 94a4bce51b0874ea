// The argument vector: the input split at NUL bytes, after the program path.
#include "config/command_line.hpp"
#include "config/utf8_validation.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> argv{"/usr/bin/orbik_editor_ui"};
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    while (!rest.empty()) {
        auto nul = rest.find('\0');
        argv.emplace_back(rest.substr(0, nul));
        rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
    }

    const auto outcome = orbik::config::parse_command_line(argv);
    if (outcome.args) {
        // Parsed: nothing to print, and the fields keep the promises start-up relies on.
        if (outcome.exit_status != 0 || !outcome.out.empty() || !outcome.err.empty()) std::abort();
        if (outcome.args->content_dir.empty()) std::abort();
        if (!orbik::config::is_valid_utf8(outcome.args->dav_user) ||
            !orbik::config::is_valid_utf8(outcome.args->dav_pass))
            std::abort();
    } else if (outcome.exit_status == 0) {
        if (outcome.out.empty() || !outcome.err.empty()) std::abort();
    } else {
        if (outcome.exit_status != 2 || !outcome.out.empty() || !outcome.err.starts_with("error: ")) std::abort();
        // Reports quote the offending argument; the terminal must still get valid text.
        if (!orbik::config::is_valid_utf8(outcome.err)) std::abort();
    }
    return 0;
}
