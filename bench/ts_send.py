#!/usr/bin/env python3
"""Sender CPU per TS packet of MPEG-TS over UDP senders on loopback.

Generates a few minutes of 720p H.264 (Annex-B, about 4 Mbit/s) and 48 kHz
stereo AAC (ADTS) with ffmpeg into a temp dir, and sends the same media at full
speed (no pacing) as 188-byte datagrams to loopback ports that a separate sink
process (bench/ts_peers/ts_sink.cpp) drains. Interleaved, several runs each:
  tavik-0                bench_ts_send with no destination: reading, splitting and
                         multiplexing only
  tavik-1 / tavik-4      bench_ts_send, one / four destinations
  tavik-plain-1          batched sends without UDP segmentation offload
  tavik-per-packet-1     one sendto per packet (the unbatched form)
  tvkcast-1              tvkcast ts 127.0.0.1:P --video clip.h264 --audio clip.aac
                         --fps 25 --fast: the shipped tool through the shared library
  tvkcast-1316           the same with --packets 7 (1,316-byte datagrams)
  ffmpeg-1               ffmpeg -c copy -f mpegts udp://127.0.0.1:P?pkt_size=188
  gst-1 / gst-4          mpegtsmux alignment=1 ! udpsink / multiudpsink
  ffmpeg-1316, gst-1316  the peers' 1,316-byte modes (pkt_size=1316, alignment=7)
Reports medians of whole-process CPU seconds (user + system, from wait4) per
TS packet, packets per second (over wall time), and datagrams the sink missed
(median and worst run). The sink's socket buffer is 4 MiB (a receiver of the
size a player or gateway has) and it takes up to 256 datagrams per receive
call, unless --rcvbuf and --batch say otherwise.
Packets per destination are counted by the sender itself (tavik) or by muxing
the same media once to a file (ffmpeg, gst).

usage: bench/ts_send.py --build build/ts-rel [--minutes 3] [--runs 5] [--only a,b]
                       [--rcvbuf BYTES] [--extra NAME=PATH/tvkcast ...]
(build bench_ts_send and tvkcast first in a Release build directory)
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

from bench_media import ensure_packages, free_port, load_average, make_media, run

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def ffmpeg_cmd(video, audio, out):
    return ["ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "h264", "-framerate", "25",
            "-i", video, "-i", audio, "-map", "0", "-map", "1", "-c", "copy", "-f", "mpegts",
            out]


def gst_cmd(video, audio, sink, alignment=1):
    return ["gst-launch-1.0", "-q", "filesrc", f"location={video}", "!",
            "video/x-h264,stream-format=byte-stream,framerate=25/1", "!", "h264parse", "!",
            "queue", "!", "mux.", "filesrc", f"location={audio}", "!", "aacparse", "!",
            "queue", "!", "mux.", "mpegtsmux", "name=mux", f"alignment={alignment}", "!"] + sink


def start_sink(binary, ports, rcvbuf, batch):
    proc = subprocess.Popen([binary, "--rcvbuf", str(rcvbuf), "--batch", str(batch)] +
                            [str(p) for p in ports],
                            stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    if proc.stdout.readline().strip() != "ready":
        proc.kill()
        raise RuntimeError("sink did not start")
    return proc


def stop_sink(proc):
    proc.send_signal(signal.SIGTERM)
    out, _ = proc.communicate(timeout=60)
    counts = []
    for line in out.split("\n"):
        fields = line.split()
        if len(fields) == 3:
            counts.append((int(fields[1]), int(fields[2])))
    return counts


def file_packets(cmd, path):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    size = os.path.getsize(path)
    os.remove(path)
    return size // 188


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "ts-rel"))
    ap.add_argument("--minutes", type=float, default=3)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--only", default="", help="comma-separated sender names to run")
    ap.add_argument("--rcvbuf", type=int, default=4 << 20,
                    help="the sink's socket buffer in bytes (default 4 MiB)")
    ap.add_argument("--batch", type=int, default=256,
                    help="datagrams the sink takes per receive call (default 256; 1 as a "
                         "player's UDP input)")
    ap.add_argument("--extra", action="append", default=[],
                    help="NAME=PATH: another tvkcast binary to run beside the others")
    args = ap.parse_args()

    ensure_packages("ffmpeg", "g++", "gstreamer1.0-tools", "gstreamer1.0-plugins-good",
                    "gstreamer1.0-plugins-bad")
    ours = os.path.join(args.build, "bench", "bench_ts_send")
    tvkcast = os.path.join(args.build, "tools", "tvkcast")
    for program in (ours, tvkcast):
        if not os.path.exists(program):
            sys.exit(f"missing {program}: build bench_ts_send and tvkcast first")
    tmp = tempfile.mkdtemp(prefix="tavik-ts-bench.")
    try:
        sink = os.path.join(tmp, "ts_sink")
        subprocess.run(["g++", "-O2", "-o", sink,
                        os.path.join(ROOT, "bench", "ts_peers", "ts_sink.cpp")], check=True)
        video, audio = make_media(tmp, args.minutes)
        media = os.path.getsize(video) + os.path.getsize(audio)
        print(f"media: {media / 1e6:.1f} MB ({args.minutes} min 720p25 H.264 + AAC)")
        ref = os.path.join(tmp, "ref.ts")
        ffmpeg_packets = file_packets(ffmpeg_cmd(video, audio, ref), ref)
        gst_packets = file_packets(gst_cmd(video, audio, ["filesink", f"location={ref}"]), ref)
        gst7_packets = file_packets(gst_cmd(video, audio, ["filesink", f"location={ref}"], 7), ref)
        print(f"packets per destination: ffmpeg {ffmpeg_packets}, gst {gst_packets}")

        def tavik(mode):
            return lambda ports: [ours, ";".join(f"127.0.0.1:{p}" for p in ports), video, audio,
                                  mode]

        senders = {
            "tavik-0": (0, tavik("batch"), None),
            "tavik-1": (1, tavik("batch"), None),
            "tavik-4": (4, tavik("batch"), None),
            "tavik-plain-1": (1, tavik("plain-batch"), None),
            "tavik-per-packet-1": (1, tavik("per-packet"), None),
            "tvkcast-1": (1, lambda ports: [tvkcast, "ts", f"127.0.0.1:{ports[0]}", "--video",
                                            video, "--audio", audio, "--fps", "25", "--fast"],
                          None),
            **{name: (1, lambda ports, path=path: [path, "ts", f"127.0.0.1:{ports[0]}", "--video",
                                                   video, "--audio", audio, "--fps", "25",
                                                   "--fast"], None)
               for name, path in (e.split("=", 1) for e in args.extra)},
            "tvkcast-1316": (1, lambda ports: [tvkcast, "ts", f"127.0.0.1:{ports[0]}", "--video",
                                               video, "--audio", audio, "--fps", "25", "--fast",
                                               "--packets", "7"], None),
            "ffmpeg-1316": (1, lambda ports: ffmpeg_cmd(
                video, audio, f"udp://127.0.0.1:{ports[0]}?pkt_size=1316"), ffmpeg_packets),
            "gst-1316": (1, lambda ports: gst_cmd(video, audio, [
                "udpsink", "host=127.0.0.1", f"port={ports[0]}", "sync=false"], 7),
                         gst7_packets),
            "ffmpeg-1": (1, lambda ports: ffmpeg_cmd(
                video, audio, f"udp://127.0.0.1:{ports[0]}?pkt_size=188"), ffmpeg_packets),
            "gst-1": (1, lambda ports: gst_cmd(video, audio, [
                "udpsink", "host=127.0.0.1", f"port={ports[0]}", "sync=false"]), gst_packets),
            "gst-4": (4, lambda ports: gst_cmd(video, audio, [
                "multiudpsink", "clients=" + ",".join(f"127.0.0.1:{p}" for p in ports),
                "sync=false"]), gst_packets),
        }
        if args.only:
            wanted = args.only.split(",")
            senders = {name: s for name, s in senders.items() if name in wanted}
        results = {name: [] for name in senders}
        print(f"sink buffer {args.rcvbuf} bytes, {args.batch} datagrams per receive call; "
              f"load average before: {load_average()}")
        for i in range(args.runs):
            for name, (n, command, packets) in senders.items():
                ports = [free_port(socket.SOCK_DGRAM) for _ in range(n)]
                sink_proc = start_sink(sink, ports, args.rcvbuf, args.batch) if ports else None
                try:
                    wall, cpu, out = run(command(ports))
                finally:
                    counts = stop_sink(sink_proc) if sink_proc else []
                if packets is None:
                    # tvkcast's summary, or bench_ts_send's first line
                    counted = re.search(r"(\d+) packets per destination", out)
                    packets = int(counted.group(1)) if counted else int(out.split()[1])
                received = sum(c for c, _ in counts)
                bad = sum(b for _, b in counts)
                missed = n * packets - received
                results[name].append((wall, cpu, packets, missed, bad))
                print(f"run {i} {name:19s} wall {wall:6.2f} s  cpu {cpu:6.3f} s  packets {packets}"
                      f"  missed {missed}  bad-size {bad}", flush=True)
        print()
        print(f"{'sender':19s} {'dests':>5s} {'CPU us/packet':>13s} {'us/datagram':>11s} "
              f"{'packets/s':>10s} {'missed':>7s} {'max':>7s}   (medians of {args.runs} runs; "
              f"load average after: {load_average()})")
        for name, rows in results.items():
            n = senders[name][0]
            per_packet = statistics.median(cpu / p * 1e6 for _, cpu, p, _, _ in rows)
            pps = statistics.median(p / wall for wall, _, p, _, _ in rows)
            missed = statistics.median(m for _, _, _, m, _ in rows)
            worst = max(m for _, _, _, m, _ in rows)
            per_datagram = f"{per_packet / n:11.2f}" if n else f"{'-':>11s}"
            print(f"{name:19s} {n:5d} {per_packet:13.2f} {per_datagram} {pps:10.0f} "
                  f"{missed:7.0f} {worst:7d}")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
