"""The transport stream sender through the package, to a loopback receiver."""

import shutil
import socket
import subprocess
import threading
import time

import pytest

import tavik
from tavik.media import adts_frames
from conftest import count_frames, free_port, media_frames, wait_for


class Receiver(object):
    """A UDP socket on loopback that keeps every datagram it gets."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.datagrams = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run)
        self._thread.start()

    def _run(self):
        while not self._stop.is_set():
            try:
                self.datagrams.append(self.sock.recv(65536))
            except socket.timeout:
                pass

    def close(self):
        self._stop.set()
        self._thread.join()
        self.sock.close()


@pytest.fixture
def receiver():
    r = Receiver()
    yield r
    r.close()


IDR = b"\x00\x00\x00\x01\x65\x88\x84\x00\x33" + bytes(400)


@pytest.mark.parametrize("options, size, header", [
    ({}, 188, 0),
    ({"packets_per_datagram": 7}, 1316, 0),
    ({"packets_per_datagram": 7, "rtp": True}, 1328, 12),
])
def test_datagrams_take_the_shape_the_options_ask_for(receiver, options, size, header):
    with tavik.TsSender("127.0.0.1:%d" % receiver.port, has_audio=False, **options) as sender:
        for n in range(10):
            assert sender.write_video(IDR, pts=n * 3600, key_frame=True)
        stats = sender.stats()
    assert stats.destination_count == 1 and stats.frames_written == 10
    sent = stats.destinations[0].datagrams_sent
    assert sent * (size - header) // 188 == stats.packets_written
    assert wait_for(lambda: len(receiver.datagrams) == sent, seconds=10)
    for datagram in receiver.datagrams:
        assert len(datagram) == size and datagram[header] == 0x47
        if header:
            assert datagram[0] >> 6 == 2 and datagram[1] & 0x7F == 33  # RTP v2, MPEG-TS


def test_the_clip_arrives_decodable(receiver, clip, tmp_path):
    # In real time and paced, as a live source sends: the receiver keeps up
    # with the system's default socket buffer.
    with tavik.TsSender("127.0.0.1:%d" % receiver.port, has_audio=True, pacing=True) as sender:
        frames, video, _ = media_frames(clip)
        start = time.monotonic()
        for is_video, data, timestamp, key in frames:
            time.sleep(max(0.0, timestamp / 90000.0 - (time.monotonic() - start)))
            if is_video:
                assert sender.write_video(data, pts=timestamp, key_frame=key)
            else:
                assert sender.write_audio(data, pts=timestamp)
        # A paced sender spreads the frames over their duration: let it finish.
        assert wait_for(lambda: sender.stats().destinations[0].datagrams_sent ==
                        sender.stats().packets_written)
        sent = sender.stats().destinations[0].datagrams_sent
    assert wait_for(lambda: len(receiver.datagrams) == sent, seconds=10), \
        "%d of %d datagrams received" % (len(receiver.datagrams), sent)
    path = tmp_path / "received.ts"
    path.write_bytes(b"".join(receiver.datagrams))
    assert count_frames(str(path))[0] == video == clip.frames


def test_unusable_lists_and_options_are_refused_with_the_librarys_reason():
    for destinations, options in [("127.0.0.1:9", {"dscp": 64}),
                                  ("127.0.0.1:9", {"packets_per_datagram": 3}),
                                  ("127.0.0.1:9", {"ttl": 256}),
                                  ("127.0.0.1:9", {"multicast_interface": "not an address"}),
                                  ("127.0.0.1:99999", {}),
                                  ("127.0.0.1:9;nonsense", {})]:
        with pytest.raises(tavik.TavikError) as raised:
            tavik.TsSender(destinations, **options)
        # The reason comes from the library's error record, after the list.
        assert str(raised.value).split(": ", 1)[1].strip()


def srt_listener(port, passphrase=None):
    """srt-live-transmit listening on a loopback UDP port, its output discarded."""
    query = "mode=listener" + ("&passphrase=%s" % passphrase if passphrase else "")
    process = subprocess.Popen(["srt-live-transmit", "-q", "-a:no",
                                "srt://127.0.0.1:%d?%s" % (port, query), "file://con"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    assert wait_for(lambda: udp_bound(port)), "srt-live-transmit did not come up"
    return process


def udp_bound(port):
    with open("/proc/net/udp") as table:
        return (":%04X " % port) in table.read()


@pytest.fixture
def srt_build():
    if not tavik.features() & tavik.Feature.SRT:
        pytest.skip("this build has no SRT")
    if shutil.which("srt-live-transmit") is None:
        pytest.skip("srt-live-transmit is not installed")


def test_srt_destination_events_and_statistics(srt_build):
    port = free_port(socket.SOCK_DGRAM)
    listener = srt_listener(port)
    events = []
    try:
        with tavik.TsSender("127.0.0.1:9;srt://127.0.0.1:%d?latency=200" % port, has_audio=False,
                            on_event=events.append) as sender:
            assert wait_for(lambda: tavik.Event.SRT_CONNECTED in events)
            for n in range(25):
                assert sender.write_video(IDR, pts=n * 3600, key_frame=True)
            stats = sender.srt_stats(1)
            assert stats.state == tavik.SrtState.CONNECTED and stats.connections == 1
            assert wait_for(lambda: sender.srt_stats(1).packets_sent > 0)
            with pytest.raises(tavik.TavikError):
                sender.srt_stats(0)  # the UDP destination
    finally:
        listener.terminate()
        listener.wait(timeout=20)


def test_a_refused_passphrase_is_an_event_and_a_reason(srt_build):
    port = free_port(socket.SOCK_DGRAM)
    listener = srt_listener(port, passphrase="the-right-passphrase")
    events = []
    try:
        with tavik.TsSender("srt://127.0.0.1:%d" % port, has_audio=False, on_event=events.append,
                            srt={"passphrase": "not-the-passphrase",
                                 "reconnect_max_attempts": -1}) as sender:
            assert wait_for(lambda: tavik.Event.SRT_REJECTED in events)
            assert sender.srt_stats(0).last_error == tavik.SrtError.PASSPHRASE
    finally:
        listener.terminate()
        listener.wait(timeout=20)


def test_audio_must_carry_its_adts_header(receiver, clip):
    with open(clip.audio, "rb") as f:
        frame = next(adts_frames(f.read()))
    with tavik.TsSender("127.0.0.1:%d" % receiver.port, has_audio=True) as sender:
        assert sender.write_audio(frame, pts=0)
        assert not sender.write_audio(frame[7:], pts=1920)  # raw AAC: the receiver could not decode it
        stats = sender.stats()
    assert stats.frames_written == 1
    assert stats.frames_refused == 1
