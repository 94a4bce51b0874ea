#include "http/descriptor_budget.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <limits>

namespace orbik::http {

namespace {

// Descriptors kept free for files, pipes and new clients: an eighth of the limit, within these
// bounds.
constexpr std::size_t k_least_reserve = 16;
constexpr std::size_t k_most_reserve = 256;

std::size_t descriptor_limit()
{
    rlimit limit{};
    constexpr auto k_most = static_cast<rlim_t>(std::numeric_limits<int>::max());
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return static_cast<std::size_t>(k_most);
    return static_cast<std::size_t>(std::min(limit.rlim_cur, k_most));
}

} // namespace

DescriptorBudget::DescriptorBudget(ConnectionRegistry& registry) : registry_(registry)
{
    const std::size_t limit = descriptor_limit();
    reserve_ = std::clamp(limit / 8, k_least_reserve, k_most_reserve);
    high_water_ = static_cast<int>(limit > reserve_ ? limit - reserve_ : 0);
}

void DescriptorBudget::accepted(int descriptor)
{
    if (grace_ > 0) {
        --grace_;
        return;
    }
    if (descriptor < high_water_) return;
    const std::size_t batch = reserve_ / 2;
    // When nothing could be chosen (every connection is busy), scanning again at once would
    // find the same: wait a batch.
    grace_ = std::max(registry_.reclaim(batch), batch);
}

void DescriptorBudget::exhausted(std::size_t backlog)
{
    registry_.reclaim(backlog + reserve_);
    grace_ = 0;
}

} // namespace orbik::http
