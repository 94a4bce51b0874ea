#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orbik::assets::packer {

// One source file as the build embeds it.
struct PackedFile {
    std::string name;                  // the lookup key, "/" as separator
    std::vector<unsigned char> packed; // one raw deflate stream (RFC 1951), nothing around it
    std::uint64_t unpacked_size = 0;
    std::array<unsigned char, 32> digest;           // SHA-256 of the unpacked content
    std::optional<std::uint64_t> modified, created; // whole seconds since the epoch
};

// Reads |path| whole and packs it under |name|. Throws std::runtime_error naming the path
// when the file cannot be read, compressed or digested.
PackedFile pack_file(std::string name, const std::filesystem::path& path);

} // namespace orbik::assets::packer
