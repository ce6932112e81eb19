#!/usr/bin/env bash
# Tavik end to end on this machine: installs what is missing (Debian 12, through
# sudo unless root), builds the library and tvkcast (build/linux), makes a
# short test clip with ffmpeg, publishes it over RTMP to a private nginx-rtmp
# and sends it as an MPEG-TS to a UDP receiver, both on loopback, reads both
# back with ffprobe and prints a report. Then the same for an HEVC clip: over
# Enhanced RTMP (nginx-rtmp passes the extended tags on but does not record
# them, so that line reports what was sent) and in the transport stream, read
# back with ffprobe. What it starts is stopped on exit.
#
# Usage: scripts/demo.sh [options]
#   --rtmp-url URL     publish to your own server instead (rtmp://ADDRESS:PORT/APP/STREAM);
#                      the RTMP read-back is skipped then
#   --ts-dest DEST     send the transport stream to your own destination list
#                      ([M]ADDRESS:PORT[;...]); the TS read-back is skipped then
#   --seconds N        length of the test clip (default 10)
#   --no-install       do not run apt-get (everything is already installed)
#   --keep             keep the working directory (clip, recordings, logs)
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=$ROOT/build/linux
SECONDS_LONG=10
RTMP_URL=""
TS_DEST=""
INSTALL=1
KEEP=0
PACKAGES=(cmake g++ make pkg-config libjsoncpp-dev libgtest-dev libgmock-dev
          nginx libnginx-mod-rtmp ffmpeg perl)

while [ $# -gt 0 ]; do
  case $1 in
    --rtmp-url) RTMP_URL=${2:?--rtmp-url needs a URL}; shift 2 ;;
    --ts-dest) TS_DEST=${2:?--ts-dest needs a destination list}; shift 2 ;;
    --seconds) SECONDS_LONG=${2:?--seconds needs a number}; shift 2 ;;
    --no-install) INSTALL=0; shift ;;
    --keep) KEEP=1; shift ;;
    -h|--help) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "demo.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
done
case $SECONDS_LONG in ''|*[!0-9]*) echo "demo.sh: --seconds takes a whole number" >&2; exit 2 ;; esac

say() { echo "demo: $*"; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/tavik-demo.XXXXXX")
PIDS=()
cleanup() {
  local pid
  for pid in "${PIDS[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${PIDS[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  if [ "$KEEP" -eq 1 ]; then
    echo "demo: kept $WORK"
  else
    rm -rf "$WORK"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- 1. packages -------------------------------------------------------------
# Only apt-get needs root: as root (containers, CI images) it runs as is,
# otherwise through sudo, and only when a package is missing.
missing_packages() {
  local p
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"
  done
}
as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  elif command -v sudo >/dev/null; then
    sudo DEBIAN_FRONTEND=noninteractive "$@"
  else
    echo "demo.sh: '$*' needs root: run as root, or install sudo" >&2
    return 1
  fi
}
if [ "$INSTALL" -eq 1 ] && command -v apt-get >/dev/null && command -v dpkg-query >/dev/null; then
  mapfile -t MISSING < <(missing_packages)
  if [ ${#MISSING[@]} -gt 0 ]; then
    say "installing packages (apt-get): ${MISSING[*]}"
    export DEBIAN_FRONTEND=noninteractive
    as_root apt-get update -qq >"$WORK/apt.log" 2>&1 || { cat "$WORK/apt.log"; exit 1; }
    as_root apt-get install -y -qq --no-install-recommends "${MISSING[@]}" >>"$WORK/apt.log" 2>&1 ||
      { tail -20 "$WORK/apt.log"; exit 1; }
  fi
elif [ "$INSTALL" -eq 1 ]; then
  say "no apt-get here: skipping package installation"
fi
for tool in cmake c++ ffmpeg ffprobe perl; do
  command -v "$tool" >/dev/null || { echo "demo.sh: '$tool' is missing; install: ${PACKAGES[*]}" >&2; exit 1; }
done
NGINX_MODULE=/usr/lib/nginx/modules/ngx_rtmp_module.so
if [ -z "$RTMP_URL" ] && { ! command -v nginx >/dev/null || [ ! -f "$NGINX_MODULE" ]; }; then
  echo "demo.sh: nginx with its RTMP module is missing (packages nginx libnginx-mod-rtmp)" >&2
  exit 1
fi

# --- 2. build ----------------------------------------------------------------
say "building libtavik and tvkcast in $BUILD"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Debug >"$WORK/cmake.log" 2>&1 ||
  { tail -30 "$WORK/cmake.log"; exit 1; }
cmake --build "$BUILD" --target tvkcast -j2 >"$WORK/build.log" 2>&1 ||
  { grep -E "error|Error" "$WORK/build.log" | head -30; exit 1; }
TVKCAST=$BUILD/tools/tvkcast
[ -x "$TVKCAST" ] || { echo "demo.sh: $TVKCAST was not built" >&2; exit 1; }

# --- 3. test clip ------------------------------------------------------------
FPS=25
say "making a ${SECONDS_LONG} s test clip (640x360 H.264 at $FPS fps, AAC 48 kHz stereo)"
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=640x360:rate=$FPS" -t "$SECONDS_LONG" \
  -c:v libx264 -preset veryfast -bf 0 -g 50 -pix_fmt yuv420p -f h264 "$WORK/clip.h264"
say "making the same clip in HEVC (libx265, with B-frames)"
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=640x360:rate=$FPS" -t "$SECONDS_LONG" \
  -c:v libx265 -preset veryfast -x265-params "keyint=50:min-keyint=50:log-level=error" \
  -pix_fmt yuv420p -f hevc "$WORK/clip.hevc"
ffmpeg -nostdin -v error -y -f lavfi -i "sine=frequency=440:sample_rate=48000" -t "$SECONDS_LONG" \
  -ac 2 -c:a aac -b:a 128k -f adts "$WORK/clip.aac"

free_port() {  # a free loopback port for tcp or udp, bound once and released
  perl -MIO::Socket::INET -e '
    my $s = IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => 0, Proto => $ARGV[0],
                                  ($ARGV[0] eq "tcp" ? (Listen => 1) : ())) or die "$!\n";
    print $s->sockport, "\n";' "$1"
}

# --- 4. peers on loopback ----------------------------------------------------
# Writes every datagram to the capture file until 3 s pass without one.
# As root the receive buffer may exceed the system's default limit, so a
# key frame's burst of datagrams is not dropped by the kernel.
start_receiver() {  # start_receiver PORT FILE; its pid in RECEIVER_PID
  perl -MIO::Socket::INET -MSocket -e '
    my ($port, $out, $limit) = @ARGV;
    my $s = IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => $port, Proto => "udp")
      or die "udp: $!\n";
    setsockopt($s, SOL_SOCKET, 33, pack("i", 8 << 20)) or   # SO_RCVBUFFORCE
      setsockopt($s, SOL_SOCKET, SO_RCVBUF, pack("i", 8 << 20));
    open(my $f, ">", $out) or die; binmode $f;
    open(my $ready, ">", "$out.ready") or die; close $ready;
    my ($got, $buf, $start) = (0, "", time);
    vec(my $rin = "", fileno($s), 1) = 1;
    while (1) {
      my $n = select(my $rout = $rin, undef, undef, $got ? 3 : $limit);
      last if $n <= 0;
      $s->recv($buf, 65536); print $f $buf; $got++;
    }
    close $f;' "$1" "$2" "$((2 * SECONDS_LONG + 30))" &
  RECEIVER_PID=$!
  PIDS+=("$RECEIVER_PID")
  for _ in $(seq 100); do [ -e "$2.ready" ] && break; sleep 0.05; done
  [ -e "$2.ready" ] || { echo "demo.sh: the UDP receiver did not start" >&2; exit 1; }
}

RTMP_READBACK=0
if [ -z "$RTMP_URL" ]; then
  RTMP_PORT=$(free_port tcp)
  mkdir -p "$WORK/nginx/logs" "$WORK/nginx/rec"
  cat >"$WORK/nginx/nginx.conf" <<CONF
load_module $NGINX_MODULE;
daemon off;
master_process off;
worker_processes 1;
error_log logs/error.log info;
pid logs/nginx.pid;
events { worker_connections 64; }
rtmp {
  server {
    listen 127.0.0.1:$RTMP_PORT;
    application live {
      live on;
      record all;
      record_path $WORK/nginx/rec;
      record_unique off;
    }
  }
}
CONF
  nginx -p "$WORK/nginx" -c nginx.conf >"$WORK/nginx/stdout.log" 2>&1 &
  NGINX_PID=$!
  PIDS+=("$NGINX_PID")
  for _ in $(seq 50); do
    "$TVKCAST" probe "tcp://127.0.0.1:$RTMP_PORT" --timeout 200 >/dev/null 2>&1 && break
    kill -0 "$NGINX_PID" 2>/dev/null || { cat "$WORK/nginx/logs/error.log" >&2; exit 1; }
    sleep 0.1
  done
  RTMP_URL=rtmp://127.0.0.1:$RTMP_PORT/live/demo
  RTMP_READBACK=1
  say "nginx-rtmp listening on 127.0.0.1:$RTMP_PORT (pid $NGINX_PID)"
fi

TS_READBACK=0
if [ -n "$TS_DEST" ]; then
  TS_DEST_HEVC=$TS_DEST
else
  TS_PORT=$(free_port udp)
  start_receiver "$TS_PORT" "$WORK/received.ts"
  TS_PORT_HEVC=$(free_port udp)
  TS_RECEIVER_PID=$RECEIVER_PID
  start_receiver "$TS_PORT_HEVC" "$WORK/received-hevc.ts"
  TS_RECEIVER_HEVC_PID=$RECEIVER_PID
  TS_DEST=127.0.0.1:$TS_PORT
  TS_DEST_HEVC=127.0.0.1:$TS_PORT_HEVC
  TS_READBACK=1
  say "UDP receivers on 127.0.0.1:$TS_PORT and :$TS_PORT_HEVC (pids $TS_RECEIVER_PID $TS_RECEIVER_HEVC_PID)"
fi

# --- 5. send both at once, paced in real time ----------------------------------
# send_both TAG VIDEO RTMP_URL TS_DEST: tvkcast publishes VIDEO (with the AAC
# clip) over RTMP and sends it as a transport stream at the same time, output
# in $WORK/rtmpTAG.* and tsTAG.*; their exit codes in SENT_RTMP and SENT_TS.
send_both() {
  local tag=$1 video=$2 url=$3 dest=$4 rtmp_pid ts_pid
  "$TVKCAST" rtmp "$url" --video "$video" --audio "$WORK/clip.aac" --fps "$FPS" \
    >"$WORK/rtmp$tag.out" 2>"$WORK/rtmp$tag.err" &
  rtmp_pid=$!
  PIDS+=("$rtmp_pid")
  "$TVKCAST" ts "$dest" --video "$video" --audio "$WORK/clip.aac" --fps "$FPS" \
    >"$WORK/ts$tag.out" 2>"$WORK/ts$tag.err" &
  ts_pid=$!
  PIDS+=("$ts_pid")
  SENT_RTMP=0
  wait "$rtmp_pid" || SENT_RTMP=$?
  SENT_TS=0
  wait "$ts_pid" || SENT_TS=$?
}

say "publishing to $RTMP_URL and sending the transport stream to $TS_DEST (${SECONDS_LONG} s)"
send_both "" "$WORK/clip.h264" "$RTMP_URL" "$TS_DEST"
RTMP_EXIT=$SENT_RTMP
TS_EXIT=$SENT_TS

# The HEVC run: the same paths, the codec found from the file. The RTMP
# stream name gets a suffix, so your own server sees two streams.
say "publishing the HEVC clip to ${RTMP_URL}-hevc and as a transport stream to $TS_DEST_HEVC"
send_both -hevc "$WORK/clip.hevc" "${RTMP_URL}-hevc" "$TS_DEST_HEVC"
RTMP_HEVC_EXIT=$SENT_RTMP
TS_HEVC_EXIT=$SENT_TS

if [ "$RTMP_READBACK" -eq 1 ]; then
  kill "$NGINX_PID" 2>/dev/null || true  # closes the recording
  wait "$NGINX_PID" 2>/dev/null || true
fi
if [ "$TS_READBACK" -eq 1 ]; then
  wait "$TS_RECEIVER_PID" 2>/dev/null || true
  wait "$TS_RECEIVER_HEVC_PID" 2>/dev/null || true
fi

# --- 6. read back and report ---------------------------------------------------
field() {  # field FILE "video frames:" -> the number after it
  sed -n "s/^$2 \([0-9]*\) accepted.*/\1/p" "$1" | tail -1
}
bitrate() { sed -n 's/^media bytes: .*average \(.*\)$/\1/p' "$1" | tail -1; }
counted() {  # counted FILE v|a -> frames ffprobe decodes
  ffprobe -v error -count_frames -select_streams "$2:0" -show_entries stream=nb_read_frames \
    -of default=noprint_wrappers=1:nokey=1 "$1" 2>/dev/null | sed -n 1p || true
}
decode_errors() { { ffmpeg -nostdin -v error -i "$1" -f null - 2>&1 || true; } | wc -l; }

OVERALL=PASS
report_path() {  # report_path NAME OUT_FILE EXIT READBACK_FILE [WHY_NOT_READ_BACK]
  local name=$1 out=$2 code=$3 file=$4 why=${5:-no read-back from your own peer}
  local sentv senta recv reca errors verdict
  sentv=$(field "$out" "video frames:")
  senta=$(field "$out" "audio frames:")
  if [ -z "$file" ]; then
    recv="-"; reca="-"; errors="-"; verdict="SENT ($why)"
    [ "$code" -eq 0 ] || { verdict="FAIL (tvkcast exit $code)"; OVERALL=FAIL; }
  elif [ ! -s "$file" ]; then
    recv=0; reca=0; errors="-"; verdict="FAIL (nothing received)"; OVERALL=FAIL
  else
    recv=$(counted "$file" v); reca=$(counted "$file" a); errors=$(decode_errors "$file")
    if [ "$code" -eq 0 ] && [ -n "$sentv" ] && [ "$recv" = "$sentv" ] && [ "$reca" = "$senta" ] &&
       [ "$errors" -eq 0 ]; then
      verdict="PASS (every frame delivered)"
    else
      verdict="FAIL (tvkcast exit $code)"
      OVERALL=FAIL
    fi
  fi
  printf '  %-10s video sent %5s received %5s | audio sent %5s received %5s | %s | decode errors %s | %s\n' \
    "$name" "${sentv:-?}" "${recv:-?}" "${senta:-?}" "${reca:-?}" "$(bitrate "$out")" "$errors" "$verdict"
}

echo
echo "Tavik demo report (${SECONDS_LONG} s clip, 640x360 at $FPS fps, AAC 48 kHz stereo)"
rtmp_file=""; ts_file=""
[ "$RTMP_READBACK" -eq 1 ] && rtmp_file=$WORK/nginx/rec/demo.flv
[ "$TS_READBACK" -eq 1 ] && ts_file=$WORK/received.ts
report_path RTMP "$WORK/rtmp.out" "$RTMP_EXIT" "$rtmp_file"
report_path TS "$WORK/ts.out" "$TS_EXIT" "$ts_file"
hevc_ts_file=""
[ "$TS_READBACK" -eq 1 ] && hevc_ts_file=$WORK/received-hevc.ts
report_path "RTMP HEVC" "$WORK/rtmp-hevc.out" "$RTMP_HEVC_EXIT" "" \
  "Enhanced RTMP: nginx-rtmp relays but does not record it"
report_path "TS HEVC" "$WORK/ts-hevc.out" "$TS_HEVC_EXIT" "$hevc_ts_file"
if [ "$OVERALL" = PASS ] && { [ "$RTMP_READBACK" -eq 0 ] || [ "$TS_READBACK" -eq 0 ]; }; then
  echo "  end-to-end: PASS where read back; check your own peers for the rest"
else
  echo "  end-to-end: $OVERALL"
fi
if [ "$OVERALL" != PASS ]; then
  for f in rtmp.err ts.err rtmp-hevc.err ts-hevc.err; do echo "--- $f"; tail -5 "$WORK/$f"; done
  exit 1
fi
