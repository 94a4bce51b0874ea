#include "assets/packed_asset.hpp"

#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <limits>
#include <stdexcept>
#include <string>

namespace orbik::assets {

namespace {

constexpr int k_raw_inflate_window_bits = -15; // no zlib header or trailer, as packed

// Inflates the whole stream at once into |out|, of the recorded size; anything but a stream
// that ends exactly at the end of the input with exactly that many bytes is a fault.
void inflate_whole(const PackedAsset& asset, char* out)
{
    auto fault = [&](const char* what) {
        return std::runtime_error("embedded asset " + std::string(asset.name) + ": " + what);
    };
    if (asset.packed.size() > std::numeric_limits<uInt>::max() ||
        asset.unpacked_size > std::numeric_limits<uInt>::max())
        throw fault("too large");

    // One spare byte lets an overlong stream show itself instead of stopping exactly at the size.
    char spare = 0;
    z_stream zs{};
    if (inflateInit2(&zs, k_raw_inflate_window_bits) != Z_OK) throw fault("inflateInit2 failed");
    zs.next_in = const_cast<unsigned char*>(asset.packed.data());
    zs.avail_in = static_cast<uInt>(asset.packed.size());
    zs.next_out = reinterpret_cast<unsigned char*>(out);
    zs.avail_out = static_cast<uInt>(asset.unpacked_size);
    int rc = inflate(&zs, Z_FINISH);
    if (rc == Z_BUF_ERROR && zs.avail_out == 0) {
        zs.next_out = reinterpret_cast<unsigned char*>(&spare);
        zs.avail_out = 1;
        rc = inflate(&zs, Z_FINISH);
    }
    const bool exact = rc == Z_STREAM_END && zs.total_out == asset.unpacked_size && zs.avail_in == 0;
    inflateEnd(&zs);
    if (!exact) throw fault("packed stream does not inflate to its recorded content");
}

struct MappedFile {
    int fd = -1;
    char* data = nullptr;
};

// A shared mapping of a new in-memory file of |size| bytes; empty when the system refuses.
MappedFile map_memory_file(std::size_t size)
{
    if (size == 0) return {};
    int fd = ::memfd_create("orbik-asset", MFD_CLOEXEC);
    if (fd < 0) return {};
    if (::ftruncate(fd, static_cast<off_t>(size)) == 0) {
        void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p != MAP_FAILED) return {fd, static_cast<char*>(p)};
    }
    ::close(fd);
    return {};
}

} // namespace

UnpackCell::~UnpackCell()
{
    if (int fd = fd_.load(); fd >= 0) {
        ::munmap(bytes_, size_);
        ::close(fd);
    }
}

std::span<const char> UnpackCell::bytes(const PackedAsset& asset)
{
    // Double-checked rather than std::call_once: a throwing call_once callable leaves the flag
    // stuck on some platforms and under sanitizers, and a failed inflation must allow a retry.
    if (!filled_.load(std::memory_order_acquire)) {
        const std::lock_guard lock(mutex_);
        if (!filled_.load(std::memory_order_relaxed)) {
            // In an in-memory file, so that senders can hand its pages to the socket.
            MappedFile file = map_memory_file(asset.unpacked_size);
            std::unique_ptr<char[]> heap;
            char* out = file.data;
            if (!out) {
                heap = std::make_unique_for_overwrite<char[]>(asset.unpacked_size);
                out = heap.get();
            }
            try {
                inflate_whole(asset, out);
            } catch (...) {
                if (file.data) {
                    ::munmap(file.data, asset.unpacked_size);
                    ::close(file.fd);
                }
                throw;
            }
            if (file.data) ::mprotect(file.data, asset.unpacked_size, PROT_READ);
            bytes_ = out;
            size_ = asset.unpacked_size;
            heap_ = std::move(heap);
            fd_.store(file.fd, std::memory_order_release);
            inflations_.fetch_add(1, std::memory_order_relaxed);
            filled_.store(true, std::memory_order_release);
        }
    }
    return {bytes_, asset.unpacked_size};
}

} // namespace orbik::assets
