#include "storage/member_listing.hpp"

#include "storage/file_status.hpp"
#include "storage/local_files.hpp"
#include "storage/tree_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace orbik::storage {

StorageResult<MemberList> list_member_sizes(const RootDirectory& root, std::string_view path)
{
    auto handle = root.open(path, O_PATH | O_DIRECTORY);
    if (!handle) return handle.error();
    int dir = open_beneath(handle->get(), ".", O_RDONLY | O_DIRECTORY);
    if (dir < 0) return error_from_errno(errno);

    // Each member is looked up as it is read, so the directory is read once and no list of
    // names is built first.
    MemberList list;
    auto read = detail::for_each_member(UniqueFd(dir), detail::Uploads::sweep, [&](int dir_fd, const dirent& e) {
        // A collection's size is not listed: its directory entry tells all that is.
        if (e.d_type == DT_DIR) {
            list.add(e.d_name, true, 0);
            return;
        }
        auto listed = detail::listed_status(root, dir_fd, e.d_name, path);
        if (!listed) return;
        const bool is_collection = S_ISDIR(listed->status.stx_mode);
        list.add(e.d_name, is_collection, is_collection ? 0 : listed->status.stx_size);
    });
    if (!read) return read.error();
    list.sort();
    return list;
}

} // namespace orbik::storage
