/*
 * Checks that LocalStorage hands out a directory's members in pages without losing, repeating or
 * reordering them. The fixture owns the tree, pool and storage; all_pages joins pages by passing
 * each page's last position into the next call, and the tests compare the joined list, or one
 * page, with fixed expectations.
 */
#include "storage/local_storage.hpp"

#include "storage/fixture_tree.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace orbik::storage {
namespace {

using testing::FixtureTree;
using testing::run_sync;

class MemberPagesTest : public ::testing::Test {
protected:
    // The storage is built from the pool and the tree root, so both are declared before it and
    // destroyed after it.
    runtime::BlockingPool pool_{2};
    FixtureTree tree_;
    LocalStorage storage_{tree_.root(), pool_};

    // Every member of |path|, page by page; each page's size and completeness checked.
    std::vector<std::pair<std::string, bool>> all_pages(const std::string& path, std::size_t limit)
    {
        std::vector<std::pair<std::string, bool>> out;
        std::optional<ListingPosition> after;
        // The bound ends the loop should the position ever stop advancing.
        for (int pages = 0; pages < 100; ++pages) {
            auto page = run_sync(storage_.list_members_after(path, after, limit));
            EXPECT_TRUE(page);
            if (!page) break;
            EXPECT_LE(page->members.size(), limit);
            for (const auto& e : page->members) out.emplace_back(e.path, e.info.is_collection);
            if (page->complete) break;
            // Only the last page may be short. Six members with a limit of 6 pass either as one
            // complete page or as a full page followed by an empty complete one.
            EXPECT_EQ(page->members.size(), limit);
            after = page->last;
        }
        return out;
    }
};

TEST_F(MemberPagesTest, PagesComeInListingOrderWhateverTheirSize)
{
    FixtureTree::write(tree_.root() / ".~orbik-upload~half", "temporary");
    // Temporary upload files and links leading out are left out, as in list().
    const std::vector<std::pair<std::string, bool>> expected = {
        {"dir_link", true},     {"docs", true},       {".hidden", false},
        {"inside_link", false}, {"notes.txt", false}, {"run.sh", false},
    };
    for (std::size_t limit : {1, 2, 3, 6, 100}) {
        SCOPED_TRACE(limit);
        EXPECT_EQ(all_pages("", limit), expected);
    }
    EXPECT_EQ(
        all_pages("docs", 1),
        (std::vector<std::pair<std::string, bool>>{{"docs/sub", true}, {"docs/a.md", false}, {"docs/up_link", false}}));
}

TEST_F(MemberPagesTest, SizesComeWithTheMembersAndFilesAreNoCollections)
{
    // The position names a member already seen, so only notes.txt and run.sh remain.
    auto page = run_sync(storage_.list_members_after("", ListingPosition{false, "inside_link"}, 10));
    ASSERT_TRUE(page);
    ASSERT_EQ(page->members.size(), 2u);
    EXPECT_EQ(page->members[0].path, "notes.txt");
    EXPECT_EQ(page->members[0].info.size, 12u);
    EXPECT_TRUE(page->complete);
    // Each of these must fail, not give an empty page.
    EXPECT_FALSE(run_sync(storage_.list_members_after("notes.txt", std::nullopt, 10)));
    EXPECT_FALSE(run_sync(storage_.list_members_after("missing", std::nullopt, 10)));
    EXPECT_FALSE(run_sync(storage_.list_members_after("escape_link", std::nullopt, 10)));
}

} // namespace
} // namespace orbik::storage
