"""Helpers shared by the benchmark scripts: free loopback ports and the test clip."""

import os
import socket
import subprocess
import time


def free_port(kind=socket.SOCK_STREAM):
    """A loopback port that is free right now, for TCP or (SOCK_DGRAM) UDP."""
    s = socket.socket(socket.AF_INET, kind)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def make_media(tmp, minutes):
    """Writes 720p25 H.264 at about 4 Mbit/s and 128 kbit/s AAC into tmp."""
    video = os.path.join(tmp, "clip.h264")
    audio = os.path.join(tmp, "clip.aac")
    seconds = str(int(minutes * 60))
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi",
                    "-i", "testsrc2=size=1280x720:rate=25", "-vf", "noise=alls=12:allf=t",
                    "-t", seconds, "-c:v", "libx264", "-preset", "ultrafast", "-b:v", "4M",
                    "-maxrate", "4M", "-bufsize", "4M", "-g", "50", "-x264-params", "aud=1",
                    "-bsf:v", "h264_mp4toannexb", "-f", "h264", video], check=True)
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi",
                    "-i", "sine=frequency=440:sample_rate=48000", "-ac", "2", "-t", seconds,
                    "-c:a", "aac", "-b:a", "128k", "-f", "adts", audio], check=True)
    return video, audio


def run(cmd):
    """Runs cmd; returns (wall seconds, cpu seconds of the whole process, stdout)."""
    started = time.monotonic()
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out = proc.stdout.read().decode(errors="replace")
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - started
    err = proc.stderr.read().decode(errors="replace")
    proc.stdout.close()
    proc.stderr.close()
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        raise RuntimeError(f"{cmd[0]} exited with {code}: {err[-500:]}")
    return wall, usage.ru_utime + usage.ru_stime, out
