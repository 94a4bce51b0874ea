#pragma once

// Helpers shared by the tree operations of LocalStorage.

#include "storage/file_status.hpp"
#include "storage/local_files.hpp"
#include "storage/root_directory.hpp"
#include "storage/storage_error.hpp"
#include "storage/unique_fd.hpp"
#include "storage/upload_leftovers.hpp"

#include <dirent.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orbik::storage::detail {

// Deeper trees are refused as a loop, so that no walk recurses without bound.
inline constexpr int k_max_tree_depth = 1024;

std::string join(std::string_view parent, std::string_view name);

// How many members of a large directory one thread looks up at a time when the lookups are
// shared out: smaller directories take one part, and so one thread.
inline constexpr std::size_t k_lookup_part = 1024;

struct DirEntry {
    std::string name;
    unsigned char type; // d_type: DT_DIR, DT_REG, DT_LNK, or DT_UNKNOWN
};

// What a walk does with upload temporaries: leaves them out, visits them, or leaves them out
// and removes those that no live upload holds.
enum class Uploads { hide, include, sweep };

// Reads the open directory |fd| (which is consumed), calling |visit|(directory descriptor,
// entry) for each member as it is read: not "." and "..", and upload temporaries as |uploads|
// says. Fails when the directory cannot be read to its end.
template <class Visit>
StorageResult<void> for_each_member(UniqueFd fd, Uploads uploads, Visit visit)
{
    DIR* dir = ::fdopendir(fd.get());
    if (!dir) return error_from_errno(errno);
    fd.release();
    for (;;) {
        errno = 0; // |visit| may leave it set
        const dirent* e = ::readdir(dir);
        if (!e) break;
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        if (uploads != Uploads::include && is_upload_name(name)) {
            if (uploads == Uploads::sweep) remove_if_abandoned(::dirfd(dir), e->d_name);
            continue;
        }
        visit(::dirfd(dir), *e);
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0) return error_from_errno(error);
    return {};
}

// The names in the open directory |fd| (which is consumed), as for_each_member visits them.
StorageResult<std::vector<DirEntry>> read_names(UniqueFd fd, Uploads uploads = Uploads::hide);

// What a listing shows of the member |name| of the open directory |dir|, which is |parent|
// inside |root|: its own status, or a link's target's, resolved from the root so that a link
// works wherever inside the root it points. Nothing for a member removed since the directory
// was read, a link that leads out or nowhere, or what is neither a file nor a collection.
struct ListedStatus {
    struct statx status;
    bool through_link; // a linked collection is listed but never entered
};
std::optional<ListedStatus> listed_status(const RootDirectory& root, int dir, const char* name,
                                          std::string_view parent);

// Opens the real directory |name| in |dir| for reading; a link is refused.
StorageResult<UniqueFd> open_child_directory(int dir, const std::string& name);

} // namespace orbik::storage::detail
