// A Vandrel batch held in host blocks, as a host application builds it: every array a block of
// size fields and elements behind a handle cell, one calibration record per bead.
#pragma once

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "vandrel.h"

// One caller-owned block and the cell its handle points to.
struct HostBlock {
    std::vector<unsigned char> bytes;
    // Holds the address of bytes, because a handle is a pointer to a pointer. handle() must run
    // before the cell is of use.
    void* cell = nullptr;

    template <class T>
    T** handle() {
        // Set afresh on every request, since copying a block leaves the copy's cell pointing at
        // the source's bytes. The result points into this object, so the block must stay where it
        // is while the handle is in use.
        cell = bytes.data();
        return reinterpret_cast<T**>(&cell);
    }
    template <class E>
    E at(int ndims, std::size_t i) const {
        E v;
        // Copies the element out, so its address in the byte block need not be aligned for E.
        // ndims must match the count given to MakeBlock, as it decides where the elements begin.
        ah_get(bytes.data(), ndims, i, &v, sizeof v, 1);
        return v;
    }
};

template <class E>
HostBlock MakeBlock(std::vector<int32_t> dims, const std::vector<E>& elements) {
    HostBlock b;
    // The offset of the element after the last is the size of the whole block. It follows from
    // elements.size() and not from dims, so the two may differ: corkscrews hold two floats for
    // each slice and column.
    b.bytes.resize(ah_offset(static_cast<int>(dims.size()), elements.size(), sizeof(E)));
    for (std::size_t d = 0; d < dims.size(); ++d) ah_set_dim(b.bytes.data(), static_cast<int>(d), dims[d]);
    if (!elements.empty())
        ah_put(b.bytes.data(), static_cast<int>(dims.size()), 0, elements.data(), sizeof(E), elements.size());
    return b;
}

// The tables of one bead, as floats (corkscrews interleaved re, im).
struct BeadTables {
    int forgetradius = 0;
    // One shape serves amplitudes, corkscrews and Real; cosband goes by its own length.
    int slices = 0, cols = 0;
    std::vector<float> cosband, amplitudes, corkscrews, Real;
};

struct HostBatch {
    int cross = 64, crossthickness = 1;
    HostBlock x, y, image, xout, yout, zout, cluster, status, threadsused;
    // A deque, because push_back leaves its existing elements in place. The records keep pointers
    // to the cells in these blocks, and a growing vector would move them.
    std::deque<HostBlock> tables;  // cosband, amplitudes, corkscrews, Real of every bead
    // The spare 8 bytes keep filler beyond the longest text, where a write past the limit would
    // show.
    char errorstring[VANDREL_STATUS_TEXT_MAX + 8];

    // A copy's records would still point into the tables of the batch it came from.
    HostBatch(const HostBatch&) = delete;
    HostBatch& operator=(const HostBatch&) = delete;
    HostBatch(const std::vector<int32_t>& bx, const std::vector<int32_t>& by, int images, int rows,
              int cols, const std::vector<uint8_t>& pixels, const std::vector<BeadTables>& beads,
              int cross_, int thickness) {
        cross = cross_;
        crossthickness = thickness;
        const int nb = static_cast<int>(bx.size());
        x = MakeBlock<int32_t>({nb}, bx);
        y = MakeBlock<int32_t>({static_cast<int32_t>(by.size())}, by);
        image = MakeBlock<uint8_t>({images, rows, cols}, pixels);
        // A sentinel that lets a test tell an element never written from a measured or zeroed one.
        const std::vector<float> sentinel(static_cast<std::size_t>(images) * nb, -7.0f);
        xout = MakeBlock<float>({images, nb}, sentinel);
        yout = MakeBlock<float>({images, nb}, sentinel);
        zout = MakeBlock<float>({images, nb}, sentinel);
        status = MakeBlock<uint8_t>({nb}, std::vector<uint8_t>(nb, 1));
        threadsused = MakeBlock<float>({1}, std::vector<float>{-1.0f});
        std::vector<CalibrationRecord> records;
        // The local records may go once copied into cluster, since what they point to lives in
        // tables.
        for (const BeadTables& t : beads) records.push_back(Record(t));
        cluster = MakeBlock<CalibrationRecord>({static_cast<int32_t>(records.size())}, records);
        std::memset(errorstring, '#', sizeof errorstring);
    }

    CalibrationRecord Record(const BeadTables& t) {
        CalibrationRecord r{};
        r.forgetradius = t.forgetradius;
        tables.push_back(MakeBlock<float>({static_cast<int32_t>(t.cosband.size())}, t.cosband));
        // Taken from the stored block: a handle of the temporary would dangle after this
        // statement.
        r.cosband = tables.back().handle<Array1d>();
        tables.push_back(MakeBlock<float>({t.slices, t.cols}, t.amplitudes));
        r.amplitudes = tables.back().handle<Array2d>();
        tables.push_back(MakeBlock<float>({t.slices, t.cols}, t.corkscrews));
        r.corkscrews = tables.back().handle<Array2dComplex>();
        tables.push_back(MakeBlock<float>({t.slices, t.cols}, t.Real));
        r.Real = tables.back().handle<Array2d>();
        return r;
    }

    // Neither sentinels nor statuses are reset here, so a second call starts from what the first
    // one left.
    int32_t Call(int tpb = 0, int ipb = 1, int bpb = 1, int rip = 1, int rbp = 1) {
        return Vandrel(tpb, ipb, bpb, rip, rbp, x.handle<Array1dInt>(), y.handle<Array1dInt>(), cross,
                       crossthickness, image.handle<Image>(), xout.handle<Array2d>(),
                       yout.handle<Array2d>(), zout.handle<Array2d>(), cluster.handle<ArrayCluster>(),
                       status.handle<BoolArray>(), errorstring, threadsused.handle<Array1d>());
    }

    // Read from the size field of x, so changing that field also shifts where X, Y and Z look.
    int beads() const { return ah_dim(x.bytes.data(), 0); }
    float X(int i, int b) const { return xout.at<float>(2, static_cast<std::size_t>(i) * beads() + b); }
    float Y(int i, int b) const { return yout.at<float>(2, static_cast<std::size_t>(i) * beads() + b); }
    float Z(int i, int b) const { return zout.at<float>(2, static_cast<std::size_t>(i) * beads() + b); }
    uint8_t Status(int b) const { return status.at<uint8_t>(1, b); }
    float ThreadsUsed() const { return threadsused.at<float>(1, 0); }
    // The length comes from the caller, as the text has no terminating zero; n may not exceed the
    // size of errorstring.
    std::string Text(std::size_t n) const { return std::string(errorstring, n); }
};
