#pragma once

#include "storage/storage.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace orbik::storage {

// A Storage that lets the listings of one collection that wait at the same time share one
// read from the storage it wraps; every other operation passes straight through. A request
// joins the next read to start, never one already under way, so its answer shows the tree as
// it was after the request came, as a read of its own would; it waits at most for the read in
// progress to end. Reading directories is most of a large PROPFIND's cost, and clients that
// poll one folder send the same PROPFIND at once.
// Safe to call concurrently, as the wrapped storage must be.
class SharedListingStorage final : public Storage {
public:
    explicit SharedListingStorage(std::unique_ptr<Storage> inner);
    ~SharedListingStorage() override;

    // As the wrapped storage's list; rethrows what it threw to every request of the read.
    asio::awaitable<StorageResult<Listing>> list(std::string path, ListDepth depth) override;

    asio::awaitable<StorageResult<ResourceInfo>> stat(std::string path) override;
    asio::awaitable<StorageResult<MemberList>> list_members(std::string path) override;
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
    struct Group;
    using Key = std::pair<std::string, ListDepth>;
    struct Slot {
        std::shared_ptr<Group> running; // its read has begun: no one may join it
        std::shared_ptr<Group> next;    // waiting for |running| to end; its first member reads
    };

    void finish(const Key& key, const std::shared_ptr<Group>& group);

    std::unique_ptr<Storage> inner_;
    std::mutex mutex_;
    std::map<Key, Slot> slots_;
};

} // namespace orbik::storage
