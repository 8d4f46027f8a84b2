// Kernel launches of the device layer on either backend: the work items a launch runs and the
// context each receives, the shape checks, the block barrier of two-phase launches and atomic
// float additions. Counters are floats added with the device layer's atomic addition, exact
// far beyond the item counts here.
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
    dev::AtomicAdd(&s.runs, 1.0f);
}

HOSTDEV void CountRuns(const dev::Item&, float weight, float* runs) { dev::AtomicAdd(runs, weight); }

HOSTDEV void CountPhase1(const dev::Item&, float* runs) { dev::AtomicAdd(&runs[0], 1.0f); }

HOSTDEV void CountPhase2(const dev::Item&, float* runs) { dev::AtomicAdd(&runs[1], 1.0f); }

HOSTDEV unsigned ItemsPerBlock(const dev::Item& it) { return it.blockDim.x * it.blockDim.y * it.blockDim.z; }

// Slot of an item: its block's items are stored together, in the order x, then y, then z.
HOSTDEV unsigned Slot(const dev::Item& it) {
    const unsigned block =
        (it.blockIdx.z * it.gridDim.y + it.blockIdx.y) * it.gridDim.x + it.blockIdx.x;
    const unsigned item =
        (it.threadIdx.z * it.blockDim.y + it.threadIdx.y) * it.blockDim.x + it.threadIdx.x;
    return block * ItemsPerBlock(it) + item;
}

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

HOSTDEV void AddToCells(const dev::Item& it, float* cells) {
    dev::AtomicAdd(&cells[0], 1.0f);
    dev::AtomicAdd(&cells[1 + it.threadIdx.x % 4], static_cast<float>(it.blockIdx.x % 7));
}

class DeviceLaunch : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        RegisterTestKernel<RecordItem>("RecordItem");
        RegisterTestKernel<CountRuns>("CountRuns");
        RegisterTestKernel<CountPhase1>("CountPhase1");
        RegisterTestKernel<WriteOwnSlot>("WriteOwnSlot");
        RegisterTestKernel<AddToCells>("AddToCells");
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
    const long long expected = c.accepted ? Items(c.grid, c.block) : 0;
    DeviceBuffer<float> runs(std::vector<float>{0.0f});
    dev::Launch<CountRuns>(c.grid, c.block, 3.0f, runs.ptr);
    const dev::Error e = dev::GetLastError();
    EXPECT_EQ(runs.Read()[0], 3 * expected);
    if (c.accepted) {
        EXPECT_EQ(e, dev::Success);
    } else {
        EXPECT_EQ(e, dev::ErrorInvalidConfiguration);
        EXPECT_STREQ(dev::GetErrorString(e), "invalid configuration argument");
    }

    DeviceBuffer<float> phaseRuns(std::vector<float>{0.0f, 0.0f});
    dev::LaunchPhased<CountPhase1, CountPhase2>(c.grid, c.block, phaseRuns.ptr);
    EXPECT_EQ(dev::GetLastError(), c.accepted ? dev::Success : dev::ErrorInvalidConfiguration);
    EXPECT_EQ(phaseRuns.Read(), (std::vector<float>(2, float(expected))));
}

INSTANTIATE_TEST_SUITE_P(Shapes, LaunchShape, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<ShapeCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(DeviceLaunch, RefusedLaunchErrorSurvivesLaterLaunches) {
    DeviceBuffer<float> runs(std::vector<float>{0.0f});
    dev::Launch<CountRuns>({1, 1, 1}, {1, 1, 65}, 1.0f, runs.ptr);
    dev::Launch<CountRuns>({4, 1, 1}, {32, 1, 1}, 1.0f, runs.ptr);
    EXPECT_EQ(runs.Read()[0], 128.0f);
    EXPECT_EQ(dev::GetLastError(), dev::ErrorInvalidConfiguration);
    EXPECT_EQ(dev::GetLastError(), dev::Success);
}

// A block of at most its kernel's bound runs every item. The CUDA backend refuses a larger
// one with an error of its own and runs nothing, where the device would fail it for want of
// registers; the CPU backend, which needs none, takes it as a plain block.
TEST_F(DeviceLaunch, BlockAboveItsKernelsBoundIsRefusedOnTheGpu) {
    DeviceBuffer<float> runs(std::vector<float>{0.0f});
    dev::Launch<CountRuns>({2, 1, 1}, dev::BoundedBlock<64>{{16, 4, 1}}, 1.0f, runs.ptr);
    EXPECT_EQ(dev::GetLastError(), dev::Success);
    dev::Launch<CountRuns>({2, 1, 1}, dev::BoundedBlock<64>{{13, 5, 1}}, 1.0f, runs.ptr);
    const dev::Error e = dev::GetLastError();
#if defined(VANDREL_BACKEND_CUDA)
    EXPECT_EQ(runs.Read()[0], 128.0f);
    EXPECT_EQ(e, dev::ErrorBlockAboveBound);
    EXPECT_STREQ(dev::GetErrorString(e), "invalid configuration argument: the block holds more work "
                                         "items than its kernel's launch bound");
#else
    EXPECT_EQ(runs.Read()[0], 128.0f + 130.0f);
    EXPECT_EQ(e, dev::Success);
#endif
}

TEST_F(DeviceLaunch, SecondPhaseSeesEveryFirstPhaseWriteOfItsBlock) {
    const dev::Dim3 grid{5, 3, 2}, block{8, 4, 2};
    const int perBlock = 64, total = 30 * perBlock;
    DeviceBuffer<int> scratch(std::vector<int>(total, -1)), slots(std::vector<int>(2 * total, -1));
    LaunchPhasedChecked<WriteOwnSlot, ReadWholeBlock>(grid, block, scratch.ptr, slots.ptr);
    const std::vector<int> out = slots.Read();
    for (int slot = 0; slot < total; ++slot) {
        const int first = slot / perBlock * perBlock;
        const int blockSum = perBlock * first + perBlock * (perBlock - 1) / 2;
        ASSERT_EQ(out[2 * slot], blockSum) << "slot " << slot;
        ASSERT_EQ(out[2 * slot + 1], first + perBlock - 1 - (slot - first)) << "slot " << slot;
    }
}

TEST_F(DeviceLaunch, AtomicAddFromManyBlocksIsExact) {
    const unsigned blocks = 512, perBlock = 128;
    DeviceBuffer<float> sums(std::vector<float>(5, 0.0f));
    LaunchChecked<AddToCells>({blocks, 1, 1}, {perBlock, 1, 1}, sums.ptr);
    const std::vector<float> cells = sums.Read();
    double expected[5] = {blocks * perBlock, 0, 0, 0, 0};
    for (unsigned b = 0; b < blocks; ++b)
        for (unsigned t = 0; t < perBlock; ++t) expected[1 + t % 4] += b % 7;
    for (int k = 0; k < 5; ++k) EXPECT_EQ(cells[k], expected[k]) << "cell " << k;
}

}  // namespace
