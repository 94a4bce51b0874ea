#pragma once

// A place in a directory tree that a walk moves down and back up.

#include "storage/file_status.hpp"
#include "storage/storage_error.hpp"
#include "storage/tree_walk.hpp"
#include "storage/unique_fd.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace orbik::storage::detail {

// Holds one descriptor however deep the walk goes, so that a deep tree cannot exhaust the
// descriptor table. Going up opens ".." and checks that it is the directory the walk came
// from: a directory renamed meanwhile ends the walk instead of leading it somewhere else.
class DirectoryCursor {
public:
    // Starts at the open directory |top|, which is borrowed and must outlive the cursor.
    static StorageResult<DirectoryCursor> start(int top);

    int fd() const noexcept { return current_.valid() ? current_.get() : top_; }
    std::size_t depth() const noexcept { return ids_.size() - 1; }

    // Moves into the real directory |name| (a link is refused) of the current one.
    StorageResult<void> enter(const std::string& name);
    // Moves back to the directory entered last before the current one.
    StorageResult<void> leave();
    // The names in the current directory, as read_names gives them.
    StorageResult<std::vector<DirEntry>> names(Uploads uploads) const;

private:
    DirectoryCursor(int top, FileId id) : top_(top), ids_{id} {}

    int top_;
    UniqueFd current_;        // invalid at the top
    std::vector<FileId> ids_; // the directory at each depth, the top first
};

} // namespace orbik::storage::detail
