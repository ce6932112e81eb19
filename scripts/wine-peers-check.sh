#!/usr/bin/env bash
# Real peers for the Windows host tool under wine, all on loopback: nginx-rtmp
# (on 127.0.0.1 and [::1]), stunnel4 with a CA and a certificate for
# "localhost" issued here, and a UDP receiver. Each given tvkcast (a .exe runs
# under wine, anything else natively) must
#   - publish a 2 s clip over rtmp://127.0.0.1, rtmps://localhost with the CA
#     file, and rtmp://[::1], every frame in nginx's recording (ffprobe), read
#     by GStreamer's h264parse with exactly the clip's two key frames as key
#     frames, and the audio probed as AAC-LC;
#   - be refused over rtmps:// against the system's roots, saying why;
#   - send it as a transport stream to the receiver, every frame decodable;
#   - send it over SRT to srt-live-transmit (listening, encrypted) and to
#     FFmpeg (calling the tool's listener), every frame decodable, and be
#     refused with the reason for a wrong passphrase;
# so a Linux and a Windows build checked in one run give the same results on
# the same peers. Every peer is started here and stopped by its pid.
# Usage: scripts/wine-peers-check.sh path/to/tvkcast.exe [path/to/tvkcast ...]
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: wine-peers-check.sh TVKCAST..." >&2; exit 2; }
: "${WINEPREFIX:=${XDG_CACHE_HOME:-$HOME/.cache}/tavik-wine}"
: "${WINEDEBUG:=-all}"
export WINEPREFIX WINEDEBUG
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"

# shellcheck source=peers.sh
source "$(dirname "${BASH_SOURCE[0]}")/peers.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/tavik-wine-peers.XXXXXX")
trap 'peers_stop; rm -rf "$work"' EXIT
fail() { echo "wine-peers-check: FAILED: $*" >&2; exit 1; }

# The clip: 2 s of 640x360 at 25 fps (key frame every 25), 48 kHz stereo AAC.
make_clip "$work"
frames=$CLIP_FRAMES
keys=2

# nginx-rtmp on both loopbacks; stunnel with a CA and a certificate for
# "localhost" in front of it.
start_nginx "$work" ipv6 || fail "nginx"
rtmp=$NGINX_PORT
ipv6=$NGINX_IPV6
start_stunnel "$work" "$rtmp" || fail "stunnel"
tls=$TLS_PORT

passphrase=tavik-wine-srt-check

run_tool() {  # tool args...
  local tool=$1; shift
  if [[ "$tool" == *.exe ]]; then wine "$tool" "$@"; else "$tool" "$@"; fi
}

n=0
for tool in "$@"; do
  [ -f "$tool" ] || fail "no $tool"
  n=$((n + 1))
  cases=("plain rtmp://127.0.0.1:$rtmp/live/plain$n"
         "tls rtmps://localhost:$tls/live/tls$n --ca-file $work/ca.pem")
  if [ "$ipv6" = 1 ]; then cases+=("ipv6 rtmp://[::1]:$rtmp/live/ipv6$n"); fi
  for c in "${cases[@]}"; do
    read -r name url extra <<<"$c"
    status=0
    # shellcheck disable=SC2086
    out=$(run_tool "$tool" rtmp "$url" --video "$work/clip.h264" --audio "$work/clip.aac" \
          --timeout 20000 $extra 2>&1) || status=$?
    [ "$status" -eq 0 ] || fail "$tool rtmp $url: exit $status: $out"
    stream=${url##*/}
    for _ in $(seq 100); do [ -s "$work/nginx/rec/$stream.flv" ] && break; sleep 0.05; done
    sleep 0.5
    got=$(video_frames "$work/nginx/rec/$stream.flv")
    [ "$got" = "$frames" ] || fail "$tool $name: nginx recorded $got of $frames video frames"
    # A stricter reader than FFmpeg's decoder: h264parse marks every unit
    # without an IDR slice as a delta unit.
    units=$(gst-launch-1.0 -v filesrc location="$work/nginx/rec/$stream.flv" ! flvdemux ! \
            h264parse ! identity silent=false ! fakesink 2>/dev/null | grep 'last-message = chain' || true)
    gstUnits=$(grep -c . <<<"$units" || true)
    gstKeys=$(grep -vc delta-unit <<<"$units" || true)
    [ "$gstUnits" = "$frames" ] && [ "$gstKeys" = "$keys" ] ||
      fail "$tool $name: GStreamer read $gstUnits units, $gstKeys key units (expected $frames, $keys)"
    profile=$(ffprobe -v error -select_streams a:0 -show_entries stream=profile \
              -of default=nw=1:nk=1 "$work/nginx/rec/$stream.flv" 2>/dev/null) || true
    [ "$profile" = "LC" ] || fail "$tool $name: the audio was probed as '$profile', not LC"
    echo "wine-peers-check: $tool $name: $got of $frames frames, $gstKeys key frames for GStreamer, AAC $profile"
  done

  # The system's roots (the distribution's bundle, or the ROOT store through
  # CryptoAPI under wine) do not know the test's CA: refused, with the reason.
  status=0
  out=$(run_tool "$tool" rtmp "rtmps://localhost:$tls/live/system$n" --video "$work/clip.h264" \
        --timeout 20000 2>&1) || status=$?
  [ "$status" -eq 4 ] && [[ "$out" == *"certificate chain not trusted"* ]] ||
    fail "$tool rtmps with the system's roots: exit $status, expected 4 and the reason: $out"
  echo "wine-peers-check: $tool tls-system: refused (certificate chain not trusted)"

  # Transport stream to a loopback receiver that stops after 2 s of silence.
  udp=$(free_port udp)
  start_udp_receiver "$udp" "$work/ts$n.ts" || fail "UDP receiver"
  receiver=$RECEIVER_PID
  status=0
  out=$(run_tool "$tool" ts "127.0.0.1:$udp" --video "$work/clip.h264" --audio "$work/clip.aac" \
        2>&1) || status=$?
  [ "$status" -eq 0 ] || fail "$tool ts: exit $status: $out"
  wait "$receiver" 2>/dev/null || true
  got=$(video_frames "$work/ts$n.ts")
  [ "$got" = "$frames" ] || fail "$tool ts: the receiver decoded $got of $frames video frames"
  echo "wine-peers-check: $tool ts: $got of $frames frames"

  # SRT: the tool calls srt-live-transmit (AES-256), then listens for FFmpeg.
  srt=$(free_port)
  srt-live-transmit -q -a:no "srt://:$srt?mode=listener&latency=300&passphrase=$passphrase&pbkeylen=32" \
    file://con >"$work/srt$n.ts" 2>"$work/slt$n.log" &
  slt=$!
  PEER_PIDS+=("$slt")
  wait_udp "$srt" || fail "srt-live-transmit did not come up"
  status=0
  out=$(run_tool "$tool" ts "srt://127.0.0.1:$srt?latency=300&passphrase=$passphrase&pbkeylen=32" \
        --video "$work/clip.h264" --audio "$work/clip.aac" --timeout 10000 2>&1) || status=$?
  [ "$status" -eq 0 ] || fail "$tool ts srt:// to srt-live-transmit: exit $status: $out"
  for _ in $(seq 100); do kill -0 "$slt" 2>/dev/null || break; sleep 0.05; done
  got=$(video_frames "$work/srt$n.ts")
  [ "$got" = "$frames" ] || fail "$tool ts srt://: srt-live-transmit got $got of $frames video frames"
  echo "wine-peers-check: $tool srt caller (encrypted) to srt-live-transmit: $got of $frames frames"

  srt=$(free_port)
  run_tool "$tool" ts "srt://127.0.0.1:$srt?mode=listener&latency=300" --video "$work/clip.h264" \
    --audio "$work/clip.aac" --timeout 20000 >"$work/listener$n.log" 2>&1 &
  listener=$!
  PEER_PIDS+=("$listener")
  wait_udp "$srt" || fail "$tool did not listen on $srt: $(cat "$work/listener$n.log")"
  ffmpeg -nostdin -v error -y -i "srt://127.0.0.1:$srt?mode=caller&latency=300000" -c copy \
    -f mpegts "$work/ffsrt$n.ts" >"$work/ffsrt$n.log" 2>&1 &
  ff=$!
  PEER_PIDS+=("$ff")
  status=0
  wait "$listener" || status=$?
  [ "$status" -eq 0 ] || fail "$tool ts srt:// listener: exit $status: $(cat "$work/listener$n.log")"
  for _ in $(seq 200); do kill -0 "$ff" 2>/dev/null || break; sleep 0.05; done
  got=$(video_frames "$work/ffsrt$n.ts")
  [ "$got" = "$frames" ] || fail "$tool ts srt:// listener: FFmpeg got $got of $frames video frames"
  echo "wine-peers-check: $tool srt listener to FFmpeg: $got of $frames frames"

  srt=$(free_port)
  srt-live-transmit -q -a:no "srt://:$srt?mode=listener&passphrase=$passphrase" file://con \
    >/dev/null 2>&1 &
  PEER_PIDS+=($!)
  wait_udp "$srt" || fail "srt-live-transmit did not come up"
  status=0
  out=$(run_tool "$tool" ts "srt://127.0.0.1:$srt?passphrase=not-the-passphrase" \
        --video "$work/clip.h264" --timeout 3000 2>&1) || status=$?
  [ "$status" -eq 5 ] && [[ "$out" == *"refused the passphrase"* ]] ||
    fail "$tool ts srt:// with a wrong passphrase: exit $status, expected 5 and the reason: $out"
  echo "wine-peers-check: $tool srt wrong passphrase: refused (the peer refused the passphrase)"
done
[ "$ipv6" = 1 ] || echo "wine-peers-check: no IPv6 loopback here: the [::1] case was skipped"
echo "wine-peers-check: passed"
