#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orbik::storage {

// The direct members of a collection with no more of each than its name, its kind and a
// file's size, in listing order: collections before files, each group by name in byte order.
// The names share one block, so a folder of 10,000 members takes a few hundred KiB.
class MemberList {
public:
    std::size_t size() const noexcept { return members_.size(); }
    std::string_view name(std::size_t i) const noexcept
    {
        return std::string_view(names_).substr(members_[i].name_offset, members_[i].name_length);
    }
    bool is_collection(std::size_t i) const noexcept { return members_[i].is_collection; }
    // A file's size in bytes; 0 for a collection.
    std::uint64_t file_size(std::size_t i) const noexcept { return members_[i].size; }

    void add(std::string_view name, bool is_collection, std::uint64_t size);
    // Puts the members added so far in listing order.
    void sort();

private:
    struct Member {
        std::uint64_t size;
        std::size_t name_offset;
        std::uint16_t name_length; // a name has at most 255 bytes
        bool is_collection;
    };

    std::string names_;
    std::vector<Member> members_;
};

} // namespace orbik::storage
