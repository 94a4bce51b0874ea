// Conditional request headers. The input's lines are the values of If-Match, If-None-Match,
// If-Modified-Since, If-Unmodified-Since and If-Range, in that order; each is also read as an
// HTTP date, which must print back to the same instant.
#include "http/http_dates.hpp"
#include "webdav/conditionals.hpp"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace orbik::webdav;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static constexpr std::array<std::string_view, 5> k_names = {"if-match", "if-none-match", "if-modified-since",
                                                                "if-unmodified-since", "if-range"};
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    orbik::http::Headers headers;
    for (auto name : k_names) {
        if (rest.empty()) break;
        const auto eol = rest.find('\n');
        const std::string_view value = rest.substr(0, eol);
        headers.add(std::string(name), std::string(value));
        rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);

        if (const auto seconds = orbik::http::parse_http_date(value)) {
            const auto printed = orbik::http::http_date(*seconds);
            if (orbik::http::parse_http_date(printed) != seconds) std::abort();
        }
    }

    orbik::storage::ResourceInfo file;
    file.size = 10;
    file.inode = 0x1a2b;
    file.modified = {784111777, 0}; // Sun, 06 Nov 1994 08:49:37 GMT
    for (bool is_read : {true, false}) {
        const auto on_file = evaluate_preconditions(headers, &file, is_read);
        const auto on_missing = evaluate_preconditions(headers, nullptr, is_read);
        if (!is_read && (on_file == Precondition::not_modified || on_missing == Precondition::not_modified))
            std::abort();
    }
    (void)has_preconditions(headers);
    (void)if_range_holds(headers, file);
    return 0;
}
