// CPU backend of the device layer: host memory stands for device memory, blocks of a launch
// run in parallel on oneTBB worker threads, errors are kept per host thread.
#include "faults.h"
#include "launch.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace dev {

namespace {

thread_local Error lastError = Success;

struct KernelEntry {
    const void* kernel;
    const char* name;
};
constexpr int kMaxKernels = 64;
KernelEntry registry[kMaxKernels];
std::mutex registryLock;

constexpr unsigned long long kMaxThreadsPerBlock = 1024;
// Launches of at most this many work items run on the calling thread; parallel ranges hold
// at least kGrainItems items.
constexpr long long kInlineItems = 32;
constexpr long long kGrainItems = 64;
constexpr unsigned kMaxBlock[3] = {1024, 1024, 64};
constexpr unsigned kMaxGrid[3] = {2147483647u, 65535, 65535};

Error Fail(Error e) {
    lastError = e;
    return e;
}

// Device memory of kCachedBytes or more, kept between calls: a freed block waits for an
// allocation of exactly its size, which takes it without the page faults of fresh memory.
// An allocation that finds no block of its size releases every waiting block, so what stays
// is what the latest calls needed; whatever is left goes when the library unloads. Waiting
// blocks are poisoned for AddressSanitizer, so a use after free is still reported.
class BlockCache {
public:
    void* Take(std::size_t bytes) {
        if (bytes < kCachedBytes) return std::malloc(bytes);
        std::vector<void*> stale;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (std::size_t i = 0; i < waiting_.size(); ++i)
                if (waiting_[i].bytes == bytes) {
                    void* p = waiting_[i].ptr;
                    waiting_.erase(waiting_.begin() + i);
                    ASAN_UNPOISON_MEMORY_REGION(p, bytes);
                    return p;
                }
            for (const Block& b : waiting_) {
                stale.push_back(b.ptr);
                sizes_.erase(b.ptr);
            }
            waiting_.clear();
        }
        for (void* p : stale) {
            ASAN_UNPOISON_MEMORY_REGION(p, 1);
            std::free(p);
        }
        void* p = std::malloc(bytes);
        if (p != nullptr) {
            std::lock_guard<std::mutex> lock(mutex_);
            sizes_[p] = bytes;
        }
        return p;
    }

    void Give(void* p) {
        if (p == nullptr) return;
        std::lock_guard<std::mutex> lock(mutex_);
        const auto size = sizes_.find(p);
        if (size == sizes_.end()) {
            std::free(p);
            return;
        }
        ASAN_POISON_MEMORY_REGION(p, size->second);
        waiting_.push_back({p, size->second});
    }

    ~BlockCache() {
        for (const Block& b : waiting_) std::free(b.ptr);
    }

private:
    struct Block {
        void* ptr;
        std::size_t bytes;
    };
    static constexpr std::size_t kCachedBytes = 1 << 16;
    std::mutex mutex_;
    std::vector<Block> waiting_;
    std::unordered_map<void*, std::size_t> sizes_;  // every live or waiting cached-size block
};

BlockCache blockCache;

bool ShapeValid(Dim3 grid, Dim3 block) {
    const unsigned g[3] = {grid.x, grid.y, grid.z};
    const unsigned b[3] = {block.x, block.y, block.z};
    for (int d = 0; d < 3; ++d)
        if (g[d] == 0 || b[d] == 0 || g[d] > kMaxGrid[d] || b[d] > kMaxBlock[d]) return false;
    const unsigned long long items = 1ull * block.x * block.y * block.z;
    return items <= kMaxThreadsPerBlock;
}

}  // namespace

Error GetLastError() {
    const Error e = lastError;
    lastError = Success;
    return e;
}

Error PeekLastError() { return lastError; }

namespace {

// Operations counted per kind on each host thread, and device blocks not yet freed.
thread_local long long counted[4] = {};
std::atomic<long long> liveBlocks{0};
#if defined(TRACKER_FAULT_INJECTION)
thread_local long long failAt[4] = {};  // the count at which an operation fails, or 0
#endif

}  // namespace

namespace detail {

bool Injected(Operation op) {
    const int k = static_cast<int>(op);
    ++counted[k];
#if defined(TRACKER_FAULT_INJECTION)
    return failAt[k] != 0 && counted[k] == failAt[k];
#else
    return false;
#endif
}

}  // namespace detail

#if defined(TRACKER_FAULT_INJECTION)
void InjectFault(Operation op, long long n) {
    const int k = static_cast<int>(op);
    failAt[k] = n == 0 ? 0 : counted[k] + n;
}

long long Operations(Operation op) { return counted[static_cast<int>(op)]; }

long long LiveAllocations() { return liveBlocks.load(); }
#endif

void SetLastError(Error e) { lastError = e; }

const char* GetErrorString(Error e) {
    switch (e) {
        case Success: return "no error";
        case ErrorInvalidValue: return "invalid argument";
        case ErrorMemoryAllocation: return "out of memory";
        case ErrorInvalidConfiguration: return "invalid configuration argument";
        case ErrorInvalidDeviceFunction: return "invalid device function";
        case ErrorLaunchOutOfResources: return "too many resources requested for launch";
        case ErrorLaunchFailure: return "unspecified launch failure";
    }
    return "unrecognized error code";
}

Error Malloc(void** ptr, std::size_t bytes) {
    if (ptr == nullptr) return Fail(ErrorInvalidValue);
    *ptr = nullptr;
    if (bytes == 0) return Success;
    if (detail::Injected(Operation::Allocation)) return Fail(ErrorMemoryAllocation);
    *ptr = blockCache.Take(bytes);
    if (*ptr == nullptr) return Fail(ErrorMemoryAllocation);
    ++liveBlocks;
    return Success;
}

Error Free(void* ptr) {
    if (ptr == nullptr) return Success;
    --liveBlocks;
    blockCache.Give(ptr);
    return Success;
}

bool NeedsStaging(std::size_t pitch, std::size_t width) { return pitch != width; }

Error StageRows(const void* host, std::size_t pitch, std::size_t width, std::size_t height,
                void* staging, const void** device) {
    if (device == nullptr || host == nullptr) return Fail(ErrorInvalidValue);
    *device = host;
    if (!NeedsStaging(pitch, width)) return Success;
    if (staging == nullptr) return Fail(ErrorInvalidValue);
    if (detail::Injected(Operation::Copy)) return Fail(ErrorLaunchFailure);
    for (std::size_t r = 0; r < height; ++r)
        std::memcpy(static_cast<unsigned char*>(staging) + r * width,
                    static_cast<const unsigned char*>(host) + r * pitch, width);
    *device = staging;
    return Success;
}

Error CopyToDevice(void* dst, const void* src, std::size_t bytes) {
    if (bytes == 0) return Success;
    if (dst == nullptr || src == nullptr) return Fail(ErrorInvalidValue);
    if (detail::Injected(Operation::Copy)) return Fail(ErrorLaunchFailure);
    std::memcpy(dst, src, bytes);
    return Success;
}

Error CopyToHost(void* dst, const void* src, std::size_t bytes) {
    return CopyToDevice(dst, src, bytes);
}

Error MaxThreadsPerBlock(int* threads) {
    *threads = static_cast<int>(kMaxThreadsPerBlock);
    return Success;
}

void RegisterKernel(const void* kernel, const char* name) {
    std::lock_guard<std::mutex> lock(registryLock);
    KernelEntry* free = nullptr;
    for (KernelEntry& e : registry) {
        if (e.kernel == kernel) {
            e.name = name;
            return;
        }
        if (e.kernel == nullptr && free == nullptr) free = &e;
    }
    if (free != nullptr) *free = {kernel, name};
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

bool CheckLaunch(const void* kernel, Dim3 grid, Dim3 block) {
    if (KernelName(kernel) == nullptr) {
        Fail(ErrorInvalidDeviceFunction);
        return false;
    }
    if (!ShapeValid(grid, block)) {
        Fail(ErrorInvalidConfiguration);
        return false;
    }
    if (detail::Injected(Operation::Launch)) {
        Fail(ErrorLaunchOutOfResources);
        return false;
    }
    return true;
}

namespace detail {

void RunBlocks(Dim3 grid, Dim3 block, BlocksFn body, void* ctx) {
    const long long blocks = 1ll * grid.x * grid.y * grid.z;
    const long long items = blocks * block.x * block.y * block.z;
    if (blocks == 1 || items <= kInlineItems) {
        body(ctx, grid, block, 0, blocks);
        return;
    }
    // Ranges of at least kGrainItems items, several per worker for balance.
    const long long grain = std::max(1ll, kGrainItems / (items / blocks));
    tbb::parallel_for(tbb::blocked_range<long long>(0, blocks, grain),
                      [&](const tbb::blocked_range<long long>& r) {
                          body(ctx, grid, block, r.begin(), r.end());
                      });
}

}  // namespace detail

}  // namespace dev
