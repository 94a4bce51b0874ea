/*
 * Builds the status line and header block as one string in two passes: the first adds up the exact
 * size, the second copies the pieces through a raw pointer. Both passes must pick the same fields
 * and literals, since nothing checks the pointer against the end.
 */
#include "http/h1_response_writer.hpp"

#include "http/http_dates.hpp"
#include "http/reason_phrase.hpp"
#include "http/response_fields.hpp"

#include <charconv>
#include <cstring>

namespace orbik::http {

std::string h1_header_block(const Response& response, bool keep_alive)
{
    std::string out;
    write_h1_header_block(response, keep_alive, out);
    return out;
}

void write_h1_header_block(const Response& response, bool keep_alive, std::string& out)
{
    // Measured first and written in place: one allocation, and no growth checks per piece.
    char status[16];
    // to_chars writes no terminator, so the digit count is the returned pointer minus the start: 3
    // for 200.
    const std::size_t status_size =
        static_cast<std::size_t>(std::to_chars(status, status + sizeof status, response.status).ptr - status);
    const std::string_view reason = reason_phrase(response.status);
    const bool has_length = !status_has_no_body(response.status);
    char length[24];
    const std::size_t length_size = has_length
        ? static_cast<std::size_t>(std::to_chars(length, length + sizeof length, response.body.size()).ptr - length)
        : 0;
    const std::string_view date = current_http_date();
    constexpr std::string_view k_close = "connection: close\r\n";

    // 9 is "HTTP/1.1 ", 1 the space, 2 the line end; status 200 with a two-character reason gives
    // 17.
    std::size_t size = 9 + status_size + 1 + reason.size() + 2;
    for (const auto& h : response.headers)
        if (!is_framing_field(h.name)) size += h.name.size() + 2 + h.value.size() + 2;
    if (has_length) size += 16 + length_size + 2;
    if (!keep_alive) size += k_close.size();
    size += 6 + date.size() + 4;

    out.resize(size);
    char* p = out.data();
    // Checks no bounds: whatever is put below must be counted in the size above.
    auto put = [&p](std::string_view text) {
        std::memcpy(p, text.data(), text.size());
        p += text.size();
    };
    put("HTTP/1.1 ");
    put({status, status_size});
    put(" ");
    put(reason);
    put("\r\n");
    for (const auto& h : response.headers) {
        const std::string_view name = h.name;
        // Must match the test in the size pass, or the block overruns or ends in stray bytes.
        if (is_framing_field(name)) continue;
        char* const name_at = p;
        put(name);
        // Lower-cased in the output, as the response is const.
        if (!h.name.known_lower_case()) lower_in_place(name_at, p);
        put(": ");
        put(h.value);
        put("\r\n");
    }
    if (has_length) {
        put("content-length: ");
        put({length, length_size});
        put("\r\n");
    }
    if (!keep_alive) put(k_close);
    put("date: ");
    put(date);
    put("\r\n\r\n");
}

} // namespace orbik::http
