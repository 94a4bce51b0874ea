#include "storage/root_directory.hpp"

#include "storage/upload_names.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <linux/magic.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

namespace orbik::storage {

namespace {

// The kernel answers EAGAIN when a rename elsewhere raced the lookup; it is safe to retry.
constexpr int k_resolve_attempts = 8;

constexpr unsigned long long k_resolve_flags = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;

// File systems whose metadata may live on another machine or in another process.
bool is_remote(long magic) noexcept
{
    constexpr long k_cifs = 0xFF534D42, k_smb2 = static_cast<long>(0xFE534D42), k_fuse = 0x65735546,
                   k_ceph = 0x00C36400, k_afs = 0x5346414F, k_9p = 0x01021997;
    switch (magic) {
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case k_cifs:
    case k_smb2:
    case k_fuse:
    case k_ceph:
    case k_afs:
    case k_9p:
        return true;
    default:
        return false;
    }
}

// One openat2 call beneath |dir|; -1 with errno set on failure.
int openat2_beneath(int dir, const char* path, int flags, mode_t mode, unsigned long long extra_resolve) noexcept
{
    open_how how{};
    how.flags = static_cast<unsigned long long>(flags | O_CLOEXEC);
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = k_resolve_flags | extra_resolve;
    long fd = ::syscall(SYS_openat2, dir, path, &how, sizeof how);
    return fd >= 0 ? static_cast<int>(fd) : -1;
}

} // namespace

int open_beneath_cached(int dir, const char* path, int flags) noexcept
{
    return openat2_beneath(dir, path, flags, 0, RESOLVE_CACHED);
}

int open_beneath(int dir, const char* path, int flags, mode_t mode) noexcept
{
    for (int attempt = 0; attempt < k_resolve_attempts; ++attempt) {
        int fd = openat2_beneath(dir, path, flags, mode, 0);
        if (fd >= 0) return fd;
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
    struct statfs fs{};
    cacheable_.store(::fstatfs(opened, &fs) == 0 && !is_remote(static_cast<long>(fs.f_type)),
                     std::memory_order_relaxed);
    int expected = -1;
    if (!fd_.compare_exchange_strong(expected, opened, std::memory_order_acq_rel)) {
        ::close(opened); // another thread opened it first
        return expected;
    }
    return opened;
}

StorageResult<UniqueFd> RootDirectory::open(std::string_view relative, int flags, mode_t mode) const
{
    if (names_upload(relative)) return StorageError::permission_denied;
    auto root = handle();
    if (!root) return root.error();
    // One lookup takes at most PATH_MAX - 1 bytes. A longer path is resolved a run of whole
    // segments at a time, each run beneath the directory the last one reached, so that every
    // file the parent-relative calls can make stays reachable. A link in a later run may
    // therefore not climb above where that run starts.
    UniqueFd step;
    int at = *root;
    while (relative.size() >= PATH_MAX) {
        auto cut = relative.rfind('/', PATH_MAX - 1);
        if (cut == std::string_view::npos || cut == 0) return StorageError::name_too_long;
        std::string run(relative.substr(0, cut));
        int fd = open_beneath(at, run.c_str(), O_PATH | O_DIRECTORY);
        if (fd < 0) return error_from_errno(errno);
        step.reset(fd);
        at = fd;
        relative.remove_prefix(cut + 1);
    }
    std::string path = relative.empty() ? std::string(".") : std::string(relative);
    int fd = open_beneath(at, path.c_str(), flags, mode);
    if (fd < 0) return error_from_errno(errno);
    return UniqueFd(fd);
}

std::optional<StorageResult<UniqueFd>> RootDirectory::open_cached(std::string_view relative, int flags) const
{
    // Before the root's handle exists, opening it may block: leave that to open().
    if (names_upload(relative)) return StorageResult<UniqueFd>(StorageError::permission_denied);
    int root = fd_.load(std::memory_order_acquire);
    if (root < 0 || !cacheable_.load(std::memory_order_relaxed)) return std::nullopt;
    char path[PATH_MAX];
    if (relative.size() >= sizeof path) return std::nullopt;
    if (relative.empty()) {
        path[0] = '.';
        path[1] = '\0';
    } else {
        relative.copy(path, relative.size());
        path[relative.size()] = '\0';
    }
    int fd = open_beneath_cached(root, path, flags);
    if (fd >= 0) return StorageResult<UniqueFd>(UniqueFd(fd));
    // EAGAIN: not cached, or a rename raced the lookup; open() retries it either way.
    if (errno == EAGAIN || errno == EINTR) return std::nullopt;
    return StorageResult<UniqueFd>(error_from_errno(errno));
}

StorageResult<ParentAndLeaf> RootDirectory::open_parent(std::string_view relative) const
{
    if (relative.empty()) return StorageError::already_exists; // the root has no parent
    auto slash = relative.rfind('/');
    std::string_view parent = slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
    std::string_view leaf = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
    if (is_upload_name(leaf)) return StorageError::permission_denied;
    auto fd = open(parent, O_PATH | O_DIRECTORY);
    if (!fd) {
        if (fd.error() == StorageError::not_found) return StorageError::no_parent;
        return fd.error();
    }
    return ParentAndLeaf{std::move(*fd), std::string(leaf)};
}

namespace {

// The kernel's name of an open file, as /proc shows it.
StorageResult<std::string> kernel_path_of(int fd)
{
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    char path[PATH_MAX];
    ssize_t n = ::readlink(link.c_str(), path, sizeof path);
    if (n < 0) return error_from_errno(errno);
    if (static_cast<std::size_t>(n) == sizeof path) return StorageError::name_too_long;
    return std::string(path, static_cast<std::size_t>(n));
}

} // namespace

StorageResult<std::string> RootDirectory::relative_path_of(int fd) const
{
    auto root = handle();
    if (!root) return root.error();
    auto root_path = kernel_path_of(*root);
    if (!root_path) return root_path.error();
    auto path = kernel_path_of(fd);
    if (!path) return path.error();
    std::string prefix = *root_path == "/" ? std::string("/") : *root_path + "/";
    if (!path->starts_with(prefix) || path->size() == prefix.size()) return StorageError::not_found;
    return path->substr(prefix.size());
}

} // namespace orbik::storage
