// The checker of a bead's tables, the sizes packed for every bead, and the packing.
#include "tables.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// One of a bead's arrays: rows x cols elements of `floats` floats each, in `dims` dimensions
// (cosband is one row of one dimension).
struct PlainArray {
    const float* data;
    int32_t rows, cols;
    int floats, dims;
    const char* name;
};

std::array<PlainArray, 4> Arrays(const VandrelBeadTables& t) {
    return {{{t.Real, t.RealRow, t.RealCol, 1, 2, "Real"},
             {t.amplitudes, t.AmpRow, t.AmpCol, 1, 2, "amplitudes"},
             {t.corkscrews, t.CorkRow, t.CorkCol, 2, 2, "corkscrews"},
             {t.cosband, 1, t.CosBandLength, 1, 1, "cosband"}}};
}

// Why an array cannot be read at all: a negative size, or no elements where it has some.
TableProblem ArrayProblem(const VandrelBeadTables& t) {
    for (const PlainArray& a : Arrays(t)) {
        if (a.rows < 0 || a.cols < 0) return {a.name, std::string(a.name) + " has a negative size"};
        if (a.data == nullptr && 1ll * a.rows * a.cols > 0)
            return {a.name, std::string(a.name) + " is a null pointer"};
    }
    return {};
}

// The export's rules: the tables cover the radii that Z is looked up from (cross / 2 -
// forgetradius of them) in every slice of Real, and the band-pass covers the transform.
TableProblem ExportProblem(const VandrelBeadTables& t, int cross) {
    const int h = cross / 2, F = t.forgetradius;
    if (F < 0 || F >= h)
        return {"forgetradius", "forgetradius " + std::to_string(F) + " is outside 0 .. " + std::to_string(h - 1)};
    const std::string L = std::to_string(h - F), n = " = " + L;
    const auto size = [](int v) { return std::to_string(v); };
    if (t.RealRow < 0 || t.RealCol < 0) return {"Real", "Real has a negative size"};
    if (t.RealCol > h - F) return {"Real", "RealCol " + size(t.RealCol) + " exceeds cross/2 - forgetradius" + n};
    if (t.AmpCol < h - F) return {"amplitudes", "AmpCol " + size(t.AmpCol) + " is below cross/2 - forgetradius" + n};
    if (t.CorkCol < h - F) return {"corkscrews", "CorkCol " + size(t.CorkCol) + " is below cross/2 - forgetradius" + n};
    if (t.AmpRow < t.RealRow)
        return {"amplitudes", "AmpRow " + size(t.AmpRow) + " is below RealRow " + size(t.RealRow)};
    if (t.CorkRow < t.RealRow)
        return {"corkscrews", "CorkRow " + size(t.CorkRow) + " is below RealRow " + size(t.RealRow)};
    if (t.CosBandLength < cross - 1)
        return {"cosband", "CosBandLength " + size(t.CosBandLength) + " is below cross - 1 = " + size(cross - 1)};
    return {};
}

// Where an array's first value that is not finite lies. The view may point into a caller's
// handle block, where floats need not lie on their alignment, so values are read by copy.
TableProblem NonFinite(const PlainArray& a) {
    const std::size_t n = 1ull * a.rows * a.cols * a.floats;
    const auto* bytes = reinterpret_cast<const unsigned char*>(a.data);
    for (std::size_t i = 0; i < n; ++i) {
        float v;
        std::memcpy(&v, bytes + i * sizeof v, sizeof v);
        if (std::isfinite(v)) continue;
        const std::size_t e = i / a.floats;
        const std::string row = std::to_string(e / a.cols), col = std::to_string(e % a.cols);
        return {a.name, std::string(a.name) + " holds a value that is not finite (" +
                            (a.dims == 1 ? "element " + col : "row " + row + ", column " + col) + ")"};
    }
    return {};
}

// A session's rules beyond the export's: at least one slice; a Real of as many columns as the
// radii Z is looked up from, since fewer would match profiles by their innermost radii alone;
// and only finite values, since any other would make every Z of the bead a wrong number or none.
TableProblem SessionProblem(const VandrelBeadTables& t, int cross) {
    const int radii = cross / 2 - t.forgetradius;
    if (t.RealRow < 1) return {"Real", "Real has no slice"};
    if (t.RealCol < radii)
        return {"Real", "RealCol " + std::to_string(t.RealCol) + " is below cross/2 - forgetradius = " +
                            std::to_string(radii)};
    for (const PlainArray& a : Arrays(t)) {
        TableProblem p = NonFinite(a);
        if (!p.text.empty()) return p;
    }
    return {};
}

// The packed sizes of usable tables: those of its arrays.
TableShape ShapeOf(const VandrelBeadTables& t) {
    TableShape s;
    s.usable = true;
    s.forgetradius = t.forgetradius;
    s.AmpRow = t.AmpRow;
    s.AmpCol = t.AmpCol;
    s.CorkRow = t.CorkRow;
    s.CorkCol = t.CorkCol;
    s.RealRow = t.RealRow;
    s.RealCol = t.RealCol;
    s.CosBandLength = t.CosBandLength;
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

// The largest of every size over the beads.
TableShape Largest(const std::vector<TableShape>& shapes) {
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
    return m;
}

// Room for every bead's table of the largest rows x cols: SIZE_MAX, which no allocation
// takes, where the count overflows. Within it the starts of the packed tables cannot overflow.
std::size_t Capacity(int rows, int cols, std::size_t beads) {
    std::size_t n = 0;
    if (__builtin_mul_overflow(static_cast<std::size_t>(rows), static_cast<std::size_t>(cols), &n) ||
        __builtin_mul_overflow(n, beads, &n))
        return SIZE_MAX;
    return n;
}

}  // namespace

TableProblem CheckTables(const VandrelBeadTables& t, int cross, TableRules rules) {
    if (rules == TableRules::Export) return ExportProblem(t, cross);
    TableProblem p = ArrayProblem(t);
    if (p.text.empty()) p = ExportProblem(t, cross);
    if (p.text.empty()) p = SessionProblem(t, cross);
    return p;
}

std::vector<TableShape> TableShapes(int cross, const std::vector<VandrelBeadTables>& tables,
                                    std::string& problems) {
    std::vector<TableShape> shapes(tables.size());
    int unusable = 0;
    for (std::size_t b = 0; b < tables.size(); ++b) {
        const TableProblem problem = CheckTables(tables[b], cross, TableRules::Export);
        if (problem.text.empty()) {
            shapes[b] = ShapeOf(tables[b]);
            continue;
        }
        shapes[b].CosBandLength = cross - 1;
        if (unusable++ == 0) problems = "invalid calibration: bead " + std::to_string(b) + ": " + problem.text;
    }
    if (unusable > 1) problems += " (" + std::to_string(unusable) + " beads not measured)";
    return shapes;
}

// The statuses the device works with: the caller's, cleared for beads that cannot be measured
// in this call (an arm strip leaving the image, unusable tables). They reach the caller at the
// end of the call, as the bead check's do. status holds the caller's on entry.
void MeasurableStatus(const Frame& f, const int32_t* x, const int32_t* y,
                      const std::vector<TableShape>& shapes, std::vector<unsigned char>& status) {
    for (int b = 0; b < f.nb; ++b)
        if (!ArmsInside(x[b], y[b], f.N, f.thickness, f.rows, f.cols) || !shapes[b].usable)
            status[b] = 0;
}

bool PackedTables::Pack(int cross, const std::vector<VandrelBeadTables>& tables,
                        const std::vector<TableShape>& shapes) {
    const TableShape m = Largest(shapes);
    const std::size_t nb = shapes.size();
    bool ok = cosband.Allocate(static_cast<std::size_t>(m.CosBandLength) * nb);
    for (DeviceArray<int>* sizes : {&forgetradius, &AmpCol, &CorkCol, &RealRow, &RealCol})
        ok = ok && sizes->Allocate(nb);
    for (DeviceArray<long long>* starts : {&CosBandStart, &RealStart, &AmpStart, &CorkStart})
        ok = ok && starts->Allocate(nb);
    ok = ok && corkscrews.Allocate(Capacity(m.CorkRow, m.CorkCol, nb)) &&
         Real.Allocate(Capacity(m.RealRow, m.RealCol, nb)) && amplitudes.Allocate(Capacity(m.AmpRow, m.AmpCol, nb));
    if (!ok) return false;
    const PackedSizes p = PackSizes(shapes);
    if (!forgetradius.Upload(p.forgetradius) || !AmpCol.Upload(p.AmpCol) || !CorkCol.Upload(p.CorkCol) ||
        !RealRow.Upload(p.RealRow) || !RealCol.Upload(p.RealCol) || !CosBandStart.Upload(p.CosBandStart) ||
        !RealStart.Upload(p.RealStart) || !AmpStart.Upload(p.AmpStart) || !CorkStart.Upload(p.CorkStart))
        return false;
    const std::vector<float> zeroWeights(cross - 1, 0.0f);
    for (std::size_t b = 0; b < nb; ++b) {
        const TableShape& s = shapes[b];
        if (!s.usable) {
            if (!cosband.Upload(zeroWeights.data(), s.CosBandLength, p.CosBandStart[b])) return false;
            continue;
        }
        const VandrelBeadTables& t = tables[b];
        if (!corkscrews.Upload(t.corkscrews, 1ull * s.CorkRow * s.CorkCol, p.CorkStart[b]) ||
            !Real.Upload(t.Real, 1ull * s.RealRow * s.RealCol, p.RealStart[b]) ||
            !amplitudes.Upload(t.amplitudes, 1ull * s.AmpRow * s.AmpCol, p.AmpStart[b]) ||
            !cosband.Upload(t.cosband, s.CosBandLength, p.CosBandStart[b]))
            return false;
    }
    return true;
}
