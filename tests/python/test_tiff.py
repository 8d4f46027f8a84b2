"""Recordings read back in chunks as they were written: multi-page (compressed and not),
ImageJ hyperstacks, BigTIFF, big-endian 16-bit."""
import numpy as np
import pytest
import tifffile

import beadtrack as bt


def frames(n=23, rows=40, cols=56, dtype=np.uint8, seed=0):
    return np.random.default_rng(seed).integers(0, np.iinfo(dtype).max, (n, rows, cols), dtype=dtype)


def read_all(path, chunk):
    with bt.Recording(path) as r:
        parts = [(s, a.copy()) for s, a in r.chunks(chunk)]
        assert all(a.shape[0] <= chunk for _s, a in parts)
        return r, np.concatenate([a for _s, a in parts]), [s for s, _a in parts]


WRITES = {
    "multi-page uint8": dict(),
    "multi-page uint16 compressed": dict(compression="zlib"),
    "ImageJ uint16": dict(imagej=True, metadata={"axes": "TYX", "finterval": 0.01}),
    "BigTIFF": dict(bigtiff=True),
    "big-endian uint16": dict(byteorder=">"),
}


@pytest.mark.parametrize("name", list(WRITES))
def test_round_trip(tmp_path, name):
    dtype = np.uint16 if "16" in name or "ImageJ" in name else np.uint8
    a = frames(dtype=dtype)
    p = tmp_path / "r.tif"
    tifffile.imwrite(p, a, **WRITES[name])
    r, back, starts = read_all(p, 5)
    assert starts == list(range(0, 23, 5))
    assert back.dtype == np.dtype(dtype) and back.dtype.isnative
    np.testing.assert_array_equal(back, a)
    if name == "ImageJ uint16":
        assert r.frame_interval == pytest.approx(0.01)
    if name == "BigTIFF":
        with tifffile.TiffFile(p) as t:
            assert t.is_bigtiff


def test_imagej_hyperstack_planes_are_frames_in_file_order(tmp_path):
    a = frames(n=3 * 4 * 2, dtype=np.uint16).reshape(3, 4, 2, 40, 56)  # T, Z, C
    p = tmp_path / "h.tif"
    tifffile.imwrite(p, a, imagej=True, metadata={"axes": "TZCYX"})
    r, back, _ = read_all(p, 7)
    assert r.axes == "TZCYX" and r.frames == 24
    np.testing.assert_array_equal(back, a.reshape(24, 40, 56))


def test_writer_streams_frames_and_reader_reads_uncompressed_files_directly(tmp_path):
    a = frames(n=12)
    p = tmp_path / "w.tif"
    bt.write_recording(p, (iter(a), 12, 40, 56, np.uint8), frame_interval=0.5)
    with bt.Recording(p) as r:
        assert r._file is not None  # uncompressed: read straight from the file
        np.testing.assert_array_equal(r.read(3, 9), a[3:9])
        assert r.frame_interval == pytest.approx(0.5)
        with pytest.raises(ValueError, match="outside the recording"):
            r.read(5, 13)


def test_rgb_files_are_refused(tmp_path):
    p = tmp_path / "rgb.tif"
    tifffile.imwrite(p, np.zeros((4, 20, 20, 3), np.uint8), photometric="rgb")
    with pytest.raises(ValueError, match="frames must be planes of Y x X"):
        bt.Recording(p)


def test_a_z_stack_hyperstack_reads_as_slices_of_frames(tmp_path):
    a = frames(n=3 * 5, dtype=np.uint16).reshape(3, 5, 40, 56)  # T (frames per slice), Z
    p = tmp_path / "z.tif"
    tifffile.imwrite(p, a, imagej=True, metadata={"axes": "TZYX"})
    stack = bt.read_stack(p)
    assert stack.shape == (5, 3, 40, 56)
    np.testing.assert_array_equal(stack, a.transpose(1, 0, 2, 3))
    plain = tmp_path / "plain.tif"
    tifffile.imwrite(plain, a.reshape(15, 40, 56))
    assert bt.read_stack(plain).shape == (15, 40, 56)
