/*
 * Lists a collection in three steps: read its names, look up the kind and size of those the
 * directory entry does not settle, then build and sort the list. Lookups write into slots that
 * match the names by index, so the parts may finish in any order. Failing to open or read the
 * directory fails the call, while a failed lookup only drops that member.
 */
#include "storage/member_listing.hpp"

#include "storage/file_status.hpp"
#include "storage/local_files.hpp"
#include "storage/parallel_parts.hpp"
#include "storage/tree_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace orbik::storage {

StorageResult<MemberList> list_member_sizes(const RootDirectory& root, std::string_view path,
                                            const HelperThreads& helpers)
{
    auto handle = root.open(path, O_PATH | O_DIRECTORY);
    if (!handle) return handle.error();
    // A second descriptor, since one opened with O_PATH cannot be read; it goes to read_names,
    // while |handle| stays open for the lookups.
    int dir = open_beneath(handle->get(), ".", O_RDONLY | O_DIRECTORY);
    if (dir < 0) return error_from_errno(errno);
    auto names = detail::read_names(UniqueFd(dir), detail::Uploads::sweep);
    if (!names) return names.error();

    // The names are read first so that the lookups, which take most of the time, can be
    // shared out; each thread fills in the members of its own part.
    struct Found {
        enum class Kind : unsigned char { gone, collection, file } kind = Kind::gone;
        std::uint64_t size = 0;
    };
    // Sized before the threads start, so no slot moves while they write; one left untouched stays
    // gone and is skipped below.
    std::vector<Found> found(names->size());
    for_parts_in_parallel(handle->get(), names->size(), detail::k_lookup_part, helpers,
                          [&](std::size_t first, std::size_t last, int dir_fd) {
                              for (std::size_t i = first; i < last; ++i) {
                                  const auto& member = (*names)[i];
                                  // A collection's size is not listed: its directory entry tells all that is.
                                  if (member.type == DT_DIR) {
                                      found[i].kind = Found::Kind::collection;
                                      continue;
                                  }
                                  auto listed = detail::listed_status(root, dir_fd, member.name.c_str(), path);
                                  if (!listed) continue;
                                  // Entries of type DT_UNKNOWN get here too, so the kind has to
                                  // come from the status.
                                  if (S_ISDIR(listed->status.stx_mode)) {
                                      found[i].kind = Found::Kind::collection;
                                  } else {
                                      found[i].kind = Found::Kind::file;
                                      found[i].size = listed->status.stx_size;
                                  }
                              }
                          });
    MemberList list;
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (found[i].kind == Found::Kind::gone) continue;
        list.add((*names)[i].name, found[i].kind == Found::Kind::collection, found[i].size);
    }
    list.sort();
    return list;
}

} // namespace orbik::storage
