// The CPU backend's kernel registry, which stands for the CUDA runtime's, and the checks of a
// launch that the runtime makes: a registered kernel, and a launch shape and block scratch
// within its limits.
#include <mutex>

#include "errors.h"
#include "faults.h"
#include "launch.h"

namespace dev {

namespace {

using detail::Fail;

struct KernelEntry {
    const void* kernel;
    const char* name;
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
        if (e.kernel == kernel) {
            e.name = name;
            return Success;
        }
        if (e.kernel == nullptr && free == nullptr) free = &e;
    }
    if (free == nullptr) return ErrorMemoryAllocation;
    *free = {kernel, name};
    return Success;
}

void UnregisterKernel(const void* kernel) {
    std::lock_guard<std::mutex> lock(registryLock);
    for (KernelEntry& e : registry)
        if (e.kernel == kernel) e = {nullptr, nullptr};
}

const char* KernelName(const void* kernel) {
    std::lock_guard<std::mutex> lock(registryLock);
    for (const KernelEntry& e : registry)
        if (e.kernel == kernel && kernel != nullptr) return e.name;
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
