"""Publishing through the package to nginx-rtmp, read back with ffprobe."""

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


def test_a_refused_connection_is_an_event_and_a_reason():
    events = []
    with tavik.RtmpClient("rtmp://127.0.0.1:1/live/refused", on_event=events.append) as client:
        assert wait_for(lambda: tavik.Event.CONNECT_FAILED in events)
        stats = client.stats()
    assert stats.last_error == tavik.RtmpError.CONNECT
    assert stats.last_error_text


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
