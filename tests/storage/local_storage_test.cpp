/*
 * Runs LocalStorage against a real directory tree and checks both its answers and what is left on
 * disk. Each operation is a coroutine that run_sync drives to its end on the calling thread, while
 * blocking work can go to the pool given to the storage. Results are tested first for success and
 * then for their value or StorageError. Changes are confirmed by reading the tree directly, not
 * through the storage, so a wrong answer cannot hide a wrong effect. Uploads and patches share one
 * course: begin, write, then commit or abort, with the target unchanged until the commit.
 */
#include "storage/local_storage.hpp"

#include "storage/fixture_tree.hpp"
#include "storage/local_files.hpp"
#include "storage/local_tree.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace orbik::storage {
namespace {

using testing::FixtureTree;
using testing::run_sync;

class LocalStorageTest : public ::testing::Test {
protected:
    // The order of these members matters: storage_ is built from the other two, and as the last
    // one declared it is destroyed first, while the pool and the tree still exist.
    runtime::BlockingPool pool_{4};
    FixtureTree tree_;
    LocalStorage storage_{tree_.root(), pool_};

    // A map drops the order and would hide a path listed twice; the large listing test compares
    // vectors for that reason. On failure this records a failed expectation and returns an empty
    // map.
    std::map<std::string, bool> listing(std::string path, ListDepth depth)
    {
        auto listed = run_sync(storage_.list(std::move(path), depth));
        EXPECT_TRUE(listed);
        std::map<std::string, bool> out; // path -> is collection
        if (listed)
            for (const auto& e : **listed) out[e.path] = e.info.is_collection;
        return out;
    }
    // Reads the directory without the storage, so it also sees the upload temporaries that
    // listings leave out.
    std::set<std::string> names_in(const std::filesystem::path& dir)
    {
        std::set<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(dir)) out.insert(e.path().filename());
        return out;
    }
};

TEST_F(LocalStorageTest, ListsMembersWithoutLinksLeadingOut)
{
    // The empty path is the listed collection itself. A link takes the kind of its target, so
    // dir_link counts as a collection; escape_link and absolute_link are missing because they lead
    // out of the root.
    const std::map<std::string, bool> expected = {
        {"", true},     {"notes.txt", false},   {".hidden", false}, {"run.sh", false},
        {"docs", true}, {"inside_link", false}, {"dir_link", true},
    };
    EXPECT_EQ(listing("", ListDepth::members), expected);
}

// A large collection's lookups are shared out among the pool's spare threads: the listing
// must still hold every member once, in the order a listing on one thread gives.
TEST(LocalStorageLargeListing, ListsEveryMemberOnceInDirectoryOrder)
{
    FixtureTree tree;
    const auto big = tree.root() / "big";
    std::filesystem::create_directory(big);
    constexpr int k_files = 2600;
    for (int i = 0; i < k_files; ++i) FixtureTree::write(big / ("note-" + std::to_string(i) + ".md"), "n");
    std::filesystem::create_directory(big / "sub");
    // Seen from big, two steps up reach the directory beside the root, so this link leads out,
    // while the next one climbs a single step and stays inside.
    std::filesystem::create_symlink("../../outside/secret.txt", big / "escape_link");
    std::filesystem::create_symlink("../notes.txt", big / "notes_link");
    FixtureTree::write(big / ".~orbik-upload~left", "half");

    runtime::BlockingPool pool(8, std::chrono::seconds(10), 4);
    LocalStorage storage(tree.root(), pool);
    auto listed = run_sync(storage.list("big", ListDepth::members));
    ASSERT_TRUE(listed);
    // The reference listing is made directly on this thread, without the pool. Comparing the two
    // as vectors checks the order as well as the content.
    RootDirectory root(tree.root());
    auto alone = list_entries(root, "big", ListDepth::members);
    ASSERT_TRUE(alone);
    std::vector<std::string> paths, paths_alone;
    for (const auto& e : **listed) paths.push_back(e.path);
    for (const auto& e : *alone) paths_alone.push_back(e.path);
    EXPECT_EQ(paths, paths_alone);
    std::set<std::string> unique(paths.begin(), paths.end());
    EXPECT_EQ(unique.size(), paths.size());
    // That makes 2603 entries: 2600 notes and these three. The link leading out and the upload
    // leftover are not counted.
    EXPECT_EQ(paths.size(), k_files + 3u); // itself, sub and the link inside the root
    EXPECT_TRUE(unique.count("big/notes_link"));
    EXPECT_FALSE(unique.count("big/escape_link"));

    auto members = run_sync(storage.list_members("big"));
    ASSERT_TRUE(members);
    // list_members does not include the collection itself, hence one entry fewer than list: 2602.
    EXPECT_EQ((*members)->size(), k_files + 2u);
    // By name alone "note-0.md" would come before "sub", so this shows that collections are put
    // ahead of files.
    EXPECT_EQ((*members)->name(0), "sub");
}

TEST_F(LocalStorageTest, TreeListingDoesNotEnterLinkedCollections)
{
    auto tree = listing("docs", ListDepth::tree);
    const std::map<std::string, bool> expected = {
        {"docs", true}, {"docs/a.md", false}, {"docs/sub", true}, {"docs/sub/deep.txt", false}, {"docs/up_link", false},
    };
    EXPECT_EQ(tree, expected);
    auto whole = listing("", ListDepth::tree);
    EXPECT_TRUE(whole.contains("docs/sub/deep.txt"));
    // Not entering the link keeps the content of docs from being listed a second time under
    // another name.
    EXPECT_FALSE(whole.contains("dir_link/a.md"));
}

// Reads answered from the page cache skip the pool; content the cache has dropped must
// still come back whole, through the pool.
TEST_F(LocalStorageTest, ReadsContentTheCacheDoesNotHold)
{
    const std::string content(256 * 1024, 'x');
    const auto file = tree_.root() / "cold.bin";
    {
        std::ofstream(file, std::ios::binary) << content;
    }
    // The data is synced first because POSIX_FADV_DONTNEED does not drop dirty pages. A length of
    // 0 covers the file to its end. A failed ASSERT in here only leaves the lambda, not the test.
    auto evict = [&] {
        UniqueFd fd(::open(file.c_str(), O_RDONLY));
        ASSERT_TRUE(fd.valid());
        ::fdatasync(fd.get());
        ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
    };
    ASSERT_TRUE(run_sync(storage_.stat("")));
    // The first limit equals the file size, so the content comes back with the open. With a limit
    // of 0 the same file is too large for that and has to be read through the reader.
    for (std::size_t limit : {content.size(), std::size_t{0}}) {
        evict();
        auto opened = run_sync(storage_.open_read("cold.bin", limit));
        ASSERT_TRUE(opened);
        if (limit) {
            EXPECT_EQ(opened->content, content);
            continue;
        }
        // Evicted again after the open, so that the reads themselves start from a cold cache.
        evict();
        std::string back(content.size(), '\0');
        std::size_t filled = 0;
        // read_at may deliver less than was asked for, so each round continues at the bytes filled
        // so far. The check for more than 0 bytes keeps a premature end of file from looping
        // forever.
        while (filled < back.size()) {
            auto n =
                run_sync(opened->reader->read_at(filled, std::span<char>(back.data() + filled, back.size() - filled)));
            ASSERT_TRUE(n);
            ASSERT_GT(*n, 0u);
            filled += *n;
        }
        EXPECT_EQ(back, content);
    }
}

TEST_F(LocalStorageTest, ReadsSmallFilesWholeAndLargeOnesThroughTheReader)
{
    // The link leads to docs/a.md, whose 4 bytes are well under the limit, so the content is
    // complete and no reader is needed.
    auto small = run_sync(storage_.open_read("inside_link", 1024));
    ASSERT_TRUE(small);
    EXPECT_EQ(small->content, "# A\n");
    EXPECT_EQ(small->reader, nullptr);

    // The file has 12 bytes and the limit is 4: instead of a truncated content there is none at
    // all, only the reader.
    auto large = run_sync(storage_.open_read("notes.txt", 4));
    ASSERT_TRUE(large);
    EXPECT_FALSE(large->content);
    ASSERT_NE(large->reader, nullptr);
    EXPECT_EQ(large->info.size, 12u);
    char buf[5] = {};
    // "hello " takes up offsets 0 to 5, so five bytes from offset 6 are "notes".
    auto n = run_sync(large->reader->read_at(6, std::span<char>(buf, 5)));
    ASSERT_TRUE(n);
    EXPECT_EQ(std::string(buf, *n), "notes");

    auto dir = run_sync(storage_.open_read("docs", 1024));
    ASSERT_TRUE(dir);
    // Opening a collection for reading succeeds and the caller has to look at is_collection;
    // open_write reports an error instead.
    EXPECT_TRUE(dir->info.is_collection);

    auto outside = run_sync(storage_.open_read("escape_link", 1024));
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error(), StorageError::outside_root);
}

TEST_F(LocalStorageTest, WriteFileCreatesPrivateFilesAndKeepsExistingModes)
{
    auto created = run_sync(storage_.write_file("docs/new.txt", "fresh"));
    ASSERT_TRUE(created);
    // The value tells whether the file is new: true here, false below where run.sh is replaced.
    EXPECT_TRUE(*created);
    EXPECT_EQ(FixtureTree::read(tree_.root() / "docs/new.txt"), "fresh");
    EXPECT_EQ(FixtureTree::mode_of(tree_.root() / "docs/new.txt"), 0600u);

    auto replaced = run_sync(storage_.write_file("run.sh", "#!/bin/sh\nexit 0\n"));
    ASSERT_TRUE(replaced);
    EXPECT_FALSE(*replaced);
    // A new file gets 0600, so the executable bit could only survive because the mode of the
    // replaced file was carried over.
    EXPECT_EQ(FixtureTree::mode_of(tree_.root() / "run.sh"), 0700u);

    struct Case {
        std::string path;
        StorageError error;
    };
    // A parent that is a file counts as no parent, just like a missing one. A link to a collection
    // is refused as the collection would be, and is not replaced by a file.
    for (const auto& c : {Case{"missing/x.txt", StorageError::no_parent}, Case{"notes.txt/x", StorageError::no_parent},
                          Case{"docs", StorageError::is_collection}, Case{"dir_link", StorageError::is_collection}}) {
        auto r = run_sync(storage_.write_file(c.path, "x"));
        ASSERT_FALSE(r) << c.path;
        EXPECT_EQ(r.error(), c.error) << c.path;
    }
    // The exact set of names shows that the refused writes left neither a file nor a temporary
    // behind.
    EXPECT_EQ(names_in(tree_.root() / "docs"), (std::set<std::string>{"a.md", "sub", "up_link", "new.txt"}));
}

TEST_F(LocalStorageTest, UploadIsInvisibleUntilCommitAndAbortKeepsTheOldFile)
{
    auto upload = run_sync(storage_.begin_upload("notes.txt"));
    ASSERT_TRUE(upload);
    // Describes the file that the upload would replace, as found at the start.
    ASSERT_TRUE((*upload)->existing());
    EXPECT_EQ((*upload)->existing()->size, 12u);
    ASSERT_TRUE(run_sync((*upload)->write(std::string_view("replaced"))));
    EXPECT_EQ(FixtureTree::read(tree_.root() / "notes.txt"), "hello notes\n");
    EXPECT_EQ(listing("", ListDepth::members).size(), 7u); // the temporary file is not listed
    run_sync((*upload)->abort());
    EXPECT_EQ(FixtureTree::read(tree_.root() / "notes.txt"), "hello notes\n");
    // Looks at the directory itself, since a listing would leave out a temporary that was not
    // cleaned up.
    for (const auto& name : names_in(tree_.root())) EXPECT_FALSE(is_upload_name(name)) << name;

    auto second = run_sync(storage_.begin_upload("notes.txt"));
    ASSERT_TRUE(second);
    ASSERT_TRUE(run_sync((*second)->write(std::string_view("new content"))));
    ASSERT_TRUE(run_sync((*second)->commit()));
    EXPECT_EQ(FixtureTree::read(tree_.root() / "notes.txt"), "new content");
    for (const auto& name : names_in(tree_.root())) EXPECT_FALSE(is_upload_name(name)) << name;
}

TEST_F(LocalStorageTest, DroppedUploadLeavesNoTemporaryFile)
{
    {
        // Neither commit nor abort is called: the upload is destroyed at the end of this block.
        // The directory is read right afterwards, so the temporary has to be gone by the time the
        // destructor returns.
        auto upload = run_sync(storage_.begin_upload("docs/partial.txt"));
        ASSERT_TRUE(upload);
        ASSERT_TRUE(run_sync((*upload)->write(std::string_view("half"))));
    }
    EXPECT_EQ(names_in(tree_.root() / "docs"), (std::set<std::string>{"a.md", "sub", "up_link"}));
}

TEST_F(LocalStorageTest, WritesInPlaceAtAnOffset)
{
    auto opened = run_sync(storage_.open_write("notes.txt"));
    ASSERT_TRUE(opened);
    // Unlike an upload or a patch, this changes the file itself: there is no commit, the new bytes
    // are visible at once, and those around them stay.
    ASSERT_TRUE(run_sync(opened->writer->write_at(6, std::string_view("NOTES"))));
    EXPECT_EQ(FixtureTree::read(tree_.root() / "notes.txt"), "hello NOTES\n");
    auto dir = run_sync(storage_.open_write("docs"));
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error(), StorageError::is_collection);
}

TEST_F(LocalStorageTest, PatchChangesACopyThatReplacesTheFileOnCommit)
{
    auto first = run_sync(storage_.begin_patch("notes.txt"));
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)->original().size, 12u);
    // The patch starts from a copy of the file, so only the changed range has to be written.
    ASSERT_TRUE(run_sync((*first)->write_at(6, std::string_view("NOTES"))));
    EXPECT_EQ(FixtureTree::read(tree_.root() / "notes.txt"), "hello notes\n");
    EXPECT_EQ(listing("", ListDepth::members).size(), 7u);
    run_sync((*first)->abort());
    EXPECT_EQ(FixtureTree::read(tree_.root() / "notes.txt"), "hello notes\n");

    // Through a link that climbs out of its folder: the copy is made beside the target, and
    // the link stays a link.
    auto linked = run_sync(storage_.begin_patch("docs/up_link"));
    ASSERT_TRUE(linked);
    // These 14 bytes from offset 6 reach to 20, past the old end at 12, so a patch can also make
    // the file longer.
    ASSERT_TRUE(run_sync((*linked)->write_at(6, std::string_view("NOTES, longer\n"))));
    ASSERT_TRUE(run_sync((*linked)->commit()));
    EXPECT_EQ(FixtureTree::read(tree_.root() / "notes.txt"), "hello NOTES, longer\n");
    EXPECT_TRUE(std::filesystem::is_symlink(tree_.root() / "docs/up_link"));
    // Both the folder of the link and that of its target are checked, as a temporary could be left
    // in either.
    for (const auto& dir : {tree_.root(), tree_.root() / "docs"})
        for (const auto& name : names_in(dir)) EXPECT_FALSE(is_upload_name(name)) << name;

    struct Case {
        std::string path;
        StorageError error;
    };
    // A patch needs an existing file to copy, so a missing one is not_found, whereas an upload may
    // begin without one.
    for (const auto& c : {Case{"docs", StorageError::is_collection}, Case{"none.txt", StorageError::not_found},
                          Case{"escape_link", StorageError::outside_root}}) {
        auto refused = run_sync(storage_.begin_patch(c.path));
        ASSERT_FALSE(refused) << c.path;
        EXPECT_EQ(refused.error(), c.error) << c.path;
    }
}

TEST_F(LocalStorageTest, CreatesCollectionsAndEmptyFiles)
{
    ASSERT_TRUE(run_sync(storage_.create_collection("docs/new")));
    EXPECT_EQ(FixtureTree::mode_of(tree_.root() / "docs/new"), 0700u);
    auto again = run_sync(storage_.create_collection("docs/new"));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), StorageError::already_exists);
    auto orphan = run_sync(storage_.create_collection("missing/new"));
    ASSERT_FALSE(orphan);
    EXPECT_EQ(orphan.error(), StorageError::no_parent);

    // An existing file is no error here, unlike an existing collection above: the value is false
    // and the content must not be truncated.
    auto made = run_sync(storage_.create_empty_file("empty.txt"));
    ASSERT_TRUE(made);
    EXPECT_TRUE(*made);
    auto existing = run_sync(storage_.create_empty_file("notes.txt"));
    ASSERT_TRUE(existing);
    EXPECT_FALSE(*existing);
    EXPECT_EQ(FixtureTree::read(tree_.root() / "notes.txt"), "hello notes\n");
}

TEST_F(LocalStorageTest, RemovesLinksFilesAndTrees)
{
    ASSERT_TRUE(run_sync(storage_.remove("dir_link")));
    EXPECT_TRUE(std::filesystem::exists(tree_.root() / "docs/a.md")); // the link went, not its target
    ASSERT_TRUE(run_sync(storage_.remove("escape_link")));
    EXPECT_TRUE(std::filesystem::exists(tree_.base() / "outside/secret.txt"));
    // A leftover upload temporary does not keep its collection from being removed.
    FixtureTree::write(tree_.root() / "docs/sub" / (std::string(k_upload_prefix) + "abc"), "x");
    auto removed = run_sync(storage_.remove("docs"));
    ASSERT_TRUE(removed);
    EXPECT_TRUE(removed->empty());
    EXPECT_FALSE(std::filesystem::exists(tree_.root() / "docs"));

    // Removing below a missing parent is not_found, not the no_parent that creating there gives.
    for (std::string path : {"missing", "missing/deeper"}) {
        auto r = run_sync(storage_.remove(path));
        ASSERT_FALSE(r) << path;
        EXPECT_EQ(r.error(), StorageError::not_found) << path;
    }
    // The empty path names the root, which cannot be removed.
    EXPECT_FALSE(run_sync(storage_.remove("")));
}

TEST_F(LocalStorageTest, CopiesFilesAndTreesWithOverwriteRules)
{
    // The third argument says whether the members of a collection are copied too, the fourth
    // whether an existing destination may be replaced.
    auto copied = run_sync(storage_.copy("notes.txt", "docs/copy.txt", true, false));
    ASSERT_TRUE(copied);
    EXPECT_FALSE(copied->replaced);
    EXPECT_EQ(FixtureTree::read(tree_.root() / "docs/copy.txt"), "hello notes\n");

    auto refused = run_sync(storage_.copy("run.sh", "docs/copy.txt", true, false));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), StorageError::already_exists);
    auto replaced = run_sync(storage_.copy("run.sh", "docs/copy.txt", true, true));
    ASSERT_TRUE(replaced);
    EXPECT_TRUE(replaced->replaced);
    EXPECT_EQ(FixtureTree::read(tree_.root() / "docs/copy.txt"), "#!/bin/sh\n");

    ASSERT_TRUE(run_sync(storage_.copy("docs", "tree", true, false)));
    EXPECT_EQ(FixtureTree::read(tree_.root() / "tree/sub/deep.txt"), "deep\n");
    EXPECT_EQ(FixtureTree::read(tree_.root() / "tree/up_link"), "hello notes\n"); // linked content copied
    ASSERT_TRUE(run_sync(storage_.copy("docs", "shallow", false, false)));
    // Without its members a copied collection is just a new empty directory.
    EXPECT_TRUE(std::filesystem::is_empty(tree_.root() / "shallow"));

    auto orphan = run_sync(storage_.copy("notes.txt", "missing/x", true, false));
    ASSERT_FALSE(orphan);
    EXPECT_EQ(orphan.error(), StorageError::no_parent);
}

TEST_F(LocalStorageTest, CopyIntoItselfThroughALinkIsRefused)
{
    // dir_link/inner is docs/inner: inside the source, reached by a path the caller cannot see through.
    auto copied = run_sync(storage_.copy("docs", "dir_link/inner", true, false));
    // The two paths share no prefix as text, so the overlap only shows once the link is resolved.
    // A copy that went ahead could meet its own output while walking the source.
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error(), StorageError::overlapping);
    EXPECT_FALSE(std::filesystem::exists(tree_.root() / "docs/inner"));
}

TEST_F(LocalStorageTest, MovesWithOverwriteRules)
{
    auto moved = run_sync(storage_.move("notes.txt", "docs/moved.txt", false));
    ASSERT_TRUE(moved);
    // False means that nothing was at the destination, true that something was replaced.
    EXPECT_FALSE(*moved);
    EXPECT_FALSE(std::filesystem::exists(tree_.root() / "notes.txt"));

    auto refused = run_sync(storage_.move("run.sh", "docs/moved.txt", false));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), StorageError::already_exists);

    // A file moved over a collection replaces the whole collection.
    auto over = run_sync(storage_.move("run.sh", "docs", true));
    ASSERT_TRUE(over);
    EXPECT_TRUE(*over);
    EXPECT_TRUE(std::filesystem::is_regular_file(tree_.root() / "docs"));

    auto missing = run_sync(storage_.move("missing", "elsewhere", true));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), StorageError::not_found);
}

TEST(LocalStorage, MissingRootIsNotFoundUntilItAppears)
{
    runtime::BlockingPool pool{2};
    FixtureTree tree;
    // The storage may be created before its root exists. The failed listing must not be
    // remembered, since the same object has to find the directory later.
    LocalStorage storage(tree.base() / "later", pool);
    auto before = run_sync(storage.list("", ListDepth::members));
    ASSERT_FALSE(before);
    EXPECT_EQ(before.error(), StorageError::not_found);
    std::filesystem::create_directory(tree.base() / "later");
    auto after = run_sync(storage.list("", ListDepth::members));
    ASSERT_TRUE(after);
    // The single entry is the root itself.
    EXPECT_EQ((*after)->size(), 1u);
}

} // namespace
} // namespace orbik::storage
