/*
 * Serves JSON listings from a scripted in-memory directory and compares whole bodies with text
 * built by hand. ScriptedDirectory stands in for the storage, serve_listing turns its members into
 * a plain or a streamed body, and read_body brings both kinds back to one string.
 */
#include "files_api/operations.hpp"

#include "storage/fixture_tree.hpp"
#include "storage/unsupported_storage.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace orbik::files_api {
namespace {

using storage::MemberList;
using storage::StorageResult;
using testing::run_sync;

// A directory of the given members, each a file whose size is its name's length, or a
// collection when the name ends with "/".
class ScriptedDirectory final : public storage::UnsupportedStorage {
public:
    std::vector<std::string> members;
    int calls = 0;

    // Reports a collection for whatever path is asked, so the tests can use any directory name.
    asio::awaitable<StorageResult<storage::ResourceInfo>> stat(std::string) override
    {
        storage::ResourceInfo info;
        info.is_collection = true;
        co_return info;
    }
    asio::awaitable<StorageResult<storage::SharedMemberList>> list_members(std::string) override
    {
        ++calls;
        MemberList list;
        for (const auto& name : members) {
            if (name.ends_with('/')) list.add(std::string_view(name).substr(0, name.size() - 1), true, 0);
            else list.add(name, false, name.size());
        }
        // Sorted before it is shared, because the list is const from then on.
        list.sort();
        co_return std::make_shared<const MemberList>(std::move(list));
    }
};

// Covers from up to but not including to. Adding 100000 keeps the numbers at six digits, so byte
// order matches numeric order; "m10" would sort before "m2".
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
    // The coroutine uses the lambda's captures, so the lambda is a named object that outlives the
    // run.
    auto read_all = [&]() -> asio::awaitable<void> {
        char buf[777];
        for (;;) {
            std::size_t n = co_await response.body.stream()->read_some(buf);
            if (n == 0) break;
            out.append(buf, n);
        }
    };
    run_sync(read_all());
    // The announced size must equal the bytes produced, for streamed bodies too.
    EXPECT_EQ(out.size(), response.body.size());
    return out;
}

// Does no JSON escaping, so it suits plain names alone.
std::string file_json(const std::string& dir, const std::string& name)
{
    return "{\"name\":\"" + name + "\",\"path\":\"" + dir + "/" + name +
        "\",\"is_dir\":false,\"size\":" + std::to_string(name.size()) + "}";
}

TEST(Listing, AnswersOfEverySizeListEveryMemberOnceInOrder)
{
    // Past 1,024 members the answer is streamed; its pieces must join to the same array.
    for (int count : {0, 2, 1024, 1025, 3000}) {
        SCOPED_TRACE(count);
        ScriptedDirectory dir;
        dir.members = names(0, count);
        std::reverse(dir.members.begin(), dir.members.end());
        // This name cannot be put into JSON text and is missing from the expected answer.
        dir.members.push_back("not utf-8 \xff");
        dir.members.push_back("sub/");
        http::Response r = run_sync(serve_listing(dir, "big"));
        ASSERT_EQ(r.status, 200u);
        // Two members are added to count, so 1022 would make exactly 1,024 and one more starts
        // streaming.
        EXPECT_EQ(r.body.is_stream(), count > 1022);
        // The collection comes first although "s" sorts after "m", and its size is null.
        std::string expected = R"([{"name":"sub","path":"big/sub","is_dir":true,"size":null})";
        for (const auto& name : names(0, count)) expected += "," + file_json("big", name);
        expected += "]";
        EXPECT_EQ(read_body(r), expected);
        // One call even for a streamed answer, so its pieces come from a single snapshot.
        EXPECT_EQ(dir.calls, 1);
    }
}

TEST(Listing, TheRootsMembersHaveTheirNamesAsPaths)
{
    ScriptedDirectory dir;
    dir.members = names(0, 2);
    // An empty directory path adds no slash in front of the names.
    http::Response r = run_sync(serve_listing(dir, ""));
    EXPECT_FALSE(r.body.is_stream());
    EXPECT_EQ(r.body.bytes(),
              R"([{"name":"m100000","path":"m100000","is_dir":false,"size":7},)"
              R"({"name":"m100001","path":"m100001","is_dir":false,"size":7}])");
}

} // namespace
} // namespace orbik::files_api
