// Entry of library Vandrel: the call frame (set-up, phases, teardown, status text), the
// lateral, axial and status phases, the stage functions and the registration of the kernels.
#include "main.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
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
#include "removediscretization.h"
#include "rotate.h"
#include "squarevector.h"
#include "vandrel.h"

namespace {

struct KernelName {
    const void* kernel;
    const char* name;
};

const KernelName kKernels[] = {
    {reinterpret_cast<const void*>(AvgXCrossAndPrep), "AvgXCrossAndPrep"},
    {reinterpret_cast<const void*>(AvgYCrossAndPrep), "AvgYCrossAndPrep"},
    {reinterpret_cast<const void*>(SquareVector), "SquareVector"},
    {reinterpret_cast<const void*>(Rotate), "Rotate"},
    {reinterpret_cast<const void*>(FindDelta), "FindDelta"},
    {reinterpret_cast<const void*>(Out), "Out"},
    {reinterpret_cast<const void*>(OriginalFit), "OriginalFit"},
    {reinterpret_cast<const void*>(PhaseTrick), "PhaseTrick"},
    {reinterpret_cast<const void*>(FitFix), "FitFix"},
    {reinterpret_cast<const void*>(CalculateRadialProfile1Clear), "CalculateRadialProfile1"},
    {reinterpret_cast<const void*>(CalculateRadialProfile2), "CalculateRadialProfile2"},
    {reinterpret_cast<const void*>(CosBandPass), "CosBandPass"},
    {reinterpret_cast<const void*>(FitPrepandPhase), "FitPrepandPhase"},
    {reinterpret_cast<const void*>(CheckBead), "CheckBead"},
};

__attribute__((constructor)) void RegisterKernels() {
    for (const KernelName& k : kKernels) dev::RegisterKernel(k.kernel, k.name);
}

__attribute__((destructor)) void UnregisterKernels() {
    for (const KernelName& k : kKernels) dev::UnregisterKernel(k.kernel);
}

// The sizes of one bead's calibration tables as they are packed on the device. A bead whose
// record cannot be used packs empty tables and cross - 1 zero weights (usable false), so that
// the offsets of the other beads and the band-pass of its own (zero) rows stay inside the
// buffers.
struct TableShape {
    int forgetradius = 0, AmpRow = 0, AmpCol = 0, CorkRow = 0, CorkCol = 0, RealRow = 0,
        RealCol = 0, CosBandLength = 0;
    bool usable = false;
};

// Element 0 of the block of a handle with ndims size fields.
template <class T>
unsigned char* Elements(T** handle, int ndims) {
    return reinterpret_cast<unsigned char*>(*handle) + ah_offset(ndims, 0, 1);
}

void WriteStatus(char* errorstring, const std::string& text) {
    const std::size_t n = std::min<std::size_t>(text.size(), VANDREL_STATUS_TEXT_MAX);
    std::memcpy(errorstring, text.data(), n);
}

std::string Refusal(const std::string& what) { return "invalid argument: " + what; }

bool NullHandle(const void* handle) {
    return handle == nullptr || *static_cast<void* const*>(handle) == nullptr;
}

// The arguments the entry can see to lie outside the caller's guarantees, or "".
std::string ArgumentProblem(int32_t threadsperblock, int32_t imagesperblock,
                            int32_t beadsperblock, int32_t radimagesperblock,
                            int32_t radbeadsperblock, Array1dInt** x, Array1dInt** y,
                            int32_t cross, int32_t crossthickness, Image** image,
                            Array2d** xout, Array2d** yout, Array2d** zout,
                            ArrayCluster** beadcalibration, BoolArray** beadstatus,
                            Array1d** threadsused) {
    if (threadsperblock < 0) return Refusal("threadsperblock must be 0 or positive");
    if (imagesperblock < 1) return Refusal("imagesperblock must be at least 1");
    if (beadsperblock < 1) return Refusal("beadsperblock must be at least 1");
    if (radimagesperblock < 1) return Refusal("radimagesperblock must be at least 1");
    if (radbeadsperblock < 1) return Refusal("radbeadsperblock must be at least 1");
    if (cross < 5) return Refusal("cross must be at least 5");
    if (crossthickness < 1) return Refusal("crossthickness must be at least 1");
    const void* handles[] = {x, y, image, xout, yout, zout, beadcalibration, beadstatus, threadsused};
    const char* names[] = {"x", "y", "image", "xout", "yout", "zout", "beadcalibration",
                           "beadstatus", "threadsused"};
    for (int i = 0; i < 9; ++i)
        if (NullHandle(handles[i])) return Refusal(std::string(names[i]) + " is a null handle");
    const int nb = ah_dim(*x, 0);
    if (nb < 1) return Refusal("x must hold at least one bead");
    if (ah_dim(*image, 0) < 1) return Refusal("image must hold at least one image");
    if (ah_dim(*image, 1) < 1 || ah_dim(*image, 2) < 1)
        return Refusal("image rows and columns must be at least 1");
    const long long pairs = 1ll * ah_dim(*image, 0) * nb;
    if (pairs * cross > 2147483647ll) return Refusal("numofimages x numofbeads x cross exceeds 2^31 - 1");
    for (int b = 0; b < nb; ++b) {
        const CalibrationRecord r = ah_get_record(*beadcalibration, b);
        if (NullHandle(r.cosband) || NullHandle(r.amplitudes) || NullHandle(r.corkscrews) ||
            NullHandle(r.Real))
            return Refusal("beadcalibration record " + std::to_string(b) + " holds a null handle");
    }
    return "";
}

// The packed sizes of a usable record: those of its handles.
TableShape ShapeOf(const CalibrationRecord& r) {
    TableShape s;
    s.usable = true;
    s.forgetradius = r.forgetradius;
    s.AmpRow = ah_dim(*r.amplitudes, 0);
    s.AmpCol = ah_dim(*r.amplitudes, 1);
    s.CorkRow = ah_dim(*r.corkscrews, 0);
    s.CorkCol = ah_dim(*r.corkscrews, 1);
    s.RealRow = ah_dim(*r.Real, 0);
    s.RealCol = ah_dim(*r.Real, 1);
    s.CosBandLength = ah_dim(*r.cosband, 0);
    return s;
}

// The statuses the device works with: the caller's, cleared for beads that cannot be measured
// in this call (an arm strip leaving the image, an unusable calibration record). They reach
// the caller at the end of the call, as the bead check's do.
std::vector<unsigned char> MeasurableStatus(const Frame& f, Array1dInt** x, Array1dInt** y,
                                            BoolArray** beadstatus,
                                            const std::vector<TableShape>& shapes) {
    std::vector<unsigned char> status(f.nb);
    ah_get(*beadstatus, 1, 0, status.data(), 1, f.nb);
    for (int b = 0; b < f.nb; ++b) {
        int32_t bx, by;
        ah_get(*x, 1, b, &bx, 4, 1);
        ah_get(*y, 1, b, &by, 4, 1);
        if (!ArmsInside(bx, by, f.N, f.thickness, f.rows, f.cols) || !shapes[b].usable)
            status[b] = 0;
    }
    return status;
}

// The calibration buffers: capacities from the largest sizes, allocated in order, then per
// bead its eight sizes and its four tables appended to the packed tables.
void PackCalibration(const Frame& f, Buffers& d, ArrayCluster** beadcalibration,
                     const std::vector<TableShape>& shapes, const std::vector<float>& zeroWeights) {
    TableShape m;
    for (const TableShape& s : shapes) {
        m.AmpRow = std::max(m.AmpRow, s.AmpRow);
        m.AmpCol = std::max(m.AmpCol, s.AmpCol);
        m.CorkRow = std::max(m.CorkRow, s.CorkRow);
        m.CorkCol = std::max(m.CorkCol, s.CorkCol);
        m.RealRow = std::max(m.RealRow, s.RealRow);
        m.RealCol = std::max(m.RealCol, s.RealCol);
        m.CosBandLength = std::max(m.CosBandLength, s.CosBandLength);
    }
    const std::size_t nb = f.nb;
    dev::Alloc(&d.cosband, static_cast<std::size_t>(m.CosBandLength) * nb);
    dev::Alloc(&d.radprofileout, static_cast<std::size_t>(f.P) * (f.N - 1));
    dev::Alloc(&d.zout, static_cast<std::size_t>(f.P));
    for (int** sizes : {&d.forgetradius, &d.AmpRow, &d.AmpCol, &d.CorkRow, &d.CorkCol, &d.RealRow,
                        &d.RealCol, &d.CosBandLength})
        dev::Alloc(sizes, nb);
    dev::Alloc(&d.corkscrews, static_cast<std::size_t>(m.CorkRow) * m.CorkCol * nb);
    dev::Alloc(&d.Real, static_cast<std::size_t>(m.RealRow) * m.RealCol * nb);
    dev::Alloc(&d.amplitudes, static_cast<std::size_t>(m.AmpRow) * m.AmpCol * nb);
    std::size_t cork = 0, real = 0, amp = 0, cos = 0;
    for (std::size_t b = 0; b < nb; ++b) {
        const TableShape& s = shapes[b];
        const int* fields[] = {&s.forgetradius, &s.AmpRow, &s.AmpCol, &s.CorkRow,
                               &s.CorkCol, &s.RealRow, &s.RealCol, &s.CosBandLength};
        int* targets[] = {d.forgetradius, d.AmpRow, d.AmpCol, d.CorkRow,
                          d.CorkCol, d.RealRow, d.RealCol, d.CosBandLength};
        for (int k = 0; k < 8; ++k) dev::CopyToDevice(targets[k] + b, fields[k], 4);
        const std::size_t corkN = static_cast<std::size_t>(s.CorkRow) * s.CorkCol;
        const std::size_t realN = static_cast<std::size_t>(s.RealRow) * s.RealCol;
        const std::size_t ampN = static_cast<std::size_t>(s.AmpRow) * s.AmpCol;
        if (s.usable) {
            const CalibrationRecord r = ah_get_record(*beadcalibration, b);
            dev::CopyToDevice(d.corkscrews + cork, Elements(r.corkscrews, 2), corkN * 8);
            dev::CopyToDevice(d.Real + real, Elements(r.Real, 2), realN * 4);
            dev::CopyToDevice(d.amplitudes + amp, Elements(r.amplitudes, 2), ampN * 4);
            dev::CopyToDevice(d.cosband + cos, Elements(r.cosband, 1), s.CosBandLength * 4u);
        } else {
            dev::CopyToDevice(d.cosband + cos, zeroWeights.data(), s.CosBandLength * 4u);
        }
        cork += corkN;
        real += realN;
        amp += ampN;
        cos += s.CosBandLength;
    }
}

void AxialPhase(const Frame& f, Buffers& d, ArrayCluster** beadcalibration,
                const std::vector<TableShape>& shapes, const std::vector<float>& zeroWeights,
                Array2d** zout) {
    PackCalibration(f, d, beadcalibration, shapes, zeroWeights);
    float* radinprofile = nullptr;
    dev::Alloc(&radinprofile, static_cast<std::size_t>(f.P) * f.N);
    dev::LaunchPhased<CalculateRadialProfile1Clear, CalculateRadialProfile1Accumulate>(
        f.radGrid, f.radBlock, f.N, f.ni, f.nb, f.cols, f.rows, d.xout, d.yout, d.radprofileout,
        d.image, d.beadstatus, radinprofile);
    dev::Launch<CalculateRadialProfile2>(f.pairGrid, f.pairBlock, f.N, f.ni, f.nb, f.cols, f.rows,
                                         d.xout, d.yout, d.radprofileout, d.image, d.beadstatus,
                                         radinprofile);
    dev::Free(radinprofile);
    BandPassRadial(f.T, f.N, f.ni, f.nb, d.radprofileout, d.cosband, d.CosBandLength);
    dev::Launch<FitPrepandPhase>(f.pairGrid, f.pairBlock, f.N, d.forgetradius, f.ni, f.nb,
                                 d.RealRow, d.RealCol, d.AmpRow, d.AmpCol, d.CorkRow, d.CorkCol,
                                 d.radprofileout, d.Real, d.amplitudes, d.corkscrews, d.zout,
                                 d.beadstatus);
    dev::CopyToHost(Elements(zout, 2), d.zout, f.P * 4u);
}

void StatusPhase(const Frame& f, Buffers& d, BoolArray** beadstatus) {
    dev::Launch<CheckBead>(f.pairGrid, f.pairBlock, f.ni, f.nb, f.rows, f.cols, f.N, d.RealRow,
                           d.beadstatus, d.xout, d.yout, d.zout);
    dev::CopyToHost(Elements(beadstatus, 1), d.beadstatus, f.nb);
}

// The problem texts of unusable calibration records, and the table shapes to pack.
std::vector<TableShape> TableShapes(const Frame& f, ArrayCluster** beadcalibration,
                                    std::string& problems) {
    std::vector<TableShape> shapes(f.nb);
    int unusable = 0;
    for (int b = 0; b < f.nb; ++b) {
        const CalibrationRecord r = ah_get_record(*beadcalibration, b);
        const std::string problem = CalibrationProblem(r, f.N);
        if (problem.empty()) {
            shapes[b] = ShapeOf(r);
            continue;
        }
        shapes[b].CosBandLength = f.N - 1;
        if (unusable++ == 0) problems = "invalid calibration: bead " + std::to_string(b) + ": " + problem;
    }
    if (unusable > 1) problems += " (" + std::to_string(unusable) + " beads not measured)";
    return shapes;
}

void Measure(const Frame& f, Image** image, Array1dInt** x, Array1dInt** y, Array2d** xout,
             Array2d** yout, Array2d** zout, ArrayCluster** beadcalibration,
             BoolArray** beadstatus, std::string& problems) {
    const std::vector<TableShape> shapes = TableShapes(f, beadcalibration, problems);
    const std::vector<unsigned char> status = MeasurableStatus(f, x, y, beadstatus, shapes);
    const std::vector<float> zeroWeights(f.N - 1, 0.0f);
    Buffers d;
    SetUp(f, d, image, x, y, status);
    LateralPhase(f, d, xout, yout);
    AxialPhase(f, d, beadcalibration, shapes, zeroWeights, zout);
    StatusPhase(f, d, beadstatus);
    TearDown(d);
}

}  // namespace

Frame MakeFrame(int32_t threadsperblock, int32_t imagesperblock, int32_t beadsperblock,
                int32_t radimagesperblock, int32_t radbeadsperblock, Array1dInt** x,
                int32_t cross, int32_t crossthickness, Image** image) {
    Frame f;
    f.T = threadsperblock != 0 ? threadsperblock : dev::MaxThreadsPerBlock();
    f.ni = ah_dim(*image, 0);
    f.rows = ah_dim(*image, 1);
    f.cols = ah_dim(*image, 2);
    f.nb = ah_dim(*x, 0);
    f.N = cross;
    f.thickness = crossthickness;
    f.P = f.ni * f.nb;
    f.pairBlock = {static_cast<unsigned>(imagesperblock), static_cast<unsigned>(beadsperblock), 1};
    f.pairGrid = PairGrid(f.ni, f.nb, imagesperblock, beadsperblock);
    f.radBlock = {static_cast<unsigned>(cross), static_cast<unsigned>(radimagesperblock),
                  static_cast<unsigned>(radbeadsperblock)};
    f.radGrid = RadialGrid(f.ni, f.nb, radimagesperblock, radbeadsperblock);
    return f;
}

void SetUp(const Frame& f, Buffers& d, Image** image, Array1dInt** x, Array1dInt** y,
           const std::vector<unsigned char>& status) {
    const std::size_t P = f.P, PN = P * f.N;
    const std::size_t pixels = static_cast<std::size_t>(f.ni) * f.rows * f.cols;
    dev::Alloc(&d.image, pixels);
    dev::Alloc(&d.beadstatus, f.nb);
    dev::Alloc(&d.x, f.nb);
    dev::Alloc(&d.y, f.nb);
    dev::Alloc(&d.xout, P);
    dev::Alloc(&d.yout, P);
    dev::Alloc(&d.AvgXProfile, PN);
    dev::Alloc(&d.AvgYProfile, PN);
    dev::Alloc(&d.XSpectrum, PN);
    dev::Alloc(&d.YSpectrum, PN);
    dev::Alloc(&d.xfit, P);
    dev::Alloc(&d.yfit, P);
    dev::Alloc(&d.xdelta, P);
    dev::Alloc(&d.ydelta, P);
    dev::CopyToDevice(d.image, Elements(image, 3), pixels);
    dev::CopyToDevice(d.beadstatus, status.data(), f.nb);
    dev::CopyToDevice(d.x, Elements(x, 1), f.nb * 4u);
    dev::CopyToDevice(d.y, Elements(y, 1), f.nb * 4u);
}

void LateralPhase(const Frame& f, Buffers& d, Array2d** xout, Array2d** yout) {
    const int ni = f.ni, nb = f.nb, N = f.N;
    dev::Launch<AvgXCrossAndPrep>(f.pairGrid, f.pairBlock, d.x, d.y, N, f.thickness, ni, nb,
                                  f.rows, f.cols, d.image, d.AvgXProfile, d.beadstatus, d.xout);
    dev::Launch<AvgYCrossAndPrep>(f.pairGrid, f.pairBlock, d.x, d.y, N, f.thickness, ni, nb,
                                  f.rows, f.cols, d.image, d.AvgYProfile, d.beadstatus, d.yout);
    dev::FftPlan* plan = dev::FftPlanC2C(N, f.P);
    dev::FftExecC2C(plan, d.AvgXProfile, d.XSpectrum, dev::FftForward);
    dev::FftExecC2C(plan, d.AvgYProfile, d.YSpectrum, dev::FftForward);
    const dev::Dim3 elements = ElementGrid(f.P * N, f.T), block = {static_cast<unsigned>(f.T), 1, 1};
    dev::Launch<SquareVector>(elements, block, N, ni, nb, d.XSpectrum);
    dev::Launch<SquareVector>(elements, block, N, ni, nb, d.YSpectrum);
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
    dev::CopyToHost(Elements(xout, 2), d.xout, f.P * 4u);
    dev::CopyToHost(Elements(yout, 2), d.yout, f.P * 4u);
    dev::FftDestroy(plan);
}

void TearDown(Buffers& d) {
    const auto freeInOrder = [](auto*... buffers) { (dev::Free(buffers), ...); };
    freeInOrder(d.xfit, d.yfit, d.xdelta, d.ydelta, d.YSpectrum, d.XSpectrum, d.AvgYProfile,
                d.AvgXProfile, d.cosband, d.amplitudes, d.Real, d.corkscrews, d.forgetradius,
                d.AmpRow, d.AmpCol, d.CorkRow, d.CorkCol, d.RealRow, d.RealCol, d.CosBandLength,
                d.zout, d.radprofileout, d.image, d.yout, d.xout, d.y, d.x, d.beadstatus);
}

void RefineLateral(int T, dev::Dim3 grid, dev::Dim3 block, int cross, int numofimages,
                   int numofbeads, dev::FftPlan* plan, cufftComplex* profile,
                   cufftComplex* spectrum, float* fit, float* delta, float* out,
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

void BandPassRadial(int T, int cross, int numofimages, int numofbeads,
                    cufftComplex* radprofileout, const float* cosband, const int* CosBandLength) {
    dev::FftPlan* plan = dev::FftPlanC2C(cross - 1, numofimages * numofbeads);
    dev::FftExecC2C(plan, radprofileout, radprofileout, dev::FftForward);
    dev::Launch<CosBandPass>(ElementGrid((cross - 1) * numofimages * numofbeads, T),
                             dev::Dim3{static_cast<unsigned>(T), 1, 1}, cross, numofimages,
                             numofbeads, radprofileout, cosband, CosBandLength);
    dev::FftExecC2C(plan, radprofileout, radprofileout, dev::FftInverse);
    dev::FftDestroy(plan);
}

std::string CalibrationProblem(const CalibrationRecord& record, int cross) {
    const int h = cross / 2, F = record.forgetradius, L = h - F;
    if (F < 0 || F >= h)
        return "forgetradius " + std::to_string(F) + " is outside 0 .. " + std::to_string(h - 1);
    const int AmpRow = ah_dim(*record.amplitudes, 0), AmpCol = ah_dim(*record.amplitudes, 1);
    const int CorkRow = ah_dim(*record.corkscrews, 0), CorkCol = ah_dim(*record.corkscrews, 1);
    const int RealRow = ah_dim(*record.Real, 0), RealCol = ah_dim(*record.Real, 1);
    const int CosBandLength = ah_dim(*record.cosband, 0);
    const std::string n = " = " + std::to_string(L);
    if (RealRow < 0 || RealCol < 0) return "Real has a negative size";
    if (RealCol > L) return "RealCol " + std::to_string(RealCol) + " exceeds cross/2 - forgetradius" + n;
    if (AmpCol < L) return "AmpCol " + std::to_string(AmpCol) + " is below cross/2 - forgetradius" + n;
    if (CorkCol < L) return "CorkCol " + std::to_string(CorkCol) + " is below cross/2 - forgetradius" + n;
    if (AmpRow < RealRow) return "AmpRow " + std::to_string(AmpRow) + " is below RealRow " + std::to_string(RealRow);
    if (CorkRow < RealRow) return "CorkRow " + std::to_string(CorkRow) + " is below RealRow " + std::to_string(RealRow);
    if (CosBandLength < cross - 1)
        return "CosBandLength " + std::to_string(CosBandLength) + " is below cross - 1 = " + std::to_string(cross - 1);
    return "";
}

unsigned CeilDiv(unsigned a, unsigned b) { return (a - 1) / b + 1; }

dev::Dim3 ElementGrid(int n, int T) { return {static_cast<unsigned>(n / T + 1), 1, 1}; }

dev::Dim3 PairGrid(int numofimages, int numofbeads, int imagesperblock, int beadsperblock) {
    return {CeilDiv(numofimages, imagesperblock), CeilDiv(numofbeads, beadsperblock), 1};
}

dev::Dim3 RadialGrid(int numofimages, int numofbeads, int radimagesperblock, int radbeadsperblock) {
    return {1, CeilDiv(numofimages, radimagesperblock), CeilDiv(numofbeads, radbeadsperblock)};
}

bool ArmsInside(int x, int y, int cross, int crossthickness, int rows, int cols) {
    const auto start = [](int centre, int length) {
        return static_cast<long long>(centre - 0.5 * length);
    };
    const auto fits = [](long long first, int length, int extent) {
        return first >= 0 && first + length <= extent;
    };
    return fits(start(x, cross), cross, cols) && fits(start(y, crossthickness), crossthickness, rows) &&
           fits(start(y, cross), cross, rows) && fits(start(x, crossthickness), crossthickness, cols);
}

extern "C" TRACKER_EXPORT int32_t Vandrel(int32_t threadsperblock, int32_t imagesperblock,
                                          int32_t beadsperblock, int32_t radimagesperblock,
                                          int32_t radbeadsperblock, Array1dInt** x,
                                          Array1dInt** y, int32_t cross, int32_t crossthickness,
                                          Image** image, Array2d** xout, Array2d** yout,
                                          Array2d** zout, ArrayCluster** beadcalibration,
                                          BoolArray** beadstatus, char* errorstring,
                                          Array1d** threadsused) {
    if (errorstring == nullptr) return 0;
    try {
        const std::string refusal = ArgumentProblem(
            threadsperblock, imagesperblock, beadsperblock, radimagesperblock, radbeadsperblock,
            x, y, cross, crossthickness, image, xout, yout, zout, beadcalibration, beadstatus,
            threadsused);
        if (!refusal.empty()) {
            WriteStatus(errorstring, refusal);
            return 0;
        }
        const Frame f = MakeFrame(threadsperblock, imagesperblock, beadsperblock,
                                  radimagesperblock, radbeadsperblock, x, cross, crossthickness,
                                  image);
        const float used = static_cast<float>(f.T);
        ah_put(*threadsused, 1, 0, &used, sizeof used, 1);
        std::string problems;
        Measure(f, image, x, y, xout, yout, zout, beadcalibration, beadstatus, problems);
        const dev::Error e = dev::GetLastError();
        WriteStatus(errorstring, e != dev::Success ? dev::GetErrorString(e)
                                 : problems.empty() ? "No_Errors"
                                                    : problems);
    } catch (...) {
        WriteStatus(errorstring, dev::GetErrorString(dev::ErrorMemoryAllocation));
    }
    return 0;
}
