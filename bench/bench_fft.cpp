// Batched forward transforms of the device layer at the lengths the tracker uses (cross 64:
// 64 lateral, 63 radial), in place and out of place, against batch size and worker threads.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>
#include <tbb/info.h>

#include <random>
#include <vector>

#include "device/device.h"

namespace {

std::vector<dev::Complex> Signal(std::size_t count) {
    std::mt19937 gen(12345);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<dev::Complex> v(count);
    for (dev::Complex& c : v) c = {value(gen), value(gen)};
    return v;
}

// Repeated in-place forward transforms grow the values by about sqrt(n) each; refilling the
// buffer this often keeps them far from overflow, and the refill is not timed.
constexpr int kRefillEvery = 16;

void Transforms(benchmark::State& state, bool inPlace) {
    const int n = static_cast<int>(state.range(0));
    const int batch = static_cast<int>(state.range(1));
    const tbb::global_control workers(tbb::global_control::max_allowed_parallelism,
                                      static_cast<std::size_t>(state.range(2)));
    const std::size_t count = static_cast<std::size_t>(n) * batch;
    const std::size_t bytes = count * sizeof(dev::Complex);
    const std::vector<dev::Complex> host = Signal(count);
    dev::Complex *in = nullptr, *out = nullptr;
    dev::Alloc(&in, count);
    dev::Alloc(&out, count);
    dev::CopyToDevice(in, host.data(), bytes);
    dev::FftPlan* plan = dev::FftPlanC2C(n, batch);
    dev::Complex* target = inPlace ? in : out;
    dev::FftExecC2C(plan, in, target, dev::FftForward);

    int sinceRefill = 0;
    for (auto _ : state) {
        if (inPlace && ++sinceRefill == kRefillEvery) {
            state.PauseTiming();
            dev::CopyToDevice(in, host.data(), bytes);
            sinceRefill = 0;
            state.ResumeTiming();
        }
        dev::FftExecC2C(plan, in, target, dev::FftForward);
        benchmark::DoNotOptimize(target);
        benchmark::ClobberMemory();
    }
    state.counters["transforms/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * batch, benchmark::Counter::kIsRate);

    dev::FftDestroy(plan);
    dev::Free(in);
    dev::Free(out);
    if (dev::GetLastError() != dev::Success) state.SkipWithError("device layer reported an error");
}

void ForwardInPlace(benchmark::State& state) { Transforms(state, true); }
void ForwardOutOfPlace(benchmark::State& state) { Transforms(state, false); }

// Lengths 64 and 63, batches 40 to 100000, and 1, 2, 4 and all worker threads.
void Shapes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"n", "batch", "threads"});
    std::vector<int> threads = {1, 2, 4};
    const int all = tbb::info::default_concurrency();
    if (all > 4) threads.push_back(all);
    for (int n : {64, 63})
        for (int batch : {40, 1000, 10000, 100000})
            for (int t : threads)
                if (t <= all) b->Args({n, batch, t});
    b->UseRealTime();
}

BENCHMARK(ForwardInPlace)->Apply(Shapes);
BENCHMARK(ForwardOutOfPlace)->Apply(Shapes);

}  // namespace

BENCHMARK_MAIN();
