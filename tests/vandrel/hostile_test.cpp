// Randomised calls within the caller's guarantees, for a bounded time: positions anywhere in
// the image and beyond its edges, tiny images, any cross from 5 to 128, any thickness, table
// shapes valid and spoiled, status bytes other than 0 and 1, odd launch shapes. Every call
// must return 0 with a known status text, write only outputs that are numbers, 0 or the
// documented not-a-number, and name the first bead whose tables it refused. Under the
// sanitizer build, a read or write outside the caller's blocks aborts the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "vandrelbatch.h"
#include "vandrelsession.h"

namespace {

constexpr int kCalls = 4000;
constexpr double kSeconds = 25.0;

using Rng = std::mt19937_64;

int Uniform(Rng& rng, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

// Tables that fit the cross, before any spoiling.
VandrelTables ValidTables(Rng& rng, int cross) {
    VandrelTables t;
    const int h = cross / 2;
    t.forgetradius = Uniform(rng, 0, h - 1);
    const int L = h - t.forgetradius;
    t.RealRow = Uniform(rng, 0, 12);
    t.AmpRow = t.RealRow + Uniform(rng, 0, 2);
    t.CorkRow = t.RealRow + Uniform(rng, 0, 2);
    t.RealCol = Uniform(rng, 0, L);
    t.AmpCol = L + Uniform(rng, 0, 2);
    t.CorkCol = L + Uniform(rng, 0, 2);
    std::uniform_real_distribution<float> value(-50.0f, 300.0f);
    t.cosband.resize(cross - 1 + Uniform(rng, 0, 3));
    for (float& w : t.cosband) w = value(rng) / 300.0f;
    t.Real.resize(static_cast<std::size_t>(t.RealRow) * t.RealCol);
    t.amplitudes.resize(static_cast<std::size_t>(t.AmpRow) * t.AmpCol);
    t.corkscrews.resize(2 * static_cast<std::size_t>(t.CorkRow) * t.CorkCol);
    for (auto* v : {&t.Real, &t.amplitudes, &t.corkscrews})
        for (float& e : *v) e = value(rng);
    return t;
}

// Ways to make tables unusable with this cross, each within the handle layout.
const std::function<void(VandrelTables&, int, Rng&)> kSpoils[] = {
    [](VandrelTables& t, int, Rng& rng) { t.forgetradius = Uniform(rng, 0, 1) ? INT_MIN : -1; },
    [](VandrelTables& t, int cross, Rng&) { t.forgetradius = cross / 2; },
    [](VandrelTables& t, int cross, Rng&) { t.cosband.resize(cross - 2); },
    [](VandrelTables& t, int cross, Rng&) {
        t.RealCol = cross / 2 - t.forgetradius + 1;
        t.Real.assign(static_cast<std::size_t>(t.RealRow) * t.RealCol, 1.0f);
    },
    [](VandrelTables& t, int cross, Rng&) {
        t.AmpCol = cross / 2 - t.forgetradius - 1;
        t.amplitudes.assign(static_cast<std::size_t>(t.AmpRow) * t.AmpCol, 1.0f);
    },
    [](VandrelTables& t, int, Rng&) {
        t.RealRow = t.CorkRow + 1;
        t.Real.assign(static_cast<std::size_t>(t.RealRow) * t.RealCol, 1.0f);
    },
};

struct Call {
    std::unique_ptr<HostBatch> batch;
    int tpb, ipb, bpb, rip, rbp;
    int firstSpoiled = -1, spoiled = 0;
    std::vector<bool> spoiledBead;
};

Call RandomCall(Rng& rng) {
    const int cross = Uniform(rng, 5, 128);
    const int thickness = Uniform(rng, 1, cross + 4);
    const int images = Uniform(rng, 1, 3), beads = Uniform(rng, 1, 12);
    const int rows = Uniform(rng, 1, 3 * cross / 2 + 20), cols = Uniform(rng, 1, 3 * cross / 2 + 20);
    std::vector<int32_t> x, y;
    std::vector<VandrelTables> tables;
    Call c;
    for (int b = 0; b < beads; ++b) {
        x.push_back(Uniform(rng, -cross, cols + cross));
        y.push_back(Uniform(rng, -cross, rows + cross));
        tables.push_back(ValidTables(rng, cross));
        c.spoiledBead.push_back(false);
        if (Uniform(rng, 0, 4) == 0) {
            c.spoiledBead.back() = true;
            kSpoils[Uniform(rng, 0, int(std::size(kSpoils)) - 1)](tables.back(), cross, rng);
            if (c.firstSpoiled < 0) c.firstSpoiled = b;
            ++c.spoiled;
        }
    }
    std::vector<uint8_t> pixels(static_cast<std::size_t>(images) * rows * cols);
    for (uint8_t& p : pixels) p = static_cast<uint8_t>(Uniform(rng, 0, 255));
    c.batch = std::make_unique<HostBatch>(x, y, images, rows, cols, pixels, tables, cross, thickness);
    for (int b = 0; b < beads; ++b) {
        const uint8_t status = static_cast<uint8_t>(Uniform(rng, 0, 3) == 0 ? Uniform(rng, 0, 255) : 1);
        ah_put(c.batch->blocks.beadstatus.data(), 1, b, &status, 1, 1);
    }
    const int shapes[] = {0, 1, 7, 64, 256, 1024, 1100};
    c.tpb = shapes[Uniform(rng, 0, 6)];
    c.ipb = Uniform(rng, 1, 40);
    c.bpb = Uniform(rng, 1, 40);
    c.rip = Uniform(rng, 1, 12);
    c.rbp = Uniform(rng, 1, 12);
    return c;
}

const std::string kRefusedLaunch = "invalid configuration argument: ";

// What is wrong with one call's results, or "": xout and threadsused are the blocks before the
// call. A launch shape the device would refuse is refused before anything is written, naming
// its field; the device itself never refuses a launch.
std::string Problem(const Call& c, const std::vector<unsigned char>& xout, const std::vector<unsigned char>& threadsused) {
    const HostBatch& b = *c.batch;
    const std::string all(b.errorstring, sizeof b.errorstring);
    const std::string text = all.substr(0, all.find('#'));
    if (all.find_first_not_of('#', text.size()) != std::string::npos) return "wrote past the status text";
    const bool refusedLaunch = text.rfind(kRefusedLaunch, 0) == 0;
    if (refusedLaunch && (b.blocks.xout != xout || b.blocks.threadsused != threadsused))
        return "a refused launch shape wrote outputs";
    if (c.spoiled > 0 && !refusedLaunch) {
        const std::string named = "invalid calibration: bead " + std::to_string(c.firstSpoiled) + ": ";
        if (text.rfind(named, 0) != 0) return "status text " + text + " does not name bead " +
                                              std::to_string(c.firstSpoiled);
        if (c.spoiled > 1 && text.find("(" + std::to_string(c.spoiled) + " beads not measured)") == std::string::npos)
            return "status text " + text + " does not count " + std::to_string(c.spoiled) + " beads";
    } else if (!refusedLaunch && text.rfind("No_Errors", 0) != 0) {
        return "status text " + text;
    }
    for (int i = 0; i < b.file.images; ++i)
        for (int k = 0; k < b.beads(); ++k)
            for (float v : {b.X(i, k), b.Y(i, k), b.Z(i, k)})
                if (std::isinf(v)) return "an infinite output";
    return "";
}

TEST(HostileInputs, RandomCallsWithinTheGuaranteesAreSurvivedAndReported) {
    Rng rng(20261224);
    const auto start = std::chrono::steady_clock::now();
    int calls = 0;
    for (; calls < kCalls; ++calls) {
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > kSeconds) break;
        Call c = RandomCall(rng);
        const std::vector<unsigned char> xout = c.batch->blocks.xout, threadsused = c.batch->blocks.threadsused;
        ASSERT_EQ(c.batch->Call(c.tpb, c.ipb, c.bpb, c.rip, c.rbp), 0);
        const std::string problem = Problem(c, xout, threadsused);
        ASSERT_EQ(problem, "") << "call " << calls << ": cross " << c.batch->file.cross << ", "
                               << c.batch->file.images << " images of " << c.batch->file.rows << " x "
                               << c.batch->file.cols << ", " << c.batch->beads() << " beads";
    }
    std::printf("%d random calls\n", calls);
    EXPECT_GT(calls, 100);
}

// The tables of a random session on a random call's, and the first bead open must refuse (-1
// for none). Besides the export's refusals a session refuses tables without a slice and a Real
// of fewer columns than radii, which the export takes: most such Reals are widened to the
// radii, and the first bead spoiled, without a slice or left narrow is the bead open must name.
int SessionCalibration(const Call& c, Rng& rng, std::vector<VandrelTables>& tables) {
    tables = c.batch->file.calibration;
    std::uniform_real_distribution<float> value(-50.0f, 300.0f);
    for (std::size_t b = 0; b < tables.size(); ++b) {
        VandrelTables& t = tables[b];
        if (c.spoiledBead[b] || t.RealRow == 0) return static_cast<int>(b);
        const int radii = c.batch->file.cross / 2 - t.forgetradius;
        if (t.RealCol == radii) continue;
        if (Uniform(rng, 0, 39) == 0) return static_cast<int>(b);
        t.RealCol = radii;
        t.Real.resize(static_cast<std::size_t>(t.RealRow) * radii);
        for (float& e : t.Real) e = value(rng);
    }
    return -1;
}

// Why a call's frame statuses disagree with its statuses or its values, or "": a bead's status
// is non-zero exactly when its last frame's is 1, and X, Y and Z are NaN exactly where a frame
// status is 0.
std::string FrameStatusProblem(int frames, const std::vector<uint8_t>& status, const std::vector<uint8_t>& framestatus,
                               const std::vector<std::vector<float>*>& outputs) {
    const std::size_t nb = status.size();
    for (std::size_t b = 0; b < nb; ++b)
        if ((status[b] != 0) != (framestatus[(frames - 1) * nb + b] == 1))
            return "bead " + std::to_string(b) + ": status and last frame status disagree";
    for (std::size_t i = 0; i < frames * nb; ++i)
        for (const std::vector<float>* out : outputs)
            if (std::isnan((*out)[i]) != (framestatus[i] == 0))
                return "element " + std::to_string(i) + ": frame status " + std::to_string(framestatus[i]) +
                       " with value " + std::to_string((*out)[i]);
    return "";
}

// Random sessions on the random calls' beads and tables: 8- or 16-bit frames with padded
// rows, follow mode on and off, several calls each. Open refuses the launch shapes the export
// refuses, with the same text, and otherwise exactly the tables it cannot use, naming the
// first; every call of a session that opened measures, writes no infinity, and gives frame
// statuses that agree with its statuses and values.
TEST(HostileInputs, RandomSessionsAreSurvivedAndReported) {
    Rng rng(1225);
    const auto start = std::chrono::steady_clock::now();
    int sessions = 0;
    for (; sessions < kCalls / 4; ++sessions) {
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > kSeconds / 2) break;
        Call c = RandomCall(rng);
        const VandrelCase& f = c.batch->file;
        VandrelSessionShape shape = SessionShape(f);
        shape.pixeltype = Uniform(rng, 0, 1) ? TRACKER_PIXEL_UINT16 : TRACKER_PIXEL_UINT8;
        shape.threadsperblock = c.tpb;
        shape.imagesperblock = c.ipb;
        shape.beadsperblock = c.bpb;
        shape.radimagesperblock = c.rip;
        shape.radbeadsperblock = c.rbp;
        shape.follow = Uniform(rng, 0, 1);
        std::vector<VandrelTables> calibration;
        const int refused = SessionCalibration(c, rng, calibration);
        const std::vector<VandrelBeadTables> tables = SessionTables(calibration);
        VandrelSession* s = nullptr;
        char message[VANDREL_STATUS_TEXT_MAX];
        const int32_t opened = VandrelSessionOpen(&shape, tables.data(), &s, message, sizeof message);
        c.batch->Call(c.tpb, c.ipb, c.bpb, c.rip, c.rbp);
        const std::string exported(c.batch->errorstring, std::strlen(message));
        if (exported.rfind(kRefusedLaunch, 0) == 0 || std::string(message).rfind(kRefusedLaunch, 0) == 0) {
            ASSERT_NE(opened, 0) << "session " << sessions;
            ASSERT_EQ(exported, message) << "session " << sessions;
            continue;
        }
        if (refused >= 0) {
            ASSERT_NE(opened, 0) << "session " << sessions;
            ASSERT_EQ(std::string(message).rfind("invalid calibration: bead " + std::to_string(refused) + ": ", 0), 0u)
                << message;
            continue;
        }
        ASSERT_EQ(opened, 0) << message;
        const int bytes = shape.pixeltype == TRACKER_PIXEL_UINT16 ? 2 : 1;
        const int64_t pitch = int64_t(f.cols) * bytes + Uniform(rng, 0, 1) * Uniform(rng, 1, 9);
        std::vector<unsigned char> frames(static_cast<std::size_t>(f.images) * f.rows * pitch);
        for (unsigned char& p : frames) p = static_cast<unsigned char>(Uniform(rng, 0, 255));
        std::vector<int32_t> x = f.x, y = f.y;
        std::vector<uint8_t> status(shape.beads);
        ah_get(c.batch->blocks.beadstatus.data(), 1, 0, status.data(), 1, status.size());
        const std::size_t pairs = static_cast<std::size_t>(f.images) * shape.beads;
        std::vector<float> xout(pairs), yout(pairs), zout(pairs);
        std::vector<uint8_t> framestatus(pairs);
        for (int call = 0; call < 3; ++call) {
            const int frameCount = Uniform(rng, 1, f.images);
            const int32_t r = VandrelSessionTrackFrames(s, frames.data(), pitch, frameCount, x.data(), y.data(),
                                                        status.data(), xout.data(), yout.data(), zout.data(),
                                                        framestatus.data());
            const std::string text = VandrelSessionMessage(s);
            ASSERT_TRUE(r == 0 && text == "No_Errors") << "session " << sessions << ": " << text;
            for (float v : xout) ASSERT_FALSE(std::isinf(v));
            for (float v : zout) ASSERT_FALSE(std::isinf(v));
            if (r == 0) {
                ASSERT_EQ(FrameStatusProblem(frameCount, status, framestatus, {&xout, &yout, &zout}), "")
                    << "session " << sessions;
            }
        }
        VandrelSessionClose(s);
    }
    std::printf("%d random sessions\n", sessions);
    EXPECT_GT(sessions, 20);
}

// A field of a hostile shape: most often an ordinary value, otherwise one from the edges of
// int32 and of the limits.
int32_t Field(Rng& rng, int32_t ordinary, std::initializer_list<int32_t> hostile) {
    if (Uniform(rng, 0, 11) != 0) return ordinary;
    return *(hostile.begin() + Uniform(rng, 0, int(hostile.size()) - 1));
}

// Shapes whose every field may be hostile, over small ordinary ones. Counts that could make a
// session large are hostile only where a limit refuses them, so that what opens stays small.
VandrelSessionShape HostileShape(Rng& rng) {
    constexpr int32_t kMin = INT32_MIN, kMax = INT32_MAX, kSide = 1 << 24;
    VandrelSessionShape s = VandrelSessionShapeDefaults();
    s.size = Field(rng, s.size, {kMin, 0, int32_t(offsetof(VandrelSessionShape, refine)), s.size + 4});
    s.cross = Field(rng, Uniform(rng, 5, 64), {kMin, -1, 0, 4, 1024, 1025, kMax});
    const int ordinary = std::clamp(s.cross, 5, 64);
    s.rows = Field(rng, Uniform(rng, 1, 3 * ordinary / 2 + 20), {kMin, -1, 0, kSide, kSide + 1, kMax});
    s.cols = Field(rng, Uniform(rng, 1, 3 * ordinary / 2 + 20), {kMin, -1, 0, kSide, kSide + 1, kMax});
    s.pixeltype = Field(rng, Uniform(rng, 0, 1) ? TRACKER_PIXEL_UINT16 : TRACKER_PIXEL_UINT8, {kMin, 0, 3, 4, kMax});
    s.crossthickness = Field(rng, Uniform(rng, 1, ordinary + 4), {kMin, 0, kMax});
    s.beads = Field(rng, Uniform(rng, 1, 6), {kMin, -1, 0, 1 << 27, kMax});
    s.maxframes = Field(rng, Uniform(rng, 1, 3), {kMin, -1, 0, 1 << 27, 1 << 30, kMax});
    const std::initializer_list<int32_t> launch = {kMin, -1, 1, 33, 64, 65, 512, 513, 1024, 1025, 1 << 20, kMax};
    s.threadsperblock = Field(rng, 0, launch);
    s.imagesperblock = Field(rng, Uniform(rng, 0, 8), launch);
    s.beadsperblock = Field(rng, Uniform(rng, 0, 8), launch);
    s.radimagesperblock = Field(rng, Uniform(rng, 0, 2), launch);
    s.radbeadsperblock = Field(rng, Uniform(rng, 0, 2), launch);
    s.follow = Field(rng, Uniform(rng, 0, 1), {kMin, -1, kMax});
    s.lateral = Field(rng, Uniform(rng, 0, VANDREL_LATERAL_COUNT - 1), {kMin, -1, VANDREL_LATERAL_COUNT, kMax});
    s.refine = Field(rng, Uniform(rng, -1, 1), {kMin, 2, kMax});
    return s;
}

// Tables of `beads` beads for a session of this cross: valid, or, for a cross no session
// takes, a few placeholders that open never reads.
std::vector<VandrelTables> SessionTablesFor(Rng& rng, int beads, int cross) {
    std::vector<VandrelTables> tables;
    const bool usable = cross >= 5 && cross <= 1024 && beads >= 1 && beads <= 6;
    for (int b = 0; b < (usable ? beads : 1); ++b) {
        VandrelTables t = ValidTables(rng, usable ? cross : 8);
        t.RealRow = std::max(t.RealRow, 1);
        t.AmpRow = std::max(t.AmpRow, t.RealRow);
        t.CorkRow = std::max(t.CorkRow, t.RealRow);
        t.RealCol = (usable ? cross : 8) / 2 - t.forgetradius;
        for (auto [v, n] : {std::pair{&t.Real, 1ll * t.RealRow * t.RealCol}, {&t.amplitudes, 1ll * t.AmpRow * t.AmpCol},
                            {&t.corkscrews, 2ll * t.CorkRow * t.CorkCol}})
            v->assign(static_cast<std::size_t>(n), 0.5f);
        tables.push_back(t);
    }
    return tables;
}

// One call's buffers, each behind a byte that puts it at an odd address when asked.
struct CallBuffers {
    std::vector<unsigned char> pixels;
    std::vector<int32_t> x, y;
    std::vector<uint8_t> status, framestatus;
    std::vector<float> xout, yout, zout;
};

CallBuffers Buffers(Rng& rng, const VandrelSessionShape& s, int64_t pitch, int frames) {
    CallBuffers b;
    b.pixels.resize(1 + static_cast<std::size_t>(frames) * s.rows * pitch);
    for (unsigned char& p : b.pixels) p = static_cast<unsigned char>(Uniform(rng, 0, 255));
    for (int k = 0; k < s.beads; ++k) {
        const int edge = Uniform(rng, 0, 9);
        b.x.push_back(edge == 0 ? INT32_MIN : edge == 1 ? INT32_MAX : Uniform(rng, -s.cross, s.cols + s.cross));
        b.y.push_back(edge == 2 ? INT32_MIN : edge == 3 ? INT32_MAX : Uniform(rng, -s.cross, s.rows + s.cross));
        b.status.push_back(static_cast<uint8_t>(Uniform(rng, 0, 3) == 0 ? Uniform(rng, 0, 255) : 1));
    }
    const std::size_t pairs = static_cast<std::size_t>(frames) * s.beads;
    b.framestatus.assign(pairs, 7);
    for (std::vector<float>* v : {&b.xout, &b.yout, &b.zout}) v->assign(pairs, -7.0f);
    return b;
}

int32_t TrackCall(VandrelSession* s, CallBuffers& b, int odd, int64_t pitch, int frames) {
    return VandrelSessionTrackFrames(s, b.pixels.data() + odd, pitch, frames, b.x.data(), b.y.data(),
                                     b.status.data(), b.xout.data(), b.yout.data(), b.zout.data(),
                                     b.framestatus.data());
}

// A refused call's arguments: each breaks one of the call's rules.
struct BadCall {
    const char* what;
    const void* pixels;
    int64_t pitch;
    int32_t frames;
    bool nullPositions, nullOutputs;
};

std::vector<BadCall> BadCalls(const VandrelSessionShape& s, const void* pixels, int64_t row) {
    std::vector<BadCall> calls = {{"no pixels", nullptr, row, 1, false, false},
            {"no positions", pixels, row, 1, true, false},
            {"no outputs", pixels, row, 1, false, true},
            {"pitch INT64_MIN", pixels, INT64_MIN, 1, false, false},
            {"pitch below a row", pixels, row - 1, 1, false, false},
            {"frames 0", pixels, row, 0, false, false},
            {"frames INT32_MIN", pixels, row, INT32_MIN, false, false},
            {"frames beyond maxframes", pixels, row, s.maxframes + 1, false, false}};
    // One row of one frame lies in any pitch.
    if (1ll * s.maxframes * s.rows > 1) calls.push_back({"pitch beyond 2^63 bytes", pixels, INT64_MAX, s.maxframes, false, false});
    return calls;
}

// Sessions of hostile shapes: open either refuses, naming the argument, or opens a session whose
// every call measures, with frame statuses that agree with its statuses and values. Calls that
// break a rule (null pointers, pitches below a row or spanning more than 2^63 bytes, frame
// counts outside 1 .. maxframes) are refused with their reason and leave the session as it
// was: its next call gives the bits of a twin session that never saw them. Odd addresses,
// padded rows and positions anywhere, INT32_MIN and INT32_MAX among them, are measured. Every
// session is closed; the sanitizer build reports any leak.
TEST(HostileInputs, HostileSessionShapesAndCallsAreRefusedOrMeasured) {
    Rng rng(2512);
    const auto start = std::chrono::steady_clock::now();
    int shapes = 0, opened = 0;
    const std::string prefixes[] = {"invalid argument: ", kRefusedLaunch};
    for (; shapes < kCalls; ++shapes) {
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > kSeconds / 2) break;
        const VandrelSessionShape shape = HostileShape(rng);
        const std::vector<VandrelTables> values = SessionTablesFor(rng, shape.beads, shape.cross);
        std::string message;
        SessionPtr a = OpenSession(shape, values, message), twin = OpenSession(shape, values, message);
        if (!a) {
            ASSERT_FALSE(twin);
            ASSERT_TRUE(message.rfind(prefixes[0], 0) == 0 || message.rfind(prefixes[1], 0) == 0)
                << "shape " << shapes << ": " << message;
            continue;
        }
        ASSERT_TRUE(twin) << message;
        ++opened;
        if (shape.rows > 1000 || shape.cols > 1000) continue;  // opened; frames that large are not made here
        const int bytes = shape.pixeltype == TRACKER_PIXEL_UINT16 ? 2 : 1;
        const int64_t row = int64_t(shape.cols) * bytes, pitch = row + Uniform(rng, 0, 1) * Uniform(rng, 1, 9);
        const int frames = Uniform(rng, 1, shape.maxframes), odd = Uniform(rng, 0, 1);
        CallBuffers first = Buffers(rng, shape, pitch, frames), second = first;
        for (CallBuffers* b : {&first, &second}) {
            const int32_t r = TrackCall(b == &first ? a.get() : twin.get(), *b, odd, pitch, frames);
            ASSERT_EQ(r, 0) << "shape " << shapes << ": " << VandrelSessionMessage(b == &first ? a.get() : twin.get());
        }
        ASSERT_EQ(FrameStatusProblem(frames, first.status, first.framestatus, {&first.xout, &first.yout, &first.zout}),
                  "")
            << "shape " << shapes;
        const CallBuffers before = first;
        for (const BadCall& k : BadCalls(shape, first.pixels.data() + odd, row)) {
            const int32_t r = VandrelSessionTrackFrames(
                a.get(), k.pixels, k.pitch, k.frames, k.nullPositions ? nullptr : first.x.data(), first.y.data(),
                first.status.data(), k.nullOutputs ? nullptr : first.xout.data(), first.yout.data(),
                first.zout.data(), first.framestatus.data());
            ASSERT_NE(r, 0) << k.what;
            ASSERT_EQ(std::string(VandrelSessionMessage(a.get())).rfind(prefixes[0], 0), 0u)
                << k.what << ": " << VandrelSessionMessage(a.get());
        }
        ASSERT_TRUE(first.x == before.x && first.status == before.status && SameBits(first.xout, before.xout) &&
                    first.framestatus == before.framestatus)
            << "a refused call wrote, shape " << shapes;
        ASSERT_EQ(TrackCall(a.get(), first, odd, pitch, frames), 0) << VandrelSessionMessage(a.get());
        ASSERT_EQ(TrackCall(twin.get(), second, odd, pitch, frames), 0) << VandrelSessionMessage(twin.get());
        ASSERT_TRUE(SameBits(first.xout, second.xout) && SameBits(first.yout, second.yout) &&
                    SameBits(first.zout, second.zout) && first.status == second.status && first.x == second.x)
            << "refused calls changed the session, shape " << shapes;
    }
    std::printf("%d hostile session shapes, %d opened\n", shapes, opened);
    EXPECT_GT(opened, 20);
    EXPECT_GT(shapes - opened, 20);
}

}  // namespace
