#pragma once

#include "http/headers.hpp"
#include "storage/resource_info.hpp"

#include <string>

namespace orbik::webdav {

enum class Precondition {
    proceed,
    not_modified, // 304: only for GET and HEAD
    failed,       // 412
};

// Evaluates If-Match, If-Unmodified-Since, If-None-Match and If-Modified-Since in the order of
// RFC 7232 section 6. |current| is null when the resource does not exist. |is_read| is true
// for GET and HEAD. Dates that cannot be parsed make their header ignored.
Precondition evaluate_preconditions(const http::Headers& headers, const storage::ResourceInfo* current, bool is_read);

// The entity tag of |current| as the ETag header and the conditional headers write it: in
// double quotes, a strong tag.
std::string quoted_entity_tag(const storage::ResourceInfo& current);

// True when the request carries any header evaluate_preconditions reads.
bool has_preconditions(const http::Headers& headers);

// True when a Range header may be honoured: no If-Range, or one naming the current entity
// tag (strongly) or the exact modification date.
bool if_range_holds(const http::Headers& headers, const storage::ResourceInfo& current);

} // namespace orbik::webdav
