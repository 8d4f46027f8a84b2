// Linked into the tests that need a device: in a CUDA build every test of the executable
// skips, saying why, when the CUDA runtime reports no device it can use.
#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include <string>

namespace {

std::string NoDevice() {
    int count = 0;
    const cudaError_t e = cudaGetDeviceCount(&count);
    if (e != cudaSuccess) return cudaGetErrorString(e);
    return count == 0 ? "the runtime reports no device" : "";
}

class DeviceRequired : public ::testing::Environment {
public:
    void SetUp() override {
        const std::string why = NoDevice();
        if (!why.empty()) GTEST_SKIP() << "needs a CUDA device: " << why;
    }
};

::testing::Environment* const kDeviceRequired =
    ::testing::AddGlobalTestEnvironment(new DeviceRequired);

}  // namespace
