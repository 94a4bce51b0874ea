#pragma once

#include <cstddef>

namespace orbik::runtime {

// Processors available to this process (its CPU affinity), at least 1.
std::size_t available_processors();

} // namespace orbik::runtime
