/*
 * Flushes files and directories, restarting a flush that a signal interrupted and returning any
 * other failure as a StorageError. A directory takes the same fsync path as a file, but through a
 * descriptor opened here, so the caller's own handle need not be one that fsync accepts.
 */
#include "storage/durability.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace orbik::storage {

StorageResult<void> sync_data(int fd) noexcept
{
    while (::fdatasync(fd) != 0)
        if (errno != EINTR) return error_from_errno(errno);
    return {};
}

StorageResult<void> sync_file(int fd) noexcept
{
    while (::fsync(fd) != 0)
        if (errno != EINTR) return error_from_errno(errno);
    return {};
}

StorageResult<DirectorySync> DirectorySync::open(int dir) noexcept
{
    // fsync refuses an O_PATH handle: a real one of the same directory is needed.
    int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return error_from_errno(errno);
    return DirectorySync(UniqueFd(fd));
}

StorageResult<void> DirectorySync::sync() const noexcept { return sync_file(fd_.get()); }

StorageResult<void> sync_directory(int dir) noexcept
{
    auto handle = DirectorySync::open(dir);
    if (!handle) return handle.error();
    return handle->sync();
}

} // namespace orbik::storage
