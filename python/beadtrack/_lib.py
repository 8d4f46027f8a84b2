"""The libraries inside the package, loaded with ctypes by the file names the build gave them
(_libnames.py), and their C structs built from the layout module that the build generates from
the C headers (_layout.py)."""
import ctypes
import os

from . import _layout, _libnames

#: The headers' numeric constants (TRACKCAL_OK, VANDREL_STATUS_TEXT_MAX, ...).
C = dict(_layout.CONSTANTS)

_KINDS = {"int32": ctypes.c_int32, "uint8": ctypes.c_uint8, "float64": ctypes.c_double,
          "pointer": ctypes.c_void_p}


def _struct(name):
    size, fields = _layout.STRUCTS[name]
    ctypes_fields = []
    for field, kind, count, _offset in fields:
        t = _KINDS[kind]
        ctypes_fields.append((field, t * count if count > 1 else t))
    cls = type(name, (ctypes.Structure,), {"_fields_": ctypes_fields})
    # The struct must lie in memory as the header has it; a mismatch is a broken build.
    if ctypes.sizeof(cls) != size:
        raise ImportError(f"{name}: ctypes size {ctypes.sizeof(cls)} differs from the header's {size}")
    for field, _kind, _count, offset in fields:
        if getattr(cls, field).offset != offset:
            raise ImportError(f"{name}.{field}: ctypes offset differs from the header's {offset}")
    return cls


VandrelSessionShape = _struct("VandrelSessionShape")
VandrelBeadTables = _struct("VandrelBeadTables")
CalibrationRecord = _struct("CalibrationRecord")
XYZTrackInData = _struct("XYZTrackInData")
XYZTrackOutData = _struct("XYZTrackOutData")
BeadSynthParams = _struct("BeadSynthParams")

LIB_DIR = os.environ.get("BEADTRACK_LIB_DIR") or os.path.join(os.path.dirname(__file__), "_lib")


def _load(name):
    """Library `name` from LIB_DIR, by the file name the build gave it on this platform."""
    path = os.path.join(LIB_DIR, _libnames.FILES[name])
    if not os.path.exists(path):
        raise ImportError(f"library {name} is not installed at {path}; install the package with pip install .")
    try:
        return ctypes.CDLL(path)
    except OSError as e:
        raise ImportError(f"library {name} at {path} does not load: {e}") from None


P = ctypes.c_void_p
I32 = ctypes.c_int32
I64 = ctypes.c_int64
F = ctypes.c_float
D = ctypes.c_double


def _proto(lib, name, restype, *argtypes):
    f = getattr(lib, name)
    f.restype = restype
    f.argtypes = list(argtypes)
    return f


kestrum = _load("Kestrum")
vandrel = _load("Vandrel")
trackcal = _load("Trackcal")
beadsynth = _load("BeadSynth")

# Library Vandrel: the export and the session interface.
Vandrel = _proto(vandrel, "Vandrel", I32, I32, I32, I32, I32, I32, P, P, I32, I32, P, P, P, P, P, P,
                 ctypes.c_char_p, P)
VandrelSessionOpen = _proto(vandrel, "VandrelSessionOpen", I32, ctypes.POINTER(VandrelSessionShape), P,
                            ctypes.POINTER(P), ctypes.c_char_p, I32)
VandrelSessionSearch = _proto(vandrel, "VandrelSessionSearch", I32, P, P)
VandrelSessionTrackFrames = _proto(vandrel, "VandrelSessionTrackFrames", I32, P, P, I64, I32, P, P, P, P, P, P, P)
VandrelSessionMessage = _proto(vandrel, "VandrelSessionMessage", ctypes.c_char_p, P)
VandrelSessionClose = _proto(vandrel, "VandrelSessionClose", None, P)
VandrelSessionCheckTables = _proto(vandrel, "VandrelSessionCheckTables", I32, ctypes.POINTER(VandrelBeadTables), I32,
                                   ctypes.c_char_p, I32)
VandrelLateralName = _proto(vandrel, "VandrelLateralName", ctypes.c_char_p, I32)
VandrelBackend = _proto(vandrel, "VandrelBackend", ctypes.c_char_p)
VandrelDeviceCheck = _proto(vandrel, "VandrelDeviceCheck", I32, ctypes.c_char_p, I32)

# Library Kestrum: its three exports.
Kestrum = _proto(kestrum, "Kestrum", None, XYZTrackInData, XYZTrackOutData)
Calibration = _proto(kestrum, "Calibration", None, I32, I32, I32, I32, P, P, P, P)
RadialProfile = _proto(kestrum, "RadialProfile", None, I32, F, F, P, P)

# Library Trackcal.
TrackcalMessage = _proto(trackcal, "TrackcalMessage", ctypes.c_char_p)
TrackcalTableSize = _proto(trackcal, "TrackcalTableSize", I32, I32, I32, I32, P, P)
TrackcalBandPass = _proto(trackcal, "TrackcalBandPass", I32, I32, D, D, P, I32)
TrackcalRingBandPass = _proto(trackcal, "TrackcalRingBandPass", I32, I32, D, P, I32)
TrackcalBuildTablesFloat = _proto(trackcal, "TrackcalBuildTablesFloat", I32, P, I32, I32, I32, I32, I32, I32,
                                  I32, I32, I32, I32, I32, I32, P, I32, P, P, P, I32, P, P, I32)
TrackcalBuildTablesFloatAt = _proto(trackcal, "TrackcalBuildTablesFloatAt", I32, P, I32, I32, I32, I32, I32, I32,
                                    I32, I32, I32, I32, I32, I32, P, I32, P, P, I32, P, P, P, I32)
TrackcalBuildTablesFloatAtFine = _proto(trackcal, "TrackcalBuildTablesFloatAtFine", I32, P, I32, I32, I32, I32, I32,
                                        I32, I32, I32, I32, I32, I32, I32, P, I32, P, P, I32, I32, P, P, P, I32)
TrackcalBuildTables = _proto(trackcal, "TrackcalBuildTables", I32, P, I32, I32, I32, I32, I32, I32,
                             I32, I32, I32, I32, I32, I32, P, I32, P, P, P, I32, P, P, I32)

# Library BeadSynth.
BeadSynthModelName = _proto(beadsynth, "BeadSynthModelName", ctypes.c_char_p, I32)
BeadSynthDefaults = _proto(beadsynth, "BeadSynthDefaults", None, ctypes.POINTER(BeadSynthParams))
BeadSynthRender = _proto(beadsynth, "BeadSynthRender", I32, ctypes.POINTER(BeadSynthParams), I32, I32, P, I32,
                         I32, ctypes.c_uint64, P, ctypes.c_char_p, I32)


def session_shape_defaults():
    """A VandrelSessionShape filled as the header's VandrelSessionShapeDefaults fills one."""
    return VandrelSessionShape.from_buffer_copy(_layout.DEFAULTS["VandrelSessionShape"])


def ptr(a):
    """The address of a numpy array's first element."""
    return a.ctypes.data


# Library BeadSynth: the tethered-bead motion.
BeadSynthTetherParams = _struct("BeadSynthTetherParams")
BeadSynthTetherMotion = _struct("BeadSynthTetherMotion")
BeadSynthTetherDefaults = _proto(beadsynth, "BeadSynthTetherDefaults", None, ctypes.POINTER(BeadSynthTetherParams))
BeadSynthTetherExpected = _proto(beadsynth, "BeadSynthTetherExpected", I32, ctypes.POINTER(BeadSynthTetherParams),
                                 ctypes.POINTER(BeadSynthTetherMotion), ctypes.c_char_p, I32)
BeadSynthTetherTrace = _proto(beadsynth, "BeadSynthTetherTrace", I32, ctypes.POINTER(BeadSynthTetherParams), I32,
                              ctypes.c_uint64, P, ctypes.c_char_p, I32)
