// Steady calls of a tracker session take nothing from the host's heap: this program counts
// every malloc, calloc, realloc and aligned allocation of the process while the calls run,
// so a buffer, vector or plan made per call anywhere in the library shows.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <vector>

#include "samplebatch.h"
#include "vandrelbatch.h"
#include "vandrelsession.h"

extern "C" {
// The replacements below forward to glibc's own entry points, because calling malloc from inside
// malloc would recurse without end. Blocks still come from glibc's allocator, so its free, which
// is not replaced, can take them back.
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
}

namespace {

// Off except around the measured loop. Both atomics are constant-initialized, so allocations made
// before main already find them usable.
std::atomic<bool> counting{false};
std::atomic<long long> allocations{0};

// Runs inside every replaced allocation function on whichever thread allocates, so it must not
// allocate itself.
void Count() {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1);
}

}  // namespace

extern "C" {
void* malloc(std::size_t n) {
    Count();
    return __libc_malloc(n);
}
void* calloc(std::size_t k, std::size_t n) {
    Count();
    return __libc_calloc(k, n);
}
void* realloc(void* p, std::size_t n) {
    Count();
    return __libc_realloc(p, n);
}
void* aligned_alloc(std::size_t alignment, std::size_t n) {
    Count();
    return __libc_memalign(alignment, n);
}
void* memalign(std::size_t alignment, std::size_t n) {
    Count();
    return __libc_memalign(alignment, n);
}
int posix_memalign(void** p, std::size_t alignment, std::size_t n) {
    Count();
    *p = __libc_memalign(alignment, n);
    // Failure is reported through the return value, as posix_memalign requires, so the null
    // pointer is turned into an error code.
    return *p != nullptr ? 0 : 12;  // ENOMEM
}
}

namespace {

class SteadyHeap : public ::testing::TestWithParam<int32_t> {};

TEST_P(SteadyHeap, SteadyCallsOfASessionAllocateNothingOnTheHostHeap) {
    const VandrelCase c = synth::MakeSampleBatch(synth::SampleOptions{}).file;
    VandrelSessionShape shape = SessionShape(c);
    shape.lateral = GetParam();
    std::string message;
    const SessionPtr session = OpenSession(shape, c.calibration, message);
    ASSERT_TRUE(session) << message;
    VandrelSession* s = session.get();
    const std::size_t pairs = c.x.size() * static_cast<std::size_t>(c.images);
    // One block holds three arrays of `pairs` floats: with 6 pairs they start at 0, 6 and 12.
    std::vector<float> out(3 * pairs);
    std::vector<int32_t> x = c.x, y = c.y;
    std::vector<uint8_t> status = c.beadstatus;
    const auto call = [&] {
        return VandrelSessionTrack(s, c.pixels.data(), c.cols, c.images, x.data(), y.data(),
                                   status.data(), out.data(), out.data() + pairs,
                                   out.data() + 2 * pairs);
    };
    // Unmeasured warm-up calls, so that what a session allocates on its first calls is not
    // counted.
    for (int k = 0; k < 3; ++k) ASSERT_EQ(call(), 0) << VandrelSessionMessage(s);
    allocations = 0;
    counting = true;
    // No assertion inside the loop, since one could allocate and be counted; the message check
    // below covers the last call.
    for (int k = 0; k < 100; ++k) call();
    counting = false;
    EXPECT_EQ(allocations.load(), 0);
    EXPECT_STREQ(VandrelSessionMessage(s), "No_Errors");
}

// The range is half-open, so the parameters run from 0 to VANDREL_LATERAL_COUNT - 1.
INSTANTIATE_TEST_SUITE_P(Laterals, SteadyHeap,
                         ::testing::Range(0, VANDREL_LATERAL_COUNT),
                         [](const auto& info) {
                             return std::string(VandrelLateralName(info.param));
                         });

}  // namespace
