// The stages' bodies: their allocations, transforms and fixed sequences of kernel launches over
// the whole batch, on the default stream, each step after the previous one. The one unit that
// launches kernels, compiled as CUDA in a CUDA build, where the kernels' trampolines are
// instantiated here. A stage that reads the pixels is a template on their C type, instantiated
// for every pixel type by MakePixelStages.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "avgxcrossandprep.h"
#include "avgycrossandprep.h"
#include "calculateradialprofile1.h"
#include "calculateradialprofile2.h"
#include "checkbead.h"
#include "finddelta.h"
#include "fitprepandphase.h"
#include "profilematch.h"
#include "locatepeak.h"
#include "out.h"
#include "pairrough.h"
#include "prepradprofile.h"
#include "quadrantbins.h"
#include "quadrantprofiles.h"
#include "quadrantshift.h"
#include "removediscretization.h"
#include "rotate.h"
#include "stages.h"
#include "squarevector.h"

namespace {

// The smallest cross at which a refining plan locates every pair before measuring it. At cross
// 32 the arms hold so few rings that a location takes a ring's mirror image for the bead more
// often than a measurement does (a still bead of the model is lost within ten frames), so
// there a refining plan measures first, as it does at every cross without refines.
constexpr int kLocateMinCross = 64;

// The width of the arm strips that locate a bead: averaged over three rows, shot noise lifts
// a ring's mirror image above the bead's own far more rarely than over one (in trials on the
// model's beads up to 12 px off, 0 of 2376 locations against 8 of 1176; wider strips fared
// worse). At least the measurement's width; a strip no wider than the arms stays inside the
// image wherever both arms do.
constexpr int kLocateThickness = 3;

// Launch bounds: the most work items per block of each kernel's launches. Element launches
// hold the threads per block T, up to the device's limit; pair launches the caller's images x
// beads per block; radial launches cross x the caller's images x beads per radial block; the
// quadrant bins one block of at most quadrant::kMaxLanes lanes per pair. At the device's limit
// a kernel has 64 registers per item, too few for the axial lookup, which spills; bounded to
// 512 items it keeps its values in registers on every architecture, and so do the other pair
// kernels, which share their blocks.
constexpr unsigned kElementBound = 1024, kPairBound = kPairBlockBound, kRadialBound = 1024,
                   kQuadrantBinsBound = quadrant::kMaxLanes;

dev::BoundedBlock<kElementBound> Threads(const Frame& f) { return {{static_cast<unsigned>(f.T), 1, 1}}; }
dev::BoundedBlock<kPairBound> PairBlock(const Frame& f) { return {f.pairBlock}; }
// The pairs of the pair grid, for the steps of a pair pass.
dev::PairMap Pairs(const Frame& f) { return dev::PairItems(f.ni, f.nb); }
template <unsigned Bound>
dev::BoundedBlock<Bound> RadialBlock(const Frame& f) {
    return {f.radBlock};
}

// One refinement pass of one axis: phase shift of the spectrum by the fractional part of the
// last peak, inverse transform, rotation, a new peak measurement and the whole-sample fix.
void RefineLateral(const Frame& f, dev::FftPlan* plan, dev::Complex* profile, dev::Complex* spectrum,
                   float* fit, float* delta, float* out, unsigned char* beadstatus) {
    const int N = f.N, ni = f.ni, nb = f.nb;
    dev::LaunchOver<PhaseTrick>(dev::PairElements(N), ElementGrid(N * ni * nb, f.T), Threads(f), N, ni, nb, delta,
                                fit, spectrum);
    dev::FftExecC2C(plan, spectrum, profile, dev::FftInverse);
    dev::LaunchOver<Rotate>(Pairs(f), f.pairGrid, PairBlock(f), ni, nb, N, profile);
    dev::LaunchOver<FindDelta>(Pairs(f), f.pairGrid, PairBlock(f), N, ni, nb, profile, delta, out, beadstatus);
    dev::LaunchOver<FitFix>(dev::PairElements(1), ElementGrid(ni * nb, f.T), Threads(f), ni, nb, out, fit);
}

// The arm windows of both arms and the low-pass weights of a cross, by sample and bin, on the
// host.
struct ArmWeights {
    int cross = 0;
    std::vector<double> x, y;
    std::vector<float> lowpass;
};

// The weights of cross N, which depend on nothing else: formed when the calling thread's last
// plan had another cross, so that the export, which makes a plan per call, forms them once
// while its calls keep their cross (their cosines cost a 1 x 1 call some 16k instructions).
// Each thread keeps its own, so that calls on several threads share nothing.
const ArmWeights& ArmWeightsOf(int N) {
    thread_local ArmWeights w;
    if (w.cross == N) return w;
    w.cross = 0;
    for (auto [window, twopi] : {std::pair{&w.x, kXArmTwoPi}, std::pair{&w.y, kYArmTwoPi}}) {
        window->resize(N);
        for (int k = 0; k < N; ++k) (*window)[k] = ArmWindow(k, N, twopi);
    }
    w.lowpass.resize(N);
    for (int k = 0; k < N; ++k) w.lowpass[k] = LowPassWeight(k, N);
    w.cross = N;
    return w;
}

// Cross-arm X and Y: the arm profiles' self-convolutions through the transforms, the peak of
// each, and two refinement passes that shift the spectra by the peaks' fractional parts.
template <class Pixel>
class CrossArm : public LateralStage {
public:
    bool Allocate(const Frame& f, bool refines) override {
        const std::size_t P = f.P, PN = P * f.N;
        // In this order; the first failure ends it.
        return AvgXProfile.Allocate(PN) && AvgYProfile.Allocate(PN) && XSpectrum.Allocate(PN) &&
               YSpectrum.Allocate(PN) && xfit.Allocate(P) && yfit.Allocate(P) && xdelta.Allocate(P) &&
               ydelta.Allocate(P) && XWindow.Allocate(f.N) && YWindow.Allocate(f.N) &&
               LowPass.Allocate(f.N) && UploadWeights(f.N, Locates(f, refines));
    }

    bool Plan(const Frame& f) override {
        plan_.reset(dev::FftPlanC2C(f.N, f.P));
        return plan_ != nullptr;
    }

    // Without refines, X and Y from each bead's rough position. With them, every pair is then
    // measured again from its own result, rounded, up to `refines` times while any pair's
    // rounded result moves. At a cross of kLocateMinCross and more, the first result of a
    // refining plan is located, not measured, and measured once from there before the passes.
    void Run(const Frame& f, FrameBuffers& d, int refines) override {
        // The rough positions of the last measurement, indexed as Measure indexes them.
        const bool pairs = d.roughstride != 0;
        const int *x = pairs ? d.roughx.get() : d.x.get(), *y = pairs ? d.roughy.get() : d.y.get();
        int stride = d.roughstride, passes = refines;
        if (refines > 0 && f.N >= kLocateMinCross) {
            Locate(f, d, x, y, stride);
            Rough(f, d, x, y, stride);
            x = d.pairx.get();
            y = d.pairy.get();
            stride = f.nb;
            --passes;
        }
        Measure(f, d, x, y, stride);
        if (refines == 0 || !KeepStart(f, x, y, stride)) return;
        for (int pass = 0; pass < passes; ++pass) {
            Rough(f, d, x, y, stride);
            if (!Moved(f, d)) return;
            x = d.pairx.get();
            y = d.pairy.get();
            stride = f.nb;
            Measure(f, d, x, y, stride);
        }
    }

private:
    // The rotated self-convolutions of every pair's arm profiles, strips `thickness` pixels
    // wide around the rough positions x and y (element i * roughstride + b for image i and bead
    // b), low-passed: into AvgXProfile and AvgYProfile, with their spectra in XSpectrum and
    // YSpectrum.
    void SelfConvolutions(const Frame& f, FrameBuffers& d, const int* x, const int* y, int roughstride,
                          int thickness) {
        const int ni = f.ni, nb = f.nb, N = f.N;
        ArmProfiles(f, d, x, y, roughstride, thickness);
        dev::FftPlan* plan = plan_.get();
        dev::FftExecC2C(plan, AvgXProfile.get(), XSpectrum.get(), dev::FftForward);
        dev::FftExecC2C(plan, AvgYProfile.get(), YSpectrum.get(), dev::FftForward);
        const dev::Dim3 elements = ElementGrid(f.P * N, f.T);
        dev::LaunchOver<SquareVector>(dev::PairElements(N), elements, Threads(f), N, ni, nb, XSpectrum.get(),
                                      LowPass.get());
        dev::LaunchOver<SquareVector>(dev::PairElements(N), elements, Threads(f), N, ni, nb, YSpectrum.get(),
                                      LowPass.get());
        dev::FftExecC2C(plan, XSpectrum.get(), AvgXProfile.get(), dev::FftInverse);
        dev::FftExecC2C(plan, YSpectrum.get(), AvgYProfile.get(), dev::FftInverse);
        dev::LaunchOver<Rotate>(Pairs(f), f.pairGrid, PairBlock(f), ni, nb, N, AvgXProfile.get());
        dev::LaunchOver<Rotate>(Pairs(f), f.pairGrid, PairBlock(f), ni, nb, N, AvgYProfile.get());
    }

    // X and Y of every pair, to within a few tenths of a pixel, from the rough positions x and
    // y (indexed as Measure indexes them) even when the bead lies ten pixels from them, where a
    // measurement locks onto a ring's mirror image: the arm profiles' self-convolutions with
    // each lag weighted by the arm window's overlap there (locatepeak.h), and no sub-sample
    // refinement. One pair pass.
    void Locate(const Frame& f, FrameBuffers& d, const int* x, const int* y, int roughstride) {
        dev::PairPass(f.P, [&] { LocatePairs(f, d, x, y, roughstride); });
    }

    // Locate's steps.
    void LocatePairs(const Frame& f, FrameBuffers& d, const int* x, const int* y, int roughstride) {
        const int ni = f.ni, nb = f.nb, N = f.N;
        SelfConvolutions(f, d, x, y, roughstride, std::min(N, std::max(f.thickness, kLocateThickness)));
        dev::LaunchOver<LocatePeak>(Pairs(f), f.pairGrid, PairBlock(f), N, ni, nb, AvgXProfile.get(),
                                    XLagWeight.get(), d.xout.get(), d.beadstatus.get());
        dev::LaunchOver<LocatePeak>(Pairs(f), f.pairGrid, PairBlock(f), N, ni, nb, AvgYProfile.get(),
                                    YLagWeight.get(), d.yout.get(), d.beadstatus.get());
        Outs(f, d, x, y, roughstride);
    }

    // Every pair's rough position from the last pass's results, rounded, into pairx and pairy;
    // x and y hold those the pass started from, indexed as Measure indexes them.
    void Rough(const Frame& f, FrameBuffers& d, const int* x, const int* y, int roughstride) {
        dev::Launch<PairRough>(f.pairGrid, PairBlock(f), f.ni, f.nb, f.N, f.thickness, f.rows, f.cols, x, y,
                               roughstride, d.xout.get(), d.yout.get(), d.beadstatus.get(), d.pairx.get(),
                               d.pairy.get());
    }

    // Keeps on the host the rough positions every pair was last measured from (x and y,
    // indexed as Measure indexes them); false when a copy failed, which is the thread's last
    // error.
    bool KeepStart(const Frame& f, const int* x, const int* y, int roughstride) {
        const std::size_t n = roughstride == 0 ? f.nb : f.P;
        roughx_.resize(n);
        roughy_.resize(n);
        if (dev::CopyToHost(roughx_.data(), x, n * sizeof(int)) != dev::Success ||
            dev::CopyToHost(roughy_.data(), y, n * sizeof(int)) != dev::Success)
            return false;
        startx_.resize(f.P);
        starty_.resize(f.P);
        for (std::size_t i = 0; i < static_cast<std::size_t>(f.P); ++i) {
            startx_[i] = roughx_[i % n];
            starty_[i] = roughy_[i % n];
        }
        return true;
    }

    // Whether any pair's rough position from Rough differs from the one it was last measured
    // from: a pass from the same rough positions would give every pair its last result again,
    // bit for bit, so that beads that stay put cost no further pass. Keeps the new rough
    // positions; false also when a copy failed, which is the thread's last error.
    bool Moved(const Frame& f, const FrameBuffers& d) {
        const std::size_t P = f.P;
        roughx_.resize(P);
        roughy_.resize(P);
        if (dev::CopyToHost(roughx_.data(), d.pairx.get(), P * sizeof(int)) != dev::Success ||
            dev::CopyToHost(roughy_.data(), d.pairy.get(), P * sizeof(int)) != dev::Success)
            return false;
        const bool moved = roughx_ != startx_ || roughy_ != starty_;
        startx_.swap(roughx_);
        starty_.swap(roughy_);
        return moved;
    }

    // X and Y of every pair from the rough positions x and y, element i * roughstride + b for
    // image i and bead b. One pair pass.
    void Measure(const Frame& f, FrameBuffers& d, const int* x, const int* y, int roughstride) {
        dev::PairPass(f.P, [&] { MeasurePairs(f, d, x, y, roughstride); });
    }

    // Measure's steps.
    void MeasurePairs(const Frame& f, FrameBuffers& d, const int* x, const int* y, int roughstride) {
        const int ni = f.ni, nb = f.nb, N = f.N;
        SelfConvolutions(f, d, x, y, roughstride, f.thickness);
        dev::FftPlan* plan = plan_.get();
        dev::LaunchOver<FindDelta>(Pairs(f), f.pairGrid, PairBlock(f), N, ni, nb, AvgXProfile.get(), xdelta.get(),
                                   d.xout.get(), d.beadstatus.get());
        dev::LaunchOver<FindDelta>(Pairs(f), f.pairGrid, PairBlock(f), N, ni, nb, AvgYProfile.get(), ydelta.get(),
                                   d.yout.get(), d.beadstatus.get());
        const dev::Dim3 pairs = ElementGrid(f.P, f.T);
        dev::LaunchOver<OriginalFit>(dev::PairElements(1), pairs, Threads(f), ni, nb, xdelta.get(), xfit.get());
        dev::LaunchOver<OriginalFit>(dev::PairElements(1), pairs, Threads(f), ni, nb, ydelta.get(), yfit.get());
        for (int pass = 0; pass < 2; ++pass) {
            RefineLateral(f, plan, AvgXProfile.get(), XSpectrum.get(), xfit.get(), xdelta.get(),
                          d.xout.get(), d.beadstatus.get());
            RefineLateral(f, plan, AvgYProfile.get(), YSpectrum.get(), yfit.get(), ydelta.get(),
                          d.yout.get(), d.beadstatus.get());
        }
        Outs(f, d, x, y, roughstride);
    }

    // X and Y of every pair from its measured offsets and rough position (x and y, indexed as
    // Measure indexes them).
    void Outs(const Frame& f, FrameBuffers& d, const int* x, const int* y, int roughstride) {
        dev::LaunchOver<Out>(Pairs(f), f.pairGrid, PairBlock(f), f.ni, f.nb, f.N, x, roughstride, d.xout.get(),
                             d.beadstatus.get());
        dev::LaunchOver<Out>(Pairs(f), f.pairGrid, PairBlock(f), f.ni, f.nb, f.N, y, roughstride, d.yout.get(),
                             d.beadstatus.get());
    }

    // Whether a plan's first pass locates: only a refining one, at kLocateMinCross and more.
    static bool Locates(const Frame& f, bool refines) { return refines && f.N >= kLocateMinCross; }

    // The arm windows and the low-pass weights (ArmWeightsOf). The lag weights, from the arm
    // windows, only for a plan that locates: the export's plans, which never locate, are spared
    // their set-up, a fifth of a 1 x 1 call's work.
    bool UploadWeights(int N, bool locates) {
        const ArmWeights& w = ArmWeightsOf(N);
        if (!XWindow.Upload(w.x) || !YWindow.Upload(w.y) || !LowPass.Upload(w.lowpass)) return false;
        return !locates || (XLagWeight.Allocate(N) && YLagWeight.Allocate(N) && XLagWeight.Upload(LagWeights(w.x)) &&
                            YLagWeight.Upload(LagWeights(w.y)));
    }

    void ArmProfiles(const Frame& f, FrameBuffers& d, const int* x, const int* y, int roughstride, int thickness) {
        const auto* image = static_cast<const Pixel*>(d.image);
        dev::LaunchOver<AvgXCrossAndPrep<Pixel>>(Pairs(f), f.pairGrid, PairBlock(f), x, y, roughstride, f.N,
                                                 thickness, f.ni, f.nb, f.rows, f.cols, image,
                                                 AvgXProfile.get(), d.beadstatus.get(), d.xout.get(),
                                                 XWindow.get());
        dev::LaunchOver<AvgYCrossAndPrep<Pixel>>(Pairs(f), f.pairGrid, PairBlock(f), x, y, roughstride, f.N,
                                                 thickness, f.ni, f.nb, f.rows, f.cols, image,
                                                 AvgYProfile.get(), d.beadstatus.get(), d.yout.get(),
                                                 YWindow.get());
    }

    DeviceArray<dev::Complex> AvgXProfile, AvgYProfile, XSpectrum, YSpectrum;
    DeviceArray<float> xfit, yfit, xdelta, ydelta;
    // The arm windows and the low-pass weights, by sample and bin: cross elements each.
    DeviceArray<double> XWindow, YWindow;
    DeviceArray<float> LowPass;
    // The weights of the self-convolutions' lags when locating, by lag: cross elements each.
    DeviceArray<float> XLagWeight, YLagWeight;
    dev::FftPlanPtr plan_;
    // On the host, the rough positions of every pair that the last refining pass started from,
    // and room for the rough positions copied out, kept from call to call so that steady calls
    // allocate nothing.
    std::vector<int> startx_, starty_, roughx_, roughy_;
};

// Passes of quadrant interpolation from the cross-arm result. A pass leaves about a twentieth
// of the error before it. At an even cross the start lies within a few hundredths of a pixel
// of the bead: a second pass changes neither the spread of X and Y under shot noise nor their
// noiseless errors by more than a ten-thousandth of a pixel, and costs as much as the rest of
// the measurement, so one pass is made. At an odd cross the cross-arm result lies about a
// pixel off, and a second pass takes the tenth of a pixel that the first leaves to about a
// five-hundredth.
int QuadrantPasses(int cross) { return cross % 2 == 0 ? 1 : 2; }

// Quadrant interpolation from the cross-arm centre: the radial bins of every pair, the mirrored
// profiles (each pair's X row and then its Y row, 2 x the bins each) that the transforms turn
// into self-convolutions in place, and the move of every centre, a fixed number of passes.
// Without refines the whole measurement is one pair pass.
template <class Pixel>
class Quadrant : public LateralStage {
public:
    bool Allocate(const Frame& f, bool refines) override {
        const int L = quadrant::ProfileLength(f.N);
        return arms_.Allocate(f, refines) &&
               bins_.Allocate(1ull * f.P * quadrant::kBinValues * quadrant::Radii(f.N)) &&
               profiles_.Allocate(2ull * f.P * L) && weights_.Allocate(L) && UploadWeights(L);
    }

    bool Plan(const Frame& f) override {
        if (!arms_.Plan(f)) return false;
        plan_.reset(dev::FftPlanC2C(quadrant::ProfileLength(f.N), 2 * f.P));
        return plan_ != nullptr;
    }

    void Run(const Frame& f, FrameBuffers& d, int refines) override {
        // The cross-arm refines read results on the host between their passes.
        if (refines == 0) {
            dev::PairPass(f.P, [&] {
                arms_.Run(f, d, 0);
                Passes(f, d);
            });
            return;
        }
        arms_.Run(f, d, refines);
        dev::PairPass(f.P, [&] { Passes(f, d); });
    }

private:
    // The weights of the profiles' spectra: the raised cosine of the arm spectra,
    // (cos(2 pi k / L) + 1) / 2, over every bin.
    bool UploadWeights(int L) {
        std::vector<float> weights(L);
        for (int k = 0; k < L; ++k) weights[k] = float((std::cos(k * (6.283185307179586 / L)) + 1.0) / 2.0);
        return weights_.Upload(weights);
    }

    void Passes(const Frame& f, FrameBuffers& d) {
        for (int pass = 0; pass < QuadrantPasses(f.N); ++pass) Pass(f, d);
    }

    // One pass: bins around the current centres, levelled and weighted profiles, their
    // self-convolutions through the transforms (the spectrum weights damp the highest
    // frequencies), and the move of every centre. The bins' blocks are the pairs, numbered as
    // pairs are: the lanes of a grid of one image of P beads.
    void Pass(const Frame& f, FrameBuffers& d) {
        const int radii = quadrant::Radii(f.N), L = quadrant::ProfileLength(f.N);
        const unsigned char* status = d.beadstatus.get();
        const dev::Dim3 pairs{static_cast<unsigned>(f.P), 1, 1};
        const dev::BoundedBlock<kQuadrantBinsBound> lanes{{static_cast<unsigned>(quadrant::Lanes(f.N)), 1, 1}};
        dev::LaunchPhasedOver<QuadrantBinsAccumulate<Pixel>, QuadrantBinsCombine<Pixel>>(
            dev::PairLanes(1, f.P), pairs, lanes, quadrant::ScratchBytes(f.N), f.ni, f.nb, radii, f.rows, f.cols,
            static_cast<const Pixel*>(d.image), static_cast<const float*>(d.xout.get()),
            static_cast<const float*>(d.yout.get()), status, bins_.get());
        dev::LaunchOver<QuadrantProfiles>(Pairs(f), f.pairGrid, PairBlock(f), f.ni, f.nb, radii,
                                          static_cast<const float*>(bins_.get()), status, profiles_.get());
        dev::FftExecC2C(plan_.get(), profiles_.get(), profiles_.get(), dev::FftForward);
        dev::LaunchOver<SquareVector>(dev::PairElements(2 * L), ElementGrid(2 * f.P * L, f.T), Threads(f), L, 2,
                                      f.P, profiles_.get(), weights_.get());
        dev::FftExecC2C(plan_.get(), profiles_.get(), profiles_.get(), dev::FftInverse);
        dev::LaunchOver<QuadrantShift>(Pairs(f), f.pairGrid, PairBlock(f), f.ni, f.nb, L,
                                       static_cast<const dev::Complex*>(profiles_.get()), status, d.xout.get(),
                                       d.yout.get());
    }

    CrossArm<Pixel> arms_;
    DeviceArray<float> bins_;
    DeviceArray<dev::Complex> profiles_;
    DeviceArray<float> weights_;
    dev::FftPlanPtr plan_;
};

// The radial profiles of every pair on the pixels, their mirrored rows, and the band-pass:
// forward transform of length cross - 1, the bead's weights per bin, inverse transform; rows
// end up holding cross - 1 times the filtered row.
template <class Pixel>
class Radial : public RadialStage {
public:
    void Run(const Frame& f, FrameBuffers& d, const PackedTables& t) override {
        dev::LaunchPhasedOver<CalculateRadialProfile1Accumulate<Pixel>, CalculateRadialProfile1Combine<Pixel>>(
            dev::PairLanes(f.ni, f.nb), f.radGrid, RadialBlock<kRadialBound>(f),
            radialbins::ScratchBytes(f.N, f.radBlock), f.N, f.ni, f.nb, f.cols, f.rows, d.xout.get(), d.yout.get(),
            profiles_.get(), static_cast<const Pixel*>(d.image), d.beadstatus.get(), scratch_.get());
        // The second kernel reads no pixel: it sees the image as bytes.
        dev::LaunchOver<CalculateRadialProfile2>(Pairs(f), f.pairGrid, PairBlock(f), f.N, f.ni, f.nb, f.cols,
                                                 f.rows, d.xout.get(), d.yout.get(), profiles_.get(),
                                                 static_cast<const unsigned char*>(d.image), d.beadstatus.get(),
                                                 scratch_.get());
        dev::FftExecC2C(plan_.get(), profiles_.get(), profiles_.get(), dev::FftForward);
        dev::LaunchOver<CosBandPass>(dev::PairElements(f.N - 1), ElementGrid((f.N - 1) * f.ni * f.nb, f.T),
                                     Threads(f), f.N, f.ni, f.nb, profiles_.get(),
                                     static_cast<const float*>(t.cosband.get()),
                                     static_cast<const long long*>(t.CosBandStart.get()));
        dev::FftExecC2C(plan_.get(), profiles_.get(), profiles_.get(), dev::FftInverse);
    }
};

// A lateral stage of the method for pixels of type Pixel.
template <class Pixel>
std::unique_ptr<LateralStage> MakeLateralStage(LateralMethod method) {
    switch (method) {
        case LateralMethod::CrossArm: return std::make_unique<CrossArm<Pixel>>();
        case LateralMethod::Quadrant: return std::make_unique<Quadrant<Pixel>>();
    }
    return nullptr;
}

}  // namespace

bool RadialStage::Allocate(const Frame& f) {
    const std::size_t P = f.P;
    return scratch_.Allocate(P * f.N) && profiles_.Allocate(P * (f.N - 1));
}

bool RadialStage::Plan(const Frame& f) {
    plan_.reset(dev::FftPlanC2C(f.N - 1, f.P));
    return plan_ != nullptr;
}

bool AxialStage::Allocate(const Frame& f, bool match) {
    return zout_.Allocate(f.P) && (!match || match_.Allocate(f.P));
}

void AxialStage::Run(const Frame& f, FrameBuffers& d, const RadialStage& radial, const PackedTables& t) {
    dev::LaunchOver<FitPrepandPhase>(Pairs(f), f.pairGrid, PairBlock(f), f.N, t.forgetradius.get(), f.ni, f.nb,
                                 t.RealRow.get(), t.RealCol.get(), t.AmpCol.get(), t.CorkCol.get(),
                                 t.RealStart.get(), t.AmpStart.get(), t.CorkStart.get(),
                                 radial.Profiles(), t.Real.get(),
                                 t.amplitudes.get(), t.corkscrews.get(), zout_.get(), d.beadstatus.get());
}

// A pair pass of one step, so that the host's plain launches are all light ones.
void AxialStage::Match(const Frame& f, FrameBuffers& d, const RadialStage& radial, const PackedTables& t) {
    dev::PairPass(f.P, [&] {
        dev::LaunchOver<ProfileMatch>(Pairs(f), f.pairGrid, PairBlock(f), f.N, t.forgetradius.get(), f.ni, f.nb,
                                      t.RealRow.get(), t.RealCol.get(), t.RealStart.get(), radial.Profiles(),
                                      t.Real.get(), zout_.get(), match_.get(), d.beadstatus.get());
    });
}

void CheckBeads(const Frame& f, FrameBuffers& d, const AxialStage& axial, const PackedTables& t) {
    dev::Launch<CheckBead>(f.pairGrid, PairBlock(f), f.ni, f.nb, f.rows, f.cols, f.N, t.RealRow.get(),
                           d.beadstatus.get(), d.xout.get(), d.yout.get(), axial.Z());
}

PixelStages MakePixelStages(LateralMethod method, PixelType pixels) {
    return DispatchPixel(pixels, [&](auto kind) {
        using Pixel = typename decltype(kind)::pixel;
        return PixelStages{MakeLateralStage<Pixel>(method), std::make_unique<Radial<Pixel>>()};
    });
}
