#include "assets/asset_handlers.hpp"

#include "assets/embedded_assets.hpp"
#include "assets/packed_asset.hpp"
#include "media_types/content_type.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace orbik::assets {
namespace {

namespace ip = boost::asio::ip;

const std::filesystem::path k_assets_dir = ORBIK_ASSETS_DIR;
const std::filesystem::path k_web_dir = ORBIK_WEB_SCRIPTS_DIR; // empty when the web build is off

const ip::tcp::endpoint k_local_peer{ip::make_address("127.0.0.1"), 41000};

http::Request make_request(std::string method, std::string target, std::optional<ip::tcp::endpoint> peer = k_local_peer)
{
    http::Request request;
    request.method = std::move(method);
    request.target = std::move(target);
    request.peer = peer;
    return request;
}

// The shipped table's own names and source files: assets/ plus the two scripts when built.
std::vector<std::pair<std::string, std::filesystem::path>> shipped_files()
{
    auto files = testing::files_below(k_assets_dir);
    if (!k_web_dir.empty())
        for (const auto* name : {"editor-component.bundle.js", "editor-component.min.js"})
            files.emplace_back(name, k_web_dir / name);
    // Pairs sort by name first, which gives the byte order of the table that the test walks index
    // by index.
    std::ranges::sort(files);
    return files;
}

TEST(ShippedAssets, TableIsExactlyTheSourceFilesWithTheirBytesAndDigests)
{
    const auto files = shipped_files();
    // Stops the test on a mismatch, because the loop below indexes the table with positions taken
    // from the file list.
    ASSERT_EQ(packed_assets().size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto& [name, path] = files[i];
        EXPECT_EQ(packed_assets()[i].name, name);
        const auto view = EmbeddedAssets::get(name);
        ASSERT_TRUE(view) << name;
        EXPECT_EQ(std::string_view(view->bytes.data(), view->bytes.size()), testing::read_file(path)) << name;
        // The digest is taken over the unpacked bytes, so the recorded one has to describe the
        // content and not its packed form.
        EXPECT_TRUE(std::ranges::equal(view->digest, testing::sha256(view->bytes))) << name;
    }
}

TEST(ShippedAssets, ServedWithTheirMediaTypes)
{
    struct Case {
        std::string_view name;
        std::string_view type;
    };
    constexpr Case cases[] = {
        {"index.html", "text/html"},
        {"index2.html", "text/html"},
        {"favicon.svg", "image/svg+xml"},
        {"editor-component.bundle.js", "text/javascript"},
        {"editor-component.min.js", "text/javascript"},
    };
    for (const auto& c : cases) {
        const auto response = serve_asset(c.name);
        // The two scripts are absent when the web build is off. The handler then has to agree with
        // the store and return nothing.
        if (!EmbeddedAssets::get(c.name)) {
            EXPECT_FALSE(response) << c.name;
            continue;
        }
        ASSERT_TRUE(response) << c.name;
        EXPECT_EQ(response->headers.get("content-type"), c.type) << c.name;
    }
}

// The answer as a client would see it: status, the media type and body, and that an asset
// body is the store's own buffer rather than a copy.
void expect_asset(const http::Response& response, std::string_view name, const std::string& context)
{
    const auto view = EmbeddedAssets::get(name);
    ASSERT_TRUE(view) << context;
    EXPECT_EQ(response.status, 200u) << context;
    ASSERT_EQ(response.headers.size(), 2u) << context;
    EXPECT_EQ(response.headers.begin()->name, "content-type") << context;
    EXPECT_EQ(response.headers.begin()->value, media_types::content_type_for(name)) << context;
    EXPECT_EQ(response.headers.get("cache-control"), "public, max-age=3600") << context;
    EXPECT_EQ(response.body.bytes().data(), view->bytes.data()) << context;
    EXPECT_EQ(response.body.size(), view->bytes.size()) << context;
}

void expect_refusal(const http::Response& response, unsigned status, std::string_view text, const std::string& context)
{
    EXPECT_EQ(response.status, status) << context;
    EXPECT_EQ(response.body.bytes(), text) << context;
    EXPECT_EQ(response.headers.get("content-type"), "text/plain; charset=utf-8") << context;
}

TEST(AssetHandlers, PagesServeTheirFixedAssetAndIgnoreTheQuery)
{
    const access::IpAllowList allowed_ips;
    for (const auto* target : {"/", "/editor", "/?x=1"})
        expect_asset(index_page(allowed_ips, make_request("GET", target)), "index.html", target);
    for (const auto* target : {"/edit", "/edit?file=notes.md"})
        expect_asset(edit_page(allowed_ips, make_request("GET", target)), "index2.html", target);
}

TEST(AssetHandlers, FallbackMapsThePathToAName)
{
    const access::IpAllowList allowed_ips;
    struct Case {
        std::string target;
        unsigned status;
        std::string_view asset_or_text;
    };
    const Case cases[] = {
        {"/favicon.svg", 200, "favicon.svg"},
        {"//favicon.svg", 200, "favicon.svg"},
        {"/favicon.svg?v=2", 200, "favicon.svg"},
        {"/index.html", 200, "index.html"},
        {"/index2.html", 200, "index2.html"},
        {"/", 200, "index.html"},
        {"///", 200, "index.html"},
        {"", 200, "index.html"},
        {"?q", 200, "index.html"},
        {"/x/../index.html", 400, "Invalid path"},
        {"/a..b", 400, "Invalid path"},
        {"/..", 400, "Invalid path"},
        {"/...", 400, "Invalid path"},
        {"/%2E%2E/x", 404, "Not found"},
        {"/missing.js", 404, "Not found"},
        {"/edit/", 404, "Not found"},
        {"/FAVICON.SVG", 404, "Not found"},
        {"/favicon.svg/", 404, "Not found"},
        {"/api/files", 404, "Not found"},
        {"/ws/voice", 404, "Not found"},
        {"/sub\\favicon.svg", 404, "Not found"},
    };
    for (const auto& c : cases) {
        const auto response = static_asset(allowed_ips, make_request("GET", c.target));
        if (c.status == 200) expect_asset(response, c.asset_or_text, c.target);
        else expect_refusal(response, c.status, c.asset_or_text, c.target);
    }
}

TEST(AssetHandlers, FallbackIgnoresMethodAndConditionalHeaders)
{
    const access::IpAllowList allowed_ips;
    for (const auto* method : {"GET", "HEAD", "POST", "PUT", "DELETE", "PROPFIND", "BREW"})
        expect_asset(static_asset(allowed_ips, make_request(method, "/favicon.svg")), "favicon.svg", method);

    auto conditional = make_request("GET", "/favicon.svg");
    conditional.headers.add("If-None-Match", "*");
    conditional.headers.add("If-Modified-Since", "Sat, 01 Jan 2050 00:00:00 GMT");
    conditional.headers.add("Range", "bytes=0-9");
    expect_asset(static_asset(allowed_ips, conditional), "favicon.svg", "conditional");
}

TEST(AssetHandlers, AllowListRefusesBeforeAnyOtherCheck)
{
    access::IpAllowList allowed_ips;
    allowed_ips = access::IpAllowList({ip::make_address("127.0.0.2")});
    const ip::tcp::endpoint allowed{ip::make_address("127.0.0.2"), 41000};
    using Handler = http::Response (*)(const access::IpAllowList&, const http::Request&);
    struct Case {
        Handler handler;
        std::string target;
    };
    const Case cases[] = {
        {index_page, "/"},         {edit_page, "/edit"},          {static_asset, "/favicon.svg"},
        {static_asset, "/x/../y"}, {static_asset, "/missing.js"},
    };
    for (const auto& c : cases) {
        expect_refusal(c.handler(allowed_ips, make_request("GET", c.target)), 403, "Access denied", c.target);
        expect_refusal(c.handler(allowed_ips, make_request("GET", c.target, std::nullopt)), 403, "Access denied",
                       c.target + " (no peer)");
        EXPECT_NE(c.handler(allowed_ips, make_request("GET", c.target, allowed)).status, 403u) << c.target;
    }
}

TEST(ShippedAssets, ConcurrentFirstLookupsOfTheLargestInflateOnce)
{
    // The largest asset takes the longest to inflate, which gives the threads the best chance to
    // overlap.
    const auto largest = std::ranges::max_element(packed_assets(), {}, &PackedAsset::unpacked_size);
    ASSERT_NE(largest, packed_assets().end());
    constexpr int k_threads = 8;
    std::vector<const char*> seen(k_threads);
    {
        // The threads join when this scope ends, so every slot is written before it is read below.
        // Each thread writes only its own slot, so no lock is needed.
        std::vector<std::jthread> threads;
        for (int i = 0; i < k_threads; ++i)
            threads.emplace_back([&, i] { seen[i] = EmbeddedAssets::get(largest->name)->bytes.data(); });
    }
    // The count belongs to the cell and not to this test, so it is 1 as well when an earlier test
    // has already unpacked the asset.
    EXPECT_EQ(largest->cell->inflation_count(), 1u);
    EXPECT_TRUE(std::ranges::all_of(seen, [&](const char* p) { return p == seen[0]; }));
}

} // namespace
} // namespace orbik::assets
