#!/usr/bin/env bash
# Real peers for the Windows host tool under wine, all on loopback: nginx-rtmp
# (on 127.0.0.1 and [::1]), stunnel4 with a CA and a certificate for
# "localhost" issued here, and a UDP receiver. Each given tvkcast (a .exe runs
# under wine, anything else natively) must
#   - publish a 2 s clip over rtmp://127.0.0.1, rtmps://localhost with the CA
#     file, and rtmp://[::1], every frame in nginx's recording (ffprobe);
#   - be refused over rtmps:// against the system's roots, saying why;
#   - send it as a transport stream to the receiver, every frame decodable;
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

# nginx-rtmp on both loopbacks; stunnel with a CA and a certificate for
# "localhost" in front of it.
start_nginx "$work" ipv6 || fail "nginx"
rtmp=$NGINX_PORT
ipv6=$NGINX_IPV6
start_stunnel "$work" "$rtmp" || fail "stunnel"
tls=$TLS_PORT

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
    echo "wine-peers-check: $tool $name: $got of $frames frames"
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
done
[ "$ipv6" = 1 ] || echo "wine-peers-check: no IPv6 loopback here: the [::1] case was skipped"
echo "wine-peers-check: passed"
