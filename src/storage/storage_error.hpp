#pragma once

#include "storage/result.hpp"

#include <string_view>

namespace orbik::storage {

// Why a storage operation failed. Knows nothing of HTTP: src/webdav maps these to statuses.
enum class StorageError {
    not_found,         // nothing at the path (a component missing, or a file where a collection was needed)
    no_parent,         // a new resource's parent collection is missing or is a file
    already_exists,    // the target exists and the operation may not replace it
    is_collection,     // a file operation named a collection
    outside_root,      // resolving the path would leave the root (a link leading out)
    permission_denied, // the file system refused access
    no_space,          // the device or the quota is full
    loop,              // too many symbolic links, or a tree too deep to walk
    name_too_long,     // a name or the path exceeds the file system's limit
    too_large,         // the file would exceed the file system's size limit
    not_supported,     // the file system does not implement the operation
    timed_out,         // the file system did not answer in time
    overlapping,       // a copy or move whose source and destination are one object, or one holds the other
    io,                // any other failure
};

template <class T>
using StorageResult = Result<T, StorageError>;

// The error for an errno value reported by a system call.
StorageError error_from_errno(int error_number) noexcept;

std::string_view describe(StorageError error) noexcept;

} // namespace orbik::storage
