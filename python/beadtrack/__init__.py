"""beadtrack: bead tracking for microscopy over the libraries Vandrel, Kestrum and Trackcal.

From a camera's Z-stack and recording to drift-corrected traces in nanometres:

    import beadtrack as bt
    cal = bt.Calibration.from_stack(stack, slice_step=15, pixel_size=100)
    bt.track_recording("recording.tif", cal, "tracks.h5")
"""
from . import exports
from ._lib import C as constants
from .calibration import Calibration
from .fileformat import FormatError
from .find import Candidate, find_beads
from .force import force
from .recording import Recording, read_stack, write_recording
from .session import LATERAL_METHODS, Session, SessionError, backend
from .tables import BeadTables
from .trackcal import TrackcalError
from .tracking import COLUMNS, Tracks, track_recording, write_csv

__version__ = "0.1.0"
__all__ = ["Calibration", "FormatError", "Candidate", "find_beads", "Recording", "write_recording", "LATERAL_METHODS", "Session",
           "SessionError", "BeadTables", "TrackcalError", "COLUMNS", "Tracks", "track_recording", "write_csv",
           "exports", "constants", "read_stack", "force", "backend"]

