"""Recordings read back in chunks as they were written: multi-page (compressed and not),
ImageJ hyperstacks, OME-TIFF, BigTIFF, big-endian 16-bit; one channel of files with several;
the frames of files cut short; the frame interval with its unit."""
import re

import numpy as np
import pytest
import tifffile

import beadtrack as bt


def frames(n=23, rows=40, cols=56, dtype=np.uint8, seed=0):
    return np.random.default_rng(seed).integers(0, np.iinfo(dtype).max, (n, rows, cols), dtype=dtype)


def read_all(path, chunk, channel=None):
    with bt.Recording(path, channel) as r:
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
    assert r.frames == r.frames_expected == 23 and not r.truncated
    if name == "ImageJ uint16":
        assert r.frame_interval == pytest.approx(0.01)
    if name == "BigTIFF":
        with tifffile.TiffFile(p) as t:
            assert t.is_bigtiff


def test_imagej_hyperstack_time_and_focus_are_frames_in_file_order(tmp_path):
    a = frames(n=3 * 4, dtype=np.uint16).reshape(3, 4, 40, 56)  # T, Z
    p = tmp_path / "h.tif"
    tifffile.imwrite(p, a, imagej=True, metadata={"axes": "TZYX"})
    r, back, _ = read_all(p, 7)
    assert r.axes == "TZYX" and r.frames == 12
    np.testing.assert_array_equal(back, a.reshape(12, 40, 56))


# Files with channels: how to write one, and its channel axis in the array written.
CHANNEL_FILES = {
    "ImageJ hyperstack TZCYX": (lambda p, a: tifffile.imwrite(p, a, imagej=True, metadata={"axes": "TZCYX"}),
                                (2, 3, 2, 40, 56), 2),
    "channel ahead of time CTYX": (lambda p, a: tifffile.imwrite(p, a, metadata={"axes": "CTYX"}), (3, 6, 40, 56), 0),
    "channel ahead of frames stored as samples": (
        lambda p, a: tifffile.imwrite(p, a, photometric="minisblack", planarconfig="separate",
                                      metadata={"axes": "CTYX"}), (2, 4, 40, 56), 0),
    "OME TCYX compressed": (lambda p, a: tifffile.imwrite(p, a, ome=True, compression="zlib",
                                                          metadata={"axes": "TCYX"}), (5, 3, 40, 56), 1),
    "RGB contiguous": (lambda p, a: tifffile.imwrite(p, a, photometric="rgb"), (4, 40, 56, 3), 3),
    "RGB planar": (lambda p, a: tifffile.imwrite(p, a, photometric="rgb", planarconfig="separate"),
                   (4, 3, 40, 56), 1),
    "RGB contiguous compressed": (lambda p, a: tifffile.imwrite(p, a, photometric="rgb", compression="zlib"),
                                  (4, 40, 56, 3), 3),
    "one RGB image": (lambda p, a: tifffile.imwrite(p, a, photometric="rgb"), (40, 56, 3), 2),
}


@pytest.mark.parametrize("name", list(CHANNEL_FILES))
def test_a_chosen_channel_reads_that_channels_pixels_exactly(tmp_path, name):
    write, shape, axis = CHANNEL_FILES[name]
    a = np.random.default_rng(1).integers(0, 255, shape, dtype=np.uint8)
    p = tmp_path / "c.tif"
    write(p, a)
    with pytest.raises(ValueError, match=f"holds {shape[axis]} channels .*choose one"):
        bt.Recording(p)
    for k in range(shape[axis]):
        want = a.take(k, axis=axis).reshape(-1, 40, 56)
        r, back, _ = read_all(p, 3, channel=k)
        assert r.channel == k and r.frames == want.shape[0]
        np.testing.assert_array_equal(back, want, err_msg=f"channel {k}")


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


def imagej(**meta):
    return lambda p: tifffile.imwrite(p, frames(n=4), imagej=True, metadata={"axes": "TYX", **meta})


def ome(**meta):
    return lambda p: tifffile.imwrite(p, frames(n=4), ome=True, metadata={"axes": "TYX", **meta})


def ome_plane_times(p):
    a = frames(n=4 * 3).reshape(4, 3, 40, 56)  # T, C: planes of a time point one after another
    tifffile.imwrite(p, a, ome=True, metadata={"axes": "TCYX", "Plane": {
        "DeltaT": [float(t) for t in np.repeat(np.arange(4) * 25.0, 3)], "DeltaTUnit": ["ms"] * 12}})


# How the file is written, the interval in seconds, its source.
INTERVALS = {
    "ImageJ in ms": (imagej(finterval=10, tunit="ms"), 0.01, "ImageJ finterval 10 ms"),
    "ImageJ without tunit": (imagej(finterval=0.5), 0.5, r"ImageJ finterval 0.5 s \(no tunit\)"),
    "ImageJ in sec": (imagej(finterval=2, tunit="sec"), 2.0, "ImageJ finterval 2 sec"),
    "ImageJ in escaped micro-seconds": (imagej(finterval=250, tunit="\\u00B5s"), 250e-6, "ImageJ finterval 250"),
    "ImageJ in minutes": (imagej(finterval=1.5, tunit="min"), 90.0, "ImageJ finterval 1.5 min"),
    "ImageJ in an unknown unit": (imagej(finterval=3, tunit="fortnight"), None, "unknown unit 'fortnight'"),
    "ImageJ zero": (imagej(finterval=0), None, "not a positive finite interval"),
    "OME TimeIncrement in ms": (ome(TimeIncrement=10, TimeIncrementUnit="ms"), 0.01, "OME TimeIncrement 10 ms"),
    "OME TimeIncrement without unit": (ome(TimeIncrement=0.25), 0.25, "OME TimeIncrement 0.25 s"),
    "OME DeltaT of planes": (ome_plane_times, 0.025, "OME DeltaT of planes 0 and 3"),
    "write_recording": (lambda p: bt.write_recording(p, frames(n=4), 0.02), 0.02, "ImageJ finterval 0.02 s$"),
    "write_recording BigTIFF": (lambda p: bt.write_recording(p, frames(n=4), 0.02, bigtiff=True), 0.02,
                                "OME TimeIncrement 0.02 s"),
    "no metadata": (lambda p: tifffile.imwrite(p, frames(n=5), metadata=None), None, None),
}


@pytest.mark.parametrize("name", list(INTERVALS))
def test_the_frame_interval_is_read_in_its_unit(tmp_path, name):
    write, seconds, source = INTERVALS[name]
    p = tmp_path / "t.tif"
    write(p)
    with bt.Recording(p, channel=0) as r:
        if seconds is None:
            assert r.frame_interval is None
        else:
            assert r.frame_interval == pytest.approx(seconds, rel=1e-12)
        if source is None:
            assert r.frame_interval_source is None
        else:
            assert r.frame_interval_source is not None
            assert re.search(source, r.frame_interval_source), r.frame_interval_source


def test_write_recording_bigtiff_keeps_frames_and_interval(tmp_path):
    a = frames(n=4)  # as many frames as RGBA has samples: still one page per frame
    p = tmp_path / "b.tif"
    bt.write_recording(p, a, frame_interval=0.125, bigtiff=True)
    with tifffile.TiffFile(p) as t:
        assert t.is_bigtiff and t.is_ome and len(t.pages) == 4
    r, back, _ = read_all(p, 3)
    np.testing.assert_array_equal(back, a)
    assert r.frame_interval == 0.125


def half(p):
    return p.stat().st_size // 2


def inside_tags_of_page(k):
    def where(p):
        with tifffile.TiffFile(p) as t:
            return t.pages[k].offset + 20
    return where


# Files cut short: how to write 10 frames (or 6 of 3 channels), the channel read, where the file
# is cut, the complete frames left and the frames the file still announces (None: unknown).
CUT = {
    "ImageJ (write_recording)": (lambda p, a: bt.write_recording(p, a, 0.01), None, half, 5, 10),
    "ImageJ, 3 channels": (lambda p, a: tifffile.imwrite(p, a, imagej=True, metadata={"axes": "TCYX"}), 1, half,
                           3, 6),
    "plain multi-page": (lambda p, a: tifffile.imwrite(p, a, metadata=None), None, half, 1, None),
    "tifffile shaped": (lambda p, a: tifffile.imwrite(p, a), None, half, 5, 10),
    "tifffile shaped compressed": (lambda p, a: tifffile.imwrite(p, a, compression="zlib"), None, half, 4, 10),
    "compressed, inside a page's tags": (lambda p, a: tifffile.imwrite(p, a, compression="zlib"), None,
                                         inside_tags_of_page(6), 6, 10),
    "BigTIFF (write_recording)": (lambda p, a: bt.write_recording(p, a, 0.01, bigtiff=True), None, half, 1, 10),
    "BigTIFF shaped": (lambda p, a: tifffile.imwrite(p, a, bigtiff=True), None, half, 5, 10),
}


@pytest.mark.parametrize("name", list(CUT))
def test_a_file_cut_short_gives_its_complete_frames_and_says_so(tmp_path, name):
    write, channel, where, left, announced = CUT[name]
    a = frames(n=10, dtype=np.uint16)
    if channel is not None:
        a = a[:6, None].repeat(3, 1) + np.arange(3, dtype=np.uint16)[:, None, None]  # T, C
    p = tmp_path / "cut.tif"
    write(p, a)
    p.write_bytes(p.read_bytes()[:where(p)])
    with bt.Recording(p, channel) as r:
        assert (r.frames, r.frames_expected, r.truncated) == (left, announced, True)
        want = a[:, channel] if channel is not None else a
        np.testing.assert_array_equal(r.read(0, r.frames), want[:left])
        with pytest.raises(ValueError, match=f"{p}.* (ends|is cut short) after {left} complete frames"):
            r.read(left - 1, left + 1)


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
    c = tmp_path / "c.tif"
    tifffile.imwrite(c, np.stack([a, a + 1], 2), imagej=True, metadata={"axes": "TZCYX"})
    np.testing.assert_array_equal(bt.read_stack(c, channel=1), stack + 1)
