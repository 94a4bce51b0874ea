// One --allow value. An accepted address must be the one the platform reads from the same
// text, and its canonical text form must be accepted back as the same address.
#include "config/ip_address.hpp"

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto parsed = orbik::config::parse_ip_address(text);
    if (!parsed) return 0;
    // The platform parser stops at a NUL, so it cannot vouch for text that holds one.
    if (text.find('\0') != std::string::npos) std::abort();

    boost::system::error_code ec;
    const auto platform = boost::asio::ip::make_address(text, ec);
    if (ec || platform != *parsed) std::abort();

    const auto again = orbik::config::parse_ip_address(parsed->to_string());
    if (!again || *again != *parsed) std::abort();
    return 0;
}
