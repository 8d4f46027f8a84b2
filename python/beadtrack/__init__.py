"""beadtrack: bead tracking for microscopy over the libraries Vandrel, Kestrum and Trackcal.

From a camera's Z-stack and recording to drift-corrected traces in nanometres:

    import beadtrack as bt
    cal = bt.Calibration.from_stack(stack, slice_step=15, pixel_size=100)
    bt.track_recording("recording.tif", cal, "tracks.h5")
"""
from . import exports
from ._lib import C as constants
from .calibration import Calibration, FormatError
from .find import Candidate, find_beads
from .recording import Recording, write_recording
from .session import LATERAL_METHODS, Session, SessionError
from .tables import BeadTables
from .trackcal import TrackcalError
from .tracking import COLUMNS, Tracks, track_recording, write_csv

__version__ = "0.1.0"
__all__ = ["Calibration", "FormatError", "Candidate", "find_beads", "Recording", "write_recording", "LATERAL_METHODS", "Session",
           "SessionError", "BeadTables", "TrackcalError", "COLUMNS", "Tracks", "track_recording", "write_csv",
           "exports", "constants", "read_stack"]


def read_stack(path):
    """A Z-stack TIFF: an ImageJ hyperstack with Z and T as Z slices x T frames x rows x cols;
    any other file as frames x rows x cols, one frame per page, to be grouped into slices by
    Calibration.from_stack's frames_per_slice."""
    import numpy as np
    import tifffile
    with tifffile.TiffFile(path) as tif:
        s = tif.series[0]
        a = s.asarray()
        axes = s.axes
    if "Z" in axes and "T" in axes and axes.endswith("YX") and len(axes) == 4:
        a = np.moveaxis(a, axes.index("Z"), 0) if axes.index("Z") != 0 else a
        return np.ascontiguousarray(a)
    return a.reshape(-1, *a.shape[-2:])
