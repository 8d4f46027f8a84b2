// Every allocation, copy, launch, transform plan and transform of a whole call made to fail in
// turn, on a build with fault injection: the call returns 0 with the description of the
// failure, frees every device buffer it took, and writes each output either as a call
// without the failure does or not at all. The same for a session's open and calls, by either
// lateral method, whose failed calls write none of their results: the next call measures as
// if nothing had failed, and steady calls allocate and plan nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "beadmodel.h"
#include "device/device.h"
#include "flat_tables.h"
#include "vandrelbatch.h"
#include "vandrelsession.h"

namespace {

constexpr int kRows = 96, kCols = 160, kCross = 32;

std::vector<uint8_t> Images(int images) {
    synth::BeadParams p;
    p.photons = 0;
    std::mt19937_64 rng(4);
    std::vector<uint8_t> px;
    for (int i = 0; i < images; ++i) {
        const auto img = synth::Render(p, kRows, kCols, {{40.3 + 0.1 * i, 48.2, 8.0}, {120.0, 50.3, 9.0}}, rng);
        px.insert(px.end(), img.begin(), img.end());
    }
    return px;
}

struct Batch : HostBatch {
    Batch() : HostBatch({40, 120}, {48, 50}, 2, kRows, kCols, Images(2), {FlatTables(kCross, 10, 7), FlatTables(kCross, 10, 7)}, kCross, 1) {}
};

struct Kind {
    dev::Operation op;
    const char* name;
    const char* text;  // the description of the failure
};

const Kind kKinds[] = {
    {dev::Operation::Allocation, "allocation", "out of memory"},
    {dev::Operation::Copy, "copy", "unspecified launch failure"},
    {dev::Operation::Launch, "launch", "too many resources requested for launch"},
    {dev::Operation::Plan, "plan", "out of memory"},
    {dev::Operation::Transform, "transform", "transform execution failed (CUFFT_EXEC_FAILED)"},
};


class FaultInjection : public ::testing::TestWithParam<Kind> {};

TEST_P(FaultInjection, EveryFailureOfAWholeCallIsReportedAndReleased) {
    const Kind kind = GetParam();
    Batch reference;
    const long long start = dev::Operations(kind.op);
    ASSERT_EQ(reference.Call(0, 2, 2, 1, 1), 0);
    ASSERT_EQ(reference.Text(9), "No_Errors");
    const long long operations = dev::Operations(kind.op) - start;
    ASSERT_GT(operations, 0);
    RecordProperty("operations", std::to_string(operations));
    for (long long k = 1; k <= operations; ++k) {
        SCOPED_TRACE(std::string(kind.name) + " " + std::to_string(k) + " of " + std::to_string(operations));
        Batch b;
        const std::vector<std::vector<unsigned char>> before = b.Outputs();
        const long long live = dev::LiveAllocations();
        dev::InjectFault(kind.op, k);
        EXPECT_EQ(b.Call(0, 2, 2, 1, 1), 0);
        dev::InjectFault(kind.op, 0);
        EXPECT_EQ(b.Text(std::string(kind.text).size() + 1), std::string(kind.text) + "#");
        EXPECT_EQ(dev::LiveAllocations(), live) << "device buffers left behind";
        // Each output is either untouched or exactly what the call without the failure wrote.
        const std::vector<std::vector<unsigned char>> got = b.Outputs(), expected = reference.Outputs();
        for (std::size_t o = 0; o < got.size(); ++o)
            EXPECT_TRUE(got[o] == before[o] || got[o] == expected[o]) << "output " << o;
        b.errorstring[0] = '#';
        b.Call(0, 2, 2, 1, 1);
        EXPECT_EQ(b.Text(9), "No_Errors") << "the next call of the thread still sees the failure";
    }
}

// A session on the batch's beads and tables measuring X and Y by `lateral`, refining or not.
struct LateralSession {
    explicit LateralSession(int32_t lateral, int32_t refine = 0) : lateral(lateral), refine(refine) {}
    int32_t lateral, refine;
    Batch b;
    SessionPtr session;
    std::vector<int32_t> x = b.file.x, y = b.file.y;
    std::vector<uint8_t> status = b.file.beadstatus;
    std::vector<float> out = std::vector<float>(3 * 4);

    bool Open() {
        VandrelSessionShape shape = SessionShape(b.file);
        shape.lateral = lateral;
        shape.refine = refine;
        std::string message;
        session = OpenSession(shape, b.file.calibration, message);
        return session != nullptr;
    }
    int32_t Track() {
        float* o = out.data();
        return VandrelSessionTrack(session.get(), b.file.pixels.data(), kCols, 2, x.data(), y.data(), status.data(),
                                   o, o + 4, o + 8);
    }
};


std::string LateralName(int32_t lateral) { return VandrelLateralName(lateral); }

class SessionFaults : public ::testing::TestWithParam<int32_t> {};

TEST_P(SessionFaults, SteadyCallsAllocateAndPlanNothing) {
    LateralSession s(GetParam());
    ASSERT_TRUE(s.Open());
    ASSERT_EQ(s.Track(), 0) << VandrelSessionMessage(s.session.get());
    const long long allocations = dev::Operations(dev::Operation::Allocation);
    const long long plans = dev::Operations(dev::Operation::Plan);
    for (int k = 0; k < 20; ++k) ASSERT_EQ(s.Track(), 0);
    EXPECT_EQ(dev::Operations(dev::Operation::Allocation), allocations);
    EXPECT_EQ(dev::Operations(dev::Operation::Plan), plans);
}

// Launches of one call of the session.
long long CallLaunches(LateralSession& s) {
    const long long before = dev::Operations(dev::Operation::Launch);
    EXPECT_EQ(s.Track(), 0) << VandrelSessionMessage(s.session.get());
    return dev::Operations(dev::Operation::Launch) - before;
}

// A refining session makes a further pass only when a pair's rough position moved: with the
// beads where the call starts them (every result rounds to its rough position), two launches
// more than a plain session (the rough positions and the profiles' match), and the plain
// session's results bit for bit; with every bead a pixel from its rough position, the passes.
TEST_P(SessionFaults, ARefiningSessionPassesAgainOnlyWhenABeadMoved) {
    LateralSession plain(GetParam(), 0), still(GetParam(), 1), moved(GetParam(), 1);
    for (LateralSession* s : {&plain, &still, &moved}) ASSERT_TRUE(s->Open());
    for (int32_t& x : moved.x) x += 1;
    const long long launches = CallLaunches(plain);
    EXPECT_EQ(CallLaunches(still), launches + 2);
    EXPECT_GT(CallLaunches(moved), launches + 2);
    EXPECT_EQ(std::memcmp(still.out.data(), plain.out.data(), plain.out.size() * sizeof(float)), 0);
}

INSTANTIATE_TEST_SUITE_P(Laterals, SessionFaults, ::testing::Range(0, VANDREL_LATERAL_COUNT),
                         [](const auto& info) { return LateralName(info.param); });

// After a failure the next call of the same session measures what a call without it does.
class SessionFaultInjection : public ::testing::TestWithParam<std::tuple<Kind, int32_t>> {};

TEST_P(SessionFaultInjection, EveryFailureOfASessionIsReportedAndReleased) {
    const auto [kind, lateral] = GetParam();
    const long long live = dev::LiveAllocations();
    {
        LateralSession reference(lateral);
        const long long start = dev::Operations(kind.op);
        ASSERT_TRUE(reference.Open());
        ASSERT_EQ(reference.Track(), 0) << VandrelSessionMessage(reference.session.get());
        const long long operations = dev::Operations(kind.op) - start;
        ASSERT_GT(operations, 0);
        for (long long k = 1; k <= operations; ++k) {
            SCOPED_TRACE(std::string(kind.name) + " " + std::to_string(k) + " of " + std::to_string(operations));
            LateralSession s(lateral);
            dev::InjectFault(kind.op, k);
            const bool opened = s.Open();
            const int32_t tracked = opened ? s.Track() : 1;
            dev::InjectFault(kind.op, 0);
            EXPECT_NE(tracked, 0) << "a failure went unreported";
            if (!opened) continue;
            EXPECT_STREQ(VandrelSessionMessage(s.session.get()), kind.text);
            // A failed call writes none of its results.
            EXPECT_TRUE(std::all_of(s.out.begin(), s.out.end(), [](float v) { return v == 0.0f; }));
            s.status = reference.b.file.beadstatus;
            EXPECT_EQ(s.Track(), 0) << "the next call still sees the failure";
            EXPECT_EQ(std::memcmp(s.out.data(), reference.out.data(), s.out.size() * sizeof(float)), 0)
                << "the next call measures differently";
        }
    }
    EXPECT_EQ(dev::LiveAllocations(), live) << "device buffers left behind";
}

INSTANTIATE_TEST_SUITE_P(Kinds, FaultInjection, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(KindsAndLaterals, SessionFaultInjection,
                         ::testing::Combine(::testing::ValuesIn(kKinds), ::testing::Range(0, VANDREL_LATERAL_COUNT)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    LateralName(std::get<1>(info.param));
                         });

}  // namespace
