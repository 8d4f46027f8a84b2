// Device copies of host vectors and checked launches for the axial and status kernel tests.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "device/device.h"

// A device copy of a host vector, allocated at exactly its size and freed with the test scope.
template <class T>
struct DeviceBuffer {
    T* ptr = nullptr;
    std::size_t count = 0;

    explicit DeviceBuffer(const std::vector<T>& host) : count(host.size()) {
        EXPECT_EQ(dev::Alloc(&ptr, count), dev::Success);
        EXPECT_EQ(dev::CopyToDevice(ptr, host.data(), count * sizeof(T)), dev::Success);
    }
    ~DeviceBuffer() { dev::Free(ptr); }
    DeviceBuffer(const DeviceBuffer&) = delete;
    DeviceBuffer& operator=(const DeviceBuffer&) = delete;

    std::vector<T> Read() const {
        std::vector<T> host(count);
        EXPECT_EQ(dev::CopyToHost(host.data(), ptr, count * sizeof(T)), dev::Success);
        return host;
    }
};

// The kernel is registered here unless the library already did, so that the tests do not
// depend on load-time registration.
inline void EnsureRegistered(const void* kernel) {
    if (dev::KernelName(kernel) == nullptr) dev::RegisterKernel(kernel, "axial kernel under test");
}

template <auto Kernel, class... Args>
void LaunchChecked(dev::Dim3 grid, dev::Dim3 block, Args... args) {
    EnsureRegistered(reinterpret_cast<const void*>(Kernel));
    dev::Launch<Kernel>(grid, block, args...);
    EXPECT_EQ(dev::GetLastError(), dev::Success);
}

template <auto Phase1, auto Phase2, class... Args>
void LaunchPhasedChecked(dev::Dim3 grid, dev::Dim3 block, Args... args) {
    EnsureRegistered(reinterpret_cast<const void*>(Phase1));
    dev::LaunchPhased<Phase1, Phase2>(grid, block, args...);
    EXPECT_EQ(dev::GetLastError(), dev::Success);
}

// Blocks needed to cover n items, blocksize at a time.
inline unsigned Blocks(int n, int blocksize) { return unsigned((n - 1) / blocksize + 1); }
