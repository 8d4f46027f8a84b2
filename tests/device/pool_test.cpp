// The CPU backend's worker pool, which runs the ranges of a launch: every index of a run
// exactly once whatever its size, grain and thread count, runs from several host threads at
// once, a run after the workers have gone to sleep, and a forked child that has no workers.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <tbb/info.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "device/cpu/pool.h"

namespace {

// Counts the runs of every index, and ranges that are empty, out of bounds or below the grain
// without being the last.
struct Counts {
    std::vector<std::atomic<int>> runs;
    long long grain;
    std::atomic<int> badRanges{0};

    Counts(long long count, long long g) : runs(count), grain(g) {}

    static void Range(void* c, long long first, long long last) {
        auto& self = *static_cast<Counts*>(c);
        const long long count = static_cast<long long>(self.runs.size());
        if (first < 0 || last > count || first >= last || (last - first < self.grain && last != count))
            ++self.badRanges;
        for (long long k = first; k < last; ++k) ++self.runs[k];
    }

    // Indices not run exactly once.
    int Wrong() const {
        int wrong = 0;
        for (const std::atomic<int>& r : runs) wrong += r.load() != 1;
        return wrong;
    }
};

// The run on the pool, or on the calling thread where the pool declines it.
void RunAll(Counts& c, long long threads) {
    const long long count = static_cast<long long>(c.runs.size());
    if (!dev::detail::RunOnPool(count, c.grain, threads, Counts::Range, &c)) Counts::Range(&c, 0, count);
}

TEST(WorkerPool, EveryIndexRunsExactlyOnceForEverySizeGrainAndThreadCount) {
    for (long long count : {1ll, 2ll, 3ll, 15ll, 16ll, 17ll, 100ll, 1001ll, 65536ll})
        for (long long grain : {1ll, 3ll, 64ll})
            for (long long threads : {1ll, 2ll, 3ll, 7ll, 15ll, 64ll}) {
                SCOPED_TRACE(testing::Message() << count << " indices, grain " << grain << ", " << threads
                                                << " threads");
                Counts c(count, grain);
                ASSERT_TRUE(dev::detail::RunOnPool(count, grain, threads, Counts::Range, &c));
                EXPECT_EQ(c.Wrong(), 0);
                EXPECT_EQ(c.badRanges.load(), 0);
            }
}

// Host threads that run at once each get their own run done, on the pool or, while another
// thread's run holds it, by themselves.
TEST(WorkerPool, RunsFromSeveralHostThreadsAtOnceEachRunEveryIndexOnce) {
    constexpr int kHosts = 4, kRuns = 300;
    std::atomic<int> wrong{0};
    std::vector<std::thread> hosts;
    for (int h = 0; h < kHosts; ++h)
        hosts.emplace_back([&, h] {
            for (int r = 0; r < kRuns; ++r) {
                Counts c(50 + 13 * h + r % 7, 1 + r % 3);
                RunAll(c, 2 + (h + r) % 6);
                wrong += c.Wrong() + c.badRanges.load();
            }
        });
    for (std::thread& t : hosts) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Ranges take part of their work on other threads than the caller's: the pool runs them in
// parallel, and after a pause long enough for every worker to sleep, it wakes them again.
TEST(WorkerPool, WorkersTakeRangesAndWakeAfterSleeping) {
    if (tbb::info::default_concurrency() < 2) GTEST_SKIP() << "one core: the pool has no workers";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "workers awake" : "after the workers slept");
        struct Seen {
            std::thread::id caller = std::this_thread::get_id();
            std::atomic<int> elsewhere{0};
        } seen;
        const auto range = [](void* s, long long, long long) {
            auto& self = *static_cast<Seen*>(s);
            if (std::this_thread::get_id() != self.caller) ++self.elsewhere;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        ASSERT_TRUE(dev::detail::RunOnPool(64, 1, 4, range, &seen));
        EXPECT_GT(seen.elsewhere.load(), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// A child forked after the workers started has none: the pool declines its runs at once, so
// that the child runs them itself instead of waiting for workers that are not there.
TEST(WorkerPool, ForkedChildIsDeclinedInsteadOfWaiting) {
    Counts before(100, 1);
    RunAll(before, 4);
    ASSERT_EQ(before.Wrong(), 0);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        Counts c(100, 1);
        const bool declined = !dev::detail::RunOnPool(100, 1, 4, Counts::Range, &c);
        _exit(declined && c.Wrong() == 100 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
