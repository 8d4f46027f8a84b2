// Throughput of library Vandrel on the CPU backend: the lateral phase alone and whole calls,
// in ROIs (image, bead pairs) per second, with all cores and with one, and peak memory.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>
#include <tbb/info.h>
#include <sys/resource.h>

#include <cstring>
#include <memory>
#include <random>

#include "beadmodel.h"
#include "vandrelbatch.h"
#include "main.h"

namespace {

constexpr int kCross = 64, kTile = 64;

// One rendered bead patch tiled into a grid: beads x beads-per-row tiles per image, the
// patch shifted by a different sub-pixel offset in every image.
std::vector<uint8_t> TiledImages(int images, int beads, int& rows, int& cols) {
    const int perRow = std::min(beads, 10);
    rows = kTile * ((beads + perRow - 1) / perRow);
    cols = kTile * perRow;
    constexpr int kPatches = 8;
    std::mt19937_64 rng(7);
    synth::BeadParams p;
    std::vector<std::vector<uint8_t>> patches;
    for (int k = 0; k < kPatches; ++k)
        patches.push_back(synth::Render(p, kTile, kTile, {{31.6 + 0.1 * k, 32.3 - 0.05 * k, 8.0 + k}}, rng));
    std::vector<uint8_t> px(static_cast<std::size_t>(images) * rows * cols);
    for (int i = 0; i < images; ++i)
        for (int b = 0; b < beads; ++b) {
            const std::vector<uint8_t>& patch = patches[(i + b) % kPatches];
            const int r0 = kTile * (b / perRow), c0 = kTile * (b % perRow);
            for (int r = 0; r < kTile; ++r)
                std::memcpy(&px[(static_cast<std::size_t>(i) * rows + r0 + r) * cols + c0],
                            &patch[static_cast<std::size_t>(r) * kTile], kTile);
        }
    return px;
}

// Tables of 100 slices built for Vandrel from a simulated Z-stack of the model's bead.
VandrelTables Tables() { return synth::VandrelCalibration(synth::ModelTables({}, {}, kTile, kCross, 6)); }

std::unique_ptr<HostBatch> MakeBatch(int images, int beads) {
    int rows = 0, cols = 0;
    std::vector<uint8_t> px = TiledImages(images, beads, rows, cols);
    const int perRow = std::min(beads, 10);
    std::vector<int32_t> x, y;
    for (int b = 0; b < beads; ++b) {
        x.push_back(kTile * (b % perRow) + 32);
        y.push_back(kTile * (b / perRow) + 32);
    }
    return std::make_unique<HostBatch>(x, y, images, rows, cols, px,
                                       std::vector<VandrelTables>(beads, Tables()), kCross, 1);
}

double PeakMB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024.0;
}

// The worker threads a benchmark may use: its third argument, 0 standing for all cores.
tbb::global_control Workers(const benchmark::State& state) {
    const int n = state.range(2) == 0 ? tbb::info::default_concurrency() : static_cast<int>(state.range(2));
    return tbb::global_control(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(n));
}

void Report(benchmark::State& state, int pairs) {
    state.SetItemsProcessed(state.iterations() * pairs);
    state.counters["ROIs/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * pairs,
                                                  benchmark::Counter::kIsRate);
    state.counters["peakMB"] = PeakMB();
}

void LateralPhaseOnly(benchmark::State& state) {
    const int images = static_cast<int>(state.range(0)), beads = static_cast<int>(state.range(1));
    const tbb::global_control workers = Workers(state);
    auto batch = MakeBatch(images, beads);
    CallBlocks& k = batch->blocks;
    const VandrelCase& c = batch->file;
    const Frame f = MakeFrame(1024, 1, 1, 1, 1, c.images, c.rows, c.cols, beads, kCross, 1, PixelType::Uint8);
    const std::vector<unsigned char> status(beads, 1);
    for (auto _ : state) {
        TrackingPlan plan(f, LateralMethod::CrossArm, false);
        const bool ok = plan.StageImages(f, c.pixels.data(), c.cols) && plan.AllocateLateral() &&
                        plan.CopyIn(f, c.x.data(), c.y.data(), status) && plan.Plan(f) &&
                        plan.Lateral(f, k.xout.data() + 8, k.yout.data() + 8);
        benchmark::DoNotOptimize(ok);
    }
    Report(state, images * beads);
}

void WholeCall(benchmark::State& state) {
    const int images = static_cast<int>(state.range(0)), beads = static_cast<int>(state.range(1));
    const tbb::global_control workers = Workers(state);
    auto batch = MakeBatch(images, beads);
    for (auto _ : state) {
        batch->Track(1);
        batch->Call();
    }
    Report(state, images * beads);
}

}  // namespace

// Arguments: images, beads, threads (0 = all cores).
BENCHMARK(LateralPhaseOnly)
    ->ArgsProduct({{10}, {4}, {0, 1}})
    ->ArgsProduct({{100}, {100}, {0, 1}})
    ->ArgsProduct({{1000}, {100}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(WholeCall)
    ->ArgsProduct({{100, 1000}, {100}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
