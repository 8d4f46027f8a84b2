// Tracker sessions: the buffers, packed tables and transform plans of the call frame, owned
// for a session's lifetime, and the same phases run on them call after call. Host code.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "guard.h"
#include "phases.h"
#include "tables.h"
#include "vandrelsession.h"

namespace {

// What a session is doing: nothing, a call, or a call with a close waiting for it to return.
constexpr int kIdle = 0, kBusy = 1, kClosePending = 2;

}  // namespace

struct VandrelSession {
    VandrelSessionShape shape{};
    int T = 0;
    std::vector<TableShape> shapes;
    Buffers d;
    int pixelbytes = 1;
    int planned = 0;  // the frame count the plans are for
    FramePlans plans;
    // Quadrant interpolation's plan, in a session that measures by it.
    dev::FftPlanPtr quadrantplan;
    std::vector<unsigned char> status;
    std::string message = "No_Errors";
    std::atomic<int> state{kIdle};
};

namespace {

// Work items per block of the element launches by default: enough to fill a GPU's
// multiprocessors, few enough that a frame of a few beads does not run a block of mostly idle
// items. The results do not depend on it.
constexpr int kDefaultThreads = 256;

// The shape's launch fields with 0 standing for the defaults.
void TakeDefaults(VandrelSessionShape& s) {
    const auto orDefault = [](int32_t& v, int32_t d) {
        if (v == 0) v = d;
    };
    orDefault(s.imagesperblock, 8);
    orDefault(s.beadsperblock, 4);
    orDefault(s.radimagesperblock, 1);
    orDefault(s.radbeadsperblock, 1);
    orDefault(s.pixelbits, 8);
}

std::string ShapeProblem(const VandrelSessionShape& s) {
    if (s.rows < 1 || s.cols < 1) return Refusal("rows and cols must be at least 1");
    if (s.pixelbits != 8 && s.pixelbits != 16) return Refusal("pixelbits must be 8 or 16");
    if (s.cross < 5) return Refusal("cross must be at least 5");
    if (s.crossthickness < 1) return Refusal("crossthickness must be at least 1");
    if (s.beads < 1) return Refusal("beads must be at least 1");
    if (s.maxframes < 1) return Refusal("maxframes must be at least 1");
    if (s.lateral != VANDREL_LATERAL_CROSSARM && s.lateral != VANDREL_LATERAL_QUADRANT)
        return Refusal("lateral must be " + std::to_string(VANDREL_LATERAL_CROSSARM) +
                       " (cross-arm) or " + std::to_string(VANDREL_LATERAL_QUADRANT) +
                       " (quadrant interpolation), not " + std::to_string(s.lateral));
    if (s.threadsperblock < 0 || s.imagesperblock < 0 || s.beadsperblock < 0 ||
        s.radimagesperblock < 0 || s.radbeadsperblock < 0)
        return Refusal("launch shapes must be 0 or positive");
    const std::string limit =
        ElementLimitProblem(1ll * s.maxframes * s.beads, s.cross, "maxframes x beads");
    return limit.empty() ? "" : Refusal(limit);
}

// A handle block of `dims` sizes followed by `count` elements of `bytes` each.
std::vector<unsigned char> Block(std::vector<int32_t> dims, const void* elements, std::size_t count,
                                 std::size_t bytes) {
    const int nd = static_cast<int>(dims.size());
    std::vector<unsigned char> b(ah_offset(nd, count, bytes));
    for (int k = 0; k < nd; ++k) ah_set_dim(b.data(), k, dims[k]);
    if (count > 0) std::memcpy(b.data() + ah_offset(nd, 0, 1), elements, count * bytes);
    return b;
}

// One of a bead's plain tables: rows x cols elements of `floats` floats each, in `dims`
// dimensions (cosband is one row of one dimension).
struct PlainArray {
    const float* data;
    int32_t rows, cols;
    int floats, dims;
    const char* name;
};

std::array<PlainArray, 4> Arrays(const VandrelBeadTables& t) {
    return {{{t.Real, t.RealRow, t.RealCol, 1, 2, "Real"},
             {t.amplitudes, t.AmpRow, t.AmpCol, 1, 2, "amplitudes"},
             {t.corkscrews, t.CorkRow, t.CorkCol, 2, 2, "corkscrews"},
             {t.cosband, 1, t.CosBandLength, 1, 1, "cosband"}}};
}

// Why a bead's plain tables cannot be copied, or "".
std::string ArrayProblem(const VandrelBeadTables& t) {
    for (const PlainArray& a : Arrays(t)) {
        if (a.rows < 0 || a.cols < 0) return std::string(a.name) + " has a negative size";
        if (a.data == nullptr && 1ll * a.rows * a.cols > 0) return std::string(a.name) + " is a null pointer";
    }
    return "";
}

// Where a table's first value that is not finite lies, or "".
std::string NonFinite(const PlainArray& a) {
    const std::size_t n = 1ull * a.rows * a.cols * a.floats;
    const float* end = std::find_if(a.data, a.data + n, [](float v) { return !std::isfinite(v); });
    if (end == a.data + n) return "";
    const std::size_t e = static_cast<std::size_t>(end - a.data) / a.floats;
    const std::string row = std::to_string(e / a.cols), col = std::to_string(e % a.cols);
    return std::string(a.name) + " holds a value that is not finite (" +
           (a.dims == 1 ? "element " + col : "row " + row + ", column " + col) + ")";
}

// Why a bead's tables, which pass the export's checks, cannot serve a session, or "": a Real
// of fewer columns than the radii Z is looked up from, which would match profiles by their
// innermost radii alone, or a value that is not finite, which would make every Z of the bead
// a wrong number or none.
std::string SessionProblem(const VandrelBeadTables& t, int cross) {
    const int radii = cross / 2 - t.forgetradius;
    if (t.RealCol < radii)
        return "RealCol " + std::to_string(t.RealCol) + " is below cross/2 - forgetradius = " +
               std::to_string(radii);
    for (const PlainArray& a : Arrays(t)) {
        const std::string problem = NonFinite(a);
        if (!problem.empty()) return problem;
    }
    return "";
}

// Host copies of the beads' tables in handle blocks, and their records, while they are packed.
struct HostTables {
    std::vector<std::vector<unsigned char>> blocks;
    std::vector<void*> cells;
    std::vector<CalibrationRecord> records;
};

// Copies every bead's tables into handle blocks and checks them with the cross: the export's
// checks of every bead first, then a session's own.
std::string CopyTables(VandrelSession& s, const VandrelBeadTables* tables, HostTables& h) {
    const int nb = s.shape.beads;
    h.blocks.reserve(4 * static_cast<std::size_t>(nb));
    h.cells.reserve(4 * static_cast<std::size_t>(nb));
    for (int b = 0; b < nb; ++b) {
        const VandrelBeadTables& t = tables[b];
        const std::string problem = ArrayProblem(t);
        if (!problem.empty()) return "invalid calibration: bead " + std::to_string(b) + ": " + problem;
        const std::size_t real = 1ull * t.RealRow * t.RealCol, amp = 1ull * t.AmpRow * t.AmpCol;
        const std::size_t cork = 1ull * t.CorkRow * t.CorkCol;
        h.blocks.push_back(Block({t.CosBandLength}, t.cosband, t.CosBandLength, 4));
        h.blocks.push_back(Block({t.AmpRow, t.AmpCol}, t.amplitudes, amp, 4));
        h.blocks.push_back(Block({t.CorkRow, t.CorkCol}, t.corkscrews, cork, 8));
        h.blocks.push_back(Block({t.RealRow, t.RealCol}, t.Real, real, 4));
        for (int k = 0; k < 4; ++k) h.cells.push_back(h.blocks[h.blocks.size() - 4 + k].data());
        void** c = &h.cells[h.cells.size() - 4];
        CalibrationRecord r{};
        r.forgetradius = t.forgetradius;
        r.cosband = reinterpret_cast<Array1d**>(&c[0]);
        r.amplitudes = reinterpret_cast<Array2d**>(&c[1]);
        r.corkscrews = reinterpret_cast<Array2dComplex**>(&c[2]);
        r.Real = reinterpret_cast<Array2d**>(&c[3]);
        h.records.push_back(r);
    }
    std::string problems;
    s.shapes = TableShapes(s.shape.cross, h.records, problems);
    for (int b = 0; b < nb && problems.empty(); ++b) {
        const std::string problem = SessionProblem(tables[b], s.shape.cross);
        if (!problem.empty()) problems = "invalid calibration: bead " + std::to_string(b) + ": " + problem;
    }
    return problems;
}

bool Quadrant(const VandrelSession& s) { return s.shape.lateral == VANDREL_LATERAL_QUADRANT; }

Frame FrameOf(const VandrelSession& s, int frames) {
    const VandrelSessionShape& v = s.shape;
    Frame f = MakeFrame(s.T, v.imagesperblock, v.beadsperblock, v.radimagesperblock,
                        v.radbeadsperblock, frames, v.rows, v.cols, v.beads, v.cross, v.crossthickness);
    f.pixelbytes = s.pixelbytes;
    return f;
}

// Everything the session keeps: buffers for its largest call and the packed tables.
Outcome Prepare(VandrelSession& s, const VandrelBeadTables* tables) {
    HostTables h;
    std::string problem = ShapeProblem(s.shape);
    if (problem.empty()) problem = CopyTables(s, tables, h);
    if (!problem.empty()) return {problem, false};
    s.pixelbytes = s.shape.pixelbits / 8;
    s.T = s.shape.threadsperblock;
    if (s.T == 0) {
        int most = 0;
        if (dev::MaxThreadsPerBlock(&most) != dev::Success) return {};
        s.T = std::min(kDefaultThreads, most);
    }
    const Frame f = FrameOf(s, s.shape.maxframes);
    if (!Allocate(f, s.d) || !PackCalibration(f, s.d, h.records, s.shapes)) return {};
    if (Quadrant(s) && !AllocateQuadrant(f, s.d)) return {};
    s.status.resize(s.shape.beads);
    return {"No_Errors", true};
}

std::string TrackProblem(const VandrelSession& s, const void* pixels, int64_t pitch, int32_t frames,
                         const void* x, const void* y, const void* status, const void* xout,
                         const void* yout, const void* zout) {
    if (pixels == nullptr) return Refusal("pixels is a null pointer");
    if (x == nullptr || y == nullptr || status == nullptr) return Refusal("x, y and status must be given");
    if (xout == nullptr || yout == nullptr || zout == nullptr)
        return Refusal("xout, yout and zout must be given");
    const long long row = 1ll * s.shape.cols * s.pixelbytes;
    if (pitch < row)
        return Refusal("pitch " + std::to_string(pitch) + " is below a row of " + std::to_string(row) +
                       " bytes");
    if (frames < 1 || frames > s.shape.maxframes)
        return Refusal("frames " + std::to_string(frames) + " is outside 1 .. " +
                       std::to_string(s.shape.maxframes));
    return "";
}

// Element i of a caller's output array, which may lie at any alignment, and its store.
float Get(const float* out, std::size_t i) {
    float v;
    std::memcpy(&v, reinterpret_cast<const unsigned char*>(out) + i * sizeof v, sizeof v);
    return v;
}
void Put(float* out, std::size_t i, float v) {
    std::memcpy(reinterpret_cast<unsigned char*>(out) + i * sizeof v, &v, sizeof v);
}

// In follow mode the next rough positions: the measured ones of the last frame, rounded, for
// the beads still tracked.
void Follow(const VandrelSession& s, int frames, int32_t* x, int32_t* y, const uint8_t* status,
            const float* xout, const float* yout) {
    const int nb = s.shape.beads;
    for (int b = 0; b < nb; ++b) {
        const std::size_t last = static_cast<std::size_t>(frames - 1) * nb + b;
        const float X = Get(xout, last), Y = Get(yout, last);
        if (status[b] == 0 || !std::isfinite(X) || !std::isfinite(Y)) continue;
        x[b] = static_cast<int32_t>(std::lround(X));
        y[b] = static_cast<int32_t>(std::lround(Y));
    }
}

// The plans of a call of f.ni frames; planned stays 0 while one of them is missing.
void Replan(VandrelSession& s, const Frame& f) {
    s.plans = MakePlans(f);
    bool made = s.plans.lateral && s.plans.radial;
    if (Quadrant(s)) {
        s.quadrantplan = MakeQuadrantPlan(f);
        made = made && s.quadrantplan;
    }
    s.planned = made ? f.ni : 0;
}

// The bead check's inclusive range test, false for a value that is not a number. The kernel's
// header is for units that launch kernels, which a CUDA build compiles with nvcc only, so this
// host unit states the test again; a test holds the two to the same statuses.
bool Within(float v, float low, float high) { return v >= low && v <= high; }

// Whether bead b passes the bead check in one frame: the device's test, made here on the same
// copied-out values.
bool Passes(const VandrelSession& s, int b, float x, float y, float z) {
    const VandrelSessionShape& v = s.shape;
    const int h = v.cross / 2;
    return Within(x, float(h), float(v.cols - h)) && Within(y, float(h), float(v.rows - h)) &&
           Within(z, 1.0f, float(s.shapes[b].RealRow - 1));
}

// Follows each bead through the frames from its status on entry (s.status, after the
// measurable check): it stays measured while it passes the bead check, and from its first
// failing frame on its X, Y and Z become NaN and its frame status 0. s.status ends as the
// device's bead check leaves the statuses.
void MarkUnmeasured(VandrelSession& s, int frames, float* xout, float* yout, float* zout,
                    uint8_t* framestatus) {
    const int nb = s.shape.beads;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int f = 0; f < frames; ++f)
        for (int b = 0; b < nb; ++b) {
            const std::size_t i = static_cast<std::size_t>(f) * nb + b;
            if (s.status[b] != 0 && !Passes(s, b, Get(xout, i), Get(yout, i), Get(zout, i)))
                s.status[b] = 0;
            if (framestatus != nullptr) framestatus[i] = s.status[b] != 0 ? 1 : 0;
            if (s.status[b] != 0) continue;
            for (float* out : {xout, yout, zout}) Put(out, i, nan);
        }
}

bool Lateral(VandrelSession& s, const Frame& f, float* xout, float* yout) {
    if (!Quadrant(s)) return LateralPhase(f, s.d, s.plans.lateral.get(), xout, yout);
    return QuadrantLateralPhase(f, s.d, s.plans.lateral.get(), s.quadrantplan.get(),
                                xout, yout);
}

Outcome Track(VandrelSession& s, const void* pixels, int64_t pitch, int32_t frames, int32_t* x,
              int32_t* y, uint8_t* status, float* xout, float* yout, float* zout,
              uint8_t* framestatus) {
    const std::string problem = TrackProblem(s, pixels, pitch, frames, x, y, status, xout, yout, zout);
    if (!problem.empty()) return {problem, false};
    const Frame f = FrameOf(s, frames);
    std::memcpy(s.status.data(), status, s.status.size());
    MeasurableStatus(f, x, y, s.shapes, s.status);
    if (!StageImages(f, s.d, pixels, static_cast<std::size_t>(pitch), s.shape.maxframes) ||
        !CopyIn(f, s.d, x, y, s.status))
        return {};
    if (s.planned != frames) Replan(s, f);
    if (!Lateral(s, f, xout, yout) || !AxialPhase(f, s.d, s.plans.radial.get(), zout) ||
        !StatusPhase(f, s.d, status))
        return {};
    MarkUnmeasured(s, frames, xout, yout, zout, framestatus);
    if (s.shape.follow != 0) Follow(s, frames, x, y, status, xout, yout);
    return {"No_Errors", true};
}

void WriteMessage(const std::string& text, char* message, int32_t length) {
    if (message == nullptr || length < 1) return;
    const std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(length) - 1);
    std::memcpy(message, text.data(), n);
    message[n] = '\0';
}

// The session whose call this thread last had refused because another thread's call held it:
// VandrelSessionMessage tells this thread why without reading the session. A call of this
// thread, or an open, forgets it.
thread_local const VandrelSession* refusedBusy = nullptr;
constexpr char kBusyText[] =
    "session busy: another thread is using this session; a session is used by one thread at a time";

// Takes the session for this thread's call; false when another thread's call holds it.
bool Enter(VandrelSession& s) {
    int idle = kIdle;
    return s.state.compare_exchange_strong(idle, kBusy);
}

// Gives the session back after this thread's call, or frees it when a close came meanwhile.
void Leave(VandrelSession* s) {
    int busy = kBusy;
    if (!s->state.compare_exchange_strong(busy, kIdle)) delete s;
}

}  // namespace

extern "C" TRACKER_EXPORT int32_t VandrelSessionOpen(const VandrelSessionShape* shape,
                                                     const VandrelBeadTables* tables,
                                                     VandrelSession** session, char* message,
                                                     int32_t messagelength) {
    refusedBusy = nullptr;
    if (session != nullptr) *session = nullptr;
    VandrelSession* opened = nullptr;
    const Outcome o = Guarded([&]() -> Outcome {
        if (shape == nullptr || tables == nullptr || session == nullptr)
            return {Refusal("shape, tables and session must be given"), false};
        auto s = std::make_unique<VandrelSession>();
        s->shape = *shape;
        TakeDefaults(s->shape);
        Outcome prepared = Prepare(*s, tables);
        if (prepared.ok) opened = s.release();
        return prepared;
    });
    WriteMessage(o.text, message, messagelength);
    if (!o.ok) {
        VandrelSessionClose(opened);
        return 1;
    }
    *session = opened;
    return 0;
}

extern "C" TRACKER_EXPORT int32_t VandrelSessionTrackFrames(VandrelSession* session,
                                                            const void* pixels, int64_t pitch,
                                                            int32_t frames, int32_t* x,
                                                            int32_t* y, uint8_t* status,
                                                            float* xout, float* yout,
                                                            float* zout, uint8_t* framestatus) {
    refusedBusy = nullptr;
    if (session == nullptr) return 1;
    // The thread that holds the session owns its message, so a refusal leaves it alone.
    if (!Enter(*session)) {
        refusedBusy = session;
        return 1;
    }
    const Outcome o = Guarded([&] {
        return Track(*session, pixels, pitch, frames, x, y, status, xout, yout, zout, framestatus);
    });
    session->message = o.text;
    Leave(session);
    return o.ok ? 0 : 1;
}

extern "C" TRACKER_EXPORT int32_t VandrelSessionTrack(VandrelSession* session, const void* pixels,
                                                      int64_t pitch, int32_t frames, int32_t* x,
                                                      int32_t* y, uint8_t* status, float* xout,
                                                      float* yout, float* zout) {
    return VandrelSessionTrackFrames(session, pixels, pitch, frames, x, y, status, xout, yout,
                                     zout, nullptr);
}

extern "C" TRACKER_EXPORT const char* VandrelSessionMessage(const VandrelSession* session) {
    if (session == nullptr) return "invalid argument: no session";
    return session == refusedBusy ? kBusyText : session->message.c_str();
}

extern "C" TRACKER_EXPORT void VandrelSessionClose(VandrelSession* session) {
    if (session == nullptr) return;
    // A close during another thread's call leaves the freeing to that call, as it returns.
    if (session->state.exchange(kClosePending) == kIdle) delete session;
}
