// When concurrent listings may share a read of the wrapped storage, and above all when they may not.

#include "storage/shared_listing_storage.hpp"

#include "storage/unsupported_storage.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>

namespace orbik::storage {
namespace {

using Result = StorageResult<Listing>;

using MembersResult = StorageResult<SharedMemberList>;

// A storage whose only working operations are the listings, answered by |read| and |read_members|.
class ListingOnlyStorage final : public UnsupportedStorage {
public:
    using Read = std::function<asio::awaitable<Result>(std::string, ListDepth)>;
    using ReadMembers = std::function<asio::awaitable<MembersResult>(std::string)>;
    explicit ListingOnlyStorage(Read read, ReadMembers read_members = {})
        : read_(std::move(read)), read_members_(std::move(read_members))
    {}

    asio::awaitable<Result> list(std::string path, ListDepth depth) override { return read_(std::move(path), depth); }
    asio::awaitable<MembersResult> list_members(std::string path) override { return read_members_(std::move(path)); }

private:
    Read read_;
    ReadMembers read_members_;
};

// Reads that stay under way until the test lets each of them end, so every arrival can be
// placed before or during a given read. A read of a path starting with "fail" throws.
class GatedReads {
public:
    explicit GatedReads(asio::io_context& io) : io_(io) {}

    asio::awaitable<Result> read(std::string path, ListDepth)
    {
        const int number = ++started_;
        auto gate = std::make_shared<asio::steady_timer>(io_, asio::steady_timer::time_point::max());
        gates_.push_back(gate);
        boost::system::error_code ec;
        co_await gate->async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (path.starts_with("fail")) throw std::runtime_error("unreadable");
        co_return std::make_shared<const std::vector<Entry>>(
            std::vector<Entry>{{path + " read " + std::to_string(number), {}}, {"member", {}}});
    }
    // The same for the file API's listing: its first member is named like read's first path.
    asio::awaitable<MembersResult> read_members(std::string path)
    {
        const int number = ++started_;
        auto gate = std::make_shared<asio::steady_timer>(io_, asio::steady_timer::time_point::max());
        gates_.push_back(gate);
        boost::system::error_code ec;
        co_await gate->async_wait(asio::redirect_error(asio::use_awaitable, ec));
        auto list = std::make_shared<MemberList>();
        list->add(path + " read " + std::to_string(number), false, 0);
        co_return SharedMemberList(std::move(list));
    }
    void release(int number) { gates_.at(number - 1)->cancel(); }
    int started() const { return started_; }

private:
    asio::io_context& io_;
    std::vector<std::shared_ptr<asio::steady_timer>> gates_;
    int started_ = 0;
};

struct Outcome {
    std::optional<Result> listing;
    std::string error;
    Listing shared() const { return listing && *listing ? **listing : nullptr; }
    std::string path() const { return shared() ? shared()->front().path : ""; }
};

struct MembersOutcome {
    std::optional<MembersResult> members;
    SharedMemberList shared() const { return members && *members ? **members : nullptr; }
    std::string first() const { return shared() ? std::string(shared()->name(0)) : ""; }
};

class SharedListingStorageTest : public ::testing::Test {
protected:
    Outcome& ask(std::string path, ListDepth depth = ListDepth::members)
    {
        outcomes_.push_back(std::make_unique<Outcome>());
        Outcome* out = outcomes_.back().get();
        asio::co_spawn(
            io_,
            [=, this]() -> asio::awaitable<void> {
                try {
                    out->listing.emplace(co_await storage_.list(path, depth));
                } catch (const std::exception& e) {
                    out->error = e.what();
                }
            },
            asio::detached);
        run_ready();
        return *out;
    }
    MembersOutcome& ask_members(std::string path)
    {
        members_outcomes_.push_back(std::make_unique<MembersOutcome>());
        MembersOutcome* out = members_outcomes_.back().get();
        asio::co_spawn(
            io_, [=, this]() -> asio::awaitable<void> { out->members.emplace(co_await storage_.list_members(path)); },
            asio::detached);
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

    asio::io_context io_;
    GatedReads reads_{io_};
    SharedListingStorage storage_{std::make_unique<ListingOnlyStorage>(
        [this](std::string path, ListDepth depth) { return reads_.read(std::move(path), depth); },
        [this](std::string path) { return reads_.read_members(std::move(path)); })};
    std::vector<std::unique_ptr<Outcome>> outcomes_;
    std::vector<std::unique_ptr<MembersOutcome>> members_outcomes_;
};

TEST_F(SharedListingStorageTest, ArrivalsDuringAReadShareTheNextReadNeverTheRunningOne)
{
    Outcome& first = ask("dir");
    Outcome& second = ask("dir");
    Outcome& third = ask("dir");
    EXPECT_EQ(reads_.started(), 1);

    release(1);
    EXPECT_EQ(first.path(), "dir read 1");
    EXPECT_FALSE(second.listing); // it came after read 1 began
    EXPECT_EQ(reads_.started(), 2);
    Outcome& fourth = ask("dir"); // while read 2 runs: waits for read 3

    release(2);
    EXPECT_EQ(second.path(), "dir read 2");
    EXPECT_EQ(third.shared(), second.shared()); // one listing, not a copy each
    EXPECT_FALSE(fourth.listing);

    release(3);
    EXPECT_EQ(fourth.path(), "dir read 3");
    Outcome& fifth = ask("dir"); // nothing under way: reads at once
    release(4);
    EXPECT_EQ(fifth.path(), "dir read 4");
    EXPECT_EQ(reads_.started(), 4);
}

TEST_F(SharedListingStorageTest, OnlyTheSamePathAndDepthShareARead)
{
    ask("dir");
    Outcome& other_path = ask("dir/sub");
    Outcome& other_depth = ask("dir", ListDepth::tree);
    EXPECT_EQ(reads_.started(), 3); // none waited for the first read
    for (int read = 1; read <= 3; ++read) release(read);
    EXPECT_EQ(other_path.path(), "dir/sub read 2");
    EXPECT_EQ(other_depth.path(), "dir read 3");
}

TEST_F(SharedListingStorageTest, FileApiListingsShareReadsOfTheirOwnKind)
{
    Outcome& listing = ask("dir");
    MembersOutcome& first = ask_members("dir"); // a read of another kind: not waiting for read 1
    MembersOutcome& second = ask_members("dir");
    MembersOutcome& third = ask_members("dir");
    EXPECT_EQ(reads_.started(), 2);
    release(2);
    EXPECT_EQ(first.first(), "dir read 2");
    EXPECT_FALSE(second.members); // it came after read 2 began
    release(3);
    EXPECT_EQ(second.first(), "dir read 3");
    EXPECT_EQ(third.shared(), second.shared());
    EXPECT_FALSE(listing.listing);
    release(1);
    EXPECT_EQ(listing.path(), "dir read 1");
    EXPECT_EQ(reads_.started(), 3);
}

TEST_F(SharedListingStorageTest, AFailedReadFailsItsGroupOnly)
{
    Outcome& first = ask("fail");
    Outcome& second = ask("fail");
    Outcome& third = ask("fail");
    release(1);
    EXPECT_EQ(first.error, "unreadable");
    Outcome& later = ask("fail");
    release(2);
    EXPECT_EQ(second.error, "unreadable");
    EXPECT_EQ(third.error, "unreadable");
    EXPECT_TRUE(later.error.empty()); // its read is still under way
    EXPECT_EQ(reads_.started(), 3);
    release(3);
    EXPECT_EQ(later.error, "unreadable");
}

TEST_F(SharedListingStorageTest, OtherOperationsReachTheWrappedStorage)
{
    std::optional<StorageResult<ResourceInfo>> info;
    asio::co_spawn(
        io_, [&]() -> asio::awaitable<void> { info.emplace(co_await storage_.stat("dir")); }, asio::detached);
    run_ready();
    ASSERT_TRUE(info);
    ASSERT_FALSE(*info);
    EXPECT_EQ(info->error(), StorageError::not_supported);
}

// Many threads asking at once, with reads that end at once: every request gets a listing.
// The race this guards is a group left without a reader, which hangs or crashes.
TEST(SharedListingStorageThreads, EveryRequestIsAnsweredUnderContention)
{
    constexpr int k_requests = 20000;
    asio::thread_pool threads(4);
    std::atomic<int> answered = 0;
    SharedListingStorage storage(
        std::make_unique<ListingOnlyStorage>([](std::string, ListDepth) -> asio::awaitable<Result> {
            co_return std::make_shared<const std::vector<Entry>>(std::vector<Entry>{{"x", {}}});
        }));
    for (int i = 0; i < k_requests; ++i) {
        asio::co_spawn(
            threads,
            [&]() -> asio::awaitable<void> {
                auto listing = co_await storage.list("dir", ListDepth::members);
                if (listing && (*listing)->size() == 1) ++answered;
            },
            asio::detached);
    }
    threads.join();
    EXPECT_EQ(answered, k_requests);
}

} // namespace
} // namespace orbik::storage
