#pragma once

#include "storage/storage.hpp"

#include <memory>
#include <string>
#include <utility>

namespace orbik::storage {

namespace detail {
template <class Key, class Result>
class SharedReads;
} // namespace detail

// A Storage that lets the listings of one collection that wait at the same time share one
// read from the storage it wraps; every other operation passes straight through. A request
// joins the next read to start, never one already under way, so its answer shows the tree as
// it was after the request came, as a read of its own would; it waits at most for the read in
// progress to end. Reading directories is most of a large listing's cost, and clients that
// poll one folder send the same PROPFIND, or ask the file API for it, at once.
// Safe to call concurrently, as the wrapped storage must be.
class SharedListingStorage final : public Storage {
public:
    explicit SharedListingStorage(std::unique_ptr<Storage> inner);
    ~SharedListingStorage() override;

    // As the wrapped storage's list; rethrows what it threw to every request of the read.
    asio::awaitable<StorageResult<Listing>> list(std::string path, ListDepth depth) override;

    asio::awaitable<StorageResult<ResourceInfo>> stat(std::string path) override;
    // As the wrapped storage's list_members, shared in the same way.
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
    using Listings = detail::SharedReads<std::pair<std::string, ListDepth>, StorageResult<Listing>>;
    using MemberLists = detail::SharedReads<std::string, StorageResult<SharedMemberList>>;

    std::unique_ptr<Storage> inner_;
    std::unique_ptr<Listings> listings_;
    std::unique_ptr<MemberLists> member_lists_;
};

} // namespace orbik::storage
