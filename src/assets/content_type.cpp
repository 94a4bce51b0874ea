#include "assets/content_type.hpp"

#include "assets/media_type_table.hpp"

#include <algorithm>

namespace orbik::assets {

namespace {

constexpr std::string_view k_default_type = "application/octet-stream";

constexpr char ascii_lower(char c) noexcept
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Orders a lower-case key against a query of any case, byte-wise after folding the query.
int compare_folded(std::string_view key, std::string_view query) noexcept
{
    const auto n = std::min(key.size(), query.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto k = static_cast<unsigned char>(key[i]);
        const auto q = static_cast<unsigned char>(ascii_lower(query[i]));
        if (k != q)
            return k < q ? -1 : 1;
    }
    return key.size() == query.size() ? 0 : (key.size() < query.size() ? -1 : 1);
}

// The text after the last dot of the last path component, unless that dot opens the
// component (".svg", "..") or there is none.
std::string_view extension_of(std::string_view name) noexcept
{
    if (const auto slash = name.rfind('/'); slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return {};
    return name.substr(dot + 1);
}

} // namespace

std::string_view content_type_for(std::string_view name) noexcept
{
    const auto extension = extension_of(name);
    if (extension.empty())
        return k_default_type;
    const auto table = media_type_table();
    const auto it = std::partition_point(table.begin(), table.end(), [&](const MediaTypeEntry& e) {
        return compare_folded(e.extension, extension) < 0;
    });
    if (it != table.end() && compare_folded(it->extension, extension) == 0)
        return it->media_type;
    return k_default_type;
}

} // namespace orbik::assets
