#pragma once

// Whether a copy or a move would act on its own source.

#include "storage/root_directory.hpp"
#include "storage/storage_error.hpp"

#include <string_view>

namespace orbik::storage {

// Gives overlapping when the source |from| and the destination |to| (|target| is its
// open_parent) are one object, or one holds the other, judged on what the paths lead to after
// every link: replacing the destination would then destroy the source, or the copy would copy
// into itself. Judged before anything is changed.
StorageResult<void> check_apart(const RootDirectory& root, std::string_view from, std::string_view to,
                                const ParentAndLeaf& target);

} // namespace orbik::storage
