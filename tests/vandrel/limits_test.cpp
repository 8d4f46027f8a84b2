// The 32-bit element counts of a batch: a batch one pair beyond a limit is refused before
// anything is allocated, with the limit named; a batch at the limit is computed, every pair
// as a batch of its one bead is.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "beadmodel.h"
#include "flat_tables.h"
#include "vandrelbatch.h"

namespace {

// cross 512 puts the limit of cross x cross pixels per pair at 8191 pairs, cheap to compute.
constexpr int kCross = 512, kSize = 512, kLimitPairs = 8191;

std::vector<uint8_t> OneBead() {
    synth::BeadParams p;
    p.photons = 0;
    std::mt19937_64 rng(3);
    return synth::Render(p, kSize, kSize, {{256.3, 255.6, 8.0}}, rng);
}

HostBatch Beads(int beads) {
    return HostBatch(std::vector<int32_t>(beads, 256), std::vector<int32_t>(beads, 256), 1, kSize,
                     kSize, OneBead(), std::vector<VandrelTables>(beads, FlatTables(kCross, 0, 0)), kCross, 1);
}

TEST(Limits, OnePairBeyondTheRadialWindowLimitIsRefusedUnwritten) {
    HostBatch b = Beads(kLimitPairs + 1);
    const std::vector<unsigned char> xout = b.blocks.xout, threadsused = b.blocks.threadsused;
    EXPECT_EQ(b.Call(), 0);
    const std::string text = "invalid argument: numofimages x numofbeads x cross x cross exceeds 2^31 - 1";
    EXPECT_EQ(b.Text(text.size() + 1), text + "#");
    EXPECT_EQ(b.blocks.xout, xout);
    EXPECT_EQ(b.blocks.threadsused, threadsused);
}

TEST(Limits, BatchAtTheRadialWindowLimitMeasuresEveryPairAlike) {
    HostBatch one = Beads(1);
    one.Call();
    ASSERT_EQ(one.Text(9), "No_Errors");
    HostBatch b = Beads(kLimitPairs);
    b.Call(0, 1, 64, 1, 1);
    ASSERT_EQ(b.Text(9), "No_Errors");
    for (int k = 0; k < kLimitPairs; ++k) {
        ASSERT_EQ(b.X(0, k), one.X(0, 0)) << "bead " << k;
        ASSERT_EQ(b.Y(0, k), one.Y(0, 0)) << "bead " << k;
    }
}

}  // namespace
