/*
 * Pins how request targets, Destination values and hrefs map to one another under the "/dav"
 * prefix. Tables of inputs run through the resolvers, which yield either a relative path with a
 * trailing-slash flag or an HTTP status as the error. The href test closes the loop by resolving
 * an encoded path again.
 */
#include "webdav/addressing.hpp"

#include <gtest/gtest.h>

namespace orbik::webdav {
namespace {

struct Case {
    std::string_view target;
    unsigned status;           // 0: resolves
    std::string_view relative; // when it resolves
    bool trailing_slash = false;
};

TEST(Addressing, ResolvesTargetsBelowThePrefix)
{
    // The refusals for climbing differ by how far the path goes: "/dav/../x" normalises to "/x",
    // outside the prefix, and gives 502, while "/dav/../.." rises above "/" itself and gives 403.
    const Case cases[] = {
        {"/dav", 0, ""},
        {"/dav/", 0, "", true},
        {"/dav/notes.txt?x=1", 0, "notes.txt"},
        {"/dav//docs/./a.md", 0, "docs/a.md"},
        {"/dav/docs/sub/../a.md", 0, "docs/a.md"},
        {"/dav/docs/", 0, "docs", true},
        {"/dav/res-%e2%82%ac", 0, "res-\xe2\x82\xac"},
        {"/dav/a%20b", 0, "a b"},
        {"/dav/docs/%2e%2e/notes.txt", 0, "notes.txt"}, // dot segments count after decoding
        {"/dav/x?#frag", 0, "x"},                       // a "#" in the query is not the path's
        {"/dav/caf\xc3\xa9", 400, ""},                  // raw bytes outside printable ASCII
        {"/dav/a\tb", 400, ""},
        {"/dav/frag#ment", 400, ""},
        {"dav/x", 400, ""},
        {"/dav/a%2fb", 400, ""},
        {"/dav/a%00b", 400, ""},
        {"/dav/a%zz", 400, ""},
        {"/dav/a%2", 400, ""},
        {"/dav/../..", 403, ""},
        {"/dav/%2e%2e/%2e%2e/x", 403, ""},
        {"/dav/../x", 502, ""},
        {"/dav/..", 502, ""},
        {"/davx/a", 502, ""},
        {"/", 502, ""},
    };
    for (const auto& c : cases) {
        auto r = resolve_target(c.target);
        if (c.status != 0) {
            // Checked first because error() is meaningful only on a failed result.
            ASSERT_FALSE(r) << c.target;
            EXPECT_EQ(r.error(), c.status) << c.target;
            continue;
        }
        ASSERT_TRUE(r) << c.target << " gave " << r.error();
        EXPECT_EQ(r->relative(), c.relative) << c.target;
        EXPECT_EQ(r->trailing_slash, c.trailing_slash) << c.target;
    }
}

TEST(Addressing, DestinationMayBeAnAbsoluteUri)
{
    // Scheme, host and port vary here without affecting the result; the path alone decides.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"http://127.0.0.1:8080/dav/b.txt", "b.txt"},
        {"https://example.test/dav/docs/c%20d", "docs/c d"},
        {"/dav/plain", "plain"},
    };
    for (const auto& [value, relative] : cases) {
        auto r = resolve_destination(value);
        ASSERT_TRUE(r) << value;
        EXPECT_EQ(r->relative(), relative) << value;
    }
    auto outside = resolve_destination("http://host/elsewhere/x");
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error(), 502u);
    auto bare_host = resolve_destination("http://host");
    ASSERT_FALSE(bare_host);
    EXPECT_EQ(bare_host.error(), 502u);
}

TEST(Addressing, HrefsEncodeWhatAPathCannotCarry)
{
    // The empty relative path is the root, written with one slash rather than "/dav//".
    EXPECT_EQ(href_for("", true), "/dav/");
    EXPECT_EQ(href_for("docs", true), "/dav/docs/");
    EXPECT_EQ(href_for("docs/a b&c.md", false), "/dav/docs/a%20b%26c.md");
    EXPECT_EQ(href_for("res-\xe2\x82\xac", false), "/dav/res-%E2%82%AC");
    EXPECT_EQ(href_for("50%<x>\"", false), "/dav/50%25%3Cx%3E%22");
    // What an href names resolves back to the same path.
    auto back = resolve_target(href_for("docs/a b&c #?.md", false));
    // Left bare, the "#" in this name would be refused with 400, so the round trip holds only if
    // href_for escapes it.
    ASSERT_TRUE(back);
    EXPECT_EQ(back->relative(), "docs/a b&c #?.md");
}

TEST(Addressing, WithinComparesWholeSegments)
{
    auto parent = *resolve_target("/dav/docs");
    EXPECT_TRUE(resolve_target("/dav/docs/sub")->is_within(parent));
    EXPECT_TRUE(resolve_target("/dav/docs/")->is_within(parent));
    // "docs2" starts with the characters of "docs", so a plain string prefix test would wrongly
    // accept it.
    EXPECT_FALSE(resolve_target("/dav/docs2")->is_within(parent));
    EXPECT_FALSE(resolve_target("/dav/")->is_within(parent));
}

} // namespace
} // namespace orbik::webdav
