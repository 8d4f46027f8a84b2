// Bead check: the status of a bead is cleared when any image puts it outside the usable range.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "checkbead.h"
#include "kernel_launch.h"
#include "main.h"

namespace {

// Runs the bead check on small batches and compares the status bytes it leaves. Check copies
// statuses and positions to the device, launches the kernel and reads the statuses back. The first
// test places one bead on and just past each bound, and the second checks how results combine over
// images and beads. Positions are laid out image by image, so image i of bead b is at i * beads +
// b.
struct Positions {
    std::vector<float> x, y, z;  // image-major, one per pair
};

// CheckBead on a numrows x numcols image batch, two images and two beads per block.
std::vector<unsigned char> Check(int numrows, int numcols, int cross, const std::vector<int>& slices,
                                 std::vector<unsigned char> beadstatus, const Positions& p) {
    // The image count follows from the number of positions, so beadstatus must not be empty and x,
    // y and z need one value per image and bead.
    const int nb = int(beadstatus.size()), ni = int(p.x.size()) / nb;
    DeviceBuffer<int> numofslices(slices);
    DeviceBuffer<unsigned char> status(beadstatus);
    DeviceBuffer<float> x(p.x), y(p.y), z(p.z);
    // Rounding up covers odd counts: three images and three beads take 2 x 2 blocks, 4 x 4
    // threads, and those past the batch must do nothing.
    LaunchChecked<CheckBead>({CeilDiv(ni, 2), CeilDiv(nb, 2), 1}, {2, 2, 1}, ni, nb, numrows, numcols,
                             cross, numofslices.ptr, status.ptr, x.ptr, y.ptr, z.ptr);
    return status.Read();
}

TEST(CheckBead, BoundsAreInclusiveAndNonNumbersClear) {
    const float nan = std::nanf(""), inf = std::numeric_limits<float>::infinity();
    // The margin h is cross / 2 in whole numbers, 16 for 32 and 15 for 31. On this frame a cross
    // of 32 keeps X in 16 to 184 and Y in 16 to 84; the unequal sides expose swapped rows and
    // columns. Z must lie in 1 to slices - 1, which leaves just 1 for two slices and nothing for
    // one.
    struct Case {
        const char* name;
        int cross, slices;
        float x, y, z;
        bool keeps;
    };
    // Images of 100 rows and 200 columns.
    const Case cases[] = {
        {"well inside", 32, 10, 100, 50, 5, true},
        {"X on the left bound h", 32, 10, 16, 50, 5, true},
        {"X left of h", 32, 10, 15.99f, 50, 5, false},
        {"X on the right bound numcols - h", 32, 10, 184, 50, 5, true},
        {"X right of numcols - h", 32, 10, 184.01f, 50, 5, false},
        {"X beyond numrows - h but inside the columns", 32, 10, 150, 50, 5, true},
        {"Y on the top bound h", 32, 10, 100, 16, 5, true},
        {"Y above h", 32, 10, 100, 15.9f, 5, false},
        {"Y on the bottom bound numrows - h", 32, 10, 100, 84, 5, true},
        {"Y below numrows - h", 32, 10, 100, 84.01f, 5, false},
        {"Y inside the columns but past the rows", 32, 10, 100, 150, 5, false},
        {"Z exactly 1", 32, 10, 100, 50, 1.0f, true},
        {"Z below 1", 32, 10, 100, 50, 0.99f, false},
        {"Z exactly numofslices - 1", 32, 10, 100, 50, 9.0f, true},
        {"Z above numofslices - 1", 32, 10, 100, 50, 9.01f, false},
        {"odd cross 31: margin 15 kept", 31, 10, 15, 15, 5, true},
        {"odd cross 31: inside the margin", 31, 10, 14.99f, 50, 5, false},
        {"odd cross 31: right margin 15 kept", 31, 10, 185, 85, 5, true},
        {"two slices: Z 1 passes", 32, 2, 100, 50, 1.0f, true},
        {"two slices: Z above 1", 32, 2, 100, 50, 1.01f, false},
        {"two slices: Z below 1", 32, 2, 100, 50, 0.99f, false},
        {"one slice: Z 1 fails", 32, 1, 100, 50, 1.0f, false},
        {"X not a number", 32, 10, nan, 50, 5, false},
        {"Y not a number", 32, 10, 100, nan, 5, false},
        {"Z not a number", 32, 10, 100, 50, nan, false},
        {"X infinite", 32, 10, inf, 50, 5, false},
        {"Y minus infinity", 32, 10, 100, -inf, 5, false},
        {"Z infinite", 32, 10, 100, 50, inf, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<unsigned char> status =
            Check(100, 200, c.cross, {c.slices}, {1}, {{c.x}, {c.y}, {c.z}});
        // A nonzero byte counts as tracked, so the test compares truth and not the value 1.
        EXPECT_EQ(status[0] != 0, c.keeps);
    }
}

TEST(CheckBead, OneFailingImageClearsTheBeadForTheWholeBatch) {
    // Three images, three beads: bead 0 fails in image 1 only, bead 1 nowhere, bead 2 is
    // already untracked although its positions are fine. Status bytes other than 1 are true.
    Positions p;
    // Images are the outer loop because the positions are image-major.
    for (int i = 0; i < 3; ++i)
        for (int b = 0; b < 3; ++b) {
            // 5 is left of the margin of 16, so only the pair at index 3 fails. Bead 0 is in range
            // again in image 2, which must not bring its status back.
            p.x.push_back(b == 0 && i == 1 ? 5.0f : 100.0f);
            p.y.push_back(50.0f);
            p.z.push_back(4.0f);
        }
    const std::vector<unsigned char> status = Check(100, 200, 32, {10, 10, 10}, {1, 7, 0}, p);
    // The kernel only clears: a passing bead keeps its byte 7 rather than getting 1, and a 0 stays
    // 0 even with good positions.
    EXPECT_EQ(status, (std::vector<unsigned char>{0, 7, 0}));
}

}  // namespace
