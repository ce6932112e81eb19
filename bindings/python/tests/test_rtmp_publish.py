"""Publishing through the package to nginx-rtmp, read back with ffprobe."""

import socket

import pytest

import tavik
from conftest import count_frames, wait_for


def test_publish_is_recorded_whole_with_statistics_and_log_texts(nginx, clip, publish):
    events, texts = [], []
    tavik.set_log_callback(texts.append)
    try:
        with tavik.RtmpClient(nginx.url("py"), on_event=events.append,
                              connect_timeout_ms=10000) as client:
            assert client.set_video_format(640, 360, 10000000 // clip.fps, clip.fps)
            assert client.set_audio_format(48000, 2, 1024, object_type=2)
            video, audio = publish(client)
            assert client.flush(20000)
            stats = client.stats()
    finally:
        tavik.set_log_callback(None)

    assert video == clip.frames
    assert events[0] == tavik.Event.CONNECTED
    assert tavik.Event.CONNECT_FAILED not in events
    assert stats.state == tavik.RtmpState.PUBLISHING
    assert stats.key_frames_sent + stats.video_frames_sent == video
    assert stats.audio_frames_sent == audio
    assert stats.key_frames_dropped + stats.video_frames_dropped + stats.audio_frames_dropped == 0
    assert stats.frames_refused == 0 and stats.queue_messages == 0
    assert stats.bytes_written >= stats.bytes_queued > 0
    assert stats.last_error == tavik.RtmpError.NONE
    # The library's debug texts of the publish sequence came to the callable.
    assert any("SendReleaseStream" in text for text in texts)

    recording = nginx.recording("py")
    assert wait_for(lambda: count_frames(recording)[0] == clip.frames, seconds=20), \
        count_frames(recording)
    assert count_frames(recording, "a:0")[1] == "aac"


@pytest.fixture
def silent_listener():
    """A TCP port that takes connections and never says a word."""
    with socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(4)
        yield listener.getsockname()[1]


# Reasons as the library gives them: the reason, the system's error code
# (Winsock numbers on every system) and a text that names the stage, the
# address and what happened. The silent server checks that the attempt's time
# limit reaches the library through the options record.
@pytest.mark.parametrize("server, options, reason, system_error, text", [
    ("refused", {}, tavik.RtmpError.CONNECT, 10061,
     "TCP connect to 127.0.0.1:1: failed (ECONNREFUSED)"),
    ("silent", {"connect_timeout_ms": 700}, tavik.RtmpError.PROTOCOL, 10060,
     "RTMP handshake with 127.0.0.1:{port}: no answer within 700 ms"),
], ids=["refused", "silent"])
def test_a_failed_attempt_is_an_event_and_a_reason(request, server, options, reason,
                                                   system_error, text):
    port = request.getfixturevalue("silent_listener") if server == "silent" else 1
    events = []
    with tavik.RtmpClient("rtmp://127.0.0.1:%d/live/failed" % port, on_event=events.append,
                          **options) as client:
        assert wait_for(lambda: tavik.Event.CONNECT_FAILED in events, seconds=30), events
        stats = client.stats()
    assert stats.last_error == reason
    assert stats.last_system_error == system_error
    assert stats.last_error_text.startswith(text.format(port=port)), stats.last_error_text


def test_unusable_arguments_raise_and_closed_clients_refuse_calls():
    for url, options in [("http://127.0.0.1:1935/live/x", {}),
                         ("rtmp://127.0.0.1:1935/live/x", {"cert_policy": 9})]:
        try:
            tavik.RtmpClient(url, **options)
        except tavik.TavikError:
            pass
        else:
            raise AssertionError("%s %s was accepted" % (url, options))
    client = tavik.RtmpClient("rtmp://127.0.0.1:1/live/closed")
    client.close()
    client.close()  # a second close does nothing
    assert client.closed
    try:
        client.write_video(b"\x00\x00\x00\x01\x65", dts=0, key_frame=True)
    except ValueError:
        pass
    else:
        raise AssertionError("write after close was accepted")
