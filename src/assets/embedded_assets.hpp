#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace orbik::assets {

// Read access to one embedded asset. The spans point into storage that lives as long as
// the process, so a view may be kept and shared freely.
struct AssetView {
    std::span<const char> bytes;                    // the complete unpacked content
    std::span<const unsigned char, 32> digest;      // SHA-256 of |bytes|, computed by the build
    std::optional<std::uint64_t> modified, created; // source file times at build, seconds
    // A descriptor of an in-memory file with the same bytes, for sending them without a
    // copy; -1 when there is none. Open for the life of the process.
    int descriptor = -1;
    std::string_view media_type; // by the name's extension, as media_types::content_type_for gives it
};

// The web assets compiled into the program.
class EmbeddedAssets {
public:
    // The asset named |name|, after turning each backslash into "/"; nothing else is
    // normalised (no case folding, decoding or removal of slashes or dot segments).
    // Inflates the asset on its first lookup; callable from any thread. Throws
    // std::runtime_error only if the compiled-in stream is corrupt.
    static std::optional<AssetView> get(std::string_view name);
};

} // namespace orbik::assets
