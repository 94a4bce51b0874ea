#pragma once

// Every name below a directory with what it holds (a file's bytes, a link's target, or
// "<dir>"), links not followed: equal snapshots mean nothing was created, changed or removed.

#include "storage/fixture_tree.hpp"

#include <filesystem>
#include <map>
#include <string>

namespace orbik::testing {

inline std::map<std::string, std::string> snapshot(const std::filesystem::path& root)
{
    namespace fs = std::filesystem;
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        std::string name = e.path().lexically_relative(root).string();
        if (e.is_symlink()) out[name] = "-> " + fs::read_symlink(e.path()).string();
        else if (e.is_directory()) out[name] = "<dir>";
        else out[name] = FixtureTree::read(e.path());
    }
    return out;
}

} // namespace orbik::testing
