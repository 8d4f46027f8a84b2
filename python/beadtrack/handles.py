"""Host array blocks as the libraries' exports take them (include/arrayhandles.h): one block
of int32 size fields, outermost first, directly followed by the row-major elements, reached
through a handle, a pointer to a cell that points at the block."""
import ctypes

import numpy as np


class Block:
    """A caller-owned block with size fields `dims` and elements of `dtype` (numpy dtype;
    complex dtypes are the interleaved (re, im) pairs), optionally filled from `elements`."""

    def __init__(self, dims, dtype, elements=None, count=None):
        self.dims = [int(d) for d in dims]
        self.dtype = np.dtype(dtype).newbyteorder("<")
        self.ndims = len(self.dims)
        self.count = int(np.prod(self.dims)) if count is None else int(count)
        self.bytes = np.zeros(4 * self.ndims + self.count * self.dtype.itemsize, np.uint8)
        self.bytes[:4 * self.ndims].view("<i4")[:] = self.dims
        if elements is not None:
            e = np.ascontiguousarray(elements, dtype=self.dtype).reshape(-1)
            self.bytes[4 * self.ndims:4 * self.ndims + e.nbytes] = e.view(np.uint8)
        self.cell = ctypes.c_void_p(self.bytes.ctypes.data)

    @property
    def handle(self):
        """The handle: the address of the cell that points at the block."""
        return ctypes.addressof(self.cell)

    def elements(self):
        """A copy of the elements (elements may be unaligned inside the block)."""
        raw = self.bytes[4 * self.ndims:].copy()
        return raw.view(self.dtype).astype(self.dtype.newbyteorder("="))

    def size(self, dim):
        return int(self.bytes[4 * dim:4 * dim + 4].view("<i4")[0])
