#pragma once

#include "http/message.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orbik::webdav {

struct ByteRange {
    std::uint64_t first; // inclusive
    std::uint64_t last;  // inclusive
    std::uint64_t length() const noexcept { return last - first + 1; }
};

struct RangeRequest {
    enum class Kind {
        whole,         // no usable Range header: send the whole representation
        satisfiable,   // |ranges| holds the satisfiable ranges, coalesced, in the order asked
        unsatisfiable, // 416
    } kind = Kind::whole;
    std::vector<ByteRange> ranges;
};

// More coalesced ranges than this are answered with the whole representation.
inline constexpr std::size_t k_max_ranges = 100;

// Reads a Range header value (RFC 7233) against a representation of |size| bytes. A value
// that is not a valid byte-ranges specifier is ignored (Kind::whole). Overlapping and
// adjacent ranges are merged into one, which takes the place of the first of them asked. A
// set that would cost more than the representation itself (its ranges add up to more than
// |size| bytes, or more than k_max_ranges remain) is answered whole too: a small request must
// not ask for a multipart answer many times the file's size.
RangeRequest parse_range(std::string_view value, std::uint64_t size);

// "bytes " first "-" last "/" size.
std::string content_range(const ByteRange& range, std::uint64_t size);

// 416 for a representation of |size| bytes, whose Content-Range "bytes */" size tells the
// client how long it is.
http::Response range_not_satisfiable(std::uint64_t size);

} // namespace orbik::webdav
