#pragma once

// Temporary upload files that a process ended mid-upload (killed, or the machine stopped) left
// behind. A live upload holds an exclusive flock on its temporary file from creation until the
// rename or removal that ends it; the kernel drops the lock when the process ends, however it
// ends, and whichever server holds it, in whatever PID namespace. So a temporary file that can
// be locked belongs to no running upload and may go. (A name with a PID and start time would
// judge wrongly across PID namespaces or after PID reuse; one with a per-run id would need a
// registry of live runs.)

#include "storage/file_status.hpp"
#include "storage/storage_error.hpp"

#include <cstddef>
#include <functional>
#include <mutex>
#include <unordered_set>

namespace orbik::storage {

// Marks the new temporary file |fd| as in flight; it stays so while |fd| is open. Fails
// (with not_found) when a sweep took the file between its creation and this call: the caller
// then removes it, if it is still there, and makes another.
StorageResult<void> hold_upload_temporary(int fd) noexcept;

// Removes the upload temporary |name| in the directory |dir| unless a live upload holds it.
void remove_if_abandoned(int dir, const char* name) noexcept;

// The directories swept since start-up: each is swept the first time something is written to
// it, so a leftover from an earlier run goes without a walk of the tree at start.
class UploadLeftovers {
public:
    // Removes the abandoned temporaries in the directory |dir| (any handle of it, O_PATH
    // too) unless it was swept before.
    void sweep_once(int dir);

private:
    struct IdHash {
        std::size_t operator()(const FileId& id) const noexcept
        {
            return std::hash<std::uint64_t>{}(id.inode * 31 + id.device);
        }
    };
    // Past this many, the record starts again: a directory swept twice costs only a read.
    static constexpr std::size_t k_max_remembered = 1 << 16;

    std::mutex mutex_;
    std::unordered_set<FileId, IdHash> swept_;
};

} // namespace orbik::storage
