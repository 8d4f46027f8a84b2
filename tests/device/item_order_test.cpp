// Builds that order work items as a GPU may: the items of a block run in an order of their
// own in every launch, block and phase, each once, and a two-phase launch still runs every
// first phase of a block before any second one.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "device/launch.h"

namespace {

constexpr unsigned kItems = 64, kBlocks = 4;

// Each item notes when it ran, counted over its block.
void NoteTurn(const dev::Item& it, std::atomic<int>* turns, int* seen) {
    seen[it.blockIdx.x * kItems + it.threadIdx.x] = turns[it.blockIdx.x]++;
}

// The second phase notes how many first-phase turns its block had taken by then.
void NoteFirstPhases(const dev::Item& it, std::atomic<int>* turns, int* seen) {
    seen[kBlocks * kItems + it.blockIdx.x * kItems + it.threadIdx.x] = turns[it.blockIdx.x].load();
}

std::vector<int> Turns() {
    std::vector<std::atomic<int>> turns(kBlocks);
    std::vector<int> seen(2 * kBlocks * kItems, -1);
    dev::LaunchPhased<NoteTurn, NoteFirstPhases>({kBlocks, 1, 1}, {kItems, 1, 1}, 0, turns.data(), seen.data());
    EXPECT_EQ(dev::GetLastError(), dev::Success);
    return seen;
}

TEST(ItemOrder, ItemsOfEachBlockRunOnceInAnOrderOfTheirOwnPerLaunch) {
    dev::RegisterKernel(reinterpret_cast<const void*>(NoteTurn), "NoteTurn");
    const std::vector<int> a = Turns(), b = Turns();
    std::vector<int> natural;
    for (unsigned k = 0; k < kItems; ++k) natural.push_back(static_cast<int>(k));
    std::vector<std::vector<int>> orders;
    for (const std::vector<int>* launch : {&a, &b})
        for (unsigned blk = 0; blk < kBlocks; ++blk) {
            std::vector<int> order(launch->begin() + blk * kItems, launch->begin() + (blk + 1) * kItems);
            std::vector<bool> taken(kItems, false);
            for (int t : order) {
                ASSERT_TRUE(t >= 0 && t < int(kItems) && !taken[t]) << "turn " << t;
                taken[t] = true;
            }
            EXPECT_NE(order, natural);
            for (const std::vector<int>& earlier : orders) EXPECT_NE(order, earlier);
            orders.push_back(order);
            for (unsigned k = 0; k < kItems; ++k)
                EXPECT_EQ((*launch)[kBlocks * kItems + blk * kItems + k], int(kItems)) << "item " << k;
        }
    dev::UnregisterKernel(reinterpret_cast<const void*>(NoteTurn));
}

}  // namespace
