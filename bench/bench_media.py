"""Helpers shared by the benchmark scripts: packages, free loopback ports, the
test clip and whole-process measurement."""

import os
import shutil
import socket
import subprocess
import time
import sys


def ensure_packages(*packages):
    """Installs the Debian packages a benchmark needs when one is missing (as root)."""
    missing = [p for p in packages
               if subprocess.run(["dpkg-query", "-W", "-f=${Status}", p], capture_output=True,
                                 text=True).stdout != "install ok installed"]
    if not missing:
        return
    if os.geteuid() != 0 or shutil.which("apt-get") is None:
        sys.exit("missing Debian packages (install them as root): " + " ".join(missing))
    print("installing " + " ".join(missing), flush=True)
    subprocess.run(["apt-get", "-o", "DPkg::Lock::Timeout=300", "update", "-qq"], check=True)
    subprocess.run(["apt-get", "-o", "DPkg::Lock::Timeout=300", "install", "-y", "-qq",
                    "--no-install-recommends"] + missing, check=True)


def free_port(kind=socket.SOCK_STREAM):
    """A loopback port that is free right now, for TCP or (SOCK_DGRAM) UDP."""
    s = socket.socket(socket.AF_INET, kind)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def make_media(tmp, minutes, size="1280x720", bitrate="4M", name="clip"):
    """Writes H.264 (25 fps, AUD-delimited Annex-B) and 128 kbit/s stereo AAC
    (ADTS) into tmp; 720p at about 4 Mbit/s unless told otherwise."""
    video = os.path.join(tmp, name + ".h264")
    audio = os.path.join(tmp, name + ".aac")
    seconds = str(int(minutes * 60))
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi",
                    "-i", f"testsrc2=size={size}:rate=25", "-vf", "noise=alls=12:allf=t",
                    "-t", seconds, "-c:v", "libx264", "-preset", "ultrafast", "-b:v", bitrate,
                    "-maxrate", bitrate, "-bufsize", bitrate, "-g", "50", "-x264-params", "aud=1",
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


class Usage:
    """Whole-process figures of one finished run (wait4, in the launcher)."""

    def __init__(self, fields):
        self.wall = float(fields["wall"])
        self.cpu = float(fields["cpu"])
        self.faults = int(fields["faults"])
        self.switches = int(fields["switches"])
        self.rss_mb = int(fields["rss_kb"]) / 1024.0


def build_launcher(tmp):
    """Compiles bench/common/run_measured.cpp into tmp; returns its path."""
    launcher = os.path.join(tmp, "run_measured")
    subprocess.run(["g++", "-O2", "-o", launcher,
                    os.path.join(os.path.dirname(os.path.abspath(__file__)), "common",
                                 "run_measured.cpp")], check=True)
    return launcher


def run_measured(launcher, cmd, tmp, env=None):
    """Runs cmd to completion through the launcher; returns (Usage, stdout).
    Raises on a non-zero exit."""
    out_path = os.path.join(tmp, "stdout.txt")
    result = subprocess.run([launcher, out_path] + cmd, env=env, capture_output=True, text=True)
    fields = result.stdout.split()
    usage = dict(zip(fields[0::2], fields[1::2]))
    with open(out_path, errors="replace") as f:
        stdout = f.read()
    if result.returncode != 0 or usage.get("status") != "0":
        raise RuntimeError(f"{cmd[0]} exited with {usage.get('status')}: {result.stderr[-500:]}")
    return Usage(usage), stdout
