#!/usr/bin/env python3
"""Whole-process cost of publishing H.264, HEVC and AV1 over RTMP, per codec.

Makes one clip of the same pictures in each codec (720p25 at about 4 Mbit/s,
AUD-delimited Annex-B for H.264 and HEVC, an OBU stream for AV1) and 48 kHz
stereo AAC, starts nginx with its RTMP module on a free loopback port, and
publishes, interleaved for --runs rounds:
  tvkcast-h264 / -hevc / -av1  - tvkcast rtmp URL --video CLIP --audio clip.aac --fast
  ffmpeg-h264                  - ffmpeg -f h264 -i clip.h264 -i clip.aac -c copy -f flv URL
CPU is user + system time of the whole process (wait4), per GB of media
(video and audio files). Every tvkcast run must report every frame accepted
and none dropped; the H.264 runs must also leave every frame in nginx's
recording (nginx-rtmp relays HEVC and AV1 in Enhanced RTMP tags but does not
record them, so for those tvkcast's own count is the check).

usage: python3 bench/rtmp_codecs_publish.py [--build build/rel] [--seconds 30] [--runs 5]
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_media import (build_launcher, ensure_packages, free_port, load_average,  # noqa: E402
                         make_media, run_measured)
from rtmp_publish import check_recording, check_tvkcast, start_nginx  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FPS = 25


def encode(tmp, seconds, codec, path):
    """The H.264 clip's pictures (same source and noise) in another codec."""
    common = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
              "testsrc2=size=1280x720:rate=25", "-vf", "noise=alls=12:allf=t", "-t", str(seconds)]
    if codec == "hevc":
        args = ["-c:v", "libx265", "-preset", "ultrafast", "-b:v", "4M", "-x265-params",
                "aud=1:log-level=error:keyint=50:bframes=0", "-f", "hevc", path]
    else:
        args = ["-c:v", "libsvtav1", "-preset", "12", "-b:v", "4M", "-g", "50", "-f", "obu", path]
    subprocess.run(common + args, check=True, stderr=subprocess.DEVNULL if codec == "av1" else None)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "rel"))
    ap.add_argument("--seconds", type=int, default=30)
    ap.add_argument("--runs", type=int, default=5)
    args = ap.parse_args()
    ensure_packages("nginx", "libnginx-mod-rtmp", "ffmpeg", "g++")
    tvkcast = os.path.join(args.build, "tools", "tvkcast")
    if not os.access(tvkcast, os.X_OK):
        sys.exit(f"no tvkcast in {args.build}: build the tvkcast target (Release) first")
    with tempfile.TemporaryDirectory() as tmp:
        h264, aac = make_media(tmp, args.seconds / 60.0)
        hevc = os.path.join(tmp, "clip.hevc")
        av1 = os.path.join(tmp, "clip.obu")
        encode(tmp, args.seconds, "hevc", hevc)
        encode(tmp, args.seconds, "av1", av1)
        launcher = build_launcher(tmp)
        port = free_port()
        nginx = start_nginx(tmp, port)
        frames = (args.seconds * FPS, None)
        try:
            url = f"rtmp://127.0.0.1:{port}/live/"
            publishers = {
                "tvkcast-h264": (h264, True),
                "tvkcast-hevc": (hevc, False),
                "tvkcast-av1": (av1, False),
                "ffmpeg-h264": (h264, True),
            }
            cpu = {name: [] for name in publishers}
            for r in range(args.runs):
                for name, (video, recorded) in publishers.items():
                    stream = f"{name}-{r}"
                    if name.startswith("ffmpeg"):
                        cmd = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "h264",
                               "-framerate", str(FPS), "-i", video, "-i", aac, "-c", "copy",
                               "-f", "flv", url + stream]
                    else:
                        cmd = [tvkcast, "rtmp", url + stream, "--video", video, "--audio", aac,
                               "--fps", str(FPS), "--fast"]
                    usage, stdout = run_measured(launcher, cmd, tmp)
                    if not name.startswith("ffmpeg"):
                        audio = int(stdout.split("audio frames: ")[1].split()[0])
                        check_tvkcast(stdout, (frames[0], audio))
                        frames = (frames[0], audio)
                    if recorded and frames[1] is not None:
                        check_recording(os.path.join(tmp, "rec", stream + ".flv"), frames)
                    gb = (os.path.getsize(video) + os.path.getsize(aac)) / 1e9
                    cpu[name].append(usage.cpu / gb)
        finally:
            nginx.terminate()
            nginx.wait()
    print(f"{args.seconds}-s clip, {args.runs} rounds, load average {load_average()}")
    print("| publisher | CPU s/GB (median) | rounds |")
    print("|---|---|---|")
    for name, values in cpu.items():
        print(f"| {name} | {statistics.median(values):.2f} | "
              + " ".join(f"{v:.2f}" for v in values) + " |")
    for name in ("tvkcast-hevc", "tvkcast-av1"):
        per_round = [b / a for a, b in zip(cpu["tvkcast-h264"], cpu[name])]
        print(f"{name} / tvkcast-h264 per round: " + " ".join(f"{x:.2f}" for x in per_round)
              + f" (median {statistics.median(per_round):.2f})")


if __name__ == "__main__":
    main()
