#include "access/ip_allow_list.hpp"

#include <gtest/gtest.h>

namespace orbik::access {
namespace {

using boost::asio::ip::make_address;
using boost::asio::ip::tcp;

std::optional<tcp::endpoint> peer(std::string_view address, unsigned short port = 50000)
{
    return tcp::endpoint(make_address(address), port);
}

IpAllowList list_of(std::initializer_list<std::string_view> addresses)
{
    std::vector<boost::asio::ip::address> values;
    for (auto a : addresses) values.push_back(make_address(a));
    return IpAllowList(values);
}

TEST(IpAllowList, EmptyListAllowsEveryone)
{
    const IpAllowList empty;
    EXPECT_TRUE(empty.allows(std::nullopt));
    EXPECT_TRUE(empty.allows(peer("10.1.2.3")));
    EXPECT_TRUE(IpAllowList(std::vector<boost::asio::ip::address>{}).allows(peer("::1")));
}

TEST(IpAllowList, MatchesExactAddressAndFamily)
{
    const IpAllowList list = list_of({"127.0.0.1", "::1", "127.0.0.1", "10.0.0.5"});
    struct Case {
        std::string_view address;
        bool allowed;
    };
    constexpr Case cases[] = {
        {"127.0.0.1", true},         {"10.0.0.5", true},     {"::1", true},
        {"127.0.0.2", false},        {"10.0.0.6", false},    {"::2", false},
        {"::ffff:127.0.0.1", false}, {"::127.0.0.1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(list.allows(peer(c.address)), c.allowed) << c.address;
    EXPECT_TRUE(list.allows(peer("127.0.0.1", 1)));
    EXPECT_FALSE(list.allows(std::nullopt));

    EXPECT_FALSE(list_of({"::1"}).allows(peer("127.0.0.1")));
    EXPECT_FALSE(list_of({"::ffff:127.0.0.1"}).allows(peer("127.0.0.1")));
    EXPECT_TRUE(list_of({"::ffff:127.0.0.1"}).allows(peer("::ffff:127.0.0.1")));
}

TEST(IpAllowList, RefusalResponse)
{
    const http::Response response = access_denied_response();
    EXPECT_EQ(response.status, 403u);
    EXPECT_EQ(response.headers.get("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(response.body.bytes(), "Access denied");
}

} // namespace
} // namespace orbik::access
