#include "storage/directory_cursor.hpp"

#include "storage/root_directory.hpp"

#include <fcntl.h>

#include <cerrno>

namespace orbik::storage::detail {

StorageResult<DirectoryCursor> DirectoryCursor::start(int top)
{
    auto id = id_of(top);
    if (!id) return id.error();
    return DirectoryCursor(top, *id);
}

StorageResult<void> DirectoryCursor::enter(const std::string& name)
{
    auto child = open_child_directory(fd(), name);
    if (!child) return child.error();
    auto id = id_of(child->get());
    if (!id) return id.error();
    ids_.push_back(*id);
    current_ = std::move(*child);
    return {};
}

StorageResult<void> DirectoryCursor::leave()
{
    if (ids_.size() < 2) return StorageError::io;
    ids_.pop_back();
    if (ids_.size() == 1) {
        current_.reset();
        return {};
    }
    // Not beneath-resolved: ".." leaves the directory by design, and the id check below is
    // what keeps the walk on the path it came down.
    // A handle for the *at calls only: its members were read on the way down.
    int parent = ::openat(current_.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) return error_from_errno(errno);
    UniqueFd up(parent);
    auto id = id_of(parent);
    if (!id) return id.error();
    if (*id != ids_.back()) return StorageError::io;
    current_ = std::move(up);
    return {};
}

StorageResult<std::vector<DirEntry>> DirectoryCursor::names(Uploads uploads) const
{
    int fd = open_beneath(this->fd(), ".", O_RDONLY | O_DIRECTORY);
    if (fd < 0) return error_from_errno(errno);
    return read_names(UniqueFd(fd), uploads);
}

} // namespace orbik::storage::detail
