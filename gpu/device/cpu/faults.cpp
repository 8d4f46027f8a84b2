// Operations counted per kind on each host thread, the device blocks not yet freed, and, in
// test builds, the operation a test chose to fail.
#include "faults.h"

#include <atomic>

namespace dev {

namespace {

constexpr int kKinds = static_cast<int>(Operation::Transform) + 1;
thread_local long long counted[kKinds] = {};
std::atomic<long long> liveBlocks{0};
#if defined(TRACKER_FAULT_INJECTION)
thread_local long long failAt[kKinds] = {};  // the count at which an operation fails, or 0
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

void CountLiveBlocks(int change) { liveBlocks += change; }

}  // namespace detail

#if defined(TRACKER_FAULT_INJECTION)
void InjectFault(Operation op, long long n) {
    const int k = static_cast<int>(op);
    failAt[k] = n == 0 ? 0 : counted[k] + n;
}

long long Operations(Operation op) { return counted[static_cast<int>(op)]; }

long long LiveAllocations() { return liveBlocks.load(); }
#endif

}  // namespace dev
