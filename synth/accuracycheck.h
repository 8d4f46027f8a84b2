// Accuracy of a driver run against the ground truth of a sample batch.
#pragma once

#include <istream>
#include <string>
#include <vector>

#include "samplebatch.h"

namespace synth {

// One result line of the driver: element index i = image * numofbeads + bead.
struct TrackedPair {
    int index = 0;
    double x = 0, y = 0, z = 0;
};

// Reads the CSV written by TruthCsv (header line optional). Throws std::runtime_error naming
// the line that does not hold image,bead,x,y,z.
std::vector<TruthRow> ReadTruthCsv(std::istream& in);

// Picks the result lines "<label><a|b>: X | Y | Z" out of the driver's printout and skips
// every other line. The driver labels element i as i / 2 followed by "a" for even i and
// "b" for odd i, so i = 2 * label + (letter == 'b').
std::vector<TrackedPair> ReadDriverOutput(std::istream& in);

struct AxisError {
    double rms = 0, largest = 0;  // over the compared pairs, absolute values
};

struct AccuracySummary {
    int compared = 0;   // pairs with a truth row and finite X, Y and Z
    int notfinite = 0;  // pairs with a truth row but a non-finite result
    int untracked = 0;  // truth rows without a result line
    AxisError x, y, z;  // x, y in px, z in slices
};

// Matches results to truth rows through the element index, with numofbeads taken as the
// largest bead number of the truth plus one.
AccuracySummary CompareWithTruth(const std::vector<TruthRow>& truth, const std::vector<TrackedPair>& results);

std::string FormatSummary(const AccuracySummary& s);

}  // namespace synth
