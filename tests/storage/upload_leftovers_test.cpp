/*
 * Checks that files left behind by uploads are cleared from a directory while one still in use
 * stays. A lock on the open file decides: hold_upload_temporary takes it, and both the sweep and
 * remove_if_abandoned spare a file that is locked. The tests create files under the upload prefix,
 * take or drop the lock, and then look at what is left.
 */
#include "storage/upload_leftovers.hpp"

#include "storage/fixture_tree.hpp"
#include "storage/unique_fd.hpp"
#include "storage/upload_names.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>

#include <filesystem>
#include <string>

namespace orbik::storage {
namespace {

using testing::FixtureTree;

TEST(UploadLeftovers, OnlyTemporariesThatNoUploadHoldsAreRemoved)
{
    FixtureTree tree;
    auto dir = tree.root() / "docs";
    const std::string ended = std::string(k_upload_prefix) + "ended";
    const std::string held = std::string(k_upload_prefix) + "held";
    const std::string linked = std::string(k_upload_prefix) + "link";
    FixtureTree::write(dir / ended, "half");
    FixtureTree::write(dir / held, "in flight");
    // The link bears the upload prefix too, yet neither it nor its target a.md may go; is_symlink
    // below looks at the link itself.
    std::filesystem::create_symlink("a.md", dir / linked);
    // A lock is the open file's, so a second open in this process is refused it like another's.
    UniqueFd holder(::open((dir / held).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(holder.valid());
    ASSERT_TRUE(hold_upload_temporary(holder.get()));

    UploadLeftovers leftovers;
    UniqueFd handle(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    leftovers.sweep_once(handle.get());
    EXPECT_FALSE(std::filesystem::exists(dir / ended));
    EXPECT_TRUE(std::filesystem::exists(dir / held));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / linked));
    EXPECT_TRUE(std::filesystem::exists(dir / "a.md"));

    // Swept once per directory: a later leftover waits for a listing.
    holder.reset();
    leftovers.sweep_once(handle.get());
    EXPECT_TRUE(std::filesystem::exists(dir / held));
    // The direct check does not depend on earlier sweeps: closing holder gave up the lock, so the
    // file that the second sweep left alone goes now.
    remove_if_abandoned(handle.get(), held.c_str());
    EXPECT_FALSE(std::filesystem::exists(dir / held));
}

TEST(UploadLeftovers, TemporarySweptBeforeItWasHeldIsReported)
{
    FixtureTree tree;
    auto path = tree.root() / (std::string(k_upload_prefix) + "new");
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd.valid());
    // An unlinked file lives on while it is open, so the descriptor is still good here. Holding it
    // must therefore notice that the file is gone, or an upload would write into a file without a
    // name.
    std::filesystem::remove(path);
    auto held = hold_upload_temporary(fd.get());
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error(), StorageError::not_found);
}

} // namespace
} // namespace orbik::storage
