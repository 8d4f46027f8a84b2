// Sessions measuring by quadrant interpolation, every allocation, copy, launch and transform
// plan of an open and a call made to fail in turn, on a build with fault injection: the failure
// is reported with the runtime's description, the next call gives the bits of a call without
// it, every device buffer is freed; steady calls allocate and plan nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "beadmodel.h"
#include "device/device.h"
#include "flat_tables.h"
#include "vandrelsession.h"
#include "vandrelbatch.h"

namespace {

constexpr int kRows = 96, kCols = 160, kCross = 32, kFrames = 2, kBeads = 2;

// Session and caller buffers in one object, so that every exit from a scope, also after a failed
// open or an ASSERT, ends in VandrelSessionClose with session as it then stands.
struct QuadrantSession {
    std::vector<uint8_t> pixels;
    std::vector<CaseCalibration> calibration = {FlatTables(kCross, 10, 7), FlatTables(kCross, 10, 7)};
    VandrelSession* session = nullptr;
    std::vector<int32_t> x = {40, 120}, y = {48, 50};
    std::vector<uint8_t> status = {1, 1};
    // All x, then all y, then all z, each frames x beads = 4 floats: Track passes offsets 0, 4 and
    // 8 of the 12.
    std::vector<float> out = std::vector<float>(3 * kFrames * kBeads);

    // Photons at 0 and a fixed seed make the pixels of every instance the same, which lets results
    // of different sessions be compared bit for bit. The first bead moves from column 40.3 to 40.5
    // between the frames.
    QuadrantSession() {
        synth::BeadParams p;
        p.photons = 0;
        std::mt19937_64 rng(4);
        for (int i = 0; i < kFrames; ++i) {
            const auto img = synth::Render(p, kRows, kCols, {{40.3 + 0.2 * i, 48.2, 8.0}, {120.0, 50.5, 9.0}}, rng);
            pixels.insert(pixels.end(), img.begin(), img.end());
        }
    }
    // Fields not set here stay zero from the value initialization, the launch shapes among them.
    bool Open() {
        VandrelSessionShape shape{};
        shape.rows = kRows;
        shape.cols = kCols;
        shape.cross = kCross;
        shape.crossthickness = 1;
        shape.beads = kBeads;
        shape.maxframes = kFrames;
        shape.lateral = VANDREL_LATERAL_QUADRANT;
        const std::vector<VandrelBeadTables> tables = SessionTables(calibration);
        char message[128];
        return VandrelSessionOpen(&shape, tables.data(), &session, message, sizeof message) == 0;
    }
    int32_t Track() {
        float* o = out.data();
        return VandrelSessionTrack(session, pixels.data(), kCols, kFrames, x.data(), y.data(), status.data(), o,
                                   o + kFrames * kBeads, o + 2 * kFrames * kBeads);
    }
    ~QuadrantSession() { VandrelSessionClose(session); }
};

struct Kind {
    dev::Operation op;
    const char* name;
    const char* text;  // the runtime's description of the failure
};

// The texts are compared whole with the session's message, so they must match the runtime's
// wording exactly.
const Kind kKinds[] = {
    {dev::Operation::Allocation, "allocation", "out of memory"},
    {dev::Operation::Copy, "copy", "unspecified launch failure"},
    {dev::Operation::Launch, "launch", "too many resources requested for launch"},
    {dev::Operation::Plan, "plan", "out of memory"},
};

class QuadrantFaults : public ::testing::TestWithParam<Kind> {};

// A run without faults counts the operations of an open and its first call and gives the expected
// bits; then each k from 1 to that count fails in a fresh session. If the open makes 5 and the
// call 3, k = 6 fails the first of the call.
TEST_P(QuadrantFaults, EveryFailureOfAQuadrantSessionIsReportedAndReleased) {
    const Kind kind = GetParam();
    // Counted before the inner block and compared after it, when the destructors have closed the
    // reference and every faulted session.
    const long long live = dev::LiveAllocations();
    {
        QuadrantSession reference;
        const long long start = dev::Operations(kind.op);
        ASSERT_TRUE(reference.Open());
        ASSERT_EQ(reference.Track(), 0) << VandrelSessionMessage(reference.session);
        const std::vector<float> expected = reference.out;
        const long long operations = dev::Operations(kind.op) - start;
        ASSERT_GT(operations, 0);
        for (long long k = 1; k <= operations; ++k) {
            SCOPED_TRACE(std::string(kind.name) + " " + std::to_string(k) + " of " + std::to_string(operations));
            QuadrantSession s;
            dev::InjectFault(kind.op, k);
            const bool opened = s.Open();
            // A failed open counts as a reported failure, so one check below covers both stages.
            const int32_t tracked = opened ? s.Track() : 1;
            // Disarmed before the follow-up call, which has to run without a fault.
            dev::InjectFault(kind.op, 0);
            EXPECT_NE(tracked, 0) << "a failure went unreported";
            // Without a session there is no message to read and no next call to make.
            if (!opened) continue;
            EXPECT_STREQ(VandrelSessionMessage(s.session), kind.text);
            // Track takes the status through a writable pointer, so the repeat starts from the
            // same values as the reference did.
            s.status = {1, 1};
            EXPECT_EQ(s.Track(), 0) << "the next call still sees the failure";
            EXPECT_EQ(std::memcmp(s.out.data(), expected.data(), expected.size() * sizeof(float)), 0)
                << "the next call measures differently";
        }
    }
    EXPECT_EQ(dev::LiveAllocations(), live) << "device buffers left behind";
}

// The kind's name becomes the test's suffix; GoogleTest needs these unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Kinds, QuadrantFaults, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

// The counts are taken after the first call, so what an open and that call set up is allowed; the
// 20 calls after it must add nothing.
TEST(QuadrantSessionFaults, SteadyCallsAllocateAndPlanNothing) {
    QuadrantSession s;
    ASSERT_TRUE(s.Open());
    ASSERT_EQ(s.Track(), 0) << VandrelSessionMessage(s.session);
    const long long allocations = dev::Operations(dev::Operation::Allocation);
    const long long plans = dev::Operations(dev::Operation::Plan);
    for (int k = 0; k < 20; ++k) ASSERT_EQ(s.Track(), 0);
    EXPECT_EQ(dev::Operations(dev::Operation::Allocation), allocations);
    EXPECT_EQ(dev::Operations(dev::Operation::Plan), plans);
}

}  // namespace
