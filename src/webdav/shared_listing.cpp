#include "webdav/shared_listing.hpp"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <optional>
#include <stdexcept>

namespace orbik::webdav {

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

struct SharedListings::Group {
    std::vector<Waiter> waiters;
    std::shared_ptr<const Listing> result;
    std::exception_ptr error;
};

asio::awaitable<std::shared_ptr<const Listing>> SharedListings::list(const void* owner, std::string path,
                                                                     storage::ListDepth depth, Reader read)
{
    Key key{owner, std::move(path), depth};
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
        reads = co_await asio::async_initiate<const asio::use_awaitable_t<>, void(bool)>(initiate,
                                                                                         asio::use_awaitable);
    }
    if (reads) {
        // Should this coroutine be destroyed while it reads, its group still ends.
        struct Finisher {
            SharedListings* self;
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
            group->result = std::make_shared<const Listing>(co_await read());
        } catch (...) {
            group->error = std::current_exception();
        }
    }
    if (group->error) std::rethrow_exception(group->error);
    co_return group->result;
}

void SharedListings::finish(const Key& key, const std::shared_ptr<Group>& group)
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

} // namespace orbik::webdav
