#pragma once

// Flushes to stable storage, for changes that an answer acknowledges. Each call blocks until
// the device has the data, so callers run them on the blocking pool, and never under a lock
// that other writers wait for: concurrent callers then share the file system's journal
// commits instead of waiting for one each.

#include "storage/storage_error.hpp"
#include "storage/unique_fd.hpp"

#include <utility>

namespace orbik::storage {

// The content of the open file |fd| and what is needed to read it back (its size).
StorageResult<void> sync_data(int fd) noexcept;

// The content and every attribute of the open file |fd|.
StorageResult<void> sync_file(int fd) noexcept;

// A directory opened for syncing its entries: the handle a rename or an unlink in it needs
// afterwards, taken before the change so that a directory that cannot be synced refuses the
// change rather than reporting its failure after it was made.
class DirectorySync {
public:
    // |dir| may be an O_PATH handle.
    static StorageResult<DirectorySync> open(int dir) noexcept;

    // The directory's entries (names created, renamed or removed in it).
    StorageResult<void> sync() const noexcept;

private:
    explicit DirectorySync(UniqueFd fd) noexcept : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

// Opens |dir| as DirectorySync does and syncs it at once, after a change.
StorageResult<void> sync_directory(int dir) noexcept;

} // namespace orbik::storage
