/*
 * Appends names to one shared block and sorts only the records pointing into it, so the names
 * themselves never change places.
 */
#include "storage/member_list.hpp"

#include <algorithm>

namespace orbik::storage {

void MemberList::add(std::string_view name, bool is_collection, std::uint64_t size)
{
    // The offset is the block's length before the append: "ab" and then "c" get 0 and 2.
    members_.push_back({size, names_.size(), static_cast<std::uint16_t>(name.size()), is_collection});
    names_.append(name);
}

void MemberList::sort()
{
    std::sort(members_.begin(), members_.end(), [this](const Member& a, const Member& b) {
        if (a.is_collection != b.is_collection) return a.is_collection;
        return std::string_view(names_).substr(a.name_offset, a.name_length) <
            std::string_view(names_).substr(b.name_offset, b.name_length);
    });
}

} // namespace orbik::storage
