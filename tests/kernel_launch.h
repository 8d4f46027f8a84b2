// Checked kernel launches for the kernel tests, on the backend of the build; a unit that
// includes this is compiled as CUDA in a CUDA build.
#pragma once

#include <gtest/gtest.h>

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
void LaunchPhasedChecked(dev::Dim3 grid, dev::Dim3 block, Args... args) {
    dev::LaunchPhased<Phase1, Phase2>(grid, block, args...);
    EXPECT_EQ(dev::GetLastError(), dev::Success);
}
