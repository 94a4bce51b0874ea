#include "webdav/webdav_handler.hpp"

#include "dav_harness.hpp"

#include <gtest/gtest.h>

namespace orbik::testing {
namespace {

TEST(WebDavHandler, AnswersMethodsItDoesNotServeWith501)
{
    DavHarness dav;
    for (std::string method : {"POST", "TRACE", "CONNECT", "BREW", "REPORT", "MKCALENDAR", "MKADDRESSBOOK", "get"}) {
        Reply r = dav.call(method, "/dav/notes.txt");
        EXPECT_EQ(r.status, 501u) << method;
        EXPECT_TRUE(r.body.empty()) << method;
    }
}

TEST(WebDavHandler, AddressingFailuresComeBeforeTheMethod)
{
    DavHarness dav;
    struct Case {
        std::string_view target;
        unsigned status;
    };
    for (const auto& c : {Case{"/dav/a#b", 400}, Case{"/dav/../../x", 403}, Case{"/dav/../x", 502},
                          Case{"/dav/%2e%2e/%2e%2e/etc/passwd", 403}, Case{"/dav/a%2fb", 400}}) {
        for (std::string method : {"GET", "PUT", "DELETE"}) {
            Reply r = dav.call(method, std::string(c.target), {}, "x");
            EXPECT_EQ(r.status, c.status) << method << " " << c.target;
            EXPECT_FALSE(r.close_connection) << method << " " << c.target;
        }
    }
}

TEST(WebDavHandler, MicrosoftClientsAreToldNotToCacheNotFound)
{
    DavHarness dav;
    const char* k_cache_headers[] = {"cache-control", "pragma", "expires", "vary"};
    Reply ms = dav.call("GET", "/dav/missing.txt", {{"User-Agent", "Microsoft-WebDAV-MiniRedir/10.0.19045"}});
    EXPECT_EQ(ms.status, 404u);
    EXPECT_EQ(ms.header("cache-control"), "no-store, no-cache, must-revalidate");
    EXPECT_EQ(ms.header("pragma"), "no-cache");
    EXPECT_EQ(ms.header("expires"), "0");
    EXPECT_EQ(ms.header("vary"), "*");
    EXPECT_FALSE(ms.close_connection);

    Reply other = dav.call("GET", "/dav/missing.txt", {{"User-Agent", "curl/7.88"}});
    Reply found = dav.call("GET", "/dav/notes.txt", {{"User-Agent", "Microsoft-WebDAV-MiniRedir/10.0"}});
    for (const char* name : k_cache_headers) {
        EXPECT_FALSE(other.headers.contains(name)) << name;
        EXPECT_FALSE(found.headers.contains(name)) << name;
    }
}

TEST(WebDavHandler, BodyTooLargeForXmlIsRefused)
{
    DavHarness dav;
    Reply r = dav.call("PROPFIND", "/dav/", {{"Depth", "0"}}, std::string(2 * 1024 * 1024, ' '));
    EXPECT_EQ(r.status, 413u);
    EXPECT_TRUE(r.close_connection);
}

} // namespace
} // namespace orbik::testing
