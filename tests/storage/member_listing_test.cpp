/*
 * Checks list_members, which gives the direct members of one collection by index, without the
 * collection itself. The helper members_of turns the result into a vector of name, kind and size,
 * so one comparison covers the order, the choice of members and their details. The second test
 * covers which paths may be listed at all.
 */
#include "storage/local_storage.hpp"

#include "storage/fixture_tree.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace orbik::storage {
namespace {

using testing::FixtureTree;
using testing::run_sync;

using Member = std::tuple<std::string, bool, std::uint64_t>; // name, is collection, size

class MemberListingTest : public ::testing::Test {
protected:
    runtime::BlockingPool pool_{2};
    FixtureTree tree_;
    LocalStorage storage_{tree_.root(), pool_};

    std::vector<Member> members_of(const std::string& path)
    {
        // A failed listing records a failed expectation and yields an empty vector, so the result
        // is not dereferenced.
        auto list = run_sync(storage_.list_members(path));
        EXPECT_TRUE(list);
        std::vector<Member> out;
        if (!list) return out;
        for (std::size_t i = 0; i < (*list)->size(); ++i)
            out.emplace_back(std::string((*list)->name(i)), (*list)->is_collection(i), (*list)->file_size(i));
        return out;
    }
};

TEST_F(MemberListingTest, CollectionsComeFirstThenFilesEachByNameInByteOrder)
{
    FixtureTree::write(tree_.root() / ".~orbik-upload~half", "temporary");
    FixtureTree::write(tree_.root() / "Zed", "zz");
    // In byte order "Z" comes before "i", and C3 comes after every ASCII byte, so this name goes
    // last only if bytes are compared as unsigned.
    FixtureTree::write(tree_.root() / "\xc3\xa9t\xc3\xa9", "e");
    // Temporary upload files and links leading out are left out, as in list(); a link has
    // its target's kind and size.
    const std::vector<Member> expected = {
        {"dir_link", true, 0},     {"docs", true, 0},        {".hidden", false, 1}, {"Zed", false, 2},
        {"inside_link", false, 4}, {"notes.txt", false, 12}, {"run.sh", false, 10}, {"\xc3\xa9t\xc3\xa9", false, 1},
    };
    EXPECT_EQ(members_of(""), expected);
    EXPECT_EQ(members_of("docs"), (std::vector<Member>{{"sub", true, 0}, {"a.md", false, 4}, {"up_link", false, 12}}));
}

TEST_F(MemberListingTest, OnlyCollectionsBeneathTheRootAreListed)
{
    for (const char* path : {"notes.txt", "missing", "escape_link", "absolute_link"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(run_sync(storage_.list_members(path)));
    }
    // A link to a collection inside the root is followed.
    EXPECT_TRUE(run_sync(storage_.list_members("dir_link")));
}

} // namespace
} // namespace orbik::storage
