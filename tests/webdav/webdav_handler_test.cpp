/*
 * Sends whole requests through a DavHarness and checks the reply's status, headers and connection
 * flag, and in some tests what is left on disk. Two tests replay one shared table of requests, so
 * that a rule about names is tried against reads and writes alike. They take a snapshot of the
 * tree before the refused requests and compare it afterwards, which catches a request that is
 * refused but still leaves a change behind. Each test builds its own harness.
 */
#include "webdav/webdav_handler.hpp"

#include "dav_harness.hpp"
#include "tree_snapshot.hpp"

#include "storage/upload_names.hpp"

#include <gtest/gtest.h>

namespace orbik::testing {
namespace {

namespace fs = std::filesystem;

// LOCK needs this body to ask for a new lock; by the WebDAV standard, one without a body refreshes
// an existing lock.
constexpr std::string_view k_lock_body =
    "<?xml version=\"1.0\"?><D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/>"
    "</D:lockscope><D:locktype><D:write/></D:locktype></D:lockinfo>";
// Sets one property in a namespace outside DAV:, so that PROPPATCH carries a real change.
constexpr std::string_view k_proppatch_body =
    "<?xml version=\"1.0\"?><D:propertyupdate xmlns:D=\"DAV:\"><D:set><D:prop>"
    "<x:a xmlns:x=\"urn:x\">1</x:a></D:prop></D:set></D:propertyupdate>";

// The views own nothing: method and body must point at text that outlives the table, as the
// literals and constants used here do.
struct MethodCall {
    std::string_view method;
    DavHarness::HeaderList headers;
    std::string_view body;
};

// One request of every method that names a resource, each changing it if it can.
const std::vector<MethodCall>& every_method()
{
    // Built once and handed out by reference. The destinations of COPY and MOVE are ordinary
    // names, so a refusal in the loops below comes from the request target and not from the
    // destination.
    static const std::vector<MethodCall> calls = {
        {"GET", {}, ""},
        {"HEAD", {}, ""},
        {"PROPFIND", {{"Depth", "0"}}, ""},
        {"PROPPATCH", {}, k_proppatch_body},
        {"PUT", {}, "replaced"},
        {"PATCH", {{"Content-Type", "application/x-sabredav-partialupdate"}, {"X-Update-Range", "append"}}, "more"},
        {"MKCOL", {}, ""},
        {"DELETE", {}, ""},
        {"COPY", {{"Destination", "/dav/copied"}}, ""},
        {"MOVE", {{"Destination", "/dav/moved"}}, ""},
        {"LOCK", {}, k_lock_body},
    };
    return calls;
}

TEST(WebDavHandler, AnswersMethodsItDoesNotServeWith501)
{
    DavHarness dav;
    // Method names are case-sensitive, so the lowercase "get" is as unknown as BREW.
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
    // Dot segments are resolved before the path is judged. "/dav/../x" becomes "/x", which is
    // outside /dav but still a path of the server: 502. "/dav/../../x" climbs above the root: 403,
    // and writing the dots as %2e changes nothing. An encoded slash or a raw # is a bad request.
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

    // The extra headers need both conditions, a Microsoft client and a 404; these two requests
    // each drop one of them.
    Reply other = dav.call("GET", "/dav/missing.txt", {{"User-Agent", "curl/7.88"}});
    Reply found = dav.call("GET", "/dav/notes.txt", {{"User-Agent", "Microsoft-WebDAV-MiniRedir/10.0"}});
    for (const char* name : k_cache_headers) {
        EXPECT_FALSE(other.headers.contains(name)) << name;
        EXPECT_FALSE(found.headers.contains(name)) << name;
    }
}

TEST(WebDavHandler, AFileNamedWithAFinalSlashIsNotFound)
{
    DavHarness dav;
    const auto before = snapshot(dav.root());
    for (const auto& c : every_method()) {
        Reply r = dav.call(std::string(c.method), "/dav/notes.txt/", c.headers, std::string(c.body));
        EXPECT_EQ(r.status, 404u) << c.method;
        EXPECT_FALSE(r.close_connection) << c.method;
    }
    EXPECT_EQ(snapshot(dav.root()), before);
    // A collection is named so, and a LOCK there creates no file in its place.
    EXPECT_EQ(dav.call("LOCK", "/dav/docs/", {}, std::string(k_lock_body)).status, 200u);
    EXPECT_EQ(dav.call("LOCK", "/dav/newdir/", {}, std::string(k_lock_body)).status, 409u);
    // The slash is accepted on a real collection. The request sends no lock token although docs/
    // was locked just above, and it is still expected to succeed.
    EXPECT_EQ(dav.call("DELETE", "/dav/docs/sub/").status, 204u);
    EXPECT_FALSE(fs::exists(dav.root() / "newdir"));
    EXPECT_FALSE(fs::exists(dav.root() / "docs/sub"));
}

TEST(WebDavHandler, UploadTemporaryNamesAreReserved)
{
    DavHarness dav;
    const std::string reserved = std::string(storage::k_upload_prefix) + "notes";
    // Written straight to disk, because a PUT to this name is refused, and before the snapshot, so
    // that it counts as part of the unchanged tree.
    FixtureTree::write(dav.root() / "docs" / reserved, "a leftover upload");
    const auto before = snapshot(dav.root());
    for (const auto& c : every_method()) {
        // The reserved name is tried as the last segment and as a parent. The second path was
        // never created, so 403 instead of 404 or 409 shows that the name alone decides.
        for (const std::string& target : {"/dav/docs/" + reserved, "/dav/" + reserved + "/inner"}) {
            Reply r = dav.call(std::string(c.method), target, c.headers, std::string(c.body));
            EXPECT_EQ(r.status, 403u) << c.method << " " << target;
        }
    }
    for (std::string method : {"COPY", "MOVE"}) {
        Reply r = dav.call(method, "/dav/notes.txt", {{"Destination", "/dav/docs/" + reserved}});
        EXPECT_EQ(r.status, 403u) << method;
    }
    EXPECT_EQ(snapshot(dav.root()), before);
    // Nor does a copy of the collection carry it along.
    EXPECT_EQ(dav.call("COPY", "/dav/docs/", {{"Destination", "/dav/docs2/"}}).status, 201u);
    EXPECT_FALSE(fs::exists(dav.root() / "docs2" / reserved));
}

TEST(WebDavHandler, BodyTooLargeForXmlIsRefused)
{
    DavHarness dav;
    // Two MiB of blanks are not XML either, so 413 shows that the size is judged first. The
    // connection has to close, since unread body bytes on a kept one would be taken for the next
    // request.
    Reply r = dav.call("PROPFIND", "/dav/", {{"Depth", "0"}}, std::string(2 * 1024 * 1024, ' '));
    EXPECT_EQ(r.status, 413u);
    EXPECT_TRUE(r.close_connection);
}

} // namespace
} // namespace orbik::testing
