#pragma once

#include "storage/storage_error.hpp"
#include "storage/unique_fd.hpp"

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orbik::storage {

// Opens |path| relative to the directory |dir| with openat2 and RESOLVE_BENEATH |
// RESOLVE_NO_MAGICLINKS: neither "..", nor an absolute or climbing symbolic link, nor a rename
// racing the lookup can lead outside |dir|. Returns the descriptor, or -1 with errno set
// (EXDEV for an attempt to leave |dir|).
int open_beneath(int dir, const char* path, int flags, mode_t mode = 0) noexcept;

// The same lookup in one attempt that never waits on a disk or a network (RESOLVE_CACHED):
// -1 with EAGAIN when some part of |path| is not in the kernel's caches.
int open_beneath_cached(int dir, const char* path, int flags) noexcept;

struct ParentAndLeaf {
    UniqueFd parent; // an O_PATH handle of the parent collection
    std::string leaf;
};

// The content directory, and the one place where relative paths are turned into open files.
// Every access of LocalStorage goes through open() or open_parent().
class RootDirectory {
public:
    explicit RootDirectory(std::filesystem::path path);
    ~RootDirectory();
    RootDirectory(const RootDirectory&) = delete;
    RootDirectory& operator=(const RootDirectory&) = delete;

    // Opens |relative| ("" for the root) beneath the root. Links that stay inside work; one
    // that leads out gives outside_root. A missing root gives not_found; a path naming an
    // upload temporary gives permission_denied. Paths of any length are resolved.
    StorageResult<UniqueFd> open(std::string_view relative, int flags, mode_t mode = 0) const;

    // open() for reading, done only when neither the lookup nor the status of what it finds
    // has to wait: nullopt when they might, and the caller should run open() where blocking
    // is fine. Roots on network file systems always give nullopt, since their status calls
    // may ask the server.
    std::optional<StorageResult<UniqueFd>> open_cached(std::string_view relative, int flags) const;

    // Resolves the parent collection of |relative|, which must not be the root. A parent
    // that is missing or is a file gives no_parent. The leaf itself is not looked at, so
    // callers can act on a link without following it; an upload name gives permission_denied.
    StorageResult<ParentAndLeaf> open_parent(std::string_view relative) const;

    // The path below the root by which the kernel names |fd| now, an open file found beneath
    // the root: how a link's final target is reached. not_found when that name is not below
    // the root (the file was removed or moved out). The name is only a lookup hint: whoever
    // acts on it must check that it still leads to |fd|'s file.
    StorageResult<std::string> relative_path_of(int fd) const;

private:
    // The root's handle, opened on first success and kept, so that a content directory that
    // appears after start-up is served from then on.
    StorageResult<int> handle() const;

    std::filesystem::path path_;
    mutable std::atomic<int> fd_{-1};
    // Set with fd_: whether open_cached may answer for this root.
    mutable std::atomic<bool> cacheable_{false};
};

} // namespace orbik::storage
