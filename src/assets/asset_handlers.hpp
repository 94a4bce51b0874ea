#pragma once

#include "access/ip_allow_list.hpp"
#include "http/message.hpp"

#include <optional>
#include <string_view>

namespace orbik::assets {

// 200 with the asset named |name| (see EmbeddedAssets::get), its media type and an hour of
// public caching; the body borrows the store's bytes. Nothing when no asset has the name.
std::optional<http::Response> serve_asset(std::string_view name);

// GET / and GET /editor: the file-browser page. 403 for a client |allowed| refuses, 404 "Editor not
// found" if the page is missing from the build. The query is not read.
http::Response index_page(const access::IpAllowList& allowed, const http::Request& request);

// GET /edit: the single-file editor page, with the same refusals as index_page.
http::Response edit_page(const access::IpAllowList& allowed, const http::Request& request);

// The router's fallback, for any method: the asset named by the request path without its
// leading slashes ("index.html" when nothing is left). 403 for a refused client, then 400
// "Invalid path" for a name containing "..", then 404 "Not found".
http::Response static_asset(const access::IpAllowList& allowed, const http::Request& request);

} // namespace orbik::assets
