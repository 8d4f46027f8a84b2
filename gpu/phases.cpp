// The lateral, axial and status phases, the quadrant-interpolation lateral phase of sessions,
// and the stage functions RefineLateral and BandPassRadial: fixed sequences of kernel launches
// and batched transforms over the whole batch, on the default stream, each step after the
// previous one.
#include "phases.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "avgxcrossandprep.h"
#include "avgycrossandprep.h"
#include "calculateradialprofile1.h"
#include "calculateradialprofile2.h"
#include "checkbead.h"
#include "finddelta.h"
#include "fitprepandphase.h"
#include "out.h"
#include "prepradprofile.h"
#include "quadrantbins.h"
#include "quadrantprofiles.h"
#include "quadrantshift.h"
#include "removediscretization.h"
#include "rotate.h"
#include "squarevector.h"

namespace {

// The two arm kernels on the image as pixels of type Pixel.
template <class Pixel>
void ArmProfiles(const Frame& f, Buffers& d) {
    const auto* image = static_cast<const Pixel*>(d.image);
    dev::Launch<AvgXCrossAndPrep<Pixel>>(f.pairGrid, f.pairBlock, d.x, d.y, f.N, f.thickness, f.ni,
                                         f.nb, f.rows, f.cols, image, d.AvgXProfile, d.beadstatus,
                                         d.xout, d.XWindow);
    dev::Launch<AvgYCrossAndPrep<Pixel>>(f.pairGrid, f.pairBlock, d.x, d.y, f.N, f.thickness, f.ni,
                                         f.nb, f.rows, f.cols, image, d.AvgYProfile, d.beadstatus,
                                         d.yout, d.YWindow);
}

// The first radial-profile kernel on the image as pixels of type Pixel.
template <class Pixel>
void RadialBins(const Frame& f, Buffers& d) {
    dev::LaunchPhased<CalculateRadialProfile1Clear<Pixel>, CalculateRadialProfile1Accumulate<Pixel>>(
        f.radGrid, f.radBlock, f.N, f.ni, f.nb, f.cols, f.rows, d.xout, d.yout, d.radprofileout,
        static_cast<const Pixel*>(d.image), d.beadstatus, d.radinprofile);
}

// Copies a phase's result out if no step failed.
bool CopyOut(void* host, const void* device, std::size_t bytes) {
    return dev::PeekLastError() == dev::Success && dev::CopyToHost(host, device, bytes) == dev::Success;
}

// The cross-arm X and Y of every pair in the device's xout and yout.
void CrossArm(const Frame& f, Buffers& d, dev::FftPlan* plan) {
    const int ni = f.ni, nb = f.nb, N = f.N;
    if (f.pixelbytes == 2)
        ArmProfiles<uint16_t>(f, d);
    else
        ArmProfiles<uint8_t>(f, d);
    dev::FftExecC2C(plan, d.AvgXProfile, d.XSpectrum, dev::FftForward);
    dev::FftExecC2C(plan, d.AvgYProfile, d.YSpectrum, dev::FftForward);
    const dev::Dim3 elements = ElementGrid(f.P * N, f.T), block = {static_cast<unsigned>(f.T), 1, 1};
    dev::Launch<SquareVector>(elements, block, N, ni, nb, d.XSpectrum, d.LowPass);
    dev::Launch<SquareVector>(elements, block, N, ni, nb, d.YSpectrum, d.LowPass);
    dev::FftExecC2C(plan, d.XSpectrum, d.AvgXProfile, dev::FftInverse);
    dev::FftExecC2C(plan, d.YSpectrum, d.AvgYProfile, dev::FftInverse);
    dev::Launch<Rotate>(f.pairGrid, f.pairBlock, ni, nb, N, d.AvgXProfile);
    dev::Launch<Rotate>(f.pairGrid, f.pairBlock, ni, nb, N, d.AvgYProfile);
    dev::Launch<FindDelta>(f.pairGrid, f.pairBlock, N, ni, nb, d.AvgXProfile, d.xdelta, d.xout,
                           d.beadstatus);
    dev::Launch<FindDelta>(f.pairGrid, f.pairBlock, N, ni, nb, d.AvgYProfile, d.ydelta, d.yout,
                           d.beadstatus);
    const dev::Dim3 pairs = ElementGrid(f.P, f.T);
    dev::Launch<OriginalFit>(pairs, block, ni, nb, d.xdelta, d.xfit);
    dev::Launch<OriginalFit>(pairs, block, ni, nb, d.ydelta, d.yfit);
    for (int pass = 0; pass < 2; ++pass) {
        RefineLateral(f.T, f.pairGrid, f.pairBlock, N, ni, nb, plan, d.AvgXProfile, d.XSpectrum,
                      d.xfit, d.xdelta, d.xout, d.beadstatus);
        RefineLateral(f.T, f.pairGrid, f.pairBlock, N, ni, nb, plan, d.AvgYProfile, d.YSpectrum,
                      d.yfit, d.ydelta, d.yout, d.beadstatus);
    }
    dev::Launch<Out>(f.pairGrid, f.pairBlock, ni, nb, N, d.x, d.xout, d.beadstatus);
    dev::Launch<Out>(f.pairGrid, f.pairBlock, ni, nb, N, d.y, d.yout, d.beadstatus);
}

// Passes of quadrant interpolation from the cross-arm result. A pass leaves about a twentieth
// of the error before it. At an even cross the start lies within a few hundredths of a pixel
// of the bead: a second pass changes neither the spread of X and Y under shot noise nor their
// noiseless errors by more than a ten-thousandth of a pixel, and costs as much as the rest of
// the measurement, so one pass is made. At an odd cross the cross-arm result lies about a
// pixel off, and a second pass takes the tenth of a pixel that the first leaves to about a
// five-hundredth.
int QuadrantPasses(int cross) { return cross % 2 == 0 ? 1 : 2; }

// The bins of every pair around its current centre, on the image as pixels of type Pixel.
template <class Pixel>
void QuadrantBinning(const Frame& f, Buffers& d) {
    dev::LaunchPhased<QuadrantBinsClear<Pixel>, QuadrantBinsAccumulate<Pixel>>(
        f.radGrid, f.radBlock, f.ni, f.nb, quadrant::Radii(f.N), f.rows, f.cols,
        static_cast<const Pixel*>(d.image), static_cast<const float*>(d.xout),
        static_cast<const float*>(d.yout), static_cast<const unsigned char*>(d.beadstatus), d.quadrantbins);
}

// One pass: bins, levelled and weighted profiles, their self-convolutions through the
// transforms (the spectrum weights damp the highest frequencies), and the move of every
// centre.
void QuadrantPass(const Frame& f, Buffers& d, dev::FftPlan* plan) {
    const int radii = quadrant::Radii(f.N), L = quadrant::ProfileLength(f.N);
    if (f.pixelbytes == 2)
        QuadrantBinning<uint16_t>(f, d);
    else
        QuadrantBinning<uint8_t>(f, d);
    const auto* status = static_cast<const unsigned char*>(d.beadstatus);
    dev::Launch<QuadrantProfiles>(f.pairGrid, f.pairBlock, f.ni, f.nb, radii,
                                  static_cast<const float*>(d.quadrantbins), status, d.quadrantprofiles);
    dev::FftExecC2C(plan, d.quadrantprofiles, d.quadrantprofiles, dev::FftForward);
    dev::Launch<SquareVector>(ElementGrid(2 * f.P * L, f.T), dev::Dim3{static_cast<unsigned>(f.T), 1, 1}, L,
                              2, f.P, d.quadrantprofiles, d.quadrantweights);
    dev::FftExecC2C(plan, d.quadrantprofiles, d.quadrantprofiles, dev::FftInverse);
    dev::Launch<QuadrantShift>(f.pairGrid, f.pairBlock, f.ni, f.nb, L,
                               static_cast<const dev::Complex*>(d.quadrantprofiles), status, d.xout, d.yout);
}

}  // namespace

// The arm windows and the low-pass weights depend only on the sample or bin and cross: they
// are computed once per call, the same values for every pair.
bool UploadLateralTables(int N, Buffers& d) {
    std::vector<double> xw(N), yw(N);
    std::vector<float> lowpass(N);
    for (int k = 0; k < N; ++k) {
        xw[k] = ArmWindow(k, N, kXArmTwoPi);
        yw[k] = ArmWindow(k, N, kYArmTwoPi);
        lowpass[k] = LowPassWeight(k, N);
    }
    return Copied(d.XWindow, xw.data(), N * sizeof(double)) &&
           Copied(d.YWindow, yw.data(), N * sizeof(double)) &&
           Copied(d.LowPass, lowpass.data(), N * sizeof(float));
}

FramePlans MakePlans(const Frame& f) {
    FramePlans p;
    p.lateral.reset(dev::FftPlanC2C(f.N, f.P));
    p.radial.reset(dev::FftPlanC2C(f.N - 1, f.P));
    return p;
}

bool LateralPhase(const Frame& f, Buffers& d, dev::FftPlan* plan, void* xout, void* yout) {
    CrossArm(f, d, plan);
    return CopyOut(xout, d.xout, f.P * 4u) && CopyOut(yout, d.yout, f.P * 4u);
}

// The weights of the profiles' spectra: the raised cosine of the arm spectra,
// (cos(2 pi k / L) + 1) / 2, over every bin.
bool AllocateQuadrant(const Frame& f, Buffers& d) {
    const int L = quadrant::ProfileLength(f.N);
    std::vector<float> weights(L);
    for (int k = 0; k < L; ++k) weights[k] = float((std::cos(k * (6.283185307179586 / L)) + 1.0) / 2.0);
    return Allocated(&d.quadrantbins, 1ull * f.P * quadrant::kBinValues * quadrant::Radii(f.N)) &&
           Allocated(&d.quadrantprofiles, 2ull * f.P * L) && Allocated(&d.quadrantweights, L) &&
           Copied(d.quadrantweights, weights.data(), L * sizeof(float));
}

dev::FftPlanPtr MakeQuadrantPlan(const Frame& f) {
    return dev::FftPlanPtr(dev::FftPlanC2C(quadrant::ProfileLength(f.N), 2 * f.P));
}

bool QuadrantLateralPhase(const Frame& f, Buffers& d, dev::FftPlan* lateral,
                          dev::FftPlan* quadrant, void* xout, void* yout) {
    CrossArm(f, d, lateral);
    for (int pass = 0; pass < QuadrantPasses(f.N); ++pass) QuadrantPass(f, d, quadrant);
    return CopyOut(xout, d.xout, f.P * 4u) && CopyOut(yout, d.yout, f.P * 4u);
}

bool AxialPhase(const Frame& f, Buffers& d, dev::FftPlan* plan, void* zout) {
    if (f.pixelbytes == 2)
        RadialBins<uint16_t>(f, d);
    else
        RadialBins<uint8_t>(f, d);
    // The second kernel reads no pixel: it sees the image as bytes.
    dev::Launch<CalculateRadialProfile2>(f.pairGrid, f.pairBlock, f.N, f.ni, f.nb, f.cols, f.rows,
                                         d.xout, d.yout, d.radprofileout,
                                         static_cast<const unsigned char*>(d.image), d.beadstatus,
                                         d.radinprofile);
    BandPassRadial(f.T, f.N, f.ni, f.nb, plan, d.radprofileout, d.cosband, d.CosBandStart);
    dev::Launch<FitPrepandPhase>(f.pairGrid, f.pairBlock, f.N, d.forgetradius, f.ni, f.nb,
                                 d.RealRow, d.RealCol, d.AmpCol, d.CorkCol, d.RealStart,
                                 d.AmpStart, d.CorkStart, d.radprofileout, d.Real, d.amplitudes,
                                 d.corkscrews, d.zout, d.beadstatus);
    return CopyOut(zout, d.zout, f.P * 4u);
}

bool StatusPhase(const Frame& f, Buffers& d, void* beadstatus) {
    dev::Launch<CheckBead>(f.pairGrid, f.pairBlock, f.ni, f.nb, f.rows, f.cols, f.N, d.RealRow,
                           d.beadstatus, d.xout, d.yout, d.zout);
    return CopyOut(beadstatus, d.beadstatus, f.nb);
}

void RefineLateral(int T, dev::Dim3 grid, dev::Dim3 block, int cross, int numofimages,
                   int numofbeads, dev::FftPlan* plan, dev::Complex* profile,
                   dev::Complex* spectrum, float* fit, float* delta, float* out,
                   unsigned char* beadstatus) {
    const dev::Dim3 threads = {static_cast<unsigned>(T), 1, 1};
    dev::Launch<PhaseTrick>(ElementGrid(cross * numofimages * numofbeads, T), threads, cross,
                            numofimages, numofbeads, delta, fit, spectrum);
    dev::FftExecC2C(plan, spectrum, profile, dev::FftInverse);
    dev::Launch<Rotate>(grid, block, numofimages, numofbeads, cross, profile);
    dev::Launch<FindDelta>(grid, block, cross, numofimages, numofbeads, profile, delta, out,
                           beadstatus);
    dev::Launch<FitFix>(ElementGrid(numofimages * numofbeads, T), threads, numofimages,
                        numofbeads, out, fit);
}

void BandPassRadial(int T, int cross, int numofimages, int numofbeads, dev::FftPlan* plan,
                    dev::Complex* radprofileout, const float* cosband,
                    const long long* CosBandStart) {
    dev::FftExecC2C(plan, radprofileout, radprofileout, dev::FftForward);
    dev::Launch<CosBandPass>(ElementGrid((cross - 1) * numofimages * numofbeads, T),
                             dev::Dim3{static_cast<unsigned>(T), 1, 1}, cross, numofimages,
                             numofbeads, radprofileout, cosband, CosBandStart);
    dev::FftExecC2C(plan, radprofileout, radprofileout, dev::FftInverse);
}
