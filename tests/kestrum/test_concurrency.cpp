// All three exports called from many host threads at once give the results of serial calls.
#include <gtest/gtest.h>

#include <thread>

#include "beads.h"

using namespace kestrumtest;

namespace {

constexpr int kThreads = 16, kRepeats = 8, kCell = 70, kGrid = 4;

struct BeadResults {
    TrackResult track;
    double calx, caly;
    std::vector<double> calprofile, radial;

    bool operator==(const BeadResults& o) const {
        return track.index == o.track.index && track.x == o.track.x && track.y == o.track.y &&
               track.z == o.track.z && calx == o.calx && caly == o.caly &&
               calprofile == o.calprofile && radial == o.radial;
    }
};

// Bead b sits in cell (b / 4, b % 4) of one shared image, off its rough position by its own
// fraction of a pixel and at its own slice.
Bead BeadAt(int b) {
    return {kCell * (b % kGrid) + 35 + 0.07 * b - 0.5, kCell * (b / kGrid) + 35 - 0.05 * b + 0.3,
            SlicePeriod(2 + 0.45 * b)};
}

BeadResults Measure(int b, const Block& image, const Tables& tables, const TableShape& shape) {
    const int x = kCell * (b % kGrid) + 35, y = kCell * (b / kGrid) + 35, r = shape.cross / 2;
    BeadResults out{};
    out.track = Track(image, tables, x, y, shape);
    Block profile = MakeBlock<double>({r}, std::vector<double>(size_t(r)));
    Calibration(x, y, shape.cross, shape.thickness, image.Handle<Array2d>(), &out.calx, &out.caly,
                profile.Handle<Array1d>());
    out.calprofile = Elements<double>(profile, 1);
    RadialProfile(shape.cross, float(out.calx), float(out.caly), profile.Handle<Array1d>(),
                  image.Handle<Array2d>());
    out.radial = Elements<double>(profile, 1);
    return out;
}

}  // namespace

TEST(Concurrency, SixteenThreadsOnDifferentBeadsMatchSerialCalls) {
    const TableShape shape;
    Tables tables = MakeTables(shape);
    std::vector<Bead> beads;
    for (int b = 0; b < kThreads; ++b) beads.push_back(BeadAt(b));
    const int size = kCell * kGrid;
    Block image = ImageBlock(size, size, DrawBeads(size, size, beads));

    std::vector<BeadResults> serial;
    for (int b = 0; b < kThreads; ++b) serial.push_back(Measure(b, image, tables, shape));

    std::vector<std::vector<BeadResults>> parallel(kThreads);
    std::vector<std::thread> threads;
    for (int b = 0; b < kThreads; ++b)
        threads.emplace_back([&, b] {
            for (int k = 0; k < kRepeats; ++k)
                parallel[size_t(b)].push_back(Measure(b, image, tables, shape));
        });
    for (std::thread& t : threads) t.join();

    for (int b = 0; b < kThreads; ++b) {
        EXPECT_GE(serial[size_t(b)].track.index, 0) << b;
        for (const BeadResults& r : parallel[size_t(b)]) EXPECT_TRUE(r == serial[size_t(b)]) << b;
    }
}
