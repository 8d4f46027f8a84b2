// A CUDA build of Vandrel on a machine where the runtime finds no usable device: every call
// returns 0 with the runtime's own description of why, writes no output and no size field,
// and never crashes, also from several host threads at once.
#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "flat_tables.h"
#include "vandrelbatch.h"
#include "vandrelsession.h"

namespace {

constexpr int kRows = 64, kCols = 96, kCross = 32;

// Why the runtime cannot use a device, or "" when it can.
std::string NoDevice() {
    int count = 0;
    const cudaError_t e = cudaGetDeviceCount(&count);
    if (e != cudaSuccess) return cudaGetErrorString(e);
    return count == 0 ? cudaGetErrorString(cudaErrorNoDevice) : "";
}

struct Batch : HostBatch {
    Batch()
        : HostBatch({30, 60}, {32, 30}, 3, kRows, kCols,
                    std::vector<uint8_t>(3 * kRows * kCols, 100), {FlatTables(kCross, 8, 0), FlatTables(kCross, 8, 0)}, kCross,
                    1) {}
};

// One call: the status text is the runtime's, without a terminating zero, and nothing else
// of the caller's changed. Returns a description of what went wrong, or "".
std::string CallWithoutDevice(int threadsperblock, const std::string& expected) {
    Batch b;
    const auto before = b.Outputs();
    if (b.Call(threadsperblock) != 0) return "the call did not return 0";
    if (b.Text(expected.size()) != expected) return "status text " + b.Text(expected.size());
    if (b.errorstring[expected.size()] != '#') return "a byte behind the status text changed";
    if (b.Outputs() != before) return "an output or its size field changed";
    return "";
}

class WithoutDevice : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        expected = NoDevice();
        if (expected.empty()) GTEST_SKIP() << "needs no CUDA device: one is present";
    }
    std::string expected;
};

TEST_P(WithoutDevice, CallReportsTheRuntimesReasonAndWritesNothing) {
    EXPECT_EQ(CallWithoutDevice(GetParam(), expected), "");
    EXPECT_EQ(CallWithoutDevice(GetParam(), expected), "") << "second call";
}

TEST_P(WithoutDevice, EightHostThreadsAtOnceEachGetTheReason) {
    std::vector<std::string> problems(8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < problems.size(); ++t)
        threads.emplace_back([&, t] {
            for (int call = 0; call < 20 && problems[t].empty(); ++call)
                problems[t] = CallWithoutDevice(GetParam(), expected);
        });
    for (std::thread& t : threads) t.join();
    for (std::size_t t = 0; t < problems.size(); ++t) EXPECT_EQ(problems[t], "") << "thread " << t;
}

// The tables' check runs on the host alone: it answers without a device.
TEST(WithoutDevice, TheTablesCheckNeedsNoDevice) {
    if (NoDevice().empty()) GTEST_SKIP() << "needs no CUDA device: one is present";
    const std::vector<VandrelTables> calibration = {FlatTables(kCross, 8, 0)};
    const std::vector<VandrelBeadTables> tables = SessionTables(calibration);
    char message[128];
    EXPECT_EQ(VandrelSessionCheckTables(&tables[0], kCross, message, sizeof message), 0) << message;
    EXPECT_STREQ(message, "No_Errors");
}

// 0 asks the device for its threads per block; 256 goes straight to the allocations.
INSTANTIATE_TEST_SUITE_P(ThreadsPerBlock, WithoutDevice, ::testing::Values(0, 256));

}  // namespace
