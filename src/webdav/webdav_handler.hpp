#pragma once

#include "http/message.hpp"
#include "runtime/blocking_pool.hpp"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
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
    // |root|: the prepared content directory (may not exist). |pool|: runs every file-system call.
    WebDavHandler(std::filesystem::path root, runtime::BlockingPool& pool);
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
