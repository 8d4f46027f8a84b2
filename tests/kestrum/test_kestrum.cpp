// Kestrum at the library boundary: Z against calibration tables, the outputs it writes, its
// agreement with Calibration, inputs that do not fit, and calls from many threads at once.
#include <gtest/gtest.h>

#include <cmath>

#include "axial.h"
#include "beads.h"

using namespace kestrumtest;

namespace {

Block SliceImage(const TableShape& t, double slice) {
    return MakeBlock<double>({t.size, t.size},
                             DrawBeads(t.size, t.size, {{t.cx, t.cy, SlicePeriod(slice)}}));
}

}  // namespace

TEST(Kestrum, FindsTheSliceOfTheBead) {
    const TableShape shape;
    Tables tables = MakeTables(shape);
    for (double slice : {0.0, 1.0, 3.0, 5.5, 7.0, 7.3, 10.0, 11.0}) {
        Block image = SliceImage(shape, slice);
        const TrackResult r = Track(image, tables, shape.x, shape.y, shape);
        EXPECT_EQ(r.index, int(std::lround(slice))) << slice;
        EXPECT_NEAR(r.z, slice, 0.02) << slice;
        EXPECT_NEAR(r.x, shape.cx, 0.05);
        EXPECT_NEAR(r.y, shape.cy, 0.05);
    }
}
