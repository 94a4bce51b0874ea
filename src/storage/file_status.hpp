#pragma once

#include "storage/resource_info.hpp"
#include "storage/storage_error.hpp"

#include <fcntl.h>
#include <sys/stat.h>

namespace orbik::storage {

// Status of |name| in |dir| (or of |dir| itself with an empty name and AT_EMPTY_PATH), with
// the birth time when the file system keeps one.
StorageResult<struct statx> status_at(int dir, const char* name, int flags) noexcept;

ResourceInfo info_from(const struct statx& st) noexcept;

// Only regular files and directories are served; devices, pipes and sockets are not, since
// reading a pipe would hold a pool thread forever.
inline bool is_servable(unsigned mode) noexcept { return S_ISREG(mode) || S_ISDIR(mode); }

} // namespace orbik::storage
