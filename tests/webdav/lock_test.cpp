/*
 * Pins LOCK and UNLOCK as methods that answer in full form without excluding anyone, and PROPPATCH
 * as one that refuses each change. A second LOCK on a locked file is granted, and the token text
 * itself carries depth and scope, so a refresh can answer from it alone. Replies are checked by
 * pulling named elements out of the XML.
 */
#include "dav_harness.hpp"
#include "multistatus_reader.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace orbik::testing {
namespace {

// Builds a LOCK body. scope becomes an element name, so "exclusive" yields an empty D:exclusive
// element; owner is pasted in as raw XML and must be well-formed, with the D prefix already bound.
std::string lockinfo(std::string_view scope, std::string_view owner = "")
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:" +
        std::string(scope) + "/></D:lockscope><D:locktype><D:write/></D:locktype>" + std::string(owner) +
        "</D:lockinfo>";
}

class LockTest : public ::testing::Test {
protected:
    DavHarness dav_;
};

TEST_F(LockTest, GrantsEveryLockWithAFreshToken)
{
    const std::string owner =
        "<D:owner xmlns:x=\"urn:x\"><D:href>mailto:a@b</D:href><x:note>n&amp;m</x:note></D:owner>";
    Reply first =
        dav_.call("LOCK", "/dav/notes.txt", {{"Timeout", "Infinite, Second-4100000000"}}, lockinfo("exclusive", owner));
    ASSERT_EQ(first.status, 200u);
    EXPECT_EQ(first.header("content-type"), "application/xml; charset=utf-8");
    std::string token = element_text(element_text(first.body, "D:locktoken"), "D:href");
    // The token holds a version 4 UUID, hence the fixed 4 and the [89ab] variant digit, followed
    // by depth and scope: I/E for infinity and exclusive, 0/S further down for zero and shared.
    EXPECT_TRUE(std::regex_match(token,
                                 std::regex("opaquetoken:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                            "[0-9a-f]{12}/I/E")))
        << token;
    EXPECT_EQ(first.header("lock-token"), "<" + token + ">");
    std::string active = element_text(first.body, "D:activelock");
    EXPECT_EQ(top_level_names(active),
              (std::vector<std::string>{"D:lockscope", "D:locktype", "D:depth", "D:owner", "D:timeout", "D:locktoken",
                                        "D:lockroot"}));
    // The client asked for Infinite or a very long time and gets 120 seconds; the shorter
    // Second-60 below is granted as asked.
    EXPECT_EQ(element_text(active, "D:timeout"), "Second-120");
    // No Depth header was sent, which counts as infinity even on a file.
    EXPECT_EQ(element_text(active, "D:depth"), "Infinity");
    EXPECT_EQ(element_text(element_text(active, "D:lockroot"), "D:href"), "/dav/notes.txt");
    // The owner comes back rewritten: x:note is bound to the same namespace under the prefix O,
    // and the ampersand is escaped again.
    EXPECT_NE(active.find("<D:href>mailto:a@b</D:href><O:note xmlns:O=\"urn:x\">n&amp;m</O:note>"), std::string::npos);
    EXPECT_TRUE(webdav::XmlDocument::parse(first.body)) << first.body;

    // Another client locks the same file at once: granted too, with another token.
    Reply second = dav_.call("LOCK", "/dav/notes.txt", {{"Timeout", "Second-60"}, {"Depth", "0"}}, lockinfo("shared"));
    ASSERT_EQ(second.status, 200u);
    std::string second_token = element_text(element_text(second.body, "D:locktoken"), "D:href");
    EXPECT_NE(second_token, token);
    EXPECT_TRUE(second_token.ends_with("/0/S"));
    EXPECT_EQ(element_text(second.body, "D:timeout"), "Second-60");
    EXPECT_EQ(element_text(second.body, "D:depth"), "0");

    Reply collection = dav_.call("LOCK", "/dav/docs", {}, lockinfo("exclusive"));
    // The lock root of a collection gains the trailing slash that the request left out.
    EXPECT_EQ(element_text(element_text(collection.body, "D:lockroot"), "D:href"), "/dav/docs/");
    EXPECT_EQ(dav_.call("UNLOCK", "/dav/notes.txt", {{"Lock-Token", "<" + token + ">"}}).status, 204u);
    // Succeeds without a Lock-Token header and for a path that does not exist.
    EXPECT_EQ(dav_.call("UNLOCK", "/dav/missing", {}).status, 204u);
}

TEST_F(LockTest, RefreshReadsTheKindBackFromTheToken)
{
    // Written by hand and not issued by a LOCK, so the depth and scope in the reply can only come
    // from its text.
    const std::string token = "opaquetoken:0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0/0/S";
    const std::string tagged = "</dav/notes.txt> (<" + token + ">)";
    for (const std::string& header : {"(<" + token + ">)", tagged}) {
        // A LOCK without a body is a refresh; it names the token in the If header, with or without
        // a resource tag in front.
        Reply r = dav_.call("LOCK", "/dav/notes.txt", {{"If", header}, {"Timeout", "Second-30"}});
        ASSERT_EQ(r.status, 200u) << header;
        EXPECT_EQ(r.header("lock-token"), "<" + token + ">");
        EXPECT_EQ(element_text(r.body, "D:timeout"), "Second-30");
        EXPECT_NE(r.body.find("<D:shared/>"), std::string::npos);
        EXPECT_EQ(element_text(r.body, "D:depth"), "0");
    }
    // A token of another form gives 412, and a bodiless LOCK with no If header gives 400.
    EXPECT_EQ(dav_.call("LOCK", "/dav/notes.txt", {{"If", "(<urn:uuid:someone-else>)"}}).status, 412u);
    EXPECT_EQ(dav_.call("LOCK", "/dav/notes.txt").status, 400u);
}

TEST_F(LockTest, UnmappedPathsAndBadBodies)
{
    Reply created = dav_.call("LOCK", "/dav/docs/new.txt", {}, lockinfo("exclusive"));
    EXPECT_EQ(created.status, 201u);
    // Locking an unmapped path creates an empty file, hence 201 instead of 200.
    EXPECT_EQ(FixtureTree::read(dav_.root() / "docs/new.txt"), "");
    EXPECT_EQ(FixtureTree::mode_of(dav_.root() / "docs/new.txt"), 0600u);
    struct Case {
        std::string_view name;
        std::string target;
        std::string body;
        std::vector<std::pair<std::string_view, std::string_view>> headers;
        unsigned status;
    };
    const Case cases[] = {
        {"parent missing", "/dav/missing/x", lockinfo("exclusive"), {}, 409},
        {"not well-formed", "/dav/notes.txt", "<D:lockinfo xmlns:D=\"DAV:\">", {}, 400},
        {"wrong root", "/dav/notes.txt", "<D:propfind xmlns:D=\"DAV:\"/>", {}, 400},
        {"unknown scope", "/dav/notes.txt", lockinfo("sometimes"), {}, 400},
        {"depth one", "/dav/notes.txt", lockinfo("exclusive"), {{"Depth", "1"}}, 400},
    };
    for (const auto& c : cases) EXPECT_EQ(dav_.call("LOCK", c.target, c.headers, c.body).status, c.status) << c.name;
}

TEST(Proppatch, NoPropertyIsEverStored)
{
    DavHarness dav;
    const std::string body = R"(<?xml version="1.0"?>
<D:propertyupdate xmlns:D="DAV:" xmlns:x="http://example.test/ns">
  <D:set><D:prop><x:color>red</x:color><D:getetag>forged</D:getetag></D:prop></D:set>
  <D:remove><D:prop><x:size/></D:prop></D:remove>
</D:propertyupdate>)";
    Reply r = dav.call("PROPPATCH", "/dav/notes.txt", {}, body);
    ASSERT_EQ(r.status, 207u);
    auto responses = responses_by_href(r.body);
    ASSERT_TRUE(responses.contains("/dav/notes.txt")) << r.body;
    // Setting a new property, setting a live one and removing one all land under 403, in the
    // request's order.
    EXPECT_EQ(top_level_names(responses.at("/dav/notes.txt").props(403)),
              (std::vector<std::string>{"R:color", "D:getetag", "R:size"}));
    EXPECT_TRUE(responses.at("/dav/notes.txt").props(200).empty());

    Reply after = dav.call(
        "PROPFIND", "/dav/notes.txt", {{"Depth", "0"}},
        R"(<D:propfind xmlns:D="DAV:" xmlns:x="http://example.test/ns"><D:prop><x:color/></D:prop></D:propfind>)");
    // The 404 shows that the earlier attempt to set x:color left nothing behind.
    EXPECT_EQ(top_level_names(responses_by_href(after.body).at("/dav/notes.txt").props(404)),
              (std::vector<std::string>{"R:color"}));

    EXPECT_EQ(dav.call("PROPPATCH", "/dav/notes.txt", {}, "<D:propertyupdate").status, 400u);
    EXPECT_EQ(dav.call("PROPPATCH", "/dav/missing", {}, body).status, 404u);
}

} // namespace
} // namespace orbik::testing
