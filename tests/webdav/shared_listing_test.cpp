// When concurrent PROPFINDs may share a directory read, and above all when they may not.

#include "webdav/shared_listing.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace orbik::webdav {
namespace {

using storage::ListDepth;

// Reads that stay under way until the test lets each of them end, so every arrival can be
// placed before or during a given read.
class GatedReads {
public:
    explicit GatedReads(asio::io_context& io) : io_(io) {}

    SharedListings::Reader reader(std::string label = "")
    {
        return [this, label]() -> asio::awaitable<Listing> {
            const int number = ++started_;
            auto gate = std::make_shared<asio::steady_timer>(io_, asio::steady_timer::time_point::max());
            gates_.push_back(gate);
            boost::system::error_code ec;
            co_await gate->async_wait(asio::redirect_error(asio::use_awaitable, ec));
            if (label == "fail") throw std::runtime_error("unreadable");
            co_return std::vector<storage::Entry>{{label + "read " + std::to_string(number), {}}};
        };
    }
    void release(int number) { gates_.at(number - 1)->cancel(); }
    int started() const { return started_; }

private:
    asio::io_context& io_;
    std::vector<std::shared_ptr<asio::steady_timer>> gates_;
    int started_ = 0;
};

struct Outcome {
    std::shared_ptr<const Listing> listing;
    std::string error;
    std::string path() const { return listing ? (*listing)->front().path : ""; }
};

class SharedListingsTest : public ::testing::Test {
protected:
    Outcome& ask(std::string path, ListDepth depth = ListDepth::members, std::string label = "",
                 const void* owner = nullptr)
    {
        if (!owner) owner = &owner_;
        outcomes_.push_back(std::make_unique<Outcome>());
        Outcome* out = outcomes_.back().get();
        asio::co_spawn(io_, [=, this]() -> asio::awaitable<void> {
            try {
                out->listing = co_await listings_.list(owner, path, depth, reads_.reader(label));
            } catch (const std::exception& e) {
                out->error = e.what();
            }
        }, asio::detached);
        run_ready();
        return *out;
    }
    void release(int read)
    {
        reads_.release(read);
        run_ready();
    }
    void run_ready()
    {
        io_.restart(); // poll leaves the context stopped once it ran out of work
        io_.poll();
    }

    int owner_ = 0;
    asio::io_context io_;
    GatedReads reads_{io_};
    SharedListings listings_;
    std::vector<std::unique_ptr<Outcome>> outcomes_;
};

TEST_F(SharedListingsTest, ArrivalsDuringAReadShareTheNextReadNeverTheRunningOne)
{
    Outcome& first = ask("dir");
    Outcome& second = ask("dir");
    Outcome& third = ask("dir");
    EXPECT_EQ(reads_.started(), 1);

    release(1);
    EXPECT_EQ(first.path(), "read 1");
    EXPECT_FALSE(second.listing); // it came after read 1 began
    EXPECT_EQ(reads_.started(), 2);
    Outcome& fourth = ask("dir"); // while read 2 runs: waits for read 3

    release(2);
    EXPECT_EQ(second.path(), "read 2");
    EXPECT_EQ(third.listing, second.listing);
    EXPECT_FALSE(fourth.listing);

    release(3);
    EXPECT_EQ(fourth.path(), "read 3");
    Outcome& fifth = ask("dir"); // nothing under way: reads at once
    release(4);
    EXPECT_EQ(fifth.path(), "read 4");
    EXPECT_EQ(reads_.started(), 4);
}

TEST_F(SharedListingsTest, OnlyTheSameStoragePathAndDepthShareARead)
{
    int other_owner = 0;
    ask("dir");
    Outcome& other_path = ask("dir/sub");
    Outcome& other_depth = ask("dir", ListDepth::tree);
    Outcome& other_storage = ask("dir", ListDepth::members, "", &other_owner);
    EXPECT_EQ(reads_.started(), 4); // none waited for the first read
    for (int read = 1; read <= 4; ++read) release(read);
    EXPECT_EQ(other_path.path(), "read 2");
    EXPECT_EQ(other_depth.path(), "read 3");
    EXPECT_EQ(other_storage.path(), "read 4");
}

TEST_F(SharedListingsTest, AFailedReadFailsItsGroupOnly)
{
    Outcome& first = ask("dir");
    Outcome& second = ask("dir", ListDepth::members, "fail");
    Outcome& third = ask("dir", ListDepth::members, "fail");
    release(1);
    Outcome& later = ask("dir");
    release(2);
    EXPECT_EQ(first.path(), "read 1");
    EXPECT_EQ(second.error, "unreadable");
    EXPECT_EQ(third.error, "unreadable");
    release(3);
    EXPECT_EQ(later.path(), "read 3");
}

// Many threads asking at once, with reads that end at once: every request gets a listing.
// The race this guards is a group left without a reader, which hangs or crashes.
TEST(SharedListingsThreads, EveryRequestIsAnsweredUnderContention)
{
    constexpr int k_requests = 20000;
    asio::thread_pool threads(4);
    SharedListings listings;
    std::atomic<int> reads = 0, answered = 0;
    int owner = 0;
    for (int i = 0; i < k_requests; ++i) {
        asio::co_spawn(threads, [&]() -> asio::awaitable<void> {
            auto listing = co_await listings.list(&owner, "dir", ListDepth::members, [&]() -> asio::awaitable<Listing> {
                ++reads;
                co_return std::vector<storage::Entry>{{"x", {}}};
            });
            if (listing && *listing) ++answered;
        }, asio::detached);
    }
    threads.join();
    EXPECT_EQ(answered, k_requests);
}

} // namespace
} // namespace orbik::webdav
