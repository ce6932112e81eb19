#!/usr/bin/env python3
"""Sender CPU per packet of the transport stream over SRT, on loopback.

Generates 720p25 H.264 (about 4 Mbit/s) and 48 kHz stereo AAC with ffmpeg,
then sends the same media in real time, interleaved, several runs each:
  tvkcast-srt   tvkcast ts "srt://127.0.0.1:P?latency=200": our SRT path
                (libsrt, 1,316-byte messages), to srt-live-transmit
  ffmpeg-srt    ffmpeg -re ... -c copy -f mpegts "srt://127.0.0.1:P?...":
                the same clip through FFmpeg's libsrt output, to the same peer
  tvkcast-udp   tvkcast ts 127.0.0.1:P --packets 7: our UDP path with the same
                1,316-byte datagrams, to a sink process
  ffmpeg-udp    ffmpeg -re ... udp://127.0.0.1:P?pkt_size=1316
Both programs read the same elementary streams and pace themselves to the
clock, so each run lasts the clip's length; what differs is the sending.
Reports medians of whole-process CPU seconds (user + system, from wait4) per
media TS packet (the multiplexer's packets, without the null packets that
pad tvkcast's datagrams to 1,316 bytes: the count of the SRT run, same media
and multiplexer) and per message or datagram (tvkcast: counted by itself;
FFmpeg: full 1,316-byte ones), and the share of the packets the receiver
wrote out (srt-live-transmit to a file; the sink counts UDP datagrams).

usage: bench/ts_srt.py --build build/ts-rel [--seconds 30] [--runs 3] [--only a,b]
(build tvkcast in a Release build directory first)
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

from bench_media import free_port, make_media, run

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def ffmpeg_cmd(video, audio, out, realtime=True):
    return (["ffmpeg", "-hide_banner", "-loglevel", "error"] + (["-re"] if realtime else []) +
            ["-f", "h264", "-framerate", "25", "-i", video, "-i", audio, "-map", "0", "-map", "1",
             "-c", "copy", "-f", "mpegts", out])


def wait_udp(port):
    hex_port = f":{port:04X} "
    for _ in range(200):
        for table in ("/proc/net/udp", "/proc/net/udp6"):
            with open(table) as f:
                if hex_port in f.read().upper():
                    return
        time.sleep(0.05)
    raise RuntimeError(f"nothing listens on UDP port {port}")


class SrtReceiver:
    """srt-live-transmit listening on a free port, writing what arrives to a file."""

    def __init__(self, tmp):
        self.port = free_port(socket.SOCK_DGRAM)
        self.path = os.path.join(tmp, "received.ts")
        self.out = open(self.path, "wb")
        self.proc = subprocess.Popen(
            ["srt-live-transmit", "-q", "-a:no",
             f"srt://:{self.port}?mode=listener&latency=200", "file://con"],
            stdout=self.out, stderr=subprocess.DEVNULL)
        wait_udp(self.port)

    def stop(self):
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(timeout=10)
        self.out.close()
        received = os.path.getsize(self.path) // 188
        os.remove(self.path)
        return received


class UdpReceiver:
    """The ts_sink program of the UDP benchmark on one port."""

    def __init__(self, sink):
        self.port = free_port(socket.SOCK_DGRAM)
        self.proc = subprocess.Popen([sink, str(self.port)], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        if self.proc.stdout.readline().strip() != "ready":
            self.proc.kill()
            raise RuntimeError("sink did not start")

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        out, _ = self.proc.communicate(timeout=60)
        datagrams = sum(int(line.split()[1]) for line in out.split("\n") if len(line.split()) == 3)
        return datagrams * 7


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "ts-rel"))
    ap.add_argument("--seconds", type=int, default=30)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--only", default="", help="comma-separated sender names to run")
    args = ap.parse_args()

    tvkcast = os.path.join(args.build, "tools", "tvkcast")
    if not os.path.exists(tvkcast):
        sys.exit(f"missing {tvkcast}: build tvkcast first")
    tmp = tempfile.mkdtemp(prefix="tavik-srt-bench.")
    try:
        sink = os.path.join(tmp, "ts_sink")
        subprocess.run(["g++", "-O2", "-o", sink,
                        os.path.join(ROOT, "bench", "ts_peers", "ts_sink.cpp")], check=True)
        video, audio = make_media(tmp, args.seconds / 60)
        ref = os.path.join(tmp, "ref.ts")
        subprocess.run(ffmpeg_cmd(video, audio, ref, realtime=False), check=True)
        ffmpeg_packets = os.path.getsize(ref) // 188
        os.remove(ref)
        print(f"media: {args.seconds} s 720p25 H.264 + AAC; FFmpeg muxes {ffmpeg_packets} packets")

        def ours(target_of):
            return lambda port: [tvkcast, "ts", target_of(port), "--video", video, "--audio",
                                 audio, "--fps", "25"]

        senders = {
            "tvkcast-srt": ("srt", ours(lambda p: f"srt://127.0.0.1:{p}?latency=200"), None),
            "ffmpeg-srt": ("srt", lambda p: ffmpeg_cmd(
                video, audio, f"srt://127.0.0.1:{p}?latency=200000&pkt_size=1316"),
                ffmpeg_packets),
            "tvkcast-udp": ("udp", lambda p: ours(lambda q: f"127.0.0.1:{q}")(p) + [
                "--packets", "7"], None),
            "ffmpeg-udp": ("udp", lambda p: ffmpeg_cmd(
                video, audio, f"udp://127.0.0.1:{p}?pkt_size=1316"), ffmpeg_packets),
        }
        if args.only:
            wanted = args.only.split(",")
            senders = {name: s for name, s in senders.items() if name in wanted}
        results = {name: [] for name in senders}
        media_packets = None
        for i in range(args.runs):
            for name, (kind, command, packets) in senders.items():
                receiver = SrtReceiver(tmp) if kind == "srt" else UdpReceiver(sink)
                try:
                    wall, cpu, out = run(command(receiver.port))
                finally:
                    received = receiver.stop()
                if packets is None:
                    packets = int(re.search(r"(\d+) packets per destination", out).group(1))
                    messages = int(re.search(r"1: (\d+) (SRT messages|datagrams) sent", out).group(1))
                    if name == "tvkcast-srt":
                        media_packets = packets
                else:
                    messages = (packets + 6) // 7
                # tvkcast's UDP datagrams are padded with null packets; the
                # media it carries is what the SRT run sent.
                media = media_packets if name == "tvkcast-udp" and media_packets else packets
                if name == "tvkcast-udp":
                    received = min(received, packets) * media // packets
                results[name].append((wall, cpu, media, messages, received))
                print(f"run {i} {name:12s} wall {wall:6.2f} s  cpu {cpu:6.3f} s  packets {media}"
                      f"  messages {messages}  received {received}", flush=True)
        print()
        print(f"{'sender':12s} {'CPU us/packet':>13s} {'us/message':>10s} {'CPU %':>6s} "
              f"{'received':>9s}   (medians of {args.runs} runs)")
        for name, rows in results.items():
            per_packet = statistics.median(cpu / p * 1e6 for _, cpu, p, _, _ in rows)
            per_message = statistics.median(cpu / m * 1e6 for _, cpu, _, m, _ in rows)
            load = statistics.median(cpu / wall * 100 for wall, cpu, _, _, _ in rows)
            share = statistics.median(min(r / p, 1.0) * 100 for _, _, p, _, r in rows)
            print(f"{name:12s} {per_packet:13.3f} {per_message:10.2f} {load:6.2f} "
                  f"{share:8.2f}%")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
