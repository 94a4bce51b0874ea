#pragma once

#include <boost/asio/ip/address.hpp>

#include <optional>
#include <string_view>

namespace orbik::config {

// Parses one IP address in a strict text form: IPv4 as four decimal fields 0-255 without
// leading zeros, or IPv6 as in RFC 4291 section 2.2 (hex groups, "::" at most once, an
// optional dotted IPv4 tail). Brackets, zone indexes, prefix lengths, ports and host names are
// refused, as is anything around the address.
std::optional<boost::asio::ip::address> parse_ip_address(std::string_view text);

} // namespace orbik::config
