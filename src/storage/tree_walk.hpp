#pragma once

// Helpers shared by the tree operations of LocalStorage.

#include "storage/storage_error.hpp"
#include "storage/unique_fd.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace orbik::storage::detail {

// Deeper trees are refused as a loop, so that no walk recurses without bound.
inline constexpr int k_max_tree_depth = 1024;

std::string join(std::string_view parent, std::string_view name);

struct DirEntry {
    std::string name;
    unsigned char type; // d_type: DT_DIR, DT_REG, DT_LNK, or DT_UNKNOWN
};

enum class Uploads { hide, include };

// The names in the open directory |fd| (which is consumed), without "." and "..", and
// without temporary upload files unless asked for.
StorageResult<std::vector<DirEntry>> read_names(UniqueFd fd, Uploads uploads = Uploads::hide);

// Opens the real directory |name| in |dir| for reading; a link is refused.
StorageResult<UniqueFd> open_child_directory(int dir, const std::string& name);

} // namespace orbik::storage::detail
