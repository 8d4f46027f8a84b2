"""The PNGs users check by eye: traces, the fractional parts of X and Y (pixel locking), the
calibration profiles with the ring frequency, the calibration's held-out Z against the true
slice, and the Allan deviation of each axis."""
import os

import numpy as np

from .force import allan_deviation, blocked_spectrum, expected_allan, expected_periodogram, longest_run


def _pyplot():
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    return plt


def fractional_locking(v):
    """Pixel locking in a trace's fractional parts: the mean resultant length R of the angles
    2 pi frac(v) (0 for parts spread evenly, 1 for parts all alike) and the Rayleigh test's
    p-value exp(-n R^2) of parts spread evenly giving so large an R (frames taken as
    independent)."""
    v = np.asarray(v, np.float64)
    v = v[np.isfinite(v)]
    r = np.abs(np.mean(np.exp(2j * np.pi * v))) if v.size else np.nan
    return r, np.exp(-v.size * r * r)


def plot_traces(tracks, path):
    plt = _pyplot()
    t = tracks.column("time")[:, 0]
    fig, axes = plt.subplots(3, 1, figsize=(10, 8), sharex=True)
    for k, ax in zip("xyz", axes):
        v = tracks.column(f"{k}_nm")
        for b in range(tracks.beads):
            ref = b in tracks.reference
            offset = 0.0 if k == "z" else np.nanmean(v[:, b])  # heights keep their zero: extension shows
            ax.plot(t, v[:, b] - offset, lw=1.4 if ref else 0.6, ls="--" if ref else "-",
                    color="k" if ref else None, label=f"bead {b}" + (" (reference)" if ref else ""))
        ax.set_ylabel("z (nm)" if k == "z" else f"{k} - mean (nm)")
        ax.grid(alpha=0.3)
    axes[0].set_title(f"Drift-corrected traces of {tracks.beads} beads "
                      f"(reference beads dashed: {', '.join(map(str, tracks.reference)) or 'none'})")
    axes[-1].set_xlabel(f"time ({tracks.time_unit})")
    if tracks.beads <= 20:
        axes[0].legend(fontsize=6, ncol=4, loc="upper right")
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)


def plot_fractional(tracks, path):
    plt = _pyplot()
    fig, axes = plt.subplots(1, 2, figsize=(10, 4), sharey=True)
    ok = tracks.column("status") > 0
    for k, ax in zip("xy", axes):
        v = tracks.column(f"{k}_px")[ok]
        v = v[np.isfinite(v)]
        frac = v - np.floor(v)
        r, p = fractional_locking(v)
        ax.hist(frac, bins=20, range=(0, 1), color="C0", edgecolor="white")
        ax.axhline(frac.size / 20, color="k", ls="--", lw=1, label="uniform")
        ax.set_title(f"R = {r:.3f} (0: no locking), Rayleigh p = {p:.2g}", fontsize=9)
        ax.set_xlabel(f"fractional part of {k} (px)")
        ax.legend()
    axes[0].set_ylabel("count")
    fig.suptitle("Fractional parts of X and Y: a flat histogram shows no pixel locking")
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)


def plot_calibration(cal, path, bead=0):
    plt = _pyplot()
    fig, (a0, a1) = plt.subplots(1, 2, figsize=(11, 4.5), gridspec_kw={"width_ratios": [1.3, 1]})
    prof = cal.profiles[bead]
    im = a0.imshow(prof, aspect="auto", origin="lower", cmap="gray",
                   extent=[-0.5, prof.shape[1] - 0.5, -0.5, prof.shape[0] - 0.5])
    for first, last in cal.flat_ranges(bead):
        a0.axhspan(first - 0.5, last + 0.5, color="red", alpha=0.25)
    a0.axvline(cal.forgetradius - 0.5, color="C1", ls=":", lw=1, label=f"forgetradius {cal.forgetradius}")
    a0.set_xlabel("radius (px)")
    a0.set_ylabel(f"slice ({cal.slice_step:g} nm steps)")
    flat = cal.flat_ranges(bead)
    a0.set_title(f"Radial profiles of bead {bead} over the stack ({cal.lookup[bead]} lookup)" +
                 (f"\nflat z ranges (red): {flat}" if flat else "\nno flat z range"), fontsize=9)
    a0.legend(loc="upper right", fontsize=7)
    fig.colorbar(im, ax=a0, label="grey level")
    n = cal.cross - 1
    k = np.arange(1, n // 2 + 1)  # bin 0, the mean, is removed from the profiles
    freq = k / n
    a1.semilogy(freq, cal.spectrum[k], "o-", ms=3)
    how = {"given": "set by user", "held-out": "by held-out Z error"}.get(cal.band_choice, "from the spectrum")
    how = "set by user" if cal.ring_period_overridden else how
    a1.axvline(cal.ring_frequency, color="C3",
               label=f"ring frequency {cal.ring_frequency:.4f} /px\n(period {cal.ring_period:.3f} px, {how})")
    if cal.ring_period != cal.measured_ring_period:
        a1.axvline(1 / cal.measured_ring_period, color="C2", ls="--",
                   label=f"spectrum peak {1 / cal.measured_ring_period:.4f} /px")
    band = cal.bandpass[k]
    a2 = a1.twinx()
    a2.plot(freq, band, color="C1", lw=1, label="band-pass")
    a2.set_ylabel("band-pass weight")
    a2.set_ylim(0, 1.05)
    a1.set_xlabel("frequency (cycles / px)")
    a1.set_ylabel("mean power of the profiles")
    a1.set_title("Mean spectrum of the profiles and the band-pass", fontsize=9)
    a1.legend(loc="upper right", fontsize=7)
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)


def plot_heldout(cal, path, bead=0):
    """The calibration's self-consistency: bead's held-out Z against the true slice of every
    held-out frame, flat (red) and ambiguous (orange) z ranges shaded."""
    plt = _pyplot()
    fig, ax = plt.subplots(figsize=(7, 6))
    true, z = cal.heldout_slice, cal.heldout_z[bead]
    for first, last in cal.flat_ranges(bead):
        ax.axvspan(first - 0.5, last + 0.5, color="red", alpha=0.2, lw=0)
    for first, last in cal.ambiguous_ranges(bead):
        ax.axvspan(first - 0.5, last + 0.5, color="orange", alpha=0.35, lw=0)
    ax.plot([0, cal.slices - 1], [0, cal.slices - 1], color="k", lw=0.8, ls="--", label="measured = true")
    ax.plot(true, z, "o", ms=2.5, color="C0", label="held-out frames")
    ax.set_xlabel(f"true slice ({cal.slice_step:g} nm steps)")
    ax.set_ylabel("measured Z (slices)")
    ax.set_xlim(-0.5, cal.slices - 0.5)
    ax.set_ylim(-0.5, cal.slices - 0.5)
    how = "set by user" if cal.band_choice == "given" else "chosen by held-out Z error"
    ax.set_title(f"Bead {bead}: held-out Z error {cal.heldout_error_nm[bead]:.1f} nm RMS\n"
                 f"band: period {cal.ring_period:.2f} px, half-width {cal.band_halfwidth:.2f} bins, "
                 f"forgetradius {cal.forgetradius} ({how})\n{cal.lookup[bead]} lookup; "
                 f"flat z ranges red, ambiguous orange", fontsize=9)
    ax.legend(loc="upper left", fontsize=8)
    ax.grid(alpha=0.3)
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)


def plot_allan(tracks, path):
    plt = _pyplot()
    rate = float(tracks.attrs["frame_rate"])
    if not np.isfinite(rate):  # no frame rate known: averaging times in frames
        rate = 1.0
    fig, axes = plt.subplots(1, 3, figsize=(13, 4), sharey=True)
    for k, ax in zip("xyz", axes):
        v = tracks.column(f"{k}_nm")
        for b in range(tracks.beads):
            tau, dev = allan_deviation(v[:, b], rate)
            if tau.size:
                ref = b in tracks.reference
                ax.loglog(tau, dev, "o-" if ref else "-", ms=3, lw=1.5 if ref else 0.7, color="k" if ref else None,
                          label=f"bead {b}" + (" (reference)" if ref else ""))
        ax.set_xlabel(f"averaging time ({tracks.time_unit})")
        ax.set_title(f"{k}")
        ax.grid(alpha=0.3, which="both")
    axes[0].set_ylabel("Allan deviation (nm)")
    if tracks.beads <= 20:
        axes[0].legend(fontsize=6, ncol=2)
    fig.suptitle("Allan deviation of the drift-corrected traces (reference beads black)")
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)


def plot_all(tracks_path, outdir, calibration=None, bead=0, overwrite=False):
    """Writes traces.png, fractional.png, allan.png and, given a calibration, calibration.png
    and (for a calibration that holds its held-out Z) heldout.png;
    existing ones are replaced only with overwrite=True. An incomplete tracks file is plotted
    with the frames it holds, with a warning."""
    from .calibration import Calibration
    from .outputs import check_outputs, replacing
    from .tracksfile import Tracks
    plots = [("traces.png", plot_traces), ("fractional.png", plot_fractional), ("allan.png", plot_allan)]
    inputs = [("tracks file", tracks_path)] + ([("calibration", calibration)] if isinstance(calibration, str) else [])
    cal = None
    if calibration is not None:
        cal = calibration if isinstance(calibration, Calibration) else Calibration.load(calibration)
        if not 0 <= bead < cal.beads:
            raise ValueError(f"bead must be 0 .. {cal.beads - 1}, not {bead}")
        plots.append(("calibration.png", lambda _t, p: plot_calibration(cal, p, bead)))
        if cal.heldout_z is not None:
            plots.append(("heldout.png", lambda _t, p: plot_heldout(cal, p, bead)))
    check_outputs([(n, os.path.join(outdir, n)) for n, _ in plots], inputs, overwrite)
    tracks = Tracks(tracks_path)
    os.makedirs(outdir, exist_ok=True)
    written = []
    for name, fn in plots:
        p = os.path.join(outdir, name)
        with replacing(p) as partial:
            fn(tracks, partial)
        written.append(p)
    return written


def plot_force_bead(traces, rate, exposure, table, rows, path):
    """One tethered bead's force calibration: the spectrum of x and y with the fitted blurred
    and aliased Lorentzians and their corner frequencies, the Allan deviations with their fits,
    the x-y scatter and the extension over time. traces: x, y (nm, drift-corrected) and the
    extension (nm); table, rows: force()'s table and the bead's x and y rows in it."""
    plt = _pyplot()
    x, y, ext = traces
    fig, ((a0, a1), (a2, a3)) = plt.subplots(2, 2, figsize=(12, 9))
    for v, r, colour in ((x, rows[0], "C0"), (y, rows[1], "C1")):
        a, b = longest_run(v)
        run = v[a:b]
        name = f"{table['axis'][r]}{' (pulled)' if table['pulled'][r] else ''}"
        if run.size < 4 or not np.isfinite(table["fc_psd"][r]):
            continue
        f, power, _size, bins = blocked_spectrum(run, rate)
        model = expected_periodogram(table["fc_psd"][r], table["var_psd"][r], rate, exposure, run.size)[bins].mean(1)
        a0.loglog(f, 2 * power, ".", ms=3, color=colour, alpha=0.6, label=f"{name} measured")
        a0.loglog(f, 2 * model, "-", color=colour, label=f"{name} fit: F = {table['F_psd'][r]:.3g} ± "
                  f"{table['F_psd_err'][r]:.2g} pN")
        a0.axvline(min(table["fc_psd"][r], rate / 2), color=colour, ls=":",
                   label=f"f_c = {table['fc_psd'][r]:.3g} ± {table['fc_psd_err'][r]:.2g} Hz")
        taus, devs = allan_deviation(run, rate)
        fit = np.sqrt(expected_allan(table["fc_allan"][r], table["var_allan"][r], rate, exposure,
                                     np.rint(taus * rate).astype(int)))
        a1.loglog(taus, devs, "o", ms=3, color=colour, label=f"{name} measured")
        a1.loglog(taus, fit, "-", color=colour, label=f"{name} fit: F = {table['F_allan'][r]:.3g} ± "
                  f"{table['F_allan_err'][r]:.2g} pN, f_c = {table['fc_allan'][r]:.3g} Hz")
    a0.set(xlabel="frequency (Hz)", ylabel="one-sided power (nm²/Hz)", title="Spectrum, blurred and aliased fit")
    a1.set(xlabel="averaging time (s)", ylabel="Allan deviation (nm)", title="Allan deviation and fit")
    for ax in (a0, a1):
        ax.legend(fontsize=7)
        ax.grid(alpha=0.3, which="both")
    a2.plot(x - np.nanmean(x), y - np.nanmean(y), ",", alpha=0.5)
    a2.set(xlabel="x - mean (nm)", ylabel="y - mean (nm)", title="Lateral positions", aspect="equal")
    t = np.arange(len(ext)) / rate
    a3.plot(t, ext, lw=0.5)
    a3.axhline(table["extension"][rows[0]], color="k", ls="--",
               label=f"extension {table['extension'][rows[0]]:.0f} ± {table['extension_std'][rows[0]]:.0f} nm")
    a3.set(xlabel="time (s)", ylabel="z above the surface (nm)", title="Extension")
    a3.legend(fontsize=8)
    fig.suptitle(f"Bead {table['bead'][rows[0]]}: force from the lateral fluctuations (L = "
                 f"{table['length_nm'][rows[0]]:.0f} nm)")
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)


def plot_force_extension(table, path):
    """Force against extension of every bead of force()'s table (tables of several runs
    concatenated), the force along the pulled axis from the spectrum."""
    plt = _pyplot()
    fig, ax = plt.subplots(figsize=(7, 5))
    pulled = table["pulled"]
    ax.errorbar(table["extension"][pulled], table["F_psd"][pulled], xerr=table["extension_std"][pulled],
                yerr=table["F_psd_err"][pulled], fmt="o", ms=4, capsize=2)
    for e, f, b in zip(table["extension"][pulled], table["F_psd"][pulled], table["bead"][pulled]):
        ax.annotate(f"bead {b}", (e, f), fontsize=7, xytext=(3, 3), textcoords="offset points")
    ax.set_yscale("log")
    ax.set(xlabel="extension (nm)", ylabel="force (pN)", title="Force against extension (pulled axis, spectrum fit)")
    ax.grid(alpha=0.3, which="both")
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)
