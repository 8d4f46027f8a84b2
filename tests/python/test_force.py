"""Force and extension from tethered beads' traces: the fits recover the simulated force and
corner frequency, the camera's blur correction matters, and the fitted quantities' models
match simulated noise."""
import numpy as np
import pytest

import beadtrack as bt
from beadtrack import simulate as sim
from beadtrack.force import expected_allan, expected_periodogram, blocked_spectrum, fit_spectrum
from beadtrack.force import _estimate, allan_deviation
from beadtrack.plots import fractional_locking

RATE, EXPOSURE, TETHER = 100.0, 0.01, 1000.0
# Frames per force: long enough for about 2% on the variance at the lowest corner frequency.
FRAMES = {0.05: 100000, 0.5: 30000, 5: 30000, 20: 4000}


def tether(force, frames, seed=11):
    """Exposure-averaged x, y, z of one bead (nm) and the motion's constants. At least 32
    parts per exposure, so that the average blurs the frequencies up to the frame rate as an
    exposure does (the fewest parts the variance alone needs leave the spectrum unblurred)."""
    auto = sim.tether_params(force, TETHER, EXPOSURE, RATE).substeps
    p = sim.tether_params(force, TETHER, EXPOSURE, RATE, substeps=max(32, auto))
    return sim.tether_trace(p, frames, seed), sim.tether_motion(p)


@pytest.fixture(scope="module")
def tables():
    out = {}
    for force, frames in FRAMES.items():
        nm, m = tether(force, frames)
        data = {f"{k}_nm": nm[:, [i]] for i, k in enumerate("xyz")}
        out[force] = bt.force(data, frame_rate=RATE, exposure=EXPOSURE, length=TETHER, zero=0.0), m, nm
    return out


@pytest.mark.parametrize("force", [0.05, 0.5, 5])
def test_force_and_corner_frequency_within_5_percent_of_the_truth(tables, force):
    t, m, _ = tables[force]
    assert list(t["axis"]) == ["x", "y"] and list(t["pulled"]) == [True, False]
    for key in ("F_psd", "F_allan"):
        np.testing.assert_allclose(t[key], force, rtol=0.05)
    for key in ("fc_psd", "fc_allan"):
        np.testing.assert_allclose(t[key], m["fcx"], rtol=0.05)
    assert np.all(t["F_psd_err"] < 0.03 * force) and np.all(t["fc_psd_err"] > 0)
    assert abs(t["extension"][0] - m["extension"]) < 20
    assert t["extension_std"][0] == pytest.approx(np.sqrt(m["varz"] * m["blurz"]), rel=0.1)
    beyond = m["fcx"] > RATE / 2
    assert [("beyond the Nyquist frequency" in w) for w in t["warnings"]] == [beyond, beyond]
    assert all(w == "" for w in t["warnings"]) or beyond


def test_a_corner_frequency_beyond_nyquist_is_reported(tables):
    t, m, _ = tables[20]
    assert m["fcx"] > RATE / 2
    assert all("beyond the Nyquist frequency" in w for w in t["warnings"])


def test_without_the_blur_correction_the_spectrum_fit_is_biased(tables):
    _, m, nm = tables[5]
    blurred = fit_spectrum(nm[:, 0], RATE, EXPOSURE)
    unblurred = fit_spectrum(nm[:, 0], RATE, 0.0)
    assert blurred[2] == pytest.approx(m["varx"], rel=0.05)
    assert unblurred[2] < 0.5 * m["varx"] and unblurred[0] < 0.6 * m["fcx"]


def test_gaps_are_fitted_on_the_longest_run_and_said(tables):
    _, _, nm = tables[0.5]
    x = nm[:, 0].copy()
    x[10000] = np.nan
    t = bt.force({"x_nm": x[:, None], "y_nm": nm[:, [1]], "z_nm": nm[:, [2]]}, frame_rate=RATE, length=TETHER,
                 zero=0.0)
    assert t["frames_used"][0] == 19999 and "longest run" in t["warnings"][0]
    assert t["frames_used"][1] == 30000 and not t["warnings"][1]


def test_reference_beads_give_the_surface_and_the_drift():
    nm, m = tether(0.5, 3000)
    drift = np.linspace(0, 200, 3000)
    stuck = 40.0 + np.zeros(3000)
    data = {k: np.column_stack([nm[:, i] + drift + (40 if k == "z_nm" else 0), stuck + drift])
            for i, k in enumerate(["x_nm", "y_nm", "z_nm"])}
    t = bt.force(data, frame_rate=RATE, exposure=EXPOSURE, reference=[1])
    assert list(t["bead"]) == [0, 0]
    assert t["extension"][0] == pytest.approx(nm[:, 2].mean(), abs=1e-9)
    np.testing.assert_allclose(t["length_nm"], nm[:, 2].mean() + 500)


@pytest.mark.parametrize("kwargs, message", [
    ({"pull_axis": "z"}, "pull_axis"),
    ({"exposure": 0.02}, "exposure"),
    ({"frame_rate": None}, "frame rate"),
])
def test_bad_arguments_are_refused(kwargs, message):
    data = {k: np.zeros((100, 1)) for k in ("x_nm", "y_nm", "z_nm")}
    with pytest.raises(ValueError, match=message):
        bt.force(data, **{"frame_rate": RATE, **kwargs})


def test_allan_deviation_of_white_noise_falls_as_one_over_root_tau(rng):
    x = rng.normal(0, 3.0, 200000)
    taus, devs = allan_deviation(x, RATE)
    m = taus * RATE
    assert np.all(np.abs(devs * np.sqrt(m) / 3.0 - 1) < 0.01 + 3 * np.sqrt(m / x.size))
    np.testing.assert_allclose(expected_allan(1e9, 9.0, RATE, 0.0, [1, 4, 64]), 9.0 / np.array([1, 4, 64]), rtol=1e-6)


def test_spectrum_of_a_simulated_lorentzian(rng):
    fc, var, n = 3.0, 50.0, 2 ** 16
    a = np.exp(-2 * np.pi * fc / RATE)
    x = np.empty(n)
    x[0] = rng.normal(0, np.sqrt(var))
    noise = rng.normal(0, np.sqrt(var * (1 - a * a)), n)
    for i in range(1, n):
        x[i] = a * x[i - 1] + noise[i]
    f, power, size, bins = blocked_spectrum(x, RATE)
    expected = expected_periodogram(fc, var, RATE, 0.0, n)[bins].mean(1)
    assert np.all(np.abs(power / expected - 1) < 5 / np.sqrt(size))
    low = f < RATE / 20
    lorentzian = var / (np.pi * fc * (1 + (f / fc) ** 2))
    np.testing.assert_allclose(expected[low], lorentzian[low], rtol=0.05)


def test_the_fractional_part_statistic_tells_a_locked_trace_from_an_unlocked_one(rng):
    free = rng.uniform(0, 50, 5000)
    locked = np.round(free) + 0.1 * (free - np.round(free))
    r_free, p_free = fractional_locking(free)
    r_locked, p_locked = fractional_locking(locked)
    assert r_free < 0.05 and p_free > 0.01
    assert r_locked > 0.9 and p_locked < 1e-10


def test_parameters_the_data_do_not_fix_have_no_error_and_raise_nothing():
    # A log model that does not move with either parameter, as the Allan variance of a corner
    # far beyond the frame rate does not: its information is singular.
    fc, fc_error, var, var_error = _estimate(np.zeros(2), lambda t: np.zeros(6), np.ones(6))
    assert (fc, var) == (1.0, 1.0) and np.isnan(fc_error) and np.isnan(var_error)
