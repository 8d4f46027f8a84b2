// Kernel launches of the device layer on either backend: the work items a launch runs and the
// context each receives, the shape checks, and the block barrier and block scratch of
// two-phase launches. Each item counts its runs in a slot of its own.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "kernel_launch.h"

namespace {

struct Seen {
    dev::Item item;
    unsigned globalX, globalY, globalZ, totalX;
    float runs;
};

// Each item records its context in the slot of its global (x, y, z) position.
HOSTDEV void RecordItem(const dev::Item& it, Seen* seen) {
    const unsigned width = it.gridDim.x * it.blockDim.x;
    const unsigned height = it.gridDim.y * it.blockDim.y;
    const unsigned gx = dev::GlobalX(it), gy = dev::GlobalY(it), gz = dev::GlobalZ(it);
    Seen& s = seen[(static_cast<std::size_t>(gz) * height + gy) * width + gx];
    s.item = it;
    s.globalX = gx;
    s.globalY = gy;
    s.globalZ = gz;
    s.totalX = dev::TotalX(it);
    s.runs += 1.0f;
}

HOSTDEV unsigned ItemsPerBlock(const dev::Item& it) { return it.blockDim.x * it.blockDim.y * it.blockDim.z; }

// Slot of an item: its block's items are stored together, in the order x, then y, then z.
HOSTDEV unsigned Slot(const dev::Item& it) {
    const unsigned block =
        (it.blockIdx.z * it.gridDim.y + it.blockIdx.y) * it.gridDim.x + it.blockIdx.x;
    const unsigned item =
        (it.threadIdx.z * it.blockDim.y + it.threadIdx.y) * it.blockDim.x + it.threadIdx.x;
    return block * ItemsPerBlock(it) + item;
}

HOSTDEV void CountRuns(const dev::Item& it, float weight, float* runs) { runs[Slot(it)] += weight; }

HOSTDEV void CountPhase1(const dev::Item& it, float* runs) { runs[2 * Slot(it)] += 1.0f; }

HOSTDEV void CountPhase2(const dev::Item& it, float* runs) { runs[2 * Slot(it) + 1] += 1.0f; }

HOSTDEV void WriteOwnSlot(const dev::Item& it, int* scratch, int*) {
    scratch[Slot(it)] = static_cast<int>(Slot(it));
}

// Reads what every other item of the block wrote in the first phase.
HOSTDEV void ReadWholeBlock(const dev::Item& it, int* scratch, int* out) {
    const unsigned n = ItemsPerBlock(it);
    const unsigned first = Slot(it) / n * n;
    const unsigned mine = Slot(it) - first;
    int sum = 0;
    for (unsigned k = 0; k < n; ++k) sum += scratch[first + k];
    out[2 * Slot(it)] = sum;
    out[2 * Slot(it) + 1] = scratch[first + n - 1 - mine];
}

// Each item leaves its block number and its place in the block in the block scratch ...
HOSTDEV void FillScratch(const dev::Item& it, int*) {
    const unsigned n = ItemsPerBlock(it), mine = Slot(it) % n;
    static_cast<int*>(it.scratch)[mine] = static_cast<int>(Slot(it) / n * 10000 + mine);
}

// ... and reads what the item at the mirrored place of its block left there.
HOSTDEV void ReadScratch(const dev::Item& it, int* out) {
    const unsigned n = ItemsPerBlock(it), mine = Slot(it) % n;
    out[Slot(it)] = static_cast<const int*>(it.scratch)[n - 1 - mine];
}

class DeviceLaunch : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        RegisterTestKernel<RecordItem>("RecordItem");
        RegisterTestKernel<CountRuns>("CountRuns");
        RegisterTestKernel<CountPhase1>("CountPhase1");
        RegisterTestKernel<WriteOwnSlot>("WriteOwnSlot");
        RegisterTestKernel<FillScratch>("FillScratch");
    }
};

bool SameDim(dev::Dim3 a, dev::Dim3 b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

TEST_F(DeviceLaunch, EveryItemOfA3dLaunchRunsOnceWithItsContext) {
    const dev::Dim3 grid{3, 2, 4}, block{5, 3, 2};
    const unsigned width = 15, height = 6, depth = 8;
    DeviceBuffer<Seen> slots(std::vector<Seen>(width * height * depth, Seen{}));
    LaunchChecked<RecordItem>(grid, block, slots.ptr);
    const std::vector<Seen> seen = slots.Read();
    for (unsigned z = 0; z < depth; ++z)
        for (unsigned y = 0; y < height; ++y)
            for (unsigned x = 0; x < width; ++x) {
                const Seen& s = seen[(z * height + y) * width + x];
                SCOPED_TRACE(::testing::Message() << "item (" << x << ", " << y << ", " << z << ")");
                ASSERT_EQ(s.runs, 1);
                EXPECT_TRUE(SameDim(s.item.gridDim, grid));
                EXPECT_TRUE(SameDim(s.item.blockDim, block));
                EXPECT_TRUE(SameDim(s.item.blockIdx, dev::Dim3{x / 5, y / 3, z / 2}));
                EXPECT_TRUE(SameDim(s.item.threadIdx, dev::Dim3{x % 5, y % 3, z % 2}));
                EXPECT_EQ(s.globalX, x);
                EXPECT_EQ(s.globalY, y);
                EXPECT_EQ(s.globalZ, z);
                EXPECT_EQ(s.totalX, width);
            }
}

struct ShapeCase {
    const char* name;
    dev::Dim3 grid, block;
    bool accepted;
};

const ShapeCase kShapes[] = {
    {"GridX0", {0, 1, 1}, {1, 1, 1}, false},
    {"GridY0", {1, 0, 1}, {1, 1, 1}, false},
    {"GridZ0", {1, 1, 0}, {1, 1, 1}, false},
    {"BlockX0", {1, 1, 1}, {0, 1, 1}, false},
    {"BlockY0", {2, 1, 1}, {4, 0, 1}, false},
    {"BlockZ0", {1, 1, 1}, {1, 1, 0}, false},
    {"Block2048ItemsInX", {1, 1, 1}, {2048, 1, 1}, false},
    {"Block2048ItemsOverThreeExtents", {1, 1, 1}, {32, 32, 2}, false},
    {"Block1025InY", {1, 1, 1}, {1, 1025, 1}, false},
    {"BlockZ65", {1, 1, 1}, {1, 1, 65}, false},
    {"GridY65536", {1, 65536, 1}, {1, 1, 1}, false},
    {"GridZ65536", {1, 1, 65536}, {1, 1, 1}, false},
    {"Block1024InX", {2, 1, 1}, {1024, 1, 1}, true},
    {"Block1024InY", {1, 1, 1}, {1, 1024, 1}, true},
    {"Block1024ItemsOverThreeExtents", {1, 1, 1}, {16, 16, 4}, true},
    {"BlockZ64", {1, 1, 1}, {2, 2, 64}, true},
    {"GridY65535", {1, 65535, 1}, {1, 1, 1}, true},
    {"GridZ65535", {1, 1, 65535}, {1, 1, 1}, true},
    {"GridX65536", {65536, 1, 1}, {1, 1, 1}, true},
};

void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

class LaunchShape : public DeviceLaunch, public ::testing::WithParamInterface<ShapeCase> {};

long long Items(dev::Dim3 grid, dev::Dim3 block) {
    return 1ll * grid.x * grid.y * grid.z * block.x * block.y * block.z;
}

TEST_P(LaunchShape, RunsEveryItemOrNothing) {
    const ShapeCase& c = GetParam();
    const std::size_t items = static_cast<std::size_t>(Items(c.grid, c.block));
    const float expected = c.accepted ? 1.0f : 0.0f;
    DeviceBuffer<float> runs(std::vector<float>(items, 0.0f));
    dev::Launch<CountRuns>(c.grid, c.block, 3.0f, runs.ptr);
    const dev::Error e = dev::GetLastError();
    EXPECT_EQ(runs.Read(), std::vector<float>(items, 3 * expected));
    if (c.accepted) {
        EXPECT_EQ(e, dev::Success);
    } else {
        EXPECT_EQ(e, dev::ErrorInvalidConfiguration);
        EXPECT_STREQ(dev::GetErrorString(e), "invalid configuration argument");
    }

    DeviceBuffer<float> phaseRuns(std::vector<float>(2 * items, 0.0f));
    dev::LaunchPhased<CountPhase1, CountPhase2>(c.grid, c.block, 0, phaseRuns.ptr);
    EXPECT_EQ(dev::GetLastError(), c.accepted ? dev::Success : dev::ErrorInvalidConfiguration);
    EXPECT_EQ(phaseRuns.Read(), std::vector<float>(2 * items, expected));
}

INSTANTIATE_TEST_SUITE_P(Shapes, LaunchShape, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<ShapeCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(DeviceLaunch, RefusedLaunchErrorSurvivesLaterLaunches) {
    DeviceBuffer<float> runs(std::vector<float>(128, 0.0f));
    dev::Launch<CountRuns>({1, 1, 1}, {1, 1, 65}, 1.0f, runs.ptr);
    dev::Launch<CountRuns>({4, 1, 1}, {32, 1, 1}, 1.0f, runs.ptr);
    EXPECT_EQ(runs.Read(), std::vector<float>(128, 1.0f));
    EXPECT_EQ(dev::GetLastError(), dev::ErrorInvalidConfiguration);
    EXPECT_EQ(dev::GetLastError(), dev::Success);
}

// A block of at most its kernel's bound runs every item. The CUDA backend refuses a larger
// one with an error of its own and runs nothing, where the device would fail it for want of
// registers; the CPU backend, which needs none, takes it as a plain block.
TEST_F(DeviceLaunch, BlockAboveItsKernelsBoundIsRefusedOnTheGpu) {
    DeviceBuffer<float> within(std::vector<float>(128, 0.0f)), above(std::vector<float>(130, 0.0f));
    dev::Launch<CountRuns>({2, 1, 1}, dev::BoundedBlock<64>{{16, 4, 1}}, 1.0f, within.ptr);
    EXPECT_EQ(dev::GetLastError(), dev::Success);
    dev::Launch<CountRuns>({2, 1, 1}, dev::BoundedBlock<64>{{13, 5, 1}}, 1.0f, above.ptr);
    const dev::Error e = dev::GetLastError();
    EXPECT_EQ(within.Read(), std::vector<float>(128, 1.0f));
#if defined(VANDREL_BACKEND_CUDA)
    EXPECT_EQ(above.Read(), std::vector<float>(130, 0.0f));
    EXPECT_EQ(e, dev::ErrorBlockAboveBound);
    EXPECT_STREQ(dev::GetErrorString(e), "invalid configuration argument: the block holds more work "
                                         "items than its kernel's launch bound");
#else
    EXPECT_EQ(above.Read(), std::vector<float>(130, 1.0f));
    EXPECT_EQ(e, dev::Success);
#endif
}

TEST_F(DeviceLaunch, SecondPhaseSeesEveryFirstPhaseWriteOfItsBlock) {
    const dev::Dim3 grid{5, 3, 2}, block{8, 4, 2};
    const int perBlock = 64, total = 30 * perBlock;
    DeviceBuffer<int> scratch(std::vector<int>(total, -1)), slots(std::vector<int>(2 * total, -1));
    LaunchPhasedChecked<WriteOwnSlot, ReadWholeBlock>(grid, block, 0, scratch.ptr, slots.ptr);
    const std::vector<int> out = slots.Read();
    for (int slot = 0; slot < total; ++slot) {
        const int first = slot / perBlock * perBlock;
        const int blockSum = perBlock * first + perBlock * (perBlock - 1) / 2;
        ASSERT_EQ(out[2 * slot], blockSum) << "slot " << slot;
        ASSERT_EQ(out[2 * slot + 1], first + perBlock - 1 - (slot - first)) << "slot " << slot;
    }
}

// Every block has scratch of its own, which all its items share: each item reads what the
// item at the mirrored place of its own block wrote before the barrier.
TEST_F(DeviceLaunch, BlockScratchIsSharedByTheItemsOfABlockAndNoOther) {
    const dev::Dim3 grid{7, 3, 2}, block{16, 4, 2};
    const int perBlock = 128, total = 42 * perBlock;
    DeviceBuffer<int> out(std::vector<int>(total, -1));
    LaunchPhasedChecked<FillScratch, ReadScratch>(grid, block, perBlock * sizeof(int), out.ptr);
    const std::vector<int> seen = out.Read();
    for (int slot = 0; slot < total; ++slot)
        ASSERT_EQ(seen[slot], slot / perBlock * 10000 + perBlock - 1 - slot % perBlock) << "slot " << slot;
}

// At most 48 KiB of block scratch, as a CUDA block has without asking for more: a launch that
// asks for more runs nothing and is refused as an invalid value.
TEST_F(DeviceLaunch, BlockScratchBeyondItsLimitIsRefused) {
    const dev::Dim3 grid{2, 1, 1}, block{4, 1, 1};
    DeviceBuffer<int> out(std::vector<int>(8, -1));
    dev::LaunchPhased<FillScratch, ReadScratch>(grid, block, dev::kMaxScratchBytes + 1, out.ptr);
    const dev::Error e = dev::GetLastError();
    EXPECT_EQ(e, dev::ErrorInvalidValue);
    EXPECT_STREQ(dev::GetErrorString(e), "invalid argument");
    EXPECT_EQ(out.Read(), std::vector<int>(8, -1));
    LaunchPhasedChecked<FillScratch, ReadScratch>(grid, block, dev::kMaxScratchBytes, out.ptr);
    EXPECT_EQ(out.Read(), (std::vector<int>{3, 2, 1, 0, 10003, 10002, 10001, 10000}));
}

}  // namespace
