#pragma once

#include "runtime/blocking_pool.hpp"
#include "storage/parallel_parts.hpp"
#include "storage/root_directory.hpp"
#include "storage/storage.hpp"

#include <filesystem>

namespace orbik::storage {

// Storage on the local file system below one root directory. Every path is resolved beneath
// the root's directory handle (see RootDirectory). Every system call that may wait on a disk
// runs on |pool|; reads that the kernel's caches can answer at once are made in place.
// The lookups of a large listing are shared out among the pool's spare threads.
// Short changes to directories (creating an upload's temporary file) go through one lane of
// the pool: the kernel makes them one at a time per directory anyway. What ends with a flush to
// the disk runs as waiting work (BlockingPool::run_waiting), with a thread of its own, so that
// concurrent writers share the journal's commits.
// New files get mode 0600 and new collections 0700, each reduced by the umask.
class LocalStorage final : public Storage {
public:
    // |root| need not exist yet; until it does, every operation reports not_found.
    LocalStorage(std::filesystem::path root, runtime::BlockingPool& pool);

    asio::awaitable<StorageResult<ResourceInfo>> stat(std::string path) override;
    asio::awaitable<StorageResult<Listing>> list(std::string path, ListDepth depth) override;
    asio::awaitable<StorageResult<SharedMemberList>> list_members(std::string path) override;
    asio::awaitable<StorageResult<OpenedFile>> open_read(std::string path, std::size_t preload_limit) override;
    asio::awaitable<StorageResult<OpenedForWrite>> open_write(std::string path) override;
    asio::awaitable<StorageResult<std::unique_ptr<Upload>>> begin_upload(std::string path) override;
    asio::awaitable<StorageResult<std::unique_ptr<Patch>>> begin_patch(std::string path) override;
    asio::awaitable<StorageResult<bool>> write_file(std::string path, std::string_view data) override;
    asio::awaitable<StorageResult<bool>> create_empty_file(std::string path) override;
    asio::awaitable<StorageResult<void>> create_collection(std::string path) override;
    asio::awaitable<StorageResult<std::vector<MemberFailure>>> remove(std::string path) override;
    asio::awaitable<StorageResult<TreeOutcome>> copy(std::string from, std::string to, bool recursive,
                                                     bool overwrite) override;
    asio::awaitable<StorageResult<bool>> move(std::string from, std::string to, bool overwrite) override;

private:
    RootDirectory root_;
    runtime::BlockingPool& pool_;
    runtime::BlockingPool::Lane changes_;
    HelperThreads lookup_helpers_; // the pool's spare threads, for the lookups of large listings
};

} // namespace orbik::storage
