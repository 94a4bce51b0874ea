#pragma once

#include <string_view>

namespace orbik::http {

// The reason phrase of |status| ("OK", "Multi-Status"), as HTTP/1.1 status lines and WebDAV
// multistatus bodies carry it; "Unknown" for unregistered codes.
std::string_view reason_phrase(unsigned status) noexcept;

} // namespace orbik::http
