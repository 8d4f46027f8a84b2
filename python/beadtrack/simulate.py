"""Synthetic Z-stacks and recordings with their truth, rendered by the bead models of synth/
through library BeadSynth (the models are not re-implemented here)."""
import ctypes
import csv
import json
import os

import numpy as np

from . import _check, _lib

# The model's default calibration stack (synth::ZRange): slice s at height Z0 + s * DZ pixels.
Z0, DZ = 2.0, 0.15

# Most parts averaged per exposure (3 x 10^5 normal deviates per bead and frame): beyond it an
# exposure spans thousands of the bead's relaxation times.
MAX_SUBSTEPS = 100000
MIN_SUBSTEPS = 32  # parts of each exposure, so that a frame holds its blur

# Room kept for a tethered bead's excursions, in standard deviations of its position. At
# 0.05 pN on 1 µm (z spread 9 slices of 15 nm) it nearly fills the default 100-slice stack,
# and about one seed in a hundred of 16 beads x 1000 frames goes beyond it and is refused;
# more slices make room.
REACH = 4.5


#: The image models by name, as library BeadSynth numbers them: "hologram" (a small scatterer's
#: in-line hologram with a dark core, the default) and "sphere" (a large phase sphere seen at low
#: numerical aperture: a disc with few broad rings, its defaults meant for about 250 nm pixels).
MODELS = {_lib.BeadSynthModelName(m).decode(): m for m in range(_lib.C["BEADSYNTH_MODEL_COUNT"])}


def model_params(model="hologram", **overrides):
    """The parameters (BeadSynthParams) of the image model named `model` (see MODELS) with the
    library's defaults."""
    if model not in MODELS:
        raise ValueError(f"model must be one of {', '.join(MODELS)}, not {model!r}")
    p = _lib.BeadSynthParams()
    _lib.BeadSynthDefaults(ctypes.byref(p))
    p.model = MODELS[model]
    for k, v in overrides.items():
        if v is not None:
            setattr(p, k, v)
    return p


def render(params, rows, cols, xyz, window=0, seed=0):
    """One 8-bit frame of rows x cols with beads at xyz (beads x 3: x, y, z in pixels; z may be
    negative for the sphere model, below the focal plane)."""
    rows = _check.integer("rows", rows, 1)
    cols = _check.integer("cols", cols, 1)
    window = _check.integer("window", window, 0)
    xyz = np.ascontiguousarray(xyz, np.float64).reshape(-1, 3)
    out = np.empty((rows, cols), np.uint8)
    message = ctypes.create_string_buffer(_lib.C["BEADSYNTH_MESSAGE_MAX"])
    if _lib.BeadSynthRender(ctypes.byref(params), rows, cols, xyz.ctypes.data, xyz.shape[0], window,
                            int(seed) & (2**64 - 1), out.ctypes.data, message, len(message)) != 0:
        raise ValueError(message.value.decode())
    return out


def _message():
    return ctypes.create_string_buffer(_lib.C["BEADSYNTH_MESSAGE_MAX"])


def tether_params(force, tether=None, exposure=None, frame_rate=100.0, substeps=None):
    """The tethered-bead motion's parameters (BeadSynthTetherParams): the library's defaults
    (1 µm tether, 500 nm bead radius, water at 296 K) with the given force [pN], tether contour
    length [nm], exposure [s] (None: the whole frame period) and frame rate. substeps None
    averages each exposure over at least 32 parts, and parts of at most a tenth of the shortest
    relaxation time: the first keeps the camera's blur of fast motion in the frames' spectrum
    (a single sample per frame has none, however slow the bead), the second keeps the
    average's variance within 0.1% of the continuous one."""
    p = _lib.BeadSynthTetherParams()
    _lib.BeadSynthTetherDefaults(ctypes.byref(p))
    p.force, p.framerate, p.substeps = _check.number("force", force), _check.number("frame rate", frame_rate), 1
    p.exposure = 1.0 / p.framerate if exposure is None else _check.number("exposure", exposure)
    if tether is not None:
        p.tether = _check.number("tether", tether)
    if substeps is None:
        m = tether_motion(p)
        tau = min(m["gammax"] / m["kx"], m["gammaz"] / m["kz"])
        substeps = max(MIN_SUBSTEPS, int(np.ceil(10 * p.exposure / tau)))
        if substeps > MAX_SUBSTEPS:
            raise ValueError(f"an exposure of {p.exposure:g} s is {p.exposure / tau:.0f} relaxation times of the "
                             f"bead at {force:g} pN; a shorter exposure or a lower force is needed")
    p.substeps = _check.integer("substeps", substeps, 1)
    return p


def tether_motion(params):
    """What the motion's parameters imply (BeadSynthTetherMotion) as a dict: persistence
    length, mean extension and height of the bead's centre [nm], stiffnesses kx, kz [pN/nm],
    drags gammax, gammaz [pN s/nm], variances varx, varz [nm^2], corner frequencies fcx, fcz
    [Hz], the exposure average's variance factors blurx, blurz."""
    m = _lib.BeadSynthTetherMotion()
    message = _message()
    if _lib.BeadSynthTetherExpected(ctypes.byref(params), ctypes.byref(m), message, len(message)) != 0:
        raise ValueError(message.value.decode())
    return {name: getattr(m, name) for name, _t in m._fields_}


def tether_trace(params, frames, seed):
    """One tethered bead's exposure-averaged positions, frames x 3 in nm: x, y about the point
    above the anchor, z the tether's extension. The same for the same parameters and seed."""
    frames = _check.integer("frames", frames, 0, 2**31 - 1)
    out = np.empty((frames, 3), np.float64)
    message = _message()
    if _lib.BeadSynthTetherTrace(ctypes.byref(params), frames, int(seed) & (2**64 - 1), out.ctypes.data, message,
                                 len(message)) != 0:
        raise ValueError(message.value.decode())
    return out


def grid_positions(beads, rows, cols, cross, rng, reach=0.0):
    """Beads on a grid of cells across the frame, each near its cell's centre, far enough from
    the edges and from each other for a cross of `cross` pixels while each moves up to `reach`
    pixels from its place."""
    per_row = int(np.ceil(np.sqrt(beads * cols / rows)))
    per_col = int(np.ceil(beads / per_row))
    cw, ch = (cols - cross) / per_row, (rows - cross) / per_col
    if min(cw, ch) < cross + 4 + 2 * reach:
        moving = f" moving {reach:.1f} px" if reach else ""
        raise ValueError(f"{beads} beads with cross {cross}{moving} do not fit in {cols} x {rows} pixels")
    p = []
    for k in range(beads):
        i, j = divmod(k, per_row)
        p.append((cross / 2 + (j + 0.5) * cw + rng.uniform(-2, 2), cross / 2 + (i + 0.5) * ch + rng.uniform(-2, 2)))
    return np.array(p)


def _random_motion(rng, frames, is_stuck):
    """Tethered beads as an Ornstein-Uhlenbeck process of 0.3 px and 4 slices about their
    places, correlated 0.9 from frame to frame; stuck ones stay."""
    beads = len(is_stuck)
    sd = np.where(is_stuck[:, None], [0.0, 0.0, 0.0], [0.3, 0.3, 4.0])
    a = 0.9
    motion = np.zeros((frames, beads, 3))
    m = rng.normal(0, 1, (beads, 3)) * sd
    for f in range(frames):
        m = a * m + np.sqrt(1 - a * a) * rng.normal(0, 1, (beads, 3)) * sd
        motion[f] = m
    return motion


def _tether_motion(rng, frames, is_stuck, params, pixel_size, step_nm):
    """Tethered beads moving as synth/tether.h has them, in px and slices about their places,
    each from a seed of its own; stuck ones stay. The seeds, one per bead, stuck or not."""
    seeds = rng.integers(0, 2**63, len(is_stuck))
    extension = tether_motion(params)["extension"]
    motion = np.zeros((frames, len(is_stuck), 3))
    for b in np.flatnonzero(~is_stuck):
        nm = tether_trace(params, frames, seeds[b])
        motion[:, b, :2] = nm[:, :2] / pixel_size
        motion[:, b, 2] = (nm[:, 2] - extension) / step_nm
    return motion, seeds


def _drift(frames):
    """The stage's slow drift common to all beads: px, px, slices per frame."""
    t = np.arange(frames)
    return np.column_stack([0.8 * t / max(frames - 1, 1) + 0.1 * np.sin(2 * np.pi * t / max(frames, 1)),
                            -0.5 * t / max(frames - 1, 1), 3.0 * np.sin(np.pi * t / max(frames, 1))])


def _check_inside(truth, rows, cols, slices, cross):
    """Every position with its cross inside the frame (as library Vandrel tracks it) and inside
    slices 3 .. slices - 4."""
    h = cross // 2
    x, y, z = truth[:, :, 0], truth[:, :, 1], truth[:, :, 2]
    out = (x < h) | (x > cols - h) | (y < h) | (y > rows - h) | (z < 3) | (z > slices - 4)
    if out.any():
        f, b = np.argwhere(out)[0]
        raise ValueError(f"bead {b} leaves the frame or the stack in frame {f}; use more slices, a larger frame "
                         "or another seed")


def _tether_info(params, m, seeds):
    """The motion's parameters and what they imply, for simulation.json."""
    return {"force_pN": params.force, "tether_nm": params.tether, "bead_radius_nm": params.radius,
            "viscosity_Pa_s": params.viscosity, "temperature_K": params.temperature, "exposure_s": params.exposure,
            "substeps": params.substeps, "persistence_length_nm": m["persistence"], "extension_nm": m["extension"],
            "bead_height_nm": m["height"], "stiffness_pN_per_nm": {"x": m["kx"], "y": m["kx"], "z": m["kz"]},
            "drag_pN_s_per_nm": {"x": m["gammax"], "y": m["gammax"], "z": m["gammaz"]},
            "variance_nm2": {"x": m["varx"], "y": m["varx"], "z": m["varz"]},
            "exposed_variance_nm2": {"x": m["varx"] * m["blurx"], "y": m["varx"] * m["blurx"],
                                     "z": m["varz"] * m["blurz"]},
            "corner_frequency_Hz": {"x": m["fcx"], "y": m["fcx"], "z": m["fcz"]},
            "bead_seeds": [int(s) for s in seeds]}


class _Tether:
    """The tethered-bead motion of one simulation: its parameters, what they imply, and the
    reach of a bead in px and slices (REACH standard deviations and the drift's 1 px and 3
    slices)."""

    def __init__(self, force, tether, exposure, frame_rate, pixel_size, step_nm):
        self.force = force
        self.params = tether_params(force, tether, exposure, frame_rate)
        self.expected = tether_motion(self.params)
        self.reach_xy = REACH * np.sqrt(self.expected["varx"]) / pixel_size + 1
        self.reach_z = REACH * np.sqrt(self.expected["varz"]) / step_nm + 3

    def heights(self, rng, beads, slices):
        """Anchor heights in the middle of the stack, each with room for the reach above and
        below it inside slices 3 .. slices - 4."""
        lo, hi = max(0.3 * slices, 3 + self.reach_z), min(0.7 * slices, slices - 4 - self.reach_z)
        if lo > hi:
            raise ValueError(f"beads at {self.force:g} pN move {self.reach_z:.0f} slices up and down: a stack of "
                             f"{slices} slices does not hold them; use at least {int(np.ceil(2 * self.reach_z + 7))}")
        return rng.uniform(lo, hi, beads)


def _truth(rng, beads, frames, rows, cols, slices, stuck, cross, pixel_size, step_nm, tether):
    """Start positions (px), which beads are stuck, the positions in every frame (frames x
    beads x 3: px, px, slices) and the beads' seeds of the tether's motion (None without it).
    Heights lie in the middle half of the stack, all beads drift together."""
    start = grid_positions(beads, rows, cols, cross, rng, 0.0 if tether is None else tether.reach_xy)
    anchor_z = rng.uniform(0.3 * slices, 0.7 * slices, beads) if tether is None else tether.heights(rng, beads, slices)
    is_stuck = np.zeros(beads, bool)
    is_stuck[rng.choice(beads, min(stuck, beads), replace=False)] = True
    seeds = None
    if tether is None:
        motion = _random_motion(rng, frames, is_stuck)
    else:
        motion, seeds = _tether_motion(rng, frames, is_stuck, tether.params, pixel_size, step_nm)
    truth = np.concatenate([start, anchor_z[:, None]], axis=1)[None] + motion + _drift(frames)[:, None, :]
    if tether is None:
        truth[:, :, 2] = np.clip(truth[:, :, 2], 3, slices - 4)
    else:
        _check_inside(truth, rows, cols, slices, cross)
    return start, is_stuck, truth, seeds


def simulate(outdir, beads=16, frames=200, rows=480, cols=640, slices=100, frames_per_slice=4, stuck=2,
             photons=1000.0, pixel_size=100.0, frame_rate=100.0, cross=64, seed=1, supersample=None,
             progress=True, overwrite=False, force=None, tether=None, exposure=None, model="hologram"):
    """Writes into outdir: zstack.tif (slices x frames_per_slice frames, slice-major, every
    bead at its start position, heights Z0 + s * DZ), recording.tif (beads tethered near
    mid-stack moving randomly, `stuck` of them stuck to the surface, all drifting together),
    truth.csv (frame, bead, x, y in px, z in slices) and simulation.json (the settings, the
    slice step and pixel size in nm). Without a force the tethered beads wander a fraction of
    a pixel and a few slices; with a force [pN] they move as beads of 500 nm radius in water
    on a tether of `tether` nm (default 1000) seen through an exposure of `exposure` s
    (default the whole frame period), synth/tether.h's model, and simulation.json holds its
    parameters and expected variances and corner frequencies. Each frame is drawn with the
    beads at their exposure-averaged positions, by the image model `model` (see MODELS).
    Existing files of those names are replaced only with overwrite=True, each once its new
    content is complete. Returns the paths."""
    from tqdm import tqdm
    from .outputs import check_outputs, replacing
    from .recording import write_recording
    names = ("zstack.tif", "recording.tif", "truth.csv", "simulation.json")
    check_outputs([(n, os.path.join(outdir, n)) for n in names], overwrite=overwrite)
    if force is None and (tether is not None or exposure is not None):
        raise ValueError("a tether length or an exposure needs a force")
    step_nm = DZ * pixel_size
    tethered = None if force is None else _Tether(force, tether, exposure, frame_rate, pixel_size, step_nm)
    rng = np.random.default_rng(seed)
    params = model_params(model, photons=photons, supersample=supersample)
    start, is_stuck, truth, seeds = _truth(rng, beads, frames, rows, cols, slices, stuck, cross, pixel_size, step_nm,
                                           tethered)
    os.makedirs(outdir, exist_ok=True)
    window = cross + cross // 2
    zstack = os.path.join(outdir, "zstack.tif")
    stack_frames = ((render(params, rows, cols, np.column_stack([start, np.full(beads, Z0 + DZ * s)]), window,
                            seed * 1000003 + k) for k, s in enumerate(np.repeat(np.arange(slices), frames_per_slice))))
    stack_frames = tqdm(stack_frames, total=slices * frames_per_slice, desc="z-stack", disable=not progress)
    with replacing(zstack) as partial:
        write_recording(partial, (stack_frames, slices * frames_per_slice, rows, cols, np.uint8))
    recording = os.path.join(outdir, "recording.tif")
    rec_frames = (render(params, rows, cols, np.column_stack([truth[f, :, :2], Z0 + DZ * truth[f, :, 2]]), window,
                         seed * 7919 + 10**9 + f) for f in range(frames))
    rec_frames = tqdm(rec_frames, total=frames, desc="recording", disable=not progress)
    with replacing(recording) as partial:
        write_recording(partial, (rec_frames, frames, rows, cols, np.uint8), frame_interval=1.0 / frame_rate)
    truth_csv = os.path.join(outdir, "truth.csv")
    with replacing(truth_csv) as partial, open(partial, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["frame", "bead", "x", "y", "z", "stuck"])
        for fr in range(frames):
            for b in range(beads):
                w.writerow([fr, b, f"{truth[fr, b, 0]:.6f}", f"{truth[fr, b, 1]:.6f}", f"{truth[fr, b, 2]:.6f}",
                            int(is_stuck[b])])
    info = {"model": model, "beads": beads, "frames": frames, "rows": rows, "cols": cols, "slices": slices,
            "frames_per_slice": frames_per_slice, "pixel_size_nm": pixel_size, "slice_step_nm": step_nm,
            "frame_rate": frame_rate, "photons": photons, "cross": cross, "seed": seed,
            "stuck_beads": [int(b) for b in np.nonzero(is_stuck)[0]],
            "start_positions": start.round(3).tolist()}
    if tethered is not None:
        info["tether"] = _tether_info(tethered.params, tethered.expected, seeds)
    with replacing(os.path.join(outdir, "simulation.json")) as partial, open(partial, "w") as f:
        json.dump(info, f, indent=1)
    return {"zstack": zstack, "recording": recording, "truth": truth_csv, "info": info}
