"""Force and extension from images of known force: recordings of tethered beads simulated at
each force, calibrated, tracked and fitted through the command line and beadtrack.force,
each bead's result set against the simulation's truth.

    python bench/force_validation.py OUTDIR [--forces 0.05,0.5,5,20] [--frames N]

The force must lie within 10 % of the truth (or 2 stated standard errors, whichever is
larger) where the corner frequency is below the Nyquist frequency, the fit must warn where it
is not, and the extension must lie within 20 nm of the truth. Exit status 1 on a failure."""
import argparse
import json
import os
import subprocess
import sys

import numpy as np

import beadtrack as bt
from beadtrack import simulate as sim

TETHER, RATE, EXPOSURE = 1000.0, 100.0, 0.01
# Frames per force: at 0.05 pN 55 corner periods (0.55 Hz) for a force within about 6 %.
FRAMES = {0.05: 10000, 0.5: 3000, 5: 3000, 20: 2000}


def run(*args):
    subprocess.run([sys.executable, "-m", "beadtrack", *map(str, args)], check=True, stdout=subprocess.DEVNULL)


def nearest(points, targets):
    """For each of points (n x 2), the index of the nearest of targets (m x 2)."""
    return np.argmin(np.hypot(*(points[:, None, :] - targets[None, :, :]).transpose(2, 0, 1)), axis=1)


def track(d, force, frames, seed, beads=3, rows=280, cols=320, slices=110):
    """Simulates, calibrates and tracks one recording of `beads` beads, one stuck; (tracks,
    simulation info, the simulation's bead of each tracked bead)."""
    run("simulate", d, "--beads", beads, "--stuck", 1, "--frames", frames, "--rows", rows, "--cols", cols,
        "--slices", slices, "--frames-per-slice", 1, "--seed", seed, "--force", force, "--tether", TETHER,
        "--exposure", EXPOSURE, "--frame-rate", RATE, "--no-progress", "--overwrite")
    info = json.load(open(os.path.join(d, "simulation.json")))
    run("calibrate", os.path.join(d, "zstack.tif"), "--step", info["slice_step_nm"], "--pixel-size",
        info["pixel_size_nm"], "--out", os.path.join(d, "calibration.h5"), "--overwrite")
    cal = bt.Calibration.load(os.path.join(d, "calibration.h5"))
    which = nearest(np.asarray(cal.positions, float), np.asarray(info["start_positions"]))
    reference = [b for b, s in enumerate(which) if s in info["stuck_beads"]]
    run("track", os.path.join(d, "recording.tif"), "--calibration", os.path.join(d, "calibration.h5"), "--out",
        os.path.join(d, "tracks.h5"), "--reference", ",".join(map(str, reference)), "--no-progress", "--overwrite")
    return bt.Tracks(os.path.join(d, "tracks.h5")), info, which


def true_surfaces(d, tracks, info, which):
    """Each tracked bead's surface in the tracks' z and its true mean extension. The
    simulation places every bead at a height of its own in the stack, so the surface under a
    tethered bead is the reference beads' height moved by the true difference between the
    two beads' heights less the bead's true extension."""
    frames, beads = info["frames"], info["beads"]
    truth = np.loadtxt(os.path.join(d, "truth.csv"), delimiter=",", skiprows=1).reshape(frames, beads, 6)
    t = info["tether"]
    params = sim.tether_params(t["force_pN"], t["tether_nm"], t["exposure_s"], info["frame_rate"], t["substeps"])
    step = info["slice_step_nm"]
    stuck_z = truth[:, info["stuck_beads"], 4].mean(axis=1)
    ref_z = np.nanmean(tracks.column("z_nm")[:, tracks.reference])
    zero, extension = np.full(tracks.beads, np.nan), np.full(tracks.beads, np.nan)
    for b, s in enumerate(which):
        if s in info["stuck_beads"]:
            continue
        nm = sim.tether_trace(params, frames, t["bead_seeds"][s])[:, 2]
        zero[b] = ref_z + np.mean(step * (truth[:, s, 4] - stuck_z) - nm)
        extension[b] = nm.mean()
    return zero, extension


def check(table, info, extension):
    """Lines of the comparison and whether every bead passes."""
    t = info["tether"]
    force, fc = t["force_pN"], t["corner_frequency_Hz"]["x"]
    ok, lines = True, []
    for i in range(len(table["bead"])):
        b, beyond = table["bead"][i], fc > RATE / 2
        f, err = table["F_psd"][i], table["F_psd_err"][i]
        good = beyond or abs(f - force) <= max(0.1 * force, 2 * err)
        warned = "beyond the Nyquist" in table["warnings"][i]
        ext_ok = abs(table["extension"][i] - extension[b]) <= 20
        ok &= good and warned == beyond and ext_ok
        lines.append(f"{force:5g} pN bead {b} {table['axis'][i]}: F {f:.4g} ± {err:.2g} (Allan {table['F_allan'][i]:.4g}"
                     f" ± {table['F_allan_err'][i]:.2g}) / {force:g} = {f / force:.3f}; f_c {table['fc_psd'][i]:.4g}"
                     f" ± {table['fc_psd_err'][i]:.2g} / {fc:.4g} Hz; extension {table['extension'][i]:.1f} / "
                     f"{extension[b]:.1f} nm" + ("; warned beyond Nyquist" if warned else "")
                     + ("" if good and warned == beyond and ext_ok else "  FAIL"))
    return ok, lines


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("outdir")
    p.add_argument("--forces", default="0.05,0.5,5,20")
    p.add_argument("--frames", type=int, default=None, help="frames per recording (default per force)")
    p.add_argument("--seed", type=int, default=1)
    a = p.parse_args()
    ok = True
    for force in (float(v) for v in a.forces.split(",")):
        d = os.path.join(a.outdir, f"{force:g}pN")
        tracks, info, which = track(d, force, a.frames or FRAMES.get(force, 6000), a.seed)
        zero, extension = true_surfaces(d, tracks, info, which)
        table = bt.force(tracks, exposure=EXPOSURE, length=TETHER, zero=zero)
        good, lines = check(table, info, extension)
        ok &= good
        print("\n".join(lines), flush=True)
    print("all within bounds" if ok else "some beads out of bounds")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
