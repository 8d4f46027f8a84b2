// Entry of library Vandrel: the argument and calibration checks, the call frame (set-up,
// phases, packing of the calibration tables, teardown) and the status text. Host code.
#include "main.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <vector>

#include "phases.h"
#include "vandrel.h"

namespace {

// The sizes of one bead's calibration tables as they are packed on the device. A bead whose
// record cannot be used packs empty tables and cross - 1 zero weights (usable false), so that
// the offsets of the other beads and the band-pass of its own (zero) rows stay inside the
// buffers.
struct TableShape {
    int forgetradius = 0, AmpRow = 0, AmpCol = 0, CorkRow = 0, CorkCol = 0, RealRow = 0,
        RealCol = 0, CosBandLength = 0;
    bool usable = false;
};

void WriteStatus(char* errorstring, const std::string& text) {
    const std::size_t n = std::min<std::size_t>(text.size(), VANDREL_STATUS_TEXT_MAX);
    std::memcpy(errorstring, text.data(), n);
}

std::string Refusal(const std::string& what) { return "invalid argument: " + what; }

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
    // The kernels index the elements of a batch in 32 bits: the pairs' sequences of cross (and
    // so of cross - 1) elements, and the cross x cross pixels of their radial windows.
    const long long pairs = 1ll * ah_dim(*image, 0) * nb, limit = 2147483647ll;
    if (pairs * cross > limit) return Refusal("numofimages x numofbeads x cross exceeds 2^31 - 1");
    if (pairs * cross * cross > limit)
        return Refusal("numofimages x numofbeads x cross x cross exceeds 2^31 - 1");
    for (int b = 0; b < nb; ++b) {
        const CalibrationRecord r = ah_get_record(*beadcalibration, b);
        if (NullHandle(r.cosband) || NullHandle(r.amplitudes) || NullHandle(r.corkscrews) ||
            NullHandle(r.Real))
            return Refusal("beadcalibration record " + std::to_string(b) + " holds a null handle");
    }
    return "";
}

// The packed sizes of a usable record: those of its handles.
TableShape ShapeOf(const CalibrationRecord& r) {
    TableShape s;
    s.usable = true;
    s.forgetradius = r.forgetradius;
    s.AmpRow = ah_dim(*r.amplitudes, 0);
    s.AmpCol = ah_dim(*r.amplitudes, 1);
    s.CorkRow = ah_dim(*r.corkscrews, 0);
    s.CorkCol = ah_dim(*r.corkscrews, 1);
    s.RealRow = ah_dim(*r.Real, 0);
    s.RealCol = ah_dim(*r.Real, 1);
    s.CosBandLength = ah_dim(*r.cosband, 0);
    return s;
}

// The statuses the device works with: the caller's, cleared for beads that cannot be measured
// in this call (an arm strip leaving the image, an unusable calibration record). They reach
// the caller at the end of the call, as the bead check's do.
std::vector<unsigned char> MeasurableStatus(const Frame& f, Array1dInt** x, Array1dInt** y,
                                            BoolArray** beadstatus,
                                            const std::vector<TableShape>& shapes) {
    std::vector<unsigned char> status(f.nb);
    ah_get(*beadstatus, 1, 0, status.data(), 1, f.nb);
    for (int b = 0; b < f.nb; ++b) {
        int32_t bx, by;
        ah_get(*x, 1, b, &bx, 4, 1);
        ah_get(*y, 1, b, &by, 4, 1);
        if (!ArmsInside(bx, by, f.N, f.thickness, f.rows, f.cols) || !shapes[b].usable)
            status[b] = 0;
    }
    return status;
}

// The per-bead sizes and table starts as the kernels read them, one array each.
struct PackedSizes {
    std::vector<int> forgetradius, AmpCol, CorkCol, RealRow, RealCol;
    std::vector<long long> CosBandStart, RealStart, AmpStart, CorkStart;
};

PackedSizes PackSizes(const std::vector<TableShape>& shapes) {
    PackedSizes p;
    long long cos = 0, real = 0, amp = 0, cork = 0;
    for (const TableShape& s : shapes) {
        p.forgetradius.push_back(s.forgetradius);
        p.AmpCol.push_back(s.AmpCol);
        p.CorkCol.push_back(s.CorkCol);
        p.RealRow.push_back(s.RealRow);
        p.RealCol.push_back(s.RealCol);
        p.CosBandStart.push_back(cos);
        p.RealStart.push_back(real);
        p.AmpStart.push_back(amp);
        p.CorkStart.push_back(cork);
        cos += s.CosBandLength;
        real += 1ll * s.RealRow * s.RealCol;
        amp += 1ll * s.AmpRow * s.AmpCol;
        cork += 1ll * s.CorkRow * s.CorkCol;
    }
    return p;
}

bool Copied(void* device, const void* host, std::size_t bytes) {
    return dev::CopyToDevice(device, host, bytes) == dev::Success;
}

template <class T>
bool CopiedVector(T* device, const std::vector<T>& host) {
    return Copied(device, host.data(), host.size() * sizeof(T));
}

// The calibration buffers: capacities from the largest sizes, allocated in order, then the
// per-bead sizes and starts, and every bead's four tables appended to the packed tables.
// False when an allocation or a copy failed.
bool PackCalibration(const Frame& f, Buffers& d, ArrayCluster** beadcalibration,
                     const std::vector<TableShape>& shapes, const std::vector<float>& zeroWeights) {
    TableShape m;
    for (const TableShape& s : shapes) {
        m.AmpRow = std::max(m.AmpRow, s.AmpRow);
        m.AmpCol = std::max(m.AmpCol, s.AmpCol);
        m.CorkRow = std::max(m.CorkRow, s.CorkRow);
        m.CorkCol = std::max(m.CorkCol, s.CorkCol);
        m.RealRow = std::max(m.RealRow, s.RealRow);
        m.RealCol = std::max(m.RealCol, s.RealCol);
        m.CosBandLength = std::max(m.CosBandLength, s.CosBandLength);
    }
    const std::size_t nb = f.nb;
    const auto allocated = [](auto** buffer, std::size_t count) {
        return dev::Alloc(buffer, count) == dev::Success;
    };
    bool ok = allocated(&d.cosband, static_cast<std::size_t>(m.CosBandLength) * nb) &&
              allocated(&d.radprofileout, static_cast<std::size_t>(f.P) * (f.N - 1)) &&
              allocated(&d.zout, static_cast<std::size_t>(f.P));
    for (int** sizes : {&d.forgetradius, &d.AmpCol, &d.CorkCol, &d.RealRow, &d.RealCol})
        ok = ok && allocated(sizes, nb);
    for (long long** starts : {&d.CosBandStart, &d.RealStart, &d.AmpStart, &d.CorkStart})
        ok = ok && allocated(starts, nb);
    ok = ok && allocated(&d.corkscrews, static_cast<std::size_t>(m.CorkRow) * m.CorkCol * nb) &&
         allocated(&d.Real, static_cast<std::size_t>(m.RealRow) * m.RealCol * nb) &&
         allocated(&d.amplitudes, static_cast<std::size_t>(m.AmpRow) * m.AmpCol * nb);
    if (!ok) return false;
    const PackedSizes p = PackSizes(shapes);
    if (!CopiedVector(d.forgetradius, p.forgetradius) || !CopiedVector(d.AmpCol, p.AmpCol) ||
        !CopiedVector(d.CorkCol, p.CorkCol) || !CopiedVector(d.RealRow, p.RealRow) ||
        !CopiedVector(d.RealCol, p.RealCol) || !CopiedVector(d.CosBandStart, p.CosBandStart) ||
        !CopiedVector(d.RealStart, p.RealStart) || !CopiedVector(d.AmpStart, p.AmpStart) ||
        !CopiedVector(d.CorkStart, p.CorkStart))
        return false;
    for (std::size_t b = 0; b < nb; ++b) {
        const TableShape& s = shapes[b];
        float* cosband = d.cosband + p.CosBandStart[b];
        if (!s.usable) {
            if (!Copied(cosband, zeroWeights.data(), s.CosBandLength * 4u)) return false;
            continue;
        }
        const CalibrationRecord r = ah_get_record(*beadcalibration, b);
        if (!Copied(d.corkscrews + p.CorkStart[b], Elements(r.corkscrews, 2),
                    static_cast<std::size_t>(s.CorkRow) * s.CorkCol * 8) ||
            !Copied(d.Real + p.RealStart[b], Elements(r.Real, 2),
                    static_cast<std::size_t>(s.RealRow) * s.RealCol * 4) ||
            !Copied(d.amplitudes + p.AmpStart[b], Elements(r.amplitudes, 2),
                    static_cast<std::size_t>(s.AmpRow) * s.AmpCol * 4) ||
            !Copied(cosband, Elements(r.cosband, 1), s.CosBandLength * 4u))
            return false;
    }
    return true;
}

// The problem texts of unusable calibration records, and the table shapes to pack.
std::vector<TableShape> TableShapes(const Frame& f, ArrayCluster** beadcalibration,
                                    std::string& problems) {
    std::vector<TableShape> shapes(f.nb);
    int unusable = 0;
    for (int b = 0; b < f.nb; ++b) {
        const CalibrationRecord r = ah_get_record(*beadcalibration, b);
        const std::string problem = CalibrationProblem(r, f.N);
        if (problem.empty()) {
            shapes[b] = ShapeOf(r);
            continue;
        }
        shapes[b].CosBandLength = f.N - 1;
        if (unusable++ == 0) problems = "invalid calibration: bead " + std::to_string(b) + ": " + problem;
    }
    if (unusable > 1) problems += " (" + std::to_string(unusable) + " beads not measured)";
    return shapes;
}

void WriteThreadsUsed(const Frame& f, Array1d** threadsused) {
    const float used = static_cast<float>(f.T);
    ah_put(*threadsused, 1, 0, &used, sizeof used, 1);
}

void Measure(const Frame& f, Image** image, Array1dInt** x, Array1dInt** y, Array2d** xout,
             Array2d** yout, Array2d** zout, ArrayCluster** beadcalibration,
             BoolArray** beadstatus, Array1d** threadsused, std::string& problems) {
    const std::vector<TableShape> shapes = TableShapes(f, beadcalibration, problems);
    const std::vector<unsigned char> status = MeasurableStatus(f, x, y, beadstatus, shapes);
    const std::vector<float> zeroWeights(f.N - 1, 0.0f);
    // The first step that fails ends the call: a set-up that failed writes no output, a phase
    // that failed writes none of its own or the later phases' outputs. The failure is the
    // thread's last error; the buffers go with d.
    Buffers d;
    if (!SetUp(f, d, image, x, y, status)) return;
    WriteThreadsUsed(f, threadsused);
    if (!LateralPhase(f, d, Elements(xout, 2), Elements(yout, 2))) return;
    if (!PackCalibration(f, d, beadcalibration, shapes, zeroWeights)) return;
    if (!AxialPhase(f, d, Elements(zout, 2))) return;
    StatusPhase(f, d, Elements(beadstatus, 1));
}

}  // namespace

std::string CalibrationProblem(const CalibrationRecord& record, int cross) {
    const int h = cross / 2, F = record.forgetradius;
    if (F < 0 || F >= h)
        return "forgetradius " + std::to_string(F) + " is outside 0 .. " + std::to_string(h - 1);
    const int L = h - F;
    const int AmpRow = ah_dim(*record.amplitudes, 0), AmpCol = ah_dim(*record.amplitudes, 1);
    const int CorkRow = ah_dim(*record.corkscrews, 0), CorkCol = ah_dim(*record.corkscrews, 1);
    const int RealRow = ah_dim(*record.Real, 0), RealCol = ah_dim(*record.Real, 1);
    const int CosBandLength = ah_dim(*record.cosband, 0);
    const std::string n = " = " + std::to_string(L);
    if (RealRow < 0 || RealCol < 0) return "Real has a negative size";
    if (RealCol > L) return "RealCol " + std::to_string(RealCol) + " exceeds cross/2 - forgetradius" + n;
    if (AmpCol < L) return "AmpCol " + std::to_string(AmpCol) + " is below cross/2 - forgetradius" + n;
    if (CorkCol < L) return "CorkCol " + std::to_string(CorkCol) + " is below cross/2 - forgetradius" + n;
    if (AmpRow < RealRow) return "AmpRow " + std::to_string(AmpRow) + " is below RealRow " + std::to_string(RealRow);
    if (CorkRow < RealRow) return "CorkRow " + std::to_string(CorkRow) + " is below RealRow " + std::to_string(RealRow);
    if (CosBandLength < cross - 1)
        return "CosBandLength " + std::to_string(CosBandLength) + " is below cross - 1 = " + std::to_string(cross - 1);
    return "";
}

bool ArmsInside(int x, int y, int cross, int crossthickness, int rows, int cols) {
    const auto start = [](int centre, int length) {
        return static_cast<long long>(centre - 0.5 * length);
    };
    const auto fits = [](long long first, int length, int extent) {
        return first >= 0 && first + length <= extent;
    };
    return fits(start(x, cross), cross, cols) && fits(start(y, crossthickness), crossthickness, rows) &&
           fits(start(y, cross), cross, rows) && fits(start(x, crossthickness), crossthickness, cols);
}

namespace {

// The guarded entry of the library: clears an error the calling thread left behind, runs the
// call, which returns its status text, and turns what went wrong into that text instead: a
// device error with the runtime's description, a failed host allocation as out of memory,
// any other exception as an internal error. The thread's last error is reset on return, and
// what the call held is released by its owners on the way out.
template <class Call>
void Guarded(char* errorstring, Call&& call) {
    dev::GetLastError();
    std::string text;
    try {
        text = call();
    } catch (const std::bad_alloc&) {
        text = dev::GetErrorString(dev::ErrorMemoryAllocation);
    } catch (const std::exception& e) {
        text = std::string("internal error: ") + e.what();
    } catch (...) {
        text = "internal error";
    }
    const dev::Error e = dev::GetLastError();
    WriteStatus(errorstring, e != dev::Success ? dev::GetErrorString(e) : text);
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
    Guarded(errorstring, [&]() -> std::string {
        const std::string refusal = ArgumentProblem(
            threadsperblock, imagesperblock, beadsperblock, radimagesperblock, radbeadsperblock,
            x, y, cross, crossthickness, image, xout, yout, zout, beadcalibration, beadstatus,
            threadsused);
        if (!refusal.empty()) return refusal;
        int T = threadsperblock;
        if (T == 0 && dev::MaxThreadsPerBlock(&T) != dev::Success) return "";
        const Frame f = MakeFrame(T, imagesperblock, beadsperblock, radimagesperblock,
                                  radbeadsperblock, x, cross, crossthickness, image);
        std::string problems;
        Measure(f, image, x, y, xout, yout, zout, beadcalibration, beadstatus, threadsused,
                problems);
        return problems.empty() ? "No_Errors" : problems;
    });
    return 0;
}
