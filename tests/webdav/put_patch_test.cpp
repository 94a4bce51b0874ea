/*
 * Checks PUT and PATCH by the status they return and by what is on disk afterwards. Bodies go in
 * either as whole strings through call or, through call_with, as a reader such as TrickleBody,
 * which delivers pieces and can break off. A refused or failed request must leave the old content
 * in place, and upload_leftovers looks for temporary uploads that stayed behind. Sizes come in
 * small and large, because a body beyond what is held in memory takes another path to the file.
 */
#include "dav_harness.hpp"
#include "multistatus_reader.hpp"

#include "storage/local_files.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <set>

namespace orbik::testing {
namespace {

// A body that arrives in small pieces without an announced length, and can fail part way.
class TrickleBody final : public http::BodyReader {
public:
    // The piece size must be above zero: a read of 0 bytes means the end of the body, so a zero
    // piece would end it before the data is out.
    TrickleBody(std::string data, std::size_t piece, bool fail_at_end = false)
        : data_(std::move(data)), piece_(piece), fail_at_end_(fail_at_end)
    {}
    // Gives the least of the buffer, the piece and what is left: "abcde" in pieces of 2 comes as
    // 2, 2 and 1 bytes. The failure comes only on the read after the last byte, so the receiver
    // has taken all the data before it learns that the body is broken.
    boost::asio::awaitable<std::size_t> read_some(std::span<char> buf) override
    {
        if (pos_ == data_.size()) {
            if (fail_at_end_) throw http::BodyError(http::BodyError::Kind::broken, "connection reset");
            co_return 0;
        }
        std::size_t n = std::min({buf.size(), piece_, data_.size() - pos_});
        std::copy_n(data_.data() + pos_, n, buf.data());
        pos_ += n;
        co_return n;
    }

private:
    std::string data_;
    std::size_t piece_;
    bool fail_at_end_;
    // Moves forward only, so a body can be read once and each request needs a reader of its own.
    std::size_t pos_ = 0;
};

// Collects the full paths of entries with an upload's name, at any depth below dir. The iterator
// does not follow links to directories by default, so dir_link is neither entered nor counted
// twice.
std::set<std::string> upload_leftovers(const std::filesystem::path& dir)
{
    std::set<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (storage::is_upload_name(e.path().filename().string())) out.insert(e.path().string());
    return out;
}

class PutTest : public ::testing::Test {
protected:
    DavHarness dav_;
};

TEST_F(PutTest, CreatesOrReplacesFiles)
{
    Reply created = dav_.call("PUT", "/dav/docs/new.txt", {}, "new body");
    EXPECT_EQ(created.status, 201u);
    EXPECT_TRUE(created.body.empty());
    EXPECT_EQ(FixtureTree::read(dav_.root() / "docs/new.txt"), "new body");
    EXPECT_EQ(FixtureTree::mode_of(dav_.root() / "docs/new.txt"), 0600u);

    Reply replaced = dav_.call("PUT", "/dav/run.sh", {}, "#!/bin/sh\necho hi\n");
    EXPECT_EQ(replaced.status, 204u);
    EXPECT_EQ(FixtureTree::read(dav_.root() / "run.sh"), "#!/bin/sh\necho hi\n");
    // Not the 0600 that a created file gets: replacing the script must leave it executable.
    EXPECT_EQ(FixtureTree::mode_of(dav_.root() / "run.sh"), 0700u);

    struct Case {
        std::string_view target;
        unsigned status;
    };
    // 409 means that the parent is missing or is a file, 405 that the target is a collection. A
    // trailing slash names a collection, so "/dav/new-dir/" is refused in the same way.
    for (const auto& c : {Case{"/dav/missing/x.txt", 409}, Case{"/dav/notes.txt/x", 409}, Case{"/dav/docs", 405},
                          Case{"/dav/", 405}, Case{"/dav/new-dir/", 405}}) {
        EXPECT_EQ(dav_.call("PUT", std::string(c.target), {}, "x").status, c.status) << c.target;
    }
    EXPECT_TRUE(upload_leftovers(dav_.root()).empty());
}

TEST_F(PutTest, LargeUnannouncedBodiesArriveWhole)
{
    // 716817 bytes in pieces of 10000 take 71 full reads and one of 6817. The pattern repeats only
    // every 251 bytes, which divides neither the piece size nor a power of two, so a block lost,
    // doubled or out of place changes the content.
    std::string big(700 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 251);
    Reply r = dav_.call_with("PUT", "/dav/big.bin", std::make_shared<TrickleBody>(big, 10000));
    EXPECT_EQ(r.status, 201u);
    EXPECT_EQ(FixtureTree::read(dav_.root() / "big.bin"), big);
}

TEST_F(PutTest, FailedUploadsKeepTheOldContent)
{
    std::string big(300 * 1024, 'x');
    struct Case {
        std::string_view name;
        std::shared_ptr<http::BodyReader> body;
        std::vector<std::pair<std::string_view, std::string_view>> headers;
        unsigned status;
    };
    // The cases run against one harness, so each also relies on the ones before it having left
    // notes.txt alone.
    const Case cases[] = {
        {"connection lost, small", std::make_shared<TrickleBody>("partial", 3, true), {}, 400},
        {"connection lost, large", std::make_shared<TrickleBody>(big, 65536, true), {}, 400},
        {"fewer bytes than expected",
         std::make_shared<http::StringBodyReader>("abc"),
         {{"X-Expected-Entity-Length", "10"}},
         400},
        {"more bytes than expected",
         std::make_shared<TrickleBody>(big, 65536),
         {{"X-Expected-Entity-Length", "10"}},
         400},
        {"unreadable expectation",
         std::make_shared<http::StringBodyReader>("abc"),
         {{"X-Expected-Entity-Length", "ten"}},
         400},
    };
    for (const auto& c : cases) {
        Reply r = dav_.call_with("PUT", "/dav/notes.txt", c.body, c.headers);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(FixtureTree::read(dav_.root() / "notes.txt"), "hello notes\n") << c.name;
        EXPECT_TRUE(upload_leftovers(dav_.root()).empty()) << c.name;
    }
    // A length mismatch also ends the connection, both in the reply's flag and in its header. The
    // matching length after it shows that the header alone is no ground for refusal; it comes last
    // because it replaces the file.
    Reply mismatch = dav_.call("PUT", "/dav/notes.txt", {{"X-Expected-Entity-Length", "99"}}, "abc");
    EXPECT_TRUE(mismatch.close_connection);
    EXPECT_EQ(mismatch.header("connection"), "close");
    EXPECT_EQ(dav_.call("PUT", "/dav/notes.txt", {{"X-Expected-Entity-Length", "3"}}, "abc").status, 204u);
}

TEST_F(PutTest, PreconditionsGuardTheReplacement)
{
    Reply props = dav_.call("PROPFIND", "/dav/notes.txt", {{"Depth", "0"}});
    // The property holds the tag without quotes, while If-Match needs them. The tag is read before
    // the refused PUTs and still has to match after them, which shows that they did not touch the
    // file.
    std::string etag = "\"" + element_text(props.body, "D:getetag") + "\"";
    EXPECT_EQ(dav_.call("PUT", "/dav/notes.txt", {{"If-None-Match", "*"}}, "no").status, 412u);
    EXPECT_EQ(dav_.call("PUT", "/dav/notes.txt", {{"If-Match", "\"stale\""}}, "no").status, 412u);
    EXPECT_EQ(FixtureTree::read(dav_.root() / "notes.txt"), "hello notes\n");
    EXPECT_EQ(dav_.call("PUT", "/dav/fresh.txt", {{"If-None-Match", "*"}}, "yes").status, 201u);
    EXPECT_EQ(dav_.call("PUT", "/dav/notes.txt", {{"If-Match", etag}}, "yes").status, 204u);
    EXPECT_EQ(FixtureTree::read(dav_.root() / "notes.txt"), "yes");
    EXPECT_TRUE(upload_leftovers(dav_.root()).empty());
}

TEST(Patch, UpdateRangesWriteWhereTheyPoint)
{
    constexpr std::string_view k_type = "application/x-sabredav-partialupdate";
    struct Case {
        std::string_view range;
        std::string body;
        unsigned status;
        std::string_view after; // the file afterwards
    };
    // Positions count from 0 and the last one is included. "bytes=-2" starts at 10 - 2 = 8 and
    // takes exactly two bytes, while "bytes=8-" takes a body of any length and may grow the file.
    // Starting at 10, the size, is an append; 11 would leave a gap and -11 would start before the
    // file, so both give 416. A reversed or unreadable range gives 400.
    const Case cases[] = {
        {"append", "AB", 204, "0123456789AB"},
        {"bytes=2-3", "xy", 204, "01xy456789"},
        {"bytes=8-", "xyz", 204, "01234567xyz"},
        {"bytes=-2", "xy", 204, "01234567xy"},
        {"bytes=10-", "x", 204, "0123456789x"},
        {"bytes=11-", "x", 416, "0123456789"},
        {"bytes=-11", "x", 416, "0123456789"},
        {"bytes=2-3", "xyz", 400, "0123456789"}, // the body goes past the range
        {"bytes=2-4", "xy", 400, "0123456789"},  // the body does not fill the range
        {"bytes=-2", "xyz", 400, "0123456789"},
        {"bytes=-2", "x", 400, "0123456789"},
        {"bytes=8-11", "wxyz", 204, "01234567wxyz"},
        {"bytes=3-1", "x", 400, "0123456789"},
        {"lines=1-2", "x", 400, "0123456789"},
        {"bytes=a-", "x", 400, "0123456789"},
    };
    for (const auto& c : cases) {
        // A new harness for each case, because the accepted ones change the file.
        DavHarness dav;
        FixtureTree::write(dav.root() / "ten.txt", "0123456789");
        Reply r = dav.call("PATCH", "/dav/ten.txt", {{"Content-Type", k_type}, {"X-Update-Range", c.range}}, c.body);
        EXPECT_EQ(r.status, c.status) << c.range;
        EXPECT_EQ(FixtureTree::read(dav.root() / "ten.txt"), c.after) << c.range;
    }
}

// A range past the end is told the file's size, as a GET's is.
TEST(Patch, RangePastTheEndTellsTheFileSize)
{
    DavHarness dav;
    FixtureTree::write(dav.root() / "ten.txt", "0123456789");
    // Two bytes fill 11-12 exactly, so the start beyond the size of 10 is the only ground for
    // refusal.
    Reply r =
        dav.call("PATCH", "/dav/ten.txt",
                 {{"Content-Type", "application/x-sabredav-partialupdate"}, {"X-Update-Range", "bytes=11-12"}}, "xy");
    EXPECT_EQ(r.status, 416u);
    EXPECT_EQ(r.header("content-range"), "bytes */10");
    EXPECT_FALSE(r.close_connection);
}

constexpr std::string_view k_partial_update = "application/x-sabredav-partialupdate";

// Nothing reaches the file unless the whole body arrived and fills its range: bodies without
// an announced length, short, long or cut off, small and beyond the size held in memory.
TEST(Patch, BodiesThatDoNotFitTheirRangeLeaveTheFileAlone)
{
    const std::string big(300 * 1024, 'b');
    // The last position is inclusive, so 307200 bytes give "bytes=0-307199", a range the large
    // body would fill exactly.
    const std::string big_range = "bytes=0-" + std::to_string(big.size() - 1);
    struct Case {
        std::string_view name;
        std::string range;
        std::shared_ptr<http::BodyReader> body;
        unsigned status;
    };
    // Adding "0" to big_range appends a digit: the range becomes 0-3071990 and asks for about ten
    // times the body's length. The start stays at 0, inside the file, so the length alone is
    // wrong.
    const Case cases[] = {
        {"unannounced, longer than the range", "bytes=0-1", std::make_shared<TrickleBody>("abcdefgh", 3), 400},
        {"unannounced, shorter than the range", "bytes=0-4", std::make_shared<TrickleBody>("ab", 1), 400},
        {"cut off, small", "append", std::make_shared<TrickleBody>("abcde", 2, true), 400},
        {"cut off, large", "append", std::make_shared<TrickleBody>(big, 65536, true), 400},
        {"large, longer than the range", big_range, std::make_shared<TrickleBody>(big + "x", 65536), 400},
        {"large, shorter than the range", big_range + "0", std::make_shared<TrickleBody>(big, 65536), 400},
        {"announced longer than the range", "bytes=0-1", std::make_shared<http::StringBodyReader>("abc"), 400},
    };
    for (const auto& c : cases) {
        DavHarness dav;
        FixtureTree::write(dav.root() / "ten.txt", "0123456789");
        Reply r = dav.call_with("PATCH", "/dav/ten.txt", c.body,
                                {{"Content-Type", k_partial_update}, {"X-Update-Range", c.range}});
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(FixtureTree::read(dav.root() / "ten.txt"), "0123456789") << c.name;
        EXPECT_TRUE(upload_leftovers(dav.root()).empty()) << c.name;
    }
}

TEST(Patch, LargeBodiesReplaceTheFileWhole)
{
    DavHarness dav;
    std::string big(700 * 1024 + 3, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 251);
    ::chmod((dav.root() / "run.sh").c_str(), 0750);
    // Keeps the first two bytes, "#!", and puts the body after them. The mode was set to 0750 just
    // before, which is neither the 0700 the script has in the PUT test nor the 0600 of a new file,
    // so finding it afterwards proves that it was carried over.
    Reply r = dav.call_with("PATCH", "/dav/run.sh", std::make_shared<TrickleBody>(big, 10000),
                            {{"Content-Type", k_partial_update}, {"X-Update-Range", "bytes=2-"}});
    EXPECT_EQ(r.status, 204u);
    EXPECT_EQ(FixtureTree::read(dav.root() / "run.sh"), "#!" + big);
    EXPECT_EQ(FixtureTree::mode_of(dav.root() / "run.sh"), 0750u);

    // Through a link the change lands in the link's target, and the link stays a link.
    r = dav.call_with("PATCH", "/dav/inside_link", std::make_shared<TrickleBody>(big, 10000),
                      {{"Content-Type", k_partial_update}, {"X-Update-Range", "append"}});
    EXPECT_EQ(r.status, 204u);
    // is_symlink looks at the entry itself, so a link replaced by a regular file would fail here
    // even if the content were right.
    EXPECT_TRUE(std::filesystem::is_symlink(dav.root() / "inside_link"));
    EXPECT_EQ(FixtureTree::read(dav.root() / "docs/a.md"), "# A\n" + big);
    EXPECT_TRUE(upload_leftovers(dav.root()).empty());
}

TEST(Patch, PreconditionsGuardTheChangeAsForPut)
{
    const std::string big(300 * 1024, 'b');
    // Two bytes and 307200 bytes, so that the preconditions are checked on the small path and on
    // the large one.
    for (std::size_t size : {std::size_t{2}, big.size()}) {
        DavHarness dav;
        Reply props = dav.call("PROPFIND", "/dav/notes.txt", {{"Depth", "0"}});
        std::string etag = "\"" + element_text(props.body, "D:getetag") + "\"";
        // Makes a new body on each call, since a TrickleBody is used up by one request. The
        // precondition is the only thing that varies between the calls.
        auto patch = [&](std::string_view name, std::string_view value) {
            return dav.call_with("PATCH", "/dav/notes.txt", std::make_shared<TrickleBody>(big.substr(0, size), 65536),
                                 {{"Content-Type", k_partial_update}, {"X-Update-Range", "append"}, {name, value}});
        };
        EXPECT_EQ(patch("If-Match", "\"nope\"").status, 412u) << size;
        EXPECT_EQ(patch("If-None-Match", "*").status, 412u) << size;
        EXPECT_EQ(patch("If-Unmodified-Since", "Sat, 01 Jan 2000 00:00:00 GMT").status, 412u) << size;
        EXPECT_EQ(FixtureTree::read(dav.root() / "notes.txt"), "hello notes\n") << size;
        EXPECT_EQ(patch("If-Match", etag).status, 204u) << size;
        EXPECT_EQ(FixtureTree::read(dav.root() / "notes.txt"), "hello notes\n" + big.substr(0, size)) << size;
        EXPECT_TRUE(upload_leftovers(dav.root()).empty());
    }
}

TEST(Patch, RefusesOtherContentTypesAndMissingTargets)
{
    DavHarness dav;
    struct Case {
        std::vector<std::pair<std::string_view, std::string_view>> headers;
        std::string_view target;
        unsigned status;
    };
    // The type is matched without regard to case or parameters, as the last case shows. A missing
    // type gives 415 like a wrong one, while a missing range header gives 400.
    const Case cases[] = {
        {{{"Content-Type", "text/plain"}, {"X-Update-Range", "append"}}, "/dav/notes.txt", 415},
        {{{"X-Update-Range", "append"}}, "/dav/notes.txt", 415},
        {{{"Content-Type", "application/x-sabredav-partialupdate"}}, "/dav/notes.txt", 400},
        {{{"Content-Type", "application/x-sabredav-partialupdate"}, {"X-Update-Range", "append"}},
         "/dav/none.txt",
         404},
        {{{"Content-Type", "application/x-sabredav-partialupdate"}, {"X-Update-Range", "append"}}, "/dav/docs", 405},
        {{{"Content-Type", "Application/X-Sabredav-Partialupdate; charset=utf-8"}, {"X-Update-Range", "append"}},
         "/dav/notes.txt",
         204},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dav.call("PATCH", std::string(c.target), c.headers, "!").status, c.status) << c.target;
    // The cases share one file and only the last may append, so a single "!" shows that the
    // refused ones wrote nothing.
    EXPECT_EQ(FixtureTree::read(dav.root() / "notes.txt"), "hello notes\n!");
}

} // namespace
} // namespace orbik::testing
