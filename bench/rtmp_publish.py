#!/usr/bin/env python3
"""Client CPU and throughput of RTMP publishers against nginx-rtmp on loopback.

Generates a few minutes of 720p H.264 (Annex-B, AUD-delimited, about 4 Mbit/s)
and 48 kHz stereo AAC (ADTS) with ffmpeg into a temp dir, starts nginx with its
RTMP module on a free loopback port, and publishes the same media at full speed
(no pacing) with, interleaved, several times each:
  tavik   - bench_rtmp_publish (CRTMPClient through a small host)
  ffmpeg  - ffmpeg -i clip.h264 -i clip.aac -c copy -f flv rtmp://...
  librtmp - bench/rtmp_peers/librtmp_publish.cpp, chunk size 16384
Reports the medians of whole-process CPU seconds (user + system) per GB of
media and of MB/s (media bytes over wall time).

usage: bench/rtmp_publish.py --build build/rtmp-rel [--minutes 3] [--runs 5]
(build bench_rtmp_publish first in a Release build directory)
"""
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
    application live {{ live on; }}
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


def run(cmd):
    """Runs cmd; returns (wall seconds, cpu seconds of the whole process)."""
    started = time.monotonic()
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - started
    err = proc.stderr.read().decode(errors="replace")
    proc.stderr.close()
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        raise RuntimeError(f"{cmd[0]} exited with {code}: {err[-500:]}")
    return wall, usage.ru_utime + usage.ru_stime


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "rtmp-rel"))
    ap.add_argument("--minutes", type=float, default=3)
    ap.add_argument("--runs", type=int, default=5)
    args = ap.parse_args()

    ours = os.path.join(args.build, "bench", "bench_rtmp_publish")
    if not os.path.exists(ours):
        sys.exit(f"missing {ours}: build the bench_rtmp_publish target first")
    tmp = tempfile.mkdtemp(prefix="tavik-rtmp-bench.")
    nginx = None
    try:
        peer = os.path.join(tmp, "librtmp_publish")
        subprocess.run(["g++", "-O2", "-o", peer,
                        os.path.join(ROOT, "bench", "rtmp_peers", "librtmp_publish.cpp"),
                        "-lrtmp"], check=True)
        video, audio = make_media(tmp, args.minutes)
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
        }
        results = {name: [] for name in publishers}
        for i in range(args.runs):
            for name, command in publishers.items():
                url = f"rtmp://127.0.0.1:{port}/live/{name}{i}"
                wall, cpu = run(command(url))
                results[name].append((wall, cpu))
                print(f"run {i} {name:8s} wall {wall:6.2f} s  cpu {cpu:6.3f} s", flush=True)
        print()
        print(f"{'publisher':10s} {'CPU s/GB':>9s} {'MB/s':>8s}   (medians of {args.runs} runs)")
        for name, rows in results.items():
            cpu_per_gb = statistics.median(cpu / (media / 1e9) for _, cpu in rows)
            mbps = statistics.median(media / 1e6 / wall for wall, _ in rows)
            print(f"{name:10s} {cpu_per_gb:9.2f} {mbps:8.1f}")
    finally:
        if nginx is not None:
            os.kill(nginx.pid, signal.SIGTERM)
            nginx.wait()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
