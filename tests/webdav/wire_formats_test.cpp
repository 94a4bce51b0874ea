// Formats and parsers of the protocol layer, pinned down alone: ranges, lock tokens,
// preconditions and the error mapping.

#include "http/http_dates.hpp"
#include "webdav/conditionals.hpp"
#include "webdav/errors.hpp"
#include "webdav/lock_token.hpp"
#include "webdav/properties.hpp"
#include "webdav/ranges.hpp"

#include <gtest/gtest.h>

#include <set>

namespace orbik::webdav {
namespace {

// The table is parsed against a file of 10 bytes, so the last valid position is 9. A specifier
// that is malformed or of another unit yields whole, as if no range had been asked, while a
// well-formed one that lies wholly past the end is unsatisfiable.
TEST(Ranges, ParsesSatisfiableAndRefusedSpecifiers)
{
    using Kind = RangeRequest::Kind;
    struct Case {
        std::string_view header;
        Kind kind;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    };
    // Ends are clamped to the file: 5-100 becomes 5-9, and the suffix -30 becomes 0-9. A merged
    // range takes the place of the earliest one it absorbs: in 5-5,0-1,4-6 the last swallows 5-5
    // and so comes first. In 3-4,0-1,1-3 the last touches both others and leaves one range, 0-4.
    // The total is taken before merging: 0-5,3-9 asks for 6 + 7 = 13 bytes of 10 and goes whole,
    // though merged it would be just 0-9.
    const Case cases[] = {
        {"bytes=0-0", Kind::satisfiable, {{0, 0}}},
        {"bytes=2-", Kind::satisfiable, {{2, 9}}},
        {"bytes=-3", Kind::satisfiable, {{7, 9}}},
        {"bytes=-30", Kind::satisfiable, {{0, 9}}},
        {"bytes=5-100", Kind::satisfiable, {{5, 9}}},
        {"Bytes=0-1, 4-5", Kind::satisfiable, {{0, 1}, {4, 5}}},
        {"bytes=20-30, 1-2", Kind::satisfiable, {{1, 2}}},
        // Overlapping and adjacent ranges merge where the first of them was asked.
        {"bytes=6-7,0-1,1-2", Kind::satisfiable, {{6, 7}, {0, 2}}},
        {"bytes=8-9,0-1,2-3", Kind::satisfiable, {{8, 9}, {0, 3}}},
        {"bytes=5-5,0-1,4-6", Kind::satisfiable, {{4, 6}, {0, 1}}},
        {"bytes=3-4,0-1,1-3", Kind::satisfiable, {{0, 4}}},
        {"bytes=0-1,4-5,8-9", Kind::satisfiable, {{0, 1}, {4, 5}, {8, 9}}},
        // Asking for more than the file in all: the whole file instead.
        {"bytes=0-,0-", Kind::whole, {}},
        {"bytes=0-5,3-9", Kind::whole, {}},
        {"bytes=-10", Kind::satisfiable, {{0, 9}}},
        {"bytes=20-", Kind::unsatisfiable, {}},
        {"bytes=10-10", Kind::unsatisfiable, {}},
        {"bytes=-0", Kind::unsatisfiable, {}},
        {"bytes=5-2", Kind::whole, {}},
        {"bytes=a-b", Kind::whole, {}},
        {"bytes=", Kind::whole, {}},
        {"items=0-1", Kind::whole, {}},
        {"bytes 0-1", Kind::whole, {}},
    };
    for (const auto& c : cases) {
        auto r = parse_range(c.header, 10);
        EXPECT_EQ(r.kind, c.kind) << c.header;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> got;
        for (const auto& range : r.ranges) got.emplace_back(range.first, range.last);
        // Ranges are compared for satisfiable cases only; the empty lists of the other rows are
        // placeholders, not expectations.
        if (c.kind == Kind::satisfiable) {
            EXPECT_EQ(got, c.ranges) << c.header;
        }
    }
    // An empty file has no byte 0, so even an open-ended range from the start cannot be met.
    EXPECT_EQ(parse_range("bytes=0-", 0).kind, Kind::unsatisfiable);

    // A hundred separate ranges are served; one more and the file goes whole.
    auto every_other_byte = [](std::size_t count) {
        std::string header = "bytes=";
        // A count of 3 gives "bytes=0-0,2-2,4-4,". The one-byte gaps keep neighbours from merging,
        // and the trailing comma has to be tolerated as an empty element.
        for (std::size_t i = 0; i < count; ++i) header += std::to_string(2 * i) + "-" + std::to_string(2 * i) + ",";
        return header;
    };
    // With 1000 bytes in the file, the ranges lie well inside it and ask for far less than its
    // size, so only their number can turn the answer to whole.
    EXPECT_EQ(parse_range(every_other_byte(k_max_ranges), 1000).ranges.size(), k_max_ranges);
    EXPECT_EQ(parse_range(every_other_byte(k_max_ranges + 1), 1000).kind, Kind::whole);
    // Ranges as large as the biggest file stay exact.
    constexpr std::uint64_t huge = ~std::uint64_t{0};
    // The two ranges ask for 2^64-1 and 2^64-2 bytes. A 64-bit sum would wrap to 2^64-3, which is
    // less than the file, and the request would wrongly pass as satisfiable.
    auto big = parse_range("bytes=0-,1-", huge);
    EXPECT_EQ(big.kind, Kind::whole);
    EXPECT_EQ(content_range({0, 0}, 10), "bytes 0-0/10");
}

TEST(LockTokens, CarryDepthAndScopeAndAreRandom)
{
    std::set<std::string> seen;
    for (bool infinite : {true, false}) {
        for (bool shared : {true, false}) {
            std::string token = make_lock_token({infinite, shared});
            // After the prefix come the 36 characters of a UUID and 4 for depth and scope, in the
            // form "/I/E".
            ASSERT_EQ(token.size(), std::string_view("opaquetoken:").size() + 36 + 4) << token;
            // 12 is the length of "opaquetoken:", and 14 is where the third group of the UUID
            // starts, with the version digit.
            EXPECT_EQ(token[12 + 14], '4') << token; // UUID version 4
            // Position 19 opens the fourth group, whose top two bits are fixed to 10 by the UUID
            // variant; that leaves 8, 9, a or b.
            EXPECT_NE(std::string_view("89ab").find(token[12 + 19]), std::string_view::npos) << token;
            auto kind = parse_lock_token(token);
            ASSERT_TRUE(kind) << token;
            EXPECT_EQ(kind->infinite_depth, infinite);
            EXPECT_EQ(kind->shared, shared);
            seen.insert(token);
        }
    }
    EXPECT_EQ(seen.size(), 4u);
    // In turn: no UUID, a valid UUID under another scheme and without the suffix, and a depth
    // letter that does not exist.
    for (std::string_view bad : {"opaquetoken:xyz/I/E", "urn:uuid:0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0",
                                 "opaquetoken:0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0/X/E"})
        EXPECT_FALSE(parse_lock_token(bad)) << bad;
}

TEST(Preconditions, FollowTheOrderOfRfc7232)
{
    storage::ResourceInfo info;
    info.inode = 0x10;
    info.size = 4;
    info.modified = {1000, 0};
    // entity_tag returns the tag without quotes, so they are added here. Its parts are
    // hexadecimal: inode 0x10, size 4, and 1000 seconds as 1,000,000,000 microseconds, which is
    // 3b9aca00.
    std::string tag = "\"" + entity_tag(info) + "\"";
    EXPECT_EQ(tag, "\"10-4-3b9aca00\"");
    using P = Precondition;
    struct Case {
        std::vector<std::pair<std::string, std::string>> headers;
        bool exists;
        bool is_read;
        P expected;
    };
    // These lie on either side of the resource's modification time of 1000, so one date is older
    // than the resource and the other newer.
    const std::string old_date = http::http_date(500), new_date = http::http_date(2000);
    // A matching If-None-Match gives not_modified for a read but failed for a write. With "*" the
    // header tests mere existence, which lets a client create a resource only where there is none.
    const Case cases[] = {
        {{{"If-Match", tag}}, true, true, P::proceed},
        {{{"If-Match", "\"other\", " + tag}}, true, false, P::proceed},
        {{{"If-Match", "W/" + tag}}, true, true, P::failed}, // strong comparison
        {{{"If-Match", "*"}}, false, false, P::failed},
        {{{"If-None-Match", "W/" + tag}}, true, true, P::not_modified}, // weak comparison
        {{{"If-None-Match", "*"}}, true, false, P::failed},
        {{{"If-None-Match", "*"}}, false, false, P::proceed},
        {{{"If-Modified-Since", new_date}}, true, true, P::not_modified},
        {{{"If-Modified-Since", old_date}}, true, true, P::proceed},
        {{{"If-Modified-Since", new_date}}, true, false, P::proceed}, // only GET and HEAD
        {{{"If-Modified-Since", "garbage"}}, true, true, P::proceed},
        {{{"If-Unmodified-Since", old_date}}, true, false, P::failed},
        {{{"If-Unmodified-Since", new_date}}, true, false, P::proceed},
        // If-Match decides alone when present; If-None-Match overrides If-Modified-Since.
        {{{"If-Match", tag}, {"If-Unmodified-Since", old_date}}, true, false, P::proceed},
        {{{"If-None-Match", "\"other\""}, {"If-Modified-Since", new_date}}, true, true, P::proceed},
    };
    for (const auto& c : cases) {
        http::Headers headers;
        for (const auto& [n, v] : c.headers) headers.add(n, v);
        // A null info stands for a resource that does not exist; this is how the rows with exists
        // set to false reach the evaluation.
        EXPECT_EQ(evaluate_preconditions(headers, c.exists ? &info : nullptr, c.is_read), c.expected)
            << c.headers.front().first << ": " << c.headers.front().second;
    }
}

TEST(ErrorMapping, StatusAndConnectionPerStorageError)
{
    using E = storage::StorageError;
    struct Case {
        E error;
        unsigned status;
        bool closes;
    };
    // outside_root gets the same answer as not_found, so the reply does not tell a client that a
    // path led out of the tree.
    const Case cases[] = {
        {E::not_found, 404, false},         {E::outside_root, 404, false},
        {E::no_parent, 409, false},         {E::already_exists, 405, false},
        {E::permission_denied, 403, false}, {E::is_collection, 405, false},
        {E::no_space, 507, true},           {E::loop, 508, true},
        {E::name_too_long, 414, true},      {E::too_large, 413, true},
        {E::not_supported, 501, true},      {E::timed_out, 504, true},
        {E::overlapping, 403, false},       {E::io, 500, true},
    };
    for (const auto& c : cases) {
        http::Response r = storage_error_response(c.error);
        EXPECT_EQ(r.status, c.status) << storage::describe(c.error);
        EXPECT_EQ(r.close_connection, c.closes) << storage::describe(c.error);
        // The flag that closes the connection and the header that announces it must agree, in both
        // directions.
        EXPECT_EQ(r.headers.get("connection") == "close", c.closes) << storage::describe(c.error);
        EXPECT_EQ(r.body.size(), 0u);
    }
}

} // namespace
} // namespace orbik::webdav
