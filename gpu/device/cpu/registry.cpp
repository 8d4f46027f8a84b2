// The CPU backend's kernel registry, which stands for the CUDA runtime's, and the checks of a
// launch that the runtime makes: a registered kernel, and a launch shape and block scratch
// within its limits.
#include <atomic>
#include <mutex>

#include "errors.h"
#include "faults.h"
#include "launch.h"

namespace dev {

namespace {

using detail::Fail;

// Registrations, made as libraries load and unload, take the lock; the lookup of every launch
// reads the entries without it, the name published before the kernel.
struct KernelEntry {
    std::atomic<const void*> kernel{nullptr};
    std::atomic<const char*> name{nullptr};
};
// Room for every kernel of the library with a margin; a kernel beyond it is refused.
constexpr int kMaxKernels = 64;
KernelEntry registry[kMaxKernels];
std::mutex registryLock;

constexpr unsigned long long kMaxThreadsPerBlock = 1024;
constexpr unsigned kMaxBlock[3] = {1024, 1024, 64};
constexpr unsigned kMaxGrid[3] = {2147483647u, 65535, 65535};

bool ShapeValid(Dim3 grid, Dim3 block) {
    const unsigned g[3] = {grid.x, grid.y, grid.z};
    const unsigned b[3] = {block.x, block.y, block.z};
    for (int d = 0; d < 3; ++d)
        if (g[d] == 0 || b[d] == 0 || g[d] > kMaxGrid[d] || b[d] > kMaxBlock[d]) return false;
    const unsigned long long items = 1ull * block.x * block.y * block.z;
    return items <= kMaxThreadsPerBlock;
}

}  // namespace

Error MaxThreadsPerBlock(int* threads) {
    *threads = static_cast<int>(kMaxThreadsPerBlock);
    return Success;
}

Error RegisterKernel(const void* kernel, const char* name) {
    if (kernel == nullptr || name == nullptr) return ErrorInvalidValue;
    std::lock_guard<std::mutex> lock(registryLock);
    KernelEntry* free = nullptr;
    for (KernelEntry& e : registry) {
        const void* k = e.kernel.load(std::memory_order_relaxed);
        if (k == kernel) {
            e.name.store(name, std::memory_order_release);
            return Success;
        }
        if (k == nullptr && free == nullptr) free = &e;
    }
    if (free == nullptr) return ErrorMemoryAllocation;
    free->name.store(name, std::memory_order_relaxed);
    free->kernel.store(kernel, std::memory_order_release);
    return Success;
}

void UnregisterKernel(const void* kernel) {
    std::lock_guard<std::mutex> lock(registryLock);
    for (KernelEntry& e : registry)
        if (e.kernel.load(std::memory_order_relaxed) == kernel) e.kernel.store(nullptr, std::memory_order_release);
}

const char* KernelName(const void* kernel) {
    if (kernel == nullptr) return nullptr;
    for (const KernelEntry& e : registry)
        if (e.kernel.load(std::memory_order_acquire) == kernel) return e.name.load(std::memory_order_acquire);
    return nullptr;
}

bool CheckLaunch(const void* kernel, Dim3 grid, Dim3 block, std::size_t scratch) {
    if (KernelName(kernel) == nullptr) {
        Fail(ErrorInvalidDeviceFunction);
        return false;
    }
    if (!ShapeValid(grid, block)) {
        Fail(ErrorInvalidConfiguration);
        return false;
    }
    if (scratch > kMaxScratchBytes) {
        Fail(ErrorInvalidValue);
        return false;
    }
    if (detail::Injected(Operation::Launch)) {
        Fail(ErrorLaunchOutOfResources);
        return false;
    }
    return true;
}

}  // namespace dev
