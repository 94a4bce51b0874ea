// Request targets and Destination values. A resolved path holds only plain names, and the
// href written for it leads back to the same resource.
#include "webdav/addressing.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace orbik::webdav;

namespace {

void check_resolved(const ResourcePath& path)
{
    for (const auto& s : path.segments)
        if (s.empty() || s == "." || s == ".." || s.find('/') != std::string::npos || s.find('\0') != std::string::npos)
            std::abort();
    for (bool collection : {false, true}) {
        const auto again = resolve_target(href_for(path.relative(), collection));
        if (!again || again->segments != path.segments) std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto target = resolve_target(input);
    if (target) check_resolved(*target);
    else if (target.error() != 400 && target.error() != 403 && target.error() != 502) std::abort();

    if (const auto destination = resolve_destination(input)) check_resolved(*destination);
    return 0;
}
