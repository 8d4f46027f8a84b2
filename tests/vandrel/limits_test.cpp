// The 32-bit element counts and the launch grids of a batch: a batch one pair beyond a limit
// is refused before anything is allocated, with the limit named; a batch at the limit is
// computed, every pair as a batch of its one bead is; images beyond the 65,535 blocks of a
// grid's second extent are measured, in the export and in sessions, beads beyond it refused.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "beadmodel.h"
#include "calibtables.h"
#include "flat_tables.h"
#include "vandrelbatch.h"
#include "vandrelsession.h"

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

// Frames of 20 x 20 pixels with one noiseless bead at cross 12, and tables of the bead: small
// enough that 70,000 of them are quick to measure.
constexpr int kSmallCross = 12, kSmallSide = 20;

synth::ZRange SmallRange() {
    synth::ZRange range;
    range.slices = 20;
    return range;
}

VandrelTables SmallTables() {
    synth::BeadParams p;
    return synth::VandrelCalibration(synth::ModelTables(p, SmallRange(), kSmallSide, kSmallCross, 1));
}

std::vector<uint8_t> SmallFrames(int images) {
    synth::BeadParams p;
    p.photons = 0;
    std::mt19937_64 rng(5);
    const std::vector<uint8_t> one =
        synth::Render(p, kSmallSide, kSmallSide, {{10.3, 9.6, synth::ZOfSlice(SmallRange(), 9.4)}}, rng);
    std::vector<uint8_t> frames;
    for (int i = 0; i < images; ++i) frames.insert(frames.end(), one.begin(), one.end());
    return frames;
}

HostBatch SmallBatch(int images) {
    return HostBatch({10}, {10}, images, kSmallSide, kSmallSide, SmallFrames(images),
                     {SmallTables()}, kSmallCross, 1);
}

bool SameBitsAs(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(Limits, SeventyThousandImagesOfOneBeadAreMeasuredAsOneIsByTheExportAndASession) {
    constexpr int kImages = 70000;
    HostBatch one = SmallBatch(1);
    one.Call(0, 8, 4, 1, 1);
    ASSERT_EQ(one.Text(9), "No_Errors");
    HostBatch many = SmallBatch(kImages);
    many.Call(0, 8, 4, 1, 1);
    ASSERT_EQ(many.Text(9), "No_Errors");
    for (int i = 0; i < kImages; ++i) {
        ASSERT_TRUE(SameBitsAs(many.X(i, 0), one.X(0, 0))) << "image " << i;
        ASSERT_TRUE(SameBitsAs(many.Y(i, 0), one.Y(0, 0))) << "image " << i;
        ASSERT_TRUE(SameBitsAs(many.Z(i, 0), one.Z(0, 0))) << "image " << i;
    }
    ASSERT_EQ(one.Status(0), 1);
    EXPECT_EQ(many.Status(0), 1);

    std::string message;
    const SessionPtr s = OpenSession(SessionShape(many.file), many.file.calibration, message);
    ASSERT_TRUE(s) << message;
    std::vector<int32_t> x = many.file.x, y = many.file.y;
    std::vector<uint8_t> status = many.file.beadstatus;
    std::vector<float> xout(kImages), yout(kImages), zout(kImages);
    ASSERT_EQ(VandrelSessionTrack(s.get(), many.file.pixels.data(), kSmallSide, kImages, x.data(), y.data(),
                                  status.data(), xout.data(), yout.data(), zout.data()),
              0)
        << VandrelSessionMessage(s.get());
    for (int i = 0; i < kImages; ++i) {
        ASSERT_TRUE(SameBitsAs(xout[i], one.X(0, 0))) << "frame " << i;
        ASSERT_TRUE(SameBitsAs(yout[i], one.Y(0, 0))) << "frame " << i;
        ASSERT_TRUE(SameBitsAs(zout[i], one.Z(0, 0))) << "frame " << i;
    }
}

// Beads lie along the second extent of the pair launches: more than 65,535 blocks of them are
// refused before anything is written, and fewer blocks of the same beads are measured.
TEST(Limits, BeadsBeyondTheGridAreRefusedUnwrittenAndMeasuredInLargerBlocks) {
    constexpr int kBeads = 65536;
    HostBatch b(std::vector<int32_t>(kBeads, 10), std::vector<int32_t>(kBeads, 10), 1, kSmallSide, kSmallSide,
                SmallFrames(1), std::vector<VandrelTables>(kBeads, SmallTables()), kSmallCross, 1);
    const std::vector<unsigned char> xout = b.blocks.xout;
    b.Call(0, 1, 1, 1, 1);
    const std::string text = "invalid argument: numofbeads exceeds 65535 x beadsperblock";
    EXPECT_EQ(b.Text(text.size() + 1), text + "#");
    EXPECT_EQ(b.blocks.xout, xout);
    b.Call(0, 1, 2, 1, 1);
    ASSERT_EQ(b.Text(9), "No_Errors");
    for (int k = 1; k < kBeads; ++k) ASSERT_TRUE(SameBitsAs(b.X(0, k), b.X(0, 0))) << "bead " << k;

    VandrelSessionShape shape = SessionShape(b.file);
    shape.beadsperblock = 1;
    std::string message;
    EXPECT_FALSE(OpenSession(shape, b.file.calibration, message));
    EXPECT_EQ(message, "invalid argument: beads exceeds 65535 x beadsperblock");
}

}  // namespace
