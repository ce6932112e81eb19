"""Tavik for Python: RTMP/RTMPS publishing, MPEG-TS over UDP and SRT, and a
TCP connection test, over the library's C interface (ctypes, no compiler).

The library is found through TAVIK_LIBRARY (the file), TAVIK_PREFIX (an
install prefix), the prefix this package is installed under, or the system's
loader; see tavik._native.library_candidates.

    import tavik
    with tavik.RtmpClient("rtmp://127.0.0.1:1935/live/cam", on_event=print) as client:
        client.set_video_format(1280, 720, 400000, 50)
        ...
        client.write_video(access_unit, dts=90000 * n // 25, key_frame=key)
"""

import ctypes
import enum

from ._logging import set_log_callback
from ._native import ConnectTestOptions, LibraryNotFound, lib
from ._objects import ensure_initialized
from .rtmp import (CertPolicy, Event, RtmpClient, RtmpCreateReason, RtmpError, RtmpState,
                   TavikError)
from .ts import SrtError, SrtMode, SrtState, TsSender

__version__ = "0.1.0"

__all__ = ["CertPolicy", "Event", "Feature", "LibraryNotFound", "RtmpClient", "RtmpCreateReason",
           "RtmpError", "RtmpState", "SrtError", "SrtMode", "SrtState", "TavikError", "TsSender",
           "features", "library_path", "set_log_callback", "test_connect", "version"]


class Feature(enum.IntFlag):
    """Optional parts of a build (TVK_GetFeatures). str() and print() give
    the names ("TLS|SRT|ENHANCED_RTMP"), int() the bits; `Feature.TLS in
    features()` asks for one."""
    TLS = 1
    SRT = 2
    ENHANCED_RTMP = 4

    @property
    def names(self):
        """The names of the parts set, in bit order."""
        return [member.name for member in Feature if member in self]

    def __str__(self):
        return "|".join(self.names) or "none"

    def __format__(self, spec):
        if not spec or spec[-1] == "s":
            return format(str(self), spec)
        return int.__format__(self, spec)


def version():
    """The loaded library's version as (major, minor, patch)."""
    parts = [ctypes.c_int() for _ in range(3)]
    if lib.tvk_get_version(*[ctypes.byref(p) for p in parts]) != 1:
        raise TavikError("no version")
    return tuple(p.value for p in parts)


def features():
    """The Feature flags of the loaded library."""
    mask = ctypes.c_uint()
    if lib.tvk_get_features(ctypes.byref(mask)) != 1:
        raise TavikError("no features")
    return Feature(mask.value & int(Feature.TLS | Feature.SRT | Feature.ENHANCED_RTMP))


def library_path():
    """The file of the library in use (loading it if needed)."""
    lib.load()
    return lib.path


def test_connect(url, timeout_ms=5000):
    """True when a TCP connection to SCHEME://HOST:PORT opens within
    timeout_ms (host names, dotted IPv4 and [IPv6] alike)."""
    ensure_initialized()
    options = ConnectTestOptions()
    options.cbSize = ctypes.sizeof(ConnectTestOptions)
    options.timeoutMs = timeout_ms
    return lib.tvk_test_connect_ex(url.encode("utf-8"), ctypes.byref(options)) == 1
