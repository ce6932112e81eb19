"""Frames handed to the library, without a copy where Python allows it."""

import ctypes

from ._native import FrameInfo

_INT_MAX = 2 ** 31 - 1


def as_buffer(data):
    """(pointer-compatible object, length) for bytes-like data: bytes as they
    are, writable buffers (bytearray, numpy arrays) in place, read-only
    memoryviews copied once."""
    if isinstance(data, bytes):
        size = len(data)
        buffer = data
    else:
        view = memoryview(data)
        if not view.c_contiguous:
            raise ValueError("frame data must be contiguous")
        size = view.nbytes
        if view.readonly:
            buffer = view.tobytes()
        else:
            buffer = (ctypes.c_char * size).from_buffer(view.cast("B"))
    if size > _INT_MAX:
        raise ValueError("a frame is limited to 2 GiB")
    return buffer, size


def write_frame(obj, function, is_video, data, key_frame, pts, dts):
    """function(handle, isVideo, data, length, frameInfo, frameInfoLength) on
    obj's handle with a TVK_FRAME_INFO record: True when accepted."""
    info = FrameInfo(1 if key_frame else 0, 0, pts, dts)
    buffer, size = as_buffer(data)
    return obj._call(function, 1 if is_video else 0, buffer, size, ctypes.byref(info),
                     ctypes.sizeof(info)) == 1
