#include "storage/file_status.hpp"
#include "storage/local_files.hpp"
#include "storage/local_tree.hpp"
#include "storage/tree_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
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
bool remove_tree(int parent, const std::string& name, const std::string& rel, std::vector<MemberFailure>& failures,
                 int depth)
{
    if (depth > detail::k_max_tree_depth) {
        failures.push_back({rel, true, StorageError::loop});
        return false;
    }
    auto dir = detail::open_child_directory(parent, name);
    if (!dir) {
        failures.push_back({rel, true, dir.error()});
        return false;
    }
    int dir_fd = dir->get();
    UniqueFd keep(::dup(dir_fd));
    if (!keep.valid()) {
        failures.push_back({rel, true, error_from_errno(errno)});
        return false;
    }
    // Leftover upload temporaries go too, or the directory could never be removed.
    auto names = detail::read_names(std::move(*dir), detail::Uploads::include);
    if (!names) {
        failures.push_back({rel, true, names.error()});
        return false;
    }
    bool all_removed = true;
    for (const auto& entry : *names) {
        std::string child = join(rel, entry.name);
        if (is_directory_entry(keep.get(), entry)) {
            all_removed &= remove_tree(keep.get(), entry.name, child, failures, depth + 1);
        } else if (::unlinkat(keep.get(), entry.name.c_str(), 0) != 0) {
            failures.push_back({std::move(child), false, error_from_errno(errno)});
            all_removed = false;
        }
    }
    if (!all_removed) return false;
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0) {
        failures.push_back({rel, true, error_from_errno(errno)});
        return false;
    }
    return true;
}

// Removes whatever is at |leaf| in |parent| (a link itself, not its target).
StorageResult<std::vector<MemberFailure>> remove_at(int parent, const std::string& leaf, const std::string& rel)
{
    auto st = status_at(parent, leaf.c_str(), AT_SYMLINK_NOFOLLOW);
    if (!st) return st.error();
    std::vector<MemberFailure> failures;
    if (!S_ISDIR(st->stx_mode)) {
        if (::unlinkat(parent, leaf.c_str(), 0) != 0) return error_from_errno(errno);
        return failures;
    }
    if (remove_tree(parent, leaf, rel, failures, 0)) return failures;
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
    if (copied && ::close(out_fd.release()) == 0) return {};
    int error = copied ? errno : 0;
    ::unlinkat(dir, leaf.c_str(), 0);
    return copied ? error_from_errno(error) : copied.error();
}

struct CopyWalk {
    const RootDirectory& root;
    std::vector<MemberFailure>& failures;
    dev_t skip_dev; // the destination's top collection: a copy never copies into itself
    ino_t skip_ino;
};

void copy_members(CopyWalk& walk, int from_dir, int to_dir, const std::string& from_rel, const std::string& to_rel,
                  int depth);

// Copies one member |name| of |from_dir| into |to_dir|.
void copy_member(CopyWalk& walk, int from_dir, int to_dir, const std::string& name, const std::string& from_rel,
                 const std::string& to_rel, int depth)
{
    std::string source = join(from_rel, name);
    std::string target = join(to_rel, name);
    auto st = status_at(from_dir, name.c_str(), AT_SYMLINK_NOFOLLOW);
    if (!st) return; // gone since the directory was read
    UniqueFd in;
    if (S_ISLNK(st->stx_mode)) {
        // A link is copied as what it points to, resolved from the root; one that leads out
        // or nowhere is left out, as listings leave it out. Linked collections are not entered.
        auto linked = walk.root.open(source, O_RDONLY | O_NONBLOCK | O_NOCTTY);
        if (!linked) return;
        st = status_at(linked->get(), "", AT_EMPTY_PATH);
        if (!st) return;
        in = std::move(*linked);
        if (S_ISDIR(st->stx_mode)) {
            if (::mkdirat(to_dir, name.c_str(), k_new_collection_mode) != 0)
                walk.failures.push_back({target, true, error_from_errno(errno)});
            return;
        }
    }
    if (S_ISDIR(st->stx_mode)) {
        if (st->stx_ino == walk.skip_ino && makedev(st->stx_dev_major, st->stx_dev_minor) == walk.skip_dev) return;
        if (::mkdirat(to_dir, name.c_str(), k_new_collection_mode) != 0) {
            walk.failures.push_back({target, true, error_from_errno(errno)});
            return;
        }
        auto sub_from = detail::open_child_directory(from_dir, name);
        auto sub_to = detail::open_child_directory(to_dir, name);
        if (!sub_from || !sub_to) {
            walk.failures.push_back({target, true, !sub_from ? sub_from.error() : sub_to.error()});
            return;
        }
        copy_members(walk, sub_from->get(), sub_to->get(), source, target, depth + 1);
        return;
    }
    if (!S_ISREG(st->stx_mode)) return;
    if (!in.valid()) {
        int fd = open_beneath(from_dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) {
            walk.failures.push_back({target, false, error_from_errno(errno)});
            return;
        }
        in.reset(fd);
    }
    if (auto r = copy_file_to(in.get(), to_dir, name); !r) walk.failures.push_back({target, false, r.error()});
}

void copy_members(CopyWalk& walk, int from_dir, int to_dir, const std::string& from_rel, const std::string& to_rel,
                  int depth)
{
    if (depth > detail::k_max_tree_depth) {
        walk.failures.push_back({to_rel, true, StorageError::loop});
        return;
    }
    int fd = open_beneath(from_dir, ".", O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
        walk.failures.push_back({to_rel, true, error_from_errno(errno)});
        return;
    }
    auto names = detail::read_names(UniqueFd(fd));
    if (!names) {
        walk.failures.push_back({to_rel, true, names.error()});
        return;
    }
    for (const auto& entry : *names) copy_member(walk, from_dir, to_dir, entry.name, from_rel, to_rel, depth);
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
    int parent = target->parent.get();
    std::string to_rel(to);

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
    if (::mkdirat(parent, target->leaf.c_str(), k_new_collection_mode) != 0) return error_from_errno(errno);
    if (!recursive) return outcome;
    auto made = detail::open_child_directory(parent, target->leaf);
    if (!made) return made.error();
    auto made_st = status_at(made->get(), "", AT_EMPTY_PATH);
    if (!made_st) return made_st.error();
    CopyWalk walk{root, outcome.failures, makedev(made_st->stx_dev_major, made_st->stx_dev_minor),
                  made_st->stx_ino};
    copy_members(walk, in->get(), made->get(), std::string(from), to_rel, 0);
    return outcome;
}

StorageResult<bool> move_resource(const RootDirectory& root, std::string_view from, std::string_view to,
                                  bool overwrite)
{
    if (from.empty() || to.empty()) return StorageError::permission_denied;
    auto source = root.open_parent(from);
    if (!source) return source.error() == StorageError::no_parent ? StorageError::not_found : source.error();
    auto st = status_at(source->parent.get(), source->leaf.c_str(), AT_SYMLINK_NOFOLLOW);
    if (!st) return st.error();
    auto target = root.open_parent(to);
    if (!target) return target.error();
    auto replaced = make_room(target->parent.get(), target->leaf, std::string(to), overwrite, !S_ISDIR(st->stx_mode));
    if (!replaced) return replaced.error();
    if (::renameat(source->parent.get(), source->leaf.c_str(), target->parent.get(), target->leaf.c_str()) != 0) {
        // EXDEV here is a mount point inside the root, not an escape.
        return errno == EXDEV ? StorageError::io : error_from_errno(errno);
    }
    return *replaced;
}

} // namespace orbik::storage
