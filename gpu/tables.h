// One bead's calibration tables as their plain view (VandrelBeadTables, beadtables.h): the one
// checker of tables, with the export's rules and a session's stricter ones, the sizes packed
// for each bead, and the packed tables on the device. Host code.
#pragma once

#include <string>
#include <vector>

#include "beadtables.h"
#include "devicearray.h"
#include "frame.h"

// The export measures every bead whose tables pass its rules and leaves the others unmeasured;
// a session refuses tables that do not also pass its own (see vandrelsession.h).
enum class TableRules { Export, Session };

// What is wrong with a bead's tables: the field of VandrelBeadTables at fault and the problem,
// or an empty text.
struct TableProblem {
    std::string field, text;
};

TableProblem CheckTables(const VandrelBeadTables& t, int cross, TableRules rules);

// The sizes of one bead's calibration tables as they are packed on the device. A bead whose
// tables cannot be used packs empty tables and cross - 1 zero weights (usable false), so that
// the offsets of the other beads and the band-pass of its own (zero) rows stay inside the
// buffers.
struct TableShape {
    int forgetradius = 0, AmpRow = 0, AmpCol = 0, CorkRow = 0, CorkCol = 0, RealRow = 0,
        RealCol = 0, CosBandLength = 0;
    bool usable = false;
};

// The shapes to pack for every bead's tables under the export's rules, and in problems the
// text naming the first unusable bead and how many there are ("" when every bead can be used).
std::vector<TableShape> TableShapes(int cross, const std::vector<VandrelBeadTables>& tables,
                                    std::string& problems);

// Clears in status (the caller's statuses) the beads that cannot be measured: an arm strip
// leaving the image, unusable tables.
void MeasurableStatus(const Frame& f, const int32_t* x, const int32_t* y,
                      const std::vector<TableShape>& shapes, std::vector<unsigned char>& status);

// Every bead's tables on the device, appended one after another, with the per-bead sizes and
// the starts of each bead's tables as the kernels read them.
struct PackedTables {
    DeviceArray<float> cosband, Real, amplitudes;
    DeviceArray<dev::Complex> corkscrews;
    DeviceArray<int> forgetradius, AmpCol, CorkCol, RealRow, RealCol;
    DeviceArray<long long> CosBandStart, RealStart, AmpStart, CorkStart;

    // Allocates room from the largest sizes and copies the sizes, the starts and the tables of
    // every usable bead in; false when an allocation or a copy failed.
    bool Pack(int cross, const std::vector<VandrelBeadTables>& tables,
              const std::vector<TableShape>& shapes);
};
