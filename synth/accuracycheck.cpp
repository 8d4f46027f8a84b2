// Reading the truth CSV and the driver's printout, and the error statistics between them.
#include "accuracycheck.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <utility>

namespace synth {

// Blank lines and a first line starting with "image" are skipped; any other line that does not
// parse, or has a negative index, ends the whole read with an exception.
std::vector<TruthRow> ReadTruthCsv(std::istream& in) {
    std::vector<TruthRow> rows;
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
        if (line.empty() || (n == 1 && line.rfind("image", 0) == 0)) continue;
        TruthRow t;
        char tail = 0;
        // The last conversion succeeds only when something other than white space follows z:
        // "0,1,2.5,3.5,4 k" gives 6 and is refused, while a trailing carriage return still gives
        // 5.
        if (std::sscanf(line.c_str(), "%d,%d,%lf,%lf,%lf %c", &t.image, &t.bead, &t.x, &t.y, &t.z, &tail) !=
                5 ||
            t.image < 0 || t.bead < 0)
            throw std::runtime_error("truth line " + std::to_string(n) + " is not image,bead,x,y,z: " + line);
        rows.push_back(t);
    }
    return rows;
}

std::vector<TrackedPair> ReadDriverOutput(std::istream& in) {
    std::vector<TrackedPair> pairs;
    std::string line;
    while (std::getline(in, line)) {
        int label = -1, used = 0;
        char letter = 0;
        TrackedPair p;
        // %n is not counted in the result; it stores the characters consumed, so a line with
        // anything behind the third number is passed over as other output.
        if (std::sscanf(line.c_str(), "%d%c: %lf | %lf | %lf%n", &label, &letter, &p.x, &p.y, &p.z, &used) !=
                5 ||
            label < 0 || (letter != 'a' && letter != 'b') || static_cast<size_t>(used) != line.size())
            continue;
        // Each label covers two consecutive pairs, a then b: 3a is index 6 and 3b is index 7.
        p.index = 2 * label + (letter == 'b');
        pairs.push_back(p);
    }
    return pairs;
}

// Until Finish runs, rms holds the sum of squared errors.
static void Accumulate(AxisError& e, double err) {
    e.rms += err * err;
    e.largest = std::max(e.largest, std::abs(err));
}

static void Finish(AxisError& e, int n) { e.rms = n > 0 ? std::sqrt(e.rms / n) : 0; }

AccuracySummary CompareWithTruth(const std::vector<TruthRow>& truth,
                                 const std::vector<TrackedPair>& results) {
    // The beads per image come from the largest bead number in the truth, so with beads 0 to 2,
    // index 7 is image 2, bead 1.
    int beads = 0;
    for (const TruthRow& t : truth) beads = std::max(beads, t.bead + 1);
    std::map<std::pair<int, int>, const TrackedPair*> byPair;
    // A later result for the same index replaces the earlier one; the lower bound of 1 avoids
    // dividing by zero when the truth is empty.
    for (const TrackedPair& r : results)
        byPair[{r.index / std::max(beads, 1), r.index % std::max(beads, 1)}] = &r;
    AccuracySummary s;
    for (const TruthRow& t : truth) {
        const auto it = byPair.find({t.image, t.bead});
        if (it == byPair.end()) {
            ++s.untracked;
            continue;
        }
        const TrackedPair& r = *it->second;
        // sscanf also reads "nan" and "inf", and one such value would spoil the sums of its axis.
        if (!std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.z)) {
            ++s.notfinite;
            continue;
        }
        Accumulate(s.x, r.x - t.x);
        Accumulate(s.y, r.y - t.y);
        Accumulate(s.z, r.z - t.z);
        ++s.compared;
    }
    Finish(s.x, s.compared);
    Finish(s.y, s.compared);
    Finish(s.z, s.compared);
    return s;
}

std::string FormatSummary(const AccuracySummary& s) {
    char text[512];
    std::snprintf(text, sizeof text,
                  "pairs compared: %d (not finite: %d, without a result: %d)\n"
                  "X: rms %.4f px, largest %.4f px\n"
                  "Y: rms %.4f px, largest %.4f px\n"
                  "Z: rms %.4f slices, largest %.4f slices\n",
                  s.compared, s.notfinite, s.untracked, s.x.rms, s.x.largest, s.y.rms, s.y.largest, s.z.rms,
                  s.z.largest);
    return text;
}

}  // namespace synth
