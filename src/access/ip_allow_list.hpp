#pragma once

#include "http/message.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <array>
#include <optional>
#include <vector>

namespace orbik::access {

// The set of client addresses the server answers; empty means every client.
// Membership is by exact address and family: 127.0.0.1 and ::ffff:127.0.0.1 differ.
class IpAllowList {
public:
    IpAllowList() = default;
    explicit IpAllowList(const std::vector<boost::asio::ip::address>& addresses);

    // True when a request from |peer| may be served. No allocation, no I/O.
    bool allows(const std::optional<boost::asio::ip::tcp::endpoint>& peer) const noexcept;

private:
    // Sorted and free of duplicates, so a lookup is a binary search that never allocates.
    std::vector<std::array<unsigned char, 4>> v4_;
    std::vector<std::array<unsigned char, 16>> v6_;
};

// 403 "Access denied", text/plain; charset=utf-8.
http::Response access_denied_response();

} // namespace orbik::access
