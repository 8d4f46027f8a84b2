// synth/'s cases as the contents of test-case files, and back.
#include "synthcase.h"

namespace {

// The reserved bytes are not set here and keep the zeros of their initialiser. Dimensions and
// elements are copied as they are, without checking that they agree.
CaseCalibration RecordOf(const synth::VandrelTables& t) {
    CaseCalibration r;
    r.forgetradius = t.forgetradius;
    r.cosband = t.cosband;
    r.amprows = t.AmpRow;
    r.ampcols = t.AmpCol;
    r.amplitudes = t.amplitudes;
    r.corkrows = t.CorkRow;
    r.corkcols = t.CorkCol;
    r.corkscrews = t.corkscrews;
    r.realrows = t.RealRow;
    r.realcols = t.RealCol;
    r.Real = t.Real;
    return r;
}

// The inverse of RecordOf except for the reserved bytes, which the tables have no place for.
synth::VandrelTables TablesOf(const CaseCalibration& r) {
    synth::VandrelTables t;
    t.forgetradius = r.forgetradius;
    t.cosband = r.cosband;
    t.AmpRow = r.amprows;
    t.AmpCol = r.ampcols;
    t.amplitudes = r.amplitudes;
    t.CorkRow = r.corkrows;
    t.CorkCol = r.corkcols;
    t.corkscrews = r.corkscrews;
    t.RealRow = r.realrows;
    t.RealCol = r.realcols;
    t.Real = r.Real;
    return t;
}

}  // namespace

CaseFile CaseFileOf(const synth::VandrelCase& c) {
    CaseFile f;
    f.x = c.x;
    f.y = c.y;
    f.cross = c.cross;
    f.crossthickness = c.crossthickness;
    f.images = c.images;
    f.rows = c.rows;
    f.cols = c.cols;
    f.pixels = c.pixels;
    // The bead count comes from x alone; y, the records and the statuses must cover as many beads
    // for ParseCaseFile to accept the file.
    const int32_t beads = static_cast<int32_t>(c.x.size());
    f.xoutrows = f.youtrows = f.zoutrows = c.images;
    f.xoutcols = f.youtcols = f.zoutcols = beads;
    for (const synth::VandrelTables& t : c.calibration) f.calibration.push_back(RecordOf(t));
    f.beadstatus = c.beadstatus;
    // ParseCaseFile refuses a file whose threadsused is empty.
    f.threadsused = {0.0f};
    return f;
}

// Passing the result to CaseFileOf need not give back f: larger output shapes shrink to images x
// beads, and threadsused to one element.
synth::VandrelCase CaseOf(const CaseFile& f) {
    synth::VandrelCase c;
    c.x = f.x;
    c.y = f.y;
    c.cross = f.cross;
    c.crossthickness = f.crossthickness;
    c.images = f.images;
    c.rows = f.rows;
    c.cols = f.cols;
    c.pixels = f.pixels;
    for (const CaseCalibration& r : f.calibration) c.calibration.push_back(TablesOf(r));
    c.beadstatus = f.beadstatus;
    return c;
}
