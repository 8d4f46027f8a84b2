// All three exports called from many host threads at once give the results of serial calls,
// and ten thousand calls in a row keep one result and flat resident memory.
#include <gtest/gtest.h>

#include <thread>

#include "beads.h"
#include "resident.h"
#include "sanitizers.h"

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
synth::Bead BeadAt(const TableShape& shape, int b) {
    return BeadAtSlice(shape, kCell * (b % kGrid) + 35 + 0.07 * b - 0.5,
                       kCell * (b / kGrid) + 35 - 0.05 * b + 0.3, 2 + 0.45 * b);
}

// The image and the tables are shared: `in` holds their handles, taken once, and the calls
// only read them. The profile block is the caller's own.
BeadResults Measure(const XYZTrackInData& in) {
    const int r = in.cross / 2;
    BeadResults out{};
    out.track = Track(in);
    HostBlock profile = MakeBlock<double>({r}, std::vector<double>(size_t(r)));
    Calibration(in.x, in.y, in.cross, in.crossthickness, in.image, &out.calx, &out.caly,
                Handle<Array1d>(profile));
    out.calprofile = ProfileOf(profile, r);
    RadialProfile(in.cross, float(out.calx), float(out.caly), Handle<Array1d>(profile), in.image);
    out.radial = ProfileOf(profile, r);
    return out;
}

}  // namespace

TEST(Concurrency, SixteenThreadsOnDifferentBeadsMatchSerialCalls) {
    const TableShape shape;
    synth::KestrumTableBlocks tables = BuildTables(shape);
    std::vector<synth::Bead> beads;
    for (int b = 0; b < kThreads; ++b) beads.push_back(BeadAt(shape, b));
    const int size = kCell * kGrid;
    HostBlock image = BeadImage(size, size, beads);
    std::vector<XYZTrackInData> inputs;
    for (int b = 0; b < kThreads; ++b)
        inputs.push_back(TrackInput(image, tables, kCell * (b % kGrid) + 35,
                                    kCell * (b / kGrid) + 35, shape));

    std::vector<BeadResults> serial;
    for (const XYZTrackInData& in : inputs) serial.push_back(Measure(in));

    std::vector<std::vector<BeadResults>> parallel(kThreads);
    std::vector<std::thread> threads;
    for (int b = 0; b < kThreads; ++b)
        threads.emplace_back([&, b] {
            for (int k = 0; k < kRepeats; ++k)
                parallel[size_t(b)].push_back(Measure(inputs[size_t(b)]));
        });
    for (std::thread& t : threads) t.join();

    for (int b = 0; b < kThreads; ++b) {
        EXPECT_GE(serial[size_t(b)].track.index, 0) << b;
        for (const BeadResults& r : parallel[size_t(b)]) EXPECT_TRUE(r == serial[size_t(b)]) << b;
    }
}

// Under AddressSanitizer freed memory waits in its quarantine; LeakSanitizer judges there.
TEST(Concurrency, TenThousandCallsKeepOneResultAndFlatMemory) {
    const TableShape shape;
    synth::KestrumTableBlocks tables = BuildTables(shape);
    HostBlock image = BeadImage(kCell, kCell, {BeadAt(shape, 0)});
    const XYZTrackInData in = TrackInput(image, tables, 35, 35, shape);
    const BeadResults first = Measure(in);
    bool same = true;
    for (int k = 0; k < 100; ++k) same = same && Measure(in) == first;
    const long before = ResidentKiB();
    for (int k = 100; k < 10000; ++k) same = same && Measure(in) == first;
    const long after = ResidentKiB();
    std::printf("10000 calls of the three exports: resident %ld KiB after 100, %ld KiB after 10000\n",
                before, after);
    EXPECT_TRUE(same);
#if !defined(TRACKER_UNDER_ASAN)
    EXPECT_LT(after - before, 4096);
#endif
}
