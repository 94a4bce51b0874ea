#pragma once

#include "http/message.hpp"
#include "runtime/blocking_pool.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>

namespace orbik::storage {
class Storage;
}

namespace orbik::webdav {

namespace asio = boost::asio;

// The WebDAV server over the content directory: resource addressing below the "/dav" prefix,
// the methods of RFC 4918 with conditional (RFC 7232) and range (RFC 7233) requests, partial
// updates by PATCH, and a lock manager that grants every lock and records none.
// Shared by every request; safe to call concurrently.
class WebDavHandler {
public:
    // |storage|: the content directory, the only way the handler reaches files; owned from now
    // on. |pool|: runs the handler's own blocking work (parsing bodies); outlives the handler.
    WebDavHandler(std::unique_ptr<storage::Storage> storage, runtime::BlockingPool& pool);
    ~WebDavHandler();
    WebDavHandler(const WebDavHandler&) = delete;
    WebDavHandler& operator=(const WebDavHandler&) = delete;

    // Full request path including "/dav" prefix and query. Never throws: every error is a Response.
    asio::awaitable<http::Response> handle(http::Request& request) const;

private:
    std::unique_ptr<storage::Storage> storage_;
    runtime::BlockingPool& pool_;
};

} // namespace orbik::webdav
