/*
 * Splits the configured addresses into two sorted lists of raw bytes, one per IP family, and
 * answers each membership test by binary search in the list of the peer's own family.
 */
#include "access/ip_allow_list.hpp"

#include <algorithm>

namespace orbik::access {

namespace {

template <typename Key>
void sort_unique(std::vector<Key>& keys)
{
    std::sort(keys.begin(), keys.end());
    // std::unique drops only adjacent repeats, so the sort has to come first.
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
}

} // namespace

IpAllowList::IpAllowList(const std::vector<boost::asio::ip::address>& addresses)
{
    for (const auto& address : addresses) {
        if (address.is_v4()) v4_.push_back(address.to_v4().to_bytes());
        else v6_.push_back(address.to_v6().to_bytes());
    }
    sort_unique(v4_);
    sort_unique(v6_);
}

bool IpAllowList::allows(const std::optional<boost::asio::ip::tcp::endpoint>& peer) const noexcept
{
    // Both lists must be empty to admit everyone: with only v4 addresses configured, every v6 peer
    // is refused.
    if (v4_.empty() && v6_.empty()) return true;
    if (!peer) return false;
    // The family is part of the value: a v4-mapped v6 peer is not converted, nor the reverse.
    const auto address = peer->address();
    if (address.is_v4()) return std::binary_search(v4_.begin(), v4_.end(), address.to_v4().to_bytes());
    return std::binary_search(v6_.begin(), v6_.end(), address.to_v6().to_bytes());
}

http::Response access_denied_response() { return http::text_response(403, "Access denied"); }

} // namespace orbik::access
