/*
 * Calls prepare_content_dir inside a temporary working directory and checks both the returned path
 * and what is on disk. A path that exists comes back canonical; a missing one comes back as typed,
 * even when it has just been created.
 */
#include "main/content_dir.hpp"

#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace orbik::startup {
namespace {

namespace fs = std::filesystem;

// The working directory belongs to the whole process, so each test puts it back. TearDown runs
// before temp_ is destroyed, so the process has left the directory when it is deleted.
class ContentDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous_ = fs::current_path();
        fs::current_path(temp_.path());
    }
    void TearDown() override { fs::current_path(previous_); }

    test_support::TempDir temp_;
    fs::path previous_;
};

TEST_F(ContentDir, ExistingPathBecomesCanonical)
{
    fs::create_directories("real/notes");
    fs::create_directory_symlink("real", "link");
    std::ofstream("real/file.md") << "x";
    // The temporary directory may itself lie behind a link, so the expected root is made canonical
    // too.
    const fs::path root = fs::canonical(temp_.path());

    EXPECT_EQ(prepare_content_dir("./link/notes/../notes"), root / "real/notes");
    EXPECT_EQ(prepare_content_dir((temp_.path() / "real/./notes/").string()), root / "real/notes");
    EXPECT_EQ(prepare_content_dir("link/file.md"), root / "real/file.md"); // a file is not refused
}

TEST_F(ContentDir, MissingPathIsCreatedAndKeptAsTyped)
{
    EXPECT_EQ(prepare_content_dir("./content"), fs::path("./content"));
    EXPECT_TRUE(fs::is_directory("content"));

    EXPECT_EQ(prepare_content_dir("a/b/c"), fs::path("a/b/c"));
    EXPECT_TRUE(fs::is_directory("a/b/c"));
}

TEST_F(ContentDir, UncreatablePathIsReturnedWithoutError)
{
    // A regular file in the parent's place makes creating the directory fail.
    std::ofstream("plain") << "x";
    EXPECT_EQ(prepare_content_dir("plain/sub"), fs::path("plain/sub"));
    EXPECT_FALSE(fs::exists("plain/sub"));
}

} // namespace
} // namespace orbik::startup
