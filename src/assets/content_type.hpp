#pragma once

#include <string_view>

namespace orbik::assets {

// The media type for a file name, from its extension alone (case-insensitive), as a bare
// type without parameters; "application/octet-stream" for no or an unknown extension.
// Shared by the asset handlers and the WebDAV properties and headers.
std::string_view content_type_for(std::string_view name) noexcept;

} // namespace orbik::assets
