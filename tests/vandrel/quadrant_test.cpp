// Sessions measuring X and Y by quadrant interpolation, on beads of the synthetic model at
// cross 64: no bias over a pixel of offsets, no pull toward whole pixels, shot-noise precision
// near the Cramér–Rao bound with Z no worse than from the cross-arm centre; 16-bit and padded
// frames, launch shapes, calls of different frame counts, untracked beads, beads at the image
// edge, other crosses, and bad option values.
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "beadmodel.h"
#include "calibtables.h"
#include "cramerrao.h"
#include "flat_tables.h"
#include "samplebatch.h"
#include "vandrelbatch.h"
#include "vandrelsession.h"

namespace {

constexpr int kCross = 64, kTile = 72, kCentre = kTile / 2, kPerRow = 10, kBeads = kPerRow * kPerRow;
constexpr int kSide = kTile * kPerRow;


// A bead's true offset from the centre of its tile and its height in slices.
struct Truth {
    double dx, dy, slice;
};

// Errors of X and Y (px) and Z (slices) of every bead, in bead order.
struct Errors {
    std::vector<double> x, y, z;
};

// Frames of 8-bit pixels, or of 16-bit pixels holding 256 times the noiseless grey levels,
// rounded: the same beads with almost none of the 8-bit rounding.
struct Frames {
    int pixelbits = 8;
    std::vector<uint8_t> bytes;
    int count = 0;
};

// Beads in kTile x kTile tiles, kPerRow x kPerRow tiles to a frame, each bead's rough position
// the centre of its tile, tracked by a session of either lateral method; tables from a
// noiseless Z-stack of the bead.
class QuadrantSession : public testing::Test {
protected:
    static void SetUpTestSuite() {
        tables_ = synth::VandrelCalibration(synth::ModelTables({}, range_, kTile, kCross, 6));
    }

    // Tile t of frame f holds bead f * kBeads + t; tiles without a bead stay at the background.
    static Frames Render(const std::vector<Truth>& truth, double photons, uint64_t seed, int pixelbits = 8) {
        synth::BeadParams p;
        p.photons = photons;
        std::mt19937_64 rng(seed);
        Frames f;
        f.pixelbits = pixelbits;
        f.count = int((truth.size() + kBeads - 1) / kBeads);
        const std::size_t bytes = pixelbits / 8, row = kSide * bytes;
        f.bytes.assign(f.count * kSide * row, 0);
        for (std::size_t b = 0; b < truth.size(); ++b) {
            const Truth& t = truth[b];
            const synth::Bead bead{kCentre + t.dx, kCentre + t.dy, synth::ZOfSlice(range_, t.slice)};
            const std::vector<double> ideal = synth::RenderIdeal(p, kTile, kTile, {bead});
            std::vector<uint8_t> tile = synth::Expose(p, ideal, rng);
            if (pixelbits == 16) {
                std::vector<uint16_t> wide;
                for (double v : ideal) wide.push_back(uint16_t(std::lround(v * 256)));
                tile.resize(2 * wide.size());
                std::memcpy(tile.data(), wide.data(), tile.size());
            }
            const std::size_t frame = b / kBeads, ty = (b % kBeads) / kPerRow, tx = b % kPerRow;
            for (int r = 0; r < kTile; ++r)
                std::memcpy(&f.bytes[(frame * kSide + ty * kTile + r) * row + tx * kTile * bytes],
                            &tile[r * kTile * bytes], kTile * bytes);
        }
        return f;
    }

    static VandrelSessionShape Shape(const Frames& f, int lateral) {
        VandrelSessionShape s = VandrelSessionShapeDefaults();
        s.rows = s.cols = kSide;
        s.pixeltype = f.pixelbits == 16 ? TRACKER_PIXEL_UINT16 : TRACKER_PIXEL_UINT8;
        s.cross = kCross;
        s.crossthickness = 1;
        s.beads = kBeads;
        s.maxframes = f.count;
        s.lateral = lateral;
        return s;
    }

    static Errors Track(const Frames& f, const std::vector<Truth>& truth, int lateral) {
        const VandrelSessionShape shape = Shape(f, lateral);
        std::string message;
        const SessionPtr s = OpenSession(shape, std::vector<VandrelTables>(kBeads, tables_), message);
        EXPECT_TRUE(s) << message;
        std::vector<int32_t> x, y;
        for (int b = 0; b < kBeads; ++b) {
            x.push_back(kTile * (b % kPerRow) + kCentre);
            y.push_back(kTile * (b / kPerRow) + kCentre);
        }
        std::vector<uint8_t> status(kBeads, 1);
        const std::size_t pairs = std::size_t(f.count) * kBeads;
        std::vector<float> xout(pairs), yout(pairs), zout(pairs);
        EXPECT_EQ(VandrelSessionTrack(s.get(), f.bytes.data(), kSide * f.pixelbits / 8, f.count, x.data(), y.data(),
                                      status.data(), xout.data(), yout.data(), zout.data()),
                  0)
            << VandrelSessionMessage(s.get());
        Errors e;
        for (std::size_t b = 0; b < truth.size(); ++b) {
            e.x.push_back(xout[b] - x[b % kBeads] - truth[b].dx);
            e.y.push_back(yout[b] - y[b % kBeads] - truth[b].dy);
            e.z.push_back(zout[b] - truth[b].slice);
        }
        return e;
    }

    static std::vector<Truth> Grid(int steps, double slice) {
        std::vector<Truth> t;
        for (int i = 0; i < steps * steps; ++i)
            t.push_back({-0.5 + (i % steps) / double(steps - 1), -0.5 + (i / steps) / double(steps - 1), slice});
        return t;
    }

    static std::vector<Truth> Random(int n, double slice, uint64_t seed) {
        std::mt19937_64 rng(seed);
        std::uniform_real_distribution<double> offset(-0.5, 0.5);
        std::vector<Truth> t;
        for (int k = 0; k < n; ++k) {
            const double dx = offset(rng);
            t.push_back({dx, offset(rng), slice});
        }
        return t;
    }

    static inline synth::ZRange range_;
    static inline VandrelTables tables_;
};

double Largest(const Errors& e) {
    double worst = 0;
    for (std::size_t b = 0; b < e.x.size(); ++b) worst = std::max({worst, std::fabs(e.x[b]), std::fabs(e.y[b])});
    return worst;
}

// Noiseless beads on an 11 x 11 grid of offsets over a whole pixel. In 8-bit frames the
// rounding of the grey levels moves a bead by an amount that changes from offset to offset
// like noise, and more where the rings are fainter: near z 10 it alone takes the largest
// error to about 0.0026 px. The 16-bit frames, nearly free of rounding, show the method's own
// bias, below a thousandth of a pixel at every height.
struct BiasCase {
    int pixelbits;
    double slice, bound;
};

class QuadrantBias : public QuadrantSession, public testing::WithParamInterface<BiasCase> {};

TEST_P(QuadrantBias, NoiselessBeadsOverAWholePixelOfOffsets) {
    const BiasCase c = GetParam();
    const std::vector<Truth> truth = Grid(11, c.slice);
    const Frames f = Render(truth, 0, 1, c.pixelbits);
    const Errors ea = Track(f, truth, VANDREL_LATERAL_CROSSARM), eq = Track(f, truth, VANDREL_LATERAL_QUADRANT);
    const double arm = Largest(ea), qi = Largest(eq);

    std::printf("%d-bit, slice %.1f (z %.2f): largest |error| of X and Y, cross-arm %.4f px, quadrant %.5f px\n",
                c.pixelbits, c.slice, synth::ZOfSlice(range_, c.slice), arm, qi);
    EXPECT_LE(qi, c.bound);
}

INSTANTIATE_TEST_SUITE_P(Heights, QuadrantBias,
                         testing::Values(BiasCase{8, 15.0, 0.002}, BiasCase{8, 45.0, 0.002},
                                         BiasCase{8, 53.3, 0.003}, BiasCase{16, 15.0, 0.001},
                                         BiasCase{16, 53.3, 0.001}, BiasCase{16, 80.0, 0.001}));

// Pearson's statistic of the fractional parts of the true position plus the errors in
// `bins` equal bins, against a flat histogram.
double ChiSquare(const std::vector<Truth>& truth, const std::vector<double>& error, bool alongX, int bins) {
    std::vector<int> count(bins, 0);
    for (std::size_t b = 0; b < truth.size(); ++b) {
        const double v = (alongX ? truth[b].dx : truth[b].dy) + error[b];
        const double frac = v - std::floor(v);
        ++count[std::min(bins - 1, int(frac * bins))];
    }
    const double expected = double(truth.size()) / bins;
    double chi2 = 0;
    for (int n : count) chi2 += (n - expected) * (n - expected) / expected;
    return chi2;
}

TEST_F(QuadrantSession, FractionalPartsOfTenThousandRandomOffsetsAreFlat) {
    // 10 bins, 9 degrees of freedom: a flat histogram exceeds 27.88 once in a thousand.
    constexpr int kBins = 10;
    constexpr double kCritical = 27.88;
    const std::vector<Truth> truth = Random(10000, 15.0, 31);
    const Frames f = Render(truth, 0, 32);
    const Errors arm = Track(f, truth, VANDREL_LATERAL_CROSSARM), qi = Track(f, truth, VANDREL_LATERAL_QUADRANT);
    const double ax = ChiSquare(truth, arm.x, true, kBins), ay = ChiSquare(truth, arm.y, false, kBins);
    const double qx = ChiSquare(truth, qi.x, true, kBins), qy = ChiSquare(truth, qi.y, false, kBins);
    std::printf("chi-square of the fractional parts (%d bins): cross-arm X %.1f Y %.1f, quadrant X %.1f Y %.1f\n",
                kBins, ax, ay, qx, qy);
    EXPECT_LT(qx, kCritical);
    EXPECT_LT(qy, kCritical);
    // The same check sees the cross-arm method's pull toward whole pixels in X.
    EXPECT_GT(ax, kCritical);
}

double Sd(const std::vector<double>& e) {
    double m = 0, v = 0;
    for (double d : e) m += d / e.size();
    for (double d : e) v += (d - m) * (d - m);
    return std::sqrt(v / (e.size() - 1));
}

class QuadrantPrecision : public QuadrantSession, public testing::WithParamInterface<double> {};

TEST_P(QuadrantPrecision, ShotNoiseSpreadOfXAndYIsWithinOneAndAHalfTimesTheBound) {
    const double photons = GetParam(), slice = 40.0;
    const std::vector<Truth> truth = Random(1000, slice, 21);
    const Frames f = Render(truth, photons, 22);
    const Errors arm = Track(f, truth, VANDREL_LATERAL_CROSSARM), qi = Track(f, truth, VANDREL_LATERAL_QUADRANT);
    synth::BeadParams p;
    p.photons = photons;
    const synth::PositionBound bound =
        synth::CramerRaoBound(p, kCross, kCross, {kCross / 2.0, kCross / 2.0, synth::ZOfSlice(range_, slice)});
    const double bz = bound.z / range_.dz;
    std::printf("%.0f photons: bound x %.4f y %.4f px, z %.4f slices; SD / bound:\n"
                "  cross-arm x %.4f (%.2f) y %.4f (%.2f) z %.4f (%.2f)\n"
                "  quadrant  x %.4f (%.2f) y %.4f (%.2f) z %.4f (%.2f)\n",
                photons, bound.x, bound.y, bz, Sd(arm.x), Sd(arm.x) / bound.x, Sd(arm.y), Sd(arm.y) / bound.y,
                Sd(arm.z), Sd(arm.z) / bz, Sd(qi.x), Sd(qi.x) / bound.x, Sd(qi.y), Sd(qi.y) / bound.y, Sd(qi.z),
                Sd(qi.z) / bz);
    EXPECT_LE(Sd(qi.x), 1.5 * bound.x);
    EXPECT_LE(Sd(qi.y), 1.5 * bound.y);
    // Both spreads come from the same frames; the margin covers what the lookup's own noise
    // leaves of the difference.
    EXPECT_LE(Sd(qi.z), 1.02 * Sd(arm.z));
}

INSTANTIATE_TEST_SUITE_P(Photons, QuadrantPrecision, testing::Values(1000.0, 10000.0));

// A session of either method on frames of `bytes`, its calls of `frames` frames each.
struct Tracked {
    std::vector<float> x, y, z;
    std::vector<uint8_t> status;
};
class SmallSession {
public:
    SmallSession(const VandrelSessionShape& shape, const VandrelTables& t) {
        std::string message;
        session_ = OpenSession(shape, std::vector<VandrelTables>(shape.beads, t), message);
        EXPECT_TRUE(session_) << message;
        shape_ = shape;
    }
    Tracked Track(const void* pixels, int64_t pitch, int frames, std::vector<int32_t> x, std::vector<int32_t> y,
                  std::vector<uint8_t> status) {
        const std::size_t pairs = std::size_t(frames) * shape_.beads;
        Tracked t{std::vector<float>(pairs), std::vector<float>(pairs), std::vector<float>(pairs), std::move(status)};
        EXPECT_EQ(VandrelSessionTrack(session_.get(), pixels, pitch, frames, x.data(), y.data(), t.status.data(),
                                      t.x.data(), t.y.data(), t.z.data()),
                  0)
            << VandrelSessionMessage(session_.get());
        return t;
    }

private:
    SessionPtr session_;
    VandrelSessionShape shape_{};
};


// Two frames of the suite's beads with shot noise, and the rough positions of every tile.
struct TwoFrames {
    Frames frames;
    std::vector<int32_t> x, y;
};

class QuadrantCalls : public QuadrantSession {
protected:
    static TwoFrames Make() {
        TwoFrames t{Render(Random(2 * kBeads, 30.0, 41), 1000.0, 42), {}, {}};
        for (int b = 0; b < kBeads; ++b) {
            t.x.push_back(kTile * (b % kPerRow) + kCentre);
            t.y.push_back(kTile * (b / kPerRow) + kCentre);
        }
        return t;
    }
    static VandrelSessionShape QuadrantShape(int pixelbits) {
        Frames f;
        f.pixelbits = pixelbits;
        f.count = 2;
        return Shape(f, VANDREL_LATERAL_QUADRANT);
    }
};

TEST_F(QuadrantCalls, SixteenBitAndPaddedFramesOfTheSameValuesGiveTheSameBits) {
    const TwoFrames t = Make();
    const std::vector<uint8_t> on(kBeads, 1);
    SmallSession eight(QuadrantShape(8), tables_), sixteen(QuadrantShape(16), tables_);
    const Tracked a = eight.Track(t.frames.bytes.data(), kSide, 2, t.x, t.y, on);
    std::vector<uint16_t> wide(t.frames.bytes.begin(), t.frames.bytes.end());
    const Tracked b = sixteen.Track(wide.data(), 2 * kSide, 2, t.x, t.y, on);
    constexpr int kPitch = kSide + 13;
    std::vector<uint8_t> padded(2 * kSide * kPitch, 255);
    for (int r = 0; r < 2 * kSide; ++r)
        std::memcpy(&padded[std::size_t(r) * kPitch], &t.frames.bytes[std::size_t(r) * kSide], kSide);
    const Tracked c = eight.Track(padded.data(), kPitch, 2, t.x, t.y, on);
    for (const Tracked* other : {&b, &c}) {
        EXPECT_TRUE(SameBits(a.x, other->x));
        EXPECT_TRUE(SameBits(a.y, other->y));
        EXPECT_TRUE(SameBits(a.z, other->z));
    }
}

TEST_F(QuadrantCalls, UntrackedBeadsReportNaNAndLeaveTheOthersAsTheyWere) {
    const TwoFrames t = Make();
    SmallSession s(QuadrantShape(8), tables_);
    const Tracked all = s.Track(t.frames.bytes.data(), kSide, 2, t.x, t.y, std::vector<uint8_t>(kBeads, 1));
    std::vector<uint8_t> some(kBeads, 1);
    for (int b = 0; b < kBeads; b += 7) some[b] = 0;
    const Tracked part = s.Track(t.frames.bytes.data(), kSide, 2, t.x, t.y, some);
    for (int i = 0; i < 2 * kBeads; ++i) {
        if (some[i % kBeads]) {
            EXPECT_EQ(part.x[i], all.x[i]) << i;
            EXPECT_EQ(part.y[i], all.y[i]) << i;
        } else {
            EXPECT_TRUE(std::isnan(part.x[i])) << i;
            EXPECT_TRUE(std::isnan(part.y[i])) << i;
            EXPECT_TRUE(std::isnan(part.z[i])) << i;
        }
    }
}

TEST_F(QuadrantCalls, LaunchShapesChangeNoBit) {
    const TwoFrames t = Make();
    const std::vector<uint8_t> on(kBeads, 1);
    SmallSession plain(QuadrantShape(8), tables_);
    const Tracked a = plain.Track(t.frames.bytes.data(), kSide, 2, t.x, t.y, on);
    VandrelSessionShape shape = QuadrantShape(8);
    shape.threadsperblock = 7;
    shape.imagesperblock = 2;
    shape.beadsperblock = 3;
    shape.radimagesperblock = 2;
    shape.radbeadsperblock = 3;
    SmallSession spread(shape, tables_);
    const Tracked b = spread.Track(t.frames.bytes.data(), kSide, 2, t.x, t.y, on);
    EXPECT_TRUE(SameBits(a.x, b.x));
    EXPECT_TRUE(SameBits(a.y, b.y));
    EXPECT_TRUE(SameBits(a.z, b.z));
}

// A frame's pairs are shared out among the workers in ranges that run every step of the
// measurement; with refine the quadrant passes are a range's steps apart from the cross-arm
// refines. The bits never depend on how many workers share them.
TEST_F(QuadrantCalls, WorkerCountsChangeNoBit) {
    const TwoFrames t = Make();
    const std::vector<uint8_t> on(kBeads, 1);
    for (int32_t refine : {0, 1}) {
        VandrelSessionShape shape = QuadrantShape(8);
        shape.refine = refine;
        SmallSession s(shape, tables_);
        std::unique_ptr<tbb::global_control> one =
            std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, 1);
        const Tracked a = s.Track(t.frames.bytes.data(), kSide, 2, t.x, t.y, on);
        one.reset();
        for (int workers : {2, 7, 15}) {
            SCOPED_TRACE(testing::Message() << "refine " << refine << " on " << workers << " workers");
            tbb::global_control limit(tbb::global_control::max_allowed_parallelism, workers);
            const Tracked b = s.Track(t.frames.bytes.data(), kSide, 2, t.x, t.y, on);
            EXPECT_TRUE(SameBits(a.x, b.x));
            EXPECT_TRUE(SameBits(a.y, b.y));
            EXPECT_TRUE(SameBits(a.z, b.z));
        }
    }
}

TEST_F(QuadrantCalls, CallsOfDifferentFrameCountsAgree) {
    const TwoFrames t = Make();
    SmallSession s(QuadrantShape(8), tables_);
    const std::vector<uint8_t> on(kBeads, 1);
    const std::size_t frame = std::size_t(kSide) * kSide;
    const Tracked both = s.Track(t.frames.bytes.data(), kSide, 2, t.x, t.y, on);
    const Tracked second = s.Track(t.frames.bytes.data() + frame, kSide, 1, t.x, t.y, on);
    const Tracked again = s.Track(t.frames.bytes.data(), kSide, 2, t.x, t.y, on);
    EXPECT_TRUE(SameBits(both.x, again.x));
    EXPECT_TRUE(SameBits(both.y, again.y));
    for (int b = 0; b < kBeads; ++b) {
        EXPECT_NEAR(second.x[b], both.x[kBeads + b], 1e-4) << b;
        EXPECT_NEAR(second.y[b], both.y[kBeads + b], 1e-4) << b;
    }
}

// Beads whose disc reaches past the image edges, in a frame allocated to its exact size (a
// read outside it shows under the address sanitizer): the samples outside are left out and
// the beads are still measured near where they are.
TEST_F(QuadrantCalls, BeadsAtTheImageEdgesAreMeasuredFromThePixelsInside) {
    constexpr int kRows = 70, kCols = 100;
    const std::vector<synth::Bead> beads = {{32.3, 34.8, 8.0}, {67.6, 36.2, 8.0}};
    synth::BeadParams p;
    p.photons = 0;
    std::mt19937_64 rng(5);
    const std::vector<uint8_t> frame = synth::Render(p, kRows, kCols, beads, rng);
    VandrelSessionShape shape = QuadrantShape(8);
    shape.rows = kRows;
    shape.cols = kCols;
    shape.beads = 2;
    shape.maxframes = 1;
    SmallSession s(shape, tables_);
    const Tracked t = s.Track(frame.data(), kCols, 1, {32, 68}, {35, 36}, {1, 1});
    for (int b = 0; b < 2; ++b) {
        EXPECT_NEAR(t.x[b], beads[b].x, 0.25) << b;
        EXPECT_NEAR(t.y[b], beads[b].y, 0.25) << b;
    }
}

// A noiseless bead near the middle of a frame at other crosses: a small one, even ones beside
// the usual, odd ones and a large one, with tables built for each cross so that its Z, and so
// the bead, is measured. The cross-arm result of an odd cross, the start, lies about a pixel
// off, which takes a second pass.
TEST(QuadrantCross, OtherCrossesMeasureTheBead) {
    const struct {
        int cross;
        double tolerance;  // px
    } cases[] = {{12, 0.01}, {32, 0.001}, {33, 0.003}, {34, 0.002}, {63, 0.003}, {128, 0.002}};
    for (const auto& c : cases) {
        SCOPED_TRACE("cross " + std::to_string(c.cross));
        const int size = c.cross + 16;
        const synth::Bead bead{size / 2 + 0.27, size / 2 - 0.31, 8.0};
        synth::BeadParams p;
        p.photons = 0;
        std::mt19937_64 rng(2);
        const std::vector<uint8_t> frame = synth::Render(p, size, size, {bead}, rng);
        VandrelSessionShape shape = VandrelSessionShapeDefaults();
        shape.rows = shape.cols = size;
        shape.cross = c.cross;
        shape.crossthickness = 1;
        shape.beads = 1;
        shape.maxframes = 1;
        shape.lateral = VANDREL_LATERAL_QUADRANT;
        SmallSession s(shape, synth::VandrelCalibration(synth::ModelTables(p, {}, size, c.cross, c.cross / 10)));
        const Tracked t = s.Track(frame.data(), size, 1, {size / 2}, {size / 2}, {1});
        EXPECT_EQ(t.status, std::vector<uint8_t>{1});
        EXPECT_NEAR(t.x[0], bead.x, c.tolerance);
        EXPECT_NEAR(t.y[0], bead.y, c.tolerance);
    }
}

TEST(QuadrantOption, ValuesOtherThanTheTwoMethodsAreRefusedByOpen) {
    const VandrelTables t = FlatTables(64, 10, 0);
    for (int32_t lateral : {-1, 2, 1000}) {
        VandrelSessionShape shape = VandrelSessionShapeDefaults();
        shape.rows = shape.cols = 100;
        shape.cross = 64;
        shape.crossthickness = 1;
        shape.beads = 1;
        shape.maxframes = 1;
        shape.lateral = lateral;
        const std::vector<VandrelTables> calibration(1, t);
        const std::vector<VandrelBeadTables> tables = SessionTables(calibration);
        VandrelSession* s = reinterpret_cast<VandrelSession*>(&shape);
        char message[256];
        EXPECT_NE(VandrelSessionOpen(&shape, tables.data(), &s, message, sizeof message), 0);
        EXPECT_EQ(s, nullptr);
        EXPECT_EQ(std::string(message), "invalid argument: lateral must be one of 0 (crossarm), 1 (quadrant), not " +
                                            std::to_string(lateral));
    }
}

}  // namespace
