"""The binding against the libraries called directly: a C host compiled here opens a session,
tracks the same frames and calls the Kestrum exports; the package must give the same bits.
The session must also give the bits of the Vandrel export, for padded rows and 16-bit frames."""
import os
import subprocess

import numpy as np
import pytest

import beadtrack as bt
from beadtrack import _lib, exports
from conftest import REPO, c_compiler

HOST = r"""
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "include/vandrelsession.h"
#include "include/kestrum.h"

static void* slurp(const char* path, long* n) {
    FILE* f = fopen(path, "rb"); fseek(f, 0, SEEK_END); *n = ftell(f); fseek(f, 0, SEEK_SET);
    void* p = malloc(*n); if (fread(p, 1, *n, f) != (size_t)*n) exit(3); fclose(f); return p;
}
static void spill(const char* path, const void* p, size_t n) {
    FILE* f = fopen(path, "wb"); fwrite(p, 1, n, f); fclose(f);
}
/* argv: dir frames rows cols beads slices radii cross forgetradius */
int main(int argc, char** argv) {
    if (argc != 10) return 2;
    char p[4096]; long n;
    const char* d = argv[1];
    int frames = atoi(argv[2]), rows = atoi(argv[3]), cols = atoi(argv[4]), beads = atoi(argv[5]);
    int slices = atoi(argv[6]), radii = atoi(argv[7]), cross = atoi(argv[8]), forget = atoi(argv[9]);
    snprintf(p, sizeof p, "%s/frames.bin", d); unsigned char* pixels = slurp(p, &n);
    snprintf(p, sizeof p, "%s/xy.bin", d); int32_t* xy = slurp(p, &n);
    const int32_t x0 = xy[0], y0 = xy[beads]; /* the session in follow mode moves xy on */
    snprintf(p, sizeof p, "%s/real.bin", d); float* real = slurp(p, &n);
    snprintf(p, sizeof p, "%s/amp.bin", d); float* amp = slurp(p, &n);
    snprintf(p, sizeof p, "%s/cork.bin", d); float* cork = slurp(p, &n);
    snprintf(p, sizeof p, "%s/band.bin", d); float* band = slurp(p, &n);
    VandrelBeadTables* t = calloc(beads, sizeof *t);
    for (int b = 0; b < beads; ++b) {
        VandrelBeadTables v = {forget, real + (size_t)b * slices * radii, slices, radii,
                               amp + (size_t)b * slices * radii, slices, radii,
                               cork + (size_t)2 * b * slices * radii, slices, radii, band, cross - 1};
        t[b] = v;
    }
    VandrelSessionShape shape = VandrelSessionShapeDefaults();
    shape.rows = rows; shape.cols = cols; shape.cross = cross; shape.beads = beads; shape.maxframes = frames;
    shape.follow = 1;
    VandrelSession* s = NULL; char message[256];
    if (VandrelSessionOpen(&shape, t, &s, message, sizeof message) != 0) { fprintf(stderr, "%s\n", message); return 4; }
    size_t pairs = (size_t)frames * beads;
    float* out = malloc(3 * pairs * sizeof(float));
    uint8_t* status = malloc(beads);
    for (int b = 0; b < beads; ++b) status[b] = 1;
    if (VandrelSessionTrack(s, pixels, cols, frames, xy, xy + beads, status, out, out + pairs, out + 2 * pairs) != 0)
        return 5;
    snprintf(p, sizeof p, "%s/session.bin", d); spill(p, out, 3 * pairs * sizeof(float));
    snprintf(p, sizeof p, "%s/status.bin", d); spill(p, status, beads);
    VandrelSessionClose(s);

    /* Kestrum's Calibration and RadialProfile on frame 0 as doubles, around bead 0. */
    size_t bytes = 8 + (size_t)rows * cols * 8;
    unsigned char* image = malloc(bytes);
    memcpy(image, &rows, 4); memcpy(image + 4, &cols, 4);
    for (size_t i = 0; i < (size_t)rows * cols; ++i) { double v = pixels[i]; memcpy(image + 8 + 8 * i, &v, 8); }
    void* imagecell = image;
    int half = cross / 2;
    unsigned char* profile = malloc(4 + 8 * half);
    memcpy(profile, &half, 4);
    void* profilecell = profile;
    double res[2 + 2 * 32];
    Calibration(x0, y0, cross, 1, (Array2d**)&imagecell, &res[0], &res[1], (Array1d**)&profilecell);
    snprintf(p, sizeof p, "%s/calibration.bin", d); spill(p, res, 16);
    snprintf(p, sizeof p, "%s/calibration_profile.bin", d); spill(p, profile + 4, 8 * half);
    RadialProfile(cross, (float)res[0], (float)res[1], (Array1d**)&profilecell, (Array2d**)&imagecell);
    snprintf(p, sizeof p, "%s/radial.bin", d); spill(p, profile + 4, 8 * half);
    return 0;
}
"""


@pytest.fixture(scope="module")
def host(tmp_path_factory):
    d = tmp_path_factory.mktemp("host")
    src = d / "host.c"
    src.write_text(HOST)
    exe = d / "host"
    subprocess.run([c_compiler(), "-std=c11", "-O1", f"-I{REPO}", f"-I{REPO}/include", str(src), "-o", str(exe), f"-L{_lib.LIB_DIR}",
                    "-lVandrel", "-lKestrum", f"-Wl,-rpath,{_lib.LIB_DIR}"], check=True)
    return exe


def test_session_and_kestrum_exports_give_the_bits_of_a_c_host(host, calibration, frames, tmp_path):
    cal = calibration
    f = np.ascontiguousarray(frames[:20])
    n, rows, cols = f.shape
    x, y = cal.positions[:, 0].astype(np.int32), cal.positions[:, 1].astype(np.int32)
    radii = cal.Real.shape[2]
    f.tofile(tmp_path / "frames.bin")
    np.concatenate([x, y]).astype(np.int32).tofile(tmp_path / "xy.bin")
    cal.Real.astype(np.float32).tofile(tmp_path / "real.bin")
    cal.amplitudes.astype(np.float32).tofile(tmp_path / "amp.bin")
    cal.corkscrews.astype(np.complex64).tofile(tmp_path / "cork.bin")
    cal.bandpass.astype(np.float32).tofile(tmp_path / "band.bin")
    subprocess.run([str(host), str(tmp_path)] + [str(v) for v in (n, rows, cols, cal.beads, cal.slices, radii, cal.cross,
                    cal.forgetradius)], check=True)
    c = np.fromfile(tmp_path / "session.bin", np.float32).reshape(3, n, cal.beads)
    with bt.Session(cal.tables(), rows, cols, cal.cross, n, follow=True) as s:
        xo, yo, zo = s.track(f, x, y)
        status = s.status.copy()
    np.testing.assert_array_equal(np.stack([xo, yo, zo]), c)
    np.testing.assert_array_equal(status, np.fromfile(tmp_path / "status.bin", np.uint8))

    image = f[0]
    cx, cy, profile = exports.calibration(image, int(x[0]), int(y[0]), cal.cross)
    np.testing.assert_array_equal([cx, cy], np.fromfile(tmp_path / "calibration.bin", np.float64))
    np.testing.assert_array_equal(profile, np.fromfile(tmp_path / "calibration_profile.bin", np.float64))
    radial = exports.radial_profile(image, np.float32(cx), np.float32(cy), cal.cross)
    np.testing.assert_array_equal(radial, np.fromfile(tmp_path / "radial.bin", np.float64))


def test_a_session_gives_the_bits_of_the_vandrel_export(calibration, frames):
    cal = calibration
    f = np.ascontiguousarray(frames[:10])
    x, y = cal.positions[:, 0], cal.positions[:, 1]
    r = exports.vandrel(f, x, y, cal.tables(), cal.cross)
    assert r["message"] == "No_Errors"
    with bt.Session(cal.tables(), f.shape[1], f.shape[2], cal.cross, 10, imagesperblock=1, beadsperblock=1,
                    radimagesperblock=1, radbeadsperblock=1) as s:
        xo, yo, zo = s.track(f, x, y)
    np.testing.assert_array_equal(xo, r["xout"])
    np.testing.assert_array_equal(yo, r["yout"])
    np.testing.assert_array_equal(zo, r["zout"])
    np.testing.assert_array_equal(s.status, r["status"])


def test_padded_rows_and_16_bit_frames_give_the_same_results(calibration, frames):
    cal = calibration
    f = np.ascontiguousarray(frames[:8])
    x, y = cal.positions[:, 0], cal.positions[:, 1]
    n, rows, cols = f.shape
    padded = np.zeros((n, rows, cols + 13), np.uint8)[:, :, :cols]
    padded[...] = f
    assert padded.strides[1] == cols + 13
    wide = f.astype(np.uint16)
    results = []
    for frames_, bits in ((f, 8), (padded, 8), (wide, 16)):
        with bt.Session(cal.tables(), rows, cols, cal.cross, n, pixelbits=bits) as s:
            results.append(np.stack(s.track(frames_, x, y)))
    np.testing.assert_array_equal(results[0], results[1])
    np.testing.assert_array_equal(results[0], results[2])


def test_quadrant_sessions_measure_near_the_cross_arm_centre_with_other_bits(calibration, frames):
    cal = calibration
    f = np.ascontiguousarray(frames[:8])
    x, y = cal.positions[:, 0], cal.positions[:, 1]
    results = {}
    for lateral in bt.LATERAL_METHODS:
        with bt.Session(cal.tables(), f.shape[1], f.shape[2], cal.cross, len(f), lateral=lateral) as s:
            results[lateral] = np.stack(s.track(f, x, y))
            assert (s.status == 1).all()
    cross, quadrant = results["crossarm"], results["quadrant"]
    assert np.isfinite(quadrant).all()
    assert np.abs(quadrant[:2] - cross[:2]).max() < 0.3
    assert np.abs(quadrant[2] - cross[2]).max() < 0.5
    assert not np.array_equal(quadrant[:2], cross[:2])


def test_kestrum_tracks_a_bead_with_tables_built_for_it(simulated, calibration, frames):
    import beadtrack.trackcal as tc
    stack = bt.read_stack(simulated / "zstack.tif")
    stack = stack.reshape(-1, 2, *stack.shape[1:])
    cal = calibration
    x, y = int(cal.positions[0, 0]), int(cal.positions[0, 1])
    real, amp, cork, _, _ = tc.build_tables(stack, x, y, cal.cross, 1, cal.forgetradius, cal.bandpass, "kestrum")
    tables = {"Real": real, "amplitudes": amp, "corkscrews": cork, "bandpass": cal.bandpass,
              "forgetradius": cal.forgetradius}
    with bt.Session(cal.tables(), frames.shape[1], frames.shape[2], cal.cross, 1) as s:
        vx, vy, vz = s.track(np.ascontiguousarray(frames[:1]), cal.positions[:, 0], cal.positions[:, 1])
    index, kx, ky, kz = exports.kestrum(frames[0], x, y, tables, cal.cross)
    assert index >= 0
    assert abs(kx - vx[0, 0]) < 0.02 and abs(ky - vy[0, 0]) < 0.02 and abs(kz - vz[0, 0]) < 0.1
