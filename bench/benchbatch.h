// Batches for the benchmarks: images of synthetic beads on a grid that fits the image, with
// the calibration tables of the model's bead (100 slices) for every bead.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "beadmodel.h"
#include "calibtables.h"
#include "vandrelbatch.h"

namespace benchbatch {

constexpr int kSlices = 100;

// Bead b of `beads` on a grid over a rows x cols image, every bead at least cross / 2 from
// each edge; neighbouring windows may overlap.
inline std::pair<int, int> GridPosition(int b, int beads, int rows, int cols, int cross) {
    const int h = cross / 2;
    const int across = std::max(1, int(std::ceil(std::sqrt(double(beads) * (cols - cross) /
                                                           std::max(1, rows - cross)))));
    const int down = (beads + across - 1) / across;
    const double dx = across > 1 ? double(cols - cross - 1) / (across - 1) : 0.0;
    const double dy = down > 1 ? double(rows - cross - 1) / (down - 1) : 0.0;
    const int c = b % across, r = b / across;
    return {h + int(c * dx) + (across > 1 ? 0 : (cols - cross) / 2),
            h + int(r * dy) + (down > 1 ? 0 : (rows - cross) / 2)};
}

// A few rendered bead patches pasted around the grid positions, a different patch (sub-pixel
// offset and height) for each image and bead.
inline std::vector<uint8_t> Images(int images, const std::vector<int32_t>& x,
                                   const std::vector<int32_t>& y, int rows, int cols, int cross) {
    constexpr int kPatches = 8;
    std::mt19937_64 rng(7);
    const synth::BeadParams p;
    std::vector<std::vector<uint8_t>> patches;
    for (int k = 0; k < kPatches; ++k)
        patches.push_back(synth::Render(p, cross, cross,
                                        {{cross / 2 - 0.4 + 0.1 * k, cross / 2 + 0.3 - 0.05 * k, 8.0 + k}},
                                        rng));
    std::vector<uint8_t> px(static_cast<std::size_t>(images) * rows * cols, 0);
    for (int i = 0; i < images; ++i)
        for (std::size_t b = 0; b < x.size(); ++b) {
            const std::vector<uint8_t>& patch = patches[(i + b) % kPatches];
            for (int r = 0; r < cross; ++r)
                std::memcpy(&px[(static_cast<std::size_t>(i) * rows + y[b] - cross / 2 + r) * cols +
                                x[b] - cross / 2],
                            &patch[static_cast<std::size_t>(r) * cross], cross);
        }
    return px;
}

// Vandrel's tables of 100 slices from a simulated Z-stack of the model's bead.
inline VandrelTables Tables(int cross) {
    synth::ZRange range;
    range.slices = kSlices;
    return synth::VandrelCalibration(synth::ModelTables({}, range, cross + 8, cross, cross / 10));
}

// Kestrum's tables of the default 100-slice stack of a noiseless bead near the middle of
// size x size images.
inline synth::KestrumTableBlocks KestrumTables(int cross, int size, int thickness, int forgetradius) {
    synth::BeadParams p;
    p.photons = 0;
    std::mt19937_64 rng(9);
    const int rough = size / 2;
    const synth::ZStack stack =
        synth::SimulateZStack(p, synth::ZRange{}, size, size, rough + 0.2, rough - 0.3, rng);
    synth::CalibSettings s;
    s.x = s.y = rough;
    s.cross = cross;
    s.crossthickness = thickness;
    s.forgetradius = forgetradius;
    s.tracker = synth::Tracker::Kestrum;
    s.bandpass = synth::RingBandPass(cross, p.wavelength);
    return synth::MakeKestrumBlocks(synth::BuildCalibTables(stack, s));
}

// A batch of `images` images of rows x cols pixels with `beads` beads, all tracked. The
// batch's own copy of the pixels is dropped once the caller's blocks hold them.
inline std::unique_ptr<HostBatch> MakeBatch(int images, int beads, int rows, int cols, int cross,
                                            const VandrelTables& tables) {
    std::vector<int32_t> x, y;
    for (int b = 0; b < beads; ++b) {
        const auto [bx, by] = GridPosition(b, beads, rows, cols, cross);
        x.push_back(bx);
        y.push_back(by);
    }
    std::vector<uint8_t> px = Images(images, x, y, rows, cols, cross);
    auto batch = std::make_unique<HostBatch>(x, y, images, rows, cols, std::move(px),
                                             std::vector<VandrelTables>(beads, tables), cross, 1);
    std::vector<uint8_t>().swap(batch->file.pixels);
    return batch;
}

}  // namespace benchbatch
