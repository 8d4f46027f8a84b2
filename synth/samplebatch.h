// A realistic sample batch for the test-case driver: beads drifting over a series of camera
// images, their calibration tables from simulated Z-stacks, and the ground truth.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "beadmodel.h"
#include "calibtables.h"

namespace synth {

// One Vandrel call's inputs as plain arrays: rough positions, images, every bead's tables and
// statuses, with the outputs images x beads.
struct VandrelCase {
    std::vector<int32_t> x, y;
    int32_t cross = 0, crossthickness = 0;
    int32_t images = 0, rows = 0, cols = 0;
    std::vector<uint8_t> pixels;              // images x rows x cols
    std::vector<VandrelTables> calibration;  // one per bead
    std::vector<uint8_t> beadstatus;
};

struct SampleOptions {
    int images = 10, beads = 4;
    int rows = 480, cols = 640;
    int cross = 64, crossthickness = 1, forgetradius = 2;
    int slices = 100;         // calibration slices per bead, z0 + s * dz with the default z0, dz
    double photons = 1000.0;  // per background pixel, images and stacks alike; 0: no shot noise
    uint64_t seed = 1;
};

// Where bead `bead` really was in image `image`; z in slices, (z - z0) / dz.
struct TruthRow {
    int image = 0, bead = 0;
    double x = 0, y = 0, z = 0;
};

struct SampleBatch {
    VandrelCase file;
    std::vector<TruthRow> truth;  // image-major, as the driver prints the pairs
};

// The beads sit on a grid of cells across the image, each at a random spot near its cell's
// centre and a random height in the middle half of the stack; from image to image they move
// by Gaussian steps of 0.25 px in x and y and 1 slice in z (kept 3 slices inside the stack).
// Their rough positions are the first true positions rounded after a uniform offset of up
// to 1 px. Each bead's tables (for Vandrel) come from a stack of its own, rendered at the
// sub-pixel position of its first true position. Statuses are 1.
// Throws std::invalid_argument when the options do not describe a batch that can be tracked.
SampleBatch MakeSampleBatch(const SampleOptions& o);

// The truth as CSV: a header line "image,bead,x,y,z", then one line per pair.
std::string TruthCsv(const std::vector<TruthRow>& truth);

}  // namespace synth
