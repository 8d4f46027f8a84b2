// Axial lookup: band-pass filtering of the mirrored profile, nearest row, phase differences,
// the phase window at the table ends, Z from the phase fit and, where the window's amplitudes
// are 0, from the parabola of the distances.
#include <gtest/gtest.h>

#include <cmath>

#include "axial.h"
#include "beads.h"

using namespace kestrumtest;

namespace {

std::vector<double> RampProfile(int r) {
    std::vector<double> p(static_cast<size_t>(r));
    for (int s = 0; s < r; ++s) p[size_t(s)] = 10 + 3 * s - 0.1 * s * s;
    return p;
}

struct Filtered {
    std::vector<double> real;
    std::vector<Cplx> complex;
};

Filtered Filter(int n, int f, const std::vector<double>& profile, std::vector<Cplx> bandpass) {
    const size_t k = size_t(n / 2 - f);
    Filtered out{std::vector<double>(k), std::vector<Cplx>(k)};
    HostBlock bp = MakeBlock<Cplx>({int32_t(bandpass.size())}, bandpass);
    kestrum::FilterRadialProfile(n, f, profile.data(), out.real.data(), out.complex.data(),
                                 Handle<Array1dComplex>(bp));
    return out;
}

}  // namespace

TEST(FilterRadialProfile, AllOnesBandpassScalesTheProfileByTransformLengthOverCross) {
    const int n = 32, r = n / 2;
    const std::vector<double> profile = RampProfile(r);
    for (int f : {0, 5, r - 1}) {
        const Filtered out = Filter(n, f, profile, std::vector<Cplx>(n - 1, Cplx{1, 0}));
        ASSERT_EQ(out.real.size(), size_t(r - f));
        for (int p = 0; p < r - f; ++p) {
            const double expected = profile[size_t(f + p)] * (n - 1) / n;
            EXPECT_NEAR(out.real[size_t(p)], expected, 1e-12 * expected) << f << " " << p;
            EXPECT_EQ(out.complex[size_t(p)].re, out.real[size_t(p)]);
            EXPECT_NEAR(out.complex[size_t(p)].im, 0, 1e-12);
        }
    }
}

// A band-pass of exp(-2 pi i j / L) shifts the mirrored buffer by one point, so radius p reads
// what the buffer held for radius p + 1, and the outermost radius reads the last point, which
// an odd cross leaves out of the mirror and which is 0.
TEST(FilterRadialProfile, OddCrossHasZeroBeyondTheMirror) {
    const int n = 33, r = n / 2, l = n - 1;
    const std::vector<double> profile = RampProfile(r);
    std::vector<Cplx> shift(static_cast<size_t>(l));
    for (int j = 0; j < l; ++j)
        shift[size_t(j)] = {std::cos(2 * M_PI * j / l), -std::sin(2 * M_PI * j / l)};
    const Filtered out = Filter(n, 0, profile, shift);
    for (int p = 0; p + 1 < r; ++p)
        EXPECT_NEAR(out.real[size_t(p)], profile[size_t(p + 1)] * l / n, 1e-11) << p;
    EXPECT_NEAR(out.real[size_t(r - 1)], 0, 1e-11);
}

TEST(NearestRealRow, TakesTheClosestRowAndTheLowerOfTwoEqualOnes) {
    struct Case {
        std::vector<double> values;
        int expected;
    };
    // Rows of 3 columns; the values hold one more sample than Real compares.
    const std::vector<double> real = {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3};
    const Case cases[] = {{{2, 2, 2, 50}, 2},
                          {{0.2, 0.1, 0, -9}, 0},
                          {{2.5, 2.5, 2.5, 0}, 2},
                          {{1.5, 1.5, 1.5, 7}, 1},
                          {{9, 9, 9, 9}, 3}};
    for (const Case& c : cases) {
        HostBlock table = MakeBlock<double>({4, 3}, real);
        EXPECT_EQ(kestrum::NearestRealRow(c.values.data(), Handle<Array2d>(table)), c.expected)
            << c.values[0];
    }
}

TEST(PhaseWindowCentre, ShiftsTheFiveRowWindowInsideTheTables) {
    struct Case {
        int index, rows, centre;
    };
    const Case cases[] = {{0, 10, 2}, {1, 10, 2}, {2, 10, 2}, {5, 10, 5}, {7, 10, 7},
                          {8, 10, 7}, {9, 10, 7}, {0, 5, 2},  {4, 5, 2}};
    for (const Case& c : cases)
        EXPECT_EQ(kestrum::PhaseWindowCentre(c.index, c.rows), c.centre)
            << c.index << " " << c.rows;
}

// corkscrews(i, s) = z[s] exp(-i theta(i, s)), so the phase of z against row i at radius s is
// theta(i, s); the row's phase difference is the mean of theta weighted by |z| times amplitudes.
TEST(RowPhaseDifferences, WeightsEachRadiusByMagnitudeTimesAmplitude) {
    const int n = 8, f = 2, k = n / 2 - f, rows = 7, centre = 4;
    const std::vector<Cplx> z = {{3, 4}, {-1, 0.5}};
    std::vector<double> amp;
    std::vector<Cplx> cork;
    std::vector<double> expected;
    for (int i = 0; i < rows; ++i) {
        double weighted = 0, weights = 0;
        for (int s = 0; s < k; ++s) {
            const double theta = 0.1 * (i - 3) + 0.05 * s;
            const double a = 1 + i + 2 * s;
            const Cplx zs = z[size_t(s)];
            cork.push_back({zs.re * std::cos(theta) + zs.im * std::sin(theta),
                            zs.im * std::cos(theta) - zs.re * std::sin(theta)});
            amp.push_back(a);
            const double w = std::hypot(zs.re, zs.im) * a;
            weighted += theta * w;
            weights += w;
        }
        expected.push_back(weighted / weights);
    }
    HostBlock ampblock = MakeBlock<double>({rows, k}, amp);
    HostBlock corkblock = MakeBlock<Cplx>({rows, k}, cork);
    double phases[5];
    kestrum::RowPhaseDifferences(n, f, centre, phases, Handle<Array2d>(ampblock), z.data(),
                                 Handle<Array2dComplex>(corkblock));
    for (int j = 0; j < 5; ++j)
        EXPECT_NEAR(phases[j], expected[size_t(centre - 2 + j)], 1e-12) << j;
}

TEST(ZFromPhases, LinearPhasesGiveTheCentrePlusTheirZeroCrossing) {
    for (double delta : {0.0, 0.3, -0.45, 1.7})
        for (double step : {0.2, -1.5, 0.01}) {
            double phases[5];
            for (int k = 0; k < 5; ++k) phases[k] = -(k - 2 - delta) * step;
            EXPECT_NEAR(kestrum::ZFromPhases(6, phases), 6 + delta, 1e-9) << delta << " " << step;
        }
}

TEST(ZFromPhases, EqualPhasesGiveNaN) {
    const double phases[5] = {0.5, 0.5, 0.5, 0.5, 0.5};
    EXPECT_TRUE(std::isnan(kestrum::ZFromPhases(3, phases)));
}

namespace {

// Rows of Real offsets[i] off values at every one of the k columns: row i lies k x offsets[i]^2
// from values.
HostBlock OffsetRows(const std::vector<double>& values, const std::vector<double>& offsets) {
    std::vector<double> real;
    for (double o : offsets)
        for (double v : values) real.push_back(v + o);
    return MakeBlock<double>({int32_t(offsets.size()), int32_t(values.size())}, real);
}

}  // namespace

TEST(ZFromDistances, VertexOfTheDistancesInsideTheWindowElseNaN) {
    const std::vector<double> values = {1.5, -2, 0.25};
    struct Case {
        const char* name;
        std::vector<double> offsets;
        int centre;
        double z;  // NaN: not measured
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {"vertex between rows", {-1.15, -0.65, -0.15, 0.35, 0.85, 1.35, 1.85}, 3, 2.3},
        {"vertex near the first row", {-0.2, 0.3, 0.8, 1.3, 1.8, 2.3}, 2, 0.4},
        {"distances opening downward", {0, 1.3, 1.4, 1.3, 0.2}, 2, nan},
        {"vertex two rows before the window", {0, 0.71, 1.1, 1.45, 1.79}, 2, nan},
    };
    for (const Case& c : cases) {
        HostBlock real = OffsetRows(values, c.offsets);
        const double z = kestrum::ZFromDistances(c.centre, values.data(), Handle<Array2d>(real));
        if (std::isnan(c.z))
            EXPECT_TRUE(std::isnan(z)) << c.name << ": " << z;
        else
            EXPECT_NEAR(z, c.z, 1e-9) << c.name;
    }
}

TEST(WindowUnweighted, OnlyTheFiveRowsAroundTheCentreOverTheComparedRadiiCount) {
    const int n = 8, f = 1, rows = 8, cols = 4;  // 3 radii compared, one column more
    struct Case {
        const char* name;
        int row, col;  // the one weight that is not 0, or -1
        bool unweighted;
    };
    const Case cases[] = {{"all 0", -1, 0, true},
                          {"a weight in the window", 5, 2, false},
                          {"a weight above the window", 0, 0, true},
                          {"a weight below the window", 7, 1, true},
                          {"a weight past the compared radii", 4, 3, true}};
    for (const Case& c : cases) {
        std::vector<double> amp(size_t(rows * cols), 0.0);
        if (c.row >= 0) amp[size_t(c.row * cols + c.col)] = 0.5;
        HostBlock block = MakeBlock<double>({rows, cols}, amp);
        EXPECT_EQ(kestrum::WindowUnweighted(n, f, 4, Handle<Array2d>(block)), c.unweighted) << c.name;
    }
}
