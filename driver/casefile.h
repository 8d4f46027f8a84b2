// The test-case file: one stored Vandrel batch (rough positions, images, output shapes,
// calibration records, statuses), its writer, its validating reader and its host blocks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "arrayhandles.h"
#include "hostblocks.h"

// One calibration record with its four tables, as the file stores it.
struct CaseCalibration {
    int32_t forgetradius = 0;
    std::array<unsigned char, 4> reserved{};  // carried unchanged into the record
    std::vector<float> cosband;
    int32_t amprows = 0, ampcols = 0;
    std::vector<float> amplitudes;  // amprows x ampcols
    int32_t corkrows = 0, corkcols = 0;
    std::vector<float> corkscrews;  // corkrows x corkcols complex values, re and im interleaved
    int32_t realrows = 0, realcols = 0;
    std::vector<float> Real;  // realrows x realcols
};

// The contents of a test-case file. The output arrays are stored only by their shape: their
// elements in the file are overwritten by the call, so the writer fills them with zeros.
struct CaseFile {
    std::vector<int32_t> x, y;
    int32_t cross = 0, crossthickness = 0;
    int32_t images = 0, rows = 0, cols = 0;
    std::vector<uint8_t> pixels;  // images x rows x cols
    int32_t xoutrows = 0, xoutcols = 0;
    int32_t youtrows = 0, youtcols = 0;
    int32_t zoutrows = 0, zoutcols = 0;
    std::vector<CaseCalibration> calibration;  // one record per bead, at least
    std::vector<uint8_t> beadstatus;
    std::vector<float> threadsused;
};

// The outcome of reading a file: on success the bytes the fields took up; on failure one
// line that names the offending field.
struct CaseRead {
    bool ok = false;
    std::size_t consumed = 0;
    std::string error;
};

// The bytes of a test-case file holding exactly `c`, in file order.
std::vector<unsigned char> SerializeCaseFile(const CaseFile& c);

// Writes SerializeCaseFile(c) to `path`; false when the file cannot be written.
bool WriteCaseFile(const std::string& path, const CaseFile& c);

// Reads a test-case file from memory into `out`. Every size must be non-negative and every
// array must fit in the bytes left, checked before anything is allocated from it; the counts
// must suit one Vandrel call: y, the records and the statuses cover every bead of x, xout
// covers images x beads, yout and zout cover xout, and threadsused holds an element.
// Bytes behind the last field are left unread.
CaseRead ParseCaseFile(std::span<const unsigned char> bytes, CaseFile& out);

// Fills `blocks` (the host blocks of a call, shared with synth/'s batches) from a file read by
// ParseCaseFile: every array becomes a block of its size fields and elements, every record a
// CalibrationRecord whose handles point at its tables.
void BuildCaseBlocks(const CaseFile& c, synth::CallBlocks& blocks);
