// A Vandrel batch as a host holds it: a case's arrays in host blocks behind handle cells, with
// the outputs filled with a sentinel so that unwritten elements show. Users link synthtools and
// Vandrel. The same case opens as a tracker session through SessionShape and SessionTables, or
// opened by OpenSession.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "calibtables.h"
#include "hostblocks.h"
#include "samplebatch.h"
#include "vandrel.h"
#include "vandrelsession.h"

using synth::CallBlocks;
using synth::VandrelCase;
using synth::VandrelTables;

constexpr float kUnwritten = -7.0f;

// A case of `images` images of rows x cols pixels, every bead tracked, outputs images x beads.
inline VandrelCase MakeCase(std::vector<int32_t> x, std::vector<int32_t> y, int images, int rows, int cols,
                            std::vector<uint8_t> pixels, std::vector<VandrelTables> tables, int cross,
                            int crossthickness) {
    VandrelCase c;
    const int nb = static_cast<int>(x.size());
    c.x = std::move(x);
    c.y = std::move(y);
    c.cross = cross;
    c.crossthickness = crossthickness;
    c.images = images;
    c.rows = rows;
    c.cols = cols;
    c.pixels = std::move(pixels);
    c.calibration = std::move(tables);
    c.beadstatus.assign(nb, 1);
    return c;
}

// Fills `blocks` from the case: every array a block of its size fields and elements, every
// bead's record a CalibrationRecord whose handles point at its tables, the outputs images x
// beads and one element of threadsused, filled with the sentinel.
void BuildCallBlocks(const VandrelCase& c, CallBlocks& blocks);

struct HostBatch {
    VandrelCase file;
    CallBlocks blocks;
    char errorstring[VANDREL_STATUS_TEXT_MAX + 8];

    explicit HostBatch(VandrelCase c) : file(std::move(c)) {
        BuildCallBlocks(file, blocks);
        std::memset(errorstring, '#', sizeof errorstring);
    }
    HostBatch(std::vector<int32_t> x, std::vector<int32_t> y, int images, int rows, int cols,
              std::vector<uint8_t> pixels, std::vector<VandrelTables> tables, int cross, int crossthickness)
        : HostBatch(MakeCase(std::move(x), std::move(y), images, rows, cols, std::move(pixels),
                             std::move(tables), cross, crossthickness)) {}
    HostBatch(const HostBatch&) = delete;
    HostBatch& operator=(const HostBatch&) = delete;

    // By default the launch shapes of a GPU: the device's limit of threads per block and a warp
    // of 8 x 4 pairs in every pair block.
    int32_t Call(int tpb = 0, int ipb = 8, int bpb = 4, int rip = 1, int rbp = 1) {
        return Vandrel(tpb, ipb, bpb, rip, rbp, &blocks.xcell, &blocks.ycell, file.cross,
                       file.crossthickness, &blocks.imagecell, &blocks.xoutcell, &blocks.youtcell,
                       &blocks.zoutcell, &blocks.beadcalibrationcell, &blocks.beadstatuscell,
                       errorstring, &blocks.threadsusedcell);
    }

    void Track(uint8_t status) {
        for (std::size_t b = 0; b < file.x.size(); ++b) ah_put(blocks.beadstatus.data(), 1, b, &status, 1, 1);
    }

    int beads() const { return static_cast<int>(file.x.size()); }

    // Every block a call may write, with its size fields.
    std::vector<std::vector<unsigned char>> Outputs() const {
        return {blocks.xout, blocks.yout, blocks.zout, blocks.beadstatus, blocks.threadsused};
    }
    static float At(const std::vector<unsigned char>& block, std::size_t i) {
        float v;
        ah_get(block.data(), 2, i, &v, sizeof v, 1);
        return v;
    }
    float X(int i, int b) const { return At(blocks.xout, static_cast<std::size_t>(i) * beads() + b); }
    float Y(int i, int b) const { return At(blocks.yout, static_cast<std::size_t>(i) * beads() + b); }
    float Z(int i, int b) const { return At(blocks.zout, static_cast<std::size_t>(i) * beads() + b); }
    uint8_t Status(int b) const { return blocks.beadstatus[4 + b]; }
    float ThreadsUsed() const {
        float v;
        ah_get(blocks.threadsused.data(), 1, 0, &v, sizeof v, 1);
        return v;
    }
    std::string Text(std::size_t n) const { return std::string(errorstring, n); }
};

// The session shape of a case: its frame size, cross, beads and images per call, default
// launch shapes, 8-bit pixels, no following.
inline VandrelSessionShape SessionShape(const VandrelCase& c) {
    VandrelSessionShape s = VandrelSessionShapeDefaults();
    s.rows = c.rows;
    s.cols = c.cols;
    s.cross = c.cross;
    s.crossthickness = c.crossthickness;
    s.beads = static_cast<int32_t>(c.x.size());
    s.maxframes = c.images;
    return s;
}

// Tables as a session takes them, pointing into `calibration`, which must outlive them: a
// temporary is refused.
inline std::vector<VandrelBeadTables> SessionTables(const std::vector<VandrelTables>& calibration) {
    std::vector<VandrelBeadTables> tables;
    for (const VandrelTables& t : calibration) tables.push_back(synth::View(t));
    return tables;
}
std::vector<VandrelBeadTables> SessionTables(std::vector<VandrelTables>&&) = delete;

struct SessionCloser {
    void operator()(VandrelSession* s) const { VandrelSessionClose(s); }
};
using SessionPtr = std::unique_ptr<VandrelSession, SessionCloser>;

// A session of `shape` on the tables of `calibration`, or null when open refuses; open's
// message goes to `message` either way.
inline SessionPtr OpenSession(const VandrelSessionShape& shape,
                              const std::vector<VandrelTables>& calibration, std::string& message) {
    const std::vector<VandrelBeadTables> tables = SessionTables(calibration);
    VandrelSession* s = nullptr;
    char text[256];
    const bool opened = VandrelSessionOpen(&shape, tables.data(), &s, text, sizeof text) == 0;
    message = text;
    return SessionPtr(opened ? s : nullptr);
}

// Bit for bit, NaN matching NaN.
inline bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}
