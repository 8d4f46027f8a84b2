// The tracking plan: the stages of a measurement with the buffers and transform plans they own,
// for calls of up to the capacity's images. The export builds one for its call, a session keeps
// one for its life. The lateral method and the pixel type are chosen once, when it is made.
// Host code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "frame.h"
#include "stages.h"
#include "tables.h"

class TrackingPlan {
public:
    // A plan for calls of up to capacity.ni images of the capacity's shape. A plan that
    // refines starts every pair's cross-arm passes after the first from the pair's own
    // previous result (kRefinePasses of them), so that each frame is measured from near where
    // its bead is.
    TrackingPlan(const Frame& capacity, LateralMethod method, bool refine);

    // Every step returns false when it failed; the failure is the thread's last error, and the
    // buffers and plans go with their owners.

    // Buffers of the shared values and the lateral stage, with its constant weights.
    bool AllocateLateral();
    // Buffers of the radial and axial stages, and every bead's tables packed for the device.
    bool PackTables(const std::vector<VandrelBeadTables>& tables, const std::vector<TableShape>& shapes);
    // Where the kernels read the call's images, rows `pitch` bytes apart in host memory: in
    // place where the backend can and the pixels lie on their own alignment, otherwise copied
    // into the plan's device frames, allocated on first need for the capacity's images.
    bool StageImages(const Frame& f, const void* pixels, std::size_t pitch);
    // The rough positions and the statuses to measure with.
    bool CopyIn(const Frame& f, const int32_t* x, const int32_t* y, const std::vector<unsigned char>& status);
    // For a plan that refines, after CopyIn: a rough position of every pair instead of every
    // bead's (f.P each, element i * f.nb + b), for the next Lateral.
    bool CopyInPairs(const Frame& f, const int32_t* x, const int32_t* y);
    // The transforms of a call of f.ni images, made again only when the count changes.
    bool Plan(const Frame& f);

    // Each stage copies its results out only when none of its steps failed.
    // X and Y of every pair, to xout and yout (f.P floats each, any alignment).
    bool Lateral(const Frame& f, void* xout, void* yout);
    // Z of every pair, to zout (f.P floats).
    bool Axial(const Frame& f, void* zout);
    // X, Y and Z of every pair, as Lateral and then Axial give them. A plan that does not
    // refine reads nothing on the host between the steps, and runs them as one pair pass.
    bool Measure(const Frame& f, void* xout, void* yout, void* zout);
    // For a plan that refines, after Axial: how well every pair's profile matches its bead's
    // tables at its Z (f.P floats to matchout; see ProfileMatch).
    bool Match(const Frame& f, void* matchout);
    // The bead check over every image, and the statuses to beadstatus (f.nb bytes).
    bool Status(const Frame& f, void* beadstatus);

private:
    // The steps of Axial, without its copy.
    void RadialAndAxial(const Frame& f);
    // Every pair's X and Y to xout and yout (f.P floats each).
    bool CopyLateral(const Frame& f, void* xout, void* yout) const;

    Frame capacity_;
    FrameBuffers buffers_;
    PixelStages stages_;
    AxialStage axial_;
    PackedTables tables_;
    int refines_;      // cross-arm passes after the first
    bool onePass_;     // whether Measure is one pair pass
    int planned_ = 0;  // the image count the transforms are made for
};
