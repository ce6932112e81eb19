"""The library itself: where it is found, its records and its C functions.

Everything here mirrors include/tavik.h and include/tavik_c.h; the record
sizes are checked against the header's own layout checks on import.
"""

import ctypes
import os
import sys
from ctypes import (CFUNCTYPE, POINTER, Structure, c_char, c_char_p, c_int, c_longlong,
                    c_ubyte, c_uint, c_ulonglong, c_ushort, c_void_p)

# The number in the Linux library's SONAME (TAVIK_ABI_VERSION of tavik.h):
# the library this package was written for.
ABI_VERSION = 1

if sys.platform == "win32":
    _LIBRARY_NAMES = ("tavik.dll",)
    _LIBRARY_DIRS = ("bin",)
elif sys.platform == "darwin":
    _LIBRARY_NAMES = ("libtavik.%d.dylib" % ABI_VERSION, "libtavik.dylib")
    _LIBRARY_DIRS = ("lib",)
else:
    _LIBRARY_NAMES = ("libtavik.so.%d" % ABI_VERSION,)
    _LIBRARY_DIRS = ("lib", "lib64")


class LibraryNotFound(OSError):
    """The shared library was not found where this package looks for it."""


def library_candidates(environ=None, package_dir=None, prefixes=None):
    """The paths tried in turn, first found wins:

    1. TAVIK_LIBRARY, the library file itself (then nothing else is tried);
    2. TAVIK_PREFIX, an install prefix (`cmake --install ... --prefix P`):
       P/lib/libtavik.so.1 (Windows: P/bin/tavik.dll);
    3. the prefix this package is installed under (pip and cmake given the
       same prefix), found from the package's own folder upwards, then the
       Python environment's prefix;
    4. the system's loader by name (ldconfig's cache, LD_LIBRARY_PATH; PATH
       on Windows), as a bare name.
    """
    environ = os.environ if environ is None else environ
    explicit = environ.get("TAVIK_LIBRARY")
    if explicit:
        return [explicit]
    roots = []
    if environ.get("TAVIK_PREFIX"):
        roots.append(environ["TAVIK_PREFIX"])
    folder = os.path.dirname(os.path.abspath(__file__)) if package_dir is None else package_dir
    for _ in range(6):
        parent = os.path.dirname(folder)
        if parent == folder:
            break
        folder = parent
        roots.append(folder)
    roots.extend([sys.prefix, sys.base_prefix] if prefixes is None else prefixes)
    paths = []
    for root in roots:
        for sub in _LIBRARY_DIRS:
            for name in _LIBRARY_NAMES:
                path = os.path.join(root, sub, name)
                if path not in paths:
                    paths.append(path)
    return paths + list(_LIBRARY_NAMES)


def _open(environ=None):
    tried = []
    for path in library_candidates(environ):
        if os.sep in path and not os.path.exists(path):
            tried.append(path)
            continue
        try:
            return ctypes.CDLL(path), path
        except OSError as error:
            tried.append("%s (%s)" % (path, error))
    raise LibraryNotFound(
        "the Tavik library was not found; set TAVIK_LIBRARY to the file or TAVIK_PREFIX to "
        "the install prefix. Tried: " + ", ".join(tried))


# --- Records, as tavik.h lays them out --------------------------------------

class FrameInfo(Structure):
    _fields_ = [("keyFrame", c_int), ("reserved", c_int), ("pts", c_longlong),
                ("dts", c_longlong)]


class RtmpCreateError(Structure):
    _fields_ = [("cbSize", c_uint), ("code", c_int), ("systemError", c_int),
                ("text", c_char * 192)]


class RtmpOptions(Structure):
    _fields_ = [("cbSize", c_uint), ("certPolicy", c_int), ("user", c_char_p),
                ("password", c_char_p), ("caFile", c_char_p), ("reconnectWaitMs", c_int),
                ("maxLatencyMs", c_int), ("connectTimeoutMs", c_uint),
                ("reserved", c_uint * 8), ("padding", c_uint), ("hostTimestamps", c_int),
                ("maxTimestampJumpMs", c_uint), ("closeLingerMs", c_int),
                ("videoBitsPerSecond", c_ulonglong), ("minVideoBitsPerSecond", c_ulonglong),
                ("reconnectMaxWaitMs", c_uint), ("reconnectMaxAttempts", c_uint),
                ("reconnectJitterPercent", c_uint), ("bitrateEvents", c_int),
                ("deadPathTimeoutMs", c_int), ("reserved2", c_uint),
                ("maxQueueBytes", c_ulonglong), ("error", POINTER(RtmpCreateError))]


class RtmpAudioFormat(Structure):
    _fields_ = [("cbSize", c_uint), ("sampleRate", c_int), ("channels", c_int),
                ("samplesPerFrame", c_int), ("objectType", c_int), ("configLength", c_uint),
                ("config", c_ubyte * 64), ("reserved", c_uint * 4)]


class RtmpStats(Structure):
    _fields_ = [("cbSize", c_uint), ("state", c_int), ("bytesQueued", c_ulonglong),
                ("bytesWritten", c_ulonglong), ("bytesAcknowledged", c_ulonglong),
                ("queueMessages", c_uint), ("queueMs", c_uint), ("queueBytes", c_ulonglong),
                ("keyFramesAccepted", c_ulonglong), ("keyFramesSent", c_ulonglong),
                ("keyFramesDropped", c_ulonglong), ("videoFramesAccepted", c_ulonglong),
                ("videoFramesSent", c_ulonglong), ("videoFramesDropped", c_ulonglong),
                ("audioFramesAccepted", c_ulonglong), ("audioFramesSent", c_ulonglong),
                ("audioFramesDropped", c_ulonglong), ("reconnects", c_uint),
                ("rttUs", c_uint), ("sendBitsPerSecond", c_ulonglong), ("lastError", c_int),
                ("lastSystemError", c_int), ("lastErrorText", c_char * 128),
                ("framesRefused", c_ulonglong), ("reconnectRequests", c_uint),
                ("keyFlagsCorrected", c_uint),
                ("recommendedVideoBitsPerSecond", c_ulonglong), ("unackedBytes", c_ulonglong),
                ("reconnectAttempts", c_uint)]


# TVK_VIDEO_CODEC
VIDEO_CODEC_H264, VIDEO_CODEC_HEVC, VIDEO_CODEC_AV1 = 0, 1, 2


class RtmpVideoFormat(Structure):
    _fields_ = [("cbSize", c_uint), ("codec", c_int), ("width", c_int), ("height", c_int),
                ("frameDuration", c_int), ("keyFrameInterval", c_int), ("reserved", c_uint * 4)]


TS_MAX_DESTINATION_STATS = 16


class TsDestinationStats(Structure):
    _fields_ = [("datagramsSent", c_ulonglong), ("datagramsRefused", c_ulonglong)]


class TsStats(Structure):
    _fields_ = [("cbSize", c_uint), ("destinationCount", c_uint),
                ("framesWritten", c_ulonglong), ("packetsWritten", c_ulonglong),
                ("destinations", TsDestinationStats * TS_MAX_DESTINATION_STATS),
                ("framesRefused", c_ulonglong)]


class SrtOptions(Structure):
    _fields_ = [("cbSize", c_uint), ("mode", c_int), ("latencyMs", c_int),
                ("passphrase", c_char_p), ("keyLength", c_int), ("streamId", c_char_p),
                ("connectTimeoutMs", c_uint), ("payloadSize", c_int),
                ("reconnectWaitMs", c_uint), ("reconnectMaxWaitMs", c_uint),
                ("reconnectMaxAttempts", c_int), ("reserved", c_uint * 8)]


class TsCreateError(Structure):
    _fields_ = [("cbSize", c_uint), ("code", c_int), ("entry", c_int), ("systemError", c_int),
                ("text", c_char * 192)]


# TVK_EVENT is a 32-bit enum: an int in the callback.
EVENT_CALLBACK = CFUNCTYPE(None, c_int, c_void_p)
LOG_CALLBACK = CFUNCTYPE(None, c_char_p, c_void_p)


class TsOptions(Structure):
    _fields_ = [("cbSize", c_uint), ("ttl", c_int), ("multicastInterface", c_char_p),
                ("dscp", c_int), ("packetsPerDatagram", c_int), ("rtp", c_int),
                ("pacing", c_int), ("reserved", c_uint * 8), ("callback", EVENT_CALLBACK),
                ("userData", c_void_p), ("srt", POINTER(SrtOptions)),
                ("error", POINTER(TsCreateError)), ("videoCodec", c_int), ("padding", c_uint)]


class SrtStats(Structure):
    _fields_ = [("cbSize", c_uint), ("state", c_int), ("lastError", c_int),
                ("lastRejectReason", c_int), ("lastErrorText", c_char * 128),
                ("connections", c_uint), ("latencyMs", c_uint), ("rttUs", c_uint),
                ("sendBufferMs", c_uint), ("sendBitsPerSecond", c_ulonglong),
                ("bandwidthBitsPerSecond", c_ulonglong),
                ("recommendedBitsPerSecond", c_ulonglong), ("packetsSent", c_ulonglong),
                ("packetsLost", c_ulonglong), ("packetsRetransmitted", c_ulonglong),
                ("packetsDropped", c_ulonglong), ("framesDropped", c_ulonglong),
                ("reserved", c_uint * 8)]


class ConnectTestOptions(Structure):
    _fields_ = [("cbSize", c_uint), ("timeoutMs", c_uint), ("reserved", c_uint * 6)]


class UpgradeReceiveInfo(Structure):
    _fields_ = [("softwareVersion", c_ushort * 3), ("urlConn", c_char * 260),
                ("addTime", c_char * 266)]


# The C name of each record, as the tests compare their layouts with the
# header's; and the sizes tavik.h asserts for 64-bit hosts.
RECORDS = {"TVK_FRAME_INFO": FrameInfo, "TVK_RTMP_OPTIONS": RtmpOptions,
           "TVK_RTMP_CREATE_ERROR": RtmpCreateError,
           "TVK_RTMP_AUDIO_FORMAT": RtmpAudioFormat, "TVK_RTMP_STATS": RtmpStats,
           "TVK_RTMP_VIDEO_FORMAT": RtmpVideoFormat,
           "TVK_TS_DESTINATION_STATS": TsDestinationStats, "TVK_TS_STATS": TsStats,
           "TVK_SRT_OPTIONS": SrtOptions, "TVK_TS_CREATE_ERROR": TsCreateError,
           "TVK_TS_OPTIONS": TsOptions, "TVK_SRT_STATS": SrtStats,
           "TVK_CONNECT_TEST_OPTIONS": ConnectTestOptions,
           "TVK_UPGRADE_RECEIVE_INFO": UpgradeReceiveInfo}
_RECORD_SIZES = {FrameInfo: 24, RtmpOptions: 152, RtmpCreateError: 204, RtmpAudioFormat: 104,
                 RtmpStats: 312, RtmpVideoFormat: 40,
                 TsStats: 288, SrtOptions: 96, TsCreateError: 208, TsOptions: 104, SrtStats: 256,
                 ConnectTestOptions: 32, UpgradeReceiveInfo: 532}
if ctypes.sizeof(c_void_p) == 8:
    for _record, _size in _RECORD_SIZES.items():
        if ctypes.sizeof(_record) != _size:
            raise ImportError("%s is %d bytes, tavik.h says %d"
                              % (_record.__name__, ctypes.sizeof(_record), _size))

# name: (result, argument types), as tavik_c.h declares them. Data and frame
# information go as c_void_p, which takes bytes and byref() alike.
_PROTOTYPES = {
    "tvk_initialize": (c_int, []),
    "tvk_uninitialize": (None, []),
    "tvk_get_version": (c_int, [POINTER(c_int), POINTER(c_int), POINTER(c_int)]),
    "tvk_get_features": (c_int, [POINTER(c_uint)]),
    "tvk_set_log_callback": (c_int, [LOG_CALLBACK, c_void_p]),
    "tvk_test_connect_ex": (c_int, [c_char_p, POINTER(ConnectTestOptions)]),
    "tvk_create_rtmp_client_ex": (c_void_p, [c_char_p, POINTER(RtmpOptions), EVENT_CALLBACK,
                                             c_void_p]),
    "tvk_destroy_rtmp_client": (None, [c_void_p]),
    "tvk_set_rtmp_video_format": (c_int, [c_void_p, c_int, c_int, c_int, c_int]),
    "tvk_set_rtmp_audio_format": (c_int, [c_void_p, c_int, c_int, c_int]),
    "tvk_set_rtmp_audio_format_ex": (c_int, [c_void_p, POINTER(RtmpAudioFormat)]),
    "tvk_set_rtmp_video_format_ex": (c_int, [c_void_p, POINTER(RtmpVideoFormat)]),
    "tvk_flush_rtmp_data": (c_int, [c_void_p, c_uint]),
    "tvk_set_rtmp_auto_reconnect": (None, [c_void_p, c_int]),
    "tvk_set_rtmp_max_latency": (c_int, [c_void_p, c_int]),
    "tvk_write_rtmp_data": (c_int, [c_void_p, c_int, c_void_p, c_int, c_void_p, c_int]),
    "tvk_get_rtmp_stats": (c_int, [c_void_p, POINTER(RtmpStats)]),
    "tvk_create_ts_sender_ex": (c_void_p, [c_char_p, c_int, POINTER(TsOptions)]),
    "tvk_destroy_ts_sender": (None, [c_void_p]),
    "tvk_write_ts_data": (c_int, [c_void_p, c_int, c_void_p, c_int, c_void_p, c_int]),
    "tvk_get_ts_stats": (c_int, [c_void_p, POINTER(TsStats)]),
    "tvk_get_srt_stats": (c_int, [c_void_p, c_uint, POINTER(SrtStats)]),
}


class _Library(object):
    """The loaded library, opened on first use."""

    def __init__(self):
        self._dll = None
        self.path = None

    def load(self, environ=None):
        if self._dll is None:
            dll, path = _open(environ)
            for name, (result, arguments) in _PROTOTYPES.items():
                function = getattr(dll, name)
                function.restype = result
                function.argtypes = arguments
            self._dll, self.path = dll, path
        return self._dll

    def __getattr__(self, name):
        if name.startswith("tvk_"):
            return getattr(self.load(), name)
        raise AttributeError(name)


lib = _Library()
