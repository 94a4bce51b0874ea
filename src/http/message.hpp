#pragma once

#include "http/body.hpp"
#include "http/headers.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orbik::http {

// One request as every handler sees it, whichever protocol carried it.
// HTTP/1.1 fills |target| from the request line, HTTP/2 from the :path pseudo-header;
// |headers| hold the regular fields in the order received (HTTP/2's :authority becomes "host").
struct Request {
    std::string method;
    std::string target;
    Headers headers;
    std::optional<asio::ip::tcp::endpoint> peer; // the connection's remote address
    std::shared_ptr<BodyReader> body = std::make_shared<EmptyBodyReader>();

    // The target up to its first "?"; "/" when the target has no path.
    std::string_view path() const;
    // The text after the first "?", without it; empty when there is none.
    std::string_view query() const;
};

// One response. The transport adds "content-length" (from |body|) and "date"; for a HEAD
// request it sends the headers of this response without the body.
struct Response {
    unsigned status = 200;
    Headers headers;
    Body body;
    bool close_connection = false; // HTTP/1.1: close after sending; HTTP/2 ignores it
};

Response text_response(unsigned status, std::string_view text);

using Handler = std::function<asio::awaitable<Response>(Request&)>;

} // namespace orbik::http
