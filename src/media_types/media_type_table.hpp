#pragma once

#include <span>
#include <string_view>

namespace orbik::media_types {

// One extension (lower case, without the dot) and the first media type listed for it.
struct MediaTypeEntry {
    std::string_view extension;
    std::string_view media_type;
};

// The standard extension table, sorted by extension in byte order.
std::span<const MediaTypeEntry> media_type_table() noexcept;

} // namespace orbik::media_types
