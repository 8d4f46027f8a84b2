// Pair passes of the device layer on either backend: every step runs every work item of every
// pair exactly once and after the steps before it, whatever the pair count, launch shapes and
// worker count, also through a pass inside another; a step refused by its check runs for no
// pair while the others run; transforms in a pass give the bits of the whole batch; passes from
// several host threads at once; a pass of a single pair on the CPU backend runs on the calling
// thread alone, and only its pair's work items.
#include <gtest/gtest.h>
#if defined(VANDREL_BACKEND_CPU)
#include <tbb/global_control.h>
#endif

#include <atomic>
#include <cstring>
#include <ostream>
#include <thread>
#include <vector>

#include "kernel_launch.h"

namespace {

// The pair grid: each pair's item writes a value of its own and counts its runs.
HOSTDEV void MarkPair(const dev::Item& it, int numofimages, int numofbeads, int* runs, int* value) {
    const long long image = dev::GlobalX(it), bead = dev::GlobalY(it);
    if (image >= numofimages || bead >= numofbeads) return;
    const long long p = image * numofbeads + bead;
    runs[p] += 1;
    value[p] = static_cast<int>(3 * p + 1);
}

// Elements, `per` of each pair: each reads its pair's value from the step before.
HOSTDEV void MarkElements(const dev::Item& it, long long per, long long elements, const int* value, int* runs,
                          int* seen) {
    for (long long e = dev::GlobalX(it); e < elements; e += dev::TotalX(it)) {
        runs[e] += 1;
        seen[e] = value[e / per];
    }
}

// Radial lanes: every lane of a pair leaves a value in its pair's part of the block scratch,
// then lane 0 adds them and its pair's value from the first step.
HOSTDEV long long LanesPair(const dev::Item& it, int numofimages, int numofbeads) {
    const unsigned imageblocks = (unsigned(numofimages) + it.blockDim.y - 1) / it.blockDim.y;
    const long long image = 1ll * it.blockIdx.x % imageblocks * it.blockDim.y + it.threadIdx.y;
    const long long bead = 1ll * it.blockIdx.x / imageblocks * it.blockDim.z + it.threadIdx.z;
    return image < numofimages && bead < numofbeads ? image * numofbeads + bead : -1;
}

HOSTDEV int* LanesOf(const dev::Item& it) {
    return static_cast<int*>(it.scratch) + (it.threadIdx.z * it.blockDim.y + it.threadIdx.y) * it.blockDim.x;
}

HOSTDEV void FillLanes(const dev::Item& it, int numofimages, int numofbeads, const int*, int*, int* runs) {
    const long long p = LanesPair(it, numofimages, numofbeads);
    if (p < 0) return;
    LanesOf(it)[it.threadIdx.x] = static_cast<int>(p * 1000 + it.threadIdx.x);
    runs[p * it.blockDim.x + it.threadIdx.x] += 1;
}

HOSTDEV void SumLanes(const dev::Item& it, int numofimages, int numofbeads, const int* value, int* sum, int*) {
    const long long p = LanesPair(it, numofimages, numofbeads);
    if (p < 0 || it.threadIdx.x != 0) return;
    int s = value[p];
    for (unsigned x = 0; x < it.blockDim.x; ++x) s += LanesOf(it)[x];
    sum[p] = s;
}

struct PassCase {
    int images, beads;
    dev::Dim3 pairBlock;
    unsigned elementBlock, per;
    dev::Dim3 lanesBlock;
};

std::ostream& operator<<(std::ostream& os, const PassCase& c) {
    return os << c.images << " x " << c.beads << ", pair block " << c.pairBlock.x << " x " << c.pairBlock.y
              << ", element block " << c.elementBlock << ", " << c.per << " per pair, lanes block "
              << c.lanesBlock.x << " x " << c.lanesBlock.y << " x " << c.lanesBlock.z;
}

template <class T>
std::vector<T> Zeros(long long count) {
    return std::vector<T>(static_cast<std::size_t>(count));
}

unsigned Blocks(long long items, unsigned per) { return static_cast<unsigned>((items + per - 1) / per); }

void RegisterKernels() {
    RegisterTestKernel<MarkPair>("MarkPair");
    RegisterTestKernel<MarkElements>("MarkElements");
    RegisterTestKernel<FillLanes>("FillLanes");
}

class PairPass : public ::testing::TestWithParam<PassCase> {
protected:
    static void SetUpTestSuite() { RegisterKernels(); }
};

class PairPassSteps : public ::testing::Test {
protected:
    static void SetUpTestSuite() { RegisterKernels(); }
};

// The three steps over every pair of the case, in one pass or, with pass false, as plain
// launches; then each pair's and element's runs and values as the steps leave them.
struct Steps {
    const PassCase& c;
    long long P, E;
    DeviceBuffer<int> pairRuns, value, elementRuns, seen, laneRuns, sum;

    explicit Steps(const PassCase& cs)
        : c(cs), P(1ll * cs.images * cs.beads), E(P * cs.per), pairRuns(Zeros<int>(P)),
          value(Zeros<int>(P)), elementRuns(Zeros<int>(E)), seen(Zeros<int>(E)),
          laneRuns(Zeros<int>(P * cs.lanesBlock.x)), sum(Zeros<int>(P)) {}

    void Run() {
        First();
        Rest();
    }

    void First() {
        const dev::Dim3 pairGrid{Blocks(c.images, c.pairBlock.x), Blocks(c.beads, c.pairBlock.y), 1};
        dev::LaunchOver<MarkPair>(dev::PairItems(c.images, c.beads), pairGrid, c.pairBlock, c.images, c.beads,
                                  pairRuns.ptr, value.ptr);
    }

    void Rest() {
        dev::LaunchOver<MarkElements>(dev::PairElements(c.per), dev::Dim3{Blocks(E, c.elementBlock) + 1, 1, 1},
                                      dev::Dim3{c.elementBlock, 1, 1}, static_cast<long long>(c.per), E,
                                      static_cast<const int*>(value.ptr), elementRuns.ptr, seen.ptr);
        const dev::Dim3 lanesGrid{Blocks(c.images, c.lanesBlock.y) * Blocks(c.beads, c.lanesBlock.z), 1, 1};
        const std::size_t scratch = sizeof(int) * c.lanesBlock.x * c.lanesBlock.y * c.lanesBlock.z;
        dev::LaunchPhasedOver<FillLanes, SumLanes>(dev::PairLanes(c.images, c.beads), lanesGrid, c.lanesBlock,
                                                   scratch, c.images, c.beads, static_cast<const int*>(value.ptr),
                                                   sum.ptr, laneRuns.ptr);
    }

    void Expect() const {
        const std::vector<int> pr = pairRuns.Read(), v = value.Read(), er = elementRuns.Read(), s = seen.Read(),
                               lr = laneRuns.Read(), su = sum.Read();
        int wrong = 0;
        const int lanes = static_cast<int>(c.lanesBlock.x);
        for (long long p = 0; p < P; ++p) {
            int lanesum = static_cast<int>(3 * p + 1);
            for (int x = 0; x < lanes; ++x) lanesum += static_cast<int>(p * 1000 + x);
            wrong += pr[p] != 1 || v[p] != 3 * p + 1 || su[p] != lanesum;
            for (int x = 0; x < lanes; ++x) wrong += lr[p * lanes + x] != 1;
            for (long long e = p * c.per; e < (p + 1) * c.per; ++e) wrong += er[e] != 1 || s[e] != 3 * p + 1;
        }
        EXPECT_EQ(wrong, 0);
    }
};

TEST_P(PairPass, EveryStepRunsEveryItemOfEveryPairOnceAfterTheStepBefore) {
    // The CPU backend's worker counts; the device has its own.
    for (int workers : {1, 2, 7, 15}) {
        SCOPED_TRACE(::testing::Message() << workers << " workers");
#if defined(VANDREL_BACKEND_CPU)
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, workers);
#endif
        Steps steps(GetParam());
        dev::PairPass(steps.P, [&] { steps.Run(); });
        EXPECT_EQ(dev::GetLastError(), dev::Success);
        steps.Expect();
    }
}

// A frame's pass holds the lateral stage's own pass: the inner pass's steps are steps of the
// outer one, each run once for every pair, after the outer step before them.
TEST_P(PairPass, APassInsideAnotherIsAPartOfIt) {
    Steps steps(GetParam());
    dev::PairPass(steps.P, [&] {
        steps.First();
        dev::PairPass(steps.P, [&] { steps.Rest(); });
    });
    EXPECT_EQ(dev::GetLastError(), dev::Success);
    steps.Expect();
}

TEST_P(PairPass, StepsOutsideAPassAreTheLaunchesThemselves) {
    Steps steps(GetParam());
    steps.Run();
    EXPECT_EQ(dev::GetLastError(), dev::Success);
    steps.Expect();
}

// Pair counts with one range of two or of three pairs, ranges of two and of three pairs,
// ranges of about the largest size (7000 pairs on one worker), and pair blocks, element blocks
// and lanes blocks that split pairs across blocks.
INSTANTIATE_TEST_SUITE_P(Shapes, PairPass,
                         ::testing::Values(PassCase{1, 1, {8, 4, 1}, 64, 5, {4, 1, 1}},
                                           PassCase{1, 2, {8, 4, 1}, 64, 5, {4, 1, 1}},
                                           PassCase{1, 3, {1, 1, 1}, 2, 3, {3, 2, 2}},
                                           PassCase{1, 100, {8, 4, 1}, 1024, 64, {64, 1, 1}},
                                           PassCase{3, 43, {2, 5, 1}, 7, 9, {5, 2, 3}},
                                           PassCase{9, 57, {8, 4, 1}, 100, 63, {3, 1, 4}},
                                           PassCase{70, 100, {4, 8, 1}, 1024, 2, {2, 3, 1}}));

// Transforms in a pass, of one or two sequences per pair, forward and inverse, in place and
// out of place: every range's sequences get the bits the whole batch gives them.
TEST(PairPassTransforms, GiveTheBitsOfTheWholeBatch) {
    for (int n : {63, 64})
        for (long long pairs : {2ll, 3ll, 5ll, 100ll, 129ll, 1000ll})
            for (int per : {1, 2}) {
                SCOPED_TRACE(::testing::Message() << "length " << n << ", " << pairs << " pairs, " << per
                                                  << " per pair");
                const std::size_t count = static_cast<std::size_t>(pairs) * per * n;
                const std::vector<dev::Complex> input = RandomComplexes(count, 7, 1.0f);
                dev::FftPlanPtr plan(dev::FftPlanC2C(n, static_cast<int>(pairs * per)));
                ASSERT_NE(plan, nullptr);
                DeviceBuffer<dev::Complex> whole(input), inPlace(input), outOfPlace(Zeros<dev::Complex>(count));
                dev::FftExecC2C(plan.get(), whole.ptr, whole.ptr, dev::FftForward);
                dev::FftExecC2C(plan.get(), whole.ptr, whole.ptr, dev::FftInverse);
                DeviceBuffer<dev::Complex> wholeOut(Zeros<dev::Complex>(count));
                dev::FftExecC2C(plan.get(), whole.ptr, wholeOut.ptr, dev::FftForward);
                dev::PairPass(pairs, [&] {
                    dev::FftExecC2C(plan.get(), inPlace.ptr, inPlace.ptr, dev::FftForward);
                    dev::FftExecC2C(plan.get(), inPlace.ptr, inPlace.ptr, dev::FftInverse);
                    dev::FftExecC2C(plan.get(), inPlace.ptr, outOfPlace.ptr, dev::FftForward);
                });
                ASSERT_EQ(dev::GetLastError(), dev::Success);
                const std::vector<dev::Complex> a = whole.Read(), b = inPlace.Read(), c = wholeOut.Read(),
                                                d = outOfPlace.Read();
                EXPECT_EQ(std::memcmp(a.data(), b.data(), count * sizeof(dev::Complex)), 0);
                EXPECT_EQ(std::memcmp(c.data(), d.data(), count * sizeof(dev::Complex)), 0);
            }
}

// A launch the device refuses, between two it accepts: it runs for no pair and is the calling
// thread's last error, and the steps after it run for every pair; in a pass of many pairs and
// in one of a single pair.
TEST_F(PairPassSteps, ARefusedStepRunsForNoPairAndTheOthersRun) {
    for (const int beads : {300, 1}) {
        SCOPED_TRACE(::testing::Message() << beads << " pairs");
        DeviceBuffer<int> first(Zeros<int>(beads)), refused(Zeros<int>(beads)), after(Zeros<int>(beads)),
            values(Zeros<int>(beads));
        const dev::Dim3 grid{1, static_cast<unsigned>(beads), 1}, block{1, 1, 1}, tooLarge{2048, 1, 1};
        dev::PairPass(beads, [&] {
            dev::LaunchOver<MarkPair>(dev::PairItems(1, beads), grid, block, 1, beads, first.ptr, values.ptr);
            dev::LaunchOver<MarkPair>(dev::PairItems(1, beads), grid, tooLarge, 1, beads, refused.ptr, values.ptr);
            dev::LaunchOver<MarkPair>(dev::PairItems(1, beads), grid, block, 1, beads, after.ptr, values.ptr);
        });
        EXPECT_EQ(dev::GetLastError(), dev::ErrorInvalidConfiguration);
        EXPECT_EQ(dev::GetLastError(), dev::Success);
        EXPECT_EQ(first.Read(), std::vector<int>(beads, 1));
        EXPECT_EQ(refused.Read(), std::vector<int>(beads, 0));
        EXPECT_EQ(after.Read(), std::vector<int>(beads, 1));
    }
}

#if defined(VANDREL_BACKEND_CPU)
// Counts every call of a work item, and those made on another thread than `caller`.
void CountCalls(const dev::Item&, std::atomic<int>* calls, std::atomic<int>* elsewhere, std::thread::id caller) {
    calls->fetch_add(1);
    if (std::this_thread::get_id() != caller) elsewhere->fetch_add(1);
}

// The CPU backend runs a pass of a single pair on the calling thread, and of each step's grid
// only that pair's work items: here 5 of an element launch's two blocks of 64 items, and 1 of a
// pair launch's block of 8 x 4.
TEST(PairPassOfOnePair, RunsOnlyThePairsWorkItemsOnTheCallingThread) {
    RegisterTestKernel<CountCalls>("CountCalls");
    for (int workers : {1, 15}) {
        SCOPED_TRACE(::testing::Message() << workers << " workers");
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, workers);
        std::atomic<int> calls{0}, elsewhere{0}, pairCalls{0};
        const std::thread::id caller = std::this_thread::get_id();
        dev::PairPass(1, [&] {
            dev::LaunchOver<CountCalls>(dev::PairElements(5), dev::Dim3{2, 1, 1}, dev::Dim3{64, 1, 1}, &calls,
                                        &elsewhere, caller);
            dev::LaunchOver<CountCalls>(dev::PairItems(1, 1), dev::Dim3{1, 1, 1}, dev::Dim3{8, 4, 1}, &pairCalls,
                                        &elsewhere, caller);
        });
        EXPECT_EQ(dev::GetLastError(), dev::Success);
        EXPECT_EQ(calls.load(), 5);
        EXPECT_EQ(pairCalls.load(), 1);
        EXPECT_EQ(elsewhere.load(), 0);
    }
}
#endif

// Four host threads, each running passes over data of its own at once.
TEST_F(PairPassSteps, PassesFromSeveralHostThreadsAtOnce) {
    const PassCase c{3, 100, {8, 4, 1}, 256, 17, {8, 1, 2}};
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                Steps steps(c);
                dev::PairPass(steps.P, [&] { steps.Run(); });
                failures[t] += dev::GetLastError() != dev::Success;
                steps.Expect();
            }
        });
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
