#pragma once

#include <string_view>

namespace orbik::media_types {

// The media type for a file name, from its extension alone (case-insensitive), as a bare
// type without parameters; "application/octet-stream" for no or an unknown extension.
// Shared by the embedded assets, the WebDAV properties and headers, and the file API.
std::string_view content_type_for(std::string_view name) noexcept;

} // namespace orbik::media_types
