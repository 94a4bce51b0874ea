#include "assets/packed_asset.hpp"

#include <zlib.h>

#include <limits>
#include <stdexcept>
#include <string>

namespace orbik::assets {

namespace {

constexpr int k_raw_inflate_window_bits = -15; // no zlib header or trailer, as packed

// Inflates the whole stream at once into a buffer of the recorded size; anything but a
// stream that ends exactly at the end of the input with exactly that many bytes is a fault.
std::unique_ptr<char[]> inflate_whole(const PackedAsset& asset)
{
    auto fault = [&](const char* what) {
        return std::runtime_error("embedded asset " + std::string(asset.name) + ": " + what);
    };
    if (asset.packed.size() > std::numeric_limits<uInt>::max() ||
        asset.unpacked_size > std::numeric_limits<uInt>::max())
        throw fault("too large");

    auto out = std::make_unique_for_overwrite<char[]>(asset.unpacked_size);
    // One spare byte lets an overlong stream show itself instead of stopping exactly at the size.
    char spare = 0;
    z_stream zs{};
    if (inflateInit2(&zs, k_raw_inflate_window_bits) != Z_OK)
        throw fault("inflateInit2 failed");
    zs.next_in = const_cast<unsigned char*>(asset.packed.data());
    zs.avail_in = static_cast<uInt>(asset.packed.size());
    zs.next_out = reinterpret_cast<unsigned char*>(out.get());
    zs.avail_out = static_cast<uInt>(asset.unpacked_size);
    int rc = inflate(&zs, Z_FINISH);
    if (rc == Z_BUF_ERROR && zs.avail_out == 0) {
        zs.next_out = reinterpret_cast<unsigned char*>(&spare);
        zs.avail_out = 1;
        rc = inflate(&zs, Z_FINISH);
    }
    const bool exact = rc == Z_STREAM_END && zs.total_out == asset.unpacked_size && zs.avail_in == 0;
    inflateEnd(&zs);
    if (!exact)
        throw fault("packed stream does not inflate to its recorded content");
    return out;
}

} // namespace

std::span<const char> UnpackCell::bytes(const PackedAsset& asset)
{
    // Double-checked rather than std::call_once: a throwing call_once callable leaves the flag
    // stuck on some platforms and under sanitizers, and a failed inflation must allow a retry.
    if (!filled_.load(std::memory_order_acquire)) {
        const std::lock_guard lock(mutex_);
        if (!filled_.load(std::memory_order_relaxed)) {
            bytes_ = inflate_whole(asset);
            inflations_.fetch_add(1, std::memory_order_relaxed);
            filled_.store(true, std::memory_order_release);
        }
    }
    return {bytes_.get(), asset.unpacked_size};
}

} // namespace orbik::assets
