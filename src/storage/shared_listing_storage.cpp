#include "storage/shared_listing_storage.hpp"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

namespace orbik::storage {

namespace {

// A suspended request; resumed with true when it is to make the read itself.
struct Waiter {
    asio::any_completion_handler<void(bool)> resume;
    asio::executor_work_guard<asio::any_io_executor> work;

    void wake(bool read) &&
    {
        auto ex = work.get_executor();
        asio::post(ex, [resume = std::move(resume), read]() mutable { std::move(resume)(read); });
    }
};

} // namespace

namespace detail {

// The reads of one kind: requests for the same key that wait at the same time share one.
template <class Key, class Result>
class SharedReads {
public:
    // The result of |read|(key), from a read that began after this call, shared with the
    // requests for |key| that wait meanwhile; rethrows what the read threw to each of them.
    template <class Read>
    asio::awaitable<Result> share(Key key, Read read);

private:
    struct Group {
        std::vector<Waiter> waiters; // guarded by |mutex_|
        std::optional<Result> result;
        std::exception_ptr error;
    };
    struct Slot {
        std::shared_ptr<Group> running; // its read has begun: no one may join it
        std::shared_ptr<Group> next;    // waiting for |running| to end; its first member reads
    };

    void finish(const Key& key, const std::shared_ptr<Group>& group);

    std::mutex mutex_;
    std::map<Key, Slot> slots_;
};

template <class Key, class Result>
template <class Read>
asio::awaitable<Result> SharedReads<Key, Result>::share(Key key, Read read)
{
    std::shared_ptr<Group> group;
    // With no read under way this request starts one at once.
    auto start = [&]() -> bool {
        Slot& slot = slots_[key];
        if (slot.running) return false;
        slot.running = group = std::make_shared<Group>();
        return true;
    };
    bool reads;
    {
        std::lock_guard lock(mutex_);
        reads = start();
    }
    if (!reads) {
        auto initiate = [&](auto handler) {
            auto work = asio::make_work_guard(asio::get_associated_executor(handler));
            Waiter waiter{std::move(handler), std::move(work)};
            {
                std::lock_guard lock(mutex_);
                // The read under way may have ended since the look above. A waiting group
                // is joined in the same step that makes it, so none is ever left empty.
                if (!start()) {
                    Slot& slot = slots_[key];
                    if (!slot.next) slot.next = std::make_shared<Group>();
                    group = slot.next;
                    group->waiters.push_back(std::move(waiter));
                    return;
                }
            }
            std::move(waiter).wake(true);
        };
        reads = co_await asio::async_initiate<const asio::use_awaitable_t<>, void(bool)>(initiate, asio::use_awaitable);
    }
    if (reads) {
        // Should this coroutine be destroyed while it reads, its group still ends.
        struct Finisher {
            SharedReads* self;
            const Key& key;
            const std::shared_ptr<Group>& group;
            ~Finisher()
            {
                if (!group->result && !group->error)
                    group->error = std::make_exception_ptr(std::runtime_error("listing abandoned"));
                self->finish(key, group);
            }
        } finisher{this, key, group};
        try {
            group->result.emplace(co_await read(key));
        } catch (...) {
            group->error = std::current_exception();
        }
    }
    if (group->error) std::rethrow_exception(group->error);
    co_return *group->result;
}

template <class Key, class Result>
void SharedReads<Key, Result>::finish(const Key& key, const std::shared_ptr<Group>& group)
{
    std::vector<Waiter> done;
    std::optional<Waiter> reader;
    {
        std::lock_guard lock(mutex_);
        done = std::move(group->waiters);
        auto it = slots_.find(key);
        Slot& slot = it->second;
        slot.running = std::move(slot.next);
        if (!slot.running) {
            slots_.erase(it);
        } else {
            // Its members all joined before now; one of them makes its read.
            auto& waiting = slot.running->waiters;
            reader.emplace(std::move(waiting.back()));
            waiting.pop_back();
        }
    }
    for (auto& w : done) std::move(w).wake(false);
    if (reader) std::move(*reader).wake(true);
}

} // namespace detail

SharedListingStorage::SharedListingStorage(std::unique_ptr<Storage> inner)
    : inner_(std::move(inner)), listings_(std::make_unique<Listings>()), member_lists_(std::make_unique<MemberLists>())
{}

SharedListingStorage::~SharedListingStorage() = default;

asio::awaitable<StorageResult<Listing>> SharedListingStorage::list(std::string path, ListDepth depth)
{
    return listings_->share(std::pair{std::move(path), depth}, [this](const std::pair<std::string, ListDepth>& key) {
        return inner_->list(key.first, key.second);
    });
}

asio::awaitable<StorageResult<SharedMemberList>> SharedListingStorage::list_members(std::string path)
{
    return member_lists_->share(std::move(path), [this](const std::string& key) { return inner_->list_members(key); });
}

asio::awaitable<StorageResult<ResourceInfo>> SharedListingStorage::stat(std::string path)
{
    return inner_->stat(std::move(path));
}

asio::awaitable<StorageResult<OpenedFile>> SharedListingStorage::open_read(std::string path, std::size_t preload_limit)
{
    return inner_->open_read(std::move(path), preload_limit);
}

asio::awaitable<StorageResult<OpenedForWrite>> SharedListingStorage::open_write(std::string path)
{
    return inner_->open_write(std::move(path));
}

asio::awaitable<StorageResult<std::unique_ptr<Upload>>> SharedListingStorage::begin_upload(std::string path)
{
    return inner_->begin_upload(std::move(path));
}

asio::awaitable<StorageResult<std::unique_ptr<Patch>>> SharedListingStorage::begin_patch(std::string path)
{
    return inner_->begin_patch(std::move(path));
}

asio::awaitable<StorageResult<bool>> SharedListingStorage::write_file(std::string path, std::string_view data)
{
    return inner_->write_file(std::move(path), data);
}

asio::awaitable<StorageResult<bool>> SharedListingStorage::create_empty_file(std::string path)
{
    return inner_->create_empty_file(std::move(path));
}

asio::awaitable<StorageResult<void>> SharedListingStorage::create_collection(std::string path)
{
    return inner_->create_collection(std::move(path));
}

asio::awaitable<StorageResult<std::vector<MemberFailure>>> SharedListingStorage::remove(std::string path)
{
    return inner_->remove(std::move(path));
}

asio::awaitable<StorageResult<TreeOutcome>> SharedListingStorage::copy(std::string from, std::string to, bool recursive,
                                                                       bool overwrite)
{
    return inner_->copy(std::move(from), std::move(to), recursive, overwrite);
}

asio::awaitable<StorageResult<bool>> SharedListingStorage::move(std::string from, std::string to, bool overwrite)
{
    return inner_->move(std::move(from), std::move(to), overwrite);
}

} // namespace orbik::storage
