// The limits of a batch and of a session: the 32-bit element counts and the launch grids (a
// batch one pair beyond a limit is refused before anything is allocated, with the limit named;
// a batch at the limit is computed, every pair as a batch of its one bead is; images beyond the
// 65,535 blocks of a grid's second extent are measured, in the export and in sessions, beads
// beyond it refused), counts whose products overflow 64 bits, the device's block limits and
// frame sides beyond what float positions resolve: each refused by the export and at open,
// naming the field and the limit, before anything is allocated or written; blocks at the limits
// give the bits of the smallest.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "beadmodel.h"
#include "device/device.h"
#include "frame.h"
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

// The batch's session shape with these launch shapes.
VandrelSessionShape LaunchShape(const VandrelCase& c, int tpb, int ipb, int bpb, int rip, int rbp) {
    VandrelSessionShape shape = SessionShape(c);
    shape.threadsperblock = tpb;
    shape.imagesperblock = ipb;
    shape.beadsperblock = bpb;
    shape.radimagesperblock = rip;
    shape.radbeadsperblock = rbp;
    return shape;
}

// Launch shapes and frame sides that no call could run with. A case's text is the refusal's
// after the prefix; the export names the frame sides after its image handle.
struct ShapeCase {
    std::string text, exportText;
    int tpb = 0, ipb = 1, bpb = 1, rip = 1, rbp = 1, rows = kSmallSide, cols = kSmallSide;
};

const std::string kConfig = "invalid configuration argument: ", kArgument = "invalid argument: ";

// The limit of a pair block's work items: on a GPU the pair kernels' launch bound.
std::string PairLimit() {
    const unsigned items = dev::BlockItemsWithin(kPairBlockBound);
    return std::to_string(items) +
           (items < dev::kMaxBlockItems ? " work items, the pair kernels' launch bound" : " work items per block");
}

std::vector<ShapeCase> ShapeCases() {
    const std::string side = " exceeds 16777216 (2^24), the most pixels a float position resolves";
    const std::string radial = "cross x radimagesperblock x radbeadsperblock = ";
    return {
        {kConfig + "threadsperblock 1025 exceeds 1024 work items per block", "", 1025},
        {kConfig + "threadsperblock 2147483647 exceeds 1024 work items per block", "", INT32_MAX},
        {kConfig + "imagesperblock x beadsperblock = 1056 exceeds " + PairLimit(), "", 0, 33, 32},
        {kConfig + "imagesperblock x beadsperblock = 4611686014132420609 exceeds " + PairLimit(), "", 0, INT32_MAX,
         INT32_MAX},
        {kConfig + "radbeadsperblock 65 exceeds 64, the device's block extent along z", "", 0, 1, 1, 1, 65},
        {kConfig + radial + "1032 exceeds 1024 work items per block", "", 0, 1, 1, 86, 1},
        {kConfig + radial + "1649267440896 exceeds 1024 work items per block", "", 0, 1, 1, INT32_MAX, 64},
        {kArgument + "rows 16777217" + side, kArgument + "image rows 16777217" + side, 0, 1, 1, 1, 1, kMaxSide + 1},
        {kArgument + "rows 2147483647" + side, kArgument + "image rows 2147483647" + side, 0, 1, 1, 1, 1,
         INT32_MAX},
        {kArgument + "cols 2147483647" + side, kArgument + "image columns 2147483647" + side, 0, 1, 1, 1, 1,
         kSmallSide, INT32_MAX},
    };
}

// Each case by the export, which writes nothing, and at open.
TEST(Limits, ShapesNoCallCouldRunAreRefusedByTheExportAndAtOpenNamingTheLimit) {
    for (const ShapeCase& k : ShapeCases()) {
        SCOPED_TRACE(k.text);
        HostBatch b = SmallBatch(2);
        ah_set_dim(b.blocks.image.data(), 1, k.rows);
        ah_set_dim(b.blocks.image.data(), 2, k.cols);
        const std::vector<unsigned char> xout = b.blocks.xout, threadsused = b.blocks.threadsused;
        EXPECT_EQ(b.Call(k.tpb, k.ipb, k.bpb, k.rip, k.rbp), 0);
        const std::string exported = k.exportText.empty() ? k.text : k.exportText;
        EXPECT_EQ(b.Text(exported.size() + 1), exported + "#");
        EXPECT_EQ(b.blocks.xout, xout);
        EXPECT_EQ(b.blocks.threadsused, threadsused);

        VandrelSessionShape shape = LaunchShape(b.file, k.tpb, k.ipb, k.bpb, k.rip, k.rbp);
        shape.rows = k.rows;
        shape.cols = k.cols;
        std::string message;
        EXPECT_FALSE(OpenSession(shape, b.file.calibration, message));
        EXPECT_EQ(message, k.text);
    }
}

// The largest blocks of each kind, by the export and in a session, give the bits of blocks of
// one work item; a session of frames 2^24 rows high opens.
TEST(Limits, BlocksAtTheDeviceLimitsGiveTheBitsOfTheSmallest) {
    HostBatch one = SmallBatch(3);
    one.Call(1, 1, 1, 1, 1);
    ASSERT_EQ(one.Text(9), "No_Errors");
    const int pair = static_cast<int>(dev::BlockItemsWithin(kPairBlockBound));
    const int radial = static_cast<int>(dev::kMaxBlockItems) / kSmallCross;
    const struct {
        int tpb, ipb, bpb, rip, rbp;
    } shapes[] = {{1024, 1, 1, 1, 1}, {1, pair / 32, 32, 1, 1}, {1, 1, 1, radial, 1},
                  {1, 1, 1, 1, static_cast<int>(dev::kMaxBlockZ)}};
    for (const auto& k : shapes) {
        SCOPED_TRACE(std::to_string(k.tpb) + ", " + std::to_string(k.ipb) + " x " + std::to_string(k.bpb) + ", " +
                     std::to_string(k.rip) + " x " + std::to_string(k.rbp));
        HostBatch b = SmallBatch(3);
        b.Call(k.tpb, k.ipb, k.bpb, k.rip, k.rbp);
        ASSERT_EQ(b.Text(9), "No_Errors");
        const VandrelSessionShape shape = LaunchShape(b.file, k.tpb, k.ipb, k.bpb, k.rip, k.rbp);
        std::string message;
        const SessionPtr s = OpenSession(shape, b.file.calibration, message);
        ASSERT_TRUE(s) << message;
        std::vector<int32_t> x = b.file.x, y = b.file.y;
        std::vector<uint8_t> status = b.file.beadstatus;
        std::vector<float> xout(3), yout(3), zout(3);
        ASSERT_EQ(VandrelSessionTrack(s.get(), b.file.pixels.data(), kSmallSide, 3, x.data(), y.data(),
                                      status.data(), xout.data(), yout.data(), zout.data()),
                  0)
            << VandrelSessionMessage(s.get());
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(SameBitsAs(b.X(i, 0), one.X(i, 0)) && SameBitsAs(xout[i], one.X(i, 0))) << i;
            EXPECT_TRUE(SameBitsAs(b.Y(i, 0), one.Y(i, 0)) && SameBitsAs(yout[i], one.Y(i, 0))) << i;
            EXPECT_TRUE(SameBitsAs(b.Z(i, 0), one.Z(i, 0)) && SameBitsAs(zout[i], one.Z(i, 0))) << i;
        }
    }
    VandrelSessionShape tall = SessionShape(one.file);
    tall.rows = kMaxSide;
    std::string message;
    EXPECT_TRUE(OpenSession(tall, one.file.calibration, message)) << message;
}

// A session of 2^30 frames of 2^31 - 1 beads at cross 64, whose pairs x cross and pairs x cross
// x cross wrap to below 2^31 in 64 bits, and an export call of as many: refused for the limit
// before anything is allocated.
TEST(Limits, CountsWhoseProductsOverflowAreRefusedBeforeAnyAllocation) {
#if defined(TRACKER_FAULT_INJECTION)
    const long long allocations = dev::Operations(dev::Operation::Allocation);
#endif
    HostBatch b = SmallBatch(1);
    VandrelSessionShape shape = SessionShape(b.file);
    shape.maxframes = 1 << 30;
    shape.beads = INT32_MAX;
    shape.cross = b.file.cross = 64;
    std::string message;
    char text[256];
    VandrelSession* s = nullptr;
    const std::vector<VandrelBeadTables> tables = SessionTables(b.file.calibration);
    EXPECT_NE(VandrelSessionOpen(&shape, tables.data(), &s, text, sizeof text), 0);
    EXPECT_STREQ(text, "invalid argument: maxframes x beads x cross exceeds 2^31 - 1");
    EXPECT_EQ(s, nullptr);
    ah_set_dim(b.blocks.image.data(), 0, 1 << 30);
    ah_set_dim(b.blocks.x.data(), 0, INT32_MAX);
    b.Call(0, 1, 1, 1, 1);
    const std::string refused = "invalid argument: numofimages x numofbeads x cross exceeds 2^31 - 1";
    EXPECT_EQ(b.Text(refused.size() + 1), refused + "#");
    // Frames whose bytes overflow 64 bits, with pairs within the limits.
    shape.maxframes = 1 << 16;
    shape.beads = 1;
    shape.cross = kSmallCross;
    shape.rows = shape.cols = kMaxSide;
    shape.pixeltype = TRACKER_PIXEL_UINT16;
    EXPECT_FALSE(OpenSession(shape, b.file.calibration, message));
    EXPECT_EQ(message, "invalid argument: maxframes x rows x cols x 2 bytes exceeds 2^63 - 1");
#if defined(TRACKER_FAULT_INJECTION)
    EXPECT_EQ(dev::Operations(dev::Operation::Allocation), allocations);
#endif
}

}  // namespace
