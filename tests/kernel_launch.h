// Checked kernel launches for the kernel tests, on the backend of the build; a unit that
// includes this is compiled as CUDA in a CUDA build.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "device/launch.h"
#include "device_buffers.h"

// Registers a kernel that a test defines, as the CUDA runtime registers every kernel of a CUDA
// build when it loads; the CPU backend refuses a kernel that nobody registered.
template <auto Kernel>
void RegisterTestKernel(const char* name) {
#if defined(VANDREL_BACKEND_CPU)
    dev::RegisterKernel(reinterpret_cast<const void*>(Kernel), name);
#else
    (void)name;
#endif
}

// Launches Kernel (registered when the library loads) and expects the launch to be accepted.
template <auto Kernel, class... Args>
void LaunchChecked(dev::Dim3 grid, dev::Dim3 block, Args... args) {
    dev::Launch<Kernel>(grid, block, args...);
    EXPECT_EQ(dev::GetLastError(), dev::Success);
}

template <auto Phase1, auto Phase2, class... Args>
void LaunchPhasedChecked(dev::Dim3 grid, dev::Dim3 block, std::size_t scratch, Args... args) {
    dev::LaunchPhased<Phase1, Phase2>(grid, block, scratch, args...);
    EXPECT_EQ(dev::GetLastError(), dev::Success);
}

// Where each of a sequence of packed blocks starts, from their lengths.
inline std::vector<long long> Starts(const std::vector<int>& lengths) {
    std::vector<long long> starts;
    long long at = 0;
    for (int n : lengths) {
        starts.push_back(at);
        at += n;
    }
    return starts;
}

// Element-wise products of two size vectors, the element counts of packed tables.
inline std::vector<int> Products(const std::vector<int>& a, const std::vector<int>& b) {
    std::vector<int> p;
    for (std::size_t i = 0; i < a.size(); ++i) p.push_back(a[i] * b[i]);
    return p;
}
