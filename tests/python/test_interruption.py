"""Runs of `track` stopped part way, as a lab's overnight run may be: SIGINT and SIGTERM end it
with one line and a flushed file marked incomplete, SIGKILL leaves a file that opens and holds
every frame flushed before the kill, and `--resume` completes either to the file an
uninterrupted run writes. A full disk ends a run with one line and status 1 and leaves the
earlier file intact."""
import os
import signal
import subprocess
import sys
import time
import warnings

import h5py
import numpy as np
import pytest

import beadtrack as bt
from beadtrack.session import Session
from beadtrack.tracking import TrackingInterrupted, resume_tracking
from beadtrack.tracksfile import COLUMNS, IncompleteTracksWarning
from conftest import cli

CHUNK = 4

# The command line with every session call slowed down, so that a signal reliably lands in
# the middle of a run of 80 frames.
SLOW_CLI = """
import sys, time
import beadtrack.session
track = beadtrack.session.Session.track
def slow(self, *args, **kwargs):
    time.sleep(0.04)
    return track(self, *args, **kwargs)
beadtrack.session.Session.track = slow
from beadtrack.cli import main
sys.exit(main(sys.argv[1:]))
"""


@pytest.fixture(scope="module")
def whole(simulated, calibration, tmp_path_factory):
    """The columns of an uninterrupted run."""
    out = tmp_path_factory.mktemp("whole") / "tracks.h5"
    cli("track", simulated / "recording.tif", "--calibration", simulated / "calibration.h5", "--out", out,
        "--chunk", CHUNK, "--no-progress")
    return read_columns(out)


def read_columns(path):
    with h5py.File(path, "r", swmr=True) as f:
        return {k: f["tracks"][k][()] for k in COLUMNS}, int(f["frames_done"][()]), bool(f["complete"][()])


def frames_done(path):
    try:
        with h5py.File(path, "r", swmr=True) as f:
            return int(f["frames_done"][()])
    except (OSError, KeyError):
        return 0


def start_slow_track(simulated, out, tmp_path, *extra):
    script = tmp_path / "slow_cli.py"
    script.write_text(SLOW_CLI)
    return subprocess.Popen([sys.executable, str(script), "track", str(simulated / "recording.tif"),
                             "--calibration", str(simulated / "calibration.h5"), "--out", str(out),
                             "--chunk", str(CHUNK), "--no-progress", *extra],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, stdin=subprocess.DEVNULL)


def stop_after(p, out, frames, signum):
    """Sends `signum` once the file holds at least `frames` frames."""
    deadline = time.monotonic() + 60
    while frames_done(out) < frames and p.poll() is None and time.monotonic() < deadline:
        time.sleep(0.01)
    assert p.poll() is None, f"the run ended before the signal:\n{p.stderr.read()}"
    p.send_signal(signum)
    stdout, stderr = p.communicate(timeout=60)
    return p.returncode, stderr


def assert_rows_equal(got, want, rows):
    for k in COLUMNS:
        np.testing.assert_array_equal(got[k][rows], want[k][rows], err_msg=k)


@pytest.mark.parametrize("signum", [signal.SIGINT, signal.SIGTERM, signal.SIGKILL], ids=lambda s: s.name)
def test_a_stopped_run_holds_its_flushed_frames_and_resumes_to_the_uninterrupted_file(
        simulated, whole, tmp_path, signum):
    want, nf, _ = whole
    nb = want["bead"].size // nf
    at = CHUNK * int(np.random.default_rng(int(signum)).integers(2, 12))
    out = tmp_path / "tracks.h5"
    code, stderr = stop_after(start_slow_track(simulated, out, tmp_path), out, at, signum)
    got, done, complete = read_columns(out)
    assert not complete and at <= done < nf and done % CHUNK == 0
    if signum == signal.SIGKILL:
        assert code == -signal.SIGKILL
    else:
        assert code == 128 + signum
        assert stderr.count("\n") == 1 and f"after {done} of {nf} frames" in stderr and "--resume" in stderr
    measured = [k for k in COLUMNS if not k.endswith("_nm")]  # drift correction waits for every frame
    for k in measured:
        np.testing.assert_array_equal(got[k][:done * nb], want[k][:done * nb], err_msg=k)
    assert np.isnan(got["x_px"][done * nb:]).all() and (got["status"][done * nb:] == 0).all()
    with pytest.warns(IncompleteTracksWarning, match=f"after {done} of {nf} frames"):
        assert bt.Tracks(out).frames == done
    p = cli("plot", out, "--outdir", tmp_path / "plots")
    assert "incomplete" in p.stderr
    cli("track", simulated / "recording.tif", "--calibration", simulated / "calibration.h5", "--out", out,
        "--resume", "--no-progress")
    got, done, complete = read_columns(out)
    assert complete and done == nf
    assert_rows_equal(got, want, slice(None))
    assert not os.path.exists(tmp_path / "tracks.partial.h5")


FAILING_CLI = """
import sys
import beadtrack.session
track = beadtrack.session.Session.track
calls = []
def failing(self, *args, **kwargs):
    calls.append(1)
    if len(calls) == 5:
        raise beadtrack.session.SessionError("out of memory")
    return track(self, *args, **kwargs)
beadtrack.session.Session.track = failing
from beadtrack.cli import main
sys.exit(main(sys.argv[1:]))
"""


def test_a_run_that_fails_part_way_leaves_the_file_it_would_replace(simulated, whole, tmp_path):
    out = tmp_path / "tracks.h5"
    cli("track", simulated / "recording.tif", "--calibration", simulated / "calibration.h5", "--out", out,
        "--chunk", 40, "--no-progress")
    before = out.read_bytes()
    script = tmp_path / "failing_cli.py"
    script.write_text(FAILING_CLI)
    p = subprocess.run([sys.executable, str(script), "track", str(simulated / "recording.tif"), "--calibration",
                        str(simulated / "calibration.h5"), "--out", str(out), "--chunk", str(CHUNK), "--overwrite",
                        "--no-progress"], capture_output=True, text=True, stdin=subprocess.DEVNULL)
    assert p.returncode == 1 and p.stderr == "beadtrack track: error: out of memory\n"
    assert out.read_bytes() == before and sorted(os.listdir(tmp_path)) == ["failing_cli.py", "tracks.h5"]


def test_resume_refuses_what_it_cannot_continue(simulated, calibration, whole, tmp_path):
    out = tmp_path / "tracks.h5"
    code, _ = stop_after(start_slow_track(simulated, out, tmp_path), out, CHUNK, signal.SIGINT)
    assert code == 128 + signal.SIGINT
    other = tmp_path / "other.h5"
    calibration.save(other)
    with h5py.File(other, "a") as f:
        f["Real"][0, 0, 0] += 1
    complete = tmp_path / "complete.h5"
    cli("track", simulated / "recording.tif", "--calibration", simulated / "calibration.h5", "--out", complete,
        "--chunk", 40, "--no-progress")
    rec, cal = simulated / "recording.tif", simulated / "calibration.h5"
    cases = [((rec, "--calibration", other, "--out", out, "--resume"), "another calibration"),
             ((rec, "--calibration", cal, "--out", out, "--resume", "--chunk", 8), "leave out --chunk"),
             ((rec, "--calibration", cal, "--out", complete, "--resume"), "is complete"),
             ((rec, "--calibration", cal, "--out", tmp_path / "none.h5", "--resume"), "does not exist")]
    for args, message in cases:
        p = cli("track", *args, check=False)
        assert p.returncode == 1 and message in p.stderr, (args, p.stderr)


def limited(args, limit, python=False):
    """The command line (or Python code) with files limited to `limit` bytes: writes beyond
    fail as on a full disk."""
    import resource

    def limit_files():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    command = ["-c", args] if python else ["-m", "beadtrack", *map(str, args)]
    return subprocess.run([sys.executable, *command], capture_output=True, text=True, stdin=subprocess.DEVNULL,
                          preexec_fn=limit_files)


def test_a_full_disk_ends_the_run_with_one_line_and_keeps_the_earlier_file(simulated, whole, tmp_path):
    rec, cal = simulated / "recording.tif", simulated / "calibration.h5"
    out, csv = tmp_path / "tracks.h5", tmp_path / "tracks.csv"
    cli("track", rec, "--calibration", cal, "--out", out, "--csv", csv, "--chunk", CHUNK, "--no-progress")
    before = out.read_bytes(), csv.read_bytes()
    p = limited(["track", rec, "--calibration", cal, "--out", out, "--overwrite", "--no-progress"], 40_000)
    assert p.returncode == 1 and p.stderr.count("\n") == 1 and "file-size limit" in p.stderr, p.stderr
    p = limited(f"import beadtrack as bt; bt.write_csv({str(out)!r}, {str(csv)!r}, overwrite=True)", 10_000,
                python=True)
    assert p.returncode == 1 and "File too large" in p.stderr
    assert (out.read_bytes(), csv.read_bytes()) == before
    assert sorted(os.listdir(tmp_path)) == ["tracks.csv", "tracks.h5"]
    p = limited(["calibrate", simulated / "zstack.tif", "--step", 15, "--pixel-size", 100, "--frames-per-slice", 2,
                 "--beads", simulated / "beads.csv", "--out", tmp_path / "cal.h5"], 100_000)
    assert p.returncode == 1 and p.stderr.count("\n") == 1 and "file-size limit" in p.stderr, p.stderr
    assert not (tmp_path / "cal.h5").exists()


@pytest.fixture
def small_disk(tmp_path):
    """A tmpfs of 2 MB, where this test may mount one."""
    mount = tmp_path / "disk"
    mount.mkdir()
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", str(mount)], capture_output=True).returncode:
        pytest.skip("no tmpfs can be mounted here")
    yield mount
    subprocess.run(["umount", str(mount)], check=True)


def test_a_disk_without_room_for_the_run_is_refused_before_it_starts(simulated, calibration, small_disk):
    (small_disk / "filler").write_bytes(b"x" * 1_500_000)
    out = small_disk / "tracks.h5"
    p = cli("track", simulated / "recording.tif", "--calibration", simulated / "calibration.h5", "--out", out,
            "--no-progress", check=False)
    assert p.returncode == 1 and p.stderr.count("\n") == 1 and "not enough space" in p.stderr, p.stderr
    assert sorted(os.listdir(small_disk)) == ["filler"]


def test_a_run_resumed_while_a_bead_is_searched_for_gives_the_uninterrupted_file(
        frames, calibration, tmp_path, monkeypatch):
    # Bead 0 hidden in frames 20 .. 39: lost there, searched for, measured again from frame 40.
    hidden = frames.copy()
    (x0, y0), h = calibration.positions[0], calibration.cross // 2 + 4
    hidden[20:40, y0 - h:y0 + h, x0 - h:x0 + h] = np.median(frames[0])
    rec = tmp_path / "hidden.tif"
    bt.write_recording(rec, hidden, frame_interval=0.01)
    bt.track_recording(rec, calibration, tmp_path / "whole.h5", progress=False, chunk=CHUNK)
    want, nf, _ = read_columns(tmp_path / "whole.h5")
    status = want["status"].reshape(nf, -1)[:, 0]
    assert (status[20:40] == 0).all() and (status[:20] == 1).all() and (status[40:] == 1).all()
    calls = []
    track = Session.track

    def interrupted(self, *args, **kwargs):  # SIGINT during the call of frames 24 .. 27
        calls.append(1)
        if len(calls) == 7:
            os.kill(os.getpid(), signal.SIGINT)
        return track(self, *args, **kwargs)

    monkeypatch.setattr(Session, "track", interrupted)
    part = tmp_path / "part.h5"
    with pytest.raises(TrackingInterrupted, match="after 28 of 80 frames"):
        bt.track_recording(rec, calibration, part, progress=False, chunk=CHUNK)
    monkeypatch.undo()
    resume_tracking(rec, calibration, part, progress=False)
    got, done, complete = read_columns(part)
    assert complete and done == nf
    assert_rows_equal(got, want, slice(None))
