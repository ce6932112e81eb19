"""RTMP and RTMPS publishing."""

import ctypes
import enum

from ._buffers import write_frame
from ._native import (EVENT_CALLBACK, RtmpAudioFormat, RtmpCreateError, RtmpOptions, RtmpStats,
                      lib)
from ._objects import NativeObject, ensure_initialized, inside_callback_of, run_host_callable
from ._records import known, to_namespace


class Event(enum.IntEnum):
    """Events of a client (TVK_EVENT). Values the package does not know yet
    are delivered as plain ints."""
    CONNECT_FAILED = 0
    CONNECTED = 1
    TIMER = 2
    SEND_FAILED = 3
    RECEIVE_FAILED = 4
    DISCONNECTED = 5
    DISCONNECTED_ERROR = 6
    SEND_DISCARDED = 7
    KEYFRAME_REQUEST = 8
    SEND_COMPLETE = 9
    AUTH_REQUIRED = 10
    AUTH_FAILED = 11
    AUTH_NO_SUCH_USER = 12
    AUTH_REJECTED = 13
    PUBLISH_DENIED = 14
    RTMP_BITRATE_CHANGED = 15
    # srt:// destinations of a TsSender
    SRT_CONNECTED = 16
    SRT_CONNECT_FAILED = 17
    SRT_REJECTED = 18
    SRT_DISCONNECTED = 19
    SRT_RECONNECTING = 20
    SRT_GAVE_UP = 21


class CertPolicy(enum.IntEnum):
    VERIFY_SYSTEM = 0   # the system's trusted roots (default)
    VERIFY_CA_FILE = 1  # only the PEM bundle given as ca_file
    NO_VERIFY = 2       # no verification


class RtmpState(enum.IntEnum):
    IDLE = 0
    CONNECTING = 1
    PUBLISHING = 2
    WAITING = 3
    STOPPED = 4


class RtmpError(enum.IntEnum):
    NONE = 0
    RESOLVE = 1
    CONNECT = 2
    TLS_HANDSHAKE = 3
    TLS_UNTRUSTED = 4
    TLS_NAME = 5
    PROTOCOL = 6
    CLOSED = 7
    DEAD_PATH = 8


class RtmpCreateReason(enum.IntEnum):
    """Why the library refused an RtmpClient (TVK_RTMP_CREATE_REASON)."""
    OK = 0
    URL = 1        # no URL, or its host, application or stream name cannot be read
    SCHEME = 2     # not rtmp:// or rtmps://
    PORT = 3       # a port outside 1-65535
    OPTION = 4     # an option out of range, or a user name or password too long
    NO_TLS = 5     # rtmps://, and the library has no TLS
    TLS_SETUP = 6  # the CA file or the system's root certificates cannot be read
    SYSTEM = 7     # memory, a thread or an event


class TavikError(Exception):
    """The library refused to create an object (its arguments are unusable).
    reason, when the library said why, is an RtmpCreateReason (RtmpClient)."""

    def __init__(self, message, reason=None):
        Exception.__init__(self, message)
        self.reason = reason


def _text(value):
    return None if value is None else value.encode("utf-8")


class EventTarget(object):
    """What the library calls: the client's event callable, kept apart from
    the client so that dropping the client destroys it."""

    def __init__(self, function):
        self.function = function
        self.trampoline = EVENT_CALLBACK(self.deliver)

    def deliver(self, event, _user):
        if self.function is not None:
            run_host_callable(self, "event", self.function, known(Event, event))


# Events 8 and 10-14 reach only callbacks given a non-null user pointer; the
# trampoline needs none, so any non-null value does.
USER_POINTER = ctypes.c_void_p(1)


class RtmpClient(NativeObject):
    """Publishes H.264 and AAC to rtmp:// or rtmps:// (TVK_CreateRTMPClientEx).

    on_event(event) runs on the client's own worker thread (SEND_DISCARDED on
    the thread that closes it); it must return promptly and must not close
    this client (RuntimeError). Exceptions it raises are logged and dropped.
    Use as a context manager or call close(); after close() returns no
    callback of this client is running or will run.
    """

    _destroy_name = "tvk_destroy_rtmp_client"

    def __init__(self, url, on_event=None, user=None, password=None,
                 cert_policy=CertPolicy.VERIFY_SYSTEM, ca_file=None, reconnect_wait_ms=0,
                 max_latency_ms=0, connect_timeout_ms=0, host_timestamps=False,
                 max_timestamp_jump_ms=0, close_linger_ms=0, video_bits_per_second=0,
                 min_video_bits_per_second=0, reconnect_max_wait_ms=0,
                 reconnect_max_attempts=0, reconnect_jitter_percent=0, bitrate_events=False,
                 dead_path_timeout_ms=0, max_queue_bytes=0):
        """The keywords are the fields of TVK_RTMP_OPTIONS (tavik.h); zero or
        None keeps each default (connect_timeout_ms bounds each attempt, from
        the lookup to publish start: 10 s when 0; dead_path_timeout_ms ends a
        connection the server stopped acknowledging: 15 s when 0, never when
        negative; max_queue_bytes bounds the send queue: 64 MiB when 0)."""
        NativeObject.__init__(self)
        ensure_initialized()
        options = RtmpOptions()
        options.cbSize = ctypes.sizeof(RtmpOptions)
        options.certPolicy = int(cert_policy)
        # The strings live in these locals until the create call has returned.
        user_b, password_b, ca_b = _text(user), _text(password), _text(ca_file)
        options.user, options.password, options.caFile = user_b, password_b, ca_b
        options.reconnectWaitMs = reconnect_wait_ms
        options.maxLatencyMs = max_latency_ms
        options.connectTimeoutMs = connect_timeout_ms
        options.hostTimestamps = 1 if host_timestamps else 0
        options.maxTimestampJumpMs = max_timestamp_jump_ms
        options.closeLingerMs = close_linger_ms
        options.videoBitsPerSecond = video_bits_per_second
        options.minVideoBitsPerSecond = min_video_bits_per_second
        options.reconnectMaxWaitMs = reconnect_max_wait_ms
        options.reconnectMaxAttempts = reconnect_max_attempts
        options.reconnectJitterPercent = reconnect_jitter_percent
        options.bitrateEvents = 1 if bitrate_events else 0
        options.deadPathTimeoutMs = dead_path_timeout_ms
        options.maxQueueBytes = max_queue_bytes
        error = RtmpCreateError()
        error.cbSize = ctypes.sizeof(RtmpCreateError)
        options.error = ctypes.pointer(error)
        target = EventTarget(on_event)
        handle = lib.tvk_create_rtmp_client_ex(_text(url), ctypes.byref(options),
                                               target.trampoline, USER_POINTER)
        if not handle:
            reason = error.text.decode("utf-8", "replace") or "no reason given"
            raise TavikError("the library refused the RTMP client for %r: %s" % (url, reason),
                             known(RtmpCreateReason, error.code))
        self._adopt(handle, target)

    def set_video_format(self, width, height, frame_duration, key_frame_interval):
        """frame_duration in 100-nanosecond units (400000 for 25 fps), 41666
        (240 fps) to 100000000 (10 s). False for values outside the ranges
        of tavik.h (the library logs which)."""
        return self._call(lib.tvk_set_rtmp_video_format, width, height, frame_duration,
                          key_frame_interval) == 1

    def set_audio_format(self, sample_rate, channels, samples_per_frame=1024, object_type=None,
                         config=None):
        """The AAC format; with object_type (2 is AAC-LC) or config (the
        encoder's AudioSpecificConfig bytes) through TVK_SetRTMPAudioFormatEx.
        False for values outside 1000-192000 Hz, 1-8 channels, 120-4096
        samples per frame (with config, 0 Hz and 0 channels read it)."""
        if object_type is None and config is None:
            return self._call(lib.tvk_set_rtmp_audio_format, sample_rate, channels,
                              samples_per_frame) == 1
        record = RtmpAudioFormat()
        record.cbSize = ctypes.sizeof(RtmpAudioFormat)
        record.sampleRate, record.channels = sample_rate, channels
        record.samplesPerFrame = samples_per_frame
        record.objectType = object_type or 0
        if config is not None:
            config = bytes(config)
            if len(config) > len(record.config):
                raise ValueError("an AudioSpecificConfig of at most 64 bytes")
            record.configLength = len(config)
            ctypes.memmove(record.config, config, len(config))
        return self._call(lib.tvk_set_rtmp_audio_format_ex, ctypes.byref(record)) == 1

    def set_auto_reconnect(self, wait_ms):
        """Reconnect after wait_ms milliseconds; a negative value turns it off."""
        self._call(lib.tvk_set_rtmp_auto_reconnect, wait_ms)

    def set_max_latency(self, milliseconds):
        return self._call(lib.tvk_set_rtmp_max_latency, milliseconds) == 1

    def write_video(self, access_unit, dts, key_frame=False, pts=None):
        """One H.264 access unit (Annex-B); dts (and pts, which only
        host_timestamps reads) in 90 kHz units. False when not accepted (not
        publishing yet, or refused: stats().frames_refused counts those)."""
        return write_frame(self, lib.tvk_write_rtmp_data, True, access_unit, key_frame,
                           dts if pts is None else pts, dts)

    def write_audio(self, frame, pts):
        """One AAC frame (raw or with its ADTS header); pts in 90 kHz units."""
        return write_frame(self, lib.tvk_write_rtmp_data, False, frame, False, pts, pts)

    def flush(self, timeout_ms):
        """Waits up to timeout_ms for everything queued to be written: True
        when the queue is empty. Not from this client's own callback."""
        if inside_callback_of(self._keep):
            raise RuntimeError("RtmpClient.flush() called from its own callback: the worker it "
                               "would wait for is running that callback")
        return self._call(lib.tvk_flush_rtmp_data, timeout_ms) == 1

    def stats(self):
        """TVK_GetRTMPStats as a namespace: state, bytes_queued, queue_ms,
        key_frames_sent, ..., last_error, last_error_text."""
        record = RtmpStats()
        record.cbSize = ctypes.sizeof(RtmpStats)
        if self._call(lib.tvk_get_rtmp_stats, ctypes.byref(record)) != 1:
            raise TavikError("statistics unavailable")
        return to_namespace(record, {"state": lambda v: known(RtmpState, v),
                                     "lastError": lambda v: known(RtmpError, v)})
