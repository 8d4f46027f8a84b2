// A small, consistent test-case batch: beads on a flat image with tables that every
// calibration check accepts, so a test can break exactly one field of it.
#pragma once

#include <cstdint>
#include <vector>

#include "casefile.h"

inline CaseCalibration SampleCalibration(int cross, int b) {
    const int slices = 5, radii = cross / 2 - 1;
    CaseCalibration k;
    k.forgetradius = 1;
    k.reserved = {static_cast<unsigned char>(0xA0 + b), 0x01, 0x02, 0xFF};
    for (int i = 0; i < cross - 1; ++i) k.cosband.push_back(0.5f + 0.01f * i + b);
    k.amprows = k.corkrows = k.realrows = slices;
    k.ampcols = k.corkcols = k.realcols = radii;
    for (int i = 0; i < slices * radii; ++i) {
        k.amplitudes.push_back(1.0f + 0.25f * i);
        k.corkscrews.push_back(0.125f * i);
        k.corkscrews.push_back(-0.5f * i - b);
        k.Real.push_back(10.0f - 0.75f * i);
    }
    return k;
}

// `images` images of 32 x 32 pixels with `beads` beads on a diagonal, cross 8.
inline CaseFile SampleCase(int images, int beads) {
    CaseFile c;
    c.cross = 8;
    c.crossthickness = 1;
    c.images = images;
    c.rows = c.cols = 32;
    for (int i = 0; i < images * c.rows * c.cols; ++i)
        c.pixels.push_back(static_cast<uint8_t>(i * 7));
    for (int b = 0; b < beads; ++b) {
        c.x.push_back(10 + 6 * b);
        c.y.push_back(11 + 5 * b);
        c.calibration.push_back(SampleCalibration(c.cross, b));
        c.beadstatus.push_back(1);
    }
    c.xoutrows = c.youtrows = c.zoutrows = images;
    c.xoutcols = c.youtcols = c.zoutcols = beads;
    c.threadsused = {-1.0f};
    return c;
}
