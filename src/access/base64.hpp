#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orbik::access {

// Decodes standard-alphabet Base64 (RFC 4648 section 4) in its one canonical form: padding
// present, length a multiple of four, unused bits of the last character zero, and no other
// character (no whitespace, no URL-safe "-" or "_"). Empty when |text| is not in that form.
std::optional<std::string> decode_base64_strict(std::string_view text);

} // namespace orbik::access
