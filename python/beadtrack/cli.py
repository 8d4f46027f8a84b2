"""The command line: python3 -m beadtrack simulate | find | calibrate | track | plot."""
import argparse
import csv
import json
import os
import sys

import numpy as np


def _beads_csv(path):
    """(x, y) of the accepted beads of a file that `find` wrote."""
    with open(path, newline="") as f:
        rows = list(csv.DictReader(f))
    if not rows or "x" not in rows[0] or "y" not in rows[0]:
        raise ValueError(f"{path} has no x and y columns")
    return [(float(r["x"]), float(r["y"])) for r in rows if r.get("accepted", "1") in ("1", "True", "true")]


def cmd_simulate(a):
    from .simulate import simulate
    r = simulate(a.outdir, beads=a.beads, frames=a.frames, rows=a.rows, cols=a.cols, slices=a.slices,
                 frames_per_slice=a.frames_per_slice, stuck=a.stuck, photons=a.photons, pixel_size=a.pixel_size,
                 frame_rate=a.frame_rate, cross=a.cross, seed=a.seed, supersample=a.supersample,
                 progress=not a.no_progress)
    i = r["info"]
    print(f"wrote {r['zstack']}: {i['slices']} slices x {i['frames_per_slice']} frames of {i['cols']} x {i['rows']} px, "
          f"slice step {i['slice_step_nm']:g} nm, pixel size {i['pixel_size_nm']:g} nm")
    print(f"wrote {r['recording']}: {i['frames']} frames of {i['beads']} beads at {i['frame_rate']:g} frames/s "
          f"(stuck beads {i['stuck_beads']})")
    print(f"wrote {r['truth']} and {os.path.join(a.outdir, 'simulation.json')}")
    return 0


def cmd_find(a):
    from .find import find_beads
    from .recording import Recording
    k = max(a.frames_per_slice, a.average, 1)
    with Recording(a.image) as r:
        if not 0 <= a.frame <= r.frames - k:
            raise ValueError(f"--frame {a.frame} with {k} frames averaged is outside the file's 0 .. {r.frames - 1}")
        frames = r.read(a.frame, a.frame + k)
    img = frames.astype(np.float64).mean(0) if k > 1 else frames[0]
    found = find_beads(np.asarray(img), cross=a.cross, period=a.ring_period, threshold=a.threshold,
                       min_distance=a.min_distance, margin=a.margin)
    with open(a.out, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["x", "y", "score", "accepted", "reason"])
        for c in found:
            w.writerow([c.x, c.y, f"{c.score:.2f}", int(c.accepted), c.reason])
    good = [c for c in found if c.accepted]
    print(f"{len(found)} candidates in frame {a.frame} of {a.image}: {len(good)} beads accepted, "
          f"{len(found) - len(good)} rejected")
    for c in found:
        if not c.accepted:
            print(f"  rejected ({c.x}, {c.y}), score {c.score:.1f}: {c.reason}")
    print(f"wrote {a.out}")
    return 0


def cmd_calibrate(a):
    from . import read_stack
    from .calibration import Calibration
    stack = read_stack(a.zstack)
    positions = _beads_csv(a.beads) if a.beads else None
    cal = Calibration.from_stack(stack, slice_step=a.step, pixel_size=a.pixel_size, positions=positions,
                                 frames_per_slice=a.frames_per_slice if stack.ndim == 3 else 1, cross=a.cross,
                                 crossthickness=a.crossthickness, forgetradius=a.forgetradius,
                                 ring_period=a.ring_period, focal_shift=a.focal_shift)
    cal.save(a.out)
    how = "given" if cal.ring_period_overridden else "from the profiles' mean spectrum"
    print(f"calibrated {cal.beads} beads over {cal.slices} slices ({cal.frames_per_slice} frames each, "
          f"{cal.slice_step:g} nm steps, focal shift {cal.focal_shift:g})")
    print(f"ring period {cal.ring_period:.3f} px (frequency {cal.ring_frequency:.4f} /px) {how}; "
          f"spectrum peak at {cal.measured_ring_period:.3f} px")
    spread = np.nanmax(np.abs(cal.centres - cal.smoothed), axis=1).max()
    print(f"largest distance of a slice's measured centre from the smoothed centre: {spread:.3f} px")
    for b in range(cal.beads):
        flat = cal.flat_ranges(b)
        if flat:
            print(f"  bead {b} at ({cal.positions[b, 0]}, {cal.positions[b, 1]}): flat z ranges (slices) {flat}")
    if not any(cal.flat_ranges(b) for b in range(cal.beads)):
        print("no flat z range in any bead's tables")
    print(f"wrote {a.out}")
    return 0


def cmd_track(a):
    import h5py
    from .tracking import track_recording
    beads = _beads_csv(a.beads) if a.beads else None
    if a.reference == "auto":
        reference = "auto"
    elif a.reference == "none":
        reference = None
    else:
        try:
            reference = [int(v) for v in a.reference.split(",")]
        except ValueError:
            raise ValueError(f"--reference must be auto, none or bead indices like 0,3, not {a.reference!r}") from None
    timings = {}
    ref = track_recording(a.recording, a.calibration, a.out, beads=beads, chunk=a.chunk,
                          progress=not a.no_progress, frame_rate=a.frame_rate, reference=reference,
                          reference_count=a.reference_count, csv=a.csv, timings=timings, lateral=a.lateral)
    with h5py.File(a.out, "r") as f:  # the counts and the last frame's statuses, not every column
        frames, beads = int(f.attrs["frames"]), int(f.attrs["beads"])
        lost = int((f["tracks"]["status"][-beads:] == 0).sum())
    print(f"tracked {beads} beads in {frames} frames: reading {timings['read']:.2f} s, "
          f"tracking {timings['track']:.2f} s; {lost} beads lost")
    print(f"reference beads {ref} ({'proposed: smallest excursion' if reference == 'auto' else 'given'})"
          if ref else "no reference beads: no drift correction")
    print(f"wrote {a.out}" + (f" and {a.csv}" if a.csv else ""))
    return 0


def cmd_plot(a):
    from .plots import plot_all
    for p in plot_all(a.tracks, a.outdir, a.calibration, a.bead):
        print(f"wrote {p}")
    return 0


def parser():
    p = argparse.ArgumentParser(prog="beadtrack", description="Bead tracking: from a Z-stack and a recording "
                                "to drift-corrected traces in nanometres.")
    sub = p.add_subparsers(dest="command", required=True)

    s = sub.add_parser("simulate", help="write a synthetic Z-stack and recording with their truth")
    s.add_argument("outdir")
    s.add_argument("--beads", type=int, default=16)
    s.add_argument("--frames", type=int, default=200)
    s.add_argument("--rows", type=int, default=480)
    s.add_argument("--cols", type=int, default=640)
    s.add_argument("--slices", type=int, default=100)
    s.add_argument("--frames-per-slice", type=int, default=4)
    s.add_argument("--stuck", type=int, default=2, help="beads stuck to the surface")
    s.add_argument("--photons", type=float, default=1000.0, help="per background pixel; 0: no shot noise")
    s.add_argument("--pixel-size", type=float, default=100.0, help="nm")
    s.add_argument("--frame-rate", type=float, default=100.0, help="frames per second")
    s.add_argument("--cross", type=int, default=64)
    s.add_argument("--supersample", type=int, default=None, help="model samples per pixel and axis (default 4)")
    s.add_argument("--seed", type=int, default=1)
    s.add_argument("--no-progress", action="store_true")
    s.set_defaults(run=cmd_simulate)

    s = sub.add_parser("find", help="rough bead positions from one frame")
    s.add_argument("image", help="TIFF file")
    s.add_argument("--frame", type=int, default=0, help="frame (page) to search")
    s.add_argument("--average", type=int, default=1, help="frames from --frame on averaged")
    s.add_argument("--frames-per-slice", type=int, default=1, help="the same as --average, for a Z-stack")
    s.add_argument("--cross", type=int, default=64)
    s.add_argument("--ring-period", type=float, default=None, help="px; measured from the frame by default")
    s.add_argument("--threshold", type=float, default=8.0, help="correlation peak over the frame's median")
    s.add_argument("--min-distance", type=float, default=None, help="px (default: cross)")
    s.add_argument("--margin", type=int, default=2, help="px beyond the cross kept inside the image")
    s.add_argument("--out", default="beads.csv")
    s.set_defaults(run=cmd_find)

    s = sub.add_parser("calibrate", help="calibration tables from a Z-stack")
    s.add_argument("zstack", help="TIFF file, slice-major")
    s.add_argument("--step", type=float, required=True, help="stage step between slices, nm")
    s.add_argument("--pixel-size", type=float, required=True, help="nm")
    s.add_argument("--frames-per-slice", type=int, default=1)
    s.add_argument("--beads", help="CSV of x, y (as find writes); found in the middle slice if not given")
    s.add_argument("--cross", type=int, default=64)
    s.add_argument("--crossthickness", type=int, default=1)
    s.add_argument("--forgetradius", type=int, default=6)
    s.add_argument("--ring-period", type=float, default=None, help="px; overrides the one from the spectrum")
    s.add_argument("--focal-shift", type=float, default=1.0, help="factor for the refractive-index mismatch")
    s.add_argument("--out", default="calibration.h5")
    s.set_defaults(run=cmd_calibrate)

    s = sub.add_parser("track", help="track a TIFF recording")
    s.add_argument("recording")
    s.add_argument("--calibration", required=True)
    s.add_argument("--out", default="tracks.h5")
    s.add_argument("--csv", default=None, help="also write the columns to this CSV file")
    s.add_argument("--beads", help="CSV of x, y (as find writes); the calibration's beads by default")
    s.add_argument("--chunk", type=int, default=100, help="frames per call of the session")
    s.add_argument("--frame-rate", type=float, default=None, help="frames/s (default: the file's, else 1)")
    s.add_argument("--reference", default="auto", help="auto, none or bead indices like 0,3")
    s.add_argument("--reference-count", type=int, default=2, help="beads proposed with --reference auto")
    s.add_argument("--lateral", choices=["crossarm", "quadrant"], default="crossarm",
                   help="how X and Y are measured: cross-arm (default) or quadrant interpolation, "
                        "which has no pull toward whole pixels")
    s.add_argument("--no-progress", action="store_true")
    s.set_defaults(run=cmd_track)

    s = sub.add_parser("plot", help="PNGs of the traces, fractional parts, calibration and Allan deviation")
    s.add_argument("tracks")
    s.add_argument("--calibration", default=None)
    s.add_argument("--outdir", default="plots")
    s.add_argument("--bead", type=int, default=0, help="the bead whose calibration profiles are shown")
    s.set_defaults(run=cmd_plot)
    return p


def main(argv=None):
    a = parser().parse_args(argv)
    try:
        return a.run(a)
    except (ValueError, OSError, RuntimeError) as e:
        print(f"beadtrack {a.command}: error: {e}", file=sys.stderr)
        return 1
