// The CPU backend's kernel registry, which stands for the CUDA runtime's: the library's
// kernels are registered under their names when it loads, and a kernel that is not registered
// is refused with the runtime's error.
#include <gtest/gtest.h>

#include <atomic>
#include <utility>

#include "calculateradialprofile1.h"
#include "checkbead.h"
#include "device/launch.h"
#include "removediscretization.h"

namespace {

// Counters that the items of a launch, which may run on several threads, add to at once.
using Runs = std::atomic<long long>;

void CountRuns(const dev::Item&, Runs* runs) { ++*runs; }

void CountOtherRuns(const dev::Item&, Runs* runs) { ++*runs; }

void NeverRegistered(const dev::Item&, Runs* runs) { ++*runs; }

const void* Address(void (*kernel)(const dev::Item&, Runs*)) {
    return reinterpret_cast<const void*>(kernel);
}

TEST(KernelRegistry, TheLibraryKernelsAreRegisteredAtLoad) {
    const std::pair<const void*, const char*> kernels[] = {
        {reinterpret_cast<const void*>(PhaseTrick), "PhaseTrick"},
        {reinterpret_cast<const void*>(CheckBead), "CheckBead"},
        {reinterpret_cast<const void*>(CalculateRadialProfile1Accumulate<uint8_t>), "CalculateRadialProfile1"},
    };
    for (auto [k, name] : kernels) EXPECT_STREQ(dev::KernelName(k), name);
}

TEST(KernelRegistry, UnregisteredKernelIsRefused) {
    Runs runs{0};
    dev::Launch<NeverRegistered>({2, 1, 1}, {8, 1, 1}, &runs);
    const dev::Error e = dev::GetLastError();
    EXPECT_EQ(e, dev::ErrorInvalidDeviceFunction);
    EXPECT_STREQ(dev::GetErrorString(e), "invalid device function");
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(dev::KernelName(Address(NeverRegistered)), nullptr);
}

// A two-phase launch is checked under its first phase.
TEST(KernelRegistry, TwoPhaseLaunchIsCheckedUnderItsFirstPhase) {
    dev::RegisterKernel(Address(CountRuns), "CountRuns");
    Runs runs{0};
    dev::LaunchPhased<CountOtherRuns, CountRuns>({2, 1, 1}, {8, 1, 1}, 0, &runs);
    EXPECT_EQ(dev::GetLastError(), dev::ErrorInvalidDeviceFunction);
    dev::LaunchPhased<CountRuns, CountOtherRuns>({2, 1, 1}, {8, 1, 1}, 0, &runs);
    EXPECT_EQ(dev::GetLastError(), dev::Success);
    EXPECT_EQ(runs, 32);
    dev::UnregisterKernel(Address(CountRuns));
}

// A registry that cannot hold another kernel refuses it, and keeps every kernel it holds.
TEST(KernelRegistry, KernelBeyondItsRoomIsRefused) {
    static char keys[256];  // stand-ins for kernels: distinct addresses
    int held = 0;
    dev::Error refusal = dev::Success;
    for (char& k : keys) {
        refusal = dev::RegisterKernel(&k, "Filler");
        if (refusal != dev::Success) break;
        ++held;
    }
    EXPECT_EQ(refusal, dev::ErrorMemoryAllocation);
    EXPECT_LT(held, 256);
    EXPECT_EQ(dev::KernelName(&keys[held]), nullptr);
    EXPECT_STREQ(dev::KernelName(&keys[held - 1]), "Filler");
    EXPECT_STREQ(dev::KernelName(reinterpret_cast<const void*>(CheckBead)), "CheckBead");
    for (int k = 0; k < held; ++k) dev::UnregisterKernel(&keys[k]);
    EXPECT_EQ(dev::RegisterKernel(&keys[0], "Filler"), dev::Success);
    dev::UnregisterKernel(&keys[0]);
    EXPECT_EQ(dev::RegisterKernel(nullptr, "Null"), dev::ErrorInvalidValue);
    EXPECT_EQ(dev::RegisterKernel(&keys[0], nullptr), dev::ErrorInvalidValue);
}

TEST(KernelRegistry, UnregisteredAgainIsRefused) {
    Runs runs{0};
    dev::RegisterKernel(Address(CountOtherRuns), "CountOtherRuns");
    EXPECT_STREQ(dev::KernelName(Address(CountOtherRuns)), "CountOtherRuns");
    dev::Launch<CountOtherRuns>({2, 1, 1}, {8, 1, 1}, &runs);
    EXPECT_EQ(dev::GetLastError(), dev::Success);
    dev::UnregisterKernel(Address(CountOtherRuns));
    dev::Launch<CountOtherRuns>({2, 1, 1}, {8, 1, 1}, &runs);
    EXPECT_EQ(dev::GetLastError(), dev::ErrorInvalidDeviceFunction);
    EXPECT_EQ(runs, 16);
}

}  // namespace
