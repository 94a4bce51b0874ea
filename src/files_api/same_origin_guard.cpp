#include "files_api/same_origin_guard.hpp"

#include "access/same_origin.hpp"
#include "http/field_values.hpp"

#include <string_view>

namespace orbik::files_api {

bool comes_from_own_pages(const http::Headers& headers, std::uint16_t port)
{
    if (!access::is_same_origin_request(headers, port)) return false;
    // Browsers that send no Origin on a GET still say where the request came from.
    for (const auto& field : headers) {
        if (!http::header_name_equals(field.name, "sec-fetch-site")) continue;
        std::string_view site = http::trim(field.value);
        if (http::header_name_equals(site, "cross-site") || http::header_name_equals(site, "same-site")) return false;
    }
    return true;
}

} // namespace orbik::files_api
