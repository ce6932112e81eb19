#!/usr/bin/env python3
"""Client CPU and throughput of RTMP publishers against nginx-rtmp on loopback.

Generates a few minutes of 720p H.264 (Annex-B, AUD-delimited, about 4 Mbit/s)
and 48 kHz stereo AAC (ADTS) with ffmpeg into a temp dir (and the same media
remuxed into FLV), starts nginx with its RTMP module on a free loopback port,
recording every stream, and publishes the same media at full speed (no
pacing) with, interleaved, several times each:
  tavik       - bench_rtmp_publish (CRTMPClient through a small host)
  tvkcast     - tvkcast rtmp URL --video clip.h264 --audio clip.aac --fps 25 --fast
  ffmpeg      - ffmpeg -i clip.h264 -i clip.aac -c copy -f flv rtmp://...
  librtmp     - bench/rtmp_peers/librtmp_publish.cpp, chunk size 16384
  librtmp-flv - bench/rtmp_peers/librtmp_flv_publish.cpp: the FLV's tags as
                they stand, chunk size 65536
Reports the medians of whole-process CPU seconds (user + system) per GB of
media and of MB/s (media bytes over wall time). Every tvkcast run must report
no dropped frame, and nginx's recording of it must hold every frame
(ffprobe -count_packets); the script stops otherwise.

usage: bench/rtmp_publish.py --build build/rtmp-rel [--minutes 3] [--runs 5]
                             [--only tavik,tvkcast,...] [--compare build/other-rel]
--compare adds tavik@base and tvkcast@base, the same two publishers from a
second build (say, of the main branch), interleaved with the others.
(build bench_rtmp_publish and tvkcast first in a Release build directory)
"""
import re
import argparse
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

from bench_media import free_port, make_media

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def start_nginx(tmp, port):
    conf = os.path.join(tmp, "nginx.conf")
    os.makedirs(os.path.join(tmp, "logs"), exist_ok=True)
    os.makedirs(os.path.join(tmp, "rec"), exist_ok=True)
    with open(conf, "w") as f:
        f.write(f"""load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;
daemon off;
master_process off;
error_log {tmp}/logs/error.log warn;
pid {tmp}/logs/nginx.pid;
events {{ worker_connections 64; }}
rtmp {{
  server {{
    listen 127.0.0.1:{port};
    application live {{ live on; record all; record_path {tmp}/rec; }}
  }}
}}
""")
    proc = subprocess.Popen(["nginx", "-p", tmp, "-c", conf], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            return proc
        except OSError:
            time.sleep(0.05)
    proc.kill()
    raise RuntimeError("nginx did not start")


def run(cmd, tmp):
    """Runs cmd; returns (wall seconds, cpu seconds of the whole process, stdout)."""
    out_path = os.path.join(tmp, "stdout.txt")
    err_path = os.path.join(tmp, "stderr.txt")
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        started = time.monotonic()
        proc = subprocess.Popen(cmd, stdout=out, stderr=err)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.monotonic() - started
    code = os.waitstatus_to_exitcode(status)
    with open(out_path, errors="replace") as f:
        stdout = f.read()
    if code != 0:
        with open(err_path, errors="replace") as f:
            raise RuntimeError(f"{cmd[0]} exited with {code}: {f.read()[-500:]}")
    return wall, usage.ru_utime + usage.ru_stime, stdout


def count_packets(path):
    """Video and audio packets in a recording, from ffprobe."""
    out = subprocess.run(["ffprobe", "-v", "error", "-count_packets", "-show_entries",
                          "stream=codec_type,nb_read_packets", "-of", "csv=p=0", path],
                         check=True, capture_output=True, text=True).stdout
    counts = {}
    for line in out.split():
        kind, n = line.split(",")[:2]
        counts[kind] = int(n)
    return counts.get("video", 0), counts.get("audio", 0)


def check_tvkcast(stdout, recording):
    """No frame dropped by tvkcast or the library; the recording holds them all."""
    video = int(re.search(r"video frames: (\d+) accepted, 0 dropped", stdout).group(1))
    audio = int(re.search(r"audio frames: (\d+) accepted, 0 dropped", stdout).group(1))
    if "dropped by the library: 0 key frames, 0 other video frames, 0 audio frames" not in stdout:
        raise RuntimeError("tvkcast reports dropped frames:\n" + stdout)
    # nginx closes the recording once it has seen the close.
    for _ in range(100):
        recorded = count_packets(recording) if os.path.exists(recording) else (0, 0)
        if recorded == (video, audio):
            return video, audio
        time.sleep(0.1)
    raise RuntimeError(f"nginx recorded {recorded} of ({video}, {audio}) frames")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "rtmp-rel"))
    ap.add_argument("--minutes", type=float, default=3)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--only", default="", help="comma-separated publishers to run")
    ap.add_argument("--compare", default="", help="a second build: adds tavik@base, tvkcast@base")
    args = ap.parse_args()

    ours = os.path.join(args.build, "bench", "bench_rtmp_publish")
    tvkcast = os.path.join(args.build, "tools", "tvkcast")
    for program in (ours, tvkcast):
        if not os.path.exists(program):
            sys.exit(f"missing {program}: build bench_rtmp_publish and tvkcast first")
    tmp = tempfile.mkdtemp(prefix="tavik-rtmp-bench.")
    nginx = None
    try:
        peer = os.path.join(tmp, "librtmp_publish")
        subprocess.run(["g++", "-O2", "-o", peer,
                        os.path.join(ROOT, "bench", "rtmp_peers", "librtmp_publish.cpp"),
                        "-lrtmp"], check=True)
        flv_peer = os.path.join(tmp, "librtmp_flv_publish")
        subprocess.run(["g++", "-O2", "-o", flv_peer,
                        os.path.join(ROOT, "bench", "rtmp_peers", "librtmp_flv_publish.cpp"),
                        "-lrtmp"], check=True)
        video, audio = make_media(tmp, args.minutes)
        flv = os.path.join(tmp, "clip.flv")
        subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "h264",
                        "-framerate", "25", "-i", video, "-i", audio, "-c", "copy", "-f", "flv",
                        flv], check=True)
        media = os.path.getsize(video) + os.path.getsize(audio)
        print(f"media: {media / 1e6:.1f} MB ({args.minutes} min 720p25 H.264 + AAC)")
        port = free_port()
        nginx = start_nginx(tmp, port)
        publishers = {
            "tavik": lambda url: [ours, url, video, audio],
            "ffmpeg": lambda url: ["ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "h264",
                                   "-framerate", "25", "-i", video, "-i", audio, "-c", "copy",
                                   "-f", "flv", url],
            "librtmp": lambda url: [peer, url, video, audio],
            "librtmp-flv": lambda url: [flv_peer, url, flv],
            "tvkcast": lambda url: [tvkcast, "rtmp", url, "--video", video, "--audio", audio,
                                    "--fps", "25", "--fast"],
        }
        if args.compare:
            base_ours = os.path.join(args.compare, "bench", "bench_rtmp_publish")
            base_tvkcast = os.path.join(args.compare, "tools", "tvkcast")
            publishers["tavik@base"] = lambda url: [base_ours, url, video, audio]
            publishers["tvkcast@base"] = lambda url: [base_tvkcast, "rtmp", url, "--video", video,
                                                      "--audio", audio, "--fps", "25", "--fast"]
        if args.only:
            only = args.only.split(",")
            publishers = {k: v for k, v in publishers.items() if k.split("@")[0] in only}
        results = {name: [] for name in publishers}
        for i in range(args.runs):
            for name, command in publishers.items():
                stream = f"{name.replace('@', '-')}{i}"
                url = f"rtmp://127.0.0.1:{port}/live/{stream}"
                wall, cpu, stdout = run(command(url), tmp)
                results[name].append((wall, cpu))
                recording = os.path.join(tmp, "rec", stream + ".flv")
                note = ""
                if name.startswith("tvkcast"):
                    frames = check_tvkcast(stdout, recording)
                    note = f"  recorded {frames[0]} video + {frames[1]} audio frames, none dropped"
                print(f"run {i} {name:11s} wall {wall:6.2f} s  cpu {cpu:6.3f} s{note}", flush=True)
                if os.path.exists(recording):
                    os.remove(recording)
        print()
        print(f"{'publisher':12s} {'CPU s/GB':>9s} {'MB/s':>8s}   (medians of {args.runs} runs; "
              f"load average {os.getloadavg()[0]:.1f})")
        for name, rows in results.items():
            cpu_per_gb = statistics.median(cpu / (media / 1e9) for _, cpu in rows)
            mbps = statistics.median(media / 1e6 / wall for wall, _ in rows)
            print(f"{name:12s} {cpu_per_gb:9.2f} {mbps:8.1f}")
    finally:
        if nginx is not None:
            os.kill(nginx.pid, signal.SIGTERM)
            nginx.wait()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
