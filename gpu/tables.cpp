// Calibration tables on the device: the checks of a bead's record, the sizes packed for it,
// the packing of every bead's tables, and the statuses of beads that can be measured.
#include "tables.h"

#include <algorithm>

namespace {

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

template <class T>
bool CopiedVector(T* device, const std::vector<T>& host) {
    return Copied(device, host.data(), host.size() * sizeof(T));
}

}  // namespace

// The calibration buffers: capacities from the largest sizes, allocated in order, then the
// per-bead sizes and starts, and every bead's four tables appended to the packed tables.
// False when an allocation or a copy failed.
bool PackCalibration(const Frame& f, Buffers& d, const std::vector<CalibrationRecord>& records,
                     const std::vector<TableShape>& shapes) {
    const std::vector<float> zeroWeights(f.N - 1, 0.0f);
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
    bool ok = Allocated(&d.cosband, static_cast<std::size_t>(m.CosBandLength) * nb) &&
              Allocated(&d.radprofileout, static_cast<std::size_t>(f.P) * (f.N - 1)) &&
              Allocated(&d.zout, static_cast<std::size_t>(f.P));
    for (int** sizes : {&d.forgetradius, &d.AmpCol, &d.CorkCol, &d.RealRow, &d.RealCol})
        ok = ok && Allocated(sizes, nb);
    for (long long** starts : {&d.CosBandStart, &d.RealStart, &d.AmpStart, &d.CorkStart})
        ok = ok && Allocated(starts, nb);
    ok = ok && Allocated(&d.corkscrews, static_cast<std::size_t>(m.CorkRow) * m.CorkCol * nb) &&
         Allocated(&d.Real, static_cast<std::size_t>(m.RealRow) * m.RealCol * nb) &&
         Allocated(&d.amplitudes, static_cast<std::size_t>(m.AmpRow) * m.AmpCol * nb);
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
        const CalibrationRecord& r = records[b];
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
std::vector<TableShape> TableShapes(int cross, const std::vector<CalibrationRecord>& records,
                                    std::string& problems) {
    std::vector<TableShape> shapes(records.size());
    int unusable = 0;
    for (std::size_t b = 0; b < records.size(); ++b) {
        const CalibrationRecord& r = records[b];
        const std::string problem = CalibrationProblem(r, cross);
        if (problem.empty()) {
            shapes[b] = ShapeOf(r);
            continue;
        }
        shapes[b].CosBandLength = cross - 1;
        if (unusable++ == 0) problems = "invalid calibration: bead " + std::to_string(b) + ": " + problem;
    }
    if (unusable > 1) problems += " (" + std::to_string(unusable) + " beads not measured)";
    return shapes;
}

// The statuses the device works with: the caller's, cleared for beads that cannot be measured
// in this call (an arm strip leaving the image, an unusable calibration record). They reach
// the caller at the end of the call, as the bead check's do. status holds the caller's on
// entry.
void MeasurableStatus(const Frame& f, const int32_t* x, const int32_t* y,
                      const std::vector<TableShape>& shapes, std::vector<unsigned char>& status) {
    for (int b = 0; b < f.nb; ++b)
        if (!ArmsInside(x[b], y[b], f.N, f.thickness, f.rows, f.cols) || !shapes[b].usable)
            status[b] = 0;
}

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
