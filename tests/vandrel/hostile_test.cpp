// Randomised calls within the caller's guarantees, for a bounded time: positions anywhere in
// the image and beyond its edges, tiny images, any cross from 5 to 128, any thickness, table
// shapes valid and spoiled, status bytes other than 0 and 1, odd launch shapes. Every call
// must return 0 with a known status text, write only outputs that are numbers, 0 or the
// documented not-a-number, and name the first bead whose tables it refused. Under the
// sanitizer build, a read or write outside the caller's blocks aborts the test.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>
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

// What is wrong with one call's results, or "".
std::string Problem(const Call& c) {
    const HostBatch& b = *c.batch;
    const std::string all(b.errorstring, sizeof b.errorstring);
    const std::string text = all.substr(0, all.find('#'));
    if (all.find_first_not_of('#', text.size()) != std::string::npos) return "wrote past the status text";
    const bool refusedLaunch = text.rfind("invalid configuration argument", 0) == 0;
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
        ASSERT_EQ(c.batch->Call(c.tpb, c.ipb, c.bpb, c.rip, c.rbp), 0);
        const std::string problem = Problem(c);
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
// rows, follow mode on and off, several calls each. Open refuses exactly the tables it cannot
// use, naming the first; every call returns 0 or a message, writes no infinity, and gives
// frame statuses that agree with its statuses and values.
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
            ASSERT_TRUE((r == 0 && text == "No_Errors") || (r != 0 && text == "invalid configuration argument"))
                << "session " << sessions << ": " << text;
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

}  // namespace
