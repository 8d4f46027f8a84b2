"""The command line end to end: simulate, find, calibrate, track and plot, with the tracked
positions within what tests/vandrel/accuracy_test allows for shot noise (RMS X and Y below
0.08 px, Z below 0.15 slices), drift corrected by the stuck beads."""
import csv
import json
import os
import shutil
import sys

import numpy as np
import pytest

import beadtrack as bt
from conftest import cli


@pytest.fixture(scope="module")
def tracked(simulated, calibration):
    out = simulated / "tracks.h5"
    p = cli("track", simulated / "recording.tif", "--calibration", simulated / "calibration.h5", "--out", out,
            "--csv", simulated / "tracks.csv", "--chunk", 16, "--no-progress")
    return bt.Tracks(out), p.stdout


def truth_of(simulated, tracks):
    info = json.loads((simulated / "simulation.json").read_text())
    t = np.loadtxt(simulated / "truth.csv", delimiter=",", skiprows=1).reshape(info["frames"], info["beads"], 6)
    start = np.array(info["start_positions"])
    x0, y0 = tracks.column("x_px")[0], tracks.column("y_px")[0]
    match = [int(np.argmin(np.hypot(start[:, 0] - x0[b], start[:, 1] - y0[b]))) for b in range(tracks.beads)]
    return info, t[:, match], match


def rms_to_truth(simulated, tracks):
    """RMS error of X and Y (px) and Z (slices) against the simulation's truth."""
    _, truth, _ = truth_of(simulated, tracks)
    errors = (tracks.column("x_px") - truth[:, :, 2], tracks.column("y_px") - truth[:, :, 3],
              tracks.column("z_slice") - truth[:, :, 4])
    return [float(np.sqrt(np.mean(d ** 2))) for d in errors]


def test_find_accepts_every_bead_and_says_why_it_rejects(simulated, calibration):
    with open(simulated / "beads.csv") as f:
        rows = list(csv.DictReader(f))
    info = json.loads((simulated / "simulation.json").read_text())
    assert sum(r["accepted"] == "1" for r in rows) == info["beads"]
    frame = bt.read_stack(simulated / "zstack.tif")[100].astype(float)
    shifted = np.roll(frame, (0, -int(min(c.x for c in bt.find_beads(frame)) - 10)), (0, 1))
    reasons = [c.reason for c in bt.find_beads(shifted) if not c.accepted]
    assert any("too close to an edge" in r for r in reasons)
    pair = np.hstack([frame[:, :frame.shape[1] // 2], frame[:, :frame.shape[1] // 2]])
    c = bt.find_beads(pair, min_distance=300)
    assert any("too close to the bead at" in x.reason for x in c)


def test_tracked_positions_match_the_truth(simulated, tracked):
    tracks, out = tracked
    assert "tracked 6 beads in 80 frames" in out
    assert (tracks.column("status") == 1).all()
    rms = rms_to_truth(simulated, tracks)
    print("RMS x %.4f px, y %.4f px, z %.4f slices" % tuple(rms))
    assert rms[0] < 0.08 and rms[1] < 0.08 and rms[2] < 0.15
    np.testing.assert_allclose(tracks.column("x_nm_raw"), tracks.column("x_px") * 100.0, rtol=1e-6)
    np.testing.assert_allclose(tracks.column("z_nm_raw"), tracks.column("z_slice") * 15.0, rtol=1e-5)


def test_the_stuck_beads_are_proposed_as_references_and_their_drift_removed(simulated, tracked):
    tracks, _ = tracked
    info, truth, match = truth_of(simulated, tracks)
    assert sorted(match[r] for r in tracks.reference) == sorted(info["stuck_beads"])
    # A tethered bead's corrected trace follows its own motion without the common drift.
    moving = [b for b in range(tracks.beads) if match[b] not in info["stuck_beads"]][0]
    raw, corrected = tracks.column("x_nm_raw")[:, moving], tracks.column("x_nm")[:, moving]
    stuck = [b for b in range(tracks.beads) if match[b] in info["stuck_beads"]][0]
    drift = (truth[:, stuck, 2] - truth[0, stuck, 2]) * 100.0  # nm, common to all beads
    own = (truth[:, moving, 2] - truth[0, moving, 2]) * 100.0 - drift
    assert np.ptp(drift) > 50.0
    error = corrected - corrected[0] - own
    assert np.sqrt(np.mean(error ** 2)) < 10.0  # nm: the drift is gone, the bead's motion kept
    np.testing.assert_allclose(raw - raw[0], own + drift, atol=30.0)
    ref = tracks.column("x_nm")[:, tracks.reference]
    assert np.std(ref - ref[0], axis=0).max() < 10.0  # nm: only the tracking noise is left


def test_quadrant_interpolation_tracks_the_recording_as_closely(simulated, calibration, tmp_path):
    out = tmp_path / "quadrant.h5"
    cli("track", simulated / "recording.tif", "--calibration", simulated / "calibration.h5", "--out", out,
        "--chunk", 16, "--lateral", "quadrant", "--no-progress")
    tracks = bt.Tracks(out)
    rms = rms_to_truth(simulated, tracks)
    print("quadrant: RMS x %.4f px, y %.4f px, z %.4f slices" % tuple(rms))
    assert rms[0] < 0.08 and rms[1] < 0.08 and rms[2] < 0.15
    import h5py
    with h5py.File(out) as f:
        assert f.attrs["lateral"] == "quadrant"


def test_csv_holds_the_fixed_columns(simulated, tracked):
    tracks, _ = tracked
    with open(simulated / "tracks.csv") as f:
        header = f.readline().strip().split(",")
        rows = sum(1 for _ in f)
    assert header == list(bt.COLUMNS)
    assert rows == tracks.frames * tracks.beads
    assert tracks.attrs["format_version"] == 2 and tracks.complete


def test_plot_writes_the_four_pngs(simulated, tracked):
    out = simulated / "plots"
    p = cli("plot", simulated / "tracks.h5", "--calibration", simulated / "calibration.h5", "--outdir", out)
    for name in ("traces.png", "fractional.png", "calibration.png", "allan.png"):
        data = (out / name).read_bytes()
        assert data[:8] == b"\x89PNG\r\n\x1a\n" and len(data) > 10000, name
        assert name in p.stdout


def test_errors_are_one_line_and_a_nonzero_exit(tmp_path):
    p = cli("calibrate", tmp_path / "missing.tif", "--step", 15, "--pixel-size", 100, check=False)
    assert p.returncode == 1
    assert p.stderr.count("\n") == 1 and p.stderr.startswith("beadtrack calibrate: error:")
    p = cli("track", tmp_path / "missing.tif", "--calibration", tmp_path / "c.h5", check=False)
    assert p.returncode == 1 and "error" in p.stderr


def test_the_installed_script_runs():
    script = shutil.which("beadtrack", path=os.path.dirname(sys.executable))
    assert script, "the beadtrack script is not installed beside the interpreter"
    import subprocess
    p = subprocess.run([script, "--help"], capture_output=True, text=True)
    assert p.returncode == 0 and "simulate" in p.stdout


def test_references_given_or_none_and_a_future_tracks_file_refused(simulated, calibration, tmp_path):
    import h5py
    rec = simulated / "recording.tif"
    out = tmp_path / "given.h5"
    assert bt.track_recording(rec, calibration, out, reference=[1], progress=False, chunk=32) == [1]
    t = bt.Tracks(out)
    assert t.reference == [1]
    np.testing.assert_allclose(t.column("x_nm")[:, 1], t.column("x_nm")[0, 1], atol=1e-6)
    none = tmp_path / "none.h5"
    assert bt.track_recording(rec, calibration, none, reference=None, progress=False) == []
    t = bt.Tracks(none)
    np.testing.assert_array_equal(t.column("z_nm"), t.column("z_nm_raw"))
    with pytest.raises(ValueError, match="reference must be at most"):
        bt.track_recording(rec, calibration, tmp_path / "bad.h5", reference=[99], progress=False)
    with h5py.File(none, "a") as f:
        f.attrs["format_version"] = 7
    with pytest.raises(bt.FormatError, match="tracks format version 7, newer than version 2"):
        bt.Tracks(none)
