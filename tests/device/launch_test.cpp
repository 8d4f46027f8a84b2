// Kernel launches of the device layer: the work items a launch runs and the context each
// receives, the shape and registration checks, the block barrier of two-phase launches and
// atomic float additions.
#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <string>
#include <vector>

#include "device/launch.h"

namespace {

struct Seen {
    dev::Item item;
    unsigned globalX, globalY, globalZ, totalX;
    int runs;
};

// Each item records its context in the slot of its global (x, y, z) position.
void RecordItem(const dev::Item& it, Seen* seen) {
    const unsigned width = it.gridDim.x * it.blockDim.x;
    const unsigned height = it.gridDim.y * it.blockDim.y;
    const unsigned gx = dev::GlobalX(it), gy = dev::GlobalY(it), gz = dev::GlobalZ(it);
    Seen& s = seen[(static_cast<std::size_t>(gz) * height + gy) * width + gx];
    s.item = it;
    s.globalX = gx;
    s.globalY = gy;
    s.globalZ = gz;
    s.totalX = dev::TotalX(it);
    std::atomic_ref<int>(s.runs).fetch_add(1);
}

void CountRuns(const dev::Item&, int weight, long long* runs) {
    std::atomic_ref<long long>(*runs).fetch_add(weight);
}

void CountPhase1(const dev::Item&, int, long long* runs) {
    std::atomic_ref<long long>(runs[0]).fetch_add(1);
}

void CountPhase2(const dev::Item&, int, long long* runs) {
    std::atomic_ref<long long>(runs[1]).fetch_add(1);
}

void NeverRegistered(const dev::Item&, long long* runs) {
    std::atomic_ref<long long>(*runs).fetch_add(1);
}

// Registered and unregistered again by one test.
void Temporary(const dev::Item&, long long* runs) {
    std::atomic_ref<long long>(*runs).fetch_add(1);
}

unsigned ItemsPerBlock(const dev::Item& it) { return it.blockDim.x * it.blockDim.y * it.blockDim.z; }

// Slot of an item: its block's items are stored together, in the order x, then y, then z.
unsigned Slot(const dev::Item& it) {
    const unsigned block =
        (it.blockIdx.z * it.gridDim.y + it.blockIdx.y) * it.gridDim.x + it.blockIdx.x;
    const unsigned item =
        (it.threadIdx.z * it.blockDim.y + it.threadIdx.y) * it.blockDim.x + it.threadIdx.x;
    return block * ItemsPerBlock(it) + item;
}

void WriteOwnSlot(const dev::Item& it, int* scratch, int*) {
    scratch[Slot(it)] = static_cast<int>(Slot(it));
}

// Reads what every other item of the block wrote in the first phase.
void ReadWholeBlock(const dev::Item& it, int* scratch, int* out) {
    const unsigned n = ItemsPerBlock(it);
    const unsigned first = Slot(it) / n * n;
    const unsigned mine = Slot(it) - first;
    int sum = 0;
    for (unsigned k = 0; k < n; ++k) sum += scratch[first + k];
    out[2 * Slot(it)] = sum;
    out[2 * Slot(it) + 1] = scratch[first + n - 1 - mine];
}

void AddToCells(const dev::Item& it, float* cells) {
    dev::AtomicAdd(&cells[0], 1.0f);
    dev::AtomicAdd(&cells[1 + it.threadIdx.x % 4], static_cast<float>(it.blockIdx.x % 7));
}

template <auto Kernel>
void Register(const char* name) {
    dev::RegisterKernel(reinterpret_cast<const void*>(Kernel), name);
}

class DeviceLaunch : public ::testing::Test {
protected:
    void SetUp() override {
        Register<RecordItem>("RecordItem");
        Register<CountRuns>("CountRuns");
        Register<CountPhase1>("CountPhase1");
        Register<WriteOwnSlot>("WriteOwnSlot");
        Register<AddToCells>("AddToCells");
        ASSERT_EQ(dev::GetLastError(), dev::Success);
    }
};

bool SameDim(dev::Dim3 a, dev::Dim3 b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

TEST_F(DeviceLaunch, EveryItemOfA3dLaunchRunsOnceWithItsContext) {
    const dev::Dim3 grid{3, 2, 4}, block{5, 3, 2};
    const unsigned width = 15, height = 6, depth = 8;
    std::vector<Seen> seen(width * height * depth, Seen{});
    dev::Launch<RecordItem>(grid, block, seen.data());
    ASSERT_EQ(dev::GetLastError(), dev::Success);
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
    long long runs = 0;
    dev::Launch<CountRuns>(c.grid, c.block, 3, &runs);
    EXPECT_EQ(runs, 3 * expected);
    const dev::Error e = dev::GetLastError();
    if (c.accepted) {
        EXPECT_EQ(e, dev::Success);
    } else {
        EXPECT_EQ(e, dev::ErrorInvalidConfiguration);
        EXPECT_STREQ(dev::GetErrorString(e), "invalid configuration argument");
    }

    long long phaseRuns[2] = {0, 0};
    dev::LaunchPhased<CountPhase1, CountPhase2>(c.grid, c.block, 0, phaseRuns);
    EXPECT_EQ(phaseRuns[0], expected);
    EXPECT_EQ(phaseRuns[1], expected);
    EXPECT_EQ(dev::GetLastError(), c.accepted ? dev::Success : dev::ErrorInvalidConfiguration);
}

INSTANTIATE_TEST_SUITE_P(Shapes, LaunchShape, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<ShapeCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(DeviceLaunch, UnregisteredKernelIsRefused) {
    long long runs = 0;
    dev::Launch<NeverRegistered>({2, 1, 1}, {8, 1, 1}, &runs);
    const dev::Error e = dev::GetLastError();
    EXPECT_EQ(e, dev::ErrorInvalidDeviceFunction);
    EXPECT_STREQ(dev::GetErrorString(e), "invalid device function");
    EXPECT_EQ(runs, 0);

    // A two-phase launch is checked under its first phase.
    long long phaseRuns[2] = {0, 0};
    dev::LaunchPhased<CountPhase2, CountPhase1>({2, 1, 1}, {8, 1, 1}, 0, phaseRuns);
    EXPECT_EQ(dev::GetLastError(), dev::ErrorInvalidDeviceFunction);
    EXPECT_EQ(phaseRuns[0], 0);
    EXPECT_EQ(phaseRuns[1], 0);
}

TEST_F(DeviceLaunch, UnregisteredAgainIsRefused) {
    long long runs = 0;
    Register<Temporary>("Temporary");
    dev::Launch<Temporary>({2, 1, 1}, {8, 1, 1}, &runs);
    EXPECT_EQ(dev::GetLastError(), dev::Success);
    dev::UnregisterKernel(reinterpret_cast<const void*>(Temporary));
    dev::Launch<Temporary>({2, 1, 1}, {8, 1, 1}, &runs);
    EXPECT_EQ(dev::GetLastError(), dev::ErrorInvalidDeviceFunction);
    EXPECT_EQ(runs, 16);
}

TEST_F(DeviceLaunch, RegisteredKernelKeepsItsName) {
    EXPECT_STREQ(dev::KernelName(reinterpret_cast<const void*>(RecordItem)), "RecordItem");
    EXPECT_EQ(dev::KernelName(reinterpret_cast<const void*>(NeverRegistered)), nullptr);
}

TEST_F(DeviceLaunch, RefusedLaunchErrorSurvivesLaterLaunches) {
    long long runs = 0;
    dev::Launch<CountRuns>({1, 1, 1}, {1, 1, 65}, 1, &runs);
    dev::Launch<CountRuns>({4, 1, 1}, {32, 1, 1}, 1, &runs);
    EXPECT_EQ(runs, 128);
    EXPECT_EQ(dev::GetLastError(), dev::ErrorInvalidConfiguration);
    EXPECT_EQ(dev::GetLastError(), dev::Success);
}

TEST_F(DeviceLaunch, SecondPhaseSeesEveryFirstPhaseWriteOfItsBlock) {
    const dev::Dim3 grid{5, 3, 2}, block{8, 4, 2};
    const int perBlock = 64, total = 30 * perBlock;
    std::vector<int> scratch(total, -1), out(2 * total, -1);
    dev::LaunchPhased<WriteOwnSlot, ReadWholeBlock>(grid, block, scratch.data(), out.data());
    ASSERT_EQ(dev::GetLastError(), dev::Success);
    for (int slot = 0; slot < total; ++slot) {
        const int first = slot / perBlock * perBlock;
        const int blockSum = perBlock * first + perBlock * (perBlock - 1) / 2;
        ASSERT_EQ(out[2 * slot], blockSum) << "slot " << slot;
        ASSERT_EQ(out[2 * slot + 1], first + perBlock - 1 - (slot - first)) << "slot " << slot;
    }
}

TEST_F(DeviceLaunch, AtomicAddFromManyBlocksIsExact) {
    const unsigned blocks = 512, perBlock = 128;
    float cells[5] = {0, 0, 0, 0, 0};
    dev::Launch<AddToCells>({blocks, 1, 1}, {perBlock, 1, 1}, cells);
    ASSERT_EQ(dev::GetLastError(), dev::Success);
    double expected[5] = {blocks * perBlock, 0, 0, 0, 0};
    for (unsigned b = 0; b < blocks; ++b)
        for (unsigned t = 0; t < perBlock; ++t) expected[1 + t % 4] += b % 7;
    for (int k = 0; k < 5; ++k) EXPECT_EQ(cells[k], expected[k]) << "cell " << k;
}

}  // namespace
