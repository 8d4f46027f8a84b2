// Many calls in a row and from several host threads at once: results identical to a single
// call, and resident memory that does not grow beyond noise once the first calls are made.
#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

#include "beadmodel.h"
#include "sanitizers.h"
#include "flat_tables.h"
#include "resident.h"
#include "vandrelbatch.h"

namespace {

constexpr int kRows = 96, kCols = 160, kCross = 32;
// Growth of resident memory that counts as noise (allocator and thread bookkeeping). Under
// AddressSanitizer freed memory waits in its quarantine, so only LeakSanitizer judges there.
#if defined(TRACKER_UNDER_ASAN)
constexpr long kNoiseKiB = 1l << 30;
#else
constexpr long kNoiseKiB = 8192;
#endif

std::vector<uint8_t> Images(int images) {
    synth::BeadParams p;
    std::mt19937_64 rng(6);
    std::vector<uint8_t> px;
    for (int i = 0; i < images; ++i) {
        const auto img = synth::Render(p, kRows, kCols, {{40.3, 48.2 + 0.1 * i, 8.0}, {120.4, 50.5, 9.0}}, rng);
        px.insert(px.end(), img.begin(), img.end());
    }
    return px;
}

struct Batch : HostBatch {
    Batch() : HostBatch({40, 120}, {48, 50}, 3, kRows, kCols, Images(3), {FlatTables(kCross, 10, 5), FlatTables(kCross, 10, 5)}, kCross, 1) {}
};

// `calls` calls of a batch, each from the same inputs; true when every call gave `expected`.
bool Repeat(Batch& b, int calls, const std::vector<std::vector<unsigned char>>& expected) {
    bool same = true;
    for (int k = 0; k < calls; ++k) {
        b.Track(1);
        b.Call();
        same = same && b.Outputs() == expected;
    }
    return same;
}

TEST(Soak, TenThousandCallsGiveOneResultAndKeepMemoryFlat) {
    Batch reference;
    reference.Call();
    ASSERT_EQ(reference.Text(9), "No_Errors");
    Batch b;
    ASSERT_TRUE(Repeat(b, 200, reference.Outputs()));
    const long before = ResidentKiB();
    EXPECT_TRUE(Repeat(b, 9800, reference.Outputs()));
    const long after = ResidentKiB();
    std::printf("10000 calls: resident %ld KiB after 200 calls, %ld KiB after 10000\n", before, after);
    EXPECT_LT(after - before, kNoiseKiB);
}

TEST(Soak, EightThreadsAtOnceGiveTheSingleCallsResult) {
    Batch reference;
    reference.Call();
    std::vector<Batch> batches(8);
    std::vector<char> same(batches.size(), 0);
    const auto run = [&](int calls) {
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < batches.size(); ++t)
            threads.emplace_back([&, t] { same[t] = Repeat(batches[t], calls, reference.Outputs()); });
        for (std::thread& t : threads) t.join();
    };
    run(50);
    const long before = ResidentKiB();
    run(500);
    const long after = ResidentKiB();
    std::printf("8 threads x 550 calls: resident %ld KiB after 50 calls each, %ld KiB after 550\n", before,
                after);
    for (std::size_t t = 0; t < batches.size(); ++t) EXPECT_TRUE(same[t]) << "thread " << t;
    EXPECT_LT(after - before, kNoiseKiB);
}

}  // namespace
