"""The command line: python3 -m beadtrack simulate | find | calibrate | track | plot | force. Every
command checks its options and files before any work and ends a failure with one line naming
the problem: status 2 for a bad option, 1 for a bad file or a failed run, 128 + the signal's
number for a run stopped by SIGINT or SIGTERM."""
import argparse
import csv
import logging
import os
import sys
import warnings

import numpy as np


def _at_least(low):
    """An argparse type: an integer of at least `low`."""
    def parse(text):
        try:
            v = int(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"{text!r} is not an integer") from None
        if v < low:
            raise argparse.ArgumentTypeError(f"{v} is below {low}")
        return v
    return parse


def _number(text):
    try:
        v = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a number") from None
    if not np.isfinite(v):
        raise argparse.ArgumentTypeError(f"{text} is not a finite number")
    return v


def _positive(text):
    """An argparse type: a finite number above 0."""
    v = _number(text)
    if v <= 0:
        raise argparse.ArgumentTypeError(f"{text} is not above 0")
    return v


def _not_negative(text):
    """An argparse type: a finite number of at least 0."""
    v = _number(text)
    if v < 0:
        raise argparse.ArgumentTypeError(f"{text} is below 0")
    return v


def _beads_csv(path):
    """(x, y) of the accepted beads of a file that `find` wrote."""
    with open(path, newline="") as f:
        rows = list(csv.DictReader(f))
    if not rows or "x" not in rows[0] or "y" not in rows[0]:
        raise ValueError(f"{path} has no x and y columns")
    try:
        beads = [(float(r["x"]), float(r["y"])) for r in rows if r.get("accepted", "1") in ("1", "True", "true")]
    except (TypeError, ValueError):
        raise ValueError(f"{path}: x and y must be numbers in every row") from None
    if not beads:
        raise ValueError(f"{path} holds no accepted bead")
    return beads


def cmd_simulate(a):
    from .simulate import simulate
    r = simulate(a.outdir, overwrite=a.overwrite, beads=a.beads, frames=a.frames, rows=a.rows, cols=a.cols, slices=a.slices,
                 frames_per_slice=a.frames_per_slice, stuck=a.stuck, photons=a.photons, pixel_size=a.pixel_size,
                 frame_rate=a.frame_rate, cross=a.cross, seed=a.seed, supersample=a.supersample,
                 progress=not a.no_progress, force=a.force, tether=a.tether, exposure=a.exposure, model=a.model)
    i = r["info"]
    print(f"wrote {r['zstack']}: {i['slices']} slices x {i['frames_per_slice']} frames of {i['cols']} x {i['rows']} px, "
          f"slice step {i['slice_step_nm']:g} nm, pixel size {i['pixel_size_nm']:g} nm")
    print(f"wrote {r['recording']}: {i['frames']} frames of {i['beads']} beads at {i['frame_rate']:g} frames/s "
          f"(stuck beads {i['stuck_beads']})")
    print(f"wrote {r['truth']} and {os.path.join(a.outdir, 'simulation.json')}")
    return 0


def cmd_find(a):
    from .find import find_beads
    from .outputs import check_outputs, replacing
    from .recording import Recording
    check_outputs([("--out", a.out)], [("image", a.image)], a.overwrite)
    k = max(a.frames_per_slice, a.average, 1)
    with Recording(a.image, channel=a.channel) as r:
        if not 0 <= a.frame <= r.frames - k:
            raise ValueError(f"--frame {a.frame} with {k} frames averaged is outside the file's 0 .. {r.frames - 1}")
        frames = r.read(a.frame, a.frame + k)
    img = frames.astype(np.float64).mean(0) if k > 1 else frames[0]
    found = find_beads(np.asarray(img), cross=a.cross, period=a.ring_period, threshold=a.threshold,
                       min_distance=a.min_distance, margin=a.margin)
    with replacing(a.out) as partial, open(partial, "w", newline="") as f:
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
    from .outputs import check_outputs
    check_outputs([("--out", a.out)], [("Z-stack", a.zstack), ("--beads", a.beads)], a.overwrite)
    positions = _beads_csv(a.beads) if a.beads else None
    stack = read_stack(a.zstack, channel=a.channel)
    cal = Calibration.from_stack(stack, slice_step=a.step, pixel_size=a.pixel_size, positions=positions,
                                 frames_per_slice=a.frames_per_slice if stack.ndim == 3 else 1, cross=a.cross,
                                 crossthickness=a.crossthickness, forgetradius=a.forgetradius,
                                 ring_period=a.ring_period, focal_shift=a.focal_shift)
    cal.save(a.out, overwrite=a.overwrite)
    how = ("set by --ring-period" if cal.band_choice == "given"
           else f"chosen by held-out Z error among {len(cal.band_candidates)} bands")
    print(f"calibrated {cal.beads} beads over {cal.slices} slices ({cal.frames_per_slice} frames each, "
          f"{cal.slice_step:g} nm steps, focal shift {cal.focal_shift:g})")
    print(f"cross {cal.cross} px; band-pass: ring period {cal.ring_period:.3f} px, half-width {cal.band_halfwidth:.2f} bins, "
          f"forgetradius {cal.forgetradius}, {how}; spectrum peak at {cal.measured_ring_period:.3f} px")
    err = cal.heldout_error_nm
    if np.isfinite(err).any():
        print(f"held-out Z error per bead: median {np.nanmedian(err):.1f} nm, largest {np.nanmax(err):.1f} nm "
              f"(bead {int(np.nanargmax(err))})")
    band = f"band {cal.ring_period:.3f} px / {cal.band_halfwidth:.2f} bins / forgetradius {cal.forgetradius}"
    for b, lookup in enumerate(cal.lookup):
        print(f"  bead {b} at ({cal.positions[b, 0]}, {cal.positions[b, 1]}): {lookup} lookup, {band}, "
              f"held-out Z error {err[b]:.1f} nm")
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


def _reference_option(text):
    if text == "auto":
        return "auto"
    if text == "none":
        return None
    try:
        return [int(v) for v in text.split(",")]
    except ValueError:
        raise ValueError(f"--reference must be auto, none or bead indices like 0,3, not {text!r}") from None


# Options a resumed run takes from its file, with the defaults of a new run.
_RUN_OPTIONS = {"beads": None, "chunk": 100, "frame_rate": None, "reference": "auto", "reference_count": 2,
                "lateral": "crossarm"}


def _run_options(a):
    """The settings of a new run, or a refusal of any given with --resume."""
    given = [k for k in _RUN_OPTIONS if getattr(a, k) is not None]
    if a.resume:
        if given:
            raise ValueError("--resume continues with the settings the file records: leave out "
                             + ", ".join("--" + k.replace("_", "-") for k in given))
        return None
    o = {k: (getattr(a, k) if getattr(a, k) is not None else d) for k, d in _RUN_OPTIONS.items()}
    o["beads"] = _beads_csv(o["beads"]) if o["beads"] else None
    o["reference"] = _reference_option(o["reference"])
    return o


def cmd_track(a):
    from .outputs import check_outputs
    from .recording import Recording
    from .tracking import resume_tracking, track_recording
    from .tracksfile import Tracks
    if a.resume and not os.path.exists(a.out):
        raise ValueError(f"--resume: {a.out} does not exist")
    outputs = [("--csv", a.csv)] + ([] if a.resume else [("--out", a.out)])
    check_outputs(outputs, [("recording", a.recording), ("--calibration", a.calibration), ("--beads", a.beads)],
                  a.overwrite)
    options = _run_options(a)
    timings = {}
    with Recording(a.recording, channel=a.channel) as rec:
        if rec.truncated:
            announced = rec.frames_expected if rec.frames_expected is not None else "an unknown number"
            print(f"beadtrack track: warning: {a.recording} ends after {rec.frames} complete frames of the "
                  f"{announced} it announces: tracking those", file=sys.stderr)
        common = dict(progress=not a.no_progress, csv=a.csv, timings=timings)
        if a.resume:
            ref = resume_tracking(rec, a.calibration, a.out, overwrite=a.overwrite, **common)
        else:
            ref = track_recording(rec, a.calibration, a.out, overwrite=a.overwrite, **common, **options)
        truncated = rec.truncated
    tracks = Tracks(a.out)
    lost = int((tracks.column("status")[-1] == 0).sum())
    print(f"tracked {tracks.beads} beads in {tracks.frames} frames: reading {timings['read']:.2f} s, "
          f"tracking {timings['track']:.2f} s; {lost} beads lost")
    if tracks.time_unit != "s":
        print(f"no frame rate in {a.recording}'s metadata and none given (--frame-rate): time is in frames")
    chosen = "proposed: smallest excursion" if tracks.attrs["reference_choice"] == "auto" else "given"
    print(f"reference beads {ref} ({chosen})" if ref else "no reference beads: no drift correction")
    print(f"wrote {a.out}" + (f" and {a.csv}" if a.csv else ""))
    return 1 if truncated else 0


def cmd_plot(a):
    from .plots import plot_all
    for p in plot_all(a.tracks, a.outdir, a.calibration, a.bead, overwrite=a.overwrite):
        print(f"wrote {p}")
    return 0


def _force_line(t, rows):
    """One bead's line: its extension, then per axis the force from the spectrum and the Allan
    variance with the corner frequency, then its warnings."""
    r0 = rows[0]
    parts = [f"bead {t['bead'][r0]}: extension {t['extension'][r0]:.0f} ± {t['extension_std'][r0]:.0f} nm"]
    for r in rows:
        pulled = " (pulled)" if t["pulled"][r] else ""
        parts.append(f"{t['axis'][r]}{pulled}: F {t['F_psd'][r]:.3g} ± {t['F_psd_err'][r]:.2g} pN (spectrum), "
                     f"{t['F_allan'][r]:.3g} ± {t['F_allan_err'][r]:.2g} pN (Allan), "
                     f"f_c {t['fc_psd'][r]:.3g} ± {t['fc_psd_err'][r]:.2g} Hz")
    notes = [f"{t['axis'][r]}: {t['warnings'][r]}" for r in rows if t["warnings"][r]]
    return "; ".join(parts) + ("".join(f"\n  warning: {n}" for n in notes))


def _write_force_csv(t, path):
    from .force import TABLE
    from .outputs import replacing
    with replacing(path) as partial, open(partial, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(TABLE)
        for i in range(len(t["bead"])):
            w.writerow([t[k][i] for k in TABLE])


def cmd_force(a):
    from .force import force, traces
    from .outputs import check_outputs, replacing
    from .plots import plot_force_bead, plot_force_extension
    from .tracksfile import Tracks
    tracks = Tracks(a.tracks)
    beads = [b for b in range(tracks.beads) if b not in tracks.reference]
    pngs = [] if a.outdir is None else [os.path.join(a.outdir, f"force_bead{b}.png") for b in beads]
    pngs += [] if a.outdir is None else [os.path.join(a.outdir, "force_extension.png")]
    check_outputs([("--csv", a.csv)] + [(os.path.basename(p), p) for p in pngs], [("tracks file", a.tracks)],
                  a.overwrite)
    zero = None if a.zero is None else [float(v) for v in a.zero.split(",")]
    options = dict(exposure=a.exposure, length=a.tether, radius=a.radius, temperature=a.temperature, pull_axis=a.pull_axis,
                   zero=zero, frame_rate=a.frame_rate)
    t = force(tracks, **options)
    for b in beads:
        print(_force_line(t, np.flatnonzero(t["bead"] == b)))
    if a.csv:
        _write_force_csv(t, a.csv)
        print(f"wrote {a.csv}")
    if pngs:
        x, y, ext, rate, _ = traces(tracks, zero=zero)
        rate = a.frame_rate or rate
        os.makedirs(a.outdir, exist_ok=True)
        for b, p in zip(beads, pngs):
            with replacing(p) as partial:
                plot_force_bead((x[:, b], y[:, b], ext[:, b]), rate, a.exposure or 1 / rate, t,
                                np.flatnonzero(t["bead"] == b), partial)
        with replacing(pngs[-1]) as partial:
            plot_force_extension(t, partial)
        print(f"wrote {len(pngs)} plots in {a.outdir}")
    return 0


def _zero_option(text):
    """An argparse type: one surface height in nm, or one per bead separated by commas."""
    for v in text.split(","):
        _number(v)
    return text


def parser():
    from . import __version__
    from .session import LATERAL_METHODS, backend
    from .simulate import MODELS
    p = argparse.ArgumentParser(prog="beadtrack", description="Bead tracking: from a Z-stack and a recording "
                                "to drift-corrected traces in nanometres.")
    p.add_argument("--version", action="version", version=f"beadtrack {__version__} ({backend()} backend)")
    sub = p.add_subparsers(dest="command", required=True)

    s = sub.add_parser("simulate", help="write a synthetic Z-stack and recording with their truth")
    s.add_argument("outdir")
    s.add_argument("--beads", type=_at_least(1), default=16)
    s.add_argument("--frames", type=_at_least(1), default=200)
    s.add_argument("--rows", type=_at_least(1), default=480)
    s.add_argument("--cols", type=_at_least(1), default=640)
    s.add_argument("--slices", type=_at_least(5), default=100)
    s.add_argument("--frames-per-slice", type=_at_least(1), default=4)
    s.add_argument("--stuck", type=_at_least(0), default=2, help="beads stuck to the surface")
    s.add_argument("--photons", type=_not_negative, default=1000.0, help="per background pixel; 0: no shot noise")
    s.add_argument("--pixel-size", type=_positive, default=100.0, help="nm")
    s.add_argument("--frame-rate", type=_positive, default=100.0, help="frames per second")
    s.add_argument("--cross", type=_at_least(6), default=64)
    s.add_argument("--supersample", type=_at_least(1), default=None, help="model samples per pixel and axis (default 4)")
    s.add_argument("--seed", type=int, default=1)
    s.add_argument("--model", choices=list(MODELS), default="hologram",
                   help="bead image model (the sphere model's defaults suit pixels of about 250 nm)")
    s.add_argument("--force", type=_positive, default=None,
                   help="pN on each tethered bead, which then moves as on a tether (default: a small random motion)")
    s.add_argument("--tether", type=_positive, default=None,
                   help="tether contour length, nm (with --force; default 1000)")
    s.add_argument("--exposure", type=_positive, default=None,
                   help="camera exposure, s (with --force; default the frame period)")
    s.add_argument("--no-progress", action="store_true")
    s.set_defaults(run=cmd_simulate)

    s = sub.add_parser("find", help="rough bead positions from one frame")
    s.add_argument("image", help="TIFF file")
    s.add_argument("--frame", type=_at_least(0), default=0, help="frame (page) to search")
    s.add_argument("--average", type=_at_least(1), default=1, help="frames from --frame on averaged")
    s.add_argument("--frames-per-slice", type=_at_least(1), default=1, help="the same as --average, for a Z-stack")
    s.add_argument("--cross", type=_at_least(6), default=64)
    s.add_argument("--ring-period", type=_positive, default=None, help="px; measured from the frame by default")
    s.add_argument("--threshold", type=_positive, default=4.0,
                   help="robust deviations of a correlation peak above the frame's median correlation")
    s.add_argument("--min-distance", type=_positive, default=None, help="px (default: cross)")
    s.add_argument("--margin", type=_at_least(0), default=2, help="px beyond the cross kept inside the image")
    s.add_argument("--out", default="beads.csv")
    s.set_defaults(run=cmd_find)

    s = sub.add_parser("calibrate", help="calibration tables from a Z-stack")
    s.add_argument("zstack", help="TIFF file, slice-major")
    s.add_argument("--step", type=_positive, required=True, help="stage step between slices, nm")
    s.add_argument("--pixel-size", type=_positive, required=True, help="nm")
    s.add_argument("--frames-per-slice", type=_at_least(1), default=1)
    s.add_argument("--beads", help="CSV of x, y (as find writes); found in the middle slice if not given")
    s.add_argument("--cross", type=_at_least(6), default=None,
                   help="px (default: chosen among 64, 96 and 128 by held-out Z error)")
    s.add_argument("--crossthickness", type=_at_least(1), default=1)
    s.add_argument("--forgetradius", type=_at_least(0), default=None,
                   help="innermost radial bins left out of Z (default: chosen with the band)")
    s.add_argument("--ring-period", type=_positive, default=None, help="px; overrides the one from the spectrum")
    s.add_argument("--focal-shift", type=_positive, default=1.0, help="factor for the refractive-index mismatch")
    s.add_argument("--out", default="calibration.h5")
    s.set_defaults(run=cmd_calibrate)

    s = sub.add_parser("track", help="track a TIFF recording")
    s.add_argument("recording")
    s.add_argument("--calibration", required=True)
    s.add_argument("--out", default="tracks.h5")
    s.add_argument("--csv", default=None, help="also write the columns to this CSV file")
    s.add_argument("--beads", help="CSV of x, y (as find writes); the calibration's beads by default")
    s.add_argument("--chunk", type=_at_least(1), help="frames per call of the session (default 100)")
    s.add_argument("--frame-rate", type=_positive, help="frames/s (default: the file's; without one, time in frames)")
    s.add_argument("--reference", help="auto (default), none or bead indices like 0,3")
    s.add_argument("--reference-count", type=_at_least(1), help="beads proposed with --reference auto (default 2)")
    s.add_argument("--lateral", choices=list(LATERAL_METHODS),
                   help="how X and Y are measured: cross-arm (default) or quadrant interpolation, "
                        "which has no pull toward whole pixels")
    s.add_argument("--resume", action="store_true",
                   help="continue the incomplete --out from its last flushed frame, with its own settings")
    s.add_argument("--no-progress", action="store_true")
    s.set_defaults(run=cmd_track)

    s = sub.add_parser("plot", help="PNGs of the traces, fractional parts, calibration, held-out Z and Allan deviation")
    s.add_argument("tracks")
    s.add_argument("--calibration", default=None)
    s.add_argument("--outdir", default="plots")
    s.add_argument("--bead", type=_at_least(0), default=0, help="the bead whose calibration profiles are shown")
    s.set_defaults(run=cmd_plot)

    s = sub.add_parser("force", help="force and extension of the tethered beads from their traces")
    s.add_argument("tracks")
    s.add_argument("--tether", type=_positive, default=None,
                   help="pendulum length, nm (default: each bead's extension + --radius)")
    s.add_argument("--radius", type=_positive, default=500.0, help="bead radius, nm")
    s.add_argument("--temperature", type=_positive, default=296.0, help="K")
    s.add_argument("--pull-axis", choices=["x", "y"], default="x", help="the axis the magnets pull along")
    s.add_argument("--exposure", type=_positive, default=None, help="camera exposure, s (default the frame period)")
    s.add_argument("--frame-rate", type=_positive, default=None, help="frames/s (default the tracks file's)")
    s.add_argument("--zero", type=_zero_option, default=None,
                   help="surface height in the tracks' z, nm, one or one per bead (default the reference beads' mean z)")
    s.add_argument("--csv", default=None, help="write the table to this CSV file")
    s.add_argument("--outdir", default=None, help="write each bead's plots and force against extension here")
    s.set_defaults(run=cmd_force)
    for name, command in sub.choices.items():
        command.add_argument("--overwrite", action="store_true",
                             help="replace existing outputs (each only once its new content is complete)")
        if name in ("find", "calibrate", "track"):
            command.add_argument("--channel", type=_at_least(0), default=None,
                                 help="the channel (or colour sample) to read from a multi-channel TIFF")
    return p


def _warn_in_one_line(command):
    """Warnings as one line each, named by the command."""
    def show(message, category, *_args, **_kwargs):
        print(f"beadtrack {command}: warning: {message}", file=sys.stderr)
    return show


def _one_line(e):
    """An error's text on one line (the HDF5 library's run over several)."""
    return " ".join(str(e).split())


def main(argv=None):
    from .tracking import TrackingInterrupted
    a = parser().parse_args(argv)
    # The readers turn what the TIFF library notices into their own messages, one line each.
    logging.getLogger("tifffile").setLevel(logging.CRITICAL)
    with warnings.catch_warnings():
        warnings.showwarning = _warn_in_one_line(a.command)
        try:
            return a.run(a)
        except TrackingInterrupted as e:
            print(f"beadtrack {a.command}: {e}", file=sys.stderr)
            return 128 + e.signum
        except (ValueError, OSError, RuntimeError) as e:
            print(f"beadtrack {a.command}: error: {_one_line(e)}", file=sys.stderr)
            return 1
        except (KeyError, IndexError) as e:  # a file's content that no check foresaw
            print(f"beadtrack {a.command}: error: {type(e).__name__} {_one_line(e)}", file=sys.stderr)
            return 1
