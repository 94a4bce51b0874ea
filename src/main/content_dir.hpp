#pragma once

#include <filesystem>
#include <string>

namespace orbik::startup {

// The directory to serve for the configured --content-dir. An existing path is returned in
// canonical absolute form (it may name a file, not a directory). Otherwise the directory is
// created with its missing parents and |configured| is returned as typed, relative or not,
// even if the creation failed: the server then serves a path that may not exist. Never throws.
std::filesystem::path prepare_content_dir(const std::string& configured);

} // namespace orbik::startup
