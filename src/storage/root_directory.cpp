#include "storage/root_directory.hpp"

#include "storage/file_status.hpp"
#include "storage/upload_names.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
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
    case k_9p: return true;
    default: return false;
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

namespace {

std::int64_t steady_now_ns() noexcept
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool finds_nothing(StorageError error) noexcept { return error == StorageError::not_found; }

} // namespace

RootDirectory::~RootDirectory()
{
    int fd = fd_.load();
    if (fd >= 0) ::close(fd);
}

bool RootDirectory::check_due() const noexcept
{
    return steady_now_ns() >= next_check_.load(std::memory_order_relaxed);
}

StorageResult<int> RootDirectory::handle(bool check) const
{
    int fd = fd_.load(std::memory_order_acquire);
    if (fd >= 0 && present_.load(std::memory_order_acquire) && !check) {
        std::int64_t due = next_check_.load(std::memory_order_relaxed);
        std::int64_t now = steady_now_ns();
        if (now < due) return fd;
        // One caller makes the periodic comparison; the others go on with the handle.
        std::int64_t next = now + std::chrono::nanoseconds(k_replacement_check_interval).count();
        if (!next_check_.compare_exchange_strong(due, next, std::memory_order_relaxed)) return fd;
    }
    return follow_path();
}

StorageResult<int> RootDirectory::follow_path() const
{
    int fd = fd_.load(std::memory_order_acquire);
    if (fd >= 0 && present_.load(std::memory_order_acquire)) {
        // The cheap comparison first: a status call of the path, no open.
        struct statx st {};
        if (::statx(AT_FDCWD, path_.c_str(), 0, STATX_TYPE | STATX_INO, &st) == 0) {
            FileId now = id_from(st);
            if (now.device == device_.load(std::memory_order_relaxed) &&
                now.inode == inode_.load(std::memory_order_relaxed))
                return fd;
        } else if (errno != ENOENT && errno != ENOTDIR) {
            return fd; // cannot tell now: keep serving what was there
        }
    }
    std::lock_guard lock(switch_mutex_);
    int opened = ::open(path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (opened < 0) {
        int error = errno;
        // The path names nothing now: nor is the old directory served.
        if (error == ENOENT || error == ENOTDIR) present_.store(false, std::memory_order_release);
        return error_from_errno(error);
    }
    UniqueFd fresh(opened);
    auto id = id_of(opened);
    if (!id) return id.error();
    struct statfs fs {};
    bool cacheable = ::fstatfs(opened, &fs) == 0 && !is_remote(static_cast<long>(fs.f_type));
    fd = fd_.load(std::memory_order_acquire);
    if (fd < 0) {
        fd = fresh.release();
    } else if (::dup3(fresh.get(), fd, O_CLOEXEC) < 0) {
        return error_from_errno(errno);
    }
    device_.store(id->device, std::memory_order_relaxed);
    inode_.store(id->inode, std::memory_order_relaxed);
    cacheable_.store(cacheable, std::memory_order_relaxed);
    next_check_.store(steady_now_ns() + std::chrono::nanoseconds(k_replacement_check_interval).count(),
                      std::memory_order_relaxed);
    fd_.store(fd, std::memory_order_release);
    present_.store(true, std::memory_order_release);
    return fd;
}

StorageResult<UniqueFd> RootDirectory::open(std::string_view relative, int flags, mode_t mode) const
{
    if (names_upload(relative)) return StorageError::permission_denied;
    auto root = handle(relative.empty());
    if (!root) return root.error();
    auto opened = open_from(*root, relative, flags, mode);
    if (opened || !finds_nothing(opened.error()) || relative.empty()) return opened;
    // Nothing there may mean the tree was deleted with its root: look again in what the path
    // names now.
    auto now = handle(true);
    if (!now) return opened;
    return open_from(*now, relative, flags, mode);
}

StorageResult<UniqueFd> RootDirectory::open_from(int root, std::string_view relative, int flags, mode_t mode) const
{
    // One lookup takes at most PATH_MAX - 1 bytes. A longer path is resolved a run of whole
    // segments at a time, each run beneath the directory the last one reached, so that every
    // file the parent-relative calls can make stays reachable. A link in a later run may
    // therefore not climb above where that run starts.
    UniqueFd step;
    int at = root;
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
    if (names_upload(relative)) return StorageResult<UniqueFd>(StorageError::permission_denied);
    // Before the root's handle exists, opening it may block; the root itself and a due
    // comparison with the path are open()'s to make: leave those to it.
    int root = fd_.load(std::memory_order_acquire);
    if (root < 0 || !present_.load(std::memory_order_acquire) || !cacheable_.load(std::memory_order_relaxed) ||
        relative.empty() || check_due())
        return std::nullopt;
    char path[PATH_MAX];
    if (relative.size() >= sizeof path) return std::nullopt;
    relative.copy(path, relative.size());
    path[relative.size()] = '\0';
    int fd = open_beneath_cached(root, path, flags);
    if (fd >= 0) return StorageResult<UniqueFd>(UniqueFd(fd));
    // EAGAIN: not cached, or a rename raced the lookup; open() retries it either way.
    if (errno == EAGAIN || errno == EINTR) return std::nullopt;
    auto error = error_from_errno(errno);
    if (finds_nothing(error)) return std::nullopt;
    return StorageResult<UniqueFd>(error);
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
    auto root = handle(false);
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
