#pragma once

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
        satisfiable,   // |ranges| holds the satisfiable ranges, in the order asked
        unsatisfiable, // 416
    } kind = Kind::whole;
    std::vector<ByteRange> ranges;
};

// Reads a Range header value (RFC 7233) against a representation of |size| bytes. A value
// that is not a valid byte-ranges specifier is ignored (Kind::whole).
RangeRequest parse_range(std::string_view value, std::uint64_t size);

// "bytes " first "-" last "/" size.
std::string content_range(const ByteRange& range, std::uint64_t size);

} // namespace orbik::webdav
