// The Authorization header of WebDAV requests. Canonical Base64 has exactly one spelling per
// byte string, so exactly one header value may pass for a given account.
#include "access/base64.hpp"
#include "access/basic_credentials.hpp"
#include "http/headers.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// Independent encoder that the decoder is checked against. It always pads, so its output length is
// a multiple of four.
std::string encode_base64(std::string_view bytes)
{
    static constexpr char k_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The casts keep bytes from 0x80 up from sign-extending into the other groups. "Man"
        // becomes 0x4D616E, cut into 19, 22, 5, 46, giving "TWFu".
        const std::uint32_t v = static_cast<std::uint8_t>(bytes[i]) << 16 |
            static_cast<std::uint8_t>(bytes[i + 1]) << 8 | static_cast<std::uint8_t>(bytes[i + 2]);
        for (int shift : {18, 12, 6, 0}) out += k_alphabet[(v >> shift) & 63];
    }
    if (const std::size_t left = bytes.size() - i; left > 0) {
        // Missing bytes count as zero bits: a lone "M" gives 19 and 16, so "TQ==".
        std::uint32_t v = static_cast<std::uint8_t>(bytes[i]) << 16;
        if (left == 2) v |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
        out += k_alphabet[(v >> 18) & 63];
        out += k_alphabet[(v >> 12) & 63];
        out += left == 2 ? k_alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    // Whatever decodes must encode back to the input itself, so a second spelling of the same
    // bytes aborts.
    if (const auto decoded = orbik::access::decode_base64_strict(input)) {
        if (encode_base64(*decoded) != input) std::abort();
    }
    // The other direction: arbitrary bytes, NULs and empty input included, must survive encoding
    // and decoding.
    const auto round_trip = orbik::access::decode_base64_strict(encode_base64(input));
    if (!round_trip || *round_trip != input) std::abort();

    constexpr std::string_view k_user = "alice";
    // The colon inside the password means that only a split at the first colon recovers both
    // parts; the escapes are one two-byte UTF-8 character.
    constexpr std::string_view k_pass = "s3:cr\xc3\xa9t";
    static const std::string k_accepted = "Basic " + encode_base64(std::string(k_user) + ":" + std::string(k_pass));
    orbik::http::Headers headers;
    headers.add("Authorization", std::string(input));
    headers.add("authorization", k_accepted); // only the first one counts
    if (orbik::access::check_basic_credentials(headers, k_user, k_pass) != (input == k_accepted)) std::abort();
    return 0;
}
