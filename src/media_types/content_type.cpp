#include "media_types/content_type.hpp"

#include "media_types/media_type_table.hpp"

#include <algorithm>

namespace orbik::media_types {

namespace {

constexpr std::string_view k_default_type = "application/octet-stream";

constexpr char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The longest extension in the table: a longer one cannot match.
std::size_t longest_extension() noexcept
{
    static const std::size_t longest = [] {
        std::size_t n = 0;
        for (const auto& e : media_type_table()) n = std::max(n, e.extension.size());
        return n;
    }();
    return longest;
}

// The text after the last dot of the last path component, unless that dot opens the
// component (".svg", "..") or there is none.
std::string_view extension_of(std::string_view name) noexcept
{
    if (const auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

} // namespace

std::string_view content_type_for(std::string_view name) noexcept
{
    const auto extension = extension_of(name);
    if (extension.empty() || extension.size() > longest_extension()) return k_default_type;
    // Folded once, then searched with plain byte comparisons; the keys are lower case.
    char folded[64];
    if (extension.size() > sizeof folded) return k_default_type;
    std::transform(extension.begin(), extension.end(), folded, ascii_lower);
    const std::string_view key(folded, extension.size());
    const auto table = media_type_table();
    const auto it =
        std::partition_point(table.begin(), table.end(), [&](const MediaTypeEntry& e) { return e.extension < key; });
    if (it != table.end() && it->extension == key) return it->media_type;
    return k_default_type;
}

} // namespace orbik::media_types
