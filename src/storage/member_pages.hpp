/*
 * Declares a one-page directory listing that can resume after a given position.
 */
#pragma once

// The blocking half of Storage::list_members_after.

#include "storage/member_page.hpp"
#include "storage/root_directory.hpp"
#include "storage/storage_error.hpp"

#include <cstddef>
#include <optional>
#include <string_view>

namespace orbik::storage {

// A |limit| of 0 counts as 1. The page's last position may name a member that vanished during the
// call.
StorageResult<MemberPage> list_member_page(const RootDirectory& root, std::string_view path,
                                           const std::optional<ListingPosition>& after, std::size_t limit);

} // namespace orbik::storage
