#include "runtime/idle_heap_trimmer.hpp"

#include <gtest/gtest.h>

#include <malloc.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace orbik::runtime {
namespace {

using namespace std::chrono_literals;

// A run of ticks: the process's CPU time at each, and whether that tick trims.
TEST(TrimPolicy, TrimsOnTheFirstQuietTickAfterEnoughWorkOnly)
{
    struct Tick {
        std::chrono::milliseconds cpu;
        bool trims;
    };
    TrimPolicy policy(5ms, 20ms);
    policy.trimmed(100ms);
    const Tick ticks[] = {
        {100ms, false},                                // idle since start: nothing to give back
        {103ms, false},                                // quiet, but too little work since
        {200ms, false},                                // busy
        {400ms, false},                                // busy
        {402ms, true},                                 // quiet after a burst
        {403ms, false},                                // still quiet: trimmed already
        {410ms, false},                                // a trickle of requests
        {413ms, false},                                // quiet, the trickle still below the work worth a trim
        {416ms, false}, {420ms, false}, {424ms, true}, // quiet, and the trickle has added up
    };
    for (const auto& t : ticks) EXPECT_EQ(policy.on_tick(t.cpu), t.trims) << "at " << t.cpu.count() << " ms";
}

TEST(TrimPolicy, TheTrimsOwnCpuIsNotWorkToTrimAfter)
{
    TrimPolicy policy(5ms, 20ms);
    EXPECT_FALSE(policy.on_tick(100ms));
    EXPECT_TRUE(policy.on_tick(101ms));
    policy.trimmed(150ms); // a long trim
    EXPECT_FALSE(policy.on_tick(151ms));
    EXPECT_FALSE(policy.on_tick(152ms));
}

// The blocks still in use keep their content when the free space around them is given back.
TEST(IdleHeapTrimmer, TrimmingKeepsLiveBlocks)
{
    std::vector<std::unique_ptr<char[]>> blocks;
    for (int i = 0; i < 2000; ++i) {
        blocks.push_back(std::make_unique<char[]>(4000));
        std::memset(blocks.back().get(), 'a' + i % 26, 4000);
    }
    for (std::size_t i = 0; i < blocks.size(); i += 2) blocks[i].reset();
    {
        IdleHeapTrimmer trimmer(1ms);
        malloc_trim(0); // and any the trimmer makes meanwhile
    }
    for (std::size_t i = 1; i < blocks.size(); i += 2) {
        const char expected = static_cast<char>('a' + i % 26);
        ASSERT_EQ(std::string(blocks[i].get(), 4000), std::string(4000, expected)) << "block " << i;
    }
}

} // namespace
} // namespace orbik::runtime
