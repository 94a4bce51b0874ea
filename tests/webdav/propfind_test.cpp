/*
 * Sends PROPFIND requests through a DavHarness and compares the multistatus replies with what the
 * harness's files should give. A reply normally goes through responses_by_href, which keys the
 * D:response elements by href, and then through props and top_level_names, so expectations can
 * name single properties in their order. The tests cover which resources answer, which properties
 * they report and in what form, and which requests are refused. The large listing is compared byte
 * for byte instead, because it must equal the answers for its single members.
 */
#include "dav_harness.hpp"
#include "multistatus_reader.hpp"

#include "http/http_dates.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <set>

namespace orbik::testing {
namespace {

using Names = std::vector<std::string>;

// Keeps just the keys. A reply that does not parse comes out as the single key "<malformed>", so a
// comparison with real paths fails on it as well.
std::set<std::string> hrefs(const std::map<std::string, ResponseEntry>& responses)
{
    std::set<std::string> out;
    for (const auto& [href, _] : responses) out.insert(href);
    return out;
}

constexpr std::string_view k_allprop = R"(<?xml version="1.0"?><D:propfind xmlns:D="DAV:"><D:allprop/></D:propfind>)";

class PropfindTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so files changed in one test are not
    // seen by the next.
    DavHarness dav_;
};

TEST_F(PropfindTest, DepthDecidesWhichResourcesAnswer)
{
    // Collections carry a trailing slash in their href, a link to a directory included, while
    // inside_link leads to a file and has none. Since whole sets are compared, an extra member
    // fails the test just as a lost one does.
    const std::set<std::string> members = {"/dav/notes.txt", "/dav/.hidden",     "/dav/run.sh",
                                           "/dav/docs/",     "/dav/inside_link", "/dav/dir_link/"};
    std::set<std::string> with_root = members;
    with_root.insert("/dav/");

    struct Case {
        std::string target;
        std::vector<std::pair<std::string_view, std::string_view>> headers;
        std::set<std::string> expected;
    };
    // The href is the normal form of the resource, not the request's spelling: "/dav" answers as
    // "/dav/" and "/dav/docs/sub" as "/dav/docs/sub/". A file without Depth still answers 207,
    // with an empty set.
    const Case cases[] = {
        {"/dav/", {{"Depth", "1"}}, with_root},
        {"/dav", {{"Depth", "1"}}, with_root},
        {"/dav/", {}, members},               // no Depth: the members without the collection
        {"/dav/", {{"Depth", "2"}}, members}, // an unknown Depth is treated the same
        {"/dav/", {{"Depth", "0"}}, {"/dav/"}},
        {"/dav/notes.txt", {{"Depth", "0"}}, {"/dav/notes.txt"}},
        {"/dav/notes.txt", {}, {}}, // a file without Depth: no D:response at all
        {"/dav/docs/sub", {{"Depth", "1"}}, {"/dav/docs/sub/", "/dav/docs/sub/deep.txt"}},
        {"/dav/dir_link/",
         {{"Depth", "1"}},
         {"/dav/dir_link/", "/dav/dir_link/a.md", "/dav/dir_link/sub/", "/dav/dir_link/up_link"}},
    };
    for (const auto& c : cases) {
        Reply r = dav_.call("PROPFIND", c.target, c.headers);
        ASSERT_EQ(r.status, 207u) << c.target;
        EXPECT_EQ(r.header("content-type"), "application/xml; charset=utf-8");
        EXPECT_EQ(hrefs(responses_by_href(r.body)), c.expected) << c.target << "\n" << r.body;
    }
}

TEST_F(PropfindTest, InfiniteDepthIsRefusedUnlessTheTestSuiteAsks)
{
    for (std::string_view depth : {"infinity", "Infinity"}) {
        Reply r = dav_.call("PROPFIND", "/dav/", {{"Depth", depth}});
        EXPECT_EQ(r.status, 501u);
        EXPECT_EQ(r.header("content-type"), "application/xml; charset=utf-8");
        EXPECT_EQ(r.body,
                  "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<D:error xmlns:D=\"DAV:\">\n"
                  "<D:propfind-finite-depth/>\n</D:error>\n");
    }
    // The same request as above apart from the X-Litmus header, which is what turns the refusal
    // into a full walk.
    Reply walked = dav_.call("PROPFIND", "/dav/", {{"Depth", "infinity"}, {"X-Litmus", "props: 3"}});
    ASSERT_EQ(walked.status, 207u);
    auto all = hrefs(responses_by_href(walked.body));
    EXPECT_TRUE(all.contains("/dav/"));
    EXPECT_TRUE(all.contains("/dav/docs/sub/deep.txt"));
    EXPECT_FALSE(all.contains("/dav/dir_link/a.md")); // a linked collection is listed, not entered
    EXPECT_EQ(all.size(), 11u);
}

TEST_F(PropfindTest, AllpropGivesTheLivePropertiesInOrderWithTheirFormats)
{
    // The expected tag and date are computed from the file's own stat, so they can be compared
    // exactly, whenever the file was made.
    struct stat st {};
    ASSERT_EQ(::stat((dav_.root() / "notes.txt").c_str(), &st), 0);
    Reply r = dav_.call("PROPFIND", "/dav/notes.txt", {{"Depth", "0"}}, std::string(k_allprop));
    ASSERT_EQ(r.status, 207u);
    auto file = responses_by_href(r.body).at("/dav/notes.txt");
    std::string props = file.props(200);
    EXPECT_EQ(top_level_names(props),
              (Names{"D:creationdate", "D:getcontentlength", "D:getcontenttype", "D:getetag", "D:getlastmodified",
                     "D:lockdiscovery", "D:resourcetype", "D:supportedlock"}));
    EXPECT_TRUE(file.props(404).empty()); // allprop reports no missing property

    EXPECT_TRUE(
        std::regex_match(element_text(props, "D:creationdate"), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
    // "hello notes" and its newline are 5 + 1 + 5 + 1 = 12 bytes.
    EXPECT_EQ(element_text(props, "D:getcontentlength"), "12");
    EXPECT_EQ(element_text(props, "D:getcontenttype"), "text/plain");
    char tag[80];
    // The tag is inode, size and modification time in microseconds, in lower-case hex without
    // padding. A time of 2 s and 3500 ns gives 2000000 + 3 = 2000003, written 1e8483; the division
    // drops what is below a microsecond. Three fields of at most 16 digits, two dashes and the
    // terminator need 51 of the 80 bytes.
    std::snprintf(tag, sizeof tag, "%llx-%llx-%llx", static_cast<unsigned long long>(st.st_ino),
                  static_cast<unsigned long long>(st.st_size),
                  static_cast<unsigned long long>(st.st_mtim.tv_sec * 1000000LL + st.st_mtim.tv_nsec / 1000));
    EXPECT_EQ(element_text(props, "D:getetag"), tag);
    EXPECT_EQ(element_text(props, "D:getlastmodified"), http::http_date(st.st_mtim.tv_sec));
    EXPECT_NE(props.find("<D:resourcetype/>"), std::string::npos);
    EXPECT_NE(props.find("<D:lockdiscovery/>"), std::string::npos);
    EXPECT_EQ(count_of(props, "<D:lockentry>"), 2u);

    // The same without a body, for a collection: no length, the directory type, D:collection.
    Reply dir = dav_.call("PROPFIND", "/dav/docs", {{"Depth", "0"}});
    std::string dir_props = responses_by_href(dir.body).at("/dav/docs/").props(200);
    EXPECT_EQ(element_text(dir_props, "D:getcontenttype"), "httpd/unix-directory");
    EXPECT_NE(dir_props.find("<D:resourcetype><D:collection/></D:resourcetype>"), std::string::npos);
    EXPECT_EQ(dir_props.find("getcontentlength"), std::string::npos);
    // regex_match must cover the whole text, so a collection's tag has exactly two hex fields,
    // where a file's has three.
    EXPECT_TRUE(std::regex_match(element_text(dir_props, "D:getetag"), std::regex("[0-9a-f]+-[0-9a-f]+")));
}

TEST_F(PropfindTest, MicrosoftClientsAlsoGetTheWin32Properties)
{
    Reply r = dav_.call("PROPFIND", "/dav/", {{"Depth", "1"}, {"User-Agent", "Microsoft-WebDAV-MiniRedir/10.0"}});
    auto responses = responses_by_href(r.body);
    std::string hidden = responses.at("/dav/.hidden").props(200);
    Names names = top_level_names(hidden);
    // The eight properties of a plain allprop and four more. This has to be an ASSERT: with fewer
    // than four names, names.end() - 4 below would point before the start of the vector.
    ASSERT_EQ(names.size(), 12u);
    EXPECT_EQ(
        Names(names.end() - 4, names.end()),
        (Names{"Z:Win32CreationTime", "Z:Win32FileAttributes", "Z:Win32LastAccessTime", "Z:Win32LastModifiedTime"}));
    // The value is eight digits. The dot name adds 2 to the 20 that notes.txt gets, and a
    // collection has 10 in place of the 20.
    EXPECT_EQ(element_text(hidden, "Z:Win32FileAttributes"), "00000022");
    EXPECT_EQ(element_text(responses.at("/dav/notes.txt").props(200), "Z:Win32FileAttributes"), "00000020");
    EXPECT_EQ(element_text(responses.at("/dav/docs/").props(200), "Z:Win32FileAttributes"), "00000010");
    EXPECT_EQ(element_text(hidden, "Z:Win32LastModifiedTime"), element_text(hidden, "D:getlastmodified"));
}

TEST_F(PropfindTest, PropnameListsFourteenNames)
{
    Reply r = dav_.call("PROPFIND", "/dav/docs", {{"Depth", "0"}},
                        R"(<D:propfind xmlns:D="DAV:"><D:propname/></D:propfind>)");
    std::string props = responses_by_href(r.body).at("/dav/docs/").props(200);
    // The list is the same whatever the resource: getcontentlength and A:executable are named for
    // docs too, although asking for their values on a collection gives 404.
    EXPECT_EQ(
        top_level_names(props),
        (Names{"D:creationdate", "D:displayname", "D:getcontentlanguage", "D:getcontentlength", "D:getcontenttype",
               "D:getetag", "D:getlastmodified", "D:lockdiscovery", "D:resourcetype", "D:supportedlock",
               "D:quota-available-bytes", "D:quota-used-bytes", "A:executable", "Z:Win32LastAccessTime"}));
    // top_level_names would return the same list if the elements had values, so this checks that a
    // name comes as an empty element.
    EXPECT_EQ(props.find("<D:getetag/>") != std::string::npos, true);
}

TEST_F(PropfindTest, NamedPropertiesSplitInto200And404)
{
    // The request makes DAV: the default namespace, and the answer still uses the D prefix. Of the
    // last two names, one is in a foreign namespace and the other, through the empty xmlns, in
    // none.
    const std::string body = R"(<?xml version="1.0" encoding="utf-8"?>
<propfind xmlns="DAV:" xmlns:A="http://apache.org/dav/props/" xmlns:x="http://example.test/ns">
  <prop><getcontentlength/><A:executable/><displayname/><quota-used-bytes/><x:color/><plain xmlns=""/></prop>
</propfind>)";
    Reply r = dav_.call("PROPFIND", "/dav/", {{"Depth", "1"}}, body);
    ASSERT_EQ(r.status, 207u);
    auto responses = responses_by_href(r.body);
    // The unknown names are written back into the answer, so their prefixes must be declared
    // there. Without this check a broken document would surface as an exception from at() below,
    // and not show the body.
    ASSERT_FALSE(responses.contains("<malformed>")) << r.body;

    auto script = responses.at("/dav/run.sh");
    EXPECT_EQ(top_level_names(script.props(200)), (Names{"D:getcontentlength", "A:executable"}));
    EXPECT_EQ(element_text(script.props(200), "A:executable"), "T");
    EXPECT_EQ(top_level_names(script.props(404)), (Names{"D:displayname", "D:quota-used-bytes", "R:color", "plain"}));
    // The client's prefix x is replaced by R, which is declared on the element itself. Known and
    // unknown names alike keep the order of the request within their propstat.
    EXPECT_NE(script.props(404).find("<R:color xmlns:R=\"http://example.test/ns\"/>"), std::string::npos);
    EXPECT_EQ(element_text(responses.at("/dav/notes.txt").props(200), "A:executable"), "F");

    // Neither property applies to a collection: its 200 propstat is left out entirely.
    auto docs = responses.at("/dav/docs/");
    EXPECT_TRUE(docs.props(200).empty());
    EXPECT_EQ(top_level_names(docs.props(404)).front(), "D:getcontentlength");
}

// Each named property is answered for every listed resource, so their number is bounded and
// a name given twice is answered once.
TEST_F(PropfindTest, NamedPropertiesAreBoundedAndAnsweredOnce)
{
    // Builds a request for the names p0, p1 and so on up to distinct - 1, all in one foreign
    // namespace. An include list is valid only beside allprop, so that is put in front of it.
    auto naming = [](std::size_t distinct, std::string_view list = "prop") {
        std::string body = R"(<D:propfind xmlns:D="DAV:" xmlns:x="urn:x">)";
        if (list == "include") body += "<D:allprop/>";
        body += "<D:" + std::string(list) + ">";
        for (std::size_t i = 0; i < distinct; ++i) body += "<x:p" + std::to_string(i) + "/>";
        return body + "</D:" + std::string(list) + "></D:propfind>";
    };
    struct Case {
        std::string_view name;
        std::string body;
        unsigned status;
    };
    // The bound itself is accepted: 1000 names pass although the file has none of them, and 1001
    // are refused, in either kind of list.
    const Case cases[] = {
        {"at the bound", naming(1000), 207},
        {"beyond the bound", naming(1001), 400},
        {"beyond the bound in allprop's include", naming(1001, "include"), 400},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dav_.call("PROPFIND", "/dav/notes.txt", {{"Depth", "0"}}, c.body).status, c.status) << c.name;

    // Repeats stand both apart and side by side, and the last x:a declares its prefix again. It is
    // still the same name, because namespace and local name decide, not the text of the element.
    const std::string repeated = R"(<D:propfind xmlns:D="DAV:" xmlns:x="urn:x"><D:prop>)"
                                 "<D:getetag/><x:a/><D:getetag/><x:a/><x:a xmlns:x=\"urn:x\"/><D:getetag/>"
                                 "</D:prop></D:propfind>";
    Reply r = dav_.call("PROPFIND", "/dav/notes.txt", {{"Depth", "0"}}, repeated);
    ASSERT_EQ(r.status, 207u);
    auto entry = responses_by_href(r.body).at("/dav/notes.txt");
    EXPECT_EQ(top_level_names(entry.props(200)), (Names{"D:getetag"}));
    EXPECT_EQ(top_level_names(entry.props(404)), (Names{"R:a"}));
}

// RFC 4918 gives every D:response a propstat or a status line, an empty D:prop too.
TEST_F(PropfindTest, AnEmptyPropGetsAnEmptyPropstat)
{
    Reply r = dav_.call("PROPFIND", "/dav/", {{"Depth", "1"}}, R"(<D:propfind xmlns:D="DAV:"><D:prop/></D:propfind>)");
    ASSERT_EQ(r.status, 207u);
    auto responses = responses_by_href(r.body);
    ASSERT_EQ(responses.size(), 7u) << r.body;
    for (const auto& [href, entry] : responses) {
        // The raw text is searched because props(200) returns an empty string both for an empty
        // D:prop and for a missing propstat, and could not tell the two apart.
        EXPECT_EQ(count_of(entry.text, "<D:propstat>"), 1u) << href;
        EXPECT_NE(entry.text.find("<D:prop></D:prop><D:status>HTTP/1.1 200 OK</D:status>"), std::string::npos)
            << entry.text;
    }
}

// A listing too large to build whole is made twice, once for its length and once as it is
// sent, with the last timestamps and types remembered between members. It must give every
// member the very element a Depth 0 PROPFIND of that member gives, and the length it announced.
TEST_F(PropfindTest, ALargeListingIsStreamedWithTheElementsOfSingleAnswers)
{
    const auto dir = dav_.root() / "many";
    std::filesystem::create_directories(dir / "sub");
    const char* names[] = {"a.txt", "b.TXT", "c.md", "noext", ".dot", "d.tar.gz", "e.", "f.svg"};
    // The number in front keeps the names unique while the endings take turns, so neighbours
    // differ in type: 0a.txt, 1b.TXT, 2c.md. Sizes run from 0 to 4 bytes. The times step back 7919
    // seconds after every third file: 0 to 2 are current, 3 to 5 are 7919 seconds old, and 199 is
    // 66 steps or about six days old.
    for (int i = 0; i < 200; ++i) {
        auto path = dir / (std::to_string(i) + names[i % 8]);
        FixtureTree::write(path, std::string(i % 5, 'x'));
        // Neighbours share a second in runs, then differ, as a real folder's files do.
        std::filesystem::last_write_time(
            path, std::filesystem::file_time_type::clock::now() - std::chrono::seconds(i / 3 * 7919));
    }
    // The microsoft case reports Win32LastAccessTime, so an access time that moved between the
    // listing and the single answers would break the comparison.
    dav_.call("PROPFIND", "/dav/many/", {{"Depth", "1"}}); // the first read of the folder sets its access time

    struct Case {
        std::string_view name;
        DavHarness::HeaderList headers;
        std::string body;
    };
    const Case cases[] = {
        {"no body", {}, ""},
        {"microsoft", {{"User-Agent", "Microsoft-WebDAV-MiniRedir/10.0"}}, ""},
        {"propname", {}, R"(<D:propfind xmlns:D="DAV:"><D:propname/></D:propfind>)"},
        {"include",
         {},
         R"(<D:propfind xmlns:D="DAV:" xmlns:x="urn:x"><D:allprop/>)"
         R"(<D:include><D:getetag/><D:displayname/><x:y/></D:include></D:propfind>)"},
        {"named",
         {},
         R"(<D:propfind xmlns:D="DAV:" xmlns:A="http://apache.org/dav/props/"><D:prop>)"
         R"(<D:getcontentlength/><A:executable/><D:getcontenttype/><D:displayname/></D:prop></D:propfind>)"},
    };
    // The closing mark includes the newline, so consecutive elements touch and the loop below can
    // step from one to the next without skipping anything.
    constexpr std::string_view k_open = "<D:response>", k_close = "</D:response>\n";
    auto first_element = [&](std::string_view doc) {
        auto start = doc.find(k_open);
        return doc.substr(start, doc.find(k_close, start) + k_close.size() - start);
    };
    for (const auto& c : cases) {
        auto headers = c.headers;
        // Depth goes in last so that headers.back() can switch it to 0 for the single requests,
        // with the other headers unchanged.
        headers.emplace_back("Depth", "1");
        Reply listing = dav_.call("PROPFIND", "/dav/many/", headers, c.body);
        ASSERT_EQ(listing.status, 207u) << c.name;
        EXPECT_TRUE(listing.streamed) << c.name;
        EXPECT_EQ(listing.length, listing.body.size()) << c.name;

        // The document, rebuilt from the listing's own start and end and the single answers.
        headers.back().second = "0";
        std::string_view doc = listing.body;
        std::size_t at = doc.find(k_open), members = 0;
        std::string rebuilt(doc.substr(0, at));
        // Takes the elements in listing order and asks for each by the href it carries. The loop
        // ends at the first text that is not a D:response, so stray bytes between or after the
        // elements stay out of rebuilt and make the last comparison fail.
        while (doc.substr(at).starts_with(k_open)) {
            std::string_view listed = doc.substr(at, doc.find(k_close, at) + k_close.size() - at);
            Reply single = dav_.call("PROPFIND", element_text(listed, "D:href"), headers, c.body);
            EXPECT_FALSE(single.streamed);
            rebuilt += first_element(single.body);
            at += listed.size();
            ++members;
        }
        rebuilt += "</D:multistatus>\n";
        EXPECT_EQ(members, 202u) << c.name; // the folder, "sub" and 200 files
        EXPECT_EQ(rebuilt, listing.body) << c.name;
    }
}

TEST_F(PropfindTest, RefusesBodiesThatAreNotSafeWellFormedXml)
{
    struct Case {
        std::string_view name;
        std::string body;
        unsigned status;
    };
    // Three kinds of refusal share 400: text that is not well-formed with its namespaces, XML with
    // the wrong root or no selection, and documents that declare entities. The byte FF cannot
    // occur in UTF-8, and it alone gives 415, as a matter of encoding.
    const Case cases[] = {
        {"truncated", "<D:propfind xmlns:D=\"DAV:\"><D:allprop/>", 400},
        {"not xml", "hello", 400},
        {"undeclared prefix", "<D:propfind><D:allprop/></D:propfind>", 400},
        {"empty namespace for a prefix",
         R"(<D:propfind xmlns:D="DAV:"><D:prop><bar:foo xmlns:bar=""/></D:prop></D:propfind>)", 400},
        {"wrong root", R"(<D:lockinfo xmlns:D="DAV:"/>)", 400},
        {"no selection", R"(<D:propfind xmlns:D="DAV:"/>)", 400},
        {"internal entity",
         "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;\">]>"
         "<D:propfind xmlns:D=\"DAV:\"><D:prop><D:x>&b;</D:x></D:prop></D:propfind>",
         400},
        {"external entity",
         "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"
         "<D:propfind xmlns:D=\"DAV:\"><D:prop><D:x>&e;</D:x></D:prop></D:propfind>",
         400},
        {"not utf-8", "<D:propfind xmlns:D=\"DAV:\"><D:prop><D:x\xff/></D:prop></D:propfind>", 415},
    };
    for (const auto& c : cases) {
        Reply r = dav_.call("PROPFIND", "/dav/", {{"Depth", "0"}}, c.body);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_TRUE(r.body.empty()) << c.name;
    }
}

TEST_F(PropfindTest, LinksLeadingOutAnswerNotFound)
{
    // A link leading out gets the same status as a name that does not exist, under both methods. A
    // file's name with a trailing slash is not found either.
    for (std::string_view target : {"/dav/escape_link", "/dav/absolute_link", "/dav/missing", "/dav/notes.txt/"}) {
        EXPECT_EQ(dav_.call("PROPFIND", std::string(target), {{"Depth", "0"}}).status, 404u) << target;
        EXPECT_EQ(dav_.call("GET", std::string(target)).status, 404u) << target;
    }
}

TEST(PropfindMissingRoot, EveryPathAnswersNotFound)
{
    // Declared before the harness so that it is destroyed after it: the missing root lies inside
    // this tree's base directory.
    FixtureTree elsewhere;
    DavHarness dav(elsewhere.base() / "never-created");
    for (std::string_view target : {"/dav", "/dav/", "/dav/x.txt"}) {
        EXPECT_EQ(dav.call("PROPFIND", std::string(target), {{"Depth", "1"}}).status, 404u) << target;
        EXPECT_EQ(dav.call("GET", std::string(target)).status, 404u) << target;
    }
}

} // namespace
} // namespace orbik::testing
