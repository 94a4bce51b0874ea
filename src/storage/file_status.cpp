/*
 * Asks statx about files and turns the answers into the storage layer's types: a full
 * ResourceInfo, or only the device and inode for telling whether two handles lead to the same
 * file.
 */
#include "storage/file_status.hpp"

#include <cerrno>

namespace orbik::storage {

namespace {

constexpr unsigned k_status_mask =
    STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_ATIME | STATX_MTIME | STATX_CTIME | STATX_BTIME;

Timestamp timestamp(const statx_timestamp& t) noexcept { return {t.tv_sec, t.tv_nsec}; }

} // namespace

StorageResult<struct statx> status_at(int dir, const char* name, int flags) noexcept
{
    struct statx st {};
    if (::statx(dir, name, flags | AT_STATX_SYNC_AS_STAT, k_status_mask, &st) != 0) return error_from_errno(errno);
    return st;
}

StorageResult<FileId> id_of(int fd) noexcept
{
    struct statx st {};
    // Only the inode is requested, since statx fills in the device numbers whatever the mask.
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_INO, &st) != 0) return error_from_errno(errno);
    return id_from(st);
}

ResourceInfo info_from(const struct statx& st) noexcept
{
    ResourceInfo info;
    info.is_collection = S_ISDIR(st.stx_mode);
    info.owner_executable = (st.stx_mode & S_IXUSR) != 0;
    info.size = st.stx_size;
    info.inode = st.stx_ino;
    info.modified = timestamp(st.stx_mtime);
    info.accessed = timestamp(st.stx_atime);
    info.changed = timestamp(st.stx_ctime);
    // Without this bit the field holds no birth time, so created keeps its default.
    if (st.stx_mask & STATX_BTIME) info.created = timestamp(st.stx_btime);
    return info;
}

} // namespace orbik::storage
