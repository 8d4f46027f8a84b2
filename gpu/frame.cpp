// Launch shapes, set-up and teardown of the call frame.
#include "frame.h"

unsigned CeilDiv(unsigned a, unsigned b) { return (a - 1) / b + 1; }

dev::Dim3 ElementGrid(int n, int T) { return {static_cast<unsigned>(n / T + 1), 1, 1}; }

dev::Dim3 PairGrid(int numofimages, int numofbeads, int imagesperblock, int beadsperblock) {
    return {CeilDiv(numofimages, imagesperblock), CeilDiv(numofbeads, beadsperblock), 1};
}

dev::Dim3 RadialGrid(int numofimages, int numofbeads, int radimagesperblock, int radbeadsperblock) {
    return {1, CeilDiv(numofimages, radimagesperblock), CeilDiv(numofbeads, radbeadsperblock)};
}

Frame MakeFrame(int T, int32_t imagesperblock, int32_t beadsperblock, int32_t radimagesperblock,
                int32_t radbeadsperblock, Array1dInt** x, int32_t cross, int32_t crossthickness,
                Image** image) {
    Frame f;
    f.T = T;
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

bool SetUp(const Frame& f, Buffers& d, Image** image, Array1dInt** x, Array1dInt** y,
           const std::vector<unsigned char>& status) {
    const std::size_t P = f.P, PN = P * f.N;
    const std::size_t pixels = static_cast<std::size_t>(f.ni) * f.rows * f.cols;
    const auto allocated = [](auto** buffer, std::size_t count) {
        return dev::Alloc(buffer, count) == dev::Success;
    };
    const auto copied = [](void* to, const void* from, std::size_t bytes) {
        return dev::CopyToDevice(to, from, bytes) == dev::Success;
    };
    const auto mapped = [&](const void* host) {
        const void* device = nullptr;
        const bool ok = dev::MapInput(host, pixels, &device) == dev::Success;
        d.image = static_cast<const unsigned char*>(device);
        return ok;
    };
    // In this order; the first failure ends the set-up.
    return mapped(Elements(image, 3)) && allocated(&d.beadstatus, f.nb) &&
           allocated(&d.x, f.nb) && allocated(&d.y, f.nb) && allocated(&d.xout, P) &&
           allocated(&d.yout, P) && allocated(&d.AvgXProfile, PN) &&
           allocated(&d.AvgYProfile, PN) && allocated(&d.XSpectrum, PN) &&
           allocated(&d.YSpectrum, PN) && allocated(&d.xfit, P) && allocated(&d.yfit, P) &&
           allocated(&d.xdelta, P) && allocated(&d.ydelta, P) && allocated(&d.XWindow, f.N) &&
           allocated(&d.YWindow, f.N) && allocated(&d.LowPass, f.N) &&
           copied(d.beadstatus, status.data(), f.nb) && copied(d.x, Elements(x, 1), f.nb * 4u) &&
           copied(d.y, Elements(y, 1), f.nb * 4u);
}

Buffers::~Buffers() { TearDown(*this); }

void TearDown(Buffers& d) {
    const auto freeInOrder = [](auto*&... buffers) {
        ((dev::Free(buffers), buffers = nullptr), ...);
    };
    freeInOrder(d.xfit, d.yfit, d.xdelta, d.ydelta, d.LowPass, d.YWindow, d.XWindow, d.YSpectrum,
                d.XSpectrum, d.AvgYProfile, d.AvgXProfile, d.cosband, d.amplitudes, d.Real,
                d.corkscrews, d.forgetradius, d.AmpCol, d.CorkCol, d.RealRow, d.RealCol,
                d.CosBandStart, d.RealStart, d.AmpStart, d.CorkStart, d.zout, d.radprofileout,
                d.yout, d.xout, d.y, d.x, d.beadstatus);
    dev::UnmapInput(d.image);
    d.image = nullptr;
}
