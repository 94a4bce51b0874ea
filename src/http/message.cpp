/*
 * Splits a request target at its first "?" and builds plain-text responses.
 */
#include "http/message.hpp"

namespace orbik::http {

std::string_view Request::path() const
{
    // The returned view points into |target|, so it lasts only while the request keeps that string
    // unchanged.
    std::string_view t = target;
    auto q = t.find('?');
    if (q != std::string_view::npos) t = t.substr(0, q);
    return t.empty() ? std::string_view("/") : t;
}

std::string_view Request::query() const
{
    std::string_view t = target;
    auto q = t.find('?');
    return q == std::string_view::npos ? std::string_view() : t.substr(q + 1);
}

Response text_response(unsigned status, std::string_view text)
{
    Response r;
    r.status = status;
    r.headers.add("content-type", "text/plain; charset=utf-8");
    r.body = std::string(text);
    return r;
}

} // namespace orbik::http
