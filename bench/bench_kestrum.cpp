// Library Kestrum: calls per second at cross 64 with 100 calibration slices, on one host
// thread and on every core (each thread its own bead), and the cost of the six FFT plans
// that every call creates and destroys.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "axial.h"
#include "fftwplans.h"
#include "kestrum.h"

namespace {

constexpr int kCross = 64, kThickness = 3, kForget = 2, kSlices = 100, kSize = 96;
constexpr int kRough = kSize / 2, kRadii = kCross / 2 - kForget;

struct Block {
    std::vector<unsigned char> bytes;
    void* data;
};

template <typename E>
Block MakeBlock(std::vector<int32_t> dims, const std::vector<E>& elements) {
    Block b{std::vector<unsigned char>(4 * dims.size() + sizeof(E) * elements.size()), nullptr};
    std::memcpy(b.bytes.data(), dims.data(), 4 * dims.size());
    std::memcpy(b.bytes.data() + 4 * dims.size(), elements.data(), sizeof(E) * elements.size());
    b.data = b.bytes.data();
    return b;
}

template <typename T>
T** Handle(Block& b) {
    return reinterpret_cast<T**>(&b.data);
}

double SlicePeriod(double slice) { return 6 + 0.04 * slice; }

// A ring bead 100 + 50 cos(2 pi r / period) exp(-r / 20) sampled at the pixel centres.
Block BeadImage(double cx, double cy, double period) {
    std::vector<double> pixels(size_t(kSize) * kSize);
    for (int r = 0; r < kSize; ++r)
        for (int c = 0; c < kSize; ++c) {
            const double d = std::hypot(c - cx, r - cy);
            pixels[size_t(r) * kSize + c] =
                100 + 50 * std::cos(2 * M_PI * d / period) * std::exp(-d / 20);
        }
    return MakeBlock<double>({kSize, kSize}, pixels);
}

struct Tables {
    Block real, amplitudes, corkscrews, bandpass;
};

// One row per slice: the filtered Calibration profile of a bead of that slice's period.
Tables MakeTables() {
    std::vector<kestrum::Complex> bp(kCross - 1, kestrum::Complex{0, 0});
    for (int j = 1; j <= 20; ++j) bp[size_t(j)] = {2, 0};
    Tables t;
    t.bandpass = MakeBlock<kestrum::Complex>({kCross - 1}, bp);
    std::vector<double> real, amp;
    std::vector<kestrum::Complex> cork;
    for (int s = 0; s < kSlices; ++s) {
        Block image = BeadImage(kRough + 0.2, kRough - 0.3, SlicePeriod(s));
        Block profile = MakeBlock<double>({kCross / 2}, std::vector<double>(kCross / 2));
        double x, y;
        Calibration(kRough, kRough, kCross, kThickness, Handle<Array2d>(image), &x, &y,
                    Handle<Array1d>(profile));
        std::vector<double> p(kCross / 2), re(kRadii);
        std::memcpy(p.data(), profile.bytes.data() + 4, sizeof(double) * p.size());
        std::vector<kestrum::Complex> z(kRadii);
        kestrum::FilterRadialProfile(kCross, kForget, p.data(), re.data(), z.data(),
                                     Handle<Array1dComplex>(t.bandpass));
        real.insert(real.end(), re.begin(), re.end());
        cork.insert(cork.end(), z.begin(), z.end());
        for (const kestrum::Complex& c : z) amp.push_back(std::hypot(c.re, c.im));
    }
    t.real = MakeBlock<double>({kSlices, kRadii}, real);
    t.amplitudes = MakeBlock<double>({kSlices, kRadii}, amp);
    t.corkscrews = MakeBlock<kestrum::Complex>({kSlices, kRadii}, cork);
    return t;
}

void KestrumCalls(benchmark::State& state) {
    static Tables tables = MakeTables();  // built once, by the first thread that gets here
    const int b = state.thread_index();
    Block image =
        BeadImage(kRough + 0.03 * b - 0.4, kRough - 0.02 * b + 0.3, SlicePeriod(10 + 0.7 * b));
    XYZTrackInData in{kRough,
                      kRough,
                      kCross,
                      kThickness,
                      kForget,
                      Handle<Array2d>(image),
                      Handle<Array2d>(tables.real),
                      Handle<Array2d>(tables.amplitudes),
                      Handle<Array1dComplex>(tables.bandpass),
                      Handle<Array2dComplex>(tables.corkscrews)};
    int32_t index;
    double x, y, z;
    for (auto _ : state) {
        Kestrum(in, XYZTrackOutData{&index, &x, &y, &z});
        benchmark::DoNotOptimize(z);
    }
    if (index < 0 || !std::isfinite(z)) state.SkipWithError("the bead was not measured");
    state.SetItemsProcessed(state.iterations());
}

// The six plans of one call (four measured real plans of cross points, two estimated complex
// plans of cross - 1 points), created and destroyed as a call does, without any transform.
void PlansOnly(benchmark::State& state) {
    const int n = kCross, l = kCross - 1;
    double* bx = static_cast<double*>(fftw_malloc(sizeof(double) * n));
    double* by = static_cast<double*>(fftw_malloc(sizeof(double) * n));
    fftw_complex* sx = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * (n / 2 + 1)));
    fftw_complex* sy = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * (n / 2 + 1)));
    fftw_complex* a = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * l));
    fftw_complex* c = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * l));
    for (auto _ : state) {
        fftw_plan plans[6] = {kestrum::PlanRealToComplex(n, bx, sx),
                              kestrum::PlanComplexToReal(n, sx, bx),
                              kestrum::PlanRealToComplex(n, by, sy),
                              kestrum::PlanComplexToReal(n, sy, by),
                              kestrum::PlanComplex(l, a, c, FFTW_FORWARD),
                              kestrum::PlanComplex(l, c, a, FFTW_BACKWARD)};
        for (fftw_plan p : plans) kestrum::DestroyPlan(p);
    }
    state.SetItemsProcessed(state.iterations());
    for (void* p : {static_cast<void*>(bx), static_cast<void*>(by), static_cast<void*>(sx),
                    static_cast<void*>(sy), static_cast<void*>(a), static_cast<void*>(c)})
        fftw_free(p);
}

const int kCores = int(std::max(1u, std::thread::hardware_concurrency()));

}  // namespace

BENCHMARK(KestrumCalls)->Threads(1)->Threads(kCores)->UseRealTime();
BENCHMARK(PlansOnly)->Threads(1)->Threads(kCores)->UseRealTime();

BENCHMARK_MAIN();
