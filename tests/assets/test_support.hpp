/*
 * Gives the asset tests their expected values from outside the store, by reading the source files
 * from disk and hashing with OpenSSL.
 */
#pragma once

#include <openssl/evp.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>

namespace orbik::assets::testing {

inline std::string read_file(const std::filesystem::path& path)
{
    // Binary mode keeps line ends as they are on every platform. A file that cannot be opened
    // reads as an empty string, not as an error.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::array<unsigned char, 32> sha256(std::span<const char> bytes)
{
    std::array<unsigned char, 32> digest{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return digest;
}

// Every regular file below |dir|, as (name relative to |dir| with "/" separators, path).
inline std::vector<std::pair<std::string, std::filesystem::path>> files_below(const std::filesystem::path& dir)
{
    // Directory iteration has no fixed order, so callers sort the result before comparing it with
    // the table.
    std::vector<std::pair<std::string, std::filesystem::path>> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
        if (entry.is_regular_file())
            files.emplace_back(entry.path().lexically_relative(dir).generic_string(), entry.path());
    return files;
}

} // namespace orbik::assets::testing
