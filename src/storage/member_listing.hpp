#pragma once

// The blocking half of Storage::list_members.

#include "storage/member_list.hpp"
#include "storage/parallel_parts.hpp"
#include "storage/root_directory.hpp"
#include "storage/storage_error.hpp"

#include <string_view>

namespace orbik::storage {

// A large collection's lookups are shared out among |helpers|.
StorageResult<MemberList> list_member_sizes(const RootDirectory& root, std::string_view path,
                                            const HelperThreads& helpers = {});

} // namespace orbik::storage
