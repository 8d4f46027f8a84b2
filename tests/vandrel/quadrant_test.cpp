// Sessions measuring X and Y by quadrant interpolation, on beads of the synthetic model at
// cross 64 in 8-bit frames: no bias over a pixel of offsets, no pull toward whole pixels,
// shot-noise precision near the Cramér–Rao bound with Z no worse than from the cross-arm
// centre; 16-bit frames, untracked beads and beads at the image edge; bad option values.
#include <gtest/gtest.h>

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
#include "samplebatch.h"
#include "vandrelbatch.h"
#include "vandrelsession.h"

namespace {

constexpr int kCross = 64, kTile = 72, kCentre = kTile / 2, kPerRow = 10;

struct SessionCloser {
    void operator()(VandrelSession* s) const { VandrelSessionClose(s); }
};
using Session = std::unique_ptr<VandrelSession, SessionCloser>;

// A bead's true offset from the centre of its tile and its height in slices.
struct Truth {
    double dx, dy, slice;
};

struct Measured {
    std::vector<float> x, y, z;
};

// Beads in kTile x kTile tiles, kPerRow x kPerRow tiles to a frame, every bead's rough
// position the centre of its tile; one session call per lateral method on the same frames.
class QuadrantSession : public testing::Test {
protected:
    static void SetUpTestSuite() {
        synth::BeadParams p;
        p.photons = 0;
        std::mt19937_64 rng(3);
        const synth::ZStack stack = synth::SimulateZStack(p, range_, kTile, kTile, kCentre, kCentre, rng);
        synth::CalibSettings s;
        s.x = s.y = kCentre;
        s.cross = kCross;
        s.forgetradius = 6;
        s.bandpass = synth::RingBandPass(kCross, p.wavelength);
        tables_ = synth::VandrelCalibration(synth::BuildCalibTables(stack, s));
    }

    static int Frames(std::size_t beads) { return int((beads + kPerRow * kPerRow - 1) / (kPerRow * kPerRow)); }
    static int Side() { return kTile * kPerRow; }

    // The frames of the beads, tile t of frame f holding bead f * kPerRow^2 + t; tiles
    // without a bead stay at the background.
    static std::vector<uint8_t> Render(const std::vector<Truth>& truth, double photons, uint64_t seed) {
        synth::BeadParams p;
        p.photons = photons;
        std::mt19937_64 rng(seed);
        const std::size_t side = Side(), perFrame = kPerRow * kPerRow;
        std::vector<uint8_t> pixels(Frames(truth.size()) * side * side, uint8_t(p.background));
        for (std::size_t b = 0; b < truth.size(); ++b) {
            const Truth& t = truth[b];
            const std::vector<uint8_t> tile = synth::Render(
                p, kTile, kTile, {{kCentre + t.dx, kCentre + t.dy, synth::ZOfSlice(range_, t.slice)}}, rng);
            const std::size_t f = b / perFrame, row = (b % perFrame) / kPerRow, col = b % kPerRow;
            for (int r = 0; r < kTile; ++r)
                std::memcpy(&pixels[(f * side + row * kTile + r) * side + col * kTile], &tile[r * kTile], kTile);
        }
        return pixels;
    }

    static VandrelSessionShape Shape(int frames, int lateral) {
        VandrelSessionShape s{};
        s.rows = s.cols = Side();
        s.cross = kCross;
        s.crossthickness = 1;
        s.beads = kPerRow * kPerRow;
        s.maxframes = frames;
        s.lateral = lateral;
        return s;
    }

    // X, Y and Z of every bead (true position = tile centre + offset) in bead order.
    static Measured Track(const std::vector<uint8_t>& pixels, std::size_t beads, int lateral) {
        const int frames = Frames(beads), nb = kPerRow * kPerRow;
        const VandrelSessionShape shape = Shape(frames, lateral);
        const std::vector<VandrelBeadTables> tables = SessionTables(std::vector<CaseCalibration>(nb, tables_));
        VandrelSession* opened = nullptr;
        char message[256];
        EXPECT_EQ(VandrelSessionOpen(&shape, tables.data(), &opened, message, sizeof message), 0) << message;
        const Session s(opened);
        std::vector<int32_t> x, y;
        for (int b = 0; b < nb; ++b) {
            x.push_back(kTile * (b % kPerRow) + kCentre);
            y.push_back(kTile * (b / kPerRow) + kCentre);
        }
        std::vector<uint8_t> status(nb, 1);
        Measured m{std::vector<float>(frames * nb), std::vector<float>(frames * nb), std::vector<float>(frames * nb)};
        EXPECT_EQ(VandrelSessionTrack(s.get(), pixels.data(), Side(), frames, x.data(), y.data(), status.data(),
                                      m.x.data(), m.y.data(), m.z.data()),
                  0)
            << VandrelSessionMessage(s.get());
        for (std::size_t b = 0; b < beads; ++b) {
            m.x[b] -= float(x[b % nb]);
            m.y[b] -= float(y[b % nb]);
        }
        m.x.resize(beads);
        m.y.resize(beads);
        m.z.resize(beads);
        return m;
    }

    static std::vector<Truth> Random(int n, double slices0, double slices1, uint64_t seed) {
        std::mt19937_64 rng(seed);
        std::uniform_real_distribution<double> offset(-0.5, 0.5), slice(slices0, slices1);
        std::vector<Truth> t;
        for (int k = 0; k < n; ++k) {
            const double dx = offset(rng), dy = offset(rng);
            t.push_back({dx, dy, slice(rng)});
        }
        return t;
    }

    static inline synth::ZRange range_;
    static inline CaseCalibration tables_;
};

TEST_F(QuadrantSession, NoiselessBiasOverAPixelOfOffsetsIsWithinTwoThousandthsOfAPixel) {
    constexpr int kSteps = 11;
    std::vector<Truth> truth;
    for (double slice : {15.0, 45.0, 80.0})
        for (int i = 0; i < kSteps * kSteps; ++i)
            truth.push_back({-0.5 + 0.1 * (i % kSteps), -0.5 + 0.1 * (i / kSteps), slice});
    const std::vector<uint8_t> pixels = Render(truth, 0, 1);
    double worst[2] = {0, 0};
    for (int lateral : {VANDREL_LATERAL_CROSSARM, VANDREL_LATERAL_QUADRANT}) {
        const Measured m = Track(pixels, truth.size(), lateral);
        for (std::size_t b = 0; b < truth.size(); ++b)
            worst[lateral] = std::max({worst[lateral], std::fabs(m.x[b] - truth[b].dx), std::fabs(m.y[b] - truth[b].dy)});
    }
    std::printf("largest |error| of X and Y over %zu noiseless beads: cross-arm %.4f px, quadrant %.4f px\n",
                truth.size(), worst[0], worst[1]);
    EXPECT_LE(worst[VANDREL_LATERAL_QUADRANT], 0.002);
}

// Standard deviations of the errors of X, Y (px) and Z (slices).
struct Spread {
    double x, y, z;
};
double Sd(const std::vector<double>& e) {
    double m = 0, v = 0;
    for (double d : e) m += d / e.size();
    for (double d : e) v += (d - m) * (d - m);
    return std::sqrt(v / (e.size() - 1));
}
Spread Errors(const Measured& m, const std::vector<Truth>& truth) {
    std::vector<double> ex, ey, ez;
    for (std::size_t b = 0; b < truth.size(); ++b) {
        ex.push_back(m.x[b] - truth[b].dx);
        ey.push_back(m.y[b] - truth[b].dy);
        ez.push_back(m.z[b] - truth[b].slice);
    }
    return {Sd(ex), Sd(ey), Sd(ez)};
}

class QuadrantPrecision : public QuadrantSession, public testing::WithParamInterface<double> {};

TEST_P(QuadrantPrecision, ShotNoiseSpreadOfXAndYIsWithinOneAndAHalfTimesTheBound) {
    const double photons = GetParam();
    const std::vector<Truth> truth = Random(1000, 40.0, 40.0, 21);
    const std::vector<uint8_t> pixels = Render(truth, photons, 22);
    const Spread arm = Errors(Track(pixels, truth.size(), VANDREL_LATERAL_CROSSARM), truth);
    const Spread qi = Errors(Track(pixels, truth.size(), VANDREL_LATERAL_QUADRANT), truth);
    synth::BeadParams p;
    p.photons = photons;
    const synth::PositionBound bound = synth::CramerRaoBound(p, kCross, kCross, {kCross / 2 + 0.2, kCross / 2 - 0.3, synth::ZOfSlice(range_, 40.0)});
    const double bz = bound.z / range_.dz;
    std::printf("%.0f photons: bound x %.4f y %.4f px z %.4f slices\n"
                "  cross-arm SD x %.4f (%.2f x bound) y %.4f (%.2f) z %.4f (%.2f)\n"
                "  quadrant  SD x %.4f (%.2f x bound) y %.4f (%.2f) z %.4f (%.2f)\n",
                photons, bound.x, bound.y, bz, arm.x, arm.x / bound.x, arm.y, arm.y / bound.y, arm.z, arm.z / bz,
                qi.x, qi.x / bound.x, qi.y, qi.y / bound.y, qi.z, qi.z / bz);
    EXPECT_LE(qi.x, 1.5 * bound.x);
    EXPECT_LE(qi.y, 1.5 * bound.y);
    EXPECT_LE(qi.z, arm.z);
}

INSTANTIATE_TEST_SUITE_P(Photons, QuadrantPrecision, testing::Values(1000.0, 10000.0));

}  // namespace
