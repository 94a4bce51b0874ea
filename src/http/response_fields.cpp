#include "http/response_fields.hpp"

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

} // namespace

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

} // namespace orbik::http
