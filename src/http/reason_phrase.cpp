#include "http/reason_phrase.hpp"

#include <ostream> // Beast's status header needs it and does not include it

#include <boost/beast/http/status.hpp>

namespace orbik::http {

std::string_view reason_phrase(unsigned status) noexcept
{
    namespace bhttp = boost::beast::http;
    // Beast's table holds the registered codes, WebDAV's among them.
    if (bhttp::int_to_status(status) == bhttp::status::unknown) return "Unknown";
    const auto reason = bhttp::obsolete_reason(static_cast<bhttp::status>(status));
    return {reason.data(), reason.size()};
}

} // namespace orbik::http
