#include "storage/root_directory.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace orbik::storage {

namespace {

// The kernel answers EAGAIN when a rename elsewhere raced the lookup; it is safe to retry.
constexpr int k_resolve_attempts = 8;

} // namespace

int open_beneath(int dir, const char* path, int flags, mode_t mode) noexcept
{
    open_how how{};
    how.flags = static_cast<unsigned long long>(flags | O_CLOEXEC);
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (int attempt = 0; attempt < k_resolve_attempts; ++attempt) {
        long fd = ::syscall(SYS_openat2, dir, path, &how, sizeof how);
        if (fd >= 0) return static_cast<int>(fd);
        if (errno != EAGAIN && errno != EINTR) return -1;
    }
    return -1;
}

RootDirectory::RootDirectory(std::filesystem::path path) : path_(std::move(path)) {}

RootDirectory::~RootDirectory()
{
    int fd = fd_.load();
    if (fd >= 0) ::close(fd);
}

StorageResult<int> RootDirectory::handle() const
{
    int fd = fd_.load(std::memory_order_acquire);
    if (fd >= 0) return fd;
    int opened = ::open(path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (opened < 0) return error_from_errno(errno);
    int expected = -1;
    if (!fd_.compare_exchange_strong(expected, opened, std::memory_order_acq_rel)) {
        ::close(opened); // another thread opened it first
        return expected;
    }
    return opened;
}

StorageResult<UniqueFd> RootDirectory::open(std::string_view relative, int flags, mode_t mode) const
{
    auto root = handle();
    if (!root) return root.error();
    std::string path = relative.empty() ? std::string(".") : std::string(relative);
    int fd = open_beneath(*root, path.c_str(), flags, mode);
    if (fd < 0) return error_from_errno(errno);
    return UniqueFd(fd);
}

StorageResult<ParentAndLeaf> RootDirectory::open_parent(std::string_view relative) const
{
    if (relative.empty()) return StorageError::already_exists; // the root has no parent
    auto slash = relative.rfind('/');
    std::string_view parent = slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
    std::string_view leaf = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
    auto fd = open(parent, O_PATH | O_DIRECTORY);
    if (!fd) {
        if (fd.error() == StorageError::not_found) return StorageError::no_parent;
        return fd.error();
    }
    return ParentAndLeaf{std::move(*fd), std::string(leaf)};
}

} // namespace orbik::storage
