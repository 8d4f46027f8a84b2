// The axial chain on the reference batches: radial profiles around the independently computed
// X and Y, band-pass, Z lookup and bead check reproduce the independent Z within 1e-2 slice
// and the statuses after the call.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "calculateradialprofile1.h"
#include "calculateradialprofile2.h"
#include "casefile.h"
#include "checkbead.h"
#include "kernel_launch.h"
#include "fitprepandphase.h"
#include "frame.h"
#include "prepradprofile.h"

namespace {

// Positions and z are indexed as image * beads + bead, while status has a single entry per bead
// shared by all its images.
struct Expected {
    std::vector<float> x, y, z;  // image-major, one per pair
    std::vector<int> status;     // per bead, after the call
};

// Binary mode keeps the bytes unaltered; a file that cannot be opened yields an empty vector, not
// an error.
std::vector<unsigned char> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Skips the first line, then appends x, y and z in file order without using the image number, so
// the rows must already be image-major. Each bead number must be below numofbeads, as it indexes
// status directly.
Expected ReadExpected(const std::string& path, int numofbeads) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    Expected e;
    e.status.resize(numofbeads);
    while (std::getline(in, line)) {
        // Stream extraction stops at a comma, so commas become the whitespace that >> skips.
        for (char& ch : line)
            if (ch == ',') ch = ' ';
        std::istringstream fields(line);
        int image = 0, bead = 0, status = 0;
        float x = 0, y = 0, z = 0;
        fields >> image >> bead >> x >> y >> z >> status;
        e.x.push_back(x);
        e.y.push_back(y);
        e.z.push_back(z);
        // A bead has one row per image; the last one read decides its status.
        e.status[bead] = status;
    }
    return e;
}

// Each bead's tables packed bead after bead, with their shapes.
struct Packed {
    std::vector<int> forgetradius, AmpRow, AmpCol, CorkRow, CorkCol, RealRow, RealCol, CosBandLength;
    std::vector<float> amplitudes, Real, cosband;
    std::vector<dev::Complex> corkscrews;
};

// Shapes and values are appended in the same bead order, because the start offsets computed later
// from the shapes must point at the matching values.
Packed Pack(const std::vector<CaseCalibration>& records, int numofbeads) {
    Packed p;
    for (int b = 0; b < numofbeads; ++b) {
        const CaseCalibration& r = records[b];
        p.forgetradius.push_back(r.forgetradius);
        p.AmpRow.push_back(r.amprows);
        p.AmpCol.push_back(r.ampcols);
        p.CorkRow.push_back(r.corkrows);
        p.CorkCol.push_back(r.corkcols);
        p.RealRow.push_back(r.realrows);
        p.RealCol.push_back(r.realcols);
        p.CosBandLength.push_back(int(r.cosband.size()));
        p.amplitudes.insert(p.amplitudes.end(), r.amplitudes.begin(), r.amplitudes.end());
        p.Real.insert(p.Real.end(), r.Real.begin(), r.Real.end());
        p.cosband.insert(p.cosband.end(), r.cosband.begin(), r.cosband.end());
        // Values are interleaved real, imaginary. Testing k + 1 handles an empty table without
        // unsigned wraparound and drops an unpaired last float: 5 floats give 2 complex values.
        for (std::size_t k = 0; k + 1 < r.corkscrews.size(); k += 2)
            p.corkscrews.push_back({r.corkscrews[k], r.corkscrews[k + 1]});
    }
    return p;
}

// The parameter is the base name shared by a .dat input and its .csv of expected results.
class ReferenceZ : public testing::TestWithParam<const char*> {};

TEST_P(ReferenceZ, AxialChainReproducesTheIndependentZAndStatuses) {
    const std::string base = std::string(TRACKER_TEST_DATA) + "/" + GetParam();
    CaseFile c;
    const CaseRead read = ParseCaseFile(ReadFile(base + ".dat"), c);
    ASSERT_TRUE(read.ok) << read.error;
    const int N = c.cross, ni = c.images, nb = int(c.x.size()), P = ni * nb;
    const Expected e = ReadExpected(base + ".csv", nb);
    // Stops here on a count mismatch, since the buffers and the loops below index P expected
    // values.
    ASSERT_EQ(int(e.z.size()), P);
    const Packed t = Pack(c.calibration, nb);

    DeviceBuffer<unsigned char> image(c.pixels), status(c.beadstatus);
    // zout starts at -7 so that an element no kernel wrote cannot pass for the 0 expected of an
    // untracked bead.
    DeviceBuffer<float> x(e.x), y(e.y), zout(std::vector<float>(P, -7.0f));
    DeviceBuffer<float> radinprofile(std::vector<float>(P * N));
    DeviceBuffer<dev::Complex> rows(std::vector<dev::Complex>(P * (N - 1)));
    DeviceBuffer<int> F(t.forgetradius), AmpCol(t.AmpCol), CorkCol(t.CorkCol), RealRow(t.RealRow),
        RealCol(t.RealCol);
    // Start offsets come from the table sizes, rows times columns; AmpRow and CorkRow serve only
    // this and are not passed to the lookup.
    DeviceBuffer<long long> CosBandStart(Starts(t.CosBandLength)),
        RealStart(Starts(Products(t.RealRow, t.RealCol))),
        AmpStart(Starts(Products(t.AmpRow, t.AmpCol))),
        CorkStart(Starts(Products(t.CorkRow, t.CorkCol)));
    DeviceBuffer<float> amplitudes(t.amplitudes), Real(t.Real), cosband(t.cosband);
    DeviceBuffer<dev::Complex> corkscrews(t.corkscrews);

    const dev::Dim3 pairgrid = {unsigned(ni), unsigned(nb), 1}, one = {1, 1, 1};
    LaunchPhasedChecked<CalculateRadialProfile1Accumulate<uint8_t>, CalculateRadialProfile1Combine<uint8_t>>(
        RadialGrid(ni, nb, 1, 1), {unsigned(N), 1, 1}, radialbins::ScratchBytes(N, {unsigned(N), 1, 1}), N, ni, nb, c.cols, c.rows, x.ptr,
        y.ptr, rows.ptr, image.ptr, status.ptr, radinprofile.ptr);
    LaunchChecked<CalculateRadialProfile2>(pairgrid, one, N, ni, nb, c.cols, c.rows, x.ptr, y.ptr,
                                           rows.ptr, image.ptr, status.ptr, radinprofile.ptr);
    // One plan covers P rows of N - 1 values and transforms them in place, so every later stage
    // works on the same buffer.
    dev::FftPlan* plan = dev::FftPlanC2C(N - 1, P);
    dev::FftExecC2C(plan, rows.ptr, rows.ptr, dev::FftForward);
    // One item per complex value, in blocks of 64. With P = 10 and N = 64, 630 values give 630 /
    // 64 + 1 = 10 blocks, or 640 items; an exact multiple of 64 gets one extra block.
    LaunchChecked<CosBandPass>({unsigned(P * (N - 1) / 64 + 1), 1, 1}, {64, 1, 1}, N, ni, nb,
                               rows.ptr, cosband.ptr, CosBandStart.ptr);
    // No division by N - 1 follows: the lookup takes rows that still carry this factor.
    dev::FftExecC2C(plan, rows.ptr, rows.ptr, dev::FftInverse);
    dev::FftDestroy(plan);
    LaunchChecked<FitPrepandPhase>(pairgrid, one, N, F.ptr, ni, nb, RealRow.ptr, RealCol.ptr,
                                   AmpCol.ptr, CorkCol.ptr, RealStart.ptr, AmpStart.ptr,
                                   CorkStart.ptr, rows.ptr, Real.ptr, amplitudes.ptr,
                                   corkscrews.ptr, zout.ptr, status.ptr);
    // Runs after the lookup because it takes zout, and before the statuses are read back.
    LaunchChecked<CheckBead>(pairgrid, one, ni, nb, c.rows, c.cols, N, RealRow.ptr, status.ptr,
                             x.ptr, y.ptr, zout.ptr);

    const std::vector<float> z = zout.Read();
    // The branch uses the input status, not the one read back, so a bead whose status changes
    // during the chain still has its z compared.
    for (int r = 0; r < P; ++r) {
        if (c.beadstatus[r % nb])
            EXPECT_NEAR(z[r], e.z[r], 1e-2f) << "pair " << r;
        else
            EXPECT_EQ(z[r], 0.0f) << "pair " << r;
    }
    // Only zero against nonzero is compared, so the exact nonzero value does not matter.
    const std::vector<unsigned char> after = status.Read();
    for (int b = 0; b < nb; ++b) EXPECT_EQ(after[b] != 0, e.status[b] != 0) << "bead " << b;
}

INSTANTIATE_TEST_SUITE_P(Vectors, ReferenceZ,
                         testing::Values("rings-64", "rings-32-noisy", "rings-128"));

}  // namespace
