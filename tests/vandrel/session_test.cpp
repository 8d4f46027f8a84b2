// Tracker sessions: the same batch through a session and through the Vandrel export gives
// the same bits where the session measured and NaN where it did not; a bead lost in the
// middle of a call is measured up to that frame; frames with padded rows or at odd addresses
// give the same results; follow mode keeps drifting beads; every bad argument of open and
// track is refused with its message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "beadmodel.h"
#include "calibtables.h"
#include "samplebatch.h"
#include "synthcase.h"
#include "vandrelbatch.h"
#include "vandrelsession.h"

namespace {

using Session = SessionPtr;

// The case's session shape with the export's launch shapes of these tests.
VandrelSessionShape ShapeOf(const VandrelCase& c, int follow = 0) {
    VandrelSessionShape s = SessionShape(c);
    s.imagesperblock = s.beadsperblock = s.radimagesperblock = s.radbeadsperblock = 1;
    s.follow = follow;
    return s;
}

Session Open(const VandrelSessionShape& shape, const std::vector<VandrelTables>& tables) {
    std::string message;
    Session s = OpenSession(shape, tables, message);
    EXPECT_TRUE(s) << message;
    return s;
}

struct Results {
    std::vector<float> x, y, z;
    std::vector<uint8_t> status, framestatus;
};

// Frame statuses are 1 up to a bead's first failing frame and 0 from there on, and a bead's
// status after the call is its last frame's.
void ExpectConsistentStatuses(const Results& r, std::size_t beads) {
    const std::size_t frames = r.framestatus.size() / beads;
    for (std::size_t b = 0; b < beads; ++b) {
        for (std::size_t f = 0; f < frames; ++f) {
            const uint8_t v = r.framestatus[f * beads + b];
            EXPECT_TRUE(v == 0 || v == 1) << "bead " << b << " frame " << f;
            if (f > 0) {
                EXPECT_LE(v, r.framestatus[(f - 1) * beads + b]) << "bead " << b << " frame " << f;
            }
        }
        EXPECT_EQ(r.status[b] != 0, r.framestatus[(frames - 1) * beads + b] == 1) << "bead " << b;
    }
}

// One call of a session on `images` frames from `frames`, rows `pitch` bytes apart.
Results Track(VandrelSession* s, const VandrelCase& c, const void* frames, int64_t pitch, int images) {
    const std::size_t pairs = static_cast<std::size_t>(images) * c.x.size();
    Results r{std::vector<float>(pairs), std::vector<float>(pairs), std::vector<float>(pairs), c.beadstatus,
              std::vector<uint8_t>(pairs, 7)};
    std::vector<int32_t> x = c.x, y = c.y;
    EXPECT_EQ(VandrelSessionTrackFrames(s, frames, pitch, images, x.data(), y.data(), r.status.data(), r.x.data(),
                                        r.y.data(), r.z.data(), r.framestatus.data()),
              0)
        << VandrelSessionMessage(s);
    ExpectConsistentStatuses(r, c.x.size());
    return r;
}

Results Track(VandrelSession* s, const VandrelCase& c, const std::vector<uint8_t>& frames, int64_t pitch) {
    return Track(s, c, frames.data(), pitch, c.images);
}

// The export's results for the same case, through the same launch shapes.
Results Export(const VandrelCase& c) {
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


// The export's values where the session measured, NaN where it did not.
std::vector<float> Measured(std::vector<float> exported, const std::vector<uint8_t>& framestatus) {
    for (std::size_t i = 0; i < exported.size(); ++i)
        if (framestatus[i] == 0) exported[i] = std::numeric_limits<float>::quiet_NaN();
    return exported;
}

void ExpectMeasuredAsExported(const Results& tracked, const Results& exported) {
    EXPECT_TRUE(SameBits(tracked.x, Measured(exported.x, tracked.framestatus)));
    EXPECT_TRUE(SameBits(tracked.y, Measured(exported.y, tracked.framestatus)));
    EXPECT_TRUE(SameBits(tracked.z, Measured(exported.z, tracked.framestatus)));
    EXPECT_EQ(tracked.status, exported.status);
}

void ExpectSameAsExport(const VandrelCase& c) {
    const Session s = Open(ShapeOf(c), c.calibration);
    ASSERT_TRUE(s);
    const Results exported = Export(c);
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE("pass " + std::to_string(pass));
        ExpectMeasuredAsExported(Track(s.get(), c, c.pixels, c.cols), exported);
    }
}

VandrelCase ReadCase(const std::string& name) {
    std::ifstream in(std::string(TRACKER_TEST_DATA) + "/" + name, std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
    CaseFile c;
    EXPECT_TRUE(ParseCaseFile(bytes, c).ok) << name;
    return CaseOf(c);
}

TEST(Session, ReferenceBatchesGiveTheExportsBits) {
    for (const char* name : {"rings-32-noisy.dat", "rings-64.dat", "rings-128.dat"}) {
        SCOPED_TRACE(name);
        ExpectSameAsExport(ReadCase(name));
    }
}

// A 2 x 2 grid of beads of the model in size x size tiles, `images` frames with the beads at
// their own sub-pixel offsets and heights, and tables built from a Z-stack of the bead.
VandrelCase ModelCase(int cross, int images, uint64_t seed) {
    const int tile = cross + 16, centre = tile / 2;
    synth::BeadParams p;
    std::mt19937_64 rng(seed);
    synth::ZRange range;
    range.slices = 40;
    const VandrelTables tables = synth::VandrelCalibration(synth::ModelTables(p, range, tile, cross, cross / 10));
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
                    images, 2 * tile, 2 * tile, pixels, std::vector<VandrelTables>(4, tables), cross, 1);
}

// Square frames of side x side pixels, each holding one bead of the model, at the beads given.
std::vector<uint8_t> OneBeadFrames(int side, const std::vector<synth::Bead>& beads, std::mt19937_64& rng) {
    const synth::BeadParams p;
    std::vector<uint8_t> frames;
    for (const synth::Bead& b : beads) {
        const std::vector<uint8_t> img = synth::Render(p, side, side, {b}, rng);
        frames.insert(frames.end(), img.begin(), img.end());
    }
    return frames;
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

// Three beads over 100 frames: one that stays, one whose centre moves past the part of the
// frame the bead check allows from frame 37 on, one untracked on entry. The session measures
// the second up to frame 36 with the export's bits and gives NaN from frame 37 on, where the
// export goes on writing numbers; the third is NaN in every frame.
TEST(Session, ABeadLostInACallIsMeasuredUpToItsFirstFailingFrameAndNaNFromThereOn) {
    constexpr int kCross = 32, kTile = kCross + 16, kFrames = 100, kLost = 37;
    synth::BeadParams p;
    synth::ZRange range;
    range.slices = 40;
    const VandrelTables tables =
        synth::VandrelCalibration(synth::ModelTables(p, range, kTile, kCross, kCross / 10));
    std::mt19937_64 rng(37);
    std::vector<uint8_t> pixels;
    for (int f = 0; f < kFrames; ++f) {
        const double leaving = f < kLost ? 18.3 : 12.0;  // the check allows X from cross / 2 = 16
        const std::vector<uint8_t> img = synth::Render(
            p, kTile, 2 * kTile, {{72.3, 24.2, synth::ZOfSlice(range, 20.0)}, {leaving, 23.8, synth::ZOfSlice(range, 15.0)}},
            rng);
        pixels.insert(pixels.end(), img.begin(), img.end());
    }
    VandrelCase c = MakeCase({72, 18, 72}, {24, 24, 24}, kFrames, kTile, 2 * kTile, pixels,
                          std::vector<VandrelTables>(3, tables), kCross, 1);
    c.beadstatus = {1, 1, 0};
    const Session s = Open(ShapeOf(c), c.calibration);
    const Results tracked = Track(s.get(), c, c.pixels, c.cols);
    std::vector<uint8_t> expected;
    for (int f = 0; f < kFrames; ++f) expected.insert(expected.end(), {1, uint8_t(f < kLost ? 1 : 0), 0});
    EXPECT_EQ(tracked.framestatus, expected);
    EXPECT_EQ(tracked.status, std::vector<uint8_t>({1, 0, 0}));
    const Results exported = Export(c);
    EXPECT_TRUE(std::isfinite(exported.x[kLost * 3 + 1])) << "the export measures the lost bead on";
    EXPECT_TRUE(SameBits(tracked.x, Measured(exported.x, expected)));
    EXPECT_TRUE(SameBits(tracked.y, Measured(exported.y, expected)));
    EXPECT_TRUE(SameBits(tracked.z, Measured(exported.z, expected)));
}

TEST(Session, SessionsOnSeveralThreadsAtOnceGiveTheirSerialResults) {
    const VandrelCase c = ModelCase(32, 4, 9);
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
    const VandrelCase c = ModelCase(32, 3, 7);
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
    const VandrelCase c = ModelCase(64, 5, 21);
    const Session eight = Open(ShapeOf(c), c.calibration);
    VandrelSessionShape wide = ShapeOf(c);
    wide.pixeltype = TRACKER_PIXEL_UINT16;
    const Session sixteen = Open(wide, c.calibration);
    const Results a = Track(eight.get(), c, c.pixels, c.cols);
    const std::vector<uint16_t> frames = Widened(c.pixels);
    const Results b = Track(sixteen.get(), c, frames.data(), 2 * c.cols, c.images);
    EXPECT_TRUE(SameBits(a.x, b.x));
    EXPECT_TRUE(SameBits(a.y, b.y));
    EXPECT_TRUE(SameBits(a.z, b.z));
    EXPECT_EQ(a.status, b.status);
}

// 16-bit frames at an odd address, with packed rows and with an odd pitch: read as copies
// (a read where they lie is misaligned, which the undefined-behaviour sanitizer stops), with
// the bits of the aligned frames.
TEST(Session, SixteenBitFramesAtOddAddressesGiveTheAlignedBits) {
    const VandrelCase c = ModelCase(32, 3, 22);
    VandrelSessionShape wide = ShapeOf(c);
    wide.pixeltype = TRACKER_PIXEL_UINT16;
    const Session s = Open(wide, c.calibration);
    const std::vector<uint16_t> frames = Widened(c.pixels);
    const Results aligned = Track(s.get(), c, frames.data(), 2 * c.cols, c.images);
    const std::size_t rows = static_cast<std::size_t>(c.images) * c.rows, row = 2 * c.cols;
    for (const std::size_t pitch : {row, row + 3}) {
        SCOPED_TRACE("pitch " + std::to_string(pitch));
        std::vector<uint8_t> bytes(1 + rows * pitch, 0);
        for (std::size_t r = 0; r < rows; ++r) std::memcpy(&bytes[1 + r * pitch], &frames[r * c.cols], row);
        const Results odd = Track(s.get(), c, bytes.data() + 1, static_cast<int64_t>(pitch), c.images);
        EXPECT_TRUE(SameBits(odd.x, aligned.x));
        EXPECT_TRUE(SameBits(odd.y, aligned.y));
        EXPECT_TRUE(SameBits(odd.z, aligned.z));
    }
}

// Outputs at an odd address, which the session reads back for the bead check and writes NaN
// into for an untracked bead: the bits of aligned outputs (a misaligned access would stop the
// undefined-behaviour sanitizer).
TEST(Session, OutputsAtAnOddAddressGetTheAlignedBits) {
    VandrelCase c = ModelCase(32, 2, 23);
    c.beadstatus[2] = 0;
    const Session s = Open(ShapeOf(c), c.calibration);
    const Results aligned = Track(s.get(), c, c.pixels, c.cols);
    const std::size_t pairs = aligned.x.size(), bytes = pairs * sizeof(float);
    std::vector<unsigned char> out(1 + 3 * bytes);
    std::vector<int32_t> x = c.x, y = c.y;
    std::vector<uint8_t> status = c.beadstatus;
    float* at[3];
    for (int k = 0; k < 3; ++k) at[k] = reinterpret_cast<float*>(out.data() + 1 + k * bytes);
    ASSERT_EQ(VandrelSessionTrack(s.get(), c.pixels.data(), c.cols, c.images, x.data(), y.data(), status.data(),
                                  at[0], at[1], at[2]),
              0);
    const std::vector<float>* expected[] = {&aligned.x, &aligned.y, &aligned.z};
    for (int k = 0; k < 3; ++k) EXPECT_EQ(std::memcmp(out.data() + 1 + k * bytes, expected[k]->data(), bytes), 0) << k;
    EXPECT_EQ(status, aligned.status);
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
    const VandrelTables tables = synth::VandrelCalibration(synth::BuildCalibTables(stack, settings));
    const struct {
        double x, y, slice;
    } truth[] = {{0.3, -0.2, 8.5}, {-0.45, 0.1, 15.3}, {0.0, 0.4, 22.75}, {0.2, -0.35, 30.2}};
    std::vector<uint16_t> frames;
    for (const auto& u : truth) {
        const std::vector<double> ideal = synth::RenderIdeal(
            p, kTile, kTile, {{kCentre + u.x, kCentre + u.y, synth::ZOfSlice(range, u.slice)}});
        for (double v : ideal) frames.push_back(static_cast<uint16_t>(std::lround(std::clamp(v * kScale, 0.0, 65535.0))));
    }
    VandrelSessionShape shape = VandrelSessionShapeDefaults();
    shape.rows = shape.cols = kTile;
    shape.pixeltype = TRACKER_PIXEL_UINT16;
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
    const VandrelCase c = ModelCase(32, 1, 3);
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

// One bead that moves within a call, measured from its position in the first frame: X and Y
// move `step` pixels a frame (Y two thirds of X) over one call of kMovingFrames frames. The
// frames it was measured in, and its largest X or Y error in them.
constexpr int kMovingFrames = 40;
struct Moving {
    int measured = 0;
    double worst = 0;
};

// A session shape for `beads` beads of the case's tables in size x size frames, calls of up to
// `frames` frames, measuring X and Y by `lateral`, refining or not.
VandrelSessionShape SquareShape(const VandrelCase& c, int size, int beads, int frames, int32_t lateral,
                                int32_t refine) {
    VandrelSessionShape shape = ShapeOf(c);
    shape.rows = shape.cols = size;
    shape.beads = beads;
    shape.maxframes = frames;
    shape.lateral = lateral;
    shape.refine = refine;
    return shape;
}

Moving TrackMoving(int32_t lateral, int32_t refine, double step) {
    const VandrelCase c = ModelCase(32, 1, 3);
    const int cross = c.cross, size = 4 * cross, start = size / 2;
    const Session s = Open(SquareShape(c, size, 1, kMovingFrames, lateral, refine), {c.calibration[0]});
    std::mt19937_64 rng(8);
    std::vector<synth::Bead> beads;
    for (int f = 0; f < kMovingFrames; ++f) beads.push_back({start + 0.2 + step * f, start - 0.1 + step * f * 2 / 3, 3.0});
    const std::vector<uint8_t> frames = OneBeadFrames(size, beads, rng);
    int32_t x = start, y = start;
    uint8_t status = 1;
    std::vector<float> xout(kMovingFrames), yout(kMovingFrames), zout(kMovingFrames);
    std::vector<uint8_t> framestatus(kMovingFrames);
    EXPECT_EQ(VandrelSessionTrackFrames(s.get(), frames.data(), size, kMovingFrames, &x, &y, &status, xout.data(),
                                        yout.data(), zout.data(), framestatus.data()),
              0);
    Moving m;
    for (int f = 0; f < kMovingFrames; ++f) {
        if (framestatus[f] == 0) continue;
        ++m.measured;
        m.worst = std::max({m.worst, std::abs(xout[f] - (start + 0.2 + step * f)),
                            std::abs(yout[f] - (start - 0.1 + step * f * 2 / 3))});
    }
    return m;
}

// The bead ends 3.1 px right and 2.1 px below where the call starts it: every frame is
// measured within the method's accuracy with refine; without it, frames are lost or measured
// on the wrong ring.
TEST(Session, RefineFollowsABeadThatMovesWithinACallWhichWithoutItIsLost) {
    for (int32_t lateral : {VANDREL_LATERAL_CROSSARM, VANDREL_LATERAL_QUADRANT}) {
        SCOPED_TRACE(VandrelLateralName(lateral));
        const Moving on = TrackMoving(lateral, 1, 0.08), off = TrackMoving(lateral, 0, 0.08);
        std::printf("%s: refine %d of %d frames, worst error %.3f px; without %d frames, worst %.3f px\n",
                    VandrelLateralName(lateral), on.measured, kMovingFrames, on.worst, off.measured, off.worst);
        EXPECT_EQ(on.measured, kMovingFrames);
        EXPECT_LT(on.worst, 0.2);
        EXPECT_TRUE(off.measured < kMovingFrames || off.worst > 0.5);
    }
}

// One bead of the model at cross 64, one frame for each offset of 4 to 10 pixels from its rough
// position along either axis, left or right, at three heights: the frames measured within
// half a pixel of the bead.
int WithinHalfAPixel(int32_t lateral, int32_t refine) {
    const VandrelCase c = ModelCase(64, 1, 3);
    const int size = 3 * c.cross, start = size / 2;
    std::mt19937_64 rng(12);
    std::vector<synth::Bead> truth;
    for (double d : {-10.0, -7.0, -4.0, 4.0, 7.0, 10.0})
        for (int axis = 0; axis < 2; ++axis)
            for (double slice : {10.0, 20.0, 30.0})
                truth.push_back({start + 0.2 + (axis == 0 ? d : 0.0), start - 0.3 + (axis == 1 ? d : 0.0),
                                 synth::ZOfSlice(synth::ZRange{}, slice)});
    const std::vector<uint8_t> frames = OneBeadFrames(size, truth, rng);
    const int n = static_cast<int>(truth.size());
    const Session s = Open(SquareShape(c, size, 1, n, lateral, refine), {c.calibration[0]});
    int32_t x = start, y = start;
    uint8_t status = 1;
    std::vector<float> xout(n), yout(n), zout(n);
    std::vector<uint8_t> framestatus(n);
    EXPECT_EQ(VandrelSessionTrackFrames(s.get(), frames.data(), size, n, &x, &y, &status, xout.data(), yout.data(),
                                        zout.data(), framestatus.data()),
              0);
    int within = 0;
    for (int f = 0; f < n; ++f)
        within += framestatus[f] != 0 && std::hypot(xout[f] - truth[f].x, yout[f] - truth[f].y) < 0.5;
    return within;
}

// From rough positions that far off, a measurement locks onto a ring's mirror image in some
// frames; a refining session locates the bead first and measures every frame.
TEST(Session, ARefiningSessionFindsABeadTenPixelsFromItsRoughPosition) {
    for (int32_t lateral : {VANDREL_LATERAL_CROSSARM, VANDREL_LATERAL_QUADRANT}) {
        SCOPED_TRACE(VandrelLateralName(lateral));
        const int refined = WithinHalfAPixel(lateral, 1), plain = WithinHalfAPixel(lateral, 0);
        std::printf("%s: %d of 36 frames within half a pixel with refine, %d without\n", VandrelLateralName(lateral),
                    refined, plain);
        EXPECT_EQ(refined, 36);
        EXPECT_LT(plain, 30);
    }
}

// A bead carried 2.5 pixels a frame within one call, to 22.7 pixels from its rough position:
// the frames beyond the location's reach of the rough position (from about 15 pixels on, on
// this clean field) are measured again from the nearest frame that counted, and every frame
// counts.
TEST(Session, ARefiningSessionFindsTheFramesBeyondReachFromTheirNeighbours) {
    const VandrelCase c = ModelCase(64, 1, 3);
    const int size = 3 * c.cross, start = size / 2, frames = 10;
    std::mt19937_64 rng(8);
    std::vector<synth::Bead> truth;
    for (int f = 0; f < frames; ++f)
        truth.push_back({start - 10.0 + 0.2 + 2.5 * f, start - 0.3, synth::ZOfSlice(synth::ZRange{}, 20.0)});
    const std::vector<uint8_t> pixels = OneBeadFrames(size, truth, rng);
    for (int32_t lateral : {VANDREL_LATERAL_CROSSARM, VANDREL_LATERAL_QUADRANT}) {
        SCOPED_TRACE(VandrelLateralName(lateral));
        const Session s = Open(SquareShape(c, size, 1, frames, lateral, 1), {c.calibration[0]});
        int32_t x = start - 10, y = start;
        uint8_t status = 1;
        std::vector<float> xout(frames), yout(frames), zout(frames);
        std::vector<uint8_t> framestatus(frames);
        ASSERT_EQ(VandrelSessionTrackFrames(s.get(), pixels.data(), size, frames, &x, &y, &status, xout.data(),
                                            yout.data(), zout.data(), framestatus.data()),
                  0);
        for (int f = 0; f < frames; ++f) {
            EXPECT_EQ(framestatus[f], 1) << "frame " << f;
            // Quadrant interpolation from a cross-arm centre this far from the rough position
            // lands a pixel off in a few frames, with or without the second try.
            EXPECT_NEAR(xout[f], truth[f].x, lateral == VANDREL_LATERAL_CROSSARM ? 0.5 : 1.1) << "frame " << f;
        }
    }
}

// Two beads of the model at cross 64 whose rough positions lie 6 pixels apart, with only the
// first in the frames: a refining session locates the second's rough position onto the first
// bead, and measures the second in no frame, as it is one bead seen twice; the first in every
// frame.
TEST(Session, ARefiningSessionMeasuresNoBeadOnItsNeighbour) {
    const VandrelCase c = ModelCase(64, 1, 3);
    const int size = 3 * c.cross, start = size / 2, frames = 6;
    std::mt19937_64 rng(21);
    std::vector<synth::Bead> beads;
    for (int f = 0; f < frames; ++f) beads.push_back({start + 0.1 * f, start - 0.2, synth::ZOfSlice(synth::ZRange{}, 20.0)});
    const std::vector<uint8_t> pixels = OneBeadFrames(size, beads, rng);
    for (int32_t lateral : {VANDREL_LATERAL_CROSSARM, VANDREL_LATERAL_QUADRANT}) {
        SCOPED_TRACE(VandrelLateralName(lateral));
        const Session s = Open(SquareShape(c, size, 2, frames, lateral, 1), {c.calibration[0], c.calibration[0]});
        int32_t x[2] = {start, start + 6}, y[2] = {start, start};
        uint8_t status[2] = {1, 1};
        std::vector<float> xout(2 * frames), yout(2 * frames), zout(2 * frames);
        std::vector<uint8_t> framestatus(2 * frames);
        ASSERT_EQ(VandrelSessionTrackFrames(s.get(), pixels.data(), size, frames, x, y, status, xout.data(),
                                            yout.data(), zout.data(), framestatus.data()),
                  0);
        for (int f = 0; f < frames; ++f) {
            EXPECT_EQ(framestatus[2 * f], 1) << "frame " << f;
            EXPECT_NEAR(xout[2 * f], start + 0.1 * f, 0.2) << "frame " << f;
            EXPECT_EQ(framestatus[2 * f + 1], 0) << "frame " << f << ": the second bead at " << xout[2 * f + 1];
            EXPECT_TRUE(std::isnan(xout[2 * f + 1]));
        }
    }
}

// One bead in follow mode, calls of 10 frames, pushed out of the calibrated range of Z (slice
// 60 of 40) in frames 25 .. 44 and back at slice 20 from frame 45 on: the frame statuses. A
// shape of `size` bytes.
// One bead pushed out of the calibrated z range in frames 25 .. 74 of 100, tracked in calls of
// 10 frames; the framestatus and X of every frame. With restart, the run goes on from call
// `restart` in a new session, as a host resuming it would: the beads searched for when it
// stopped are marked, and the call gets their last measured positions with status 0.
struct PushedOut {
    std::vector<uint8_t> statuses;
    std::vector<float> x;
};
PushedOut TrackPushedOut(int32_t refine, int32_t size = sizeof(VandrelSessionShape), int restart = -1) {
    constexpr int kFrames = 100, kCall = 10;
    const VandrelCase c = ModelCase(32, 1, 3);
    const int side = 4 * c.cross, centre = side / 2;
    VandrelSessionShape shape = ShapeOf(c, 1);
    shape.size = size;
    shape.rows = shape.cols = side;
    shape.beads = 1;
    shape.maxframes = kCall;
    shape.refine = refine;
    Session s = Open(shape, {c.calibration[0]});
    synth::ZRange range;
    range.slices = 40;
    std::mt19937_64 rng(12);
    int32_t x = centre, y = centre;
    uint8_t status = 1;
    PushedOut run;
    for (int call = 0; call < kFrames / kCall; ++call) {
        if (call == restart) {
            s = Open(shape, {c.calibration[0]});
            const uint8_t searching = status == 0 ? 1 : 0;
            EXPECT_EQ(VandrelSessionSearch(s.get(), &searching), 0) << VandrelSessionMessage(s.get());
        }
        std::vector<synth::Bead> beads;
        for (int f = call * kCall; f < (call + 1) * kCall; ++f)
            beads.push_back({centre + 0.3, centre - 0.2, synth::ZOfSlice(range, f >= 25 && f < 75 ? 60.0 : 20.0)});
        const std::vector<uint8_t> frames = OneBeadFrames(side, beads, rng);
        std::vector<float> xout(kCall), yout(kCall), zout(kCall);
        std::vector<uint8_t> framestatus(kCall);
        EXPECT_EQ(VandrelSessionTrackFrames(s.get(), frames.data(), side, kCall, &x, &y, &status, xout.data(),
                                            yout.data(), zout.data(), framestatus.data()),
                  0);
        for (int f = 0; f < kCall; ++f) EXPECT_EQ(std::isnan(xout[f]), framestatus[f] == 0) << call * kCall + f;
        EXPECT_EQ(status, framestatus.back());
        run.statuses.insert(run.statuses.end(), framestatus.begin(), framestatus.end());
        run.x.insert(run.x.end(), xout.begin(), xout.end());
    }
    return run;
}

// With refine, the default in follow mode, the bead is measured again from the frame it
// returns in; without, as with a shape of the size from before refine, a lost bead stays lost.
// A run continued in a new session while the bead is searched for gives the same bits.
TEST(Session, ABeadLostInFollowModeIsMeasuredAgainWhenItReturns) {
    const PushedOut on = TrackPushedOut(VANDREL_REFINE_FOLLOW), off = TrackPushedOut(0),
                    old = TrackPushedOut(1, offsetof(VandrelSessionShape, refine)),
                    resumed = TrackPushedOut(VANDREL_REFINE_FOLLOW, sizeof(VandrelSessionShape), 5);
    for (int f = 0; f < 100; ++f) {
        EXPECT_EQ(on.statuses[f], f < 25 || f >= 75 ? 1 : 0) << "frame " << f;
        EXPECT_EQ(off.statuses[f], f < 25 ? 1 : 0) << "frame " << f;
    }
    EXPECT_EQ(old.statuses, off.statuses);
    EXPECT_EQ(resumed.statuses, on.statuses);
    EXPECT_EQ(0, std::memcmp(resumed.x.data(), on.x.data(), on.x.size() * sizeof(float)));
}

// Only a session that refines in follow mode takes the beads to search for.
TEST(Session, SearchIsRefusedWhereASessionDoesNotSearch) {
    const VandrelCase c = ModelCase(32, 2, 4);
    VandrelSessionShape shape = ShapeOf(c);
    const uint8_t searching[4] = {1, 0, 1, 0};
    shape.follow = 0;
    const Session plain = Open(shape, c.calibration);
    EXPECT_NE(VandrelSessionSearch(plain.get(), searching), 0);
    EXPECT_STREQ(VandrelSessionMessage(plain.get()),
                 "invalid argument: only a session that refines in follow mode searches for lost beads");
    shape.follow = 1;
    const Session following = Open(shape, c.calibration);
    EXPECT_NE(VandrelSessionSearch(following.get(), nullptr), 0);
    EXPECT_STREQ(VandrelSessionMessage(following.get()), "invalid argument: searching must be given");
    EXPECT_EQ(VandrelSessionSearch(following.get(), searching), 0);
    EXPECT_NE(VandrelSessionSearch(nullptr, searching), 0);
}

// A bead that slides out of the image across its left edge, a pixel a frame, in calls of one
// and of ten frames: once lost at the edge it is never counted again, where the window at the
// edge still holds part of its rings, and every frame that counts is within a pixel of it.
TEST(Session, ABeadThatLeavesTheImageIsNotFoundAgainAtItsEdge) {
    const VandrelCase c = ModelCase(64, 1, 3);
    const int side = 3 * c.cross, frames = 60;
    synth::ZRange range;
    range.slices = 40;
    for (int call : {1, 10}) {
        SCOPED_TRACE(call);
        VandrelSessionShape shape = ShapeOf(c, 1);
        shape.rows = shape.cols = side;
        shape.beads = 1;
        shape.maxframes = call;
        const Session s = Open(shape, {c.calibration[0]});
        std::mt19937_64 rng(4);
        int32_t x = c.cross / 2 + 20, y = side / 2;
        uint8_t status = 1;
        bool lost = false;
        for (int first = 0; first < frames; first += call) {
            std::vector<synth::Bead> beads;
            for (int f = first; f < first + call; ++f)
                beads.push_back({c.cross / 2 + 20.3 - f, side / 2 + 0.2, synth::ZOfSlice(range, 20.0)});
            const std::vector<uint8_t> pixels = OneBeadFrames(side, beads, rng);
            std::vector<float> xout(call), yout(call), zout(call);
            std::vector<uint8_t> framestatus(call);
            ASSERT_EQ(VandrelSessionTrackFrames(s.get(), pixels.data(), side, call, &x, &y, &status, xout.data(),
                                                yout.data(), zout.data(), framestatus.data()),
                      0)
                << VandrelSessionMessage(s.get());
            for (int f = 0; f < call; ++f) {
                const int frame = first + f;
                lost = lost || framestatus[f] == 0;
                EXPECT_EQ(framestatus[f], lost ? 0 : 1) << "frame " << frame;
                if (framestatus[f] != 0) {
                    EXPECT_NEAR(xout[f], c.cross / 2 + 20.3 - frame, 1.0) << "frame " << frame;
                }
            }
        }
        EXPECT_TRUE(lost);
    }
}

// A spoiled open: the shape, or bead 1's tables as open sees them, or the values they point to;
// for tables, the field that VandrelSessionCheckTables names.
struct OpenCase {
    std::string text;
    const char* field;
    void (*spoil)(VandrelSessionShape&, VandrelBeadTables&, VandrelTables&);
};

TEST(Session, BadArgumentsOfOpenAreRefusedWithTheirMessage) {
    const VandrelCase c = ModelCase(32, 2, 4);
    const std::string size = std::to_string(sizeof(VandrelSessionShape));
    const std::string sizeText = " is not the size of a VandrelSessionShape (" + size +
                                 " in this library); fill the shape with VandrelSessionShapeDefaults()";
    const OpenCase cases[] = {
        {"invalid argument: shape size 0" + sizeText, nullptr, [](auto& s, auto&, auto&) { s.size = 0; }},
        {"invalid argument: shape size " + std::to_string(sizeof(VandrelSessionShape) + 4) + sizeText, nullptr,
         [](auto& s, auto&, auto&) { s.size += 4; }},
        {"invalid argument: pixeltype must be one of 1 (uint8), 2 (uint16), not 3", nullptr,
         [](auto& s, auto&, auto&) { s.pixeltype = TRACKER_PIXEL_FLOAT32; }},
        {"invalid argument: cross must be at least 5", nullptr, [](auto& s, auto&, auto&) { s.cross = 4; }},
        {"invalid argument: cross must be at most 1024", nullptr, [](auto& s, auto&, auto&) { s.cross = 1025; }},
        {"invalid argument: rows and cols must be at least 1", nullptr, [](auto& s, auto&, auto&) { s.cols = 0; }},
        {"invalid argument: crossthickness must be at least 1", nullptr,
         [](auto& s, auto&, auto&) { s.crossthickness = 0; }},
        {"invalid argument: maxframes must be at least 1", nullptr, [](auto& s, auto&, auto&) { s.maxframes = 0; }},
        {"invalid argument: refine must be -1 (as follow is), 0 or 1, not 2", nullptr,
         [](auto& s, auto&, auto&) { s.refine = 2; }},
        {"invalid argument: launch shapes must be 0 or positive", nullptr,
         [](auto& s, auto&, auto&) { s.beadsperblock = -1; }},
        {"invalid argument: maxframes x beads x cross x cross exceeds 2^31 - 1", nullptr,
         [](auto& s, auto&, auto&) { s.maxframes = 1 << 20; }},
        {"CosBandLength 30 is below cross - 1 = 31", "cosband", [](auto&, auto& t, auto&) { t.CosBandLength = 30; }},
        {"forgetradius 16 is outside 0 .. 15", "forgetradius", [](auto&, auto& t, auto&) { t.forgetradius = 16; }},
        {"Real is a null pointer", "Real", [](auto&, auto& t, auto&) { t.Real = nullptr; }},
        {"amplitudes has a negative size", "amplitudes", [](auto&, auto& t, auto&) { t.AmpRow = -1; }},
        {"Real has no slice", "Real", [](auto&, auto& t, auto&) { t.RealRow = 0; }},
        {"RealCol 1 is below cross/2 - forgetradius = 13", "Real", [](auto&, auto& t, auto&) { t.RealCol = 1; }},
        {"RealCol 14 exceeds cross/2 - forgetradius = 13", "Real", [](auto&, auto& t, auto&) { t.RealCol = 14; }},
        {"CorkRow 39 is below RealRow 40", "corkscrews", [](auto&, auto& t, auto&) { t.CorkRow = 39; }},
        {"Real holds a value that is not finite (row 2, column 5)", "Real",
         [](auto&, auto&, auto& v) { v.Real[2 * v.RealCol + 5] = std::nanf(""); }},
        {"amplitudes holds a value that is not finite (row 39, column 12)", "amplitudes",
         [](auto&, auto&, auto& v) { v.amplitudes.back() = INFINITY; }},
        {"corkscrews holds a value that is not finite (row 3, column 4)", "corkscrews",
         [](auto&, auto&, auto& v) { v.corkscrews[2 * (3 * v.CorkCol + 4) + 1] = std::nanf(""); }},
        {"cosband holds a value that is not finite (element 7)", "cosband",
         [](auto&, auto&, auto& v) { v.cosband[7] = -INFINITY; }},
    };
    for (const OpenCase& k : cases) {
        SCOPED_TRACE(k.text);
        VandrelSessionShape shape = ShapeOf(c);
        std::vector<VandrelTables> values = c.calibration;
        std::vector<VandrelBeadTables> plain = SessionTables(values);
        k.spoil(shape, plain[1], values[1]);
        VandrelSession* s = reinterpret_cast<VandrelSession*>(1);
        char message[256];
        EXPECT_NE(VandrelSessionOpen(&shape, plain.data(), &s, message, sizeof message), 0);
        EXPECT_EQ(message, k.field ? "invalid calibration: bead 1: " + k.text : k.text);
        EXPECT_EQ(s, nullptr);
        if (k.field == nullptr) continue;
        // The checker the Python package calls applies the same rules with the same texts.
        EXPECT_NE(VandrelSessionCheckTables(&plain[1], shape.cross, message, sizeof message), 0);
        EXPECT_EQ(message, std::string(k.field) + ": " + k.text);
        EXPECT_EQ(VandrelSessionCheckTables(&plain[0], shape.cross, message, sizeof message), 0) << message;
    }
    VandrelSession* s = nullptr;
    char small[8];
    EXPECT_NE(VandrelSessionOpen(nullptr, nullptr, &s, small, sizeof small), 0);
    EXPECT_STREQ(small, "invalid");
}

// Each lateral method has its name; a number that is not a method has none.
TEST(Session, LateralMethodsAreNamedByTheLibrary) {
    EXPECT_STREQ(VandrelLateralName(VANDREL_LATERAL_CROSSARM), "crossarm");
    EXPECT_STREQ(VandrelLateralName(VANDREL_LATERAL_QUADRANT), "quadrant");
    for (int32_t other : {-1, VANDREL_LATERAL_COUNT, 1000}) EXPECT_EQ(VandrelLateralName(other), nullptr) << other;
}

TEST(Session, BadArgumentsOfTrackAreRefusedWithTheirMessage) {
    const VandrelCase c = ModelCase(32, 2, 4);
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
