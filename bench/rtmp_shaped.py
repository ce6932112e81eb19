#!/usr/bin/env python3
"""Real-time publishing over a link slower than the stream: latency, drops and
the recommended bitrate, ours against FFmpeg, side by side.

Makes a clip in renditions of one format (640x360 H.264 at 25 fps with a key
frame every second and SPS/PPS at each, rate-controlled at 1200, 600, 300 and
150 kbit/s over a noisy picture; 128 kbit/s stereo AAC), then creates three
private network namespaces of its own, each with loopback at MTU 1500 shaped
by `tc tbf` to a third of the full stream's rate (system default TCP
buffers), and nginx-rtmp recording there. In the three at once, from the same
moment, for --seconds of media:
  ignoring  - tavik (Python binding), 1-s latency bound, always the full rendition
  following - the same, switching at each key frame to the highest rendition
              not above recommendedVideoBitsPerSecond (as a re-encoding host would)
  ffmpeg    - ffmpeg -re -i full.flv -c copy -f flv: no bound, so its latency grows
Each video frame's latency runs from its write (tavik: when the write call
returned; FFmpeg: its media time after its first frame arrived, since -re
paces at real time) to its first appearance in nginx's recording (the file
read every 10 ms). A frame still on its way when the run ends (10 s after the
last write) counts with its age then, and its figure is marked ">=". The
tavik publishers also sample their statistics every 250 ms.

Prints a markdown table; with --plot PNG draws latency (log scale, the bound
as a line) and the recommended and sent bitrates (the link rate as a line)
against time. Needs root (namespaces, tc); only loopback traffic inside the
namespaces it creates, which are removed at the end, also on failure or
Ctrl-C; every process it starts is stopped by its pid.

usage: sudo bench/rtmp_shaped.py --build build-rel [--seconds 60]
                                 [--plot docs/rtmp_shaped.png] [--keep-data FILE.json]
"""
import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

from bench_media import ensure_packages, load_average
from rtmp_publish import write_nginx_conf

ROOT = os.path.dirname(os.path.abspath(os.path.dirname(__file__)))
LADDER_KBIT = (1200, 600, 300, 150)
FPS = 25
BOUND_MS = 1000
PORT = 1935  # each namespace is private: the port is free there
GRACE_S = 10
PUBLISHERS = ("ignoring", "following", "ffmpeg")


# --- media -----------------------------------------------------------------

def make_renditions(tmp, seconds):
    """(video paths highest rate first, audio path, FLV of the full rendition)."""
    videos = []
    for kbit in LADDER_KBIT:
        path = os.path.join(tmp, f"video-{kbit}k.h264")
        rate = f"{kbit}k"
        subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi",
                        "-i", f"testsrc2=size=640x360:rate={FPS}", "-t", str(seconds),
                        "-vf", "noise=alls=12:allf=t", "-c:v", "libx264", "-preset", "veryfast",
                        "-pix_fmt", "yuv420p", "-b:v", rate, "-maxrate", rate, "-bufsize", rate,
                        "-x264-params",
                        f"keyint={FPS}:min-keyint={FPS}:scenecut=0:bframes=0:repeat-headers=1",
                        "-f", "h264", path], check=True)
        videos.append(path)
    audio = os.path.join(tmp, "audio.aac")
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "sine=frequency=440:sample_rate=48000", "-ac", "2", "-t", str(seconds),
                    "-c:a", "aac", "-b:a", "128k", "-f", "adts", audio], check=True)
    flv = os.path.join(tmp, "full.flv")
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "h264",
                    "-framerate", str(FPS), "-i", videos[0], "-i", audio, "-c", "copy", "-f",
                    "flv", flv], check=True)
    return videos, audio, flv


# --- the tavik publisher (runs inside its namespace) ----------------------

def publish(args):
    """Publishes the clip in real time and writes what happened as JSON."""
    sys.path.insert(0, os.path.join(ROOT, "bindings", "python"))
    from tavik.media import adts_frames, h264_access_units
    from tavik.rtmp import RtmpClient

    ladder = []
    for path in args.videos.split(","):
        with open(path, "rb") as f:
            ladder.append(list(h264_access_units(f.read())))
    with open(args.audio, "rb") as f:
        samples = list(adts_frames(f.read()))
    if any(len(r) != len(ladder[0]) or [k for _, k in r] != [k for _, k in ladder[0]]
           for r in ladder):
        sys.exit("the renditions differ in frames or key frames")
    follow = args.publish == "following"
    client = RtmpClient(args.url, max_latency_ms=BOUND_MS,
                        video_bits_per_second=LADDER_KBIT[0] * 1000)
    client.set_video_format(640, 360, 10000000 // FPS, FPS)
    client.set_audio_format(48000, 2, 1024)
    deadline = time.monotonic() + 10
    while not client.write_video(ladder[0][0][0], 0, key_frame=True):
        if time.monotonic() > deadline:
            sys.exit("not publishing after 10 s")
        time.sleep(0.005)
    start = time.monotonic()
    written = [start]
    rendition = [0]
    samples_out = []
    current = 0
    v, a = 1, 0
    next_sample = start
    advice = LADDER_KBIT[0] * 1000
    frames = len(ladder[0])
    while v < frames:
        video_time = v / FPS
        audio_time = a * 1024 / 48000
        is_video = video_time <= audio_time or a >= len(samples)
        due = start + (video_time if is_video else audio_time)
        now = time.monotonic()
        if due > now:
            time.sleep(due - now)
        if is_video:
            unit, key = ladder[current][v]
            if follow and key:
                current = next((i for i, kbit in enumerate(LADDER_KBIT) if kbit * 1000 <= advice),
                               len(LADDER_KBIT) - 1)
                unit, key = ladder[current][v]
            client.write_video(unit, v * 90000 // FPS, key_frame=key)
            written.append(time.monotonic())
            rendition.append(current)
            v += 1
        else:
            client.write_audio(samples[a], a * 1024 * 90000 // 48000)
            a += 1
        s = client.stats()
        advice = s.recommended_video_bits_per_second
        now = time.monotonic()
        if now >= next_sample:
            next_sample += 0.25
            samples_out.append((now, s.queue_ms, advice, s.send_bits_per_second,
                                s.key_frames_dropped + s.video_frames_dropped))
    client.flush(GRACE_S * 1000)
    s = client.stats()
    client.close()
    with open(args.out, "w") as f:
        json.dump({"written": written, "rendition": rendition, "samples": samples_out,
                   "dropped": s.key_frames_dropped + s.video_frames_dropped,
                   "audio_dropped": s.audio_frames_dropped,
                   "sent": s.key_frames_sent + s.video_frames_sent}, f)


# --- namespaces, nginx and the recordings ----------------------------------

class Namespaces:
    """Private network namespaces named after this process, removed on close."""

    def __init__(self):
        self.names = []

    def add(self, suffix, rate_kbit):
        name = f"tvk-shaped-{os.getpid()}-{suffix}"
        subprocess.run(["ip", "netns", "add", name], check=True)
        self.names.append(name)
        subprocess.run(["ip", "-n", name, "link", "set", "lo", "mtu", "1500", "up"], check=True)
        subprocess.run(["ip", "netns", "exec", name, "tc", "qdisc", "add", "dev", "lo", "root",
                        "tbf", "rate", f"{rate_kbit}kbit", "burst", "32kbit", "latency", "400ms"],
                       check=True)
        return name

    def close(self):
        for name in self.names:
            subprocess.run(["ip", "netns", "del", name], check=False)
        self.names = []


def start_nginx(ns, prefix):
    conf = write_nginx_conf(prefix, PORT)
    # ip netns exec replaces itself with nginx: the pid is nginx's.
    return subprocess.Popen(["ip", "netns", "exec", ns, "nginx", "-p", prefix, "-c", conf],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def wait_for_nginx(ns, proc):
    probe = ("import socket,sys,time\n"
             "for _ in range(200):\n"
             "  try:\n"
             f"    socket.create_connection(('127.0.0.1',{PORT}),1).close(); sys.exit(0)\n"
             "  except OSError: time.sleep(0.025)\n"
             "sys.exit(1)\n")
    if subprocess.run(["ip", "netns", "exec", ns, sys.executable, "-c", probe]).returncode != 0 \
            or proc.poll() is not None:
        raise RuntimeError(f"nginx did not listen in {ns}")


class Recording:
    """Reads a growing FLV recording from where it stopped; notes when each
    video frame (by its timestamp over the frame time) first appeared."""

    def __init__(self, path):
        self.path = path
        self.offset = 0
        self.buffer = b""
        self.header_read = False
        self.first = None  # the first video frame's timestamp
        self.arrivals = {}

    def poll(self, now):
        try:
            with open(self.path, "rb") as f:
                f.seek(self.offset)
                data = f.read()
        except OSError:
            return
        self.offset += len(data)
        self.buffer += data
        at = 0
        if not self.header_read:
            if len(self.buffer) < 13:
                return
            at = int.from_bytes(self.buffer[5:9], "big") + 4
            self.header_read = True
        # A tag still being written ends the reading; the rest waits.
        while len(self.buffer) - at >= 13:
            size = int.from_bytes(self.buffer[at + 1:at + 4], "big")
            if len(self.buffer) - at < 11 + size + 4:
                break
            stamp = int.from_bytes(self.buffer[at + 4:at + 7], "big") | self.buffer[at + 7] << 24
            if self.buffer[at] == 9 and size >= 2 and self.buffer[at + 12] == 1:
                if self.first is None:
                    self.first = stamp
                self.arrivals.setdefault(round((stamp - self.first) * FPS / 1000), now)
            at += 11 + size + 4
        self.buffer = self.buffer[at:]


def watch(recordings, stop):
    while not stop.is_set():
        now = time.monotonic()
        for r in recordings.values():
            r.poll(now)
        time.sleep(0.01)
    now = time.monotonic()
    for r in recordings.values():
        r.poll(now)


# --- figures ---------------------------------------------------------------

def percentile(values, p):
    ordered = sorted(values)
    return ordered[(len(ordered) - 1) * p // 100] if ordered else 0


def latencies(written, arrivals, end, dropping):
    """(frame index, latency ms, whether it arrived) per written frame, frame 0
    left out. A frame that did not arrive was dropped (by a dropping
    publisher, whose queue was empty at the end) or is still on its way: then
    its age at the end is a lower bound of its latency."""
    out = []
    for i in range(1, len(written)):
        arrived = arrivals.get(i)
        if arrived is not None:
            out.append((i, (arrived - written[i]) * 1000, True))
        elif not dropping:
            out.append((i, (end - written[i]) * 1000, False))
    return out


def figure(lat, p):
    value = percentile([ms for _, ms, _ in lat], p)
    censored = any(not ok and ms <= value for _, ms, ok in lat)
    return (">=" if censored else "") + f"{value:.0f}"


def plot(path, data):
    try:
        import matplotlib
    except ImportError:
        # Debian's matplotlib belongs to the system's Python: plot there.
        with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
            json.dump(data, f)
        try:
            subprocess.run(["/usr/bin/python3", os.path.abspath(__file__), "--plot", path,
                            "--plot-data", f.name], check=True)
        finally:
            os.remove(f.name)
        return
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, (lat_ax, rate_ax) = plt.subplots(2, 1, figsize=(10, 7), sharex=True)
    styles = {"ignoring": "tab:red", "following": "tab:green", "ffmpeg": "tab:blue"}
    labels = {"ignoring": "tavik ignoring the recommendation",
              "following": "tavik following it", "ffmpeg": "FFmpeg -re -c copy"}
    for name in PUBLISHERS:
        points = data["latency"][name]
        arrived = [(t, ms) for t, ms, ok in points if ok]
        lat_ax.plot([t for t, _ in arrived], [ms for _, ms in arrived], ".", markersize=2,
                    color=styles[name], label=labels[name])
    lat_ax.axhline(BOUND_MS, color="black", linestyle="--", linewidth=1,
                   label=f"latency bound ({BOUND_MS} ms, tavik)")
    lat_ax.set_yscale("log")
    lat_ax.set_ylabel("write to nginx (ms)")
    lat_ax.set_title("latency of each video frame that arrived")
    lat_ax.grid(True, which="both", alpha=0.3)
    lat_ax.legend(loc="upper left", fontsize=8, markerscale=4)
    for name in ("ignoring", "following"):
        samples = data["samples"][name]
        rate_ax.plot([s[0] for s in samples], [s[2] / 1000 for s in samples], "-",
                     color=styles[name], label=f"recommended video ({name})")
        rate_ax.plot([s[0] for s in samples], [s[3] / 1000 for s in samples], ":",
                     color=styles[name], label=f"sent, all ({name})")
    steps = data["rendition"]
    rate_ax.step([t for t, _ in steps], [kbit for _, kbit in steps], "-", where="post",
                 color="tab:olive", linewidth=1, label="rendition sent (following)")
    rate_ax.axhline(data["link_kbit"], color="black", linestyle="--", linewidth=1,
                    label=f"link ({data['link_kbit']} kbit/s)")
    rate_ax.set_xlabel("seconds from the start (frame written)")
    rate_ax.set_ylabel("kbit/s")
    rate_ax.set_title("recommended video bitrate and send rate (statistics every 250 ms)")
    rate_ax.grid(True, alpha=0.3)
    rate_ax.legend(loc="upper right", fontsize=8)
    fig.suptitle(data["title"], fontsize=10)
    fig.tight_layout()
    fig.savefig(path, dpi=90)


# --- the run ---------------------------------------------------------------

def run(args):
    ensure_packages("nginx", "libnginx-mod-rtmp", "ffmpeg", "iproute2",
                    *(["python3-matplotlib"] if args.plot else []))
    library = os.path.join(os.path.abspath(args.build), "libtavik.so")
    if not os.path.exists(library):
        sys.exit(f"missing {library}: build the tavik target first")
    tmp = tempfile.mkdtemp(prefix="tavik-rtmp-shaped.")
    spaces = Namespaces()
    procs = []
    stop = threading.Event()
    watcher = None
    try:
        videos, audio, flv = make_renditions(tmp, args.seconds)
        full_bits = (os.path.getsize(videos[0]) + os.path.getsize(audio)) * 8 / args.seconds
        link_kbit = int(full_bits / 3 / 1000)
        recordings = {}
        for name in PUBLISHERS:
            ns = spaces.add(name, link_kbit)
            prefix = os.path.join(tmp, name)
            nginx = start_nginx(ns, prefix)
            procs.append(nginx)
            wait_for_nginx(ns, nginx)
            recordings[name] = Recording(os.path.join(prefix, "rec", "s.flv"))
        load_before = load_average()
        watcher = threading.Thread(target=watch, args=(recordings, stop))
        watcher.start()
        env = dict(os.environ, TAVIK_LIBRARY=library)
        log = open(os.path.join(tmp, "publishers.log"), "w")  # the library's own lines
        url = f"rtmp://127.0.0.1:{PORT}/live/s"
        publishers = {}
        origin = time.monotonic()
        for name in ("ignoring", "following"):
            publishers[name] = subprocess.Popen(
                ["ip", "netns", "exec", spaces.names[PUBLISHERS.index(name)], sys.executable,
                 os.path.abspath(__file__), "--publish", name, "--url", url, "--videos",
                 ",".join(videos), "--audio", audio, "--out", os.path.join(tmp, name + ".json")],
                env=env, stdin=subprocess.DEVNULL, stdout=log)
            procs.append(publishers[name])
        publishers["ffmpeg"] = subprocess.Popen(
            ["ip", "netns", "exec", spaces.names[2], "ffmpeg", "-hide_banner", "-loglevel",
             "error", "-re", "-i", flv, "-c", "copy", "-f", "flv", url],
            stdin=subprocess.DEVNULL)
        procs.append(publishers["ffmpeg"])
        for name in ("ignoring", "following"):
            if publishers[name].wait() != 0:
                log.close()
                with open(os.path.join(tmp, "publishers.log"), errors="replace") as f:
                    raise RuntimeError(f"the {name} publisher failed:\n{f.read()[-2000:]}")
        log.close()
        # FFmpeg's last frame was due at the clip's end; what has not arrived
        # GRACE_S later is counted as still on its way.
        end_due = recordings["ffmpeg"].arrivals.get(0, origin) + args.seconds
        while time.monotonic() < end_due + GRACE_S and publishers["ffmpeg"].poll() is None:
            time.sleep(0.1)
        end = time.monotonic()
        if publishers["ffmpeg"].poll() is None:
            publishers["ffmpeg"].send_signal(signal.SIGTERM)
        publishers["ffmpeg"].wait()
        stop.set()
        watcher.join()
        load_after = load_average()

        results = {}
        for name in ("ignoring", "following"):
            with open(os.path.join(tmp, name + ".json")) as f:
                results[name] = json.load(f)
        first = recordings["ffmpeg"].arrivals.get(0)
        if first is None:
            raise RuntimeError("FFmpeg's stream never reached nginx")
        results["ffmpeg"] = {"written": [first + i / FPS for i in range(args.seconds * FPS)],
                             "samples": [], "dropped": 0, "audio_dropped": 0}
        table = []
        plot_data = {"latency": {}, "samples": {}, "link_kbit": link_kbit}
        for name in PUBLISHERS:
            r = results[name]
            arrivals = recordings[name].arrivals
            lat = latencies(r["written"], arrivals, end, name != "ffmpeg")
            plot_data["latency"][name] = [(r["written"][i] - origin, ms, ok)
                                          for i, ms, ok in lat]
            plot_data["samples"][name] = [(t - origin, q, rec, sent, d)
                                          for t, q, rec, sent, d in r["samples"]]
            arrived = sum(1 for _, _, ok in lat if ok)
            if name != "ffmpeg" and len(r["written"]) - 1 - arrived != r["dropped"]:
                print(f"note: {name} dropped {r['dropped']} video frames but "
                      f"{len(r['written']) - 1 - arrived} are missing from its recording")
            switches = sum(1 for i in range(1, len(r.get("rendition", []))) if
                           r["rendition"][i] != r["rendition"][i - 1])
            over = sum(1 for _, ms, _ in lat if ms > BOUND_MS)
            recs = [s[2] for s in r["samples"]]
            table.append((name, figure(lat, 50), figure(lat, 95), figure(lat, 100), over,
                          r["dropped"], arrived, len(r["written"]) - 1,
                          f"{min(recs) / 1000:.0f}-{max(recs) / 1000:.0f}" if recs else "-",
                          switches if "rendition" in r else "-"))
        follow = results["following"]
        plot_data["rendition"] = [(follow["written"][i] - origin, LADDER_KBIT[k])
                                  for i, k in enumerate(follow["rendition"])
                                  if i == 0 or k != follow["rendition"][i - 1]]
        plot_data["rendition"].append((follow["written"][-1] - origin,
                                       LADDER_KBIT[follow["rendition"][-1]]))
        title = (f"{args.seconds} s of 640x360 H.264 {LADDER_KBIT[0]} kbit/s + AAC 128 kbit/s "
                 f"({full_bits / 1000:.0f} kbit/s) over a {link_kbit} kbit/s tbf link, "
                 f"nginx-rtmp; load {load_before}")
        print(f"\n{title}\nload average before: {load_before}; after: {load_after}\n")
        print("| publisher | latency p50 ms | p95 ms | max ms | frames over 1 s | video "
              "frames dropped | frames recorded | recommended kbit/s | rendition switches |")
        print("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
        for row in table:
            print(f"| {row[0]} | {row[1]} | {row[2]} | {row[3]} | {row[4]} | {row[5]} | "
                  f"{row[6]} of {row[7]} | {row[8]} | {row[9]} |")
        for name in ("ignoring", "following"):
            if results[name]["audio_dropped"]:
                print(f"note: {name} dropped {results[name]['audio_dropped']} audio frames")
        plot_data["title"] = title
        if args.keep_data:
            with open(args.keep_data, "w") as f:
                json.dump(plot_data, f)
        if args.plot:
            plot(args.plot, plot_data)
            print(f"\nplot: {args.plot}")
    finally:
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        stop.set()
        if watcher is not None:
            watcher.join()
        for proc in procs:
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
                try:
                    proc.wait(10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        spaces.close()
        shutil.rmtree(tmp, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build-rel"))
    ap.add_argument("--seconds", type=int, default=60)
    ap.add_argument("--plot", default="")
    ap.add_argument("--keep-data", default="", help="also write the plotted figures as JSON")
    ap.add_argument("--plot-data", default="", help=argparse.SUPPRESS)
    for hidden in ("--publish", "--url", "--videos", "--audio", "--out"):
        ap.add_argument(hidden, default="", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.publish:
        publish(args)
        return
    if args.plot_data:
        with open(args.plot_data) as f:
            plot(args.plot, json.load(f))
        return
    if os.geteuid() != 0:
        sys.exit("needs root: it creates network namespaces and shapes their loopback with tc")
    # Ctrl-C and SIGTERM unwind through run()'s clean-up, once: a second
    # signal (timeout(1) signals the process and then its group) must not
    # cut the clean-up short.
    def stop(signum, _frame):
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        raise KeyboardInterrupt if signum == signal.SIGINT else SystemExit(1)

    signal.signal(signal.SIGINT, stop)
    signal.signal(signal.SIGTERM, stop)
    run(args)


if __name__ == "__main__":
    main()
