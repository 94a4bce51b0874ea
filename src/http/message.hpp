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
#include <type_traits>

namespace orbik::http {

class ConnectionTakeover;

// One request as every handler sees it, whichever protocol carried it.
// HTTP/1.1 fills |target| from the request line, HTTP/2 from the :path pseudo-header;
// |headers| hold the regular fields in the order received (HTTP/2's :authority becomes "host").
struct Request {
    std::string method;
    std::string target;
    Headers headers;
    std::optional<asio::ip::tcp::endpoint> peer; // the connection's remote address
    std::shared_ptr<BodyReader> body = no_body();
    // True when the transport can hand the connection to a ConnectionTakeover (HTTP/1.1 can;
    // HTTP/2 streams cannot).
    bool can_take_over = false;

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
    // Set: the transport does not send this response but gives the connection to |takeover|,
    // which answers the handshake itself. Only for a request with can_take_over.
    std::shared_ptr<ConnectionTakeover> takeover;
};

Response text_response(unsigned status, std::string_view text);

using AsyncHandler = std::function<asio::awaitable<Response>(Request&)>;
// Gives the answer when it needs no waiting and no request body; nullopt otherwise.
using ImmediateHandler = std::function<std::optional<Response>(Request&)>;

// What the server runs for each request. Most answers need no waiting, and |at_once| gives
// them without the coroutine frames |later| costs; |later| answers the requests |at_once|
// leaves (all of them when it is empty).
struct Handler {
    Handler() = default;
    template <typename F>
    requires std::is_invocable_r_v<asio::awaitable<Response>, F&, Request&> Handler(F later_only)
        : later(std::move(later_only))
    {}
    Handler(ImmediateHandler now, AsyncHandler rest) : at_once(std::move(now)), later(std::move(rest)) {}

    ImmediateHandler at_once; // may be empty
    AsyncHandler later;
};

} // namespace orbik::http
