"""Synthetic Z-stacks and recordings with their truth, rendered by the bead model of synth/
through library BeadSynth (the model is not re-implemented here)."""
import ctypes
import csv
import json
import os

import numpy as np

from . import _check, _lib

# The model's default calibration stack (synth::ZRange): slice s at height Z0 + s * DZ pixels.
Z0, DZ = 2.0, 0.15


def model_params(**overrides):
    """The model's parameters (BeadSynthParams) with the library's defaults."""
    p = _lib.BeadSynthParams()
    _lib.BeadSynthDefaults(ctypes.byref(p))
    for k, v in overrides.items():
        if v is not None:
            setattr(p, k, v)
    return p


def render(params, rows, cols, xyz, window=0, seed=0):
    """One 8-bit frame of rows x cols with beads at xyz (beads x 3: x, y, z in pixels)."""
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


def grid_positions(beads, rows, cols, cross, rng):
    """Beads on a grid of cells across the frame, each near its cell's centre, far enough from
    the edges and from each other for a cross of `cross` pixels."""
    per_row = int(np.ceil(np.sqrt(beads * cols / rows)))
    per_col = int(np.ceil(beads / per_row))
    cw, ch = (cols - cross) / per_row, (rows - cross) / per_col
    if min(cw, ch) < cross + 4:
        raise ValueError(f"{beads} beads with cross {cross} do not fit in {cols} x {rows} pixels")
    p = []
    for k in range(beads):
        i, j = divmod(k, per_row)
        p.append((cross / 2 + (j + 0.5) * cw + rng.uniform(-2, 2), cross / 2 + (i + 0.5) * ch + rng.uniform(-2, 2)))
    return np.array(p)


def simulate(outdir, beads=16, frames=200, rows=480, cols=640, slices=100, frames_per_slice=4, stuck=2,
             photons=1000.0, pixel_size=100.0, frame_rate=100.0, cross=64, seed=1, supersample=None,
             progress=True, overwrite=False):
    """Writes into outdir: zstack.tif (slices x frames_per_slice frames, slice-major, every
    bead at its start position, heights Z0 + s * DZ), recording.tif (beads tethered near
    mid-stack moving randomly, `stuck` of them stuck to the surface, all drifting together),
    truth.csv (frame, bead, x, y in px, z in slices) and simulation.json (the settings, the
    slice step and pixel size in nm). Existing files of those names are replaced only with
    overwrite=True, each once its new content is complete. Returns the paths."""
    from tqdm import tqdm
    from .outputs import check_outputs, replacing
    from .recording import write_recording
    names = ("zstack.tif", "recording.tif", "truth.csv", "simulation.json")
    check_outputs([(n, os.path.join(outdir, n)) for n in names], overwrite=overwrite)
    os.makedirs(outdir, exist_ok=True)
    rng = np.random.default_rng(seed)
    params = model_params(photons=photons, supersample=supersample)
    start = grid_positions(beads, rows, cols, cross, rng)
    window = cross + cross // 2
    step_nm = DZ * pixel_size
    zstack = os.path.join(outdir, "zstack.tif")
    stack_frames = ((render(params, rows, cols, np.column_stack([start, np.full(beads, Z0 + DZ * s)]), window,
                            seed * 1000003 + k) for k, s in enumerate(np.repeat(np.arange(slices), frames_per_slice))))
    stack_frames = tqdm(stack_frames, total=slices * frames_per_slice, desc="z-stack", disable=not progress)
    with replacing(zstack) as partial:
        write_recording(partial, (stack_frames, slices * frames_per_slice, rows, cols, np.uint8))

    # Heights in the middle half of the stack; tethered beads move as an Ornstein-Uhlenbeck
    # process (0.3 px and 4 slices about their anchor), stuck ones stay; all drift together.
    anchor_z = rng.uniform(0.3 * slices, 0.7 * slices, beads)
    is_stuck = np.zeros(beads, bool)
    is_stuck[rng.choice(beads, min(stuck, beads), replace=False)] = True
    t = np.arange(frames)
    drift = np.column_stack([0.8 * t / max(frames - 1, 1) + 0.1 * np.sin(2 * np.pi * t / max(frames, 1)),
                             -0.5 * t / max(frames - 1, 1), 3.0 * np.sin(np.pi * t / max(frames, 1))])
    sd = np.where(is_stuck[:, None], [0.0, 0.0, 0.0], [0.3, 0.3, 4.0])
    a = 0.9
    motion = np.zeros((frames, beads, 3))
    m = rng.normal(0, 1, (beads, 3)) * sd
    for f in range(frames):
        m = a * m + np.sqrt(1 - a * a) * rng.normal(0, 1, (beads, 3)) * sd
        motion[f] = m
    truth = np.zeros((frames, beads, 3))
    truth[:, :, 0] = start[None, :, 0] + motion[:, :, 0] + drift[:, None, 0]
    truth[:, :, 1] = start[None, :, 1] + motion[:, :, 1] + drift[:, None, 1]
    truth[:, :, 2] = np.clip(anchor_z[None, :] + motion[:, :, 2] + drift[:, None, 2], 3, slices - 4)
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
    info = {"beads": beads, "frames": frames, "rows": rows, "cols": cols, "slices": slices,
            "frames_per_slice": frames_per_slice, "pixel_size_nm": pixel_size, "slice_step_nm": step_nm,
            "frame_rate": frame_rate, "photons": photons, "cross": cross, "seed": seed,
            "stuck_beads": [int(b) for b in np.nonzero(is_stuck)[0]],
            "start_positions": start.round(3).tolist()}
    with replacing(os.path.join(outdir, "simulation.json")) as partial, open(partial, "w") as f:
        json.dump(info, f, indent=1)
    return {"zstack": zstack, "recording": recording, "truth": truth_csv, "info": info}
