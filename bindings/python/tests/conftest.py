"""Peers for the package's tests, all on loopback and started here: nginx
with its RTMP module (recording what it receives) and a short clip made with
ffmpeg. Each peer is stopped by its own process id."""

import os
import shutil
import socket
import subprocess
import time
import types

import pytest

NGINX_MODULE = "/usr/lib/nginx/modules/ngx_rtmp_module.so"
SOURCE_ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
CLIP_SECONDS = 2
CLIP_FPS = 25


def need(*programs):
    for program in programs:
        if shutil.which(program) is None:
            pytest.skip("%s is not installed" % program)


def free_port(kind=socket.SOCK_STREAM):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(predicate, seconds=20.0, step=0.02):
    """Polls predicate until it is true; a hang guard, not a timing check."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


def port_open(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def count_frames(path, stream="v:0"):
    """Frames ffprobe decodes in the first stream of that kind (0 if none)."""
    out = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", stream,
                          "-show_entries", "stream=nb_read_frames,codec_name", "-of",
                          "default=nw=1", path], capture_output=True, text=True)
    values = dict(line.split("=", 1) for line in out.stdout.split() if "=" in line)
    try:
        return int(values.get("nb_read_frames", "0")), values.get("codec_name")
    except ValueError:
        return 0, values.get("codec_name")


@pytest.fixture(scope="session")
def clip(tmp_path_factory):
    """2 s of 640x360 H.264 at 25 fps (a key frame every 25, no B-frames) and
    48 kHz stereo AAC with ADTS headers."""
    need("ffmpeg")
    folder = tmp_path_factory.mktemp("clip")
    video, audio = str(folder / "clip.h264"), str(folder / "clip.aac")
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc2=size=640x360:rate=%d" % CLIP_FPS, "-t", str(CLIP_SECONDS),
                    "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
                    "-x264-params", "keyint=25:min-keyint=25:scenecut=0:bframes=0",
                    "-f", "h264", video], check=True)
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "sine=frequency=440:sample_rate=48000", "-t", str(CLIP_SECONDS), "-ac", "2",
                    "-c:a", "aac", "-b:a", "128k", "-f", "adts", audio], check=True)
    return types.SimpleNamespace(video=video, audio=audio, fps=CLIP_FPS,
                                 frames=CLIP_SECONDS * CLIP_FPS)


@pytest.fixture
def nginx(tmp_path):
    """nginx-rtmp on a free loopback port, application "live", recording
    every stream to REC/<stream>.flv."""
    need("nginx", "ffprobe")
    if not os.path.exists(NGINX_MODULE):
        pytest.skip("the nginx RTMP module is not installed")
    port = free_port()
    rec = tmp_path / "rec"
    rec.mkdir()
    conf = tmp_path / "nginx.conf"
    conf.write_text("""load_module %s;
daemon off;
master_process off;
worker_processes 1;
error_log %s/error.log info;
pid %s/nginx.pid;
events { worker_connections 64; }
rtmp {
  server {
    listen 127.0.0.1:%d;
    application live { live on; record all; record_path %s; }
  }
}
""" % (NGINX_MODULE, tmp_path, tmp_path, port, rec))
    process = subprocess.Popen(["nginx", "-p", str(tmp_path), "-c", str(conf)],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        assert wait_for(lambda: port_open(port)), "nginx did not come up"
        yield types.SimpleNamespace(
            port=port, url=lambda stream: "rtmp://127.0.0.1:%d/live/%s" % (port, stream),
            recording=lambda stream: str(rec / ("%s.flv" % stream)))
    finally:
        process.terminate()
        process.wait(timeout=20)


def media_frames(clip):
    """The clip's frames in sending order: (is_video, data, timestamp_90khz, key)."""
    from tavik.media import adts_format, adts_frames, h264_access_units
    with open(clip.video, "rb") as f:
        units = list(h264_access_units(f.read()))
    with open(clip.audio, "rb") as f:
        frames = list(adts_frames(f.read()))
    rate, _ = adts_format(frames[0])
    video = [(True, unit, i * 90000 // clip.fps, key) for i, (unit, key) in enumerate(units)]
    audio = [(False, frame, j * 1024 * 90000 // rate, False) for j, frame in enumerate(frames)]
    return sorted(video + audio, key=lambda f: (f[2], not f[0])), len(units), len(frames)


@pytest.fixture
def publish(clip):
    """publish(client): waits for the publish to start, writes the clip as
    fast as the queue takes it and waits for the queue to drain; returns the
    (video, audio) frame counts written."""
    import tavik

    def run(client):
        assert wait_for(lambda: client.stats().state == tavik.RtmpState.PUBLISHING), \
            "not publishing: %s" % client.stats().last_error_text
        frames, video_count, audio_count = media_frames(clip)
        for n, (is_video, data, timestamp, key) in enumerate(frames):
            if is_video:
                assert client.write_video(data, dts=timestamp, key_frame=key)
            else:
                assert client.write_audio(data, pts=timestamp)
            if n % 16 == 0:
                wait_for(lambda: client.stats().queue_ms < 800)
        assert wait_for(lambda: client.stats().queue_messages == 0)
        return video_count, audio_count
    return run
