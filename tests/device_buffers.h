// Device copies of host vectors, and complex test data, for the device and kernel tests.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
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

// Complex elements from real parts and, where given, imaginary parts.
inline std::vector<dev::Complex> Complexes(const std::vector<float>& re,
                                           const std::vector<float>& im) {
    std::vector<dev::Complex> out(re.size());
    for (std::size_t k = 0; k < re.size(); ++k) out[k] = {re[k], im.empty() ? 0.0f : im[k]};
    return out;
}

// count complex values with real and imaginary parts uniform in [-amplitude, amplitude).
inline std::vector<dev::Complex> RandomComplexes(std::size_t count, unsigned seed, float amplitude) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> value(-amplitude, amplitude);
    std::vector<dev::Complex> v(count);
    for (dev::Complex& c : v) c = {value(gen), value(gen)};
    return v;
}
