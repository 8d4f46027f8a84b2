"""The Python package's overhead: a 1000-frame recording of 100 beads tracked through the
package and through the session interface called from C++ (session-replay) on the same frames,
100 frames per call in follow mode; the TIFF reading is timed on its own.
    python bench/python_overhead.py SESSION_REPLAY WORKDIR
The recording is simulated once into WORKDIR and kept for later runs."""
import json
import os
import statistics
import subprocess
import sys
import time

import numpy as np

import beadtrack as bt
from beadtrack.simulate import simulate

FRAMES, BEADS, SIZE, CHUNK, REPEATS, ROUNDS = 1000, 100, 768, 100, 5, 7


def main(replay, work):
    os.makedirs(work, exist_ok=True)
    info_path = os.path.join(work, "simulation.json")
    if not os.path.exists(info_path) or json.load(open(info_path))["frames"] != FRAMES:
        t = time.perf_counter()
        simulate(work, beads=BEADS, frames=FRAMES, rows=SIZE, cols=SIZE, slices=100, frames_per_slice=1, stuck=4,
                 photons=0, supersample=2, progress=False, overwrite=True)
        print(f"(simulated the recording in {time.perf_counter() - t:.0f} s, kept in {work})")
    info = json.load(open(info_path))
    cal_path = os.path.join(work, "calibration.h5")
    if not os.path.exists(cal_path):
        stack = bt.read_stack(os.path.join(work, "zstack.tif"))
        positions = np.round(np.array(info["start_positions"]))
        bt.Calibration.from_stack(stack, info["slice_step_nm"], info["pixel_size_nm"], positions=positions).save(cal_path)
    cal = bt.Calibration.load(cal_path)
    recording = os.path.join(work, "recording.tif")

    # TIFF reading on its own: every chunk read into memory (the file in the page cache after
    # the first pass).
    reads = []
    for _ in range(3):
        t = time.perf_counter()
        with bt.Recording(recording) as r:
            for _s, a in r.chunks(CHUNK):
                pass
        reads.append(time.perf_counter() - t)
    with bt.Recording(recording) as r:
        frames = r.read(0, r.frames)
    n, rows, cols = frames.shape

    # The session interface from C++ on the same frames.
    raw = os.path.join(work, "replay")
    os.makedirs(raw, exist_ok=True)
    x, y = cal.positions[:, 0].astype(np.int32), cal.positions[:, 1].astype(np.int32)
    radii = cal.Real.shape[2]
    with open(os.path.join(raw, "meta.txt"), "w") as f:
        f.write(f"{rows} {cols} {n} {cal.beads} {cal.cross} {cal.slices} {radii} {cal.forgetradius}\n")
    frames.tofile(os.path.join(raw, "frames.bin"))
    np.concatenate([x, y]).tofile(os.path.join(raw, "xy.bin"))
    cal.Real.astype(np.float32).tofile(os.path.join(raw, "real.bin"))
    cal.amplitudes.astype(np.float32).tofile(os.path.join(raw, "amp.bin"))
    cal.corkscrews.astype(np.complex64).tofile(os.path.join(raw, "cork.bin"))
    cal.bandpass.astype(np.float32).tofile(os.path.join(raw, "band.bin"))
    # session-replay loads the package's own libVandrel (a Release build), so that both sides
    # run the same library.
    env = dict(os.environ, LD_LIBRARY_PATH=bt._lib.LIB_DIR)
    # The three are run in turns, so that a machine busy with other work slows them alike.
    tables = cal.tables()
    cpp, session_times, package, package_read = [], [], [], []
    results = np.empty((3, n, cal.beads), np.float32)
    for _ in range(ROUNDS):
        out = subprocess.run([replay, raw, str(CHUNK), str(REPEATS)], capture_output=True, text=True,
                             check=True, env=env).stdout
        cpp.append(float(out.split()[1]))
        # The package's Session on the same frames in memory, opened, called chunk by chunk as
        # track_recording calls it, and closed, as session-replay does.
        for _ in range(REPEATS):
            t = time.perf_counter()
            with bt.Session(tables, rows, cols, cal.cross, CHUNK, follow=True) as s:
                s.start(x, y)
                for start in range(0, n, CHUNK):
                    stop = min(n, start + CHUNK)
                    s.track(frames[start:stop], out=(results[0, start:stop], results[1, start:stop],
                                                     results[2, start:stop]))
            session_times.append(time.perf_counter() - t)
        # The whole package path, TIFF to HDF5 with drift correction, less its reading time.
        for _ in range(REPEATS):
            timings = {}
            t = time.perf_counter()
            bt.track_recording(recording, cal, os.path.join(work, "tracks.h5"), chunk=CHUNK, progress=False,
                               timings=timings, overwrite=True)
            package.append(time.perf_counter() - t - timings["read"])
            package_read.append(timings["read"])
    same = np.array_equal(results, np.fromfile(os.path.join(raw, "replay.bin"), np.float32).reshape(results.shape))

    med = statistics.median
    cpp, ses, pkg = med(cpp), med(session_times), med(package)
    W = 58
    print(f"== Python package overhead: {n} frames of {cal.beads} beads, {cols} x {rows} px, cross {cal.cross}, "
          f"{CHUNK} frames per call, follow mode ==")
    print(f"  {'session interface from C++ (session-replay)':{W}} {cpp:7.3f} s   {n / cpp:6.0f} frames/s")
    print(f"  {'package Session.track, frames in memory':{W}} {ses:7.3f} s   {100 * (ses / cpp - 1):+6.1f} %"
          f"   same X, Y, Z bits as C++: {'yes' if same else 'NO'}")
    print(f"  {'package track_recording, TIFF to HDF5, less its reading':{W}} {pkg:7.3f} s   "
          f"{100 * (pkg / cpp - 1):+6.1f} %   output and drift correction included")
    print(f"  {f'TIFF reading alone, {frames.nbytes / 2**20:.0f} MiB chunk by chunk (warm cache)':{W}} "
          f"{med(reads):7.3f} s   inside track_recording: {med(package_read):.3f} s")
    print(f"  C++ opens, tracks and closes a session with the package's own libVandrel; medians of {ROUNDS} rounds "
          f"run in turns,\n  {REPEATS} runs of each a round; target: at most +10 %")
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
