#include "config/utf8_validation.hpp"

#include <cstdint>
#include <cstring>

namespace orbik::config {

namespace {

constexpr bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Allowed range of the byte after |lead|; narrower than 80..BF where the lead alone would
// permit overlong forms, surrogates or values above U+10FFFF.
constexpr bool second_byte_allowed(unsigned char lead, unsigned char b)
{
    switch (lead) {
    case 0xE0: return b >= 0xA0 && b <= 0xBF;
    case 0xED: return b >= 0x80 && b <= 0x9F;
    case 0xF0: return b >= 0x90 && b <= 0xBF;
    case 0xF4: return b >= 0x80 && b <= 0x8F;
    default: return is_continuation(b);
    }
}

constexpr std::size_t sequence_width(unsigned char lead)
{
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

} // namespace

std::optional<Utf8Error> find_utf8_error(std::string_view bytes) noexcept
{
    const std::size_t size = bytes.size();
    std::size_t i = 0;
    while (i < size) {
        // Runs of ASCII, most of a typical text, are passed over eight bytes at a time.
        constexpr std::uint64_t k_high_bits = 0x8080808080808080;
        std::uint64_t word;
        while (size - i >= sizeof word &&
               (std::memcpy(&word, bytes.data() + i, sizeof word), (word & k_high_bits) == 0))
            i += sizeof word;
        if (i == size) break;
        const auto lead = static_cast<unsigned char>(bytes[i]);
        const std::size_t width = sequence_width(lead);
        if (width == 1) {
            ++i;
            continue;
        }
        if (width == 0) return Utf8Error{i, 1};
        // Each following byte is checked as it comes, so a wrong byte is reported before a
        // missing one: the invalid length counts the bytes that were still acceptable.
        for (std::size_t k = 1; k < width; ++k) {
            if (i + k >= size) return Utf8Error{i, std::nullopt};
            const auto b = static_cast<unsigned char>(bytes[i + k]);
            const bool ok = k == 1 ? second_byte_allowed(lead, b) : is_continuation(b);
            if (!ok) return Utf8Error{i, k};
        }
        i += width;
    }
    return std::nullopt;
}

std::string describe_utf8_error(const Utf8Error& error)
{
    if (error.invalid_length)
        return "invalid utf-8 sequence of " + std::to_string(*error.invalid_length) + " bytes from index " +
            std::to_string(error.valid_up_to);
    return "incomplete utf-8 byte sequence from index " + std::to_string(error.valid_up_to);
}

std::string to_display_utf8(std::string_view bytes)
{
    constexpr std::string_view k_replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    while (auto error = find_utf8_error(bytes)) {
        out.append(bytes.substr(0, error->valid_up_to));
        out.append(k_replacement);
        if (!error->invalid_length) return out;
        bytes.remove_prefix(error->valid_up_to + *error->invalid_length);
    }
    out.append(bytes);
    return out;
}

} // namespace orbik::config
