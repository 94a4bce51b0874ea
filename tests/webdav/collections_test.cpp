/*
 * Checks MKCOL, DELETE, COPY and MOVE by sending requests through DavHarness and then looking at
 * the directory tree on disk, so that both the status and the side effects are pinned. Several
 * tables run in order against one tree, where a row may depend on what earlier rows left behind.
 * The overlap test instead builds a fresh tree for each row and compares snapshots to show that a
 * refusal changed nothing.
 */
#include "dav_harness.hpp"

#include "multistatus_reader.hpp"
#include "tree_snapshot.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace orbik::testing {
namespace {

namespace fs = std::filesystem;

TEST(Mkcol, CreatesPrivateCollections)
{
    DavHarness dav;
    EXPECT_EQ(dav.call("MKCOL", "/dav/docs/new/").status, 201u);
    EXPECT_TRUE(fs::is_directory(dav.root() / "docs/new"));
    EXPECT_EQ(FixtureTree::mode_of(dav.root() / "docs/new"), 0700u);
    struct Case {
        std::string_view target;
        std::string body;
        unsigned status;
    };
    // The first row relies on the collection made above: an existing name gives 405, be it a file,
    // a collection or the root. A missing parent gives 409 and a request body 415.
    const Case cases[] = {
        {"/dav/docs/new", "", 405},    {"/dav/notes.txt", "", 405},     {"/dav/", "", 405},
        {"/dav/missing/new", "", 409}, {"/dav/with-body", "<x/>", 415},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dav.call("MKCOL", std::string(c.target), {}, c.body).status, c.status) << c.target;
    EXPECT_FALSE(fs::exists(dav.root() / "with-body"));
}

TEST(Delete, RemovesResourcesButNeverTheRoot)
{
    DavHarness dav;
    struct Case {
        std::string_view target;
        unsigned status;
        std::string_view gone; // relative to the root; empty when nothing should go
    };
    // Rows share one tree and their order matters: notes.txt is deleted with 204, so the same
    // request again finds nothing and gives 404.
    const Case cases[] = {
        {"/dav/notes.txt", 204, "notes.txt"}, {"/dav/notes.txt", 404, ""}, {"/dav/escape_link", 204, "escape_link"},
        {"/dav/docs/", 204, "docs"},          {"/dav/", 403, ""},          {"/dav", 403, ""},
        {"/dav/frag#ment", 400, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dav.call("DELETE", std::string(c.target)).status, c.status) << c.target;
        if (!c.gone.empty()) {
            // symlink_status looks at the link itself; exists() on the plain path would follow it
            // and report a dangling link as gone.
            EXPECT_FALSE(fs::exists(fs::symlink_status(dav.root() / c.gone))) << c.target;
        }
    }
    EXPECT_EQ(FixtureTree::read(dav.tree().base() / "outside/secret.txt"), "secret\n");
    EXPECT_TRUE(fs::exists(dav.root() / "run.sh"));
}

// Marks a file immutable for the test's duration, so that even root cannot remove it.
class ImmutableFile {
public:
    explicit ImmutableFile(const fs::path& path) : fd_(::open(path.c_str(), O_RDONLY))
    {
        int flags = 0;
        // An early return leaves applied_ false, so the destructor changes no flags but still
        // closes a descriptor that was opened.
        if (fd_ < 0 || ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) != 0) return;
        // Adds one bit to the flags just read, since FS_IOC_SETFLAGS writes the whole set and
        // would otherwise drop the others.
        flags |= FS_IMMUTABLE_FL;
        applied_ = ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
    }
    // Clears the flag through the descriptor kept open since construction, because the file cannot
    // be deleted while it stays set.
    ~ImmutableFile()
    {
        int flags = 0;
        if (applied_ && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(fd_, FS_IOC_SETFLAGS, &flags);
        }
        if (fd_ >= 0) ::close(fd_);
    }
    bool applied() const { return applied_; }

private:
    int fd_;
    bool applied_ = false;
};

TEST(Delete, ListsWhatCouldNotBeRemoved)
{
    DavHarness dav;
    // Declared after dav and so destroyed before it: the flag is cleared by the time the harness
    // goes away.
    ImmutableFile stuck(dav.root() / "docs/sub/deep.txt");
    if (!stuck.applied()) GTEST_SKIP() << "the file system or this process cannot mark files immutable";
    Reply r = dav.call("DELETE", "/dav/docs/");
    ASSERT_EQ(r.status, 207u);
    auto responses = responses_by_href(r.body);
    // Only the file that failed is listed, not docs/sub and docs, which remain merely because they
    // still hold it.
    ASSERT_EQ(responses.size(), 1u) << r.body;
    ASSERT_TRUE(responses.contains("/dav/docs/sub/deep.txt")) << r.body;
    EXPECT_EQ(element_text(responses.begin()->second.text, "D:status"), "HTTP/1.1 403 Forbidden");
    // Deletion goes on past the failure: a.md is gone though deep.txt stayed.
    EXPECT_FALSE(fs::exists(dav.root() / "docs/a.md"));
    EXPECT_TRUE(fs::exists(dav.root() / "docs/sub/deep.txt"));
}

TEST(CopyMove, HonourDestinationOverwriteAndDepth)
{
    struct Case {
        std::string_view method;
        std::string_view source;
        std::vector<std::pair<std::string_view, std::string_view>> headers;
        unsigned status;
    };
    // These rows run in order on one tree. The first COPY makes copy.txt, a later MOVE renames it
    // to moved.txt, and another puts that over run.sh with 204, since a missing Overwrite counts
    // as "T". Depth "0" makes flat an empty collection, which the MOVE of tree later replaces.
    const Case cases[] = {
        {"COPY", "/dav/notes.txt", {{"Destination", "http://127.0.0.1:8080/dav/copy.txt"}}, 201},
        {"COPY", "/dav/notes.txt", {{"Destination", "/dav/run.sh"}, {"Overwrite", "F"}}, 412},
        {"COPY", "/dav/notes.txt", {{"Destination", "/dav/run.sh"}, {"Overwrite", "T"}}, 204},
        {"COPY", "/dav/notes.txt", {{"Destination", "/dav/run.sh"}, {"Overwrite", "maybe"}}, 400},
        {"COPY", "/dav/docs", {{"Destination", "/dav/tree/"}}, 201},
        {"COPY", "/dav/docs", {{"Destination", "/dav/flat/"}, {"Depth", "0"}}, 201},
        {"COPY", "/dav/docs", {{"Destination", "/dav/one/"}, {"Depth", "1"}}, 400},
        {"COPY", "/dav/docs", {{"Destination", "/dav/docs/sub/inner"}}, 403},
        {"COPY", "/dav/docs", {{"Destination", "/dav/docs"}}, 403},
        {"COPY", "/dav/notes.txt", {{"Destination", "/dav/"}}, 403},
        {"COPY", "/dav/notes.txt", {}, 400},
        {"COPY", "/dav/notes.txt", {{"Destination", "http://host/elsewhere/x"}}, 502},
        {"COPY", "/dav/notes.txt", {{"Destination", "/dav/../../x"}}, 403},
        {"COPY", "/dav/notes.txt", {{"Destination", "/dav/missing/x"}}, 409},
        {"COPY", "/dav/missing", {{"Destination", "/dav/x"}}, 404},
        {"MOVE", "/dav/copy.txt", {{"Destination", "/dav/moved.txt"}}, 201},
        {"MOVE", "/dav/moved.txt", {{"Destination", "/dav/run.sh"}, {"Overwrite", "F"}}, 412},
        {"MOVE", "/dav/moved.txt", {{"Destination", "/dav/run.sh"}}, 204},
        {"MOVE", "/dav/tree", {{"Destination", "/dav/flat"}}, 204}, // replaces the collection
        {"MOVE", "/dav/flat", {{"Destination", "/dav/again"}, {"Depth", "0"}}, 400},
        {"MOVE", "/dav/", {{"Destination", "/dav/again"}}, 403},
    };
    DavHarness dav;
    for (const auto& c : cases) {
        Reply r = dav.call(std::string(c.method), std::string(c.source), c.headers);
        // The label takes the first header's value, which is the Destination in these rows; the
        // row without headers needs the guard because front() on an empty vector is undefined.
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.source << " "
                                      << (c.headers.empty() ? "" : c.headers.front().second);
    }
    const fs::path& root = dav.root();
    EXPECT_EQ(FixtureTree::read(root / "run.sh"), "hello notes\n");
    EXPECT_FALSE(fs::exists(root / "copy.txt"));
    EXPECT_FALSE(fs::exists(root / "moved.txt"));
    EXPECT_FALSE(fs::exists(root / "tree"));
    EXPECT_EQ(FixtureTree::read(root / "flat/sub/deep.txt"), "deep\n"); // the moved full copy
    // Depth "1" is refused for COPY before the destination is created.
    EXPECT_FALSE(fs::exists(root / "one"));
    EXPECT_EQ(FixtureTree::read(root / "notes.txt"), "hello notes\n");
}

// Replacing a destination that holds the source, or that is the source under another name,
// would destroy the source: refused before anything changes, after links are followed.
TEST(CopyMove, SourceAndDestinationThatOverlapAreRefused)
{
    struct Case {
        std::string_view method;
        std::string_view source;
        std::string_view destination;
        unsigned status;
    };
    // No row sends Overwrite, so an existing destination would be replaced: for "/dav/a/b" onto
    // "/dav/a", clearing a would take b with it before it could be copied.
    const Case cases[] = {
        {"COPY", "/dav/a/b", "/dav/a", 403}, // onto an ancestor
        {"MOVE", "/dav/a/b", "/dav/a", 403},
        {"COPY", "/dav/a/o.txt", "/dav/a", 403},
        {"MOVE", "/dav/a/o.txt", "/dav/a/", 403},
        {"COPY", "/dav/al/b", "/dav/a", 403},     // the same, the source reached through a link
        {"MOVE", "/dav/x/lo", "/dav/a", 403},     // a link whose file lies in the destination
        {"COPY", "/dav/a", "/dav/al/b/new", 403}, // into itself through a link
        {"MOVE", "/dav/a", "/dav/al/new", 403},
        {"COPY", "/dav/t/ld", "/dav/t/d", 403}, // a link onto its own target
        {"MOVE", "/dav/t/ld", "/dav/t/d", 403},
        {"COPY", "/dav/l", "/dav/f", 403},
        {"MOVE", "/dav/l", "/dav/f", 403},
        {"MOVE", "/dav/f", "/dav/h", 403},     // two names of one file
        {"MOVE", "/dav/f", "/dav/l", 403},     // onto a link to itself
        {"COPY", "/dav/a/b", "/dav/x/b", 201}, // apart: allowed
        {"MOVE", "/dav/t/ld", "/dav/x/ld", 201},
    };
    for (const auto& c : cases) {
        // Each row gets a new tree, because the two allowed rows change theirs.
        DavHarness dav;
        const fs::path& root = dav.root();
        fs::create_directories(root / "a/b/c");
        FixtureTree::write(root / "a/o.txt", "o");
        FixtureTree::write(root / "a/b/c/f.txt", "f");
        fs::create_symlink("a", root / "al");
        fs::create_directories(root / "x");
        // A relative link target is read from the link's own directory, so from x this reaches
        // a/o.txt under the root.
        fs::create_symlink("../a/o.txt", root / "x/lo");
        fs::create_directories(root / "t/d");
        FixtureTree::write(root / "t/d/doc.txt", "doc");
        fs::create_symlink("d", root / "t/ld");
        FixtureTree::write(root / "f", "the file");
        fs::create_symlink("f", root / "l");
        fs::create_hard_link(root / "f", root / "h");
        const auto before = snapshot(root);

        std::string label = std::string(c.method) + " " + std::string(c.source) + " " + std::string(c.destination);
        Reply r = dav.call(std::string(c.method), std::string(c.source), {{"Destination", c.destination}});
        EXPECT_EQ(r.status, c.status) << label;
        if (c.status == 403) {
            EXPECT_EQ(snapshot(root), before) << label;
        }
    }
}

TEST(CopyMove, ShallowCopyOfACollectionHasNoMembers)
{
    DavHarness dav;
    EXPECT_EQ(dav.call("COPY", "/dav/docs/", {{"Destination", "/dav/flat/"}, {"Depth", "0"}}).status, 201u);
    // docs has members such as a.md, so an empty copy shows that Depth "0" was honoured.
    EXPECT_TRUE(fs::is_empty(dav.root() / "flat"));
}

} // namespace
} // namespace orbik::testing
