#include "storage/local_tree.hpp"

#include "storage/file_status.hpp"
#include "storage/local_files.hpp"
#include "storage/parallel_parts.hpp"
#include "storage/tree_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <string>
#include <utility>

namespace orbik::storage {

namespace detail {

std::string join(std::string_view parent, std::string_view name)
{
    std::string out;
    out.reserve(parent.size() + 1 + name.size());
    if (!parent.empty()) {
        out.append(parent);
        out.push_back('/');
    }
    out.append(name);
    return out;
}

StorageResult<std::vector<DirEntry>> read_names(UniqueFd fd, Uploads uploads)
{
    std::vector<DirEntry> names;
    auto read = for_each_member(std::move(fd), uploads, [&](int, const dirent& e) {
        names.push_back({std::string(e.d_name), e.d_type});
    });
    if (!read) return read.error();
    return names;
}

std::optional<ListedStatus> listed_status(const RootDirectory& root, int dir, const char* name, std::string_view parent)
{
    auto st = status_at(dir, name, AT_SYMLINK_NOFOLLOW);
    if (!st) return std::nullopt;
    const bool through_link = S_ISLNK(st->stx_mode);
    if (through_link) {
        auto linked = root.open(join(parent, name), O_PATH);
        if (!linked) return std::nullopt;
        st = status_at(linked->get(), "", AT_EMPTY_PATH);
        if (!st) return std::nullopt;
    }
    if (!is_servable(st->stx_mode)) return std::nullopt;
    return ListedStatus{*st, through_link};
}

StorageResult<UniqueFd> open_child_directory(int dir, const std::string& name)
{
    int fd = open_beneath(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd < 0) return error_from_errno(errno);
    return UniqueFd(fd);
}

} // namespace detail

namespace {

using detail::join;

// Lists the members of the open directory |dir| at |rel| for a walk of the tree, and adds the
// paths of its real subdirectories (not links) to |subdirs|. Each name is looked up as it is
// read, so no list of names is built first.
StorageResult<void> list_tree_level(const RootDirectory& root, UniqueFd dir, const std::string& rel,
                                    std::vector<Entry>& out, std::vector<std::string>& subdirs)
{
    const std::size_t listed_before = out.size();
    const std::size_t subdirs_before = subdirs.size();
    auto read = detail::for_each_member(std::move(dir), detail::Uploads::sweep, [&](int dir_fd, const dirent& e) {
        auto listed = detail::listed_status(root, dir_fd, e.d_name, rel);
        if (!listed) return;
        std::string child = join(rel, e.d_name);
        if (S_ISDIR(listed->status.stx_mode) && !listed->through_link) subdirs.push_back(child);
        out.push_back({std::move(child), info_from(listed->status)});
    });
    if (!read) {
        // A directory that could not be read to its end lists nothing.
        out.resize(listed_before);
        subdirs.resize(subdirs_before);
        return read.error();
    }
    return {};
}

// Lists the members of the open directory |dir| at |rel|, its names read first so that the
// lookups, which take most of the time, can be shared out among |helpers|. They are made
// in |handle|, another handle on the same directory: reading the names consumes |dir|.
StorageResult<void> list_members_in_parts(const RootDirectory& root, UniqueFd dir, int handle, const std::string& rel,
                                          const HelperThreads& helpers, std::vector<Entry>& out)
{
    auto names = detail::read_names(std::move(dir), detail::Uploads::sweep);
    if (!names) return names.error();
    std::vector<std::vector<Entry>> parts(part_count(names->size(), detail::k_lookup_part));
    for_parts_in_parallel(handle, names->size(), detail::k_lookup_part, helpers,
                          [&](std::size_t first, std::size_t last, int dir_fd) {
                              auto& found = parts[first / detail::k_lookup_part];
                              found.reserve(last - first);
                              for (std::size_t i = first; i < last; ++i) {
                                  const auto& name = (*names)[i].name;
                                  auto listed = detail::listed_status(root, dir_fd, name.c_str(), rel);
                                  if (listed) found.push_back({join(rel, name), info_from(listed->status)});
                              }
                          });
    std::size_t total = out.size();
    for (const auto& found : parts) total += found.size();
    out.reserve(total);
    for (auto& found : parts) std::move(found.begin(), found.end(), std::back_inserter(out));
    return {};
}

} // namespace

StorageResult<std::vector<Entry>> list_entries(const RootDirectory& root, std::string_view path, ListDepth depth,
                                               const HelperThreads& helpers)
{
    auto fd = root.open(path, O_PATH);
    if (!fd) return fd.error();
    auto st = status_at(fd->get(), "", AT_EMPTY_PATH);
    if (!st) return st.error();
    if (!is_servable(st->stx_mode)) return StorageError::not_found;
    const std::string self(path); // |out| reallocates while it grows: never pass its elements down
    std::vector<Entry> out;
    out.push_back({self, info_from(*st)});
    if (!S_ISDIR(st->stx_mode)) return out;

    int dir = open_beneath(fd->get(), ".", O_RDONLY | O_DIRECTORY);
    if (dir < 0) return error_from_errno(errno);
    if (depth == ListDepth::members) {
        if (auto r = list_members_in_parts(root, UniqueFd(dir), fd->get(), self, helpers, out); !r) return r.error();
        return out;
    }
    // Directories waiting to be read are kept as paths, not open handles, so a wide tree
    // cannot exhaust the descriptor table.
    std::vector<std::string> pending;
    if (auto r = list_tree_level(root, UniqueFd(dir), self, out, pending); !r) return r.error();
    while (!pending.empty()) {
        std::string rel = std::move(pending.back());
        pending.pop_back();
        auto next = root.open(rel, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        // A member directory that cannot be read is listed but not entered.
        if (next) (void)list_tree_level(root, std::move(*next), rel, out, pending);
    }
    return out;
}

} // namespace orbik::storage
