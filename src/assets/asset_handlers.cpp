/*
 * Answers page and asset requests from the embedded store. Each handler checks the client's
 * address before it looks anything up, then wraps the stored bytes in a response through
 * serve_asset, or reports 404. The two page handlers differ only in the fixed name they pass on,
 * while the fallback derives the name from the request path.
 */
#include "assets/asset_handlers.hpp"

#include "assets/embedded_assets.hpp"

#include <algorithm>

namespace orbik::assets {

namespace {

constexpr std::string_view k_cache_control = "public, max-age=3600";
constexpr std::string_view k_default_name = "index.html";

http::Response page(const access::IpAllowList& allowed, const http::Request& request, std::string_view name)
{
    if (!allowed.allows(request.peer)) return access::access_denied_response();
    if (auto response = serve_asset(name)) return std::move(*response);
    return http::text_response(404, "Editor not found");
}

} // namespace

std::optional<http::Response> serve_asset(std::string_view name)
{
    const auto asset = EmbeddedAssets::get(name);
    if (!asset) return std::nullopt;
    http::Response response;
    response.status = 200;
    response.headers.add("content-type", http::HeaderText::lasting(asset->media_type));
    response.headers.add("cache-control", http::HeaderText::lasting(k_cache_control));
    response.body = http::Body::borrowed(asset->bytes, asset->descriptor);
    return response;
}

http::Response index_page(const access::IpAllowList& allowed, const http::Request& request)
{
    return page(allowed, request, "index.html");
}

http::Response edit_page(const access::IpAllowList& allowed, const http::Request& request)
{
    return page(allowed, request, "index2.html");
}

http::Response static_asset(const access::IpAllowList& allowed, const http::Request& request)
{
    if (!allowed.allows(request.peer)) return access::access_denied_response();

    // The path as received: not decoded and not split, so "%2E%2E" is no traversal here.
    auto name = request.path();
    // For a path of slashes alone the search gives npos, which the minimum cuts to the name's
    // size: "//" becomes empty and then the default name, while "//a.js" becomes "a.js".
    name.remove_prefix(std::min(name.find_first_not_of('/'), name.size()));
    if (name.empty()) name = k_default_name;
    // Matches two dots anywhere, not just a whole path segment, so "a..b.js" is refused too.
    if (name.find("..") != std::string_view::npos) return http::text_response(400, "Invalid path");

    if (auto response = serve_asset(name)) return std::move(*response);
    return http::text_response(404, "Not found");
}

} // namespace orbik::assets
