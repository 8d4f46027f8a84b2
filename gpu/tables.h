// Calibration tables on the device, for the call frame and for sessions: the checks of each
// bead's record, the sizes packed for it, and the packing itself. Host code.
#pragma once

#include <string>
#include <vector>

#include "arrayhandles.h"
#include "frame.h"

// The sizes of one bead's calibration tables as they are packed on the device. A bead whose
// record cannot be used packs empty tables and cross - 1 zero weights (usable false), so that
// the offsets of the other beads and the band-pass of its own (zero) rows stay inside the
// buffers.
struct TableShape {
    int forgetradius = 0, AmpRow = 0, AmpCol = 0, CorkRow = 0, CorkCol = 0, RealRow = 0,
        RealCol = 0, CosBandLength = 0;
    bool usable = false;
};

// The table shapes to pack for the records, and in problems the text naming the first
// unusable record and how many there are ("" when every record can be used).
std::vector<TableShape> TableShapes(int cross, const std::vector<CalibrationRecord>& records,
                                    std::string& problems);

// The calibration buffers: capacities from the largest sizes, allocated in order, then the
// per-bead sizes and starts, and every bead's four tables appended to the packed tables.
// False when an allocation or a copy failed.
bool PackCalibration(const Frame& f, Buffers& d, const std::vector<CalibrationRecord>& records,
                     const std::vector<TableShape>& shapes);

// Clears in status (the caller's statuses) the beads that cannot be measured: an arm strip
// leaving the image, an unusable calibration record.
void MeasurableStatus(const Frame& f, const int32_t* x, const int32_t* y,
                      const std::vector<TableShape>& shapes, std::vector<unsigned char>& status);

// Why a bead's calibration record cannot be used with this cross, or "" when it can.
std::string CalibrationProblem(const CalibrationRecord& record, int cross);

// Whether both arm strips of a bead at rough (x, y) lie inside a rows x cols image.
bool ArmsInside(int x, int y, int cross, int crossthickness, int rows, int cols);
