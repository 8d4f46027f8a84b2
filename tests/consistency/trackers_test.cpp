// The two trackers on the same noiseless beads of the synthetic model, each with tables the
// builder made for it: X, Y and Z agree within 0.05 px and 0.05 slice, with Z from the phases
// and, with the amplitudes set to 0, from the distances.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>

#include "beadmodel.h"
#include "calibtables.h"
#include "kestrum.h"
#include "vandrelbatch.h"

namespace {

// The centre is half the tile, so a cross of 64 around 40 reaches from 8 to 72 and leaves a margin
// of 8 on each side for beads off centre.
constexpr int kCross = 64, kTile = 80, kCentre = 40, kForget = 6;

// Both trackers get tables from the same stack and settings, with only the tracker differing, so a
// disagreement can't come from different calibration images.
synth::CalibTables BuildFor(synth::Tracker tracker, const synth::ZStack& stack,
                            const synth::BeadParams& p, bool weighted) {
    synth::CalibSettings s;
    s.x = s.y = kCentre;
    s.cross = kCross;
    s.forgetradius = kForget;
    s.tracker = tracker;
    s.bandpass = synth::RingBandPass(kCross, p.wavelength);
    synth::CalibTables t = synth::BuildCalibTables(stack, s);
    // Zeroes the values but keeps the length, so the table shape stays the same.
    if (!weighted) t.amplitudes.assign(t.amplitudes.size(), 0.0);
    return t;
}

// dx and dy are offsets from the tile centre in pixels; slice may be fractional.
struct Bead {
    double dx, dy, slice;
};

class Consistency : public testing::TestWithParam<bool> {};

TEST_P(Consistency, KestrumAndVandrelAgreeOnNoiselessBeads) {
    const bool weighted = GetParam();
    synth::BeadParams p;
    p.photons = 0;
    const synth::ZRange range;
    std::mt19937_64 rng(21);
    const synth::ZStack stack = synth::SimulateZStack(p, range, kTile, kTile, kCentre, kCentre, rng);
    synth::KestrumTableBlocks kestrumTables =
        synth::MakeKestrumBlocks(BuildFor(synth::Tracker::Kestrum, stack, p, weighted));
    const VandrelTables vandrelTables =
        synth::VandrelCalibration(BuildFor(synth::Tracker::Vandrel, stack, p, weighted));

    // Offsets go up to half a pixel either way, and most slices fall between two calibration
    // slices, so the trackers have to interpolate.
    const Bead beads[] = {{0.0, 0.0, 20.0},   {0.3, -0.2, 12.5}, {-0.4, 0.1, 33.3},  {0.15, 0.45, 50.8},
                          {-0.25, -0.35, 64.1}, {0.5, 0.0, 77.6},  {0.05, -0.5, 88.25}};
    const int n = static_cast<int>(std::size(beads));
    std::vector<uint8_t> pixels;
    for (const Bead& b : beads) {
        const std::vector<uint8_t> img = synth::Render(
            p, kTile, kTile, {{kCentre + b.dx, kCentre + b.dy, synth::ZOfSlice(range, b.slice)}}, rng);
        pixels.insert(pixels.end(), img.begin(), img.end());
    }
    // Takes all beads in one call as n frames with a single starting position, whereas Kestrum
    // below is called once per bead.
    HostBatch vandrel({kCentre}, {kCentre}, n, kTile, kTile, pixels, {vandrelTables}, kCross, 1);
    vandrel.Call();

    double worstXY = 0, worstZ = 0;
    for (int i = 0; i < n; ++i) {
        // Tiles lie end to end at 80 * 80 = 6400 bytes each, so bead 2 is bytes 12800 up to 19200.
        // Both trackers thus see identical pixels.
        const std::vector<uint8_t> one(pixels.begin() + i * kTile * kTile, pixels.begin() + (i + 1) * kTile * kTile);
        synth::HostBlock image = synth::DoubleImageBlock(kTile, kTile, synth::ToDouble(one));
        XYZTrackInData in{};
        in.x = in.y = kCentre;
        in.cross = kCross;
        in.crossthickness = 1;
        in.image = synth::Handle<Array2d>(image);
        // The forget radius has to be the one the tables were built with, hence the shared
        // constant.
        synth::SetKestrumTables(kestrumTables, kForget, in);
        int32_t index = 0;
        double x = 0, y = 0, z = 0;
        Kestrum(in, {&index, &x, &y, &z});
        const double dx = x - vandrel.X(i, 0), dy = y - vandrel.Y(i, 0), dz = z - vandrel.Z(i, 0);
        std::printf("slice %6.2f: Kestrum %.4f %.4f %.4f, Vandrel %.4f %.4f %.4f, difference %+.4f %+.4f %+.4f\n",
                    beads[i].slice, x, y, z, vandrel.X(i, 0), vandrel.Y(i, 0), vandrel.Z(i, 0), dx, dy, dz);
        worstXY = std::max({worstXY, std::fabs(dx), std::fabs(dy)});
        worstZ = std::max(worstZ, std::fabs(dz));
    }
    // Checked after the loop, so the differences of every bead are printed even when one is too
    // large.
    EXPECT_LT(worstXY, 0.05);
    EXPECT_LT(worstZ, 0.05);
}

INSTANTIATE_TEST_SUITE_P(ZFrom, Consistency, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "Phases" : "Distances"; });

}  // namespace
