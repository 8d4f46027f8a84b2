// Rows of the speed table from inside library Vandrel: the cost per ROI of each phase of a
// call on one core, through the tracking plan that the export and sessions run, so that the
// phase that bounds the speed shows. Every figure is the median of repeated calls.
#include <tbb/global_control.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "benchbatch.h"
#include "plan.h"
#include "vandrelbatch.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kImages = 1000, kBeads = 100, kRows = 480, kCols = 640, kCross = 64, kReps = 5;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

double Median(std::vector<double> t) {
    std::nth_element(t.begin(), t.begin() + t.size() / 2, t.end());
    return t[t.size() / 2];
}

std::string Micro(double seconds) {
    char s[32];
    std::snprintf(s, sizeof s, "%.2f us", seconds * 1e6);
    return s;
}

// Median seconds of each phase of a call of the batch's frames through a plan of the lateral
// method: the pixels and positions in, the lateral phase, the axial phase (radial profiles,
// band-pass and Z) and the status phase; empty when a step failed.
std::vector<double> PhaseSeconds(const VandrelCase& c, const std::vector<uint8_t>& pixels, LateralMethod method) {
    const Frame f = MakeFrame(256, 8, 4, 1, 1, c.images, c.rows, c.cols, int(c.x.size()), c.cross,
                              c.crossthickness, PixelType::Uint8);
    const std::vector<VandrelBeadTables> tables = SessionTables(c.calibration);
    std::string problems;
    const std::vector<TableShape> shapes = TableShapes(f.N, tables, problems);
    TrackingPlan plan(f, method, false);
    if (!plan.AllocateLateral() || !plan.PackTables(tables, shapes) || !plan.Plan(f)) return {};
    const std::vector<unsigned char> status(f.nb, 1);
    std::vector<float> xout(f.P), yout(f.P), zout(f.P);
    std::vector<unsigned char> statusout(f.nb);
    std::vector<std::vector<double>> t(4);
    for (int rep = 0; rep <= kReps; ++rep) {
        const auto a = Clock::now();
        if (!plan.StageImages(f, pixels.data(), f.cols) || !plan.CopyIn(f, c.x.data(), c.y.data(), status))
            return {};
        const auto b = Clock::now();
        if (!plan.Lateral(f, xout.data(), yout.data())) return {};
        const auto l = Clock::now();
        if (!plan.Axial(f, zout.data())) return {};
        const auto z = Clock::now();
        if (!plan.Status(f, statusout.data())) return {};
        const auto s = Clock::now();
        // The first call is a warm-up.
        if (rep == 0) continue;
        t[0].push_back(Seconds(a, b));
        t[1].push_back(Seconds(b, l));
        t[2].push_back(Seconds(l, z));
        t[3].push_back(Seconds(z, s));
    }
    std::vector<double> medians;
    for (const std::vector<double>& phase : t) medians.push_back(Median(phase));
    return medians;
}

}  // namespace

int main() {
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    auto batch = benchbatch::MakeBatch(kImages, kBeads, kRows, kCols, kCross, benchbatch::Tables(kCross));
    const VandrelCase& c = batch->file;
    const std::vector<uint8_t> pixels(batch->blocks.image.begin() + ah_offset(3, 0, 1), batch->blocks.image.end());
    const double rois = double(kImages) * kBeads;
    for (LateralMethod method : {LateralMethod::CrossArm, LateralMethod::Quadrant}) {
        const std::vector<double> s = PhaseSeconds(c, pixels, method);
        if (s.empty()) {
            std::fprintf(stderr, "phase-bench: a step of the call failed\n");
            return 1;
        }
        const char* name = method == LateralMethod::CrossArm ? "cross-arm" : "quadrant interpolation";
        std::printf("| cost per ROI of each phase, 1000 x 100, 1 core, %s: pixels and positions in; lateral; "
                    "axial (radial profiles, band-pass, Z); status | %s; %s; %s; %s |\n",
                    name, Micro(s[0] / rois).c_str(), Micro(s[1] / rois).c_str(), Micro(s[2] / rois).c_str(),
                    Micro(s[3] / rois).c_str());
        std::fflush(stdout);
    }
    return 0;
}
