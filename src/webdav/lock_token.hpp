#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orbik::webdav {

struct LockKind {
    bool infinite_depth = true;
    bool shared = false;
};

// A random (version 4) UUID in the 36-character lower-case hyphenated form, from the
// cryptographic random generator, so tokens cannot be guessed.
std::string random_uuid();

// "opaquetoken:" UUID "/" ("I" | "0") "/" ("S" | "E").
std::string make_lock_token(const LockKind& kind);

// The depth and scope a token of ours records; empty for any other text.
std::optional<LockKind> parse_lock_token(std::string_view token);

} // namespace orbik::webdav
