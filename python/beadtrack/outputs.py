"""Where commands write: an output never names one of their inputs, an existing file is
replaced only when the caller asks for it, and then only by a complete new file written beside
it under a temporary name and renamed over it at the end."""
import contextlib
import errno
import os
import resource

# Room kept beyond a file's data for the HDF5 structures around it.
MARGIN = 1 << 20


def same_file(a, b):
    """Whether two paths name one file (the same inode where both exist)."""
    try:
        return os.path.samefile(a, b)
    except OSError:
        return os.path.realpath(a) == os.path.realpath(b)


def check_outputs(outputs, inputs=(), overwrite=False):
    """Refuses, before any work, outputs that name an input or each other, that are folders,
    or that exist when overwrite is not asked for. outputs and inputs: (name, path) pairs; a
    path of None is left out."""
    outs = [(n, os.fspath(p)) for n, p in outputs if p is not None]
    ins = [(n, os.fspath(p)) for n, p in inputs if p is not None]
    for k, (name, path) in enumerate(outs):
        for other, source in ins:
            if same_file(path, source):
                raise ValueError(f"{name} {path} is the {other}: refusing to write over an input")
        for other, second in outs[k + 1:]:
            if same_file(path, second):
                raise ValueError(f"{name} and {other} are the same file {path}")
        if os.path.isdir(path):
            raise ValueError(f"{name} {path} is a folder")
        if os.path.lexists(path) and not overwrite:
            raise ValueError(f"{name} {path} exists: it is replaced only when asked (--overwrite)")


def check_space(name, path, nbytes):
    """Refuses, before it is written, a file of about `nbytes` that the disk or this process's
    file-size limit cannot hold: a write that fails part way must not be the first sign."""
    folder = os.path.dirname(os.path.abspath(path))
    st = os.statvfs(folder)
    need = nbytes + MARGIN
    free = st.f_bavail * st.f_frsize
    if need > free:
        raise OSError(errno.ENOSPC, f"not enough space for {name} {path}: it needs {need / 1e6:.1f} MB and "
                                    f"{folder} has {free / 1e6:.1f} MB free")
    limit = resource.getrlimit(resource.RLIMIT_FSIZE)[0]
    if limit != resource.RLIM_INFINITY and need > limit:
        raise OSError(errno.EFBIG, f"{name} {path} would need {need / 1e6:.1f} MB, beyond this process's "
                                   f"file-size limit of {limit / 1e6:.1f} MB")


def partial_path(path):
    """The name beside `path` under which its replacement is written until it is complete."""
    stem, ext = os.path.splitext(os.fspath(path))
    return f"{stem}.partial{ext}"


def remove_quietly(path):
    with contextlib.suppress(FileNotFoundError):
        os.remove(path)


@contextlib.contextmanager
def replacing(path):
    """Yields the partial path to write `path`'s new content to; when the block ends normally
    the partial file is renamed over `path` in one step, otherwise it is removed and `path`
    is left as it was."""
    partial = partial_path(path)
    remove_quietly(partial)
    try:
        yield partial
    except BaseException:
        remove_quietly(partial)
        raise
    os.replace(partial, path)
