// Library Trackcal: calibration slices built per second from camera-like Z-stacks (16-bit
// frames of one bead, several frames per slice), against frame size, and peak memory. The
// builder averages only the pixels near the bead, but holds a double copy of a whole frame.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstring>
#include <random>
#include <vector>

#include "beadmodel.h"
#include "trackcal.h"

namespace {

constexpr int kCross = 64, kPatch = 96, kSlices = 10;

double PeakMB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024.0;
}

// Slice s: a side x side frame of background, 100 x 256, with a rendered bead patch at its
// centre, the bead at height 4 + s.
std::vector<std::vector<uint16_t>> Slices(int side) {
    synth::BeadParams p;
    std::mt19937_64 rng(3);
    std::vector<std::vector<uint16_t>> slices;
    for (int s = 0; s < kSlices; ++s) {
        const std::vector<uint8_t> patch = synth::Render(p, kPatch, kPatch, {{47.3, 48.6, 4.0 + s}}, rng);
        std::vector<uint16_t> frame(size_t(side) * side, uint16_t(100 * 256));
        const int origin = side / 2 - kPatch / 2;
        for (int r = 0; r < kPatch; ++r)
            for (int c = 0; c < kPatch; ++c)
                frame[size_t(origin + r) * side + origin + c] = uint16_t(patch[size_t(r) * kPatch + c] * 256);
        slices.push_back(std::move(frame));
    }
    return slices;
}

void BuildTables(benchmark::State& state) {
    const int side = static_cast<int>(state.range(0)), perSlice = static_cast<int>(state.range(1));
    const std::vector<std::vector<uint16_t>> slices = Slices(side);
    std::vector<const void*> frames;
    for (const std::vector<uint16_t>& s : slices) frames.insert(frames.end(), perSlice, s.data());
    std::vector<double> band(kCross - 1);
    TrackcalRingBandPass(kCross, synth::BeadParams{}.wavelength, band.data(), kCross - 1);
    int32_t radii = 0, elements = 0;
    TrackcalTableSize(kCross, 2, kSlices, &radii, &elements);
    std::vector<double> real(elements), amplitudes(elements), corkscrews(2 * size_t(elements));
    std::vector<double> xcentre(kSlices), ycentre(kSlices);
    const int centre = side / 2 - kPatch / 2 + 48;
    for (auto _ : state) {
        const int32_t status = TrackcalBuildTables(
            frames.data(), TRACKCAL_UINT16, side, side, side * 2, kSlices, perSlice, centre, centre, kCross, 1, 2,
            TRACKCAL_VANDREL, band.data(), kCross - 1, real.data(), amplitudes.data(), corkscrews.data(),
            elements, xcentre.data(), ycentre.data(), kSlices);
        if (status != TRACKCAL_OK) state.SkipWithError(TrackcalMessage());
    }
    state.counters["slices/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kSlices, benchmark::Counter::kIsRate);
    state.counters["peakMB"] = PeakMB();
}

}  // namespace

// Arguments: frame side in pixels, frames per slice.
BENCHMARK(BuildTables)
    ->ArgsProduct({{128, 512, 2048}, {1, 4}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
