/*
 * Reads an IP address from text by examining each character itself. A colon anywhere sends the
 * text down the IPv6 path, which cuts it at "::", collects 16-bit groups from both sides and
 * writes them out as sixteen bytes; text without a colon must be dotted IPv4. The IPv4 parser also
 * reads the dotted tail of an IPv6 address. A failure at any step comes back as an empty optional,
 * so no partly filled address gets out.
 */
#include "config/ip_address.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace orbik::config {

namespace {

using boost::asio::ip::address_v4;
using boost::asio::ip::address_v6;

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

constexpr int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<address_v4::bytes_type> parse_v4(std::string_view text)
{
    address_v4::bytes_type bytes{};
    std::size_t field = 0;
    std::size_t pos = 0;
    for (;;) {
        // With no dot left, find returns npos, and min turns that into the end of the text, so the
        // last field is cut like the others.
        const std::size_t end = std::min(text.find('.', pos), text.size());
        const std::string_view digits = text.substr(pos, end - pos);
        // The field count is tested before the store below, so a fifth field, even the empty one
        // after "1.2.3.4.", cannot write past the array. Three digits at most keep value under
        // 1000.
        if (field == bytes.size() || digits.empty() || digits.size() > 3) return std::nullopt;
        // "0" passes but "010" does not, since some parsers read a leading zero as octal.
        if (digits.size() > 1 && digits.front() == '0') return std::nullopt;
        unsigned value = 0;
        for (char c : digits) {
            if (!is_digit(c)) return std::nullopt;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value > 255) return std::nullopt;
        bytes[field++] = static_cast<unsigned char>(value);
        if (end == text.size()) break;
        pos = end + 1;
    }
    if (field != bytes.size()) return std::nullopt;
    return bytes;
}

// Appends the 16-bit groups of a ":"-separated run; an empty run has none. Only the last
// piece may be a dotted IPv4 address, and only where |ipv4_tail_allowed|.
bool parse_groups(std::string_view text, bool ipv4_tail_allowed, std::vector<std::uint16_t>& groups)
{
    // Nothing may stand on either side of "::". Without a "::", the caller's demand for eight
    // groups refuses empty text.
    if (text.empty()) return true;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t end = std::min(text.find(':', pos), text.size());
        const std::string_view piece = text.substr(pos, end - pos);
        const bool last = end == text.size();
        if (piece.find('.') != std::string_view::npos) {
            if (!last || !ipv4_tail_allowed) return false;
            const auto v4 = parse_v4(piece);
            if (!v4) return false;
            groups.push_back(static_cast<std::uint16_t>((*v4)[0] << 8 | (*v4)[1]));
            groups.push_back(static_cast<std::uint16_t>((*v4)[2] << 8 | (*v4)[3]));
            return true;
        }
        // An empty piece comes from a stray single colon, as in "1:". Four hex digits fit 16 bits,
        // so the cast below loses nothing.
        if (piece.empty() || piece.size() > 4) return false;
        unsigned value = 0;
        for (char c : piece) {
            const int digit = hex_value(c);
            if (digit < 0) return false;
            value = value * 16 + static_cast<unsigned>(digit);
        }
        groups.push_back(static_cast<std::uint16_t>(value));
        if (last) return true;
        pos = end + 1;
    }
}

std::optional<address_v6::bytes_type> parse_v6(std::string_view text)
{
    constexpr std::size_t k_groups = 8;
    std::vector<std::uint16_t> head;
    std::vector<std::uint16_t> tail;
    const std::size_t gap = text.find("::");
    if (gap == std::string_view::npos) {
        if (!parse_groups(text, true, head) || head.size() != k_groups) return std::nullopt;
    } else {
        const std::string_view after = text.substr(gap + 2);
        if (after.find("::") != std::string_view::npos) return std::nullopt;
        // The part before "::" cannot hold the end of the address, so a dotted piece is refused
        // there.
        if (!parse_groups(text.substr(0, gap), false, head) || !parse_groups(after, true, tail)) return std::nullopt;
        // "::" stands for at least one zero group.
        if (head.size() + tail.size() >= k_groups) return std::nullopt;
    }
    std::array<std::uint16_t, k_groups> all{};
    std::copy(head.begin(), head.end(), all.begin());
    // The tail is aligned to the end and the gap keeps its zeros: "2001:db8::1" sets groups 0, 1
    // and 7.
    std::copy(tail.begin(), tail.end(), all.end() - static_cast<std::ptrdiff_t>(tail.size()));
    address_v6::bytes_type bytes{};
    for (std::size_t i = 0; i < k_groups; ++i) {
        bytes[2 * i] = static_cast<unsigned char>(all[i] >> 8);
        bytes[2 * i + 1] = static_cast<unsigned char>(all[i] & 0xFF);
    }
    return bytes;
}

} // namespace

std::optional<boost::asio::ip::address> parse_ip_address(std::string_view text)
{
    if (text.find(':') != std::string_view::npos) {
        if (auto bytes = parse_v6(text)) return address_v6(*bytes);
        return std::nullopt;
    }
    if (auto bytes = parse_v4(text)) return address_v4(*bytes);
    return std::nullopt;
}

} // namespace orbik::config
