/*
 * Deflates sample text at run time and has an UnpackCell inflate it through hand-made records, so
 * the real table is not involved. The helpers build the content, its stream and the record that
 * joins stream, recorded size and cell. The tests then look at the buffer address and the
 * inflation count, which needs a fresh cell per case. A record borrows its stream and its cell, so
 * both must outlive it.
 */
#include "assets/packed_asset.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <thread>
#include <vector>

namespace orbik::assets {
namespace {

// The sign of window_bits picks the format: -15 gives raw deflate, 15 the same data inside a zlib
// header and checksum.
std::vector<unsigned char> deflate_with(const std::string& input, int window_bits)
{
    z_stream zs{};
    deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, window_bits, 9, Z_DEFAULT_STRATEGY);
    // deflateBound gives the worst-case size, so one call with Z_FINISH completes the stream, and
    // total_out then trims the buffer.
    std::vector<unsigned char> out(deflateBound(&zs, input.size()));
    zs.next_in = reinterpret_cast<unsigned char*>(const_cast<char*>(input.data()));
    zs.avail_in = static_cast<uInt>(input.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

std::string sample_content(std::size_t size)
{
    std::string s;
    s.reserve(size);
    // The multiplier varies the lines: i = 1 gives 7919, i = 13 gives 102947 % 100003 = 2944. The
    // loop may overshoot by part of a line, which resize cuts off.
    for (std::size_t i = 0; s.size() < size; ++i) s += "line " + std::to_string(i * 7919 % 100003) + " of the sample\n";
    s.resize(size);
    return s;
}

PackedAsset asset_of(std::span<const unsigned char> packed, std::size_t size, UnpackCell& cell)
{
    return PackedAsset{"sample", packed, size, {}, std::nullopt, std::nullopt, &cell};
}

TEST(UnpackCell, ConcurrentFirstCallersShareOneInflation)
{
    // Large content makes the first inflation last longer, so other threads are likelier to arrive
    // while it runs.
    const auto content = sample_content(1'300'000);
    const auto packed = deflate_with(content, -15);
    UnpackCell cell;
    const auto asset = asset_of(packed, content.size(), cell);

    constexpr int k_threads = 16;
    std::vector<std::span<const char>> seen(k_threads);
    std::vector<std::jthread> threads;
    // The vector already has its full size and each thread writes its own element, so no lock is
    // needed; i is captured by value because the loop changes it.
    for (int i = 0; i < k_threads; ++i) threads.emplace_back([&, i] { seen[i] = cell.bytes(asset); });
    // Destroying a jthread joins it, so the results are complete before they are read.
    threads.clear();

    EXPECT_EQ(cell.inflation_count(), 1u);
    for (const auto& s : seen) {
        EXPECT_EQ(s.data(), seen[0].data());
        EXPECT_EQ(s.size(), content.size());
    }
    EXPECT_EQ(std::string_view(seen[0].data(), seen[0].size()), content);
}

TEST(UnpackCell, EmptyContentInflatesToNoBytes)
{
    const auto packed = deflate_with("", -15);
    UnpackCell cell;
    EXPECT_TRUE(cell.bytes(asset_of(packed, 0, cell)).empty());
    EXPECT_EQ(cell.inflation_count(), 1u);
}

// A damaged table must never yield a partial or padded buffer, and must not poison the cell.
TEST(UnpackCell, StreamsThatDoNotMatchTheirRecordThrowAndLeaveTheCellEmpty)
{
    const auto content = sample_content(50'000);
    const auto raw = deflate_with(content, -15);
    // One spare byte leaves the stream itself intact and its output the right size; the leftover
    // input alone must cause the refusal.
    auto trailing = raw;
    trailing.push_back(0);
    const auto truncated = std::vector<unsigned char>(raw.begin(), raw.end() - 4);
    const auto zlib_wrapped = deflate_with(content, 15);

    struct Case {
        const char* what;
        const std::vector<unsigned char>& packed;
        std::size_t size;
    };
    const Case cases[] = {
        {"truncated stream", truncated, content.size()},      {"bytes after the stream", trailing, content.size()},
        {"zlib header", zlib_wrapped, content.size()},        {"recorded size too small", raw, content.size() - 1},
        {"recorded size too large", raw, content.size() + 1},
    };
    for (const auto& c : cases) {
        UnpackCell cell;
        const auto asset = asset_of(c.packed, c.size, cell);
        EXPECT_THROW(cell.bytes(asset), std::runtime_error) << c.what;
        EXPECT_THROW(cell.bytes(asset), std::runtime_error) << c.what << " (retry)";
        // Two failed calls leave the count at 0, so it counts finished inflations, not attempts.
        EXPECT_EQ(cell.inflation_count(), 0u) << c.what;
    }
}

} // namespace
} // namespace orbik::assets
