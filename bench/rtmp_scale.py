#!/usr/bin/env python3
"""Many real-time RTMP streams: one process of ours against one FFmpeg per stream.

Makes a 10-s clip (640x360 H.264 at about 1 Mbit/s, 48 kHz stereo AAC; and the
same remuxed to FLV), starts nginx-rtmp on a free loopback port recording every
stream, and for each K publishes K real-time streams of the clip:
  tavik   - bench_rtmp_scale: one process, the clip read once, K clients (each
            with its socket worker) fed by one pacing thread
  ffmpeg  - K processes of ffmpeg -re -i clip.flv -c copy -f flv rtmp://...
Interleaved rounds; for each K the medians of: CPU (user + system, wait4,
summed over FFmpeg's processes) per stream-second in ms (10 ms/s is 1 % of a
core), threads while publishing, and peak resident memory (summed over the
FFmpeg processes; each counts the libraries it shares with the others). Every
stream's recording must hold every frame of the clip. Writes the table and,
with --plot PNG, a plot.

usage: bench/rtmp_scale.py --build build/rel [--streams 1,8,32,256] [--runs 3]
                           [--plot docs/rtmp_scale.png]
"""
import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from bench_media import build_launcher, ensure_packages, free_port, load_average, make_media
from rtmp_publish import check_recording, count_frames, start_nginx

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SECONDS = 10


def launch(launcher, out, cmd):
    return subprocess.Popen([launcher, out] + cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True)


def finish(proc):
    out, err = proc.communicate()
    fields = out.split()
    usage = dict(zip(fields[0::2], fields[1::2]))
    if proc.returncode != 0 or usage.get("status") != "0":
        raise RuntimeError(f"a publisher failed ({usage.get('status')}): {err[-300:]}")
    return usage


def count_threads(marker):
    """Threads of the processes whose command line holds marker."""
    total = 0
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if marker.encode() not in f.read():
                    continue
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith("Threads:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def check_recordings(tmp, names, expected):
    for name in names:
        path = os.path.join(tmp, "rec", name + ".flv")
        check_recording(path, expected)
        os.remove(path)


def run_tavik(args, tmp, launcher, port, k, rnd, clip):
    prefix = f"tavik-{k}-{rnd}"
    proc = launch(launcher, os.path.join(tmp, "out.txt"),
                  [args.scale, f"rtmp://127.0.0.1:{port}/live/{prefix}", str(k), clip[0], clip[1]])
    usage = finish(proc)
    with open(os.path.join(tmp, "out.txt")) as f:
        fields = f.read().split()
    report = dict(zip(fields[0::2], fields[1::2]))
    if report.get("dropped") != "0":
        raise RuntimeError(f"bench_rtmp_scale dropped frames: {report}")
    check_recordings(tmp, [f"{prefix}-{i}" for i in range(k)], clip[3])
    return (float(usage["cpu"]), int(report["threads"]), int(usage["rss_kb"]) / 1024.0)


def run_ffmpeg(args, tmp, launcher, port, k, rnd, clip):
    prefix = f"ffmpeg-{k}-{rnd}"
    procs = [launch(launcher, os.devnull,
                    ["ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-i", clip[2], "-c",
                     "copy", "-f", "flv", f"rtmp://127.0.0.1:{port}/live/{prefix}-{i}"])
             for i in range(k)]
    threads = []
    sampler = threading.Timer(SECONDS / 2, lambda: threads.append(count_threads(prefix)))
    sampler.start()
    usages = [finish(p) for p in procs]
    sampler.join()
    check_recordings(tmp, [f"{prefix}-{i}" for i in range(k)], clip[3])
    return (sum(float(u["cpu"]) for u in usages), threads[0] if threads else 0,
            sum(int(u["rss_kb"]) for u in usages) / 1024.0)


def plot(path, table, streams, title):
    try:
        import matplotlib
    except ImportError:
        # Debian's matplotlib belongs to the system's Python: plot there.
        rows = [[name, k, *values] for (name, k), values in table.items()]
        subprocess.run(["/usr/bin/python3", os.path.abspath(__file__), "--plot", path,
                        "--plot-data", json.dumps({"streams": streams, "rows": rows, "title": title})],
                       check=True)
        return
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, (cpu_ax, mem_ax) = plt.subplots(1, 2, figsize=(10, 4))
    for name, style in (("tavik", "o-"), ("ffmpeg", "s--")):
        ks = [k for k in streams if (name, k) in table]
        cpu_ax.plot(ks, [table[(name, k)][0] for k in ks], style, label=name)
        mem_ax.plot(ks, [table[(name, k)][2] / k for k in ks], style, label=name)
    for ax, heading in ((cpu_ax, "CPU per stream-second (ms/s)"),
                        (mem_ax, "peak resident memory per stream (MB)")):
        ax.set_xscale("log", base=2)
        ax.set_yscale("log")
        ax.set_xticks(streams)
        ax.set_xticklabels([str(k) for k in streams])
        ax.set_xlabel("streams published at once (K)")
        ax.set_title(heading)
        ax.grid(True, which="both", alpha=0.3)
        ax.legend()
    fig.suptitle(title)
    fig.tight_layout()
    fig.savefig(path, dpi=90)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "rel"))
    ap.add_argument("--streams", default="1,8,32,256")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--only", default="tavik,ffmpeg")
    ap.add_argument("--plot", default="")
    ap.add_argument("--plot-data", default="", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.plot_data:
        data = json.loads(args.plot_data)
        plot(args.plot, {(r[0], r[1]): tuple(r[2:]) for r in data["rows"]}, data["streams"],
             data["title"])
        return
    ensure_packages("nginx", "libnginx-mod-rtmp", "ffmpeg", "g++",
                    *(["python3-matplotlib"] if args.plot else []))
    args.scale = os.path.join(args.build, "bench", "bench_rtmp_scale")
    if not os.path.exists(args.scale):
        sys.exit(f"missing {args.scale}: build bench_rtmp_scale first")
    streams = [int(k) for k in args.streams.split(",")]
    kinds = {"tavik": run_tavik, "ffmpeg": run_ffmpeg}
    kinds = {name: kinds[name] for name in args.only.split(",")}
    tmp = tempfile.mkdtemp(prefix="tavik-rtmp-scale.")
    nginx = None
    try:
        launcher = build_launcher(tmp)
        video, audio = make_media(tmp, SECONDS / 60.0, size="640x360", bitrate="1M",
                                  name="scale")
        flv = os.path.join(tmp, "scale.flv")
        subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "h264",
                        "-framerate", "25", "-i", video, "-i", audio, "-c", "copy", "-f", "flv",
                        flv], check=True)
        clip = (video, audio, flv, count_frames(flv))
        mbits = (os.path.getsize(video) + os.path.getsize(audio)) * 8 / SECONDS / 1e6
        title = (f"{SECONDS}-s real-time streams (640x360 H.264 + AAC, {mbits:.2f} Mbit/s) to "
                 f"nginx-rtmp on 2 shared cores")
        port = free_port()
        nginx = start_nginx(tmp, port)
        print(f"clip: {SECONDS} s, {(os.path.getsize(video) + os.path.getsize(audio)) / 1e6:.2f} "
              f"MB, {clip[3][0]} video and {clip[3][1]} audio frames; load average before: "
              f"{load_average()}", flush=True)
        results = {}
        for rnd in range(args.runs):
            for k in streams:
                for name, run in kinds.items():
                    cpu, threads, rss = run(args, tmp, launcher, port, k, rnd, clip)
                    results.setdefault((name, k), []).append((cpu, threads, rss))
                    print(f"round {rnd} {name:6s} K={k:3d}  cpu {cpu:7.3f} s  threads {threads:5d}"
                          f"  rss {rss:8.1f} MB  all frames recorded", flush=True)
        print(f"\nmedians of {args.runs} interleaved rounds; load average after: {load_average()}")
        print(f"{'publisher':9s} {'K':>4s} {'CPU ms per stream-s':>20s} {'threads':>8s} "
              f"{'RSS MB':>8s} {'RSS MB per stream':>18s}")
        table = {}
        for (name, k), rows in sorted(results.items(), key=lambda item: (item[0][1], item[0][0])):
            cpu = statistics.median(r[0] for r in rows) * 1000 / (k * SECONDS)
            threads = statistics.median(r[1] for r in rows)
            rss = statistics.median(r[2] for r in rows)
            table[(name, k)] = (cpu, threads, rss)
            print(f"{name:9s} {k:4d} {cpu:20.2f} {threads:8.0f} {rss:8.1f} {rss / k:18.2f}")
        if args.plot:
            plot(args.plot, table, streams, title)
            print(f"plot: {args.plot}")
    finally:
        if nginx is not None:
            os.kill(nginx.pid, signal.SIGTERM)
            nginx.wait()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
