/*
 * Covers reading files with GET and HEAD: links, redirects for collections, validators, byte
 * ranges and streamed bodies. The fixture adds a file of ten digits, and the entity tag that the
 * conditional and range tests send back is first fetched through PROPFIND, which ties the two
 * methods to the same validator. Most cases read the complete body through call(), while the last
 * one takes the raw response so that the file can change between opening and reading.
 */
#include "dav_harness.hpp"
#include "multistatus_reader.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace orbik::testing {
namespace {

class GetHeadTest : public ::testing::Test {
protected:
    // Each digit equals its own offset, so a range such as 3-5 must read "345".
    GetHeadTest() { FixtureTree::write(dav_.root() / "ten.txt", "0123456789"); }

    // Asks for the properties of the target alone and puts the tag's text in double quotes, the
    // form compared with the ETag header and sent in If-Match, If-None-Match and If-Range.
    std::string etag_of(std::string_view target)
    {
        Reply r = dav_.call("PROPFIND", std::string(target), {{"Depth", "0"}});
        return "\"" + element_text(r.body, "D:getetag") + "\"";
    }

    DavHarness dav_;
};

TEST_F(GetHeadTest, FilesAndCollections)
{
    struct Case {
        std::string_view target;
        unsigned status;
        std::string_view location;
        std::string_view body;
        bool closes = false;
    };
    // A collection named without its slash redirects to the name with it, also when reached
    // through a link. With the slash there is nothing to send, so GET is refused and the
    // connection is closed.
    const Case cases[] = {
        {"/dav/notes.txt", 200, "", "hello notes\n"},
        {"/dav/inside_link", 200, "", "# A\n"},
        {"/dav/docs/up_link", 200, "", "hello notes\n"},
        {"/dav/docs", 302, "/dav/docs/", ""},
        {"/dav", 302, "/dav/", ""},
        {"/dav/dir_link", 302, "/dav/dir_link/", ""},
        {"/dav/docs/", 405, "", "", true},
        {"/dav/", 405, "", "", true},
    };
    for (const auto& c : cases) {
        Reply r = dav_.call("GET", std::string(c.target));
        EXPECT_EQ(r.status, c.status) << c.target;
        EXPECT_EQ(r.header("location"), c.location) << c.target;
        EXPECT_EQ(r.body, c.body) << c.target;
        EXPECT_EQ(r.close_connection, c.closes) << c.target;
        // The flag for the transport and the header for the client have to agree.
        EXPECT_EQ(r.header("connection") == "close", c.closes) << c.target;
    }
}

TEST_F(GetHeadTest, HeadersMatchTheProperties)
{
    std::string etag = etag_of("/dav/ten.txt");
    for (std::string method : {"GET", "HEAD"}) {
        Reply r = dav_.call(method, "/dav/ten.txt");
        ASSERT_EQ(r.status, 200u) << method;
        EXPECT_EQ(r.header("content-type"), "text/plain");
        EXPECT_EQ(r.header("etag"), etag);
        EXPECT_EQ(r.header("accept-ranges"), "bytes");
        Reply props = dav_.call("PROPFIND", "/dav/ten.txt", {{"Depth", "0"}});
        EXPECT_EQ(r.header("last-modified"), element_text(props.body, "D:getlastmodified"));
        EXPECT_EQ(r.body.size(), 10u); // the transport drops it for HEAD, after taking its length
    }
}

TEST_F(GetHeadTest, Ranges)
{
    std::string etag = etag_of("/dav/ten.txt");
    struct Case {
        std::vector<std::pair<std::string_view, std::string_view>> headers;
        unsigned status;
        std::string_view content_range;
        std::string_view body;
    };
    // Each delimiter, the first included, starts with its own line break, and a blank line parts
    // the headers of a part from its bytes.
    const std::string multipart = "\r\n--BOUNDARY\r\nContent-Range: bytes 0-1/10\r\nContent-Type: text/plain\r\n\r\n01"
                                  "\r\n--BOUNDARY\r\nContent-Range: bytes 8-9/10\r\nContent-Type: text/plain\r\n\r\n89"
                                  "\r\n--BOUNDARY--\r\n";
    const std::string three = "\r\n--BOUNDARY\r\nContent-Range: bytes 8-9/10\r\nContent-Type: text/plain\r\n\r\n89"
                              "\r\n--BOUNDARY\r\nContent-Range: bytes 0-0/10\r\nContent-Type: text/plain\r\n\r\n0"
                              "\r\n--BOUNDARY\r\nContent-Range: bytes 3-5/10\r\nContent-Type: text/plain\r\n\r\n345"
                              "\r\n--BOUNDARY--\r\n";
    // Builds 400 ranges that each ask for the whole file: 4000 bytes requested from a file of ten.
    // The answer expected is one plain 200.
    std::string many_whole = "bytes=0-";
    for (int i = 1; i < 400; ++i) many_whole += ",0-";
    // Separate ranges come back in the order asked, so "-2,0-0,3-5" starts with bytes 8-9, the
    // suffix being counted from the end (10 - 2 = 8). Overlapping ones merge: 2-5 and 4-7 become
    // the single range 2-7. A start beyond the end gives 416 with the real size, while a malformed
    // header or a stale If-Range is answered with the whole file.
    const Case cases[] = {
        {{{"Range", "bytes=0-0"}}, 206, "bytes 0-0/10", "0"},
        {{{"Range", "bytes=-2,0-0,3-5"}}, 206, "", three},
        {{{"Range", "bytes=2-5,4-7"}}, 206, "bytes 2-7/10", "234567"},
        {{{"Range", many_whole}}, 200, "", "0123456789"},
        {{{"Range", "bytes=7-"}}, 206, "bytes 7-9/10", "789"},
        {{{"Range", "bytes=-2"}}, 206, "bytes 8-9/10", "89"},
        {{{"Range", "bytes=20-"}}, 416, "bytes */10", ""},
        {{{"Range", "bytes=0-1,-2"}}, 206, "", multipart},
        {{{"Range", "bytes=oops"}}, 200, "", "0123456789"},
        {{{"Range", "bytes=2-3"}, {"If-Range", etag}}, 206, "bytes 2-3/10", "23"},
        {{{"Range", "bytes=2-3"}, {"If-Range", "\"stale\""}}, 200, "", "0123456789"},
    };
    for (const auto& c : cases) {
        Reply r = dav_.call("GET", "/dav/ten.txt", c.headers);
        EXPECT_EQ(r.status, c.status) << c.headers.front().second;
        // Empty for several parts, because each part then carries its own Content-Range.
        EXPECT_EQ(r.header("content-range"), c.content_range) << c.headers.front().second;
        EXPECT_EQ(r.body, c.body) << c.headers.front().second;
    }
    Reply multi = dav_.call("GET", "/dav/ten.txt", {{"Range", "bytes=0-1,8-9"}});
    EXPECT_EQ(multi.header("content-type"), "multipart/byteranges; boundary=BOUNDARY");
}

TEST_F(GetHeadTest, ConditionalRequests)
{
    std::string etag = etag_of("/dav/ten.txt");
    struct Case {
        std::string_view name;
        std::string value;
        unsigned status;
    };
    // The dates lie far to either side of the new file's modification time: nothing has changed
    // since 2100, and everything has since 1970. This keeps the outcome independent of the clock's
    // exact value.
    const Case cases[] = {
        {"If-None-Match", etag, 304},
        {"If-None-Match", "\"other\"", 200},
        {"If-Match", etag, 200},
        {"If-Match", "\"other\"", 412},
        {"If-Modified-Since", "Fri, 01 Jan 2100 00:00:00 GMT", 304},
        {"If-Modified-Since", "Thu, 01 Jan 1970 00:00:00 GMT", 200},
        {"If-Unmodified-Since", "Thu, 01 Jan 1970 00:00:00 GMT", 412},
    };
    for (const auto& c : cases) {
        Reply r = dav_.call("GET", "/dav/ten.txt", {{c.name, c.value}});
        EXPECT_EQ(r.status, c.status) << c.name << ": " << c.value;
        if (c.status == 304) {
            // A client refreshes its stored copy from a 304, so the tag must be present even
            // without a body.
            EXPECT_EQ(r.header("etag"), etag);
        }
        if (c.status != 200) {
            EXPECT_TRUE(r.body.empty());
        }
    }
}

TEST_F(GetHeadTest, LargeFilesAreStreamedWithTheirLengthFixedAtOpen)
{
    std::string big(600 * 1024, '\0');
    // The pattern repeats every 23 bytes, which does not divide a power of two. A block of 65536
    // bytes that was skipped, repeated or swapped would therefore shift the letters and fail the
    // comparison.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 23);
    FixtureTree::write(dav_.root() / "big.bin", big);

    Reply whole = dav_.call("GET", "/dav/big.bin");
    EXPECT_TRUE(whole.streamed);
    EXPECT_EQ(whole.body, big);
    Reply part = dav_.call("GET", "/dav/big.bin", {{"Range", "bytes=300000-300009,-5"}});
    EXPECT_EQ(part.status, 206u);
    EXPECT_NE(part.body.find(big.substr(300000, 10)), std::string::npos);
    // The suffix range must be the last part, followed directly by the closing delimiter.
    EXPECT_TRUE(part.body.ends_with(big.substr(big.size() - 5) + "\r\n--BOUNDARY--\r\n"));

    // The file shrinks after the headers were made: reading fails instead of ending short.
    http::Response response = dav_.raw("GET", "/dav/big.bin");
    ASSERT_EQ(response.body.size(), big.size());
    // The length is already announced and the body not yet read, so the 1000 bytes left cannot
    // fill the 614400 promised.
    ASSERT_EQ(::truncate((dav_.root() / "big.bin").c_str(), 1000), 0);
    EXPECT_THROW(read_reply(std::move(response)), std::exception);
}

} // namespace
} // namespace orbik::testing
