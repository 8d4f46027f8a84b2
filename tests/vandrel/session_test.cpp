// Tracker sessions: the same batch through a session and through the Vandrel export gives
// the same bits; frames with padded rows give the same results; follow mode keeps drifting
// beads; every bad argument of open and track is refused with its message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "beadmodel.h"
#include "calibtables.h"
#include "samplebatch.h"
#include "vandrelbatch.h"
#include "vandrelsession.h"

namespace {

using Session = SessionPtr;

// The case's session shape with the export's launch shapes of these tests.
VandrelSessionShape ShapeOf(const CaseFile& c, int follow = 0) {
    VandrelSessionShape s = SessionShape(c);
    s.imagesperblock = s.beadsperblock = s.radimagesperblock = s.radbeadsperblock = 1;
    s.follow = follow;
    return s;
}

Session Open(const VandrelSessionShape& shape, const std::vector<CaseCalibration>& tables) {
    std::string message;
    Session s = OpenSession(shape, tables, message);
    EXPECT_TRUE(s) << message;
    return s;
}

struct Results {
    std::vector<float> x, y, z;
    std::vector<uint8_t> status;
};

// One call of a session on frames whose rows lie `pitch` bytes apart.
Results Track(VandrelSession* s, const CaseFile& c, const std::vector<uint8_t>& frames, int64_t pitch) {
    const std::size_t pairs = static_cast<std::size_t>(c.images) * c.x.size();
    Results r{std::vector<float>(pairs), std::vector<float>(pairs), std::vector<float>(pairs), c.beadstatus};
    std::vector<int32_t> x = c.x, y = c.y;
    EXPECT_EQ(VandrelSessionTrack(s, frames.data(), pitch, c.images, x.data(), y.data(), r.status.data(),
                                  r.x.data(), r.y.data(), r.z.data()),
              0)
        << VandrelSessionMessage(s);
    return r;
}

// The export's results for the same case, through the same launch shapes.
Results Export(const CaseFile& c) {
    HostBatch b(c);
    b.Call(0, 1, 1, 1, 1);
    Results r;
    for (int i = 0; i < c.images; ++i)
        for (int k = 0; k < b.beads(); ++k) {
            r.x.push_back(b.X(i, k));
            r.y.push_back(b.Y(i, k));
            r.z.push_back(b.Z(i, k));
        }
    for (int k = 0; k < b.beads(); ++k) r.status.push_back(b.Status(k));
    return r;
}


void ExpectSameAsExport(const CaseFile& c) {
    const Session s = Open(ShapeOf(c), c.calibration);
    ASSERT_TRUE(s);
    const Results exported = Export(c);
    for (int pass = 0; pass < 2; ++pass) {
        const Results tracked = Track(s.get(), c, c.pixels, c.cols);
        EXPECT_TRUE(SameBits(tracked.x, exported.x)) << "pass " << pass;
        EXPECT_TRUE(SameBits(tracked.y, exported.y)) << "pass " << pass;
        EXPECT_TRUE(SameBits(tracked.z, exported.z)) << "pass " << pass;
        EXPECT_EQ(tracked.status, exported.status) << "pass " << pass;
    }
}

CaseFile ReadCase(const std::string& name) {
    std::ifstream in(std::string(TRACKER_TEST_DATA) + "/" + name, std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
    CaseFile c;
    EXPECT_TRUE(ParseCaseFile(bytes, c).ok) << name;
    return c;
}

TEST(Session, ReferenceBatchesGiveTheExportsBits) {
    for (const char* name : {"rings-32-noisy.dat", "rings-64.dat", "rings-128.dat"}) {
        SCOPED_TRACE(name);
        ExpectSameAsExport(ReadCase(name));
    }
}

// A 2 x 2 grid of beads of the model in size x size tiles, `images` frames with the beads at
// their own sub-pixel offsets and heights, and tables built from a Z-stack of the bead.
CaseFile ModelCase(int cross, int images, uint64_t seed) {
    const int tile = cross + 16, centre = tile / 2;
    synth::BeadParams p;
    std::mt19937_64 rng(seed);
    synth::ZRange range;
    range.slices = 40;
    const CaseCalibration tables = synth::VandrelCalibration(synth::ModelTables(p, range, tile, cross, cross / 10));
    std::vector<uint8_t> pixels;
    std::uniform_real_distribution<double> offset(-0.5, 0.5), slice(5.0, 35.0);
    for (int i = 0; i < images; ++i) {
        std::vector<synth::Bead> beads;
        for (int b = 0; b < 4; ++b)
            beads.push_back({tile * (b % 2) + centre + offset(rng), tile * (b / 2) + centre + offset(rng),
                             synth::ZOfSlice(range, slice(rng))});
        const std::vector<uint8_t> img = synth::Render(p, 2 * tile, 2 * tile, beads, rng);
        pixels.insert(pixels.end(), img.begin(), img.end());
    }
    return MakeCase({centre, tile + centre, centre, tile + centre}, {centre, centre, tile + centre, tile + centre},
                    images, 2 * tile, 2 * tile, pixels, std::vector<CaseCalibration>(4, tables), cross, 1);
}

TEST(Session, TheSampleBatchGivesTheExportsBits) {
    ExpectSameAsExport(synth::MakeSampleBatch(synth::SampleOptions{}).file);
}

TEST(Session, ModelBatchesGiveTheExportsBitsAtEveryCross) {
    for (int cross : {32, 64, 128}) {
        SCOPED_TRACE("cross " + std::to_string(cross));
        ExpectSameAsExport(ModelCase(cross, 5, 10 + cross));
    }
}

TEST(Session, SessionsOnSeveralThreadsAtOnceGiveTheirSerialResults) {
    const CaseFile c = ModelCase(32, 4, 9);
    const Session serial = Open(ShapeOf(c), c.calibration);
    const Results expected = Track(serial.get(), c, c.pixels, c.cols);
    std::vector<Session> sessions;
    for (int k = 0; k < 6; ++k) sessions.push_back(Open(ShapeOf(c), c.calibration));
    std::vector<char> same(sessions.size(), 0);
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < sessions.size(); ++k)
        threads.emplace_back([&, k] {
            bool all = true;
            for (int call = 0; call < 20; ++call) {
                const Results r = Track(sessions[k].get(), c, c.pixels, c.cols);
                all = all && SameBits(r.x, expected.x) && SameBits(r.y, expected.y) && SameBits(r.z, expected.z);
            }
            same[k] = all;
        });
    for (std::thread& t : threads) t.join();
    for (std::size_t k = 0; k < sessions.size(); ++k) EXPECT_TRUE(same[k]) << "session " << k;
}

TEST(Session, PaddedRowsGiveTheSameResults) {
    const CaseFile c = ModelCase(32, 3, 7);
    const Session s = Open(ShapeOf(c), c.calibration);
    const Results packed = Track(s.get(), c, c.pixels, c.cols);
    const int pitch = c.cols + 13;
    std::vector<uint8_t> padded(static_cast<std::size_t>(c.images) * c.rows * pitch, 255);
    for (std::size_t r = 0; r < static_cast<std::size_t>(c.images) * c.rows; ++r)
        std::copy_n(&c.pixels[r * c.cols], c.cols, &padded[r * pitch]);
    const Results tracked = Track(s.get(), c, padded, pitch);
    EXPECT_TRUE(SameBits(tracked.x, packed.x));
    EXPECT_TRUE(SameBits(tracked.y, packed.y));
    EXPECT_TRUE(SameBits(tracked.z, packed.z));
}

// The frames of a case as 16-bit pixels of the same values.
std::vector<uint16_t> Widened(const std::vector<uint8_t>& pixels) {
    return std::vector<uint16_t>(pixels.begin(), pixels.end());
}

TEST(Session, SixteenBitFramesOfEightBitValuesGiveTheEightBitResults) {
    const CaseFile c = ModelCase(64, 5, 21);
    const Session eight = Open(ShapeOf(c), c.calibration);
    VandrelSessionShape wide = ShapeOf(c);
    wide.pixelbits = 16;
    const Session sixteen = Open(wide, c.calibration);
    const Results a = Track(eight.get(), c, c.pixels, c.cols);
    const std::vector<uint16_t> frames = Widened(c.pixels);
    const std::size_t pairs = static_cast<std::size_t>(c.images) * c.x.size();
    Results b{std::vector<float>(pairs), std::vector<float>(pairs), std::vector<float>(pairs), c.beadstatus};
    std::vector<int32_t> x = c.x, y = c.y;
    ASSERT_EQ(VandrelSessionTrack(sixteen.get(), frames.data(), 2 * c.cols, c.images, x.data(), y.data(),
                                  b.status.data(), b.x.data(), b.y.data(), b.z.data()),
              0)
        << VandrelSessionMessage(sixteen.get());
    EXPECT_TRUE(SameBits(a.x, b.x));
    EXPECT_TRUE(SameBits(a.y, b.y));
    EXPECT_TRUE(SameBits(a.z, b.z));
    EXPECT_EQ(a.status, b.status);
}

// Noiseless beads of the model in 16-bit frames that use the full range, with tables built
// from a Z-stack at the same scale: X and Y as accurate as 8-bit frames allow, Z within five
// hundredths of a slice.
TEST(Session, FullRangeSixteenBitFramesAreTrackedAccurately) {
    constexpr int kCross = 64, kTile = kCross + 16, kCentre = kTile / 2;
    constexpr double kScale = 65535.0 / 255.0;
    synth::BeadParams p;
    p.photons = 0;
    std::mt19937_64 rng(8);
    synth::ZRange range;
    range.slices = 40;
    synth::ZStack stack = synth::SimulateZStack(p, range, kTile, kTile, kCentre, kCentre, rng);
    for (auto& slice : stack.slices)
        for (double& v : slice) v *= kScale;
    synth::CalibSettings settings;
    settings.x = settings.y = kCentre;
    settings.cross = kCross;
    settings.forgetradius = 6;
    settings.bandpass = synth::RingBandPass(kCross, p.wavelength);
    const CaseCalibration tables = synth::VandrelCalibration(synth::BuildCalibTables(stack, settings));
    const struct {
        double x, y, slice;
    } truth[] = {{0.3, -0.2, 8.5}, {-0.45, 0.1, 15.3}, {0.0, 0.4, 22.75}, {0.2, -0.35, 30.2}};
    std::vector<uint16_t> frames;
    for (const auto& u : truth) {
        const std::vector<double> ideal = synth::RenderIdeal(
            p, kTile, kTile, {{kCentre + u.x, kCentre + u.y, synth::ZOfSlice(range, u.slice)}});
        for (double v : ideal) frames.push_back(static_cast<uint16_t>(std::lround(std::clamp(v * kScale, 0.0, 65535.0))));
    }
    VandrelSessionShape shape{};
    shape.rows = shape.cols = kTile;
    shape.pixelbits = 16;
    shape.cross = kCross;
    shape.crossthickness = 1;
    shape.beads = 1;
    shape.maxframes = 4;
    const Session s = Open(shape, {tables});
    int32_t x = kCentre, y = kCentre;
    uint8_t status = 1;
    float xout[4], yout[4], zout[4];
    ASSERT_EQ(VandrelSessionTrack(s.get(), frames.data(), 2 * kTile, 4, &x, &y, &status, xout, yout, zout), 0)
        << VandrelSessionMessage(s.get());
    for (int f = 0; f < 4; ++f) {
        EXPECT_NEAR(xout[f], kCentre + truth[f].x, 0.015) << "frame " << f;
        EXPECT_NEAR(yout[f], kCentre + truth[f].y, 0.015) << "frame " << f;
        EXPECT_NEAR(zout[f], truth[f].slice, 0.05) << "frame " << f;
    }
}

// One bead drifting `rate` pixels a frame along x over 1000 frames, tracked one frame a call
// from its first position: the RMS error of X while it is tracked, and the frame it was lost
// at (1000000 when it never was).
struct Drift {
    double rms = 0;
    int lostAt = 1000000;
};

Drift TrackDrift(int follow, double rate, int frames = 1000) {
    const CaseFile c = ModelCase(32, 1, 3);
    const int cross = c.cross, size = 4 * cross, y0 = size / 2;
    VandrelSessionShape shape = ShapeOf(c, follow);
    shape.rows = shape.cols = size;
    shape.beads = 1;
    shape.maxframes = 1;
    const Session s = Open(shape, {c.calibration[0]});
    synth::BeadParams p;
    std::mt19937_64 rng(5);
    int32_t x = cross, y = y0;
    uint8_t status = 1;
    Drift d;
    double sum = 0;
    int f = 0;
    for (; f < frames; ++f) {
        const double truth = cross + rate * f;
        const std::vector<uint8_t> frame = synth::Render(p, size, size, {{truth, y0 + 0.2, 3.0}}, rng);
        float xout, yout, zout;
        EXPECT_EQ(VandrelSessionTrack(s.get(), frame.data(), size, 1, &x, &y, &status, &xout, &yout, &zout), 0);
        if (status == 0) {
            d.lostAt = f;
            break;
        }
        sum += (xout - truth) * (xout - truth);
    }
    d.rms = f > 0 ? std::sqrt(sum / f) : 0.0;
    return d;
}

TEST(Session, FollowModeTracksADriftingBeadAsAStillOneAndWithoutItLosesIt) {
    const Drift still = TrackDrift(1, 0.0, 300), followed = TrackDrift(1, 0.02), fixed = TrackDrift(0, 0.02);
    std::printf("20 px over 1000 frames: X RMS %.4f px following (still bead %.4f px); without "
                "following RMS %.4f px until lost at frame %d\n",
                followed.rms, still.rms, fixed.rms, fixed.lostAt);
    EXPECT_EQ(still.lostAt, 1000000);
    EXPECT_EQ(followed.lostAt, 1000000);
    EXPECT_LT(followed.rms, 1.25 * still.rms + 0.005);
    EXPECT_LT(fixed.lostAt, 1000);
}

struct OpenCase {
    const char* text;
    void (*spoil)(VandrelSessionShape&, VandrelBeadTables&);
};

TEST(Session, BadArgumentsOfOpenAreRefusedWithTheirMessage) {
    const CaseFile c = ModelCase(32, 2, 4);
    const OpenCase cases[] = {
        {"invalid argument: cross must be at least 5", [](VandrelSessionShape& s, VandrelBeadTables&) { s.cross = 4; }},
        {"invalid argument: rows and cols must be at least 1", [](VandrelSessionShape& s, VandrelBeadTables&) { s.cols = 0; }},
        {"invalid argument: crossthickness must be at least 1",
         [](VandrelSessionShape& s, VandrelBeadTables&) { s.crossthickness = 0; }},
        {"invalid argument: maxframes must be at least 1", [](VandrelSessionShape& s, VandrelBeadTables&) { s.maxframes = 0; }},
        {"invalid argument: launch shapes must be 0 or positive",
         [](VandrelSessionShape& s, VandrelBeadTables&) { s.beadsperblock = -1; }},
        {"invalid argument: maxframes x beads x cross x cross exceeds 2^31 - 1",
         [](VandrelSessionShape& s, VandrelBeadTables&) { s.maxframes = 1 << 20; }},
        {"invalid calibration: bead 1: CosBandLength 30 is below cross - 1 = 31",
         [](VandrelSessionShape&, VandrelBeadTables& t) { t.CosBandLength = 30; }},
        {"invalid calibration: bead 1: forgetradius 16 is outside 0 .. 15",
         [](VandrelSessionShape&, VandrelBeadTables& t) { t.forgetradius = 16; }},
        {"invalid calibration: bead 1: Real is a null pointer",
         [](VandrelSessionShape&, VandrelBeadTables& t) { t.Real = nullptr; }},
    };
    for (const OpenCase& k : cases) {
        SCOPED_TRACE(k.text);
        VandrelSessionShape shape = ShapeOf(c);
        std::vector<VandrelBeadTables> plain = SessionTables(c.calibration);
        k.spoil(shape, plain[1]);
        VandrelSession* s = reinterpret_cast<VandrelSession*>(1);
        char message[256];
        EXPECT_NE(VandrelSessionOpen(&shape, plain.data(), &s, message, sizeof message), 0);
        EXPECT_STREQ(message, k.text);
        EXPECT_EQ(s, nullptr);
    }
    VandrelSession* s = nullptr;
    char small[8];
    EXPECT_NE(VandrelSessionOpen(nullptr, nullptr, &s, small, sizeof small), 0);
    EXPECT_STREQ(small, "invalid");
}

TEST(Session, BadArgumentsOfTrackAreRefusedWithTheirMessage) {
    const CaseFile c = ModelCase(32, 2, 4);
    const Session s = Open(ShapeOf(c), c.calibration);
    std::vector<int32_t> x = c.x, y = c.y;
    std::vector<uint8_t> status = c.beadstatus;
    std::vector<float> out(8, -7.0f);
    const uint8_t* px = c.pixels.data();
    float* o = out.data();
    const struct {
        const char* text;
        std::function<int32_t()> call;
    } cases[] = {
        {"invalid argument: pitch 95 is below a row of 96 bytes",
         [&] { return VandrelSessionTrack(s.get(), px, c.cols - 1, 2, x.data(), y.data(), status.data(), o, o, o); }},
        {"invalid argument: frames 3 is outside 1 .. 2",
         [&] { return VandrelSessionTrack(s.get(), px, c.cols, 3, x.data(), y.data(), status.data(), o, o, o); }},
        {"invalid argument: frames 0 is outside 1 .. 2",
         [&] { return VandrelSessionTrack(s.get(), px, c.cols, 0, x.data(), y.data(), status.data(), o, o, o); }},
        {"invalid argument: pixels is a null pointer",
         [&] { return VandrelSessionTrack(s.get(), nullptr, c.cols, 1, x.data(), y.data(), status.data(), o, o, o); }},
        {"invalid argument: x, y and status must be given",
         [&] { return VandrelSessionTrack(s.get(), px, c.cols, 1, nullptr, y.data(), status.data(), o, o, o); }},
        {"invalid argument: xout, yout and zout must be given",
         [&] { return VandrelSessionTrack(s.get(), px, c.cols, 1, x.data(), y.data(), status.data(), o, nullptr, o); }},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(k.call(), 1) << k.text;
        EXPECT_STREQ(VandrelSessionMessage(s.get()), k.text);
    }
    EXPECT_EQ(out, std::vector<float>(8, -7.0f)) << "a refused call wrote outputs";
    EXPECT_EQ(VandrelSessionTrack(nullptr, px, c.cols, 1, x.data(), y.data(), status.data(), o, o, o), 1);
    EXPECT_STREQ(VandrelSessionMessage(nullptr), "invalid argument: no session");
}

}  // namespace
