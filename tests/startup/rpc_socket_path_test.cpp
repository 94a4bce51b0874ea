/*
 * Checks how the RPC socket path is derived from HOME or the user database, and how its place in
 * the file system is prepared. The path tests swap HOME through ScopedHome, which changes the
 * environment of the whole process, so no other thread may use it meanwhile. The preparation tests
 * work under a temporary directory and read the result of prepare_rpc_socket_path as an error:
 * false means success.
 */
#include "main/rpc_socket_path.hpp"

#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include <pwd.h>
#include <unistd.h>

namespace orbik::startup {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_relative = "orbik/var/sockets/orbik_editor_ui.sock";

// Sets or clears HOME for one test and puts the old value back.
class ScopedHome {
public:
    // A null value unsets HOME, while "" leaves it set but empty; the fallback test needs both
    // states.
    explicit ScopedHome(const char* value)
    {
        // The old value is copied before setenv, which may invalidate the pointer that getenv
        // returned.
        if (const char* old = std::getenv("HOME")) saved_ = old;
        if (value) ::setenv("HOME", value, 1);
        else ::unsetenv("HOME");
    }
    ~ScopedHome()
    {
        if (saved_) ::setenv("HOME", saved_->c_str(), 1);
        else ::unsetenv("HOME");
    }

private:
    // Empty if HOME was unset, so the destructor can tell that from a HOME set to "".
    std::optional<std::string> saved_;
};

TEST(RpcSocketPath, HomeFromEnvironmentWithoutDoubledSlash)
{
    struct Case {
        const char* home;
        std::string expected;
    };
    const Case cases[] = {
        {"/home/ed", "/home/ed/" + std::string(k_relative)},
        {"/home/ed/", "/home/ed/" + std::string(k_relative)},
        {"/", "/" + std::string(k_relative)},
    };
    for (const auto& c : cases) {
        ScopedHome home(c.home);
        EXPECT_EQ(rpc_socket_path(), c.expected) << c.home;
    }
}

TEST(RpcSocketPath, UnsetOrEmptyHomeFallsBackToUserDatabase)
{
    // The expected path comes from the account running the test, with /tmp if it has no usable
    // home entry, so the test does not depend on the machine.
    const passwd* entry = ::getpwuid(::getuid());
    std::string home = entry && entry->pw_dir && *entry->pw_dir ? entry->pw_dir : "/tmp";
    if (home.back() != '/') home += '/';
    // The cast gives both list elements one type, without which the list's type could not be
    // deduced.
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        ScopedHome scoped(value);
        EXPECT_EQ(rpc_socket_path(), home + std::string(k_relative));
    }
}

class PrepareRpcSocketPath : public ::testing::Test {
protected:
    fs::path socket() const { return temp_.path() / k_relative; }
    test_support::TempDir temp_;
};

TEST_F(PrepareRpcSocketPath, CreatesParentsAndLeavesNoEntry)
{
    EXPECT_FALSE(prepare_rpc_socket_path(socket().string()));
    EXPECT_TRUE(fs::is_directory(socket().parent_path()));
    // symlink_status looks at the entry itself, so a link left behind would be noticed even if its
    // target were gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(socket())));
    EXPECT_FALSE(prepare_rpc_socket_path(socket().string())); // again, with everything in place
}

TEST_F(PrepareRpcSocketPath, RemovesLeftoverEntryButNotLinkTargets)
{
    fs::create_directories(socket().parent_path());
    std::ofstream(socket()) << "left over";
    EXPECT_FALSE(prepare_rpc_socket_path(socket().string()));
    EXPECT_FALSE(fs::exists(fs::symlink_status(socket())));

    const fs::path target = temp_.path() / "target";
    std::ofstream(target) << "keep";
    fs::create_symlink(target, socket());
    EXPECT_FALSE(prepare_rpc_socket_path(socket().string()));
    EXPECT_FALSE(fs::exists(fs::symlink_status(socket())));
    EXPECT_TRUE(fs::exists(target));

    fs::create_symlink(temp_.path() / "nowhere", socket());
    EXPECT_FALSE(prepare_rpc_socket_path(socket().string()));
    EXPECT_TRUE(fs::is_symlink(socket())); // dangling: counts as absent
}

TEST_F(PrepareRpcSocketPath, ReportsWhatCannotBeDone)
{
    fs::create_directories(socket());
    EXPECT_TRUE(prepare_rpc_socket_path(socket().string()));
    EXPECT_TRUE(fs::is_directory(socket())); // not even an empty one is removed

    std::ofstream(temp_.path() / "file") << "x";
    // A regular file stands where a parent directory is needed, so the parents cannot be created.
    EXPECT_TRUE(prepare_rpc_socket_path((temp_.path() / "file/sockets/s.sock").string()));
}

} // namespace
} // namespace orbik::startup
