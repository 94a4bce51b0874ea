#include "storage/upload_leftovers.hpp"

#include "storage/root_directory.hpp"
#include "storage/tree_walk.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace orbik::storage {

StorageResult<void> hold_upload_temporary(int fd) noexcept
{
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        // A sweep holds it for a look, and will remove it.
        if (errno == EWOULDBLOCK) return StorageError::not_found;
        // The file system has no locks: sweeps cannot take one either and leave every file alone.
        return {};
    }
    auto st = status_at(fd, "", AT_EMPTY_PATH);
    if (!st) return st.error();
    if (st->stx_nlink == 0) return StorageError::not_found; // swept before the lock was taken
    return {};
}

void remove_if_abandoned(int dir, const char* name) noexcept
{
    // Opened for reading only to take the lock; a file we may not read is left alone.
    int fd = ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    UniqueFd held(fd);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return; // in flight
    auto opened = status_at(fd, "", AT_EMPTY_PATH);
    auto named = status_at(dir, name, AT_SYMLINK_NOFOLLOW);
    // The name may have been renamed into place or removed since it was opened.
    if (!opened || !named || !S_ISREG(opened->stx_mode) || id_from(*opened) != id_from(*named)) return;
    ::unlinkat(dir, name, 0);
}

void UploadLeftovers::sweep_once(int dir)
{
    auto id = id_of(dir);
    if (!id) return;
    {
        std::lock_guard lock(mutex_);
        if (swept_.size() >= k_max_remembered) swept_.clear();
        if (!swept_.insert(*id).second) return;
    }
    int fd = open_beneath(dir, ".", O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    (void)detail::for_each_member(UniqueFd(fd), detail::Uploads::sweep, [](int, const dirent&) {});
}

} // namespace orbik::storage
