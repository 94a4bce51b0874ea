#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orbik::files_api {

// Why a "path" query parameter names nothing storage may be asked about.
enum class PathError {
    missing, // no "path" parameter where one is required
    invalid, // a malformed escape, a NUL, or a "." or ".." segment
};

struct ApiPath {
    std::string relative; // storage form: segments joined by "/", "" for the root
    std::optional<PathError> error;
};

// The first "path" parameter of |query| (the text after "?"), percent-decoded and split at
// "/" after decoding, since the pages encode the whole path as one component ("docs%2Fa.md").
// Empty segments (a leading, trailing or doubled "/") are dropped; "." and ".." are refused
// rather than resolved, so no spelling can climb. "+" stays a plus sign, as the pages never
// send it for a space. Absent, the result is the root, with error |missing| set so that a
// caller that needs a file can refuse it.
ApiPath parse_path_parameter(std::string_view query);

} // namespace orbik::files_api
