#pragma once

// A small content directory for storage and WebDAV tests, in a fresh temporary directory:
//   notes.txt            "hello notes\n"
//   .hidden              a hidden file
//   run.sh               an executable file (mode 0700)
//   docs/a.md            "# A\n"
//   docs/sub/deep.txt    "deep\n"
//   inside_link    ->    docs/a.md        (a link that stays inside)
//   docs/up_link   ->    ../notes.txt     (a relative link that climbs but stays inside)
//   dir_link       ->    docs             (a link to a collection)
//   escape_link    ->    ../outside/secret.txt  (a link leading out of the root)
//   absolute_link  ->    <outside>/secret.txt   (an absolute link leading out)
// Beside the root, outside/secret.txt holds "secret\n".

#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <type_traits>

namespace orbik::testing {

class FixtureTree {
public:
    FixtureTree()
    {
        std::random_device rd;
        base_ = std::filesystem::temp_directory_path() /
            ("orbik-dav-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
        root_ = base_ / "root";
        std::filesystem::create_directories(root_ / "docs" / "sub");
        std::filesystem::create_directories(base_ / "outside");
        write(base_ / "outside" / "secret.txt", "secret\n");
        write(root_ / "notes.txt", "hello notes\n");
        write(root_ / ".hidden", "h");
        write(root_ / "run.sh", "#!/bin/sh\n");
        ::chmod((root_ / "run.sh").c_str(), 0700);
        write(root_ / "docs" / "a.md", "# A\n");
        write(root_ / "docs" / "sub" / "deep.txt", "deep\n");
        std::filesystem::create_symlink("docs/a.md", root_ / "inside_link");
        std::filesystem::create_symlink("../notes.txt", root_ / "docs" / "up_link");
        std::filesystem::create_symlink("docs", root_ / "dir_link");
        std::filesystem::create_symlink("../outside/secret.txt", root_ / "escape_link");
        std::filesystem::create_symlink(base_ / "outside" / "secret.txt", root_ / "absolute_link");
    }
    ~FixtureTree()
    {
        std::error_code ignored;
        std::filesystem::remove_all(base_, ignored);
    }
    FixtureTree(const FixtureTree&) = delete;
    FixtureTree& operator=(const FixtureTree&) = delete;

    const std::filesystem::path& root() const { return root_; }
    const std::filesystem::path& base() const { return base_; }

    static void write(const std::filesystem::path& path, const std::string& content)
    {
        std::ofstream out(path, std::ios::binary);
        out << content;
    }
    static std::string read(const std::filesystem::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static unsigned mode_of(const std::filesystem::path& path)
    {
        struct stat st {};
        ::lstat(path.c_str(), &st);
        return st.st_mode & 07777;
    }

private:
    std::filesystem::path base_;
    std::filesystem::path root_;
};

// Runs |awaitable| to completion on a fresh io_context and returns its value.
template <class T>
T run_sync(boost::asio::awaitable<T> awaitable)
{
    namespace asio = boost::asio;
    asio::io_context io;
    std::exception_ptr error;
    if constexpr (std::is_void_v<T>) {
        asio::co_spawn(io, std::move(awaitable), [&](std::exception_ptr e) { error = e; });
        io.run();
        if (error) std::rethrow_exception(error);
    } else {
        // co_spawn's own completion needs a default-constructible value; ours need not be.
        std::optional<T> out;
        auto keep = [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(awaitable)); };
        asio::co_spawn(io, keep(), [&](std::exception_ptr e) { error = e; });
        io.run();
        if (error) std::rethrow_exception(error);
        return std::move(*out);
    }
}

} // namespace orbik::testing
