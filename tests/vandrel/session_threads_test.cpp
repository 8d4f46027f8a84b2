// A session and two host threads: a call while another thread's call holds the session is
// refused, touching nothing and saying why on the refused thread; a close during another
// thread's call leaves the session to that call, which measures as a call alone does and frees
// it as it returns. Under the address sanitizer a free under the call fails; builds that count
// device buffers also show that none is left once the call has returned.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "device/device.h"
#include "samplebatch.h"
#include "vandrelbatch.h"
#include "vandrelsession.h"

namespace {

constexpr char kBusy[] =
    "session busy: another thread is using this session; a session is used by one thread at a time";

// Beads of the sample model, their few frames repeated until one call of them all takes a
// while.
VandrelCase LongCase() {
    synth::SampleOptions o;
    o.rows = o.cols = 128;
    o.cross = 32;
    o.slices = 40;
    o.images = 4;
    VandrelCase c = synth::MakeSampleBatch(o).file;
    const std::vector<uint8_t> frames = c.pixels;
    for (int k = 1; k < 100; ++k) c.pixels.insert(c.pixels.end(), frames.begin(), frames.end());
    c.images *= 100;
    return c;
}

SessionPtr Open(const VandrelCase& c) {
    std::string message;
    SessionPtr s = OpenSession(SessionShape(c), c.calibration, message);
    EXPECT_TRUE(s) << message;
    return s;
}

struct Results {
    std::vector<float> x, y, z;
    std::vector<uint8_t> status, framestatus;
};

// One call of every frame of the case, whatever it returns.
int32_t TrackAll(VandrelSession* s, const VandrelCase& c, Results& r) {
    const std::size_t pairs = static_cast<std::size_t>(c.images) * c.x.size();
    r = {std::vector<float>(pairs), std::vector<float>(pairs), std::vector<float>(pairs), c.beadstatus,
         std::vector<uint8_t>(pairs)};
    std::vector<int32_t> x = c.x, y = c.y;
    return VandrelSessionTrackFrames(s, c.pixels.data(), c.cols, c.images, x.data(), y.data(), r.status.data(),
                                     r.x.data(), r.y.data(), r.z.data(), r.framestatus.data());
}

void ExpectSameBits(const Results& a, const Results& b) {
    EXPECT_TRUE(SameBits(a.x, b.x));
    EXPECT_TRUE(SameBits(a.y, b.y));
    EXPECT_TRUE(SameBits(a.z, b.z));
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(a.framestatus, b.framestatus);
}

// TrackAll on the thread that is not the prober's, made again while a probe holds the session
// (a bounded number of times, with pauses that let the probe finish): the code of the last.
int32_t TrackAllOnceFree(VandrelSession* s, const VandrelCase& c, Results& r) {
    int32_t code = TrackAll(s, c, r);
    for (int k = 0; k < 4000 && code != 0; ++k) {
        EXPECT_STREQ(VandrelSessionMessage(s), kBusy);
        std::this_thread::sleep_for(std::chrono::microseconds(250));
        code = TrackAll(s, c, r);
    }
    return code;
}

// A one-frame call of this thread on a session that another thread may be using: true when it
// was refused, which must leave every argument as it was and tell this thread why.
bool Refused(VandrelSession* s, const VandrelCase& c) {
    const std::size_t nb = c.x.size();
    std::vector<int32_t> x = c.x, y = c.y;
    std::vector<uint8_t> status = c.beadstatus, framestatus(nb, 7);
    std::vector<float> out(3 * nb, kUnwritten);
    if (VandrelSessionTrackFrames(s, c.pixels.data(), c.cols, 1, x.data(), y.data(), status.data(), out.data(),
                                  out.data() + nb, out.data() + 2 * nb, framestatus.data()) == 0)
        return false;
    EXPECT_STREQ(VandrelSessionMessage(s), kBusy);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(status, c.beadstatus);
    EXPECT_EQ(framestatus, std::vector<uint8_t>(nb, 7));
    EXPECT_EQ(out, std::vector<float>(3 * nb, kUnwritten));
    return true;
}

// Probes the session from this thread until `done`, pausing after each probe that got in so
// that the other thread's call can; `refused` runs on each refusal and tells whether to go on.
template <class OnRefusal>
void Probe(VandrelSession* s, const VandrelCase& c, const std::atomic<bool>& done, OnRefusal refused) {
    while (!done)
        if (!Refused(s, c))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        else if (!refused())
            return;
}

class SessionThreads : public testing::Test {
protected:
    void SetUp() override {
        const SessionPtr s = Open(c_);
        ASSERT_EQ(TrackAll(s.get(), c_, expected_), 0) << VandrelSessionMessage(s.get());
    }
    const VandrelCase c_ = LongCase();
    Results expected_;  // a call of the case alone
};

// Another thread makes the long call while this one probes: rounds end once a probe was
// refused; a probe that got ahead of the long call only delays it. This thread's next call
// measures and has its own message again.
TEST_F(SessionThreads, ACallWhileAnotherThreadsCallRunsIsRefusedAndTouchesNothing) {
    const VandrelCase& c = c_;
    const SessionPtr s = Open(c);
    int refusals = 0;
    for (int round = 0; round < 20 && refusals == 0; ++round) {
        std::atomic<bool> done{false};
        std::thread other([&] {
            Results r;
            EXPECT_EQ(TrackAllOnceFree(s.get(), c, r), 0);
            ExpectSameBits(r, expected_);
            done = true;
        });
        Probe(s.get(), c, done, [&] { return ++refusals == 0; });
        other.join();
    }
    EXPECT_GT(refusals, 0);
    Results again;
    EXPECT_EQ(TrackAll(s.get(), c, again), 0);
    EXPECT_STREQ(VandrelSessionMessage(s.get()), "No_Errors") << "the refusal outlived this thread's next call";
    ExpectSameBits(again, expected_);
}

// The close follows a probe that found the other thread's call running; rounds end once one
// did.
TEST_F(SessionThreads, ACloseDuringAnotherThreadsCallFreesTheSessionWhenTheCallReturns) {
    const VandrelCase& c = c_;
#if defined(TRACKER_FAULT_INJECTION)
    const long long live = dev::LiveAllocations();
#endif
    bool closed = false;
    for (int round = 0; round < 20 && !closed; ++round) {
        VandrelSession* s = Open(c).release();
        ASSERT_NE(s, nullptr);
        std::atomic<bool> done{false};
        Results r;
        int32_t code = 1;
        std::thread other([&] {
            code = TrackAllOnceFree(s, c, r);
            done = true;
        });
        Probe(s, c, done, [&] {
            VandrelSessionClose(s);
            closed = true;
            return false;
        });
        other.join();
        EXPECT_EQ(code, 0);
        ExpectSameBits(r, expected_);
        if (!closed) VandrelSessionClose(s);
    }
    EXPECT_TRUE(closed);
#if defined(TRACKER_FAULT_INJECTION)
    EXPECT_EQ(dev::LiveAllocations(), live) << "the session's device buffers outlived its call";
#endif
}

}  // namespace
