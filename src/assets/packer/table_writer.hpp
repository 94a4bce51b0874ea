#pragma once

#include "packed_file.hpp"

#include <ostream>
#include <vector>

namespace orbik::assets::packer {

// Writes the C++ source that defines packed_assets() (see assets/packed_asset.hpp) for
// |files|, which must already be sorted by name in byte order with no repeated name.
void write_table(std::ostream& out, const std::vector<PackedFile>& files);

} // namespace orbik::assets::packer
