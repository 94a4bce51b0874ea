/*
 * Decodes Base64 strictly, through a reverse lookup table built at compile time. The decoder sets
 * the padding aside, then shifts six bits per character into an accumulator and emits a byte
 * whenever eight are pending. Bad length, a foreign character or nonzero spare bits give an empty
 * optional, never partial output.
 */
#include "access/base64.hpp"

#include <array>
#include <cstdint>

namespace orbik::access {

namespace {

constexpr std::uint8_t k_invalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_decode_table()
{
    std::array<std::uint8_t, 256> table{};
    table.fill(k_invalid);
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    return table;
}

constexpr auto k_decode_table = make_decode_table();

} // namespace

std::optional<std::string> decode_base64_strict(std::string_view text)
{
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    // Non-empty text has at least four characters here, so size() - 2 is in range. "A===" counts
    // two, and the remaining "=" fails the table lookup.
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    const std::string_view data = text.substr(0, text.size() - padding);

    std::string out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t bits = 0;
    int bit_count = 0;
    for (char c : data) {
        const std::uint8_t value = k_decode_table[static_cast<unsigned char>(c)];
        if (value == k_invalid) return std::nullopt; // includes a "=" before the end
        bits = (bits << 6) | value;
        bit_count += 6;
        if (bit_count >= 8) {
            bit_count -= 8;
            out.push_back(static_cast<char>((bits >> bit_count) & 0xFF));
        }
    }
    // Leftover bits must be zero, or two encodings would decode to the same bytes.
    if ((bits & ((1u << bit_count) - 1)) != 0) return std::nullopt;
    // "TQ==" gets here with four zero bits left over; "TR==" leaves 0001 and does not.
    return out;
}

} // namespace orbik::access
