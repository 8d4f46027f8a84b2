// synth/'s cases as the contents of test-case files, and back: the file's records are read as
// the tables of synth/'s cases here, at the file's edge.
#pragma once

#include "casefile.h"
#include "samplebatch.h"

// The case as a file: its arrays, outputs of images x beads, one threadsused element, and every
// bead's tables as a calibration record.
CaseFile CaseFileOf(const synth::VandrelCase& c);

// The call a file holds, as a case: its arrays and every record's tables (the records' reserved
// bytes, the output shapes and threadsused stay with the file).
synth::VandrelCase CaseOf(const CaseFile& f);
