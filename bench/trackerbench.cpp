// One table of the trackers' speed on this machine, through the libraries' exports: Vandrel's
// ROIs per second on one core and on all cores, the latency of a camera frame, the peak
// memory of a call, sessions of both lateral methods and their precision against the
// Cramér–Rao bound, Kestrum's calls per second, and the cost per ROI against cross, batch
// size and beads per image. Every figure is the median of repeated calls.
#include <tbb/global_control.h>
#include <tbb/info.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "benchbatch.h"
#include "calibtables.h"
#include "cramerrao.h"
#include "hostblocks.h"
#include "kestrum.h"
#include "vandrelsession.h"

namespace {

using Clock = std::chrono::steady_clock;

// Median seconds of f over at least `minReps` runs and about `budget` seconds, after one
// warm-up run.
double MedianSeconds(const std::function<void()>& f, int minReps = 5, double budget = 1.0) {
    f();
    std::vector<double> t;
    const auto start = Clock::now();
    while (int(t.size()) < minReps ||
           (std::chrono::duration<double>(Clock::now() - start).count() < budget && t.size() < 1000)) {
        const auto a = Clock::now();
        f();
        t.push_back(std::chrono::duration<double>(Clock::now() - a).count());
    }
    std::nth_element(t.begin(), t.begin() + t.size() / 2, t.end());
    return t[t.size() / 2];
}

// FNV-1a over the outputs of every batch and session measured, to compare builds bit for bit.
uint64_t digest = 1469598103934665603ull;

void DigestBytes(const void* data, std::size_t bytes) {
    const unsigned char* c = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < bytes; ++i) digest = (digest ^ c[i]) * 1099511628211ull;
}

void Digest(const HostBatch& b) {
    for (const std::vector<unsigned char>* block :
         {&b.blocks.xout, &b.blocks.yout, &b.blocks.zout, &b.blocks.beadstatus})
        DigestBytes(block->data(), block->size());
}

// A session's outputs of its last call: X, Y and Z, and the beads' statuses.
void Digest(const std::vector<float>& xout, const std::vector<float>& yout, const std::vector<float>& zout,
            const std::vector<uint8_t>& status) {
    for (const std::vector<float>* v : {&xout, &yout, &zout}) DigestBytes(v->data(), v->size() * sizeof(float));
    DigestBytes(status.data(), status.size());
}

int Cores() { return static_cast<int>(tbb::info::default_concurrency()); }

// Seconds per call of a batch on `workers` worker threads (0: all cores).
double CallSeconds(HostBatch& batch, int workers, int minReps = 5, double budget = 1.0) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                              static_cast<std::size_t>(workers == 0 ? Cores() : workers));
    const double s = MedianSeconds([&] {
        batch.Track(1);
        batch.Call(0, 8, 4, 1, 1);
    }, minReps, budget);
    Digest(batch);
    return s;
}

std::string Rate(double perSecond) {
    char s[32];
    if (perSecond >= 1e6)
        std::snprintf(s, sizeof s, "%.2fM", perSecond / 1e6);
    else
        std::snprintf(s, sizeof s, "%.1fk", perSecond / 1e3);
    return s;
}

std::string Micro(double seconds) {
    char s[32];
    std::snprintf(s, sizeof s, "%.1f us", seconds * 1e6);
    return s;
}

void Row(const std::string& what, const std::string& value) {
    std::printf("| %s | %s |\n", what.c_str(), value.c_str());
    std::fflush(stdout);
}

// Resident and peak resident memory of this process in MB, from /proc/self/status.
double StatusMB(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
    return 0.0;
}

void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::size_t Bytes(const std::vector<unsigned char>& block) { return block.size(); }

// The caller's arrays of a batch, and the device buffers the frame allocates for it.
double CallerMB(const HostBatch& b) {
    std::size_t n = Bytes(b.blocks.image) + Bytes(b.blocks.xout) + Bytes(b.blocks.yout) +
                    Bytes(b.blocks.zout) + Bytes(b.blocks.x) + Bytes(b.blocks.y) +
                    Bytes(b.blocks.beadstatus);
    for (const auto& t : b.file.calibration)
        n += 4 * (t.cosband.size() + t.amplitudes.size() + t.corkscrews.size() + t.Real.size());
    return n / 1048576.0;
}

double DeviceMB(const HostBatch& b) {
    const double P = double(b.file.images) * b.file.x.size(), N = b.file.cross;
    const double pixels = double(b.file.images) * b.file.rows * b.file.cols;
    const double perPair = 4 * 7 + 4 * 8 * N + 8 * (N - 1) + 4 * N;
    double tables = 0;
    for (const auto& t : b.file.calibration)
        tables += 4 * (t.cosband.size() + t.amplitudes.size() + t.corkscrews.size() + t.Real.size()) + 4 * 8;
    return (pixels + P * perPair + tables + 9.0 * b.file.x.size()) / 1048576.0;
}

// Peak memory of the first call in this process, against the caller's arrays and the
// device buffers the frame allocates; and what the library keeps resident after it.
void Memory(HostBatch& batch) {
    const double before = StatusMB("VmRSS");
    ResetPeak();
    batch.Call(0, 8, 4, 1, 1);
    const double peak = StatusMB("VmHWM"), after = StatusMB("VmRSS");
    const double caller = CallerMB(batch), device = DeviceMB(batch), used = caller + peak - before;
    char mem[200];
    std::snprintf(mem, sizeof mem,
                  "%.0f MB = %.2f x (caller's arrays %.0f MB + frame's device buffers %.0f MB); "
                  "the call adds %.0f MB at its peak and keeps %.0f MB for the next call",
                  used, used / (caller + device), caller, device, peak - before, after - before);
    Row("peak memory of a first 1000 x 100 call", mem);
}

void Throughput(const VandrelTables& tables64) {
    auto batch = benchbatch::MakeBatch(1000, 100, 480, 640, 64, tables64);
    Memory(*batch);
    const double one = CallSeconds(*batch, 1, 3, 5.0), all = CallSeconds(*batch, 0, 5, 5.0);
    const int cores = Cores();
    Row("ROIs/s, 1000 x 100, 1 core", Rate(1e5 / one) + " (" + Micro(one / 1e5) + " per ROI)");
    Row("ROIs/s, 1000 x 100, " + std::to_string(cores) + " cores", Rate(1e5 / all));
    char eff[32];
    std::snprintf(eff, sizeof eff, "%.0f %%", 100.0 * one / (all * cores));
    Row("parallel efficiency on " + std::to_string(cores) + " cores", eff);
}

// Median seconds per call of a session measuring X and Y by `lateral`, with refine on or off,
// on the batch's frames, on all cores, every bead's rough position `offset` pixels right of the
// batch's.
double SessionSeconds(HostBatch& batch, int lateral = VANDREL_LATERAL_CROSSARM, int minReps = 200,
                      double budget = 1.0, int refine = 0, int offset = 0) {
    const VandrelCase& c = batch.file;
    VandrelSessionShape shape = SessionShape(c);
    shape.lateral = lateral;
    shape.refine = refine;
    std::string message;
    const SessionPtr session = OpenSession(shape, c.calibration, message);
    if (!session) {
        std::fprintf(stderr, "session: %s\n", message.c_str());
        return NAN;
    }
    const unsigned char* pixels = batch.blocks.image.data() + ah_offset(3, 0, 1);
    std::vector<int32_t> x = c.x, y = c.y;
    for (int32_t& v : x) v += offset;
    std::vector<uint8_t> status;
    const std::size_t pairs = c.x.size() * static_cast<std::size_t>(c.images);
    std::vector<float> xout(pairs), yout(pairs), zout(pairs);
    const double s = MedianSeconds([&] {
        status.assign(c.x.size(), 1);
        VandrelSessionTrack(session.get(), pixels, c.cols, c.images, x.data(), y.data(), status.data(),
                            xout.data(), yout.data(), zout.data());
    }, minReps, budget);
    Digest(xout, yout, zout, status);
    return s;
}

// Sessions of both lateral methods on the same frames, on one core and on all cores, and
// quadrant interpolation's rate as a fraction of the cross-arm rate measured beside it.
void SessionThroughput(const VandrelTables& tables64) {
    auto batch = benchbatch::MakeBatch(100, 100, 480, 640, 64, tables64);
    for (int workers : {1, Cores()}) {
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(workers));
        const double arm = SessionSeconds(*batch, VANDREL_LATERAL_CROSSARM, 5, 3.0);
        const double qi = SessionSeconds(*batch, VANDREL_LATERAL_QUADRANT, 5, 3.0);
        char line[96];
        std::snprintf(line, sizeof line, "%s; %s (%.2f x)", Rate(1e4 / arm).c_str(), Rate(1e4 / qi).c_str(),
                      arm / qi);
        Row("session ROIs/s, 100 x 100, " + std::to_string(workers) + (workers == 1 ? " core" : " cores") +
                ": cross-arm; quadrant interpolation",
            line);
    }
}

// Sessions that refine every frame's rough position beside sessions that do not, on one core,
// for both lateral methods: the rates and the time of a refining call over a plain one, with
// the beads where the call starts them (no pair moves, so no pass after the first is made)
// and with every bead a pixel from its rough position (every pass is made).
void RefineCost(const VandrelTables& tables64) {
    auto batch = benchbatch::MakeBatch(100, 100, 480, 640, 64, tables64);
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
    for (int lateral : {VANDREL_LATERAL_CROSSARM, VANDREL_LATERAL_QUADRANT}) {
        const double plain = SessionSeconds(*batch, lateral, 5, 3.0, 0);
        const double still = SessionSeconds(*batch, lateral, 5, 3.0, 1);
        const double moved = SessionSeconds(*batch, lateral, 5, 3.0, 1, 1);
        char line[160];
        std::snprintf(line, sizeof line, "%s; %s (%.2f x the time); %s (%.2f x the time)", Rate(1e4 / plain).c_str(),
                      Rate(1e4 / still).c_str(), still / plain, Rate(1e4 / moved).c_str(), moved / plain);
        Row(std::string("session ROIs/s, 100 x 100, 1 core, ") + VandrelLateralName(lateral) +
                ": without refine; with refine, beads where they were; with refine, every bead a pixel away",
            line);
    }
}

// RMS error of X, Y (px) and Z (slices) of both lateral methods against the Cramér–Rao bound,
// on 1000 beads of the model at slice 40 with random offsets over a pixel, in 72 x 72 tiles
// of 8-bit frames with shot noise.
void PrecisionAgainstBound(const VandrelTables& tables64) {
    constexpr int kCross = 64, kTile = 72, kPerRow = 10, kBeads = kPerRow * kPerRow, kFrames = 10;
    constexpr int kSide = kTile * kPerRow;
    const synth::ZRange range{2.0, 0.15, benchbatch::kSlices};
    const double slice = 40.0;
    for (double photons : {1000.0, 10000.0}) {
        synth::BeadParams p;
        p.photons = photons;
        std::mt19937_64 rng(static_cast<uint64_t>(photons));
        std::uniform_real_distribution<double> offset(-0.5, 0.5);
        std::vector<uint8_t> pixels(static_cast<std::size_t>(kFrames) * kSide * kSide);
        std::vector<double> dx, dy;
        for (int b = 0; b < kFrames * kBeads; ++b) {
            dx.push_back(offset(rng));
            dy.push_back(offset(rng));
            const std::vector<uint8_t> tile = synth::Render(
                p, kTile, kTile, {{kTile / 2 + dx.back(), kTile / 2 + dy.back(), synth::ZOfSlice(range, slice)}}, rng);
            const std::size_t f = b / kBeads, ty = (b % kBeads) / kPerRow, tx = b % kPerRow;
            for (int r = 0; r < kTile; ++r)
                std::memcpy(&pixels[(f * kSide + ty * kTile + r) * kSide + tx * kTile], &tile[r * kTile], kTile);
        }
        std::vector<int32_t> x0, y0;
        for (int b = 0; b < kBeads; ++b) {
            x0.push_back(kTile * (b % kPerRow) + kTile / 2);
            y0.push_back(kTile * (b / kPerRow) + kTile / 2);
        }
        const synth::PositionBound bound =
            synth::CramerRaoBound(p, kCross, kCross, {kCross / 2.0, kCross / 2.0, synth::ZOfSlice(range, slice)});
        for (int lateral : {VANDREL_LATERAL_CROSSARM, VANDREL_LATERAL_QUADRANT}) {
            VandrelSessionShape shape = VandrelSessionShapeDefaults();
            shape.rows = shape.cols = kSide;
            shape.cross = kCross;
            shape.crossthickness = 1;
            shape.beads = kBeads;
            shape.maxframes = kFrames;
            shape.lateral = lateral;
            std::string message;
            const SessionPtr session = OpenSession(shape, std::vector<VandrelTables>(kBeads, tables64), message);
            if (!session) {
                std::fprintf(stderr, "session: %s\n", message.c_str());
                return;
            }
            std::vector<int32_t> x = x0, y = y0;
            std::vector<uint8_t> status(kBeads, 1);
            std::vector<float> xout(kFrames * kBeads), yout(xout.size()), zout(xout.size());
            VandrelSessionTrack(session.get(), pixels.data(), kSide, kFrames, x.data(), y.data(), status.data(),
                                xout.data(), yout.data(), zout.data());
            Digest(xout, yout, zout, status);
            double sx = 0, sy = 0, sz = 0;
            for (std::size_t b = 0; b < xout.size(); ++b) {
                const double ex = xout[b] - x0[b % kBeads] - dx[b], ey = yout[b] - y0[b % kBeads] - dy[b];
                const double ez = zout[b] - slice;
                sx += ex * ex;
                sy += ey * ey;
                sz += ez * ez;
            }
            const double n = double(xout.size()), bz = bound.z / range.dz;
            const double rx = std::sqrt(sx / n), ry = std::sqrt(sy / n), rz = std::sqrt(sz / n);
            char line[200];
            std::snprintf(line, sizeof line,
                          "X %.4f / %.4f px (%.2f); Y %.4f / %.4f px (%.2f); Z %.4f / %.4f slices (%.2f)", rx,
                          bound.x, rx / bound.x, ry, bound.y, ry / bound.y, rz, bz, rz / bz);
            Row("RMS / bound (ratio), " + std::to_string(int(photons)) + " photons, 1000 beads at slice 40: " +
                    (lateral == VANDREL_LATERAL_CROSSARM ? "cross-arm" : "quadrant interpolation"),
                line);
        }
    }
}

void Latency(const VandrelTables& tables64) {
    for (int beads : {100, 1}) {
        auto batch = benchbatch::MakeBatch(1, beads, 480, 640, 64, tables64);
        const double exported = CallSeconds(*batch, 0, 200, 1.0), session = SessionSeconds(*batch);
        Row("frame latency, 1 x " + std::to_string(beads) + ", all cores: export; session",
            Micro(exported) + "; " + Micro(session));
        Row("frame latency, 1 x " + std::to_string(beads) + ", all cores: quadrant-interpolation session",
            Micro(SessionSeconds(*batch, VANDREL_LATERAL_QUADRANT)));
    }
}

// Kestrum on the model's bead at cross 64 with 100 slices: calls per second of one thread,
// and per thread with every core calling at once, each on its own image.
void KestrumRates() {
    constexpr int kCross = 64, kSize = 96, kRough = kSize / 2, kForget = 2;
    synth::KestrumTableBlocks tables = benchbatch::KestrumTables(kCross, kSize, 3, kForget);
    XYZTrackInData in{};
    in.x = in.y = kRough;
    in.cross = kCross;
    in.crossthickness = 3;
    synth::SetKestrumTables(tables, kForget, in);

    const auto callsPerSecond = [&](int thread, std::size_t calls) {
        std::mt19937_64 noise(100 + thread);
        const synth::Bead bead{kRough + 0.03 * thread - 0.4, kRough - 0.02 * thread + 0.3, 3.5};
        synth::HostBlock image = synth::DoubleImageBlock(
            kSize, kSize, synth::ToDouble(synth::Render(synth::BeadParams{}, kSize, kSize, {bead}, noise)));
        XYZTrackInData mine = in;
        mine.image = synth::Handle<Array2d>(image);
        int32_t index;
        double x, y, z;
        const auto a = Clock::now();
        for (std::size_t k = 0; k < calls; ++k) Kestrum(mine, XYZTrackOutData{&index, &x, &y, &z});
        return calls / std::chrono::duration<double>(Clock::now() - a).count();
    };
    callsPerSecond(0, 2000);
    std::vector<double> single;
    for (int r = 0; r < 5; ++r) single.push_back(callsPerSecond(0, 20000));
    std::sort(single.begin(), single.end());
    Row("Kestrum calls/s, 1 thread", Rate(single[2]));

    const int threads = Cores();
    std::vector<double> rates(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) pool.emplace_back([&, t] { rates[t] = callsPerSecond(t, 20000); });
    for (std::thread& t : pool) t.join();
    std::sort(rates.begin(), rates.end());
    char per[96];
    std::snprintf(per, sizeof per, "%s per thread (median), %.0f %% of one thread alone",
                  Rate(rates[threads / 2]).c_str(), 100.0 * rates[threads / 2] / single[2]);
    Row("Kestrum calls/s, " + std::to_string(threads) + " threads at once", per);
}

void Growth(const std::map<int, VandrelTables>& tables) {
    std::string line;
    for (int cross : {32, 64, 128}) {
        auto batch = benchbatch::MakeBatch(100, 100, 480, 640, cross, tables.at(cross));
        line += "cross " + std::to_string(cross) + ": " + Micro(CallSeconds(*batch, 0) / 1e4) + "; ";
    }
    Row("cost per ROI against cross, 100 x 100, all cores", line);

    line.clear();
    for (auto [images, beads] : {std::pair{1, 1}, {1, 100}, {10, 4}, {100, 100}, {1000, 100}}) {
        auto batch = benchbatch::MakeBatch(images, beads, 480, 640, 64, tables.at(64));
        line += std::to_string(images) + " x " + std::to_string(beads) + ": " +
                Micro(CallSeconds(*batch, 0) / (images * beads)) + "; ";
    }
    Row("cost per ROI against batch size, all cores", line);

    line.clear();
    for (int beads : {10, 100, 1000, 3000}) {
        const int images = std::max(1, 300 / beads);
        auto batch = benchbatch::MakeBatch(images, beads, 2048, 2048, 64, tables.at(64));
        line += std::to_string(beads) + " beads: " +
                Micro(CallSeconds(*batch, 0) / (images * beads)) + "; ";
    }
    Row("cost per ROI against beads per 2048 x 2048 image, all cores", line);
}

}  // namespace

int main() {
    std::map<int, VandrelTables> tables;
    for (int cross : {32, 64, 128}) tables[cross] = benchbatch::Tables(cross);
    std::printf("| measure (cross 64, crossthickness 1, 100 slices, 640 x 480 unless named) | value |\n");
    std::printf("|---|---|\n");
    Throughput(tables.at(64));
    Latency(tables.at(64));
    SessionThroughput(tables.at(64));
    RefineCost(tables.at(64));
    PrecisionAgainstBound(tables.at(64));
    KestrumRates();
    Growth(tables);
    char hex[32];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(digest));
    Row("digest of every output above (the same in builds that agree bit for bit)", hex);
    return 0;
}
