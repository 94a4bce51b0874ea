// Times the inflation of the largest embedded asset: once through EmbeddedAssets::get, as the
// first request of a process pays it, then repeatedly into fresh cells for a steadier figure.
//   orbik_bench_first_inflation [repetitions]
#include "assets/embedded_assets.hpp"
#include "assets/packed_asset.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double milliseconds_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    using namespace orbik::assets;
    // atoi gives 0 for text that is not a number, which max lifts to 1, so at least one sample
    // exists when front(), back() and the median are read.
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;

    const auto table = packed_assets();
    const auto largest = std::ranges::max_element(table, {}, &PackedAsset::unpacked_size);
    if (largest == table.end()) {
        std::puts("no embedded assets");
        return 1;
    }

    // Nothing may look this asset up earlier in the process, or the figure would no longer include
    // the inflation.
    const auto start = Clock::now();
    const auto view = EmbeddedAssets::get(largest->name);
    const double first = milliseconds_since(start);

    std::vector<double> samples;
    for (int i = 0; i < repetitions; ++i) {
        UnpackCell cell;
        PackedAsset copy = *largest;
        // The copy shares the packed data but points at this round's empty cell, so each round
        // inflates anew instead of finding the result of the one before.
        copy.cell = &cell;
        const auto t = Clock::now();
        (void)cell.bytes(copy);
        samples.push_back(milliseconds_since(t));
    }
    // The median is read by position, so the order matters; with 50 samples it is index 25, the
    // upper of the two middle values.
    std::ranges::sort(samples);

    std::printf("%.*s: %zu bytes packed, %zu unpacked\n", static_cast<int>(largest->name.size()), largest->name.data(),
                largest->packed.size(), view->bytes.size());
    std::printf("first lookup (inflation): %.3f ms\n", first);
    std::printf("fresh inflations x%d: min %.3f ms, median %.3f ms, max %.3f ms\n", repetitions, samples.front(),
                samples[samples.size() / 2], samples.back());
    return 0;
}
