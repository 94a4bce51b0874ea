#include "storage/tree_overlap.hpp"

#include "storage/file_status.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <optional>
#include <string>

namespace orbik::storage {

namespace {

// As many links as the kernel follows in one lookup.
constexpr int k_max_link_hops = 40;
// More levels than any path the server can be asked for holds.
constexpr int k_max_climb = 1 << 16;

// True when the open directory |dir| is |outer| or lies below it, found by climbing ".." up
// to the root's directory.
StorageResult<bool> lies_within(int dir, FileId outer, FileId root)
{
    UniqueFd held;
    int at = dir;
    for (int level = 0; level < k_max_climb; ++level) {
        auto id = id_of(at);
        if (!id) return id.error();
        if (*id == outer) return true;
        if (*id == root) return false;
        int up = ::openat(at, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (up < 0) return error_from_errno(errno);
        auto up_id = id_of(up);
        if (up_id && *up_id == *id) { // the top of the file system: |dir| left the root meanwhile
            ::close(up);
            return false;
        }
        held.reset(up);
        at = up;
    }
    return StorageError::loop;
}

StorageResult<std::string> read_link(int dir, const std::string& leaf)
{
    std::string target(PATH_MAX, '\0');
    ssize_t n = ::readlinkat(dir, leaf.c_str(), target.data(), target.size());
    if (n < 0) return error_from_errno(errno);
    if (static_cast<std::size_t>(n) >= target.size()) return StorageError::name_too_long;
    target.resize(static_cast<std::size_t>(n));
    return target;
}

// The directory that holds the file |path| leads to, its links followed one at a time from
// the root as RootDirectory::open follows them.
StorageResult<UniqueFd> directory_holding(const RootDirectory& root, std::string path)
{
    for (int hop = 0; hop <= k_max_link_hops; ++hop) {
        auto at = root.open_parent(path);
        if (!at) return at.error();
        if (at->leaf.empty() || at->leaf == "." || at->leaf == "..") return StorageError::not_found; // not a file
        auto st = status_at(at->parent.get(), at->leaf.c_str(), AT_SYMLINK_NOFOLLOW);
        if (!st) return st.error();
        if (!S_ISLNK(st->stx_mode)) return std::move(at->parent);
        auto target = read_link(at->parent.get(), at->leaf);
        if (!target) return target.error();
        if (target->empty() || target->starts_with('/')) return StorageError::outside_root;
        auto slash = path.rfind('/');
        path = slash == std::string::npos ? std::move(*target) : path.substr(0, slash + 1) + *target;
        while (path.ends_with('/')) path.pop_back();
    }
    return StorageError::loop;
}

} // namespace

StorageResult<void> check_apart(const RootDirectory& root, std::string_view from, std::string_view to,
                                const ParentAndLeaf& target)
{
    if (from.empty() || to.empty()) return StorageError::overlapping; // the root holds everything
    auto root_fd = root.open("", O_PATH);
    if (!root_fd) return root_fd.error();
    auto root_id = id_of(root_fd->get());
    if (!root_id) return root_id.error();

    // The destination as it stands: a link there is replaced itself, yet it still names what it leads to.
    std::optional<FileId> dest_id, dest_linked_id;
    bool dest_is_directory = false;
    if (auto st = status_at(target.parent.get(), target.leaf.c_str(), AT_SYMLINK_NOFOLLOW)) {
        dest_id = id_from(*st);
        dest_is_directory = S_ISDIR(st->stx_mode);
        if (S_ISLNK(st->stx_mode))
            if (auto linked = root.open(to, O_PATH))
                if (auto id = id_of(linked->get())) dest_linked_id = *id;
    } else if (st.error() != StorageError::not_found) {
        return st.error();
    }

    // Where the source's own name lives: replacing a directory above it removes it, link or not.
    auto source_entry = root.open_parent(from);
    if (!source_entry) return source_entry.error();
    if (dest_is_directory) {
        auto holds = lies_within(source_entry->parent.get(), *dest_id, *root_id);
        if (!holds) return holds.error();
        if (*holds) return StorageError::overlapping;
    }

    // What the source leads to. A link that leads nowhere has nothing else to overlap.
    auto source = root.open(from, O_PATH);
    if (!source) return {};
    auto source_st = status_at(source->get(), "", AT_EMPTY_PATH);
    if (!source_st) return source_st.error();
    const FileId source_id = id_from(*source_st);
    if (source_id == dest_id || source_id == dest_linked_id) return StorageError::overlapping;
    if (S_ISDIR(source_st->stx_mode)) {
        auto inside = lies_within(target.parent.get(), source_id, *root_id);
        if (!inside) return inside.error();
        if (*inside) return StorageError::overlapping;
    }
    if (!dest_is_directory) return {};
    UniqueFd holder;
    int source_dir = source->get();
    if (!S_ISDIR(source_st->stx_mode)) {
        auto found = directory_holding(root, std::string(from));
        if (!found) return found.error();
        holder = std::move(*found);
        source_dir = holder.get();
    }
    auto holds = lies_within(source_dir, *dest_id, *root_id);
    if (!holds) return holds.error();
    if (*holds) return StorageError::overlapping;
    return {};
}

} // namespace orbik::storage
