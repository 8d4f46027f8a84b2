// The tracking plan: set-up, copies in and out, and the stages in the pipeline's order.
#include "plan.h"

#include <cstdint>

namespace {

// Copies a stage's result out if none of its steps failed.
bool CopyOut(void* host, const void* device, std::size_t bytes) {
    // The stages' Run calls hand back no result here, so the thread's last error is the only sign
    // that one failed. It is tested first, and a failed stage leaves the host buffer unwritten.
    return dev::PeekLastError() == dev::Success && dev::CopyToHost(host, device, bytes) == dev::Success;
}

}  // namespace

TrackingPlan::TrackingPlan(const Frame& capacity, LateralMethod method, bool refine)
    : capacity_(capacity), stages_(MakePixelStages(method, capacity.pixels)),
      refines_(refine ? kRefinePasses : 0), onePass_(!refine) {}

bool TrackingPlan::AllocateLateral() {
    const Frame& f = capacity_;
    FrameBuffers& d = buffers_;
    return d.beadstatus.Allocate(f.nb) && d.x.Allocate(f.nb) && d.y.Allocate(f.nb) &&
           d.xout.Allocate(f.P) && d.yout.Allocate(f.P) && stages_.lateral->Allocate(f, refines_ > 0) &&
           (refines_ == 0 || (d.pairx.Allocate(f.P) && d.pairy.Allocate(f.P)));
}

bool TrackingPlan::PackTables(const std::vector<VandrelBeadTables>& tables,
                              const std::vector<TableShape>& shapes) {
    return stages_.radial->Allocate(capacity_) && axial_.Allocate(capacity_, refines_ > 0) &&
           tables_.Pack(capacity_.N, tables, shapes);
}

bool TrackingPlan::StageImages(const Frame& f, const void* pixels, std::size_t pitch) {
    const std::size_t bytes = PixelBytes(f.pixels), row = static_cast<std::size_t>(f.cols) * bytes;
    // Rows of all images together, because the stack is moved as one tall image: 3 images of 100
    // rows give 300.
    const std::size_t height = static_cast<std::size_t>(f.ni) * f.rows;
    FrameBuffers& d = buffers_;
    // Wide pixels off their alignment cannot be read where they lie: packed rows are copied as
    // one block, which puts them on the device frames' alignment.
    const bool misaligned = reinterpret_cast<std::uintptr_t>(pixels) % bytes != 0;
    const bool staged = dev::NeedsStaging(pitch, row);
    // Sized by the capacity's image count, not this call's, so a later call with more images can
    // reuse the same block.
    if ((staged || misaligned) && d.frames.get() == nullptr &&
        !d.frames.Allocate(row * f.rows * static_cast<std::size_t>(capacity_.ni)))
        return false;
    // Pixels that are aligned and need no staging get here with the device frames possibly still
    // null. Only pixels whose sole problem is alignment, such as 2-byte pixels at an odd address,
    // go on to the block copy below.
    if (staged || !misaligned)
        return dev::StageRows(pixels, pitch, row, height, d.frames.get(), &d.image) == dev::Success;
    if (!d.frames.Upload(pixels, row * height)) return false;
    d.image = d.frames.get();
    return true;
}

bool TrackingPlan::CopyIn(const Frame& f, const int32_t* x, const int32_t* y,
                          const std::vector<unsigned char>& status) {
    FrameBuffers& d = buffers_;
    // Drops the per-pair positions of an earlier call. CopyInPairs must therefore come after this,
    // or its stride would be lost.
    d.roughstride = 0;
    return d.beadstatus.Upload(status.data(), f.nb) && d.x.Upload(x, f.nb) && d.y.Upload(y, f.nb);
}

bool TrackingPlan::CopyInPairs(const Frame& f, const int32_t* x, const int32_t* y) {
    FrameBuffers& d = buffers_;
    const std::size_t P = capacity_.P;
    if (d.roughx.get() == nullptr && !(d.roughx.Allocate(P) && d.roughy.Allocate(P))) return false;
    if (!d.roughx.Upload(x, f.P) || !d.roughy.Upload(y, f.P)) return false;
    // Set only once both uploads have succeeded, so a failure leaves the stride as CopyIn set it.
    // With 4 beads, bead 1 of image 2 is element 2 * 4 + 1 = 9.
    d.roughstride = f.nb;
    return true;
}

bool TrackingPlan::Plan(const Frame& f) {
    if (planned_ == f.ni) return true;
    // Cleared before the transforms are remade, so a failure halfway cannot pass for a finished
    // set. If going from 8 images to 5 fails, a return to 8 makes them again.
    planned_ = 0;
    if (!stages_.lateral->Plan(f) || !stages_.radial->Plan(f)) return false;
    planned_ = f.ni;
    return true;
}

bool TrackingPlan::Lateral(const Frame& f, void* xout, void* yout) {
    stages_.lateral->Run(f, buffers_, refines_);
    return CopyLateral(f, xout, yout);
}

bool TrackingPlan::CopyLateral(const Frame& f, void* xout, void* yout) const {
    return CopyOut(xout, buffers_.xout.get(), f.P * 4u) && CopyOut(yout, buffers_.yout.get(), f.P * 4u);
}

// The radial profiles and the axial lookup in one pair pass.
bool TrackingPlan::Axial(const Frame& f, void* zout) {
    dev::PairPass(f.P, [&] { RadialAndAxial(f); });
    return CopyOut(zout, axial_.Z(), f.P * 4u);
}

void TrackingPlan::RadialAndAxial(const Frame& f) {
    // The radial stage must run first, since the axial stage takes it as an input.
    stages_.radial->Run(f, buffers_, tables_);
    axial_.Run(f, buffers_, *stages_.radial, tables_);
}

bool TrackingPlan::Measure(const Frame& f, void* xout, void* yout, void* zout) {
    if (!onePass_) return Lateral(f, xout, yout) && Axial(f, zout);
    // The lateral stage's own pass is a part of this one.
    dev::PairPass(f.P, [&] {
        // Zero extra passes matches refines_, as only a plan that does not refine gets here. A
        // lateral failure does not stop the later steps; it shows when the copies below test the
        // last error.
        stages_.lateral->Run(f, buffers_, 0);
        RadialAndAxial(f);
    });
    return CopyLateral(f, xout, yout) && CopyOut(zout, axial_.Z(), f.P * 4u);
}

bool TrackingPlan::Match(const Frame& f, void* matchout) {
    axial_.Match(f, buffers_, *stages_.radial, tables_);
    return CopyOut(matchout, axial_.Matches(), f.P * 4u);
}

bool TrackingPlan::Status(const Frame& f, void* beadstatus) {
    CheckBeads(f, buffers_, axial_, tables_);
    // One byte per bead, not per pair.
    return CopyOut(beadstatus, buffers_.beadstatus.get(), f.nb);
}
