// Batched complex transforms of the device layer against a direct DFT in double precision:
// lengths and batches that split unevenly over worker threads, both directions, in place and
// out of place, and one plan shared by several host threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <latch>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "device/device.h"
#include "device_buffers.h"

namespace {

using Sequence = std::vector<std::complex<double>>;

// Sequence p of a batch of length-n sequences, widened to double.
Sequence Widen(const std::vector<dev::Complex>& batch, int n, int p) {
    Sequence s(n);
    for (int k = 0; k < n; ++k) {
        const dev::Complex c = batch[static_cast<std::size_t>(p) * n + k];
        s[k] = {c.x, c.y};
    }
    return s;
}

// Sum over p of weight[p] times sequence p.
Sequence WeightedSum(const std::vector<dev::Complex>& batch, int n,
                     const std::vector<double>& weight) {
    Sequence s(n, 0.0);
    for (std::size_t p = 0; p < weight.size(); ++p)
        for (int k = 0; k < n; ++k) {
            const dev::Complex c = batch[p * n + k];
            s[k] += weight[p] * std::complex<double>(c.x, c.y);
        }
    return s;
}

// Random weights of magnitude 0.5 to 1 and random sign, so that any one wrong sequence shows.
std::vector<double> RandomWeights(int count, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> magnitude(0.5, 1.0);
    std::vector<double> w(count);
    for (double& v : w) v = (gen() % 2 ? 1.0 : -1.0) * magnitude(gen);
    return w;
}

// Unnormalised DFT: sum over j of x[j] e^(dir 2 pi i j k / n). Plain real arithmetic keeps
// it quick in unoptimised sanitizer builds.
Sequence DirectDft(const Sequence& x, dev::FftDirection dir) {
    const int n = static_cast<int>(x.size());
    std::vector<double> c(n), s(n);
    for (int m = 0; m < n; ++m) {
        const double angle = static_cast<int>(dir) * 2.0 * std::numbers::pi * m / n;
        c[m] = std::cos(angle);
        s[m] = std::sin(angle);
    }
    Sequence out(n);
    for (int k = 0; k < n; ++k) {
        double re = 0.0, im = 0.0;
        for (int j = 0; j < n; ++j) {
            const int m = static_cast<int>((1ll * j * k) % n);
            re += x[j].real() * c[m] - x[j].imag() * s[m];
            im += x[j].real() * s[m] + x[j].imag() * c[m];
        }
        out[k] = {re, im};
    }
    return out;
}

// Single-precision transforms of inputs in [-1, 1] stay well within this many units of
// float rounding of the output scale sqrt(n).
double Tolerance(int n) { return 16.0 * 6e-8 * std::sqrt(n) * (1.0 + std::log2(n)); }

double MaxError(const Sequence& got, const Sequence& want) {
    double worst = 0.0;
    for (std::size_t k = 0; k < got.size(); ++k) worst = std::max(worst, std::abs(got[k] - want[k]));
    return worst;
}

bool SameBytes(const std::vector<dev::Complex>& a, const std::vector<dev::Complex>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0;
}

// A device buffer with guard elements on both sides, to see writes outside the batch.
struct GuardedBuffer {
    static constexpr std::size_t kGuard = 4;
    static constexpr dev::Complex kFill = {-777.0f, 555.0f};
    dev::Complex* base = nullptr;
    std::size_t count = 0;

    explicit GuardedBuffer(const std::vector<dev::Complex>& contents) : count(contents.size()) {
        std::vector<dev::Complex> all(count + 2 * kGuard, kFill);
        std::copy(contents.begin(), contents.end(), all.begin() + kGuard);
        EXPECT_EQ(dev::Alloc(&base, all.size()), dev::Success);
        EXPECT_EQ(dev::CopyToDevice(base, all.data(), all.size() * sizeof(dev::Complex)),
                  dev::Success);
    }
    ~GuardedBuffer() { dev::Free(base); }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    dev::Complex* data() const { return base + kGuard; }
    std::vector<dev::Complex> All() const {
        std::vector<dev::Complex> all(count + 2 * kGuard);
        EXPECT_EQ(dev::CopyToHost(all.data(), base, all.size() * sizeof(dev::Complex)),
                  dev::Success);
        return all;
    }
    std::vector<dev::Complex> Contents() const {
        const std::vector<dev::Complex> all = All();
        return {all.begin() + kGuard, all.end() - kGuard};
    }
    bool GuardsIntact() const {
        const std::vector<dev::Complex> all = All();
        for (std::size_t k = 0; k < kGuard; ++k)
            for (const dev::Complex& g : {all[k], all[all.size() - 1 - k]})
                if (g.x != kFill.x || g.y != kFill.y) return false;
        return true;
    }
};

class FftAgainstDirectDft : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(FftAgainstDirectDft, BothDirectionsInAndOutOfPlace) {
    const auto [n, batch] = GetParam();
    const std::vector<dev::Complex> input =
        RandomComplexes(static_cast<std::size_t>(n) * batch, 1000u * n + batch, 1.0f);
    dev::FftPlan* plan = dev::FftPlanC2C(n, batch);
    ASSERT_NE(plan, nullptr);
    for (dev::FftDirection dir : {dev::FftForward, dev::FftInverse}) {
        SCOPED_TRACE(dir == dev::FftForward ? "forward" : "inverse");
        GuardedBuffer in(input), out(std::vector<dev::Complex>(input.size(), {0, 0}));
        dev::FftExecC2C(plan, in.data(), out.data(), dir);
        const std::vector<dev::Complex> outOfPlace = out.Contents();
        EXPECT_TRUE(SameBytes(in.Contents(), input)) << "out-of-place input changed";
        EXPECT_TRUE(in.GuardsIntact());
        EXPECT_TRUE(out.GuardsIntact());

        GuardedBuffer inPlace(input);
        dev::FftExecC2C(plan, inPlace.data(), inPlace.data(), dir);
        const std::vector<dev::Complex> inPlaceResult = inPlace.Contents();
        EXPECT_TRUE(inPlace.GuardsIntact());

        for (int p : {0, batch / 2, batch - 1}) {
            const Sequence want = DirectDft(Widen(input, n, p), dir);
            EXPECT_LE(MaxError(Widen(outOfPlace, n, p), want), Tolerance(n))
                << "out of place, sequence " << p;
            EXPECT_LE(MaxError(Widen(inPlaceResult, n, p), want), Tolerance(n))
                << "in place, sequence " << p;
        }
        // By linearity a weighted sum of the outputs is the transform of the same weighted
        // sum of the inputs: one direct DFT checks every sequence of the batch.
        const std::vector<double> weight = RandomWeights(batch, n + 7u * batch);
        const Sequence want = DirectDft(WeightedSum(input, n, weight), dir);
        const double tolerance = Tolerance(n) * std::sqrt(batch);
        EXPECT_LE(MaxError(WeightedSum(outOfPlace, n, weight), want), tolerance) << "out of place";
        EXPECT_LE(MaxError(WeightedSum(inPlaceResult, n, weight), want), tolerance) << "in place";
    }
    dev::FftDestroy(plan);
}

INSTANTIATE_TEST_SUITE_P(LengthsAndBatches, FftAgainstDirectDft,
                         ::testing::Combine(::testing::Values(1, 2, 5, 7, 63, 64, 128, 1000),
                                            ::testing::Values(1, 3, 40, 1001)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
                             return "n" + std::to_string(std::get<0>(info.param)) + "_batch" +
                                    std::to_string(std::get<1>(info.param));
                         });

// Four host threads start on one fresh plan together, so the first uses of each direction
// and placement also meet in the planner. Every round of every thread is checked.
TEST(FftPlanShared, ConcurrentUseFromHostThreadsOnDifferentBuffers) {
    const int n = 64, batch = 1001, threads = 4, rounds = 3;
    const auto directionOf = [](int t) { return t % 2 == 0 ? dev::FftForward : dev::FftInverse; };
    const std::vector<double> weight = RandomWeights(batch, 5);
    std::vector<std::vector<dev::Complex>> inputs;
    std::vector<Sequence> wanted;
    for (int t = 0; t < threads; ++t) {
        inputs.push_back(RandomComplexes(static_cast<std::size_t>(n) * batch, 77u + t, 1.0f));
        wanted.push_back(DirectDft(WeightedSum(inputs[t], n, weight), directionOf(t)));
    }
    std::vector<double> worst(threads, 0.0);
    std::vector<char> inputKept(threads, 0);
    dev::FftPlan* plan = dev::FftPlanC2C(n, batch);
    ASSERT_NE(plan, nullptr);

    std::latch start(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            const std::vector<dev::Complex>& input = inputs[t];
            GuardedBuffer in(input), out(input), same(input);
            start.arrive_and_wait();
            for (int r = 0; r < rounds; ++r) {
                dev::CopyToDevice(same.data(), input.data(), input.size() * sizeof input[0]);
                const bool outFirst = (t + r) % 2 == 0;
                if (outFirst) dev::FftExecC2C(plan, in.data(), out.data(), directionOf(t));
                dev::FftExecC2C(plan, same.data(), same.data(), directionOf(t));
                if (!outFirst) dev::FftExecC2C(plan, in.data(), out.data(), directionOf(t));
                for (const GuardedBuffer* b : {&out, &same})
                    worst[t] = std::max(worst[t],
                                        MaxError(WeightedSum(b->Contents(), n, weight), wanted[t]));
            }
            inputKept[t] = SameBytes(in.Contents(), input);
        });
    for (std::thread& th : pool) th.join();
    dev::FftDestroy(plan);

    for (int t = 0; t < threads; ++t) {
        EXPECT_TRUE(inputKept[t]) << "host thread " << t;
        EXPECT_LE(worst[t], Tolerance(n) * std::sqrt(batch)) << "host thread " << t;
    }
}

// The frame passes on whatever plan creation gave, so a missing plan must do nothing.
// Plans of the same shape made one after another, the later ones reusing what the earlier
// made, transform to the same bits; so do plans of other shapes made in between.
TEST(FftPlan, LaterPlansOfTheSameShapeGiveTheSameBits) {
    const std::vector<dev::Complex> input = RandomComplexes(64 * 700, 5, 10.0f);
    const auto transform = [&](int n, int batch) {
        DeviceBuffer<dev::Complex> in(input), out(std::vector<dev::Complex>(input.size()));
        dev::FftPlan* plan = dev::FftPlanC2C(n, batch);
        dev::FftExecC2C(plan, in.ptr, out.ptr, dev::FftForward);
        dev::FftExecC2C(plan, out.ptr, out.ptr, dev::FftInverse);
        dev::FftDestroy(plan);
        return out.Read();
    };
    const std::vector<dev::Complex> first = transform(64, 700);
    EXPECT_TRUE(SameBytes(transform(64, 700), first));
    transform(64, 3);
    transform(63, 700);
    EXPECT_TRUE(SameBytes(transform(64, 700), first));
}

#if defined(VANDREL_BACKEND_CPU)
// The CPU backend splits a batch into chunks that depend on its size, run on as many workers
// as there are; a sequence transforms to the same bits in every batch of two or more it can be
// part of, so that no split moves a result. Lengths of the arms and their self-convolutions at
// several crosses, batches from two to several chunks of the largest size, with a lone
// sequence left over.
TEST(FftPlan, ASequenceHasTheSameBitsInEveryBatchOfTwoOrMore) {
    for (int n : {32, 63, 64, 127, 385})
        for (int batch : {3, 17, 100, 513, 1025}) {
            SCOPED_TRACE(testing::Message() << "length " << n << ", batch " << batch);
            const std::vector<dev::Complex> input = RandomComplexes(static_cast<std::size_t>(n) * batch, n + batch, 10.0f);
            for (const bool inPlace : {false, true}) {
                const auto transform = [&](int first, int count) {
                    std::vector<dev::Complex> part(input.begin() + static_cast<std::ptrdiff_t>(first) * n,
                                                   input.begin() + static_cast<std::ptrdiff_t>(first + count) * n);
                    DeviceBuffer<dev::Complex> in(part), out(std::vector<dev::Complex>(part.size()));
                    const dev::FftPlanPtr plan(dev::FftPlanC2C(n, count));
                    dev::FftExecC2C(plan.get(), in.ptr, inPlace ? in.ptr : out.ptr, dev::FftForward);
                    return (inPlace ? in : out).Read();
                };
                const std::vector<dev::Complex> whole = transform(0, batch);
                // Pairs from the start, the last one ending at the batch's end.
                int differing = 0;
                for (int first = 0; first < batch; first += 2) {
                    first = std::min(first, batch - 2);
                    const std::vector<dev::Complex> pair = transform(first, 2);
                    differing += std::memcmp(pair.data(), whole.data() + static_cast<std::size_t>(first) * n,
                                             pair.size() * sizeof(dev::Complex)) != 0;
                }
                EXPECT_EQ(differing, 0) << (inPlace ? "in place" : "out of place");
            }
        }
}
#endif

TEST(FftPlan, EmptyOrNegativeShapeHasNoPlanAndNoPlanDoesNothing) {
    for (const auto& [n, batch] : {std::pair{0, 1}, {0, 40}, {-1, 1}, {64, 0}, {64, -3}})
        EXPECT_EQ(dev::FftPlanC2C(n, batch), nullptr) << "n " << n << ", batch " << batch;
    const std::vector<dev::Complex> input = RandomComplexes(8, 3, 1.0f);
    GuardedBuffer buffer(input);
    dev::FftExecC2C(nullptr, buffer.data(), buffer.data(), dev::FftForward);
    dev::FftDestroy(nullptr);
    EXPECT_TRUE(SameBytes(buffer.Contents(), input));
}

#if defined(TRACKER_FAULT_INJECTION)
// A transform made to fail writes nothing, out of place or in place, and is the thread's last
// error with its own text; the next one runs.
TEST(FftExec, FailedTransformWritesNothingAndIsTheLastError) {
    const std::vector<dev::Complex> input = RandomComplexes(16 * 3, 8, 1.0f);
    GuardedBuffer in(input), out(std::vector<dev::Complex>(input.size()));
    const dev::FftPlanPtr plan(dev::FftPlanC2C(16, 3));
    for (GuardedBuffer* target : {&out, &in}) {
        const std::vector<dev::Complex> before = target->All();
        dev::InjectFault(dev::Operation::Transform, 1);
        dev::FftExecC2C(plan.get(), in.data(), target->data(), dev::FftForward);
        const dev::Error e = dev::GetLastError();
        EXPECT_EQ(e, dev::ErrorTransformExecution);
        EXPECT_STREQ(dev::GetErrorString(e), "transform execution failed (CUFFT_EXEC_FAILED)");
        EXPECT_TRUE(SameBytes(target->All(), before));
    }
    dev::FftExecC2C(plan.get(), in.data(), out.data(), dev::FftForward);
    EXPECT_EQ(dev::GetLastError(), dev::Success);
    EXPECT_FALSE(SameBytes(out.Contents(), std::vector<dev::Complex>(input.size())));
}
#endif

}  // namespace
