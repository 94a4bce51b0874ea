/*
 * Two fixed mappings: errno values into the storage layer's own errors, and those errors into
 * short English texts.
 */
#include "storage/storage_error.hpp"

#include <cerrno>

namespace orbik::storage {

// Pass errno as saved right after the failed call, since a later call may overwrite it. no_parent
// and overlapping never come from here: a missing parent arrives as ENOENT and gives not_found, so
// a caller that must tell the two apart does so itself.
StorageError error_from_errno(int error_number) noexcept
{
    switch (error_number) {
    case ENOENT:
    case ENOTDIR: return StorageError::not_found;
    case EEXIST:
    case ENOTEMPTY: return StorageError::already_exists;
    case EISDIR: return StorageError::is_collection;
    case EXDEV: // from openat2 with RESOLVE_BENEATH: the path tried to leave the root
        return StorageError::outside_root;
    case EACCES:
    case EPERM:
    case EROFS: return StorageError::permission_denied;
    case ENOSPC:
    case EDQUOT: return StorageError::no_space;
    case ELOOP:
    case EMLINK: return StorageError::loop;
    case ENAMETOOLONG: return StorageError::name_too_long;
    case EFBIG: return StorageError::too_large;
    case ENOSYS:
    case EOPNOTSUPP: return StorageError::not_supported;
    case ETIMEDOUT: return StorageError::timed_out;
    // Also takes 0, so call this only after a failure: "no error" would come out as io.
    default: return StorageError::io;
    }
}

// The views point at string literals, so they stay valid for the whole run.
std::string_view describe(StorageError error) noexcept
{
    switch (error) {
    case StorageError::not_found: return "not found";
    case StorageError::no_parent: return "parent collection missing";
    case StorageError::already_exists: return "already exists";
    case StorageError::is_collection: return "is a collection";
    case StorageError::outside_root: return "outside the root";
    case StorageError::permission_denied: return "permission denied";
    case StorageError::no_space: return "no space left";
    case StorageError::loop: return "loop detected";
    case StorageError::name_too_long: return "name too long";
    case StorageError::too_large: return "file too large";
    case StorageError::not_supported: return "not supported";
    case StorageError::timed_out: return "timed out";
    case StorageError::overlapping: return "source and destination overlap";
    case StorageError::io: return "input/output error";
    }
    // Reached only by a value outside the enumerators; with no default label above, compilers can
    // warn when a new enumerator lacks a text.
    return "unknown";
}

} // namespace orbik::storage
