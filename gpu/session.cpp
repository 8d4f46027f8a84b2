// Tracker sessions: a tracking plan kept for the session's lifetime, its tables packed once,
// and the same stages run on it call after call. Host code.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "checkbead.h"
#include "guard.h"
#include "pairrough.h"
#include "plan.h"
#include "tables.h"
#include "vandrelsession.h"

namespace {

// What a session is doing: nothing, a call, or a call with a close waiting for it to return.
constexpr int kIdle = 0, kBusy = 1, kClosePending = 2;

}  // namespace

struct VandrelSession {
    VandrelSessionShape shape{};
    Frame capacity;  // the shapes of a call of maxframes frames
    std::vector<TableShape> shapes;
    dev::StreamPtr stream;  // all device work of the session, made before and freed after the plan
    std::optional<TrackingPlan> plan;
    bool refine = false;  // whether the plan refines every pair's rough position
    std::vector<unsigned char> status;
    std::vector<unsigned char> searching;  // in follow mode with refine: beads to measure on entry
    std::vector<unsigned char> searched;   // in a call: the beads searched for again, not tracked by the host
    // X, Y and Z of a call's pairs, which reach the caller only when every step succeeded.
    std::vector<float> xs, ys, zs;
    std::vector<float> matches;  // with refine: how well each pair's profile matches its tables
    // With refine: the rough positions of a call's second try, one per pair, and for each
    // frame the nearest frame of the same bead that counted.
    std::vector<int32_t> retryx, retryy;
    std::vector<int> donor;
    // With refine, DropDuplicates' beads of a frame in the order of X, and those it drops.
    std::vector<int> order, dropped;
    std::string message = "No_Errors";
    std::atomic<int> state{kIdle};
};

namespace {

// Work items per block of the element launches by default: enough to fill a GPU's
// multiprocessors, few enough that a frame of a few beads does not run a block of mostly idle
// items. The results do not depend on it.
constexpr int kDefaultThreads = 256;

// The size of the first shape with a size field. Later shapes append fields; a shape of an
// earlier size takes the defaults for the fields behind it, except refine, which it has off.
constexpr int32_t kFirstShapeSize = offsetof(VandrelSessionShape, refine);

// The host's shape over the defaults, or a refusal of its size. Only the host's own size is
// read from it.
std::string TakeShape(const VandrelSessionShape* host, VandrelSessionShape& s) {
    int32_t size;
    std::memcpy(&size, host, sizeof size);
    if (size < kFirstShapeSize || size > static_cast<int32_t>(sizeof s))
        return Refusal("shape size " + std::to_string(size) + " is not the size of a VandrelSessionShape (" +
                       std::to_string(sizeof s) + " in this library); fill the shape with "
                       "VandrelSessionShapeDefaults()");
    s = VandrelSessionShapeDefaults();
    if (size <= static_cast<int32_t>(offsetof(VandrelSessionShape, refine))) s.refine = 0;
    std::memcpy(&s, host, static_cast<std::size_t>(size));
    return "";
}

// The shape's launch fields with 0 standing for the defaults.
void TakeDefaults(VandrelSessionShape& s) {
    const VandrelSessionShape d = VandrelSessionShapeDefaults();
    const auto orDefault = [](int32_t& v, int32_t d) {
        if (v == 0) v = d;
    };
    orDefault(s.imagesperblock, d.imagesperblock);
    orDefault(s.beadsperblock, d.beadsperblock);
    orDefault(s.radimagesperblock, d.radimagesperblock);
    orDefault(s.radbeadsperblock, d.radbeadsperblock);
}

std::optional<LateralMethod> KnownLateral(int32_t lateral) {
    for (const LateralMethodName& m : kLateralMethods)
        if (static_cast<int32_t>(m.method) == lateral) return m.method;
    return std::nullopt;
}

// The lateral methods, for a refusal: "0 (crossarm), 1 (quadrant)".
std::string LateralNames() {
    std::string names;
    for (const LateralMethodName& m : kLateralMethods)
        names += (names.empty() ? "" : ", ") + std::to_string(static_cast<int32_t>(m.method)) + " (" + m.name + ")";
    return names;
}

std::string ShapeProblem(const VandrelSessionShape& s) {
    if (s.rows < 1 || s.cols < 1) return Refusal("rows and cols must be at least 1");
    if (!KnownPixelType(s.pixeltype))
        return Refusal("pixeltype must be one of " + PixelTypeNames() + ", not " + std::to_string(s.pixeltype));
    if (s.cross < 5) return Refusal("cross must be at least 5");
    if (s.cross > kMaxCross) return Refusal("cross must be at most " + std::to_string(kMaxCross));
    if (s.crossthickness < 1) return Refusal("crossthickness must be at least 1");
    if (s.beads < 1) return Refusal("beads must be at least 1");
    if (s.maxframes < 1) return Refusal("maxframes must be at least 1");
    if (!KnownLateral(s.lateral))
        return Refusal("lateral must be one of " + LateralNames() + ", not " + std::to_string(s.lateral));
    if (s.refine != VANDREL_REFINE_FOLLOW && s.refine != 0 && s.refine != 1)
        return Refusal("refine must be -1 (as follow is), 0 or 1, not " + std::to_string(s.refine));
    if (s.threadsperblock < 0 || s.imagesperblock < 0 || s.beadsperblock < 0 ||
        s.radimagesperblock < 0 || s.radbeadsperblock < 0)
        return Refusal("launch shapes must be 0 or positive");
    const ShapeRequest request{s.maxframes, s.beads, s.rows, s.cols, s.cross,
                               PixelBytes(*KnownPixelType(s.pixeltype)), s.threadsperblock, s.imagesperblock,
                               s.beadsperblock, s.radimagesperblock, s.radbeadsperblock, "maxframes", "beads",
                               "rows", "cols"};
    return ShapeLimitProblem(request);
}

// Why the beads' tables cannot serve the session, naming the first bead whose tables do not
// pass a session's rules, or "".
std::string TablesProblem(const std::vector<VandrelBeadTables>& tables, int cross) {
    for (std::size_t b = 0; b < tables.size(); ++b) {
        const TableProblem p = CheckTables(tables[b], cross, TableRules::Session);
        if (!p.text.empty()) return "invalid calibration: bead " + std::to_string(b) + ": " + p.text;
    }
    return "";
}

// Everything the session keeps: its plan, with buffers for its largest call and the packed
// tables.
Outcome Prepare(VandrelSession& s, const VandrelBeadTables* given) {
    std::string problem = ShapeProblem(s.shape);
    if (!problem.empty()) return {problem, false};
    const VandrelSessionShape& v = s.shape;
    const std::vector<VandrelBeadTables> tables(given, given + v.beads);
    problem = TablesProblem(tables, v.cross);
    if (!problem.empty()) return {problem, false};
    std::string unused;
    s.shapes = TableShapes(v.cross, tables, unused);
    int T = v.threadsperblock;
    if (T == 0) {
        int most = 0;
        if (dev::MaxThreadsPerBlock(&most) != dev::Success) return {};
        T = std::min(kDefaultThreads, most);
    }
    s.capacity = MakeFrame(T, v.imagesperblock, v.beadsperblock, v.radimagesperblock, v.radbeadsperblock,
                           v.maxframes, v.rows, v.cols, v.beads, v.cross, v.crossthickness,
                           *KnownPixelType(v.pixeltype));
    s.refine = v.refine == VANDREL_REFINE_FOLLOW ? v.follow != 0 : v.refine != 0;
    s.stream.reset(dev::StreamCreate());
    if (s.stream == nullptr) return {};
    const dev::StreamScope scope(s.stream.get());
    s.plan.emplace(s.capacity, *KnownLateral(v.lateral), s.refine);
    if (!s.plan->AllocateLateral() || !s.plan->PackTables(tables, s.shapes)) return {};
    s.status.resize(v.beads);
    for (std::vector<float>* out : {&s.xs, &s.ys, &s.zs}) out->resize(static_cast<std::size_t>(s.capacity.P));
    if (s.refine) {
        for (std::vector<int32_t>* v : {&s.retryx, &s.retryy}) v->resize(static_cast<std::size_t>(s.capacity.P));
        s.matches.resize(static_cast<std::size_t>(s.capacity.P));
        s.donor.resize(static_cast<std::size_t>(v.maxframes));
    }
    s.searching.resize(v.beads);
    s.searched.resize(v.beads);
    return {"No_Errors", true};
}

std::string TrackProblem(const VandrelSession& s, const void* pixels, int64_t pitch, int32_t frames,
                         const void* x, const void* y, const void* status, const void* xout,
                         const void* yout, const void* zout) {
    if (pixels == nullptr) return Refusal("pixels is a null pointer");
    if (x == nullptr || y == nullptr || status == nullptr) return Refusal("x, y and status must be given");
    if (xout == nullptr || yout == nullptr || zout == nullptr)
        return Refusal("xout, yout and zout must be given");
    const long long row = 1ll * s.shape.cols * PixelBytes(s.capacity.pixels);
    if (pitch < row)
        return Refusal("pitch " + std::to_string(pitch) + " is below a row of " + std::to_string(row) +
                       " bytes");
    if (frames < 1 || frames > s.shape.maxframes)
        return Refusal("frames " + std::to_string(frames) + " is outside 1 .. " +
                       std::to_string(s.shape.maxframes));
    // The frames span (frames x rows - 1) x pitch + row bytes, which must be an address range.
    const long long lines = 1ll * frames * s.shape.rows;
    if (lines > 1 && pitch > (std::numeric_limits<int64_t>::max() - row) / (lines - 1))
        return Refusal("pitch " + std::to_string(pitch) + " x frames x rows exceeds 2^63 - 1 bytes");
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
// the beads still tracked; with refine, those of each bead's last measured frame. Unmeasured
// frames are NaN by now.
void Follow(const VandrelSession& s, int frames, int32_t* x, int32_t* y, const float* xout,
            const float* yout) {
    const int nb = s.shape.beads, first = s.refine ? 0 : frames - 1;
    for (int b = 0; b < nb; ++b)
        for (int f = frames - 1; f >= first; --f) {
            const std::size_t i = static_cast<std::size_t>(f) * nb + b;
            const float X = Get(xout, i), Y = Get(yout, i);
            if (!std::isfinite(X) || !std::isfinite(Y)) continue;
            x[b] = static_cast<int32_t>(std::lround(X));
            y[b] = static_cast<int32_t>(std::lround(Y));
            break;
        }
}

// Whether bead b passes the bead check in one frame: the device's test, made here on the same
// copied-out values.
bool Passes(const VandrelSession& s, int b, float x, float y, float z) {
    const VandrelSessionShape& v = s.shape;
    return checkbead::Passes(x, y, z, v.cross, v.rows, v.cols, s.shapes[b].RealRow);
}

// With refine, the largest ProfileMatch of a frame that counts: a bead's own profile measured
// from near its centre gives under 0.01, a window that holds no bead about 1, a bead seen from
// several pixels off its centre, or half out of the image, 0.5 and more.
constexpr float kMatch = 0.25f;

// With refine, whether pair i of bead b counts: it passes the bead check and matches.
bool Counts(const VandrelSession& s, int b, std::size_t i) {
    return s.matches[i] <= kMatch && Passes(s, b, s.xs[i], s.ys[i], s.zs[i]);
}

// X, Y and Z of every pair of the call, and with refine how well each matches its tables.
bool Measure(VandrelSession& s, TrackingPlan& plan, const Frame& f) {
    return plan.Measure(f, s.xs.data(), s.ys.data(), s.zs.data()) &&
           (!s.refine || plan.Match(f, s.matches.data()));
}

// For each frame of bead b, the nearest frame of the call in which it counts (the earlier of
// two as near), or -1 where it counts in none, into s.donor.
void Donors(VandrelSession& s, int frames, int b) {
    const int nb = s.shape.beads;
    int last = -1;
    for (int f = 0; f < frames; ++f) {
        if (Counts(s, b, static_cast<std::size_t>(f) * nb + b)) last = f;
        s.donor[f] = last;
    }
    int next = -1;
    for (int f = frames - 1; f >= 0; --f) {
        if (s.donor[f] == f) next = f;
        if (next >= 0 && (s.donor[f] < 0 || next - f < f - s.donor[f])) s.donor[f] = next;
    }
}

// With refine, a second try of the frames in which a tracked bead did not count, each measured
// again from the rounded result of the bead's nearest frame that counted: a bead that moved
// beyond the location's reach of its rough position within the call is found from where it
// was a few frames away. The other pairs start from their bead's rough position again, as in
// the first try, and give its results. Left as they are: the frames in which the bead
// counted nowhere, those whose second try would start where their first did, and those whose
// profile matched, where the bead was found and failed the bead check (at the image's margin).
bool SecondTry(VandrelSession& s, TrackingPlan& plan, const Frame& f, const int32_t* x, const int32_t* y) {
    if (!s.refine) return true;
    const int nb = f.nb;
    bool any = false;
    for (int b = 0; b < nb; ++b) {
        if (s.status[b] != 0) Donors(s, f.ni, b);
        for (int fr = 0; fr < f.ni; ++fr) {
            const std::size_t i = static_cast<std::size_t>(fr) * nb + b;
            s.retryx[i] = x[b];
            s.retryy[i] = y[b];
            if (s.status[b] == 0 || s.donor[fr] < 0 || s.matches[i] <= kMatch) continue;
            const std::size_t d = static_cast<std::size_t>(s.donor[fr]) * nb + b;
            const int32_t px = static_cast<int32_t>(std::lround(s.xs[d])), py = static_cast<int32_t>(std::lround(s.ys[d]));
            // From where the first try started, the second would give the same results.
            if ((px == x[b] && py == y[b]) || !pairrough::ArmsInside(px, py, f.N, f.thickness, f.rows, f.cols))
                continue;
            s.retryx[i] = px;
            s.retryy[i] = py;
            any = true;
        }
    }
    return !any || (plan.CopyInPairs(f, s.retryx.data(), s.retryy.data()) && Measure(s, plan, f));
}

// Follows each bead through the frames from its status on entry (s.status, after the
// measurable check): a frame counts when the bead passes the bead check in it and, without
// refine, in every earlier frame of the call; with refine, where its profile also matches its
// tables (kMatch), whatever the other frames did. X, Y and Z of the other frames become NaN
// and their frame status 0. s.status ends as the last frame's: without refine, as the
// device's bead check leaves the statuses.
void MarkUnmeasured(VandrelSession& s, int frames, float* xout, float* yout, float* zout,
                    uint8_t* framestatus) {
    const int nb = s.shape.beads;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int b = 0; b < nb; ++b) {
        const bool tracked = s.status[b] != 0;
        bool measured = tracked;
        for (int f = 0; f < frames; ++f) {
            const std::size_t i = static_cast<std::size_t>(f) * nb + b;
            measured = s.refine ? tracked && Counts(s, b, i) : measured && Passes(s, b, Get(xout, i), Get(yout, i), Get(zout, i));
            if (framestatus != nullptr) framestatus[i] = measured ? 1 : 0;
            if (measured) continue;
            for (float* out : {xout, yout, zout}) Put(out, i, nan);
        }
        s.status[b] = measured ? 1 : 0;
    }
}

// Two beads measured closer than this in one frame, in pixels, are one bead seen twice.
constexpr float kSameBead = 2.0f;

// With refine, a bead whose own bead is gone from a frame can be measured on a neighbour
// within the reach of its location. Of two beads measured within kSameBead of each other in a
// frame, one took the other's bead for its own: a bead the session is searching for again
// rather than one the host tracks, otherwise the one whose result lies farther from its rough
// position (x, y; the later one on a tie). Its X in that frame becomes NaN, which the bead
// check then turns down.
void DropDuplicates(VandrelSession& s, int frames, const int32_t* x, const int32_t* y) {
    if (!s.refine) return;
    const int nb = s.shape.beads;
    std::vector<int>& order = s.order;
    std::vector<int>& dropped = s.dropped;
    for (int f = 0; f < frames; ++f) {
        float* X = s.xs.data() + static_cast<std::size_t>(f) * nb;
        const float* Y = s.ys.data() + static_cast<std::size_t>(f) * nb;
        order.clear();
        dropped.clear();
        for (int b = 0; b < nb; ++b)
            if (s.status[b] != 0 && std::isfinite(X[b]) && std::isfinite(Y[b])) order.push_back(b);
        std::sort(order.begin(), order.end(), [&](int a, int b) { return X[a] < X[b] || (X[a] == X[b] && a < b); });
        // The bead to drop of a (the lower index) and b: the larger of (searched, reach).
        const auto worse = [&](int a, int b) {
            const float ra = std::hypot(X[a] - float(x[a]), Y[a] - float(y[a]));
            const float rb = std::hypot(X[b] - float(x[b]), Y[b] - float(y[b]));
            if (s.searched[a] != s.searched[b]) return s.searched[a] != 0 ? a : b;
            return ra > rb ? a : b;
        };
        for (std::size_t i = 0; i < order.size(); ++i)
            for (std::size_t j = i + 1; j < order.size() && X[order[j]] - X[order[i]] < kSameBead; ++j) {
                const int a = std::min(order[i], order[j]), b = std::max(order[i], order[j]);
                if (std::hypot(X[a] - X[b], Y[a] - Y[b]) < kSameBead) dropped.push_back(worse(a, b));
            }
        for (int b : dropped) X[b] = std::numeric_limits<float>::quiet_NaN();
    }
}

// In follow mode with refine, the beads to measure: those the host tracks and those the
// session lost in an earlier call, which it searches for again.
void TakeStatus(VandrelSession& s, const uint8_t* status) {
    const bool search = s.refine && s.shape.follow != 0;
    for (std::size_t b = 0; b < s.status.size(); ++b) {
        s.searched[b] = search && status[b] == 0 && s.searching[b] != 0;
        if (search && status[b] != 0) s.searching[b] = 1;
        s.status[b] = search ? s.searching[b] : status[b];
    }
}

// The statuses the host receives. With refine, the beads measured in the last frame; the others
// that were measured for stay searched for in follow mode.
void GiveStatus(VandrelSession& s, uint8_t* status) {
    if (!s.refine) return;
    for (std::size_t b = 0; b < s.status.size(); ++b) {
        status[b] = s.status[b];
        if (s.status[b] != 0) s.searching[b] = 0;
    }
}

Outcome Track(VandrelSession& s, const void* pixels, int64_t pitch, int32_t frames, int32_t* x,
              int32_t* y, uint8_t* status, float* xout, float* yout, float* zout,
              uint8_t* framestatus) {
    const std::string problem = TrackProblem(s, pixels, pitch, frames, x, y, status, xout, yout, zout);
    if (!problem.empty()) return {problem, false};
    const Frame f = WithImages(s.capacity, frames);
    TakeStatus(s, status);
    MeasurableStatus(f, x, y, s.shapes, s.status);
    const dev::StreamScope scope(s.stream.get());
    TrackingPlan& plan = *s.plan;
    if (!plan.StageImages(f, pixels, static_cast<std::size_t>(pitch)) || !plan.CopyIn(f, x, y, s.status) ||
        !plan.Plan(f) || !Measure(s, plan, f) || !SecondTry(s, plan, f, x, y) || !plan.Status(f, status))
        return {};
    DropDuplicates(s, frames, x, y);
    const std::size_t bytes = static_cast<std::size_t>(f.P) * sizeof(float);
    std::memcpy(xout, s.xs.data(), bytes);
    std::memcpy(yout, s.ys.data(), bytes);
    std::memcpy(zout, s.zs.data(), bytes);
    MarkUnmeasured(s, frames, xout, yout, zout, framestatus);
    GiveStatus(s, status);
    if (s.shape.follow != 0) Follow(s, frames, x, y, xout, yout);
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

// Runs a call of this thread on the session, whose outcome becomes the session's message; 0 on
// success. While another thread's call holds the session the call is refused without running:
// the thread that holds the session owns its message, so a refusal leaves it alone.
template <class Call>
int32_t OnSession(VandrelSession* session, Call&& call) {
    refusedBusy = nullptr;
    if (session == nullptr) return 1;
    if (!Enter(*session)) {
        refusedBusy = session;
        return 1;
    }
    const Outcome o = call();
    session->message = o.text;
    Leave(session);
    return o.ok ? 0 : 1;
}

}  // namespace

extern "C" TRACKER_EXPORT const char* VandrelLateralName(int32_t lateral) {
    for (const LateralMethodName& m : kLateralMethods)
        if (static_cast<int32_t>(m.method) == lateral) return m.name;
    return nullptr;
}

extern "C" TRACKER_EXPORT int32_t VandrelSessionCheckTables(const VandrelBeadTables* tables,
                                                            int32_t cross, char* message,
                                                            int32_t messagelength) {
    const Outcome o = HostGuarded([&]() -> Outcome {
        if (tables == nullptr) return {Refusal("tables must be given"), false};
        if (cross < 5) return {Refusal("cross must be at least 5"), false};
        const TableProblem p = CheckTables(*tables, cross, TableRules::Session);
        if (p.text.empty()) return {"No_Errors", true};
        return {p.field + ": " + p.text, false};
    });
    WriteMessage(o.text, message, messagelength);
    return o.ok ? 0 : 1;
}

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
        const std::string refusal = TakeShape(shape, s->shape);
        if (!refusal.empty()) return {refusal, false};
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
    return OnSession(session, [&] {
        return Guarded([&] {
            return Track(*session, pixels, pitch, frames, x, y, status, xout, yout, zout, framestatus);
        });
    });
}

extern "C" TRACKER_EXPORT int32_t VandrelSessionTrack(VandrelSession* session, const void* pixels,
                                                      int64_t pitch, int32_t frames, int32_t* x,
                                                      int32_t* y, uint8_t* status, float* xout,
                                                      float* yout, float* zout) {
    return VandrelSessionTrackFrames(session, pixels, pitch, frames, x, y, status, xout, yout,
                                     zout, nullptr);
}

extern "C" TRACKER_EXPORT int32_t VandrelSessionSearch(VandrelSession* session,
                                                       const uint8_t* searching) {
    return OnSession(session, [&] {
        return HostGuarded([&]() -> Outcome {
            if (searching == nullptr) return {Refusal("searching must be given"), false};
            if (!session->refine || session->shape.follow == 0)
                return {Refusal("only a session that refines in follow mode searches for lost beads"), false};
            for (std::size_t b = 0; b < session->searching.size(); ++b) session->searching[b] = searching[b] != 0;
            return {"No_Errors", true};
        });
    });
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
