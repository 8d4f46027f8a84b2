// The CPU backend keeps freed device memory of 64 KiB or more for the next allocation of the
// same size, and lets it go when an allocation of another size comes.
#include <gtest/gtest.h>

#include "device/device.h"

namespace {

constexpr std::size_t kLarge = 1 << 20;

TEST(BlockCache, FreedLargeBlockServesTheNextAllocationOfItsSize) {
    float* a = nullptr;
    ASSERT_EQ(dev::Alloc(&a, kLarge), dev::Success);
    dev::Free(a);
    float* b = nullptr;
    ASSERT_EQ(dev::Alloc(&b, kLarge), dev::Success);
    EXPECT_EQ(b, a);
    float* c = nullptr;
    ASSERT_EQ(dev::Alloc(&c, kLarge), dev::Success);
    EXPECT_NE(c, b) << "a block in use was handed out again";
    c[kLarge - 1] = 1.0f;
    b[0] = 2.0f;
    dev::Free(c);
    dev::Free(b);
}

TEST(BlockCache, AllocationOfAnotherSizeTakesNoWaitingBlock) {
    float* a = nullptr;
    ASSERT_EQ(dev::Alloc(&a, kLarge), dev::Success);
    dev::Free(a);
    float* b = nullptr;
    ASSERT_EQ(dev::Alloc(&b, 2 * kLarge), dev::Success);
    EXPECT_NE(b, a);
    b[2 * kLarge - 1] = 1.0f;
    dev::Free(b);
}

}  // namespace
