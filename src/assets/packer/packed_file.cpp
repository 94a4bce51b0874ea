/*
 * Builds one asset record from a source file. The file is read once into memory, and the
 * compressed stream, the size and the digest all come from that buffer, so they describe the same
 * content. A failure to open, compress or digest throws, while file times are optional: when statx
 * fails they stay empty and packing still succeeds.
 */
#include "packed_file.hpp"

#include <openssl/evp.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>

namespace orbik::assets::packer {

namespace {

constexpr int k_raw_deflate_window_bits = -15; // negative: no zlib header or trailer
constexpr int k_mem_level = 9;                 // most memory, best ratio; the build pays once

std::vector<unsigned char> read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path.string());
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("cannot read " + path.string());
    return bytes;
}

std::vector<unsigned char> raw_deflate(const std::vector<unsigned char>& input, const std::filesystem::path& path)
{
    // zlib counts its input in a uInt, so a larger size would be cut short by the cast below.
    if (input.size() > std::numeric_limits<uInt>::max())
        throw std::runtime_error("too large to pack: " + path.string());
    z_stream zs{};
    if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, k_raw_deflate_window_bits, k_mem_level, Z_DEFAULT_STRATEGY) !=
        Z_OK)
        throw std::runtime_error("deflateInit2 failed for " + path.string());
    // Room for the worst case under the settings just made, so that a single Z_FINISH call can end
    // the stream; any result but Z_STREAM_END counts as failure.
    std::vector<unsigned char> out(deflateBound(&zs, static_cast<uLong>(input.size())));
    zs.next_in = const_cast<unsigned char*>(input.data());
    zs.avail_in = static_cast<uInt>(input.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    const auto written = zs.total_out;
    // Runs before the result is checked, so that zlib's state is freed on the failing path as
    // well.
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed for " + path.string());
    out.resize(written);
    return out;
}

std::array<unsigned char, 32> sha256(const std::vector<unsigned char>& input, const std::filesystem::path& path)
{
    std::array<unsigned char, 32> digest{};
    unsigned int length = 0;
    if (EVP_Digest(input.data(), input.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != digest.size())
        throw std::runtime_error("SHA-256 failed for " + path.string());
    return digest;
}

std::optional<std::uint64_t> seconds_if_known(bool known, std::int64_t seconds)
{
    // A time before 1970 is negative and has no unsigned form: -1 would turn into
    // 18446744073709551615.
    if (!known || seconds < 0) return std::nullopt;
    return static_cast<std::uint64_t>(seconds);
}

} // namespace

PackedFile pack_file(std::string name, const std::filesystem::path& path)
{
    const auto bytes = read_file(path);
    PackedFile file;
    file.name = std::move(name);
    file.packed = raw_deflate(bytes, path);
    file.unpacked_size = bytes.size();
    file.digest = sha256(bytes, path);

    // Creation time exists only where the file system records it; leave it out otherwise.
    struct statx sx {};
    // Flags of 0 follow a symbolic link, so the times belong to the same target whose content was
    // read. The result mask is tested per field because the call can succeed without supplying a
    // creation time.
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_MTIME | STATX_BTIME, &sx) == 0) {
        file.modified = seconds_if_known(sx.stx_mask & STATX_MTIME, sx.stx_mtime.tv_sec);
        file.created = seconds_if_known(sx.stx_mask & STATX_BTIME, sx.stx_btime.tv_sec);
    }
    return file;
}

} // namespace orbik::assets::packer
