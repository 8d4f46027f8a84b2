"""Hostile input files: recordings, Z-stacks and calibration files that are empty, damaged, cut
short, of another kind or inconsistent are each refused with one ValueError naming the file and
what is wrong with it."""
import re

import h5py
import numpy as np
import pytest
import tifffile

import beadtrack as bt


def frames(n, dtype=np.uint16):
    return np.random.default_rng(2).integers(0, 200, (n, 24, 32), dtype=dtype)


def cut(write):
    """A file written by `write` and cut in half."""
    def build(p):
        write(p)
        data = p.read_bytes()
        p.write_bytes(data[:len(data) // 2])
    return build


def opened(**kw):
    def open_recording(p):
        bt.Recording(p, **kw).close()
    return open_recording


def zero_width(p):
    tifffile.imwrite(p, frames(5), metadata=None)
    with tifffile.TiffFile(p, mode="r+") as t:
        for page in t.pages:
            page.tags["ImageWidth"].overwrite(0)


STACK = bt.read_stack
BOTH = (opened(), STACK)
RGB = np.zeros((4, 3, 24, 32), np.uint8)

# Name: how to write the file, what opens it, what the message says besides the file's name.
TIFF_FILES = {
    "planar RGB": (lambda p: tifffile.imwrite(p, RGB, photometric="rgb", planarconfig="separate"), BOTH,
                   r"axes QSYX .*holds 3 channels \(S\); choose one of channels 0 \.\. 2"),
    "3-channel ImageJ hyperstack": (
        lambda p: tifffile.imwrite(p, frames(12).reshape(4, 3, 24, 32), imagej=True, metadata={"axes": "TCYX"}),
        BOTH, r"axes TCYX .*holds 3 channels \(C\); choose one"),
    "a channel beyond the file's": (
        lambda p: tifffile.imwrite(p, frames(12).reshape(4, 3, 24, 32), imagej=True, metadata={"axes": "TCYX"}),
        (opened(channel=3), lambda p: STACK(p, channel=3)), "channel must be at most 2, not 3"),
    "a channel of a file without channels": (lambda p: bt.write_recording(p, frames(5)),
                                             (opened(channel=1), lambda p: STACK(p, channel=1)),
                                             "channel must be at most 0, not 1"),
    "channels and samples": (lambda p: tifffile.imwrite(p, np.zeros((4, 24, 32, 3), np.uint8), imagej=True,
                                                        photometric="rgb"), BOTH, "at most one channel axis"),
    "empty": (lambda p: p.write_bytes(b""), BOTH, "not a readable TIFF file"),
    "8-byte header, no pages": (lambda p: p.write_bytes(b"II*\0\x08\0\0\0"), BOTH, "TIFF file without images"),
    "random bytes": (lambda p: p.write_bytes(np.random.default_rng(0).bytes(5000)), BOTH,
                     "not a readable TIFF file"),
    "header, then garbage": (lambda p: p.write_bytes(b"II*\0\x08\0\0\0" + np.random.default_rng(0).bytes(500)),
                             BOTH, "not a readable TIFF file"),
    "planes without pixels": (zero_width, BOTH, "holds no pixels"),
    "ImageJ cut in half": (cut(lambda p: bt.write_recording(p, frames(10))), (STACK,),
                           "ends after 5 complete frames of the 10 it announces"),
    "plain multi-page cut in half": (cut(lambda p: tifffile.imwrite(p, frames(10), metadata=None)), (STACK,),
                                     "cut short after 1 complete frames .*unknown"),
    "BigTIFF cut in half": (cut(lambda p: bt.write_recording(p, frames(10), bigtiff=True)), (STACK,),
                            "ends after 1 complete frames of the 10"),
}


def refused(open_file, p, problem):
    with pytest.raises(ValueError) as e:
        open_file(p)
    assert str(p) in str(e.value)
    assert re.search(problem, str(e.value)), str(e.value)


@pytest.mark.parametrize("name", list(TIFF_FILES))
def test_a_hostile_tiff_file_is_refused_naming_it_and_the_problem(tmp_path, name):
    write, openers, problem = TIFF_FILES[name]
    p = tmp_path / "hostile.tif"
    write(p)
    for open_file in openers:
        refused(open_file, p, problem)


def replace(name, value):
    def edit(f):
        del f[name]
        f[name] = value
    return edit


def attribute(name, value):
    def edit(f):
        f.attrs[name] = value
    return edit


def with_nan(name, bead):
    def edit(f):
        a = f[name][()]
        a[bead, 3, 1] = np.nan
        replace(name, a)(f)
    return edit


def sliced(count):
    """Every dataset of beads x slices cut to `count` slices."""
    def edit(f):
        for k in ("centres", "smoothed", "profiles", "Real", "amplitudes", "corkscrews", "flat"):
            replace(k, f[k][:, :count])(f)
    return edit


def extra_position(f):
    replace("positions", np.vstack([f["positions"][()], [[100, 100]]]))(f)


def flipped_lookup(f):
    lookup = list(f.attrs["lookup"])
    lookup[0] = "phase" if lookup[0] == "distance" else "distance"
    f.attrs["lookup"] = lookup


def deleted(name, attrs=False):
    def edit(f):
        del (f.attrs if attrs else f)[name]
    return edit


# Name: how the saved calibration is edited, what the message says besides the file's name.
CALIBRATION_FILES = {
    "one position more than tables": (extra_position, r"dataset centres has shape \((\d+), (\d+), 2\), not "
                                                      r"\(\d+, \2, 2\): .*beads as in positions"),
    "missing dataset": (deleted("Real"), "has no dataset Real"),
    "missing attribute": (deleted("cross", attrs=True), "has no attribute cross"),
    "pixel size NaN": (attribute("pixel_size", np.nan), "attribute pixel_size must be a positive finite number"),
    "pixel size negative": (attribute("pixel_size", -100.0), "attribute pixel_size must be a positive"),
    "pixel size 0": (attribute("pixel_size", 0.0), "attribute pixel_size must be a positive"),
    "slice step negative": (attribute("slice_step", -15.0), "attribute slice_step must be a positive"),
    "focal shift 0": (attribute("focal_shift", 0.0), "attribute focal_shift must be a positive"),
    "ring period infinite": (attribute("ring_period", np.inf), "attribute ring_period must be a positive"),
    "cross odd": (attribute("cross", 63), "attribute cross must be even"),
    "cross too small": (attribute("cross", 4), "attribute cross must be at least 6"),
    "cross not an integer": (attribute("cross", 64.0), "attribute cross must be an integer"),
    "crossthickness 0": (attribute("crossthickness", 0), "attribute crossthickness must be at least 1"),
    "forgetradius past the profile": (attribute("forgetradius", 32), "attribute forgetradius must be at most 31"),
    "forgetradius negative": (attribute("forgetradius", -1), "attribute forgetradius must be at least 0"),
    "frames per slice 0": (attribute("frames_per_slice", 0), "attribute frames_per_slice must be at least 1"),
    "forgetradius that does not fit the tables": (lambda f: attribute("forgetradius", f.attrs["forgetradius"] - 1)(f),
                                                  r"dataset Real has shape \(\d+, \d+, (\d+)\), not \(\d+, \d+, \d+\)"),
    "NaN in a bead's table": (with_nan("Real", 2), "dataset Real holds non-finite values in bead 2's table"),
    "real corkscrews": (lambda f: replace("corkscrews", f["corkscrews"][()].real)(f),
                        "dataset corkscrews must hold complex numbers"),
    "band-pass of another cross": (lambda f: replace("bandpass", f["bandpass"][:31])(f),
                                   r"dataset bandpass has shape \(31,\), not \(63,\)"),
    "flags as numbers": (lambda f: replace("flat", f["flat"][()].astype(np.float32))(f),
                         "dataset flat must hold booleans"),
    "positions not whole": (lambda f: replace("positions", f["positions"][()] + 0.5)(f),
                            "dataset positions must hold integers"),
    "4 slices": (sliced(4), "at least 1 bead and 5 slices"),
    "lookup the amplitudes do not give": (flipped_lookup, "attribute lookup gives bead 0 the '(phase|distance)' lookup, "
                                                          "but its amplitudes give it '(distance|phase)'"),
    "lookup of one bead": (attribute("lookup", ["phase"]), "attribute lookup names 1 lookups, not one for each of"),
}


@pytest.mark.parametrize("name", list(CALIBRATION_FILES))
def test_a_hostile_calibration_file_is_refused_naming_it_and_the_problem(calibration, tmp_path, name):
    edit, problem = CALIBRATION_FILES[name]
    p = tmp_path / "hostile.h5"
    calibration.save(p)
    with h5py.File(p, "a") as f:
        edit(f)
    refused(bt.Calibration.load, p, problem)


def test_a_calibration_file_that_hdf5_cannot_open_is_refused(calibration, tmp_path):
    other = tmp_path / "recording.h5"
    tifffile.imwrite(other, frames(2))
    refused(bt.Calibration.load, other, "cannot be opened as an HDF5 file")
    half = tmp_path / "half.h5"
    calibration.save(half)
    half.write_bytes(half.read_bytes()[:half.stat().st_size // 2])
    refused(bt.Calibration.load, half, "cannot be opened as an HDF5 file.*truncated")


def damaged(data, rng, head):
    """`data` with a few bytes of its first `head` overwritten, or cut at a random length."""
    b = bytearray(data)
    if rng.random() < 0.25:
        return bytes(b[:rng.integers(0, len(b))])
    for i in rng.integers(0, min(head, len(b)), rng.integers(1, 6)):
        b[i] = rng.integers(256)
    return bytes(b)


def opens_or_is_refused_naming_it(open_file, p):
    try:
        open_file(p)
    except ValueError as e:
        assert str(p) in str(e), str(e)


def read_through(p):
    with bt.Recording(p, channel=0) as r:
        for _ in r.chunks(2):
            pass


TIFF_BASES = {
    "ImageJ": lambda p: bt.write_recording(p, frames(5), 0.01),
    "compressed pages": lambda p: tifffile.imwrite(p, frames(5), compression="zlib"),
    "OME with channels": lambda p: tifffile.imwrite(p, frames(6).reshape(3, 2, 24, 32), ome=True,
                                                    metadata={"axes": "TCYX"}),
}


@pytest.mark.parametrize("name", list(TIFF_BASES))
def test_damaged_tiff_bytes_read_or_are_refused_naming_the_file(tmp_path, name):
    base = tmp_path / "base.tif"
    TIFF_BASES[name](base)
    rng = np.random.default_rng(7)
    p = tmp_path / "damaged.tif"
    for _ in range(100):
        p.write_bytes(damaged(base.read_bytes(), rng, 600))
        opens_or_is_refused_naming_it(read_through, p)
        opens_or_is_refused_naming_it(lambda q: STACK(q, channel=0), p)

