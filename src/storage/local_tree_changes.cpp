#include "storage/directory_cursor.hpp"
#include "storage/durability.hpp"
#include "storage/file_status.hpp"
#include "storage/local_files.hpp"
#include "storage/local_tree.hpp"
#include "storage/tree_overlap.hpp"
#include "storage/tree_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

namespace orbik::storage {

namespace {

using detail::join;

constexpr mode_t k_new_collection_mode = 0700;
constexpr mode_t k_new_file_mode = 0600;

bool is_directory_entry(int dir, const detail::DirEntry& entry)
{
    if (entry.type != DT_UNKNOWN) return entry.type == DT_DIR;
    auto st = status_at(dir, entry.name.c_str(), AT_SYMLINK_NOFOLLOW);
    return st && S_ISDIR(st->stx_mode);
}

// Removes the real directory |name| in |parent| and everything below it. Returns true when it
// is gone; otherwise what could not be removed is in |failures| (the directories holding a
// failed member are not listed again).
bool remove_tree(int parent, const std::string& name, const std::string& rel, std::vector<MemberFailure>& failures)
{
    auto cursor = detail::DirectoryCursor::start(parent);
    if (!cursor) {
        failures.push_back({rel, true, cursor.error()});
        return false;
    }
    struct Level {
        std::string name; // in the directory above
        std::string rel;
        std::vector<detail::DirEntry> members;
        std::size_t next = 0;
        bool all_removed = true;
    };
    std::vector<Level> levels;
    // Enters |dir| of the current directory and reads its members; false when it could not
    // be entered. One that cannot be read is entered and left again with nothing removed.
    auto enter = [&](const std::string& dir, std::string dir_rel) {
        if (levels.size() > detail::k_max_tree_depth) {
            failures.push_back({std::move(dir_rel), true, StorageError::loop});
            return false;
        }
        if (auto r = cursor->enter(dir); !r) {
            failures.push_back({std::move(dir_rel), true, r.error()});
            return false;
        }
        // Leftover upload temporaries go too, or the directory could never be removed.
        auto members = cursor->names(detail::Uploads::include);
        levels.push_back({dir, dir_rel, {}});
        if (members) {
            levels.back().members = std::move(*members);
        } else {
            failures.push_back({std::move(dir_rel), true, members.error()});
            levels.back().all_removed = false;
        }
        return true;
    };
    if (!enter(name, rel)) return false;
    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.next < level.members.size()) {
            const detail::DirEntry& entry = level.members[level.next++];
            std::string child = join(level.rel, entry.name);
            if (is_directory_entry(cursor->fd(), entry)) {
                if (!enter(entry.name, std::move(child))) level.all_removed = false;
            } else if (::unlinkat(cursor->fd(), entry.name.c_str(), 0) != 0) {
                failures.push_back({std::move(child), false, error_from_errno(errno)});
                level.all_removed = false;
            }
            continue;
        }
        // Every member handled: back up, then remove the directory if it is empty now. One
        // that stays has lost members, and is synced for them.
        Level done = std::move(level);
        levels.pop_back();
        if (!done.all_removed)
            if (auto r = sync_directory(cursor->fd()); !r) failures.push_back({done.rel, true, r.error()});
        if (auto r = cursor->leave(); !r) {
            // The tree moved under the walk: stop rather than act on some other directory.
            failures.push_back({std::move(done.rel), true, r.error()});
            return false;
        }
        bool gone = done.all_removed;
        if (gone && ::unlinkat(cursor->fd(), done.name.c_str(), AT_REMOVEDIR) != 0) {
            failures.push_back({std::move(done.rel), true, error_from_errno(errno)});
            gone = false;
        }
        if (levels.empty()) return gone;
        if (!gone) levels.back().all_removed = false;
    }
    return false;
}

// Removes whatever is at |leaf| in |parent| (a link itself, not its target).
StorageResult<std::vector<MemberFailure>> remove_at(int parent, const std::string& leaf, const std::string& rel)
{
    auto st = status_at(parent, leaf.c_str(), AT_SYMLINK_NOFOLLOW);
    if (!st) return st.error();
    auto entries = DirectorySync::open(parent);
    if (!entries) return entries.error();
    std::vector<MemberFailure> failures;
    if (!S_ISDIR(st->stx_mode)) {
        if (::unlinkat(parent, leaf.c_str(), 0) != 0) return error_from_errno(errno);
        if (auto synced = entries->sync(); !synced) return synced.error();
        return failures;
    }
    if (remove_tree(parent, leaf, rel, failures)) {
        if (auto synced = entries->sync(); !synced) return synced.error();
        return failures;
    }
    // Nothing inside failed, only the collection itself: that is the operation's error.
    if (failures.size() == 1 && failures.front().path == rel) return failures.front().error;
    return failures;
}

// Copies the open file |in| to the new name |leaf| in |dir|.
StorageResult<void> copy_file_to(int in, int dir, const std::string& leaf)
{
    int out = open_beneath(dir, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, k_new_file_mode);
    if (out < 0) return error_from_errno(errno);
    UniqueFd out_fd(out);
    auto copied = copy_contents(in, out);
    if (copied) copied = sync_data(out);
    if (copied && ::close(out_fd.release()) == 0) return {};
    int error = copied ? errno : 0;
    ::unlinkat(dir, leaf.c_str(), 0);
    return copied ? error_from_errno(error) : copied.error();
}

struct CopyWalk {
    const RootDirectory& root;
    std::vector<MemberFailure>& failures;
    FileId skip; // the destination's top collection: a copy never copies into itself
};

// Copies the member |name| of |from_dir| (at |source|) to |to_dir| (at |target|), except the
// members of a real directory: true when it made such a directory, for the walk to fill.
bool copy_member(CopyWalk& walk, int from_dir, int to_dir, const std::string& name, const std::string& source,
                 const std::string& target)
{
    auto st = status_at(from_dir, name.c_str(), AT_SYMLINK_NOFOLLOW);
    if (!st) return false; // gone since the directory was read
    UniqueFd in;
    if (S_ISLNK(st->stx_mode)) {
        // A link is copied as what it points to, resolved from the root; one that leads out
        // or nowhere is left out, as listings leave it out. Linked collections are not entered.
        auto linked = walk.root.open(source, O_RDONLY | O_NONBLOCK | O_NOCTTY);
        if (!linked) return false;
        st = status_at(linked->get(), "", AT_EMPTY_PATH);
        if (!st) return false;
        in = std::move(*linked);
        if (S_ISDIR(st->stx_mode)) {
            if (::mkdirat(to_dir, name.c_str(), k_new_collection_mode) != 0)
                walk.failures.push_back({target, true, error_from_errno(errno)});
            return false;
        }
    }
    if (S_ISDIR(st->stx_mode)) {
        if (id_from(*st) == walk.skip) return false;
        if (::mkdirat(to_dir, name.c_str(), k_new_collection_mode) != 0) {
            walk.failures.push_back({target, true, error_from_errno(errno)});
            return false;
        }
        return true;
    }
    if (!S_ISREG(st->stx_mode)) return false;
    if (!in.valid()) {
        int fd = open_beneath(from_dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) {
            walk.failures.push_back({target, false, error_from_errno(errno)});
            return false;
        }
        in.reset(fd);
    }
    if (auto r = copy_file_to(in.get(), to_dir, name); !r) walk.failures.push_back({target, false, r.error()});
    return false;
}

// Copies the members of the directory |from_top| (at |from_rel|) into |to_top| (at |to_rel|)
// and so on down, with two cursors moving in step.
void copy_tree(CopyWalk& walk, int from_top, int to_top, const std::string& from_rel, const std::string& to_rel)
{
    auto from = detail::DirectoryCursor::start(from_top);
    auto to = detail::DirectoryCursor::start(to_top);
    if (!from || !to) {
        walk.failures.push_back({to_rel, true, !from ? from.error() : to.error()});
        return;
    }
    struct Level {
        std::string from_rel;
        std::string to_rel;
        std::vector<detail::DirEntry> members;
        std::size_t next = 0;
    };
    std::vector<Level> levels;
    auto top_members = from->names(detail::Uploads::hide);
    if (!top_members) {
        walk.failures.push_back({to_rel, true, top_members.error()});
        return;
    }
    levels.push_back({from_rel, to_rel, std::move(*top_members)});
    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.next == level.members.size()) {
            std::string left = std::move(level.to_rel);
            levels.pop_back();
            // Its members are all made: their names reach the disk with the directory's sync.
            if (auto r = sync_directory(to->fd()); !r) walk.failures.push_back({left, true, r.error()});
            if (levels.empty()) return;
            auto up_from = from->leave();
            auto up_to = to->leave();
            if (!up_from || !up_to) {
                // A tree moved under the walk: stop rather than copy from or into elsewhere.
                walk.failures.push_back({std::move(left), true, !up_from ? up_from.error() : up_to.error()});
                return;
            }
            continue;
        }
        const std::string name = level.members[level.next++].name;
        std::string source = join(level.from_rel, name);
        std::string target = join(level.to_rel, name);
        if (!copy_member(walk, from->fd(), to->fd(), name, source, target)) continue;
        if (levels.size() > detail::k_max_tree_depth) {
            walk.failures.push_back({std::move(target), true, StorageError::loop});
            continue;
        }
        if (auto r = from->enter(name); !r) {
            walk.failures.push_back({std::move(target), true, r.error()});
            continue;
        }
        if (auto r = to->enter(name); !r) {
            walk.failures.push_back({std::move(target), true, r.error()});
            if (!from->leave()) return;
            continue;
        }
        auto members = from->names(detail::Uploads::hide);
        if (!members) walk.failures.push_back({target, true, members.error()});
        levels.push_back(
            {std::move(source), std::move(target), members ? std::move(*members) : std::vector<detail::DirEntry>{}});
    }
}

// Clears the way for a new resource at |leaf| in |parent|: nothing there, or |overwrite| and
// whatever is there removed. An existing non-collection is kept when the source is a file,
// since the caller's rename replaces it atomically. True when something was there.
StorageResult<bool> make_room(int parent, const std::string& leaf, const std::string& rel, bool overwrite,
                              bool source_is_file)
{
    auto st = status_at(parent, leaf.c_str(), AT_SYMLINK_NOFOLLOW);
    if (!st) {
        if (st.error() == StorageError::not_found) return false;
        return st.error();
    }
    if (!overwrite) return StorageError::already_exists;
    if (source_is_file && !S_ISDIR(st->stx_mode)) return true; // replaced by the rename itself
    auto removed = remove_at(parent, leaf, rel);
    if (!removed) return removed.error();
    if (!removed->empty()) return removed->front().error;
    return true;
}

} // namespace

StorageResult<std::vector<MemberFailure>> remove_resource(const RootDirectory& root, std::string_view path)
{
    if (path.empty()) return StorageError::permission_denied; // the root itself is never removed
    auto target = root.open_parent(path);
    if (!target) return target.error() == StorageError::no_parent ? StorageError::not_found : target.error();
    root.leftovers().sweep_once(target->parent.get());
    return remove_at(target->parent.get(), target->leaf, std::string(path));
}

StorageResult<TreeOutcome> copy_resource(const RootDirectory& root, std::string_view from, std::string_view to,
                                         bool recursive, bool overwrite)
{
    auto in = root.open(from, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!in) return in.error();
    auto st = status_at(in->get(), "", AT_EMPTY_PATH);
    if (!st) return st.error();
    if (!is_servable(st->stx_mode)) return StorageError::not_found;
    bool source_is_file = S_ISREG(st->stx_mode);
    if (to.empty()) return StorageError::permission_denied;
    auto target = root.open_parent(to);
    if (!target) return target.error();
    if (auto apart = check_apart(root, from, to, *target); !apart) return apart.error();
    int parent = target->parent.get();
    std::string to_rel(to);
    root.leftovers().sweep_once(parent);

    auto replaced = make_room(parent, target->leaf, to_rel, overwrite, source_is_file);
    if (!replaced) return replaced.error();
    TreeOutcome outcome{*replaced, {}};

    if (source_is_file) {
        // Written under a temporary name and renamed, so an overwritten file is replaced whole.
        auto temp = TemporaryFile::create(parent);
        if (!temp) return temp.error();
        if (auto r = copy_contents(in->get(), temp->fd()); !r) return r.error();
        if (auto r = temp->commit(parent, target->leaf, std::nullopt); !r) return r.error();
        return outcome;
    }
    auto entries = DirectorySync::open(parent);
    if (!entries) return entries.error();
    if (::mkdirat(parent, target->leaf.c_str(), k_new_collection_mode) != 0) return error_from_errno(errno);
    if (recursive) {
        auto made = detail::open_child_directory(parent, target->leaf);
        if (!made) return made.error();
        auto made_id = id_of(made->get());
        if (!made_id) return made_id.error();
        CopyWalk walk{root, outcome.failures, *made_id};
        copy_tree(walk, in->get(), made->get(), std::string(from), to_rel);
    }
    if (auto synced = entries->sync(); !synced) return synced.error();
    return outcome;
}

StorageResult<bool> move_resource(const RootDirectory& root, std::string_view from, std::string_view to, bool overwrite)
{
    if (from.empty() || to.empty()) return StorageError::permission_denied;
    auto source = root.open_parent(from);
    if (!source) return source.error() == StorageError::no_parent ? StorageError::not_found : source.error();
    auto st = status_at(source->parent.get(), source->leaf.c_str(), AT_SYMLINK_NOFOLLOW);
    if (!st) return st.error();
    auto target = root.open_parent(to);
    if (!target) return target.error();
    if (auto apart = check_apart(root, from, to, *target); !apart) return apart.error();
    root.leftovers().sweep_once(target->parent.get());
    // Both directories' entries change; the source's need a sync of their own only when the
    // rename leaves the directory.
    auto target_entries = DirectorySync::open(target->parent.get());
    if (!target_entries) return target_entries.error();
    auto source_id = id_of(source->parent.get());
    auto target_id = id_of(target->parent.get());
    if (!source_id || !target_id) return StorageError::io;
    std::optional<DirectorySync> source_entries;
    if (*source_id != *target_id) {
        auto opened = DirectorySync::open(source->parent.get());
        if (!opened) return opened.error();
        source_entries.emplace(std::move(*opened));
    }
    auto replaced = make_room(target->parent.get(), target->leaf, std::string(to), overwrite, !S_ISDIR(st->stx_mode));
    if (!replaced) return replaced.error();
    if (::renameat(source->parent.get(), source->leaf.c_str(), target->parent.get(), target->leaf.c_str()) != 0) {
        // EXDEV here is a mount point inside the root, not an escape. EINVAL is the kernel's
        // own refusal to move a directory into itself, should the tree change after the check.
        if (errno == EXDEV) return StorageError::io;
        return errno == EINVAL ? StorageError::overlapping : error_from_errno(errno);
    }
    if (auto synced = target_entries->sync(); !synced) return synced.error();
    if (source_entries)
        if (auto synced = source_entries->sync(); !synced) return synced.error();
    return *replaced;
}

} // namespace orbik::storage
