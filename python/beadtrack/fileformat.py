"""The format and version every beadtrack HDF5 file carries, and their check on reading."""


class FormatError(ValueError):
    """A file that is not of the expected format or of a format version this package does not read."""


def check_format(f, path, fmt, version, kind):
    """Refuses an open HDF5 file `f` unless it holds format `fmt` of a version from 1 to
    `version`; `kind` names the file's kind in the message."""
    if f.attrs.get("format") != fmt:
        raise FormatError(f"{path} is not a beadtrack {kind} file")
    found = int(f.attrs.get("format_version", -1))
    if found > version:
        raise FormatError(f"{path} has {kind} format version {found}, newer than version "
                          f"{version} that this beadtrack reads: update beadtrack to load it")
    if found < 1:
        raise FormatError(f"{path} has no valid format version")
