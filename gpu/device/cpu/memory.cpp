// Memory and staging of the CPU backend: host memory stands for device memory, large blocks are
// kept for later calls of the same size, and packed rows are read where they lie.
#include <sanitizer/asan_interface.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "errors.h"
#include "faults.h"

namespace dev {

namespace {

using detail::Fail;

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

}  // namespace

Error Malloc(void** ptr, std::size_t bytes) {
    if (ptr == nullptr) return Fail(ErrorInvalidValue);
    *ptr = nullptr;
    if (bytes == 0) return Success;
    if (detail::Injected(Operation::Allocation)) return Fail(ErrorMemoryAllocation);
    *ptr = blockCache.Take(bytes);
    if (*ptr == nullptr) return Fail(ErrorMemoryAllocation);
    detail::CountLiveBlocks(+1);
    return Success;
}

Error Free(void* ptr) {
    if (ptr == nullptr) return Success;
    detail::CountLiveBlocks(-1);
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

}  // namespace dev
