#include "media_types/content_type.hpp"

#include "media_types/media_type_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace orbik::media_types {
namespace {

TEST(ContentType, MapsNamesByExtension)
{
    struct Case {
        std::string_view name;
        std::string_view type;
    };
    constexpr Case cases[] = {
        {"index2.html", "text/html"},
        {"page.htm", "text/html"},
        {"editor-component.min.js", "text/javascript"},
        {"favicon.svg", "image/svg+xml"},
        {"notes.md", "text/markdown"},
        {"style.css", "text/css"},
        {"data.json", "application/json"},
        {"photo.png", "image/png"},
        // case folds on the extension only
        {"INDEX.HTML", "text/html"},
        {"Favicon.SvG", "image/svg+xml"},
        // only the last component and the last dot count
        {"dir.svg/readme", "application/octet-stream"},
        {"a/b.c/notes.md", "text/markdown"},
        {"archive.tar.gz", "application/gzip"},
        // no extension
        {"README", "application/octet-stream"},
        {".svg", "application/octet-stream"},
        {"sub/.svg", "application/octet-stream"},
        {"..", "application/octet-stream"},
        {"a/..", "application/octet-stream"},
        {"trailing.", "application/octet-stream"},
        {"", "application/octet-stream"},
        // unknown, or only a prefix of a known one
        {"file.nosuchext", "application/octet-stream"},
        {"file.htmlx", "application/octet-stream"},
        {"file.ht", "application/octet-stream"},
        {"file.aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "application/octet-stream"},
        {"file.\xc3\xa9", "application/octet-stream"}, // only ASCII letters fold
    };
    for (const auto& c : cases) EXPECT_EQ(content_type_for(c.name), c.type) << c.name;
}

// The lookup is a binary search, so an unsorted or non-lower-case key would silently miss.
TEST(ContentType, TableIsSortedLowerCaseAndUnique)
{
    const auto table = media_type_table();
    ASSERT_GT(table.size(), 1000u);
    EXPECT_TRUE(std::ranges::adjacent_find(
                    table, [](const auto& a, const auto& b) { return a.extension >= b.extension; }) == table.end());
    for (const auto& e : table) {
        EXPECT_TRUE(std::ranges::none_of(e.extension, [](char c) { return c >= 'A' && c <= 'Z'; })) << e.extension;
        EXPECT_EQ(content_type_for("x." + std::string(e.extension)), e.media_type) << e.extension;
    }
}

} // namespace
} // namespace orbik::media_types
