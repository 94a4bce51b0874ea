#pragma once

#include "access/ip_allow_list.hpp"
#include "http/message.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace orbik::storage {
class Storage;
}

namespace orbik::files_api {

// Who may use the routes: the allow-list, then the same-origin guard for the listener's
// port, then the WebDAV account's Basic credentials unless guests are let in.
struct AccessRules {
    access::IpAllowList allowed_ips;
    std::string user;
    std::string pass;
    bool guest_allowed = false;
    std::uint16_t listen_port = 0;
};

// The back end the pages are written against, over the content directory:
//   GET/HEAD /api/files[?path=DIR]  the listing of a directory, as JSON
//   GET/HEAD /api/file?path=FILE    the bytes of a file
//   POST/PUT /api/file?path=FILE    an atomic replace or create, parents included
// Every answer says nosniff, same-origin resource policy and no-store. Shared by every
// request; safe to call concurrently.
class FileApi {
public:
    // |storage|: the content directory, the only way the routes reach files; owned from now on.
    FileApi(std::unique_ptr<storage::Storage> storage, AccessRules rules);
    ~FileApi();
    FileApi(const FileApi&) = delete;
    FileApi& operator=(const FileApi&) = delete;

    // True for the two exact paths (query not included) these routes take.
    static bool serves(std::string_view path) noexcept;

    // Never throws: every error is a Response.
    boost::asio::awaitable<http::Response> handle(http::Request& request) const;

private:
    boost::asio::awaitable<http::Response> answer(http::Request& request) const;

    std::unique_ptr<storage::Storage> storage_;
    AccessRules rules_;
};

} // namespace orbik::files_api
