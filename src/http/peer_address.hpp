#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <optional>

namespace orbik::http {

namespace asio = boost::asio;

// The remote address of |socket|, which every request on it carries; nullopt when the peer
// is already gone.
inline std::optional<asio::ip::tcp::endpoint> peer_address(const asio::ip::tcp::socket& socket)
{
    boost::system::error_code ec;
    auto endpoint = socket.remote_endpoint(ec);
    if (ec) return std::nullopt;
    return endpoint;
}

} // namespace orbik::http
