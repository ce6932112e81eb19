"""MPEG transport stream over UDP and SRT."""

import ctypes
import enum

from ._buffers import write_frame
from ._native import SrtOptions, SrtStats, TsCreateError, TsOptions, TsStats, lib
from ._objects import NativeObject, ensure_initialized
from ._records import known, to_namespace
from .rtmp import USER_POINTER, EventTarget, TavikError


class SrtMode(enum.IntEnum):
    CALLER = 0
    LISTENER = 1
    RENDEZVOUS = 2


class SrtState(enum.IntEnum):
    CONNECTING = 0
    LISTENING = 1
    CONNECTED = 2
    WAITING = 3
    STOPPED = 4


class SrtError(enum.IntEnum):
    NONE = 0
    RESOLVE = 1
    TIMEOUT = 2
    PASSPHRASE = 3
    STREAM_ID = 4
    REJECTED = 5
    PEER_LOST = 6
    SYSTEM = 7


def _srt_options(values):
    """A TVK_SRT_OPTIONS from snake_case keywords (mode, latency_ms,
    passphrase, key_length, stream_id, connect_timeout_ms, payload_size,
    reconnect_wait_ms, reconnect_max_wait_ms, reconnect_max_attempts), and the
    bytes objects its text fields point into."""
    record = SrtOptions()
    record.cbSize = ctypes.sizeof(SrtOptions)
    texts = []
    fields = {"mode": "mode", "latency_ms": "latencyMs", "passphrase": "passphrase",
              "key_length": "keyLength", "stream_id": "streamId",
              "connect_timeout_ms": "connectTimeoutMs", "payload_size": "payloadSize",
              "reconnect_wait_ms": "reconnectWaitMs", "reconnect_max_wait_ms": "reconnectMaxWaitMs",
              "reconnect_max_attempts": "reconnectMaxAttempts"}
    for key, value in values.items():
        if key not in fields:
            raise TypeError("unknown SRT option %r" % key)
        if isinstance(value, str):
            value = value.encode("utf-8")
            texts.append(value)
        setattr(record, fields[key], int(value) if isinstance(value, enum.IntEnum) else value)
    return record, texts


class TsSender(NativeObject):
    """Sends H.264 and AAC as a transport stream (TVK_CreateTSSenderEx) to a
    destination list: "ADDRESS:PORT" (M in front of a multicast group) and,
    in builds with SRT, "srt://HOST:PORT?OPTIONS", separated by ";".

    Writes run on the calling thread (a paced sender hands them to its own
    thread). on_event(event) receives the SRT destinations' events
    (Event.SRT_CONNECTED and on) on a thread of the library; srt sets the
    defaults of the srt:// destinations (a dict of SRT option keywords). An
    unusable list or option raises TavikError with the library's reason. Use
    as a context manager or call close(); after close() returns no callback of
    this sender is running or will run.
    """

    _destroy_name = "tvk_destroy_ts_sender"

    def __init__(self, destinations, has_audio=True, ttl=0, multicast_interface=None, dscp=0,
                 packets_per_datagram=1, rtp=False, pacing=False, on_event=None, srt=None):
        NativeObject.__init__(self)
        ensure_initialized()
        options = TsOptions()
        options.cbSize = ctypes.sizeof(TsOptions)
        options.ttl = ttl
        interface = None if multicast_interface is None else multicast_interface.encode("utf-8")
        options.multicastInterface = interface
        options.dscp = dscp
        options.packetsPerDatagram = packets_per_datagram
        options.rtp = 1 if rtp else 0
        options.pacing = 1 if pacing else 0
        target = None
        if on_event is not None:
            target = EventTarget(on_event)
            options.callback = target.trampoline
            options.userData = USER_POINTER
        srt_record, srt_texts = _srt_options(srt or {})
        if srt:
            options.srt = ctypes.pointer(srt_record)
        error = TsCreateError()
        error.cbSize = ctypes.sizeof(TsCreateError)
        options.error = ctypes.pointer(error)
        handle = lib.tvk_create_ts_sender_ex(destinations.encode("utf-8"), 1 if has_audio else 0,
                                             ctypes.byref(options))
        del srt_texts  # read by the create call only
        if not handle:
            reason = error.text.decode("utf-8", "replace") or "options out of range"
            raise TavikError("the library refused the TS sender for %r: %s"
                             % (destinations, reason))
        self._adopt(handle, target)

    def write_video(self, access_unit, pts, dts=None, key_frame=False):
        """One H.264 access unit (Annex-B); pts and dts in 90 kHz units."""
        return write_frame(self, lib.tvk_write_ts_data, True, access_unit, key_frame, pts,
                           pts if dts is None else dts)

    def write_audio(self, frame, pts):
        """One AAC frame (or several) with its ADTS header; pts in 90 kHz
        units. False for anything else (raw AAC): stats().frames_refused."""
        return write_frame(self, lib.tvk_write_ts_data, False, frame, False, pts, pts)

    def stats(self):
        """TVK_GetTSStats as a namespace: destination_count, frames_written,
        packets_written, frames_refused and destinations (datagrams_sent, datagrams_refused per
        destination, the first 16)."""
        record = TsStats()
        record.cbSize = ctypes.sizeof(TsStats)
        if self._call(lib.tvk_get_ts_stats, ctypes.byref(record)) != 1:
            raise TavikError("statistics unavailable")
        stats = to_namespace(record)
        stats.destinations = stats.destinations[:min(stats.destination_count,
                                                     len(stats.destinations))]
        return stats

    def srt_stats(self, destination):
        """TVK_GetSRTStats of the srt:// destination at 0-based position
        destination of the list: state, last_error, rtt_us, packets_lost, ...;
        TavikError for a UDP destination or a position past the list."""
        record = SrtStats()
        record.cbSize = ctypes.sizeof(SrtStats)
        if self._call(lib.tvk_get_srt_stats, destination, ctypes.byref(record)) != 1:
            raise TavikError("destination %d is not an srt:// destination" % destination)
        return to_namespace(record, {"state": lambda v: known(SrtState, v),
                                     "lastError": lambda v: known(SrtError, v)})
