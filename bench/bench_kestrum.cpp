// Library Kestrum: calls per second at cross 64 with 100 calibration slices, on one host
// thread and on every core (each thread its own bead).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <thread>

#include "beadmodel.h"
#include "benchbatch.h"
#include "calibtables.h"
#include "hostblocks.h"
#include "kestrum.h"

namespace {

constexpr int kCross = 64, kThickness = 3, kForget = 2, kSize = 96, kRough = kSize / 2;

// An input record on the shared tables, built once by the first thread that gets here. The
// handles are taken once, after the tables are in place; the threads only read them.
const XYZTrackInData& TablesInput() {
    static synth::KestrumTableBlocks tables = benchbatch::KestrumTables(kCross, kSize, kThickness, kForget);
    static const XYZTrackInData in = [] {
        XYZTrackInData r{};
        r.x = r.y = kRough;
        r.cross = kCross;
        r.crossthickness = kThickness;
        synth::SetKestrumTables(tables, kForget, r);
        return r;
    }();
    return in;
}

void KestrumCalls(benchmark::State& state) {
    XYZTrackInData in = TablesInput();
    const int b = state.thread_index();
    // Each thread its own camera image of the model's bead, with shot noise.
    std::mt19937_64 rng(100 + b);
    const synth::Bead bead{kRough + 0.03 * b - 0.4, kRough - 0.02 * b + 0.3,
                           synth::ZOfSlice(synth::ZRange{}, 10 + 0.7 * b)};
    synth::HostBlock image = synth::DoubleImageBlock(
        kSize, kSize, synth::ToDouble(synth::Render(synth::BeadParams{}, kSize, kSize, {bead}, rng)));
    in.image = synth::Handle<Array2d>(image);
    int32_t index;
    double x, y, z;
    for (auto _ : state) {
        Kestrum(in, XYZTrackOutData{&index, &x, &y, &z});
        benchmark::DoNotOptimize(z);
    }
    if (index < 0 || !std::isfinite(z)) state.SkipWithError("the bead was not measured");
    state.SetItemsProcessed(state.iterations());
}

const int kCores = int(std::max(1u, std::thread::hardware_concurrency()));

}  // namespace

BENCHMARK(KestrumCalls)->Threads(1)->Threads(kCores)->UseRealTime();

BENCHMARK_MAIN();
