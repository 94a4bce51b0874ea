#pragma once

// The per-method halves of WebDavHandler. Each takes a request whose path has been resolved
// and answers it completely; none throws for a failure that has a status, but a request body
// that cannot be read, where nothing needs undoing, unwinds as http::BodyError to the one
// answer WebDavHandler gives it.

#include "http/message.hpp"
#include "runtime/blocking_pool.hpp"
#include "storage/storage.hpp"
#include "webdav/addressing.hpp"

#include <boost/asio/awaitable.hpp>

namespace orbik::webdav {

namespace asio = boost::asio;

struct DavRequest {
    http::Request& http;
    const ResourcePath& path;
    storage::Storage& storage;
    runtime::BlockingPool& pool; // for work that would hold a network thread, such as parsing a body
};

// Files larger than this are streamed from the open file instead of being read whole.
inline constexpr std::size_t k_stream_threshold = 256 * 1024;

asio::awaitable<http::Response> serve_propfind(DavRequest& request);
asio::awaitable<http::Response> serve_proppatch(DavRequest& request);
asio::awaitable<http::Response> serve_get_head(DavRequest& request);
asio::awaitable<http::Response> serve_put(DavRequest& request);
asio::awaitable<http::Response> serve_patch(DavRequest& request);
asio::awaitable<http::Response> serve_mkcol(DavRequest& request);
asio::awaitable<http::Response> serve_delete(DavRequest& request);
asio::awaitable<http::Response> serve_copy_move(DavRequest& request, bool is_move);
asio::awaitable<http::Response> serve_lock(DavRequest& request);
asio::awaitable<http::Response> serve_unlock(DavRequest& request);

} // namespace orbik::webdav
