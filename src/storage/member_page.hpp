#pragma once

#include "storage/resource_info.hpp"

#include <string>
#include <vector>

namespace orbik::storage {

// A place in listing order: collections before files, each group by name in byte order.
struct ListingPosition {
    bool is_collection = false;
    std::string name;
};

// Some members of a collection, in listing order.
struct MemberPage {
    std::vector<Entry> members;
    bool complete = false; // no member of the collection comes after these
    // The position of the last member considered, which may be left out of |members| (one that
    // vanished while it was read); the next page starts after it.
    ListingPosition last;
};

} // namespace orbik::storage
