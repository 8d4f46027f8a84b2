// Device memory and the per-thread last error of the device layer: allocation, copies,
// error codes and texts, and when the last error is kept or reset.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "device/device.h"

namespace {

// The read-back buffer starts at -1, a value the input does not hold, so a copy that reports
// success without moving any bytes fails the comparison. The floats must come back equal, down to
// 1e-30f, as no tolerance is given.
TEST(DeviceMemory, CopiesRoundTripThroughDeviceBuffer) {
    const std::vector<float> host = {1.5f, -2.0f, 3.25f, 0.0f, 1e-30f, 7.0f};
    float* d = nullptr;
    ASSERT_EQ(dev::Alloc(&d, host.size()), dev::Success);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(dev::CopyToDevice(d, host.data(), host.size() * sizeof(float)), dev::Success);
    std::vector<float> back(host.size(), -1.0f);
    EXPECT_EQ(dev::CopyToHost(back.data(), d, back.size() * sizeof(float)), dev::Success);
    EXPECT_EQ(back, host);
    EXPECT_EQ(dev::Free(d), dev::Success);
    EXPECT_EQ(dev::GetLastError(), dev::Success);
}

TEST(DeviceMemory, EmptyAllocationsAndCopiesSucceed) {
    double* d = nullptr;
    EXPECT_EQ(dev::Alloc(&d, 0), dev::Success);
    // With a size of zero a null host pointer is accepted on either side; the same null with a
    // nonzero size is an invalid value.
    EXPECT_EQ(dev::CopyToDevice(d, nullptr, 0), dev::Success);
    EXPECT_EQ(dev::CopyToHost(nullptr, d, 0), dev::Success);
    EXPECT_EQ(dev::Free(d), dev::Success);
    EXPECT_EQ(dev::Free(nullptr), dev::Success);
    EXPECT_EQ(dev::GetLastError(), dev::Success);
}

// A count whose byte size does not fit a size_t must fail as an allocation, not wrap
// around to a small buffer.
template <class T>
void ExpectOverflowingCountRefused() {
    // The pointer starts at a real object, so finding it null afterwards proves that the refused
    // allocation itself cleared it.
    T stale{};
    T* d = &stale;
    // The smallest count whose byte size overflows: with a 64-bit size_t and a 4-byte T it is
    // 2^62, and 2^62 * 4 = 2^64 would wrap to 0 bytes.
    const std::size_t count = SIZE_MAX / sizeof(T) + 1;
    EXPECT_EQ(dev::Alloc(&d, count), dev::ErrorMemoryAllocation);
    EXPECT_EQ(d, nullptr);
    // The query resets the error, so its result is kept for both the code and the text check.
    const dev::Error e = dev::GetLastError();
    EXPECT_EQ(e, dev::ErrorMemoryAllocation);
    EXPECT_STREQ(dev::GetErrorString(e), "out of memory");
}

TEST(DeviceMemory, OverflowingAllocCountIsOutOfMemory) {
    ExpectOverflowingCountRefused<float>();
    ExpectOverflowingCountRefused<double>();
    ExpectOverflowingCountRefused<dev::Complex>();
    ExpectOverflowingCountRefused<int32_t>();
}

TEST(DeviceMemory, CopyWithMissingBufferIsInvalidValue) {
    float host[2] = {1.0f, 2.0f};
    EXPECT_EQ(dev::CopyToDevice(nullptr, host, sizeof host), dev::ErrorInvalidValue);
    // Querying here also clears the error, so the next query can only report what the copy to the
    // host left.
    EXPECT_EQ(dev::GetLastError(), dev::ErrorInvalidValue);
    EXPECT_EQ(dev::CopyToHost(host, nullptr, sizeof host), dev::ErrorInvalidValue);
    const dev::Error e = dev::GetLastError();
    EXPECT_EQ(e, dev::ErrorInvalidValue);
    EXPECT_STREQ(dev::GetErrorString(e), "invalid argument");
    // The refused copy must leave its host destination untouched.
    EXPECT_EQ(host[0], 1.0f);
    EXPECT_EQ(host[1], 2.0f);
}

TEST(DeviceProperties, MaxThreadsPerBlockIs1024) {
    int threads = 0;
    EXPECT_EQ(dev::MaxThreadsPerBlock(&threads), dev::Success);
    EXPECT_EQ(threads, 1024);
}

TEST(DeviceErrors, SuccessHasTheRuntimeText) {
    EXPECT_STREQ(dev::GetErrorString(dev::Success), "no error");
}

TEST(DeviceErrors, QueryReturnsTheErrorOnceThenSuccess) {
    dev::SetLastError(dev::ErrorInvalidConfiguration);
    EXPECT_EQ(dev::GetLastError(), dev::ErrorInvalidConfiguration);
    EXPECT_EQ(dev::GetLastError(), dev::Success);
}

// The frame asks for the last error only at the end of a call, so an error must survive
// the successful operations that follow it.
TEST(DeviceErrors, LaterSuccessfulOperationsKeepTheError) {
    float* d = nullptr;
    EXPECT_EQ(dev::Alloc(&d, SIZE_MAX), dev::ErrorMemoryAllocation);
    // Reuses the pointer of the failed allocation; the test stops here on failure, since the copy
    // below needs real memory.
    ASSERT_EQ(dev::Alloc(&d, 4), dev::Success);
    const float host[4] = {1, 2, 3, 4};
    EXPECT_EQ(dev::CopyToDevice(d, host, sizeof host), dev::Success);
    EXPECT_EQ(dev::Free(d), dev::Success);
    EXPECT_EQ(dev::GetLastError(), dev::ErrorMemoryAllocation);
}

TEST(DeviceErrors, LastErrorBelongsToTheHostThread) {
    dev::Error seenByWorker = dev::Success;
    dev::Error leftForWorker = dev::Success;
    std::thread worker([&] {
        float* d = nullptr;
        dev::Alloc(&d, SIZE_MAX);
        seenByWorker = dev::GetLastError();
        // Fails again after the query above, so the worker ends with an error still pending, which
        // the host thread must not see.
        dev::Alloc(&d, SIZE_MAX);
    });
    // Joining first makes the worker's write to the captured variable visible here without a lock.
    worker.join();
    EXPECT_EQ(seenByWorker, dev::ErrorMemoryAllocation);
    EXPECT_EQ(dev::GetLastError(), dev::Success);

    // Now the other way round: an error pending on the host thread must not reach a new thread,
    // and that thread's query must not reset it.
    dev::SetLastError(dev::ErrorInvalidValue);
    std::thread other([&] { leftForWorker = dev::GetLastError(); });
    other.join();
    EXPECT_EQ(leftForWorker, dev::Success);
    EXPECT_EQ(dev::GetLastError(), dev::ErrorInvalidValue);
}

}  // namespace
