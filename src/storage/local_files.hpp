#pragma once

// The file operations behind LocalStorage. Each function does its system calls on the calling
// thread; LocalStorage runs them on the blocking pool, except the *_cached ones, which never
// wait on a disk and may run anywhere.

#include "storage/resource_info.hpp"
#include "storage/root_directory.hpp"
#include "storage/storage_error.hpp"
#include "storage/unique_fd.hpp"
#include "storage/upload_names.hpp"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace orbik::storage {

StorageResult<ResourceInfo> stat_resource(const RootDirectory& root, std::string_view path);

struct OpenForReading {
    ResourceInfo info;
    std::optional<std::string> content; // the whole file, when preloaded
    UniqueFd fd;                        // open when not preloaded and not a collection
};

StorageResult<OpenForReading> open_for_reading(const RootDirectory& root, std::string_view path,
                                               std::size_t preload_limit);

// open_for_reading when the lookup, the status and (for a preloaded file) the content are all
// in the kernel's caches; nullopt when some step would have to wait, and nothing is kept.
std::optional<StorageResult<OpenForReading>> open_for_reading_cached(const RootDirectory& root, std::string_view path,
                                                                     std::size_t preload_limit);

struct OpenForWriting {
    ResourceInfo info;
    UniqueFd fd;
};

StorageResult<OpenForWriting> open_for_writing(const RootDirectory& root, std::string_view path);

StorageResult<std::size_t> read_at(int fd, std::uint64_t offset, std::span<char> buf) noexcept;
// read_at of the bytes already in the page cache; nullopt when the first of them is not.
std::optional<StorageResult<std::size_t>> read_at_cached(int fd, std::uint64_t offset, std::span<char> buf) noexcept;
// sendfile(2) of up to |max| bytes at |offset| from |fd| to the non-blocking |socket|, as
// FileReader::send_to describes.
StorageResult<std::size_t> send_file_to(int socket, int fd, std::uint64_t offset, std::size_t max) noexcept;
StorageResult<void> write_all_at(int fd, std::uint64_t offset, std::span<const char> data) noexcept;

// Copies everything from |in| (at its start) to |out|, in the kernel where it can.
StorageResult<void> copy_contents(int in, int out) noexcept;

// A file created under a hidden temporary name in |dir| (mode 0600 before the umask), to be
// renamed over its target once complete, and held as an upload in flight until then (see
// upload_leftovers.hpp). Removed on destruction unless committed.
class TemporaryFile {
public:
    static StorageResult<TemporaryFile> create(int dir);
    TemporaryFile(TemporaryFile&& other) noexcept
        : dir_(other.dir_), name_(std::exchange(other.name_, {})), fd_(std::move(other.fd_))
    {}
    TemporaryFile& operator=(TemporaryFile&&) = delete;
    ~TemporaryFile() { discard(); }

    int fd() const noexcept { return fd_.get(); }
    // Sets |mode|, flushes the content to the disk, renames the file to |leaf| in |dir| (the
    // same directory) and syncs that directory, so that the new content is on stable storage
    // when it returns. On failure before the rename the file is removed and the target is
    // unchanged; a failed final sync is reported with the rename made.
    StorageResult<void> commit(int dir, std::string_view leaf, std::optional<mode_t> mode);
    void discard() noexcept;

private:
    TemporaryFile(int dir, std::string name, UniqueFd fd) : dir_(dir), name_(std::move(name)), fd_(std::move(fd)) {}

    int dir_ = -1; // borrowed: the owner keeps the directory open
    std::string name_;
    UniqueFd fd_;
};

// The blocking half of an Upload: the parent's handle, the target's name and former state,
// and the temporary file being filled.
class PendingUpload {
public:
    static StorageResult<PendingUpload> begin(const RootDirectory& root, std::string_view path);

    const std::optional<ResourceInfo>& existing() const noexcept { return existing_; }
    StorageResult<void> write(std::span<const char> data) noexcept;
    StorageResult<void> commit();
    void discard() noexcept;

private:
    PendingUpload(ParentAndLeaf target, TemporaryFile temp) : target_(std::move(target)), temp_(std::move(temp)) {}

    ParentAndLeaf target_; // declared first: |temp_| borrows its directory handle
    TemporaryFile temp_;
    std::optional<ResourceInfo> existing_;
    std::optional<mode_t> keep_mode_;
};

// The blocking half of a Patch: a hidden copy of an existing file made beside it (beside a
// link's final target, so that the link stays a link), changed at will and renamed over the
// file on commit.
class PendingPatch {
public:
    static StorageResult<PendingPatch> begin(const RootDirectory& root, std::string_view path);

    const ResourceInfo& original() const noexcept { return original_; }
    StorageResult<void> write_at(std::uint64_t offset, std::span<const char> data) noexcept;
    StorageResult<void> commit();
    void discard() noexcept;

private:
    PendingPatch(ParentAndLeaf target, TemporaryFile temp, ResourceInfo original, mode_t mode)
        : target_(std::move(target)), temp_(std::move(temp)), original_(original), mode_(mode)
    {}

    ParentAndLeaf target_; // declared first: |temp_| borrows its directory handle
    TemporaryFile temp_;
    ResourceInfo original_;
    mode_t mode_;
};

StorageResult<bool> create_empty_file(const RootDirectory& root, std::string_view path);
StorageResult<void> create_collection(const RootDirectory& root, std::string_view path);

} // namespace orbik::storage
