#pragma once

#include <cstddef>
#include <string_view>

namespace orbik::storage {

// Temporary upload files start with this. Listings and copies leave such names out, and no
// path given to storage may name one, so a client can neither see nor make one. The "~"s keep
// it apart from the dot-names that editors and sync tools make.
inline constexpr std::string_view k_upload_prefix = ".~orbik-upload~";

inline bool is_upload_name(std::string_view name) noexcept { return name.starts_with(k_upload_prefix); }

// Whether some segment of the storage path |relative| is an upload name.
inline bool names_upload(std::string_view relative) noexcept
{
    for (std::size_t pos = 0; pos <= relative.size();) {
        std::size_t end = relative.find('/', pos);
        if (end == std::string_view::npos) end = relative.size();
        if (is_upload_name(relative.substr(pos, end - pos))) return true;
        pos = end + 1;
    }
    return false;
}

} // namespace orbik::storage
