#!/usr/bin/env python3
"""A Python host publishing an H.264 (Annex-B) file and optionally an AAC
(ADTS) file over RTMP or RTMPS in real time, with the library's debug texts in
Python's logging and statistics every second.

    pip install bindings/python          # once; no compiler needed
    python3 publish.py rtmp://127.0.0.1:1935/live/cam clip.h264 clip.aac
    python3 publish.py rtmps://live.example.invalid/app/KEY clip.h264 --ca-file ca.pem

The library is found through TAVIK_LIBRARY (the file), TAVIK_PREFIX (the
install prefix) or the prefix the package is installed under. Exit code 0
when every frame was sent, 1 otherwise, 2 for a bad command line or file.
"""

import argparse
import logging
import sys
import threading
import time

import tavik
from tavik.media import adts_format, adts_frames, h264_access_units


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("url")
    parser.add_argument("video")
    parser.add_argument("audio", nargs="?")
    parser.add_argument("--ca-file", help="trust only this PEM bundle (rtmps://)")
    parser.add_argument("--fps", type=int, default=25)
    parser.add_argument("--size", default="0x0", help="WIDTHxHEIGHT for the metadata")
    args = parser.parse_args()
    logging.basicConfig(level=logging.INFO, format="%(name)s: %(message)s")
    width, height = (int(v) for v in args.size.split("x"))

    try:
        with open(args.video, "rb") as f:
            video = list(h264_access_units(f.read()))
        audio = []
        if args.audio:
            with open(args.audio, "rb") as f:
                audio = list(adts_frames(f.read()))
    except (OSError, ValueError) as error:
        print("cannot read the media: %s" % error, file=sys.stderr)
        return 2
    rate, channels = adts_format(audio[0]) if audio else (48000, 2)

    # The library's debug texts into logging; events counted on the client's
    # thread (callbacks return promptly) and printed by this one.
    library_log = logging.getLogger("tavik.library")
    tavik.set_log_callback(lambda text: library_log.info(text.rstrip()))
    events = []
    events_lock = threading.Lock()

    def on_event(event):
        with events_lock:
            events.append(event)

    policy = tavik.CertPolicy.VERIFY_CA_FILE if args.ca_file else tavik.CertPolicy.VERIFY_SYSTEM
    try:
        client = tavik.RtmpClient(args.url, on_event=on_event, cert_policy=policy,
                                  ca_file=args.ca_file, reconnect_wait_ms=2000,
                                  connect_timeout_ms=10000)
    except tavik.TavikError as error:
        print(error, file=sys.stderr)
        return 2
    with client:
        client.set_video_format(width, height, 10000000 // args.fps, args.fps)
        if audio:
            client.set_audio_format(rate, channels, 1024)
        deadline = time.monotonic() + 15
        while client.stats().state != tavik.RtmpState.PUBLISHING:
            if time.monotonic() > deadline:
                print("not publishing after 15 s: %s" % client.stats().last_error_text,
                      file=sys.stderr)
                return 1
            time.sleep(0.05)

        # Video frame n at n/fps s, audio frame m at m*1024/rate s (90 kHz units).
        frames = [(n * 90000 // args.fps, True, unit, key) for n, (unit, key) in enumerate(video)]
        frames += [(m * 1024 * 90000 // rate, False, frame, False) for m, frame in enumerate(audio)]
        frames.sort(key=lambda f: (f[0], not f[1]))
        start = time.monotonic()
        next_report = 1.0
        for timestamp, is_video, data, key in frames:
            delay = timestamp / 90000.0 - (time.monotonic() - start)
            if delay > 0:
                time.sleep(delay)
            if is_video:
                client.write_video(data, dts=timestamp, key_frame=key)
            else:
                client.write_audio(data, pts=timestamp)
            if time.monotonic() - start >= next_report:
                report(client, time.monotonic() - start)
                next_report += 1.0
        client.flush(10000)  # what is queued is written (10 s at most)
        stats = client.stats()
        report(client, time.monotonic() - start)
    tavik.set_log_callback(None)

    with events_lock:
        seen = ", ".join(sorted({getattr(e, "name", str(e)) for e in events}))
    video_sent = stats.key_frames_sent + stats.video_frames_sent
    print("video %d of %d frames sent, audio %d of %d; events: %s"
          % (video_sent, len(video), stats.audio_frames_sent, len(audio), seen))
    return 0 if video_sent == len(video) and stats.audio_frames_sent == len(audio) else 1


def report(client, elapsed):
    s = client.stats()
    print("%5.1f s  %-10s  video %d sent %d dropped  audio %d sent  queue %d ms  %.2f Mbit/s"
          % (elapsed, s.state.name.lower(), s.key_frames_sent + s.video_frames_sent,
             s.key_frames_dropped + s.video_frames_dropped, s.audio_frames_sent, s.queue_ms,
             s.send_bits_per_second / 1e6), flush=True)


if __name__ == "__main__":
    sys.exit(main())
