// Randomised Kestrum, Calibration and RadialProfile calls within the caller's guarantees, for
// a bounded time: tiny images, positions at and beyond the edges, any cross from 5 to 128 and
// any thickness, forgetradius and table shapes that fit and that do not, and now and then
// positions, thickness, forgetradius and Kestrum's cross from the edges of int32. Every call must give
// either a measurement (an index inside the tables, finite X and Y) or the unmeasured result,
// and never an infinity; under the sanitizer build a read outside the blocks aborts the test.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

#include "beads.h"

using namespace kestrumtest;

namespace {

constexpr int kCalls = 20000;
constexpr double kSeconds = 20.0;

using Rng = std::mt19937_64;

int Uniform(Rng& rng, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

std::vector<double> Values(Rng& rng, std::size_t n, double lo, double hi) {
    std::uniform_real_distribution<double> v(lo, hi);
    std::vector<double> out(n);
    for (double& e : out) e = v(rng);
    return out;
}

struct RandomCall {
    int cross, thickness, forgetradius, x, y, rows, cols, slices;
    HostBlock image, Real, amplitudes, bandpass, corkscrews;
};

RandomCall Make(Rng& rng) {
    RandomCall c;
    c.cross = Uniform(rng, 5, 128);
    c.thickness = Uniform(rng, 1, c.cross + 4);
    const int h = c.cross / 2;
    c.forgetradius = Uniform(rng, -2, h + 1);
    c.rows = Uniform(rng, 1, c.cross + 40);
    c.cols = Uniform(rng, 1, c.cross + 40);
    c.x = Uniform(rng, -c.cross, c.cols + c.cross);
    c.y = Uniform(rng, -c.cross, c.rows + c.cross);
    const int L = std::max(0, h - c.forgetradius);
    c.slices = Uniform(rng, 0, 12);
    const int realcols = std::max(0, L + Uniform(rng, -3, 1)), ampcols = std::max(0, L + Uniform(rng, -1, 2));
    const int corkcols = std::max(0, L + Uniform(rng, -1, 2));
    const int amprows = std::max(0, c.slices + Uniform(rng, -1, 2));
    const int corkrows = std::max(0, c.slices + Uniform(rng, -1, 2));
    const int bandlength = std::max(0, c.cross - 1 + Uniform(rng, -2, 2));
    const auto complexes = [&](std::size_t n) {
        const std::vector<double> v = Values(rng, 2 * n, -2.0, 2.0);
        std::vector<Cplx> out(n);
        for (std::size_t k = 0; k < n; ++k) out[k] = {v[2 * k], v[2 * k + 1]};
        return out;
    };
    c.image = MakeBlock<double>({c.rows, c.cols}, Values(rng, std::size_t(c.rows) * c.cols, 0.0, 255.0));
    c.Real = MakeBlock<double>({c.slices, realcols}, Values(rng, std::size_t(c.slices) * realcols, -2.0, 2.0));
    c.amplitudes = MakeBlock<double>({amprows, ampcols}, Values(rng, std::size_t(amprows) * ampcols, 0.0, 2.0));
    c.bandpass = MakeBlock<Cplx>({bandlength}, complexes(std::size_t(bandlength)));
    c.corkscrews = MakeBlock<Cplx>({corkrows, corkcols}, complexes(std::size_t(corkrows) * corkcols));
    // Now and then a position, thickness or forgetradius from the edges of int32, which no
    // check may overflow on.
    const int edges[] = {INT_MIN, -1, INT_MAX};
    for (int* v : {&c.x, &c.y, &c.thickness, &c.forgetradius})
        if (Uniform(rng, 0, 19) == 0) *v = edges[Uniform(rng, 0, 2)];
    return c;
}

// What is wrong with a Kestrum result, or "".
std::string Problem(const RandomCall& c, const TrackResult& r) {
    for (double v : {r.x, r.y, r.z})
        if (std::isinf(v)) return "an infinite output";
    if (r.index == -1) return std::isnan(r.x) && std::isnan(r.y) && std::isnan(r.z) ? "" : "index -1 with a number";
    if (r.index < 0 || r.index >= c.slices) return "index " + std::to_string(r.index) + " outside the tables";
    return std::isfinite(r.x) && std::isfinite(r.y) ? "" : "an index without X and Y";
}

TEST(HostileInputs, RandomCallsOfTheThreeExportsGiveAMeasurementOrNone) {
    Rng rng(1224);
    const auto start = std::chrono::steady_clock::now();
    int calls = 0;
    for (; calls < kCalls; ++calls) {
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > kSeconds) break;
        RandomCall c = Make(rng);
        XYZTrackInData in{};
        in.x = c.x;
        in.y = c.y;
        // A cross from the edges of int32 only where the call writes no profile of its length.
        in.cross = Uniform(rng, 0, 29) == 0 ? (Uniform(rng, 0, 1) ? INT_MIN : INT_MAX) : c.cross;
        in.crossthickness = c.thickness;
        in.forgetradius = c.forgetradius;
        in.image = Handle<Array2d>(c.image);
        in.Real = Handle<Array2d>(c.Real);
        in.amplitudes = Handle<Array2d>(c.amplitudes);
        in.bandpass = Handle<Array1dComplex>(c.bandpass);
        in.corkscrews = Handle<Array2dComplex>(c.corkscrews);
        const TrackResult r = Track(in);
        ASSERT_EQ(Problem(c, r), "") << "call " << calls << ": cross " << c.cross << ", image " << c.rows
                                     << " x " << c.cols << ", bead at " << c.x << ", " << c.y;
        const int samples = std::max(0, c.cross / 2);
        HostBlock profile = MakeBlock<double>({samples}, std::vector<double>(std::size_t(samples), 0.0));
        double x, y;
        Calibration(c.x, c.y, c.cross, c.thickness, in.image, &x, &y, Handle<Array1d>(profile));
        ASSERT_FALSE(std::isinf(x) || std::isinf(y)) << "call " << calls;
        RadialProfile(c.cross, float(c.x) + 0.3f, float(c.y) - 0.4f, Handle<Array1d>(profile), in.image);
        for (double v : ProfileOf(profile, samples)) ASSERT_FALSE(std::isinf(v)) << "call " << calls;
    }
    std::printf("%d random calls of each export\n", calls);
    EXPECT_GT(calls, 100);
}

}  // namespace
