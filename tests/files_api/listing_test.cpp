#include "files_api/operations.hpp"

#include "storage/fixture_tree.hpp"
#include "storage/unsupported_storage.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace orbik::files_api {
namespace {

using storage::Entry;
using storage::ListingPosition;
using storage::MemberPage;
using storage::StorageError;
using storage::StorageResult;
using testing::run_sync;

// A directory whose members the test decides call by call: |members_for| gives the whole
// member list for the n-th page request, so a test can change the directory between reads.
class ScriptedDirectory final : public storage::UnsupportedStorage {
public:
    std::function<std::vector<std::string>(int call)> members_for;
    int calls = 0;

    asio::awaitable<StorageResult<storage::ResourceInfo>> stat(std::string) override
    {
        storage::ResourceInfo info;
        info.is_collection = true;
        co_return info;
    }
    asio::awaitable<StorageResult<MemberPage>> list_members_after(std::string path,
                                                                  std::optional<ListingPosition> after,
                                                                  std::size_t limit) override
    {
        MemberPage page;
        std::vector<std::string> names = members_for(calls++);
        std::size_t later = 0;
        for (const auto& name : names) {
            if (after && name <= after->name) continue;
            ++later;
            if (page.members.size() < limit) {
                Entry e;
                e.path = path + "/" + name;
                e.info.size = name.size();
                page.members.push_back(std::move(e));
                page.last = {false, name};
            }
        }
        page.complete = later <= limit;
        co_return page;
    }
};

std::vector<std::string> names(int from, int to)
{
    std::vector<std::string> out;
    for (int i = from; i < to; ++i) out.push_back("m" + std::to_string(100000 + i));
    return out;
}

// The whole body as the transport would send it: the announced number of bytes, read in
// small pieces.
std::string read_body(http::Response& response)
{
    std::string out;
    if (!response.body.is_stream()) return std::string(response.body.bytes());
    auto read_all = [&]() -> asio::awaitable<void> {
        char buf[777];
        for (;;) {
            std::size_t n = co_await response.body.stream()->read_some(buf);
            if (n == 0) break;
            out.append(buf, n);
        }
    };
    run_sync(read_all());
    EXPECT_EQ(out.size(), response.body.size());
    return out;
}

std::size_t count_members(const std::string& body) { return std::count(body.begin(), body.end(), '{'); }

TEST(Listing, LargeDirectoriesStreamTheAnnouncedLengthEvenWhenTheyChange)
{
    struct Case {
        const char* what;
        std::function<std::vector<std::string>(int)> members_for;
        std::size_t listed;
    };
    // 3,000 members take three pages; the stream reads pages after the sizing read's three.
    const Case cases[] = {
        {"unchanged", [](int) { return names(0, 3000); }, 3000},
        {"grown after sizing", [](int call) { return call < 3 ? names(0, 3000) : names(0, 3500); }, 3000},
        {"shrunk after sizing", [](int call) { return call < 3 ? names(0, 3000) : names(0, 1500); }, 1500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedDirectory dir;
        dir.members_for = c.members_for;
        http::Response r = run_sync(serve_listing(dir, "big"));
        ASSERT_EQ(r.status, 200u);
        ASSERT_TRUE(r.body.is_stream());
        std::string body = read_body(r);
        std::string_view trimmed = body;
        while (trimmed.ends_with(' ')) trimmed.remove_suffix(1);
        EXPECT_TRUE(trimmed.starts_with("[{\"name\":\"m100000\",\"path\":\"big/m100000\""));
        EXPECT_TRUE(trimmed.ends_with("}]"));
        EXPECT_EQ(trimmed.find(",,"), std::string_view::npos);
        EXPECT_EQ(count_members(body), c.listed);
    }
}

TEST(Listing, SmallDirectoriesAreAnsweredWhole)
{
    ScriptedDirectory dir;
    dir.members_for = [](int) { return names(0, 2); };
    http::Response r = run_sync(serve_listing(dir, "d"));
    EXPECT_FALSE(r.body.is_stream());
    EXPECT_EQ(r.body.bytes(),
              R"([{"name":"m100000","path":"d/m100000","is_dir":false,"size":7},)"
              R"({"name":"m100001","path":"d/m100001","is_dir":false,"size":7}])");
    EXPECT_EQ(dir.calls, 1);
}

} // namespace
} // namespace orbik::files_api
