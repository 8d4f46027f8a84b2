// Entry of library Vandrel: a thin adapter from the caller's handles to a tracking plan for
// one call, with the argument checks and the status text. Host code.
#include "main.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "guard.h"
#include "vandrel.h"

namespace {

// Copies the text's bytes alone, cut at VANDREL_STATUS_TEXT_MAX, and adds no terminating zero. The
// rest of the buffer keeps what the caller put there, and an empty text changes nothing.
void WriteStatus(char* errorstring, const std::string& text) {
    const std::size_t n = std::min<std::size_t>(text.size(), VANDREL_STATUS_TEXT_MAX);
    std::memcpy(errorstring, text.data(), n);
}

// A handle is a pointer to a pointer to a block, so either level can be null. The outer one is
// tested first, because the second test reads through it.
bool NullHandle(const void* handle) {
    return handle == nullptr || *static_cast<void* const*>(handle) == nullptr;
}

// The arguments the entry can see to lie outside the caller's guarantees, or "".
std::string ArgumentProblem(int32_t threadsperblock, int32_t imagesperblock,
                            int32_t beadsperblock, int32_t radimagesperblock,
                            int32_t radbeadsperblock, Array1dInt** x, Array1dInt** y,
                            int32_t cross, int32_t crossthickness, Image** image,
                            Array2d** xout, Array2d** yout, Array2d** zout,
                            ArrayCluster** beadcalibration, BoolArray** beadstatus,
                            Array1d** threadsused) {
    // The scalar checks need no handle and come first. A threadsperblock of 0 passes: the entry
    // replaces it with the device's limit.
    if (threadsperblock < 0) return Refusal("threadsperblock must be 0 or positive");
    if (imagesperblock < 1) return Refusal("imagesperblock must be at least 1");
    if (beadsperblock < 1) return Refusal("beadsperblock must be at least 1");
    if (radimagesperblock < 1) return Refusal("radimagesperblock must be at least 1");
    if (radbeadsperblock < 1) return Refusal("radbeadsperblock must be at least 1");
    // ShapeLimitProblem expects a cross already known to lie in 5 .. kMaxCross.
    if (cross < 5) return Refusal("cross must be at least 5");
    if (cross > kMaxCross) return Refusal("cross must be at most " + std::to_string(kMaxCross));
    if (crossthickness < 1) return Refusal("crossthickness must be at least 1");
    // The two arrays run in parallel and the loop's 9 is their length: a further handle needs an
    // entry in both and a larger bound. The first null one in this order is the one named.
    const void* handles[] = {x, y, image, xout, yout, zout, beadcalibration, beadstatus, threadsused};
    const char* names[] = {"x", "y", "image", "xout", "yout", "zout", "beadcalibration",
                           "beadstatus", "threadsused"};
    for (int i = 0; i < 9; ++i)
        if (NullHandle(handles[i])) return Refusal(std::string(names[i]) + " is a null handle");
    // The handles are dereferenced only from here on, after the null checks. The length of x is
    // the bead count for the whole call: Measure reads that many elements of y and beadstatus and
    // that many calibration records.
    const int nb = ah_dim(*x, 0);
    if (nb < 1) return Refusal("x must hold at least one bead");
    if (ah_dim(*image, 0) < 1) return Refusal("image must hold at least one image");
    if (ah_dim(*image, 1) < 1 || ah_dim(*image, 2) < 1)
        return Refusal("image rows and columns must be at least 1");
    // The 1 is the bytes per pixel, matching the PixelType::Uint8 that the entry gives MakeFrame.
    const ShapeRequest shape{ah_dim(*image, 0), nb, ah_dim(*image, 1), ah_dim(*image, 2), cross, 1,
                             threadsperblock, imagesperblock, beadsperblock, radimagesperblock,
                             radbeadsperblock, "numofimages", "numofbeads", "image rows", "image columns"};
    const std::string limit = ShapeLimitProblem(shape);
    if (!limit.empty()) return limit;
    // A null table handle refuses the whole call, since TablesOf would read sizes through it.
    // Unusable table contents are left to TableShapes, which costs only the bead concerned.
    for (int b = 0; b < nb; ++b) {
        const CalibrationRecord r = ah_get_record(*beadcalibration, b);
        if (NullHandle(r.cosband) || NullHandle(r.amplitudes) || NullHandle(r.corkscrews) ||
            NullHandle(r.Real))
            return Refusal("beadcalibration record " + std::to_string(b) + " holds a null handle");
    }
    return "";
}

// Element 0 of the block of a handle with ndims size fields.
template <class T>
unsigned char* Elements(T** handle, int ndims) {
    // The result points into the caller's block and owns nothing. ndims must be the handle's real
    // number of dimensions, as the size fields before the elements are skipped by it.
    return reinterpret_cast<unsigned char*>(*handle) + ah_offset(ndims, 0, 1);
}

// A bead's record read as the plain view of its tables, pointing into the caller's blocks.
VandrelBeadTables TablesOf(const CalibrationRecord& r) {
    // Generic because cosband has one dimension and the other tables have two, so their handle
    // types differ.
    const auto floats = [](auto** handle, int ndims) {
        return reinterpret_cast<const float*>(Elements(handle, ndims));
    };
    VandrelBeadTables t{};
    t.forgetradius = r.forgetradius;
    t.Real = floats(r.Real, 2);
    t.RealRow = ah_dim(*r.Real, 0);
    t.RealCol = ah_dim(*r.Real, 1);
    t.amplitudes = floats(r.amplitudes, 2);
    t.AmpRow = ah_dim(*r.amplitudes, 0);
    t.AmpCol = ah_dim(*r.amplitudes, 1);
    t.corkscrews = floats(r.corkscrews, 2);
    t.CorkRow = ah_dim(*r.corkscrews, 0);
    t.CorkCol = ah_dim(*r.corkscrews, 1);
    t.cosband = floats(r.cosband, 1);
    t.CosBandLength = ah_dim(*r.cosband, 0);
    return t;
}

// The count goes out as a float, into element 0 only.
void WriteThreadsUsed(const Frame& f, Array1d** threadsused) {
    const float used = static_cast<float>(f.T);
    ah_put(*threadsused, 1, 0, &used, sizeof used, 1);
}

// The n elements of a one-dimensional handle.
template <class T, class Handle>
std::vector<T> ElementsOf(Handle** handle, int n) {
    // T sets the width of the copy and cannot be deduced from the handle, so each call names the
    // type the array really holds.
    std::vector<T> v(n);
    ah_get(*handle, 1, 0, v.data(), sizeof(T), n);
    return v;
}

// X and Y are written before the tables are packed, so that tables too large to pack still
// leave the caller the lateral results; a bead whose tables cannot be used is only left
// unmeasured. The first step that fails ends the call: a set-up that failed writes no output,
// a stage that failed writes none of its own or the later stages' outputs.
void Measure(const Frame& f, Image** image, Array1dInt** x, Array1dInt** y, Array2d** xout,
             Array2d** yout, Array2d** zout, ArrayCluster** beadcalibration,
             BoolArray** beadstatus, Array1d** threadsused, std::string& problems) {
    std::vector<VandrelBeadTables> tables;
    for (int b = 0; b < f.nb; ++b) tables.push_back(TablesOf(ah_get_record(*beadcalibration, b)));
    // The shapes come before the status, which MeasurableStatus forms from them and the rough
    // positions. That works on a host copy: the caller's beadstatus changes only in the last step.
    const std::vector<TableShape> shapes = TableShapes(f.N, tables, problems);
    const std::vector<int32_t> bx = ElementsOf<int32_t>(x, f.nb), by = ElementsOf<int32_t>(y, f.nb);
    std::vector<unsigned char> status = ElementsOf<unsigned char>(beadstatus, f.nb);
    MeasurableStatus(f, bx.data(), by.data(), shapes, status);
    // The plan is local, so every return below destroys it before Guarded reads the thread's last
    // error.
    TrackingPlan plan(f, LateralMethod::CrossArm, false);
    // The distance between rows in bytes equals the column count because a pixel is one byte: 640
    // columns give 640.
    const std::size_t row = static_cast<std::size_t>(f.cols);
    // The steps run left to right and stop at the first failure. A bare return suffices for a
    // device error: with problems empty the entry answers No_Errors, which Guarded then replaces
    // with the error's description.
    if (!plan.StageImages(f, Elements(image, 3), row) || !plan.AllocateLateral() ||
        !plan.CopyIn(f, bx.data(), by.data(), status))
        return;
    WriteThreadsUsed(f, threadsused);
    if (!plan.Plan(f) || !plan.Lateral(f, Elements(xout, 2), Elements(yout, 2))) return;
    if (!plan.PackTables(tables, shapes) || !plan.Axial(f, Elements(zout, 2))) return;
    plan.Status(f, Elements(beadstatus, 1));
}

}  // namespace

// The return value is 0 on every path, so the outcome reaches the caller only through errorstring
// and the output arrays.
extern "C" TRACKER_EXPORT int32_t Vandrel(int32_t threadsperblock, int32_t imagesperblock,
                                          int32_t beadsperblock, int32_t radimagesperblock,
                                          int32_t radbeadsperblock, Array1dInt** x,
                                          Array1dInt** y, int32_t cross, int32_t crossthickness,
                                          Image** image, Array2d** xout, Array2d** yout,
                                          Array2d** zout, ArrayCluster** beadcalibration,
                                          BoolArray** beadstatus, char* errorstring,
                                          Array1d** threadsused) {
    // Without a buffer there is nowhere to report, so nothing is checked or measured.
    if (errorstring == nullptr) return 0;
    WriteStatus(errorstring, Guarded([&]() -> Outcome {
        const std::string refusal = ArgumentProblem(
            threadsperblock, imagesperblock, beadsperblock, radimagesperblock, radbeadsperblock,
            x, y, cross, crossthickness, image, xout, yout, zout, beadcalibration, beadstatus,
            threadsused);
        if (!refusal.empty()) return {refusal, false};
        int T = threadsperblock;
        // An empty text with ok false does not count as a refusal, so Guarded fills in the
        // description of the device error that the failed query left.
        if (T == 0 && dev::MaxThreadsPerBlock(&T) != dev::Success) return {};
        const Frame f = MakeFrame(T, imagesperblock, beadsperblock, radimagesperblock,
                                  radbeadsperblock, ah_dim(*image, 0), ah_dim(*image, 1),
                                  ah_dim(*image, 2), ah_dim(*x, 0), cross, crossthickness,
                                  PixelType::Uint8);
        std::string problems;
        Measure(f, image, x, y, xout, yout, zout, beadcalibration, beadstatus, threadsused,
                problems);
        // A problem text counts as a refusal in Guarded and is kept as it stands, although the
        // other beads may have been measured and written.
        return {problems.empty() ? "No_Errors" : problems, problems.empty()};
    }).text);
    return 0;
}
