#pragma once

#include "storage/resource_info.hpp"
#include "storage/storage_error.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>

namespace orbik::storage {

// Status of |name| in |dir| (or of |dir| itself with an empty name and AT_EMPTY_PATH), with
// the birth time when the file system keeps one.
StorageResult<struct statx> status_at(int dir, const char* name, int flags) noexcept;

ResourceInfo info_from(const struct statx& st) noexcept;

// The device and inode of a file: the same for every path that leads to it.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileId&) const = default;
};

inline FileId id_from(const struct statx& st) noexcept
{
    return {(std::uint64_t{st.stx_dev_major} << 32) | st.stx_dev_minor, st.stx_ino};
}

// The id of the open file |fd|.
StorageResult<FileId> id_of(int fd) noexcept;

// Only regular files and directories are served; devices, pipes and sockets are not, since
// reading a pipe would hold a pool thread forever.
inline bool is_servable(unsigned mode) noexcept { return S_ISREG(mode) || S_ISDIR(mode); }

} // namespace orbik::storage
