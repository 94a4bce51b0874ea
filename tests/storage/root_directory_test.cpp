/*
 * Checks which paths RootDirectory opens beneath its root, and how it copes with a root that
 * appears late, is replaced or vanishes. The tests work on real files, links and renames in a tree
 * of their own. Where the root changes, the order of steps matters: a lookup first gets the root
 * handle opened, then the disk changes, and later lookups show which directory answers.
 */
#include "storage/root_directory.hpp"

#include "storage/fixture_tree.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <optional>
#include <thread>

namespace orbik::storage {
namespace {

using testing::FixtureTree;

TEST(RootDirectory, ResolvesOnlyBeneathTheRoot)
{
    FixtureTree tree;
    RootDirectory root(tree.root());
    struct Case {
        std::string_view path;
        std::optional<StorageError> error; // empty: opens
    };
    // Links are followed as long as they end beneath the root. The path
    // docs/../../outside/secret.txt goes one level down and two up, so it leaves the root and
    // gives outside_root. Using a file as a directory, as in notes.txt/inner, counts as not_found.
    const Case cases[] = {
        {"", std::nullopt},
        {"notes.txt", std::nullopt},
        {"docs/sub/deep.txt", std::nullopt},
        {"inside_link", std::nullopt},
        {"docs/up_link", std::nullopt},
        {"dir_link/sub/deep.txt", std::nullopt},
        {"escape_link", StorageError::outside_root},
        {"absolute_link", StorageError::outside_root},
        {"../outside/secret.txt", StorageError::outside_root},
        {"docs/../../outside/secret.txt", StorageError::outside_root},
        {"/etc/passwd", StorageError::outside_root},
        {"missing.txt", StorageError::not_found},
        {"notes.txt/inner", StorageError::not_found},
    };
    for (const auto& c : cases) {
        auto fd = root.open(c.path, O_RDONLY);
        if (c.error) {
            ASSERT_FALSE(fd) << c.path;
            EXPECT_EQ(fd.error(), *c.error) << c.path;
        } else {
            EXPECT_TRUE(fd) << c.path << ": " << (fd ? "" : describe(fd.error()));
        }
    }
}

TEST(RootDirectory, LinkMadeWhileRunningCannotLeadOut)
{
    FixtureTree tree;
    RootDirectory root(tree.root());
    ASSERT_TRUE(root.open("notes.txt", O_RDONLY)); // the root handle is open from here on
    // The link stands in the middle of the path looked up below, so the refusal has to cover links
    // met on the way and not just the last name.
    std::filesystem::create_symlink(tree.base() / "outside", tree.root() / "late_link");
    auto fd = root.open("late_link/secret.txt", O_RDONLY);
    ASSERT_FALSE(fd);
    EXPECT_EQ(fd.error(), StorageError::outside_root);
}

TEST(RootDirectory, ParentOfMissingOrFileIsNoParent)
{
    FixtureTree tree;
    RootDirectory root(tree.root());
    auto ok = root.open_parent("docs/new.txt");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->leaf, "new.txt");
    // A missing parent and a file in the parent's place share the error no_parent, where open()
    // reports not_found for such paths.
    for (std::string_view path : {"missing/new.txt", "notes.txt/new.txt"}) {
        auto r = root.open_parent(path);
        ASSERT_FALSE(r) << path;
        EXPECT_EQ(r.error(), StorageError::no_parent) << path;
    }
}

TEST(RootDirectory, RootThatAppearsLaterIsServed)
{
    FixtureTree tree;
    // The directory does not exist yet, so constructing must succeed without it, and the failed
    // first lookup must not be remembered as final.
    RootDirectory root(tree.base() / "later");
    auto before = root.open("", O_PATH);
    ASSERT_FALSE(before);
    EXPECT_EQ(before.error(), StorageError::not_found);
    std::filesystem::create_directory(tree.base() / "later");
    EXPECT_TRUE(root.open("", O_PATH));
}

TEST(RootDirectory, ReplacedRootIsFollowed)
{
    FixtureTree tree;
    RootDirectory root(tree.root());
    ASSERT_TRUE(root.open("notes.txt", O_PATH));
    // The old root has to be removed or renamed before this is called: create_directory accepts an
    // existing directory without an error, and the file would then land in the old one.
    auto make_fresh = [&](const char* name) {
        std::filesystem::create_directory(tree.root());
        FixtureTree::write(tree.root() / name, "new\n");
    };

    // Deleted and made again: the first lookup that finds nothing looks at the path again.
    std::filesystem::remove_all(tree.root());
    make_fresh("fresh.txt");
    EXPECT_TRUE(root.open("fresh.txt", O_PATH));
    EXPECT_FALSE(root.open_cached("fresh-not-here.txt", O_PATH)); // left to open() to check
    // notes.txt was only in the deleted directory, so this shows that the new one answers.
    EXPECT_EQ(root.open("notes.txt", O_PATH).error(), StorageError::not_found);

    // Another renamed into place, the old one kept: the root itself is compared at once, its
    // members once the interval has passed.
    std::filesystem::rename(tree.root(), tree.base() / "old");
    make_fresh("other.txt");
    auto opened = root.open("", O_RDONLY | O_DIRECTORY);
    ASSERT_TRUE(opened);
    // Looking through the returned handle, not by path, proves that the handle itself belongs to
    // the new directory, the only one with other.txt.
    EXPECT_EQ(::faccessat(opened->get(), "other.txt", F_OK, 0), 0);
    std::filesystem::rename(tree.root(), tree.base() / "old2");
    make_fresh("third.txt");
    // The renamed directory still exists and still holds other.txt, so a lookup through the old
    // handle could find it until the check is due. Waiting twice the interval makes sure that it
    // is.
    std::this_thread::sleep_for(RootDirectory::k_replacement_check_interval * 2);
    EXPECT_EQ(root.open("other.txt", O_PATH).error(), StorageError::not_found);
    EXPECT_TRUE(root.open("third.txt", O_PATH));

    // Gone without a successor: nothing is served, until one appears.
    std::filesystem::remove_all(tree.root());
    EXPECT_EQ(root.open("", O_PATH).error(), StorageError::not_found);
    make_fresh("last.txt");
    EXPECT_TRUE(root.open("last.txt", O_PATH));
}

} // namespace
} // namespace orbik::storage
