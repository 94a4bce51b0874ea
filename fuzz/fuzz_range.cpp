// Range header values against a representation whose size the first eight bytes give.
#include "webdav/ranges.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

using namespace orbik::webdav;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 8) return 0;
    std::uint64_t length = 0;
    std::memcpy(&length, data, 8);
    // Small sizes are where off-by-one faults live; keep most inputs there.
    if (data[7] < 0xF0) length %= 4096;
    const std::string_view value(reinterpret_cast<const char*>(data) + 8, size - 8);

    const auto request = parse_range(value, length);
    switch (request.kind) {
    case RangeRequest::Kind::whole:
    case RangeRequest::Kind::unsatisfiable:
        if (!request.ranges.empty()) std::abort();
        break;
    case RangeRequest::Kind::satisfiable:
        if (request.ranges.empty()) std::abort();
        for (const auto& r : request.ranges) {
            if (r.first > r.last || r.last >= length) std::abort();
            if (content_range(r, length).empty()) std::abort();
        }
        break;
    }
    return 0;
}
