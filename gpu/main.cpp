// Entry of library Vandrel: the argument and calibration checks, the call frame (set-up,
// phases, packing of the calibration tables, teardown) and the status text. Host code.
#include "main.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "guard.h"
#include "phases.h"
#include "tables.h"
#include "vandrel.h"

namespace {

void WriteStatus(char* errorstring, const std::string& text) {
    const std::size_t n = std::min<std::size_t>(text.size(), VANDREL_STATUS_TEXT_MAX);
    std::memcpy(errorstring, text.data(), n);
}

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
    if (threadsperblock < 0) return Refusal("threadsperblock must be 0 or positive");
    if (imagesperblock < 1) return Refusal("imagesperblock must be at least 1");
    if (beadsperblock < 1) return Refusal("beadsperblock must be at least 1");
    if (radimagesperblock < 1) return Refusal("radimagesperblock must be at least 1");
    if (radbeadsperblock < 1) return Refusal("radbeadsperblock must be at least 1");
    if (cross < 5) return Refusal("cross must be at least 5");
    if (crossthickness < 1) return Refusal("crossthickness must be at least 1");
    const void* handles[] = {x, y, image, xout, yout, zout, beadcalibration, beadstatus, threadsused};
    const char* names[] = {"x", "y", "image", "xout", "yout", "zout", "beadcalibration",
                           "beadstatus", "threadsused"};
    for (int i = 0; i < 9; ++i)
        if (NullHandle(handles[i])) return Refusal(std::string(names[i]) + " is a null handle");
    const int nb = ah_dim(*x, 0);
    if (nb < 1) return Refusal("x must hold at least one bead");
    if (ah_dim(*image, 0) < 1) return Refusal("image must hold at least one image");
    if (ah_dim(*image, 1) < 1 || ah_dim(*image, 2) < 1)
        return Refusal("image rows and columns must be at least 1");
    const std::string limit =
        ElementLimitProblem(1ll * ah_dim(*image, 0) * nb, cross, "numofimages x numofbeads");
    if (!limit.empty()) return Refusal(limit);
    for (int b = 0; b < nb; ++b) {
        const CalibrationRecord r = ah_get_record(*beadcalibration, b);
        if (NullHandle(r.cosband) || NullHandle(r.amplitudes) || NullHandle(r.corkscrews) ||
            NullHandle(r.Real))
            return Refusal("beadcalibration record " + std::to_string(b) + " holds a null handle");
    }
    return "";
}

void WriteThreadsUsed(const Frame& f, Array1d** threadsused) {
    const float used = static_cast<float>(f.T);
    ah_put(*threadsused, 1, 0, &used, sizeof used, 1);
}

// The n elements of a one-dimensional handle.
template <class T, class Handle>
std::vector<T> ElementsOf(Handle** handle, int n) {
    std::vector<T> v(n);
    ah_get(*handle, 1, 0, v.data(), sizeof(T), n);
    return v;
}

void Measure(const Frame& f, Image** image, Array1dInt** x, Array1dInt** y, Array2d** xout,
             Array2d** yout, Array2d** zout, ArrayCluster** beadcalibration,
             BoolArray** beadstatus, Array1d** threadsused, std::string& problems) {
    std::vector<CalibrationRecord> records;
    for (int b = 0; b < f.nb; ++b) records.push_back(ah_get_record(*beadcalibration, b));
    const std::vector<TableShape> shapes = TableShapes(f.N, records, problems);
    const std::vector<int32_t> bx = ElementsOf<int32_t>(x, f.nb), by = ElementsOf<int32_t>(y, f.nb);
    std::vector<unsigned char> status = ElementsOf<unsigned char>(beadstatus, f.nb);
    MeasurableStatus(f, bx.data(), by.data(), shapes, status);
    // The first step that fails ends the call: a set-up that failed writes no output, a phase
    // that failed writes none of its own or the later phases' outputs. The failure is the
    // thread's last error; the buffers and plans go with their owners.
    Buffers d;
    if (!SetUp(f, d, image, bx.data(), by.data(), status)) return;
    WriteThreadsUsed(f, threadsused);
    const FramePlans plans = MakePlans(f);
    if (!LateralPhase(f, d, plans.lateral.get(), Elements(xout, 2), Elements(yout, 2))) return;
    if (!PackCalibration(f, d, records, shapes)) return;
    if (!AxialPhase(f, d, plans.radial.get(), Elements(zout, 2))) return;
    StatusPhase(f, d, Elements(beadstatus, 1));
}

}  // namespace

extern "C" TRACKER_EXPORT int32_t Vandrel(int32_t threadsperblock, int32_t imagesperblock,
                                          int32_t beadsperblock, int32_t radimagesperblock,
                                          int32_t radbeadsperblock, Array1dInt** x,
                                          Array1dInt** y, int32_t cross, int32_t crossthickness,
                                          Image** image, Array2d** xout, Array2d** yout,
                                          Array2d** zout, ArrayCluster** beadcalibration,
                                          BoolArray** beadstatus, char* errorstring,
                                          Array1d** threadsused) {
    if (errorstring == nullptr) return 0;
    WriteStatus(errorstring, Guarded([&]() -> Outcome {
        const std::string refusal = ArgumentProblem(
            threadsperblock, imagesperblock, beadsperblock, radimagesperblock, radbeadsperblock,
            x, y, cross, crossthickness, image, xout, yout, zout, beadcalibration, beadstatus,
            threadsused);
        if (!refusal.empty()) return {refusal, false};
        int T = threadsperblock;
        if (T == 0 && dev::MaxThreadsPerBlock(&T) != dev::Success) return {};
        const Frame f = MakeFrame(T, imagesperblock, beadsperblock, radimagesperblock,
                                  radbeadsperblock, ah_dim(*image, 0), ah_dim(*image, 1),
                                  ah_dim(*image, 2), ah_dim(*x, 0), cross, crossthickness);
        std::string problems;
        Measure(f, image, x, y, xout, yout, zout, beadcalibration, beadstatus, threadsused,
                problems);
        return {problems.empty() ? "No_Errors" : problems, problems.empty()};
    }).text);
    return 0;
}
