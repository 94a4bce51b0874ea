#include "assets/embedded_assets.hpp"

#include "assets/packed_asset.hpp"
#include "media_types/content_type.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace orbik::assets {

std::optional<AssetView> EmbeddedAssets::get(std::string_view name)
{
    // Copy only when there is something to replace; most lookups stay allocation-free.
    std::string normalised;
    if (name.find('\\') != std::string_view::npos) {
        normalised = name;
        std::ranges::replace(normalised, '\\', '/');
        name = normalised;
    }

    // string_view compares through char_traits<char>, i.e. as unsigned bytes, like the packer.
    const auto table = packed_assets();
    const auto it = std::ranges::lower_bound(table, name, {}, &PackedAsset::name);
    if (it == table.end() || it->name != name) return std::nullopt;

    // Looked up once per asset rather than on every request.
    static const std::vector<std::string_view> media_types = [&] {
        std::vector<std::string_view> types;
        for (const auto& asset : table) types.push_back(media_types::content_type_for(asset.name));
        return types;
    }();

    const auto bytes = it->cell->bytes(*it);
    return AssetView{bytes,
                     std::span<const unsigned char, 32>(it->digest),
                     it->modified,
                     it->created,
                     it->cell->descriptor(),
                     media_types[static_cast<std::size_t>(it - table.begin())]};
}

} // namespace orbik::assets
