// Device memory owned by the object that allocated it and freed on every path, with the copies
// into and out of it. Host code on every backend.
#pragma once

#include <cstddef>
#include <vector>

#include "device/device.h"

template <class T>
class DeviceArray {
public:
    DeviceArray() = default;
    DeviceArray(const DeviceArray&) = delete;
    DeviceArray& operator=(const DeviceArray&) = delete;
    ~DeviceArray() { dev::Free(data_); }

    // Room for count elements; false when the allocation failed (the thread's last error).
    bool Allocate(std::size_t count) {
        dev::Free(data_);
        data_ = nullptr;
        return dev::Alloc(&data_, count) == dev::Success;
    }
    // Copies count elements from the host into the array from element `first`; false when the
    // copy failed.
    bool Upload(const void* host, std::size_t count, std::size_t first = 0) {
        return dev::CopyToDevice(data_ + first, host, count * sizeof(T)) == dev::Success;
    }
    bool Upload(const std::vector<T>& host) { return Upload(host.data(), host.size()); }

    T* get() const { return data_; }

private:
    T* data_ = nullptr;
};
