#!/usr/bin/env python3
"""Whole-process cost of RTMP publishers against nginx-rtmp on loopback.

Generates 720p25 H.264 (libx264 ultrafast, about 4 Mbit/s, AUD-delimited
Annex-B) and 48 kHz stereo AAC (ADTS) with ffmpeg for each clip length asked
for (and the same media remuxed into FLV), starts nginx with its RTMP module on
a free loopback port, recording every stream, and publishes the same media at
full speed (no pacing) with, interleaved in every round:
  tvkcast     - tvkcast rtmp URL --video clip.h264 --audio clip.aac --fps 25 --fast
  tavik       - bench_rtmp_publish (CRTMPClient through a small host)
  ffmpeg      - ffmpeg -f h264 -i clip.h264 -i clip.aac -c copy -f flv rtmp://...
  librtmp     - bench/rtmp_peers/librtmp_publish.cpp: Annex-B + ADTS, chunk 16384
  librtmp-flv - bench/rtmp_peers/librtmp_flv_publish.cpp: the FLV's tags as
                they stand, chunk size 65536
  with --tls also, through stunnel (TLS in front of the same nginx):
  tvkcast-tls - tvkcast rtmp rtmps://... --no-verify --fast
  ffmpeg-tls  - ffmpeg ... -f flv rtmps://...
Every publisher reads its own input files (the librtmp references and
bench_rtmp_publish stream them through a reused buffer with read()), and its
CPU is user + system time of the whole process from wait4. Every run of every
publisher must leave every video and audio frame in nginx's recording
(its video and audio tags, sequence headers aside, against the FLV's own), and tvkcast must report
no dropped frame; the script stops otherwise.

Reports per clip the medians of CPU s per GB of media, MB/s (media bytes over
wall time), page faults, context switches and peak RSS, the load average
before and after, and the per-round ratios of tvkcast to librtmp-flv (and of
tvkcast-tls to tvkcast).

usage: bench/rtmp_publish.py --build build/rel [--seconds 60,600] [--runs 5]
           [--only tvkcast,librtmp-flv,...] [--tls] [--extra NAME=PATH/tvkcast ...]
(build bench_rtmp_publish and tvkcast first in a Release build directory;
--extra adds another tvkcast binary, e.g. one built from another branch; a
NAME ending in -tls runs it to rtmps:// like tvkcast-tls, and needs --tls)
"""
import argparse
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

from bench_media import (build_launcher, ensure_packages, free_port, load_average, make_media,
                         run_measured)

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def wait_for_port(port, proc, what):
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            return
        except OSError:
            time.sleep(0.05)
    proc.kill()
    raise RuntimeError(f"{what} did not start")


def start_nginx(tmp, port):
    conf = write_nginx_conf(tmp, port)
    proc = subprocess.Popen(["nginx", "-p", tmp, "-c", conf], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    wait_for_port(port, proc, "nginx")
    return proc


def write_nginx_conf(tmp, port):
    """nginx-rtmp in the foreground on 127.0.0.1:port, recording every stream
    in tmp/rec; returns the configuration's path."""
    conf = os.path.join(tmp, "nginx.conf")
    os.makedirs(os.path.join(tmp, "logs"), exist_ok=True)
    os.makedirs(os.path.join(tmp, "rec"), exist_ok=True)
    with open(conf, "w") as f:
        f.write(f"""load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;
daemon off;
master_process off;
error_log {tmp}/logs/error.log warn;
pid {tmp}/logs/nginx.pid;
events {{ worker_connections 1024; }}
rtmp {{
  server {{
    listen 127.0.0.1:{port};
    application live {{ live on; record all; record_path {tmp}/rec; }}
  }}
}}
""")
    return conf


def start_stunnel(tmp, tls_port, port):
    """TLS in front of nginx; its log names the suite each connection negotiated."""
    cert = os.path.join(tmp, "cert.pem")
    key = os.path.join(tmp, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=localhost", "-keyout", key, "-out", cert], check=True,
                   capture_output=True)
    conf = os.path.join(tmp, "stunnel.conf")
    with open(conf, "w") as f:
        f.write(f"""foreground = yes
pid =
debug = 6
output = {tmp}/logs/stunnel.log
[rtmps]
accept = 127.0.0.1:{tls_port}
connect = 127.0.0.1:{port}
cert = {cert}
key = {key}
""")
    proc = subprocess.Popen(["stunnel4", conf], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    wait_for_port(tls_port, proc, "stunnel")
    return proc


def count_frames(path):
    """Video and audio frames in an FLV file: its tags less the sequence headers."""
    video = audio = 0
    with open(path, "rb") as f:
        header = f.read(9)
        if header[:3] != b"FLV":
            return 0, 0
        f.seek(int.from_bytes(header[5:9], "big") + 4)
        while True:
            tag = f.read(13)  # tag header and the first two body bytes
            if len(tag) < 13:
                break
            size = int.from_bytes(tag[1:4], "big")
            if tag[0] == 9 and size >= 2 and tag[12] == 1:
                video += 1  # a coded picture (not a sequence header or its end)
            elif tag[0] == 8 and size >= 2 and tag[12] == 1:
                audio += 1  # raw AAC (not its sequence header)
            f.seek(size - 2 + 4, os.SEEK_CUR)
    return video, audio


def check_recording(recording, expected):
    # nginx closes the recording once it has seen the publisher leave.
    recorded = (0, 0)
    for _ in range(100):
        recorded = count_frames(recording) if os.path.exists(recording) else (0, 0)
        if recorded == expected:
            return
        time.sleep(0.1)
    raise RuntimeError(f"nginx recorded {recorded} of {expected} (video, audio) frames")


def check_tvkcast(stdout, expected):
    """No frame dropped by tvkcast or the library, and all of them accepted."""
    video = re.search(r"video frames: (\d+) accepted, 0 dropped", stdout)
    audio = re.search(r"audio frames: (\d+) accepted, 0 dropped", stdout)
    if (video is None or audio is None or
            "dropped by the library: 0 key frames, 0 other video frames, 0 audio frames"
            not in stdout or (int(video.group(1)), int(audio.group(1))) != expected):
        raise RuntimeError("tvkcast did not send every frame:\n" + stdout)


def build_peers(tmp):
    peers = {"launcher": build_launcher(tmp)}
    for name in ("librtmp_publish", "librtmp_flv_publish"):
        peers[name] = os.path.join(tmp, name)
        subprocess.run(["g++", "-O2", "-o", peers[name],
                        os.path.join(ROOT, "bench", "rtmp_peers", name + ".cpp"), "-lrtmp"],
                       check=True)
    return peers


def publishers_for(args, peers, ours, tvkcast, clip):
    video, audio, flv = clip
    cast = ["rtmp", None, "--video", video, "--audio", audio, "--fps", "25", "--fast"]

    def tvkcast_cmd(binary, extra=()):
        return lambda url: [binary] + [url if a is None else a for a in cast] + list(extra)

    publishers = {
        "tvkcast": (False, tvkcast_cmd(tvkcast)),
        "tavik": (False, lambda url: [ours, url, video, audio]),
        "ffmpeg": (False, lambda url: ["ffmpeg", "-hide_banner", "-loglevel", "error", "-f",
                                       "h264", "-framerate", "25", "-i", video, "-i", audio,
                                       "-c", "copy", "-f", "flv", url]),
        "librtmp": (False, lambda url: [peers["librtmp_publish"], url, video, audio]),
        "librtmp-flv": (False, lambda url: [peers["librtmp_flv_publish"], url, flv]),
    }
    for extra in args.extra:
        name, path = extra.split("=", 1)
        # A name ending in -tls publishes to rtmps:// (with --tls), like tvkcast-tls.
        tls = name.endswith("-tls")
        publishers[name] = (tls, tvkcast_cmd(path, ["--no-verify"] if tls else []))
    if args.tls:
        publishers["tvkcast-tls"] = (True, tvkcast_cmd(tvkcast, ["--no-verify"]))
        publishers["ffmpeg-tls"] = (True, publishers["ffmpeg"][1])
    if args.only:
        wanted = args.only.split(",")
        publishers = {k: v for k, v in publishers.items() if k in wanted}
    return publishers


def ratios(results, a, b):
    if a not in results or b not in results:
        return None
    return [x.cpu / y.cpu for x, y in zip(results[a], results[b])]


def run_clip(args, seconds, tmp, peers, ours, tvkcast, port, tls_port):
    launcher = peers["launcher"]
    video, audio = make_media(tmp, seconds / 60.0, name=f"clip{seconds}")
    flv = os.path.join(tmp, f"clip{seconds}.flv")
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "h264",
                    "-framerate", "25", "-i", video, "-i", audio, "-c", "copy", "-f", "flv",
                    flv], check=True)
    expected = count_frames(flv)
    media = os.path.getsize(video) + os.path.getsize(audio)
    publishers = publishers_for(args, peers, ours, tvkcast, (video, audio, flv))
    print(f"\n== {seconds}-s clip: {media / 1e6:.1f} MB of media, {expected[0]} video and "
          f"{expected[1]} audio frames; load average before: {load_average()}", flush=True)
    results = {name: [] for name in publishers}
    for i in range(args.runs):
        for name, (tls, command) in publishers.items():
            stream = f"{name}-{seconds}-{i}"
            url = (f"rtmps://127.0.0.1:{tls_port}/live/{stream}" if tls
                   else f"rtmp://127.0.0.1:{port}/live/{stream}")
            usage, stdout = run_measured(launcher, command(url), tmp)
            if name.startswith("tvkcast"):
                check_tvkcast(stdout, expected)
            recording = os.path.join(tmp, "rec", stream + ".flv")
            check_recording(recording, expected)
            os.remove(recording)
            results[name].append(usage)
            print(f"round {i} {name:12s} wall {usage.wall:6.2f} s  cpu {usage.cpu:6.3f} s  "
                  f"faults {usage.faults:7d}  switches {usage.switches:6d}  "
                  f"rss {usage.rss_mb:6.1f} MB  all frames recorded", flush=True)
    print(f"\n{seconds}-s clip, medians of {args.runs} interleaved rounds; load average "
          f"after: {load_average()}")
    print(f"{'publisher':12s} {'CPU s/GB':>9s} {'MB/s':>7s} {'faults':>8s} {'switches':>9s} "
          f"{'RSS MB':>7s}")
    for name, rows in results.items():
        med = lambda f: statistics.median(f(u) for u in rows)
        print(f"{name:12s} {med(lambda u: u.cpu / (media / 1e9)):9.2f} "
              f"{med(lambda u: media / 1e6 / u.wall):7.1f} {med(lambda u: u.faults):8.0f} "
              f"{med(lambda u: u.switches):9.0f} {med(lambda u: u.rss_mb):7.1f}")
    pairs = [("tvkcast", "librtmp-flv"), ("tvkcast", "librtmp"), ("tvkcast-tls", "tvkcast"),
             ("tvkcast-tls", "ffmpeg-tls")]
    for extra in args.extra:
        name = extra.split("=", 1)[0]
        pairs.append(("tvkcast-tls" if name.endswith("-tls") else "tvkcast", name))
    for a, b in pairs:
        r = ratios(results, a, b)
        if r:
            print(f"ratio {a}/{b} per round: " + " ".join(f"{x:.2f}" for x in r) +
                  f"  (median {statistics.median(r):.2f})")
    for path in (video, audio, flv):
        os.remove(path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "rel"))
    ap.add_argument("--seconds", default="60", help="comma-separated clip lengths")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--only", default="", help="comma-separated publishers to run")
    ap.add_argument("--tls", action="store_true", help="also publish RTMPS through stunnel")
    ap.add_argument("--extra", action="append", default=[],
                    help="NAME=PATH: another tvkcast binary to run beside the others")
    args = ap.parse_args()

    ensure_packages("nginx", "libnginx-mod-rtmp", "ffmpeg", "librtmp-dev", "g++",
                    *(["stunnel4", "openssl"] if args.tls else []))
    ours = os.path.join(args.build, "bench", "bench_rtmp_publish")
    tvkcast = os.path.join(args.build, "tools", "tvkcast")
    for program in (ours, tvkcast):
        if not os.path.exists(program):
            sys.exit(f"missing {program}: build bench_rtmp_publish and tvkcast first")
    tmp = tempfile.mkdtemp(prefix="tavik-rtmp-bench.")
    servers = []
    try:
        peers = build_peers(tmp)
        port = free_port()
        servers.append(start_nginx(tmp, port))
        tls_port = None
        if args.tls:
            tls_port = free_port()
            servers.append(start_stunnel(tmp, tls_port, port))
        for seconds in (int(s) for s in args.seconds.split(",")):
            run_clip(args, seconds, tmp, peers, ours, tvkcast, port, tls_port)
        if args.tls:
            with open(os.path.join(tmp, "logs", "stunnel.log"), errors="replace") as f:
                suites = sorted(set(re.findall(r"ciphersuite: (\S+)", f.read())))
            print("TLS suites negotiated: " + ", ".join(suites))
    finally:
        for proc in reversed(servers):
            os.kill(proc.pid, signal.SIGTERM)
            proc.wait()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
