"""Tethered beads tracked through follow-mode sessions, with and without refine, against the
simulation's truth: 16 beads x 1000 frames on a 1 um tether at several forces, 100 frames a
call, both lateral methods. Prints per force and method the beads lost (with a frame not
measured), the frames not measured, and the X, Y and Z RMS errors against the truth over the
measured frames, beside the same for beads held still (simulate without a force).

    work/venv/bin/python bench/tether_validation.py [--frames 1000] [--beads 16] [--out DIR]
"""
import argparse
import os
import subprocess
import sys
import tempfile

import numpy as np

import beadtrack as bt

FORCES = [None, 0.05, 0.2, 1.0, 10.0]  # pN; None: beads held still


def cli(*args):
    subprocess.run([sys.executable, "-m", "beadtrack", *map(str, args)], check=True, capture_output=True,
                   stdin=subprocess.DEVNULL)


def simulate(d, force, frames, beads):
    # At the lowest force the z spread nearly fills 100 slices.
    slices = 120 if force is not None and force < 0.1 else 100
    args = ["simulate", d, "--beads", beads, "--frames", frames, "--slices", slices, "--stuck", 0, "--overwrite"]
    if force is not None:
        args += ["--force", force, "--tether", 1000]
    cli(*args)
    cli("find", os.path.join(d, "zstack.tif"), "--frame", slices * 2, "--out", os.path.join(d, "beads.csv"),
        "--overwrite")
    # The stack holds simulate's 4 frames per slice: the calibration's slices are then the
    # truth's.
    cli("calibrate", os.path.join(d, "zstack.tif"), "--step", 15, "--pixel-size", 100, "--frames-per-slice", 4,
        "--beads", os.path.join(d, "beads.csv"), "--out", os.path.join(d, "calibration.h5"), "--overwrite")


def truth(d, frames):
    t = np.genfromtxt(os.path.join(d, "truth.csv"), delimiter=",", names=True)
    beads = int(t["bead"].max()) + 1
    out = np.full((frames, beads, 3), np.nan)
    out[t["frame"].astype(int), t["bead"].astype(int)] = np.stack([t["x"], t["y"], t["z"]], axis=1)
    return out


def track(d, cal, lateral, refine, chunk=100):
    import tifffile
    frames = tifffile.imread(os.path.join(d, "recording.tif"))
    out = np.full((len(frames), cal.beads, 3), np.nan)
    with bt.Session(cal.tables(), frames.shape[1], frames.shape[2], cal.cross, chunk, follow=True,
                    lateral=lateral, refine=refine) as s:
        x, y, status = cal.positions[:, 0], cal.positions[:, 1], np.ones(cal.beads, np.uint8)
        for start in range(0, len(frames), chunk):
            block = np.ascontiguousarray(frames[start:start + chunk])
            xo, yo, zo = s.track(block, x, y, status) if start == 0 else s.track(block)
            out[start:start + len(block)] = np.stack([xo, yo, cal.z_slices(zo)], axis=2)
    return out


def errors(measured, true, cal):
    """Beads lost (with a frame not measured), frames not measured, and the RMS of X, Y (px)
    and Z (slices) over measured frames, each bead's constant offset from the truth removed
    (the tables' zero and the bead's centre)."""
    start = true[0, :, :2]
    match = [int(np.argmin(np.hypot(*(start - p).T))) for p in cal.positions]
    diff = measured - true[:, match]
    missing = np.isnan(diff[:, :, 0])
    diff = diff - np.nanmedian(diff, axis=0)
    return int(missing.any(axis=0).sum()), int(missing.sum()), np.sqrt(np.nanmean(diff ** 2, axis=(0, 1)))


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--frames", type=int, default=1000)
    p.add_argument("--beads", type=int, default=16)
    p.add_argument("--out", default=None, help="keep the recordings here")
    a = p.parse_args()
    root = a.out or tempfile.mkdtemp(prefix="tether_validation_")
    print(f"{'force pN':>9} {'lateral':>9} {'refine':>6} {'lost':>4} {'frames':>6} {'X rms px':>9} {'Y rms px':>9} "
          f"{'Z rms sl':>9}   still: {'X':>7} {'Y':>7} {'Z':>7}")
    still = {}
    for force in FORCES:
        d = os.path.join(root, "still" if force is None else f"f{force}")
        os.makedirs(d, exist_ok=True)
        simulate(d, force, a.frames, a.beads)
        cal, true = bt.Calibration.load(os.path.join(d, "calibration.h5")), truth(d, a.frames)
        for lateral in ("crossarm", "quadrant"):
            for refine in (False, True):
                lost, frames, rms = errors(track(d, cal, lateral, refine), true, cal)
                if force is None:
                    still[lateral, refine] = rms
                s = still.get((lateral, refine), [np.nan] * 3)
                print(f"{'still' if force is None else force:>9} {lateral:>9} {int(refine):>6} {lost:>4} {frames:>6} "
                      f"{rms[0]:9.4f} {rms[1]:9.4f} {rms[2]:9.4f}   still: {s[0]:7.4f} {s[1]:7.4f} {s[2]:7.4f}",
                      flush=True)


if __name__ == "__main__":
    main()
