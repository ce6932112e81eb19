#!/usr/bin/env python3
"""Arrival spread and receiver drops of transport stream output, paced or not.

bench_ts_pace writes synthetic 25 fps video at --mbits (default 40) in real
time through the sender with RTP and 7 packets per datagram, once as bursts
(the default) and once paced; a receiver modelled on a small set-top box
(bench/ts_peers/ts_arrivals.cpp: --rcvbuf bytes of socket buffer, serviced
every --service-ms) records when each datagram arrived. Interleaved runs;
reports medians over runs of:
  spread    time from a frame's first to its last datagram, median and 95th
            percentile over frames (a burst is near 0, paced near the frame
            interval of 40 ms)
  peak/ms   most datagrams that arrived within any one millisecond
  lost      datagrams the sender sent that the receiver never got
  cpu       the sending process's CPU seconds (user + system), frame
            generation and multiplexing included
per run also the receiver's longest absence from its socket (on a busy
machine a starved receiver loses datagrams whatever the sender does), and
the load average before and after (the machine is shared).

usage: bench/ts_pacing.py --build build/ts-rel [--seconds 10] [--runs 3]
(build bench_ts_pace first in a Release build directory)
"""
import argparse
import os
import signal
import socket
import statistics
import subprocess
import sys
import tempfile

from bench_media import free_port

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def one_run(sink, bench, mode, args):
    port = free_port(socket.SOCK_DGRAM)
    proc = subprocess.Popen([sink, str(port), str(args.rcvbuf), str(args.service_ms)],
                            stdout=subprocess.PIPE, text=True)
    if proc.stdout.readline().strip() != "ready":
        raise RuntimeError("receiver did not start")
    sender_proc = subprocess.Popen(
        [bench, f"127.0.0.1:{port}", str(args.seconds), str(args.mbits), mode],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    out = sender_proc.stdout.read()
    _, status, usage = os.wait4(sender_proc.pid, 0)
    sender_proc.stdout.close()
    if status != 0:
        raise RuntimeError(f"bench_ts_pace failed: {status}")
    proc.send_signal(signal.SIGTERM)
    got = proc.stdout.read()
    proc.wait()
    sender = dict(zip(out.split()[0::2], map(int, out.split()[1::2])))
    fields = got.split()
    recv = {fields[i]: float(fields[i + 1]) for i in range(0, len(fields), 2)}
    return {
        "sent": sender["sent"],
        "refused": sender["refused"],
        "received": int(recv["datagrams"]),
        "lost": sender["sent"] - int(recv["datagrams"]),
        "overflow": int(recv["overflow"]),
        "median": recv["spread_median_ms"],
        "p95": recv["spread_p95_ms"],
        "peak": int(recv["peak_per_ms"]),
        "gap": recv["max_gap_ms"],
        "cpu": usage.ru_utime + usage.ru_stime,
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--seconds", type=int, default=10)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--mbits", type=float, default=40)
    parser.add_argument("--rcvbuf", type=int, default=256 * 1024)
    parser.add_argument("--service-ms", type=int, default=2)
    args = parser.parse_args()
    bench = os.path.join(args.build, "bench", "bench_ts_pace")
    if not os.path.exists(bench):
        sys.exit(f"{bench} not found: build the bench_ts_pace target first")
    with tempfile.TemporaryDirectory() as tmp:
        sink = os.path.join(tmp, "ts_arrivals")
        subprocess.run(["g++", "-O2", "-o", sink,
                        os.path.join(ROOT, "bench", "ts_peers", "ts_arrivals.cpp")], check=True)
        print(f"load average before: {load_average()}")
        print(f"{args.mbits:g} Mbit/s, 25 fps, 7 packets + RTP per datagram, {args.seconds} s "
              f"per run, receiver buffer {args.rcvbuf} bytes serviced every "
              f"{args.service_ms} ms, {args.runs} interleaved runs")
        results = {"burst": [], "pace": []}
        for _ in range(args.runs):
            for mode in ("burst", "pace"):
                results[mode].append(one_run(sink, bench, mode, args))
        print(f"load average after: {load_average()}")
        print(f"{'mode':6} {'sent':>7} {'lost':>6} {'lost %':>7} {'spread med ms':>14} "
              f"{'spread p95 ms':>14} {'peak/ms':>8} {'sender cpu s':>13}")
        for mode, runs in results.items():
            med = lambda key: statistics.median(r[key] for r in runs)
            sent = med("sent")
            print(f"{mode:6} {sent:7.0f} {med('lost'):6.0f} {100 * med('lost') / sent:6.2f}% "
                  f"{med('median'):14.2f} {med('p95'):14.2f} {med('peak'):8.0f} "
                  f"{med('cpu'):13.3f}")
        for mode, runs in results.items():
            print(mode, "per run: lost", [r["lost"] for r in runs],
                  "peak/ms", [r["peak"] for r in runs],
                  "receiver's longest absence ms", [r["gap"] for r in runs],
                  "refused by the sender", [r["refused"] for r in runs])


if __name__ == "__main__":
    main()
