/*
 * Gives test fakes a complete Storage in which each operation shown answers
 * StorageError::not_supported. A fake derives from it and overrides the operations its test needs,
 * so a call the test did not expect comes back as an ordinary error result. No state is kept and
 * no argument is looked at.
 */
#pragma once

#include "storage/storage.hpp"

namespace orbik::storage {

// A storage that refuses every operation; a test's fake overrides only those it scripts.
class UnsupportedStorage : public Storage {
public:
    // Being a coroutine, the body runs when awaited, and the refusal arrives through co_await just
    // as a real result would.
    asio::awaitable<StorageResult<ResourceInfo>> stat(std::string) override { co_return StorageError::not_supported; }
    asio::awaitable<StorageResult<Listing>> list(std::string, ListDepth) override
    {
        co_return StorageError::not_supported;
    }
    asio::awaitable<StorageResult<SharedMemberList>> list_members(std::string) override
    {
        co_return StorageError::not_supported;
    }
    asio::awaitable<StorageResult<OpenedFile>> open_read(std::string, std::size_t) override
    {
        co_return StorageError::not_supported;
    }
    asio::awaitable<StorageResult<OpenedForWrite>> open_write(std::string) override
    {
        co_return StorageError::not_supported;
    }
    // The result holds the error in place of a pointer, so there is no upload to finish or drop.
    asio::awaitable<StorageResult<std::unique_ptr<Upload>>> begin_upload(std::string) override
    {
        co_return StorageError::not_supported;
    }
    asio::awaitable<StorageResult<std::unique_ptr<Patch>>> begin_patch(std::string) override
    {
        co_return StorageError::not_supported;
    }
    asio::awaitable<StorageResult<bool>> write_file(std::string, std::string_view) override
    {
        co_return StorageError::not_supported;
    }
    asio::awaitable<StorageResult<bool>> create_empty_file(std::string) override
    {
        co_return StorageError::not_supported;
    }
    asio::awaitable<StorageResult<void>> create_collection(std::string) override
    {
        co_return StorageError::not_supported;
    }
    // The refusal is the error of the whole call, not an entry in the list of member failures.
    asio::awaitable<StorageResult<std::vector<MemberFailure>>> remove(std::string) override
    {
        co_return StorageError::not_supported;
    }
    asio::awaitable<StorageResult<TreeOutcome>> copy(std::string, std::string, bool, bool) override
    {
        co_return StorageError::not_supported;
    }
    asio::awaitable<StorageResult<bool>> move(std::string, std::string, bool) override
    {
        co_return StorageError::not_supported;
    }
};

} // namespace orbik::storage
