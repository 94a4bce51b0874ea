/*
 * Works out where the back end's Unix socket belongs and clears that spot. The home directory
 * comes from the first source that yields a non-empty string, and the fixed relative path is
 * appended to it. Preparation creates the parents first and removes the old entry last, stopping
 * at the first error.
 */
#include "main/rpc_socket_path.hpp"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orbik::startup {

namespace {

constexpr std::string_view k_relative_socket_path = "orbik/var/sockets/orbik_editor_ui.sock";
constexpr std::string_view k_fallback_home = "/tmp";
constexpr long k_fallback_passwd_buffer = 512;

std::optional<std::string> user_database_home()
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system names no size.
    if (size <= 0) size = k_fallback_passwd_buffer;
    std::vector<char> buffer(static_cast<std::size_t>(size));
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
    if (!found->pw_dir || *found->pw_dir == '\0') return std::nullopt;
    // pw_dir points into buffer, which dies on return, so the text is copied out.
    return std::string(found->pw_dir);
}

std::string home_directory()
{
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (auto home = user_database_home()) return *home;
    return std::string(k_fallback_home);
}

} // namespace

std::string rpc_socket_path()
{
    std::string path = home_directory();
    // back() needs a non-empty string, which home_directory guarantees; "/root" and "/root/" both
    // lead to "/root/orbik/...".
    if (path.back() != '/') path += '/';
    path += k_relative_socket_path;
    return path;
}

std::error_code prepare_rpc_socket_path(const std::string& socket_path)
{
    std::error_code ec;
    const auto parent = std::filesystem::path(socket_path).parent_path();
    if (!parent.empty()) {
        std::filesystem::create_directories(parent, ec);
        if (ec) return ec;
    }
    // stat follows links, so a dangling link counts as absent; unlink then removes the entry
    // itself and, unlike remove(), refuses a directory instead of deleting an empty one.
    struct stat info {};
    if (::stat(socket_path.c_str(), &info) == 0 && ::unlink(socket_path.c_str()) != 0)
        return {errno, std::system_category()};
    return {};
}

} // namespace orbik::startup
