#pragma once

#include "storage/storage_error.hpp"
#include "storage/unique_fd.hpp"
#include "storage/upload_leftovers.hpp"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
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
    RootDirectory(const RootDirectory&) = delete;
    RootDirectory& operator=(const RootDirectory&) = delete;
    ~RootDirectory();

    // Opens |relative| ("" for the root) beneath the root. Links that stay inside work; one
    // that leads out gives outside_root. A missing root gives not_found; a path naming an
    // upload temporary gives permission_denied. Paths of any length are resolved. The root
    // is the directory the path names now (see handle()): opening the root itself, or a
    // lookup that finds nothing, compares with the path first.
    StorageResult<UniqueFd> open(std::string_view relative, int flags, mode_t mode = 0) const;

    // open() for reading, done only when neither the lookup nor the status of what it finds
    // has to wait: nullopt when they might, and the caller should run open() where blocking
    // is fine. Roots on network file systems always give nullopt, since their status calls
    // may ask the server; so does a lookup that finds nothing, for open() to check the root.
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

    // Upload leftovers of this content directory, swept as directories are first written.
    UploadLeftovers& leftovers() const noexcept { return leftovers_; }

    // How long the root may be replaced by another directory at its path (renamed over, the old
    // one kept) before every operation follows it. A deleted root is noticed at once.
    static constexpr std::chrono::milliseconds k_replacement_check_interval{10};

private:
    // The root's handle, opened on first success and kept while the path names that directory:
    // a content directory that appears after start-up is served from then on, and one replaced
    // (deleted and made again, or another renamed over it) is followed. |check| compares with
    // the path now, as is done anyway when k_replacement_check_interval has passed.
    StorageResult<int> handle(bool check) const;
    // Whether the time for a comparison with the path has come.
    bool check_due() const noexcept;
    // The handle of what the path names now.
    StorageResult<int> follow_path() const;
    StorageResult<UniqueFd> open_from(int root, std::string_view relative, int flags, mode_t mode) const;

    std::filesystem::path path_;
    // Once opened, this number always names the root's handle: a replacement is put in its
    // place with dup3, so a number a caller loaded never comes to name another file.
    mutable std::atomic<int> fd_{-1};
    mutable std::atomic<bool> present_{false};                // false: the path names nothing now
    mutable std::atomic<bool> cacheable_{false};              // whether open_cached may answer for this root
    mutable std::atomic<std::uint64_t> device_{0}, inode_{0}; // of the directory behind fd_
    mutable std::atomic<std::int64_t> next_check_{0};         // steady clock, in nanoseconds
    mutable std::mutex switch_mutex_;                         // one replacement at a time
    mutable UploadLeftovers leftovers_;
};

} // namespace orbik::storage
