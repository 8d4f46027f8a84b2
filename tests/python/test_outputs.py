"""What the commands write: never over one of their inputs, never over an existing file unless
asked, CSV that reads back to the same numbers, NaN wherever a bead was not measured, drift
that does not move when a reference bead is lost, and option values checked before any work."""
import csv
import hashlib

import h5py
import numpy as np
import pytest

import beadtrack as bt
from beadtrack import drift
from beadtrack.tracksfile import COLUMNS
from conftest import cli


def digest(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


@pytest.fixture
def inputs(simulated, calibration, tmp_path):
    """Copies of the recording, Z-stack, calibration and beads file that the commands may not touch."""
    names = ("recording.tif", "zstack.tif", "calibration.h5", "beads.csv")
    for n in names:
        (tmp_path / n).write_bytes((simulated / n).read_bytes())
    return {n: tmp_path / n for n in names}


def test_an_output_naming_an_input_or_an_existing_file_is_refused_before_any_work(inputs, tmp_path):
    rec, zs, cal, beads = (inputs[n] for n in ("recording.tif", "zstack.tif", "calibration.h5", "beads.csv"))
    existing = tmp_path / "existing.h5"
    existing.write_bytes(b"a result of yesterday")
    track = ("track", rec, "--calibration", cal, "--no-progress")
    calibrate = ("calibrate", zs, "--step", 15, "--pixel-size", 100, "--frames-per-slice", 2)
    cases = [(track + ("--out", rec), "is the recording"),
             (track + ("--out", cal), "is the --calibration"),
             (track + ("--out", tmp_path / "t.h5", "--csv", rec), "is the recording"),
             (track + ("--out", tmp_path / "t.h5", "--csv", tmp_path / "t.h5"), "are the same file"),
             (track + ("--out", existing), "exists"),
             (track + ("--out", existing, "--overwrite", "--beads", existing), "is the --beads"),
             (calibrate + ("--out", zs), "is the Z-stack"),
             (calibrate + ("--out", beads, "--beads", beads), "is the --beads"),
             (calibrate + ("--out", existing), "exists"),
             (("find", zs, "--out", zs), "is the image"),
             (("find", zs, "--out", existing), "exists"),
             (("simulate", tmp_path, "--frames", 2, "--slices", 5), "exists")]
    before = {p: digest(p) for p in (*inputs.values(), existing)}
    for args, message in cases:
        p = cli(*args, check=False)
        assert p.returncode == 1 and message in p.stderr and p.stderr.count("\n") == 1, (args, p.stderr)
    assert {p: digest(p) for p in before} == before


def test_overwrite_replaces_an_existing_result(inputs, tmp_path):
    out = tmp_path / "tracks.h5"
    out.write_bytes(b"old")
    cli("track", inputs["recording.tif"], "--calibration", inputs["calibration.h5"], "--out", out, "--overwrite",
        "--no-progress")
    assert bt.Tracks(out).complete
    assert not (tmp_path / "tracks.partial.h5").exists()


def test_csv_reads_back_to_the_same_numbers(simulated, calibration, tmp_path):
    out, path = tmp_path / "t.h5", tmp_path / "t.csv"
    bt.track_recording(simulated / "recording.tif", calibration, out, progress=False, csv=path)
    with h5py.File(out, "a") as f:  # values that six digits would round, and a bead not measured
        f["tracks"]["x_nm_raw"][:2] = [123456.78, 3600.001]
        f["tracks"]["time"][2] = 3600.001
        f["tracks"]["x_px"][3] = np.nan
    bt.write_csv(out, path, overwrite=True)
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    assert rows[0] == list(COLUMNS)
    t = bt.Tracks(out)
    for k, (name, (dtype, _, _)) in enumerate(COLUMNS.items()):
        back = np.array([r[k] for r in rows[1:]], dtype=np.float64).astype(dtype)
        np.testing.assert_array_equal(back, t.columns[name], err_msg=name)


def test_frames_where_a_bead_is_not_measured_are_nan_in_every_column(frames, calibration, tmp_path):
    # The field slides left a pixel a frame: the beads nearest the left edge leave the image.
    slid = np.stack([np.roll(f, -k, axis=1) for k, f in enumerate(frames)])
    rec = tmp_path / "sliding.tif"
    bt.write_recording(rec, slid, frame_interval=0.01)
    out = tmp_path / "t.h5"
    bt.track_recording(rec, calibration, out, progress=False, chunk=1)
    t = bt.Tracks(out)
    lost = t.column("status") == 0
    assert lost[-1].any() and not lost[-1].all() and not lost[0].any()
    for name in ("x_px", "y_px", "z_slice", "x_nm_raw", "z_nm_raw", "x_nm", "y_nm", "z_nm"):
        col = t.column(name)
        assert np.isnan(col[lost]).all() and np.isfinite(col[~lost]).all(), name
    assert (np.diff(lost.astype(int), axis=0) >= 0).all()  # once lost, lost in every later frame


def test_a_lost_reference_bead_moves_no_other_bead():
    rng = np.random.default_rng(2)
    frames, noise = 200, 1.0
    common = np.cumsum(rng.normal(0, 5, frames))  # the stage's drift, nm
    absolute = np.array([1000.0, 24000.0, 9000.0])  # references 0 and 1 far apart, bead 2 tethered
    raw = absolute + common[:, None] + rng.normal(0, noise, (frames, 3))
    raw[120:, 1] = np.nan  # reference 1 lost at frame 120
    origin = drift.first_finite(raw)
    out = drift.corrected(raw, origin, [0, 1])
    step = np.abs(np.diff(out[:, 2]))
    assert step[119] < 8 * noise and step.max() < 8 * noise  # the absolute mean would jump by 11.5 um
    assert np.isnan(out[120:, 1]).all()
    none = raw.copy()
    none[50, :2] = np.nan
    assert np.isnan(drift.corrected(none, origin, [0, 1])[50]).all()


@pytest.mark.parametrize("args, option", [
    (("track", "r.tif", "--calibration", "c.h5", "--reference-count", "-1"), "--reference-count"),
    (("track", "r.tif", "--calibration", "c.h5", "--chunk", "0"), "--chunk"),
    (("track", "r.tif", "--calibration", "c.h5", "--frame-rate", "nan"), "--frame-rate"),
    (("calibrate", "z.tif", "--step", "-15", "--pixel-size", "100"), "--step"),
    (("calibrate", "z.tif", "--step", "15", "--pixel-size", "0"), "--pixel-size"),
    (("calibrate", "z.tif", "--step", "15", "--pixel-size", "100", "--focal-shift", "0"), "--focal-shift"),
    (("find", "z.tif", "--frame", "-2"), "--frame"),
    (("simulate", "d", "--frames", "0"), "--frames"),
])
def test_option_values_are_refused_with_their_name(args, option):
    p = cli(*args, check=False)
    assert p.returncode == 2 and option in p.stderr.splitlines()[-1]


@pytest.mark.parametrize("content", [b"", b"II*\x00\x08\x00\x00\x00", b"not a TIFF file at all"])
def test_a_broken_recording_gives_one_line(calibration, simulated, tmp_path, content):
    rec = tmp_path / "broken.tif"
    rec.write_bytes(content)
    p = cli("track", rec, "--calibration", simulated / "calibration.h5", "--out", tmp_path / "t.h5", check=False)
    assert p.returncode == 1 and p.stderr.count("\n") == 1 and str(rec) in p.stderr, p.stderr
    assert not (tmp_path / "t.h5").exists()


def test_a_recording_cut_short_is_tracked_as_far_as_it_goes_with_a_warning(simulated, calibration, tmp_path):
    whole = (simulated / "recording.tif").read_bytes()
    rec = tmp_path / "cut.tif"
    rec.write_bytes(whole[:len(whole) * 6 // 10])
    out = tmp_path / "t.h5"
    p = cli("track", rec, "--calibration", simulated / "calibration.h5", "--out", out, "--no-progress", check=False)
    assert p.returncode == 1 and p.stderr.startswith("beadtrack track: warning:") and "complete frames" in p.stderr
    t = bt.Tracks(out)
    assert 40 <= t.frames < 50 and np.isfinite(t.column("x_px")).all()
