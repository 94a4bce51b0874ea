/*
 * Reads the process's descriptor limits and writes them back only when soft and hard values
 * differ.
 */
#include "main/open_file_limit.hpp"

#include <sys/resource.h>

namespace orbik::startup {

void raise_open_file_limit() noexcept
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

} // namespace orbik::startup
