// Runs the store against a table packed from tests/assets/fixture, which has what the
// shipped assets lack: a nested name, an empty file, arbitrary bytes and no "index2.html".
#include "assets/embedded_assets.hpp"

#include "assets/asset_handlers.hpp"
#include "assets/packed_asset.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace orbik::assets {
namespace {

// The fixture path comes from a macro, so the tests do not depend on the working directory.
const std::filesystem::path k_fixture_dir = ORBIK_ASSET_FIXTURE_DIR;

std::string_view text(std::span<const char> bytes) { return {bytes.data(), bytes.size()}; }

// Compares the whole table with the fixture directory in both directions: the equal name lists
// rule out missing and extra entries, then the loop checks content, digest and time.
TEST(EmbeddedAssets, HoldsEveryPackedFileByteForByteWithItsDigest)
{
    auto files = testing::files_below(k_fixture_dir);
    std::ranges::sort(files);
    // Both name lists hold views that do not own their characters, so files must stay alive and
    // unchanged while they are compared.
    std::vector<std::string_view> table_names;
    for (const auto& a : packed_assets()) table_names.push_back(a.name);
    std::vector<std::string_view> file_names;
    for (const auto& f : files) file_names.push_back(f.first);
    // Sorted in byte order, which is also what the binary search relies on.
    EXPECT_EQ(table_names, file_names);

    for (const auto& [name, path] : files) {
        const auto view = EmbeddedAssets::get(name);
        // An assertion rather than an expectation, because the lines below dereference the view.
        ASSERT_TRUE(view) << name;
        EXPECT_EQ(text(view->bytes), testing::read_file(path)) << name;
        // The digest is compared with a hash of the unpacked bytes, which the line above has tied
        // to the file on disk, so a digest of other content fails here.
        EXPECT_TRUE(std::ranges::equal(view->digest, testing::sha256(view->bytes))) << name;
        EXPECT_TRUE(view->modified.has_value()) << name;
    }
}

TEST(EmbeddedAssets, MatchesExactNamesOnly)
{
    // Near misses show that names are neither case-folded, trimmed, percent-decoded nor
    // path-normalised. A backslash is turned into a slash, so "\index.html" becomes "/index.html",
    // which is itself a miss.
    constexpr std::string_view misses[] = {
        "",
        "Index.html",
        "INDEX.HTML",
        "index.htm",
        "index.html ",
        "/index.html",
        "./index.html",
        "sub",
        "sub/",
        "nested.txt",
        "sub//nested.txt",
        "/sub/nested.txt",
        "sub/./nested.txt",
        "sub%2Fnested.txt",
        "\\index.html",
        "index.html\\",
    };
    for (const auto name : misses) EXPECT_FALSE(EmbeddedAssets::get(name)) << '"' << name << '"';
}

TEST(EmbeddedAssets, BackslashesActAsSlashes)
{
    const auto slashed = EmbeddedAssets::get("sub/nested.txt");
    const auto backslashed = EmbeddedAssets::get("sub\\nested.txt");
    ASSERT_TRUE(slashed && backslashed);
    // Equal addresses show that both spellings reach the same entry, not just equal content.
    EXPECT_EQ(backslashed->bytes.data(), slashed->bytes.data());
}

TEST(EmbeddedAssets, ViewsOfOneEntryShareOneBuffer)
{
    const auto first = EmbeddedAssets::get("bytes.bin");
    const auto second = EmbeddedAssets::get("bytes.bin");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->bytes.data(), second->bytes.data());
    const auto& entry = *std::ranges::find(packed_assets(), std::string_view("bytes.bin"), &PackedAsset::name);
    // The cell belongs to the table and lives as long as the process, so the count stays 1 even
    // when an earlier test has already read this entry.
    EXPECT_EQ(entry.cell->inflation_count(), 1u);
}

TEST(AssetHandlers, MissingPageIsEditorNotFound)
{
    // The default list lets the request through, as the 200 at the end shows, so the 404 comes
    // from the missing page.
    const access::IpAllowList allowed_ips;
    http::Request request;
    request.method = "GET";
    request.target = "/edit";
    const auto edit = edit_page(allowed_ips, request);
    EXPECT_EQ(edit.status, 404u);
    EXPECT_EQ(edit.body.bytes(), "Editor not found");
    EXPECT_EQ(edit.headers.get("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(index_page(allowed_ips, request).status, 200u);
}

TEST(AssetHandlers, FallbackFindsNestedNamesEitherSlash)
{
    const access::IpAllowList allowed_ips;
    // The handler drops the leading slashes of the target before the lookup, because
    // EmbeddedAssets::get itself refuses "/sub/nested.txt".
    for (const auto target : {"/sub/nested.txt", "/sub\\nested.txt", "///sub/nested.txt"}) {
        http::Request request;
        request.method = "GET";
        request.target = target;
        const auto response = static_asset(allowed_ips, request);
        EXPECT_EQ(response.status, 200u) << target;
        EXPECT_EQ(response.body.bytes(), "nested\n") << target;
        EXPECT_EQ(response.headers.get("content-type"), "text/plain") << target;
    }
}

} // namespace
} // namespace orbik::assets
