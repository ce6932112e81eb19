"""MPEG transport stream over UDP."""

import ctypes

from ._buffers import write_frame
from ._native import TsOptions, TsStats, lib
from ._objects import NativeObject, ensure_initialized
from ._records import to_namespace
from .rtmp import TavikError


class TsSender(NativeObject):
    """Sends H.264 and AAC as a transport stream (TVK_CreateTSSenderEx) to
    "ADDRESS:PORT[;ADDRESS:PORT...]" (M in front of a multicast group).

    Writes run on the calling thread (a paced sender hands them to its own
    thread); the sender has no callbacks. Use as a context manager or call
    close().
    """

    _destroy_name = "tvk_destroy_ts_sender"

    def __init__(self, destinations, has_audio=True, ttl=0, multicast_interface=None, dscp=0,
                 packets_per_datagram=1, rtp=False, pacing=False):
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
        handle = lib.tvk_create_ts_sender_ex(destinations.encode("utf-8"), 1 if has_audio else 0,
                                             ctypes.byref(options))
        if not handle:
            raise TavikError("the library refused the TS sender for %r (options out of range, "
                             "or the system refused one)" % destinations)
        self._adopt(handle, None)

    def write_video(self, access_unit, pts, dts=None, key_frame=False):
        """One H.264 access unit (Annex-B); pts and dts in 90 kHz units."""
        return write_frame(self, lib.tvk_write_ts_data, True, access_unit, key_frame, pts,
                           pts if dts is None else dts)

    def write_audio(self, frame, pts):
        """One AAC frame with its ADTS header; pts in 90 kHz units."""
        return write_frame(self, lib.tvk_write_ts_data, False, frame, False, pts, pts)

    def stats(self):
        """TVK_GetTSStats as a namespace: destination_count, frames_written,
        packets_written and destinations (datagrams_sent, datagrams_refused per
        destination, the first 16)."""
        record = TsStats()
        record.cbSize = ctypes.sizeof(TsStats)
        if self._call(lib.tvk_get_ts_stats, ctypes.byref(record)) != 1:
            raise TavikError("statistics unavailable")
        stats = to_namespace(record)
        stats.destinations = stats.destinations[:min(stats.destination_count,
                                                     len(stats.destinations))]
        return stats
