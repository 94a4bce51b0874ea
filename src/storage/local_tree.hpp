#pragma once

// The blocking tree operations behind LocalStorage: listings, removal, copy and rename.

#include "storage/parallel_parts.hpp"
#include "storage/resource_info.hpp"
#include "storage/root_directory.hpp"
#include "storage/storage.hpp"
#include "storage/storage_error.hpp"

#include <string_view>
#include <vector>

namespace orbik::storage {

// A listing of depth members shares its lookups out among |helpers| when the collection is large.
StorageResult<std::vector<Entry>> list_entries(const RootDirectory& root, std::string_view path, ListDepth depth,
                                               const HelperThreads& helpers = {});

// An empty result means everything is gone; an empty |path| is refused.
StorageResult<std::vector<MemberFailure>> remove_resource(const RootDirectory& root, std::string_view path);

// Members that fail are reported in the outcome, and the rest stay copied.
StorageResult<TreeOutcome> copy_resource(const RootDirectory& root, std::string_view from, std::string_view to,
                                         bool recursive, bool overwrite);

// True when |to| already existed; a link is moved itself, not its target.
StorageResult<bool> move_resource(const RootDirectory& root, std::string_view from, std::string_view to,
                                  bool overwrite);

} // namespace orbik::storage
