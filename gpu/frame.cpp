// Launch shapes, set-up and teardown of the call frame.
#include "frame.h"

#include <cstdint>

#include "phases.h"

unsigned CeilDiv(unsigned a, unsigned b) { return (a - 1) / b + 1; }

dev::Dim3 ElementGrid(int n, int T) { return {static_cast<unsigned>(n / T + 1), 1, 1}; }

dev::Dim3 PairGrid(int numofimages, int numofbeads, int imagesperblock, int beadsperblock) {
    return {CeilDiv(numofimages, imagesperblock), CeilDiv(numofbeads, beadsperblock), 1};
}

dev::Dim3 RadialGrid(int numofimages, int numofbeads, int radimagesperblock, int radbeadsperblock) {
    return {1, CeilDiv(numofimages, radimagesperblock), CeilDiv(numofbeads, radbeadsperblock)};
}

Frame MakeFrame(int T, int32_t imagesperblock, int32_t beadsperblock, int32_t radimagesperblock,
                int32_t radbeadsperblock, int ni, int rows, int cols, int nb, int32_t cross,
                int32_t crossthickness) {
    Frame f;
    f.T = T;
    f.ni = ni;
    f.rows = rows;
    f.cols = cols;
    f.nb = nb;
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

bool Allocate(const Frame& f, Buffers& d) {
    const std::size_t P = f.P, PN = P * f.N;
    // In this order; the first failure ends it.
    return Allocated(&d.beadstatus, f.nb) && Allocated(&d.x, f.nb) && Allocated(&d.y, f.nb) &&
           Allocated(&d.xout, P) && Allocated(&d.yout, P) && Allocated(&d.AvgXProfile, PN) &&
           Allocated(&d.AvgYProfile, PN) && Allocated(&d.XSpectrum, PN) &&
           Allocated(&d.YSpectrum, PN) && Allocated(&d.xfit, P) && Allocated(&d.yfit, P) &&
           Allocated(&d.xdelta, P) && Allocated(&d.ydelta, P) && Allocated(&d.XWindow, f.N) &&
           Allocated(&d.YWindow, f.N) && Allocated(&d.LowPass, f.N) &&
           Allocated(&d.radinprofile, PN) && UploadLateralTables(f.N, d);
}

bool CopyIn(const Frame& f, Buffers& d, const int32_t* x, const int32_t* y,
            const std::vector<unsigned char>& status) {
    return Copied(d.beadstatus, status.data(), f.nb) && Copied(d.x, x, f.nb * 4u) &&
           Copied(d.y, y, f.nb * 4u);
}

std::string ElementLimitProblem(long long pairs, int cross, const std::string& what) {
    const long long limit = 2147483647ll;
    if (pairs * cross > limit) return what + " x cross exceeds 2^31 - 1";
    if (pairs * cross * cross > limit) return what + " x cross x cross exceeds 2^31 - 1";
    return "";
}

bool StageImages(const Frame& f, Buffers& d, const void* pixels, std::size_t pitch, int capacity) {
    const std::size_t row = static_cast<std::size_t>(f.cols) * f.pixelbytes;
    const std::size_t height = static_cast<std::size_t>(f.ni) * f.rows;
    // Wide pixels off their alignment cannot be read where they lie: packed rows are copied
    // as one block, which puts them on the staging buffer's alignment.
    const bool misaligned = reinterpret_cast<std::uintptr_t>(pixels) % f.pixelbytes != 0;
    const bool staged = dev::NeedsStaging(pitch, row);
    if ((staged || misaligned) && d.frames == nullptr &&
        !Allocated(&d.frames, row * f.rows * static_cast<std::size_t>(capacity)))
        return false;
    if (staged || !misaligned)
        return dev::StageRows(pixels, pitch, row, height, d.frames, &d.image) == dev::Success;
    if (!Copied(d.frames, pixels, row * height)) return false;
    d.image = d.frames;
    return true;
}

bool SetUp(const Frame& f, Buffers& d, Image** image, const int32_t* x, const int32_t* y,
           const std::vector<unsigned char>& status) {
    const std::size_t row = static_cast<std::size_t>(f.cols) * f.pixelbytes;
    return StageImages(f, d, Elements(image, 3), row, f.ni) &&
           Allocate(f, d) && CopyIn(f, d, x, y, status);
}

Buffers::~Buffers() { TearDown(*this); }

void TearDown(Buffers& d) {
    const auto freeInOrder = [](auto*&... buffers) {
        ((dev::Free(buffers), buffers = nullptr), ...);
    };
    freeInOrder(d.quadrantweights, d.quadrantprofiles, d.quadrantbins, d.xfit, d.yfit, d.xdelta, d.ydelta, d.LowPass, d.YWindow, d.XWindow, d.YSpectrum,
                d.XSpectrum, d.AvgYProfile, d.AvgXProfile, d.cosband, d.amplitudes, d.Real,
                d.corkscrews, d.forgetradius, d.AmpCol, d.CorkCol, d.RealRow, d.RealCol,
                d.CosBandStart, d.RealStart, d.AmpStart, d.CorkStart, d.zout, d.radinprofile,
                d.radprofileout, d.frames, d.yout, d.xout, d.y, d.x, d.beadstatus);
    d.image = nullptr;
}
