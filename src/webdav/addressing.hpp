#pragma once

#include "storage/result.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace orbik::webdav {

// The URL path prefix under which the content directory is served.
inline constexpr std::string_view k_url_prefix = "/dav";

// A resource named by a request, below the content directory.
struct ResourcePath {
    std::vector<std::string> segments; // percent-decoded; never empty, ".", ".." or containing "/" or NUL
    bool trailing_slash = false;

    bool is_root() const noexcept { return segments.empty(); }
    // The path for storage: the segments joined by "/" ("" for the root).
    std::string relative() const;
    // True when this path equals |other| or lies below it.
    bool is_within(const ResourcePath& other) const noexcept;
};

// An addressing failure carries the status to answer with.
template <class T>
using AddressResult = storage::Result<T, unsigned>;

// Maps a request target (path with the prefix, and perhaps a query) to a resource:
// 400 for bytes outside printable ASCII, a "#", a path not starting with "/" or a segment that
// does not decode to a plain name; 403 for ".." above the root; 502 for a path outside the prefix.
AddressResult<ResourcePath> resolve_target(std::string_view target);

// The same for a Destination header, which may also be an absolute URI.
AddressResult<ResourcePath> resolve_destination(std::string_view value);

// Appends the href of |relative| (a storage path): the prefix, then each segment
// percent-encoded, with a final "/" for a collection.
void append_href(std::string& out, std::string_view relative, bool is_collection);
std::string href_for(std::string_view relative, bool is_collection);

} // namespace orbik::webdav
