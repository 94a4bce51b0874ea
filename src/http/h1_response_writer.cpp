#include "http/h1_response_writer.hpp"

#include "http/http_dates.hpp"
#include "http/reason_phrase.hpp"

#include <charconv>
#include <cstdint>
#include <cstring>

namespace orbik::http {

namespace {

// Names are scanned eight bytes at a time: every response passes each of its names through
// here. The result has 0x80 set in each byte of |word| that is an ASCII capital.
constexpr std::uint64_t k_bytes_of_1 = 0x0101010101010101;
std::uint64_t capitals_in(std::uint64_t word) noexcept
{
    const std::uint64_t low7 = word & (0x7f * k_bytes_of_1); // no carries between bytes below
    const std::uint64_t from_a = low7 + (0x80 - 'A') * k_bytes_of_1;
    const std::uint64_t past_z = low7 + (0x80 - 'Z' - 1) * k_bytes_of_1;
    return from_a & ~past_z & ~word & (0x80 * k_bytes_of_1);
}

void lower_in_place(char* first, char* last) noexcept
{
    char* c = first;
    for (; last - c >= 8; c += 8) {
        std::uint64_t word;
        std::memcpy(&word, c, 8);
        if (const std::uint64_t caps = capitals_in(word)) {
            word |= caps >> 2; // 0x80 >> 2 is the case bit
            std::memcpy(c, &word, 8);
        }
    }
    for (; c != last; ++c)
        if (*c >= 'A' && *c <= 'Z') *c = static_cast<char>(*c - 'A' + 'a');
}

} // namespace

bool has_ascii_upper(std::string_view text) noexcept
{
    const char* c = text.data();
    const char* const last = c + text.size();
    for (; last - c >= 8; c += 8) {
        std::uint64_t word;
        std::memcpy(&word, c, 8);
        if (capitals_in(word)) return true;
    }
    for (; c != last; ++c)
        if (*c >= 'A' && *c <= 'Z') return true;
    return false;
}

void append_lower(std::string& out, std::string_view name)
{
    const std::size_t at = out.size();
    out.append(name);
    lower_in_place(out.data() + at, out.data() + out.size());
}

bool is_framing_field(std::string_view name) noexcept
{
    // By length first: nearly every field is none of these, and that is seen at once.
    switch (name.size()) {
    case 4: return header_name_equals(name, "date");
    case 10: return header_name_equals(name, "connection") || header_name_equals(name, "keep-alive");
    case 7: return header_name_equals(name, "upgrade");
    case 14: return header_name_equals(name, "content-length");
    case 16: return header_name_equals(name, "proxy-connection");
    case 17: return header_name_equals(name, "transfer-encoding");
    default: return false;
    }
}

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
    const std::size_t status_size = static_cast<std::size_t>(
        std::to_chars(status, status + sizeof status, response.status).ptr - status);
    const std::string_view reason = reason_phrase(response.status);
    const bool has_length = !status_has_no_body(response.status);
    char length[24];
    const std::size_t length_size = has_length ? static_cast<std::size_t>(
        std::to_chars(length, length + sizeof length, response.body.size()).ptr - length) : 0;
    const std::string_view date = current_http_date();
    constexpr std::string_view k_close = "connection: close\r\n";

    std::size_t size = 9 + status_size + 1 + reason.size() + 2;
    for (const auto& h : response.headers)
        if (!is_framing_field(h.name)) size += h.name.size() + 2 + h.value.size() + 2;
    if (has_length) size += 16 + length_size + 2;
    if (!keep_alive) size += k_close.size();
    size += 6 + date.size() + 4;

    out.resize(size);
    char* p = out.data();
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
        if (is_framing_field(name)) continue;
        char* const name_at = p;
        put(name);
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
