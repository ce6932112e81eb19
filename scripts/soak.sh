#!/usr/bin/env bash
# Soak and fault runs of the library (not part of CI; see docs/TESTING.md):
#   - a live publish at real-time pace, reconnection on, to nginx-rtmp that is
#     killed (SIGKILL) and restarted every 20 to 40 s; every recording is
#     matched frame by frame against what the library accepted and decoded
#     with ffprobe/ffmpeg;
#   - create/publish/destroy cycles against nginx, a refused port, a server
#     that accepts and never answers and a name whose name server never
#     answers, and transport stream sender cycles: memory, descriptors and
#     threads at the end against the warm start;
#   - the scripted hostile RTMP and upgrade servers of the test tree with
#     random mutations, and the hostile TLS peer in front of the RTMP server
#     (sessions broken while TCP stays open, stalls, refused hellos), against
#     the ASan+UBSan build.
# All of it runs in a private network namespace that the script creates and
# removes (so nginx can restart on its port with nothing else taking it, and no
# traffic leaves the namespace's loopback). Prints one table and exits non-zero
# on any crash, sanitizer report, growth, hang or undecodable recording.
#
# Usage: sudo scripts/soak.sh [MINUTES]
#   MINUTES (default 2): length of the live publish and of the hostile run
#   (they run side by side); the cycle runs do 1,000 cycles each, 500 per
#   minute above two. Root is needed for the namespace.
# Environment: TVK_JOBS (build parallelism, default 2), TVK_SOAK_SEED (seed of
# the mutations, default from the clock), TVK_SOAK_KEEP=1 keeps the work
# directory (recordings, logs) for a look afterwards.
set -u -o pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
MINUTES=${1:-2}
JOBS=${TVK_JOBS:-2}
if ! [[ "$MINUTES" =~ ^[0-9]+$ ]] || [ "$MINUTES" -lt 1 ] || [ "$MINUTES" -gt 600 ]; then
  echo "soak.sh: MINUTES must be a whole number from 1 to 600" >&2
  exit 2
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "soak.sh: needs root for its private network namespace (sudo scripts/soak.sh)" >&2
  exit 2
fi
for tool in cmake nginx ffmpeg ffprobe ip; do
  command -v "$tool" >/dev/null || { echo "soak.sh: $tool is missing (scripts/test.sh installs the packages)" >&2; exit 2; }
done
exec </dev/null

LIVE_SECONDS=$((MINUTES * 60))
CYCLES=1000
if [ "$MINUTES" -gt 2 ]; then CYCLES=$((1000 + 500 * (MINUTES - 2))); fi
CYCLE_SECONDS=$((120 + CYCLES / 5))  # a bound on each cycle run, not a target
SEED=${TVK_SOAK_SEED:-$(date +%s)}
PORT=19350   # the namespace is new: every port in it is free
SILENT_PORT=19351
REFUSED_PORT=19352

BUILD=$ROOT/build/soak
ASAN_BUILD=$ROOT/build/soak-asan
WORK=$(mktemp -d /tmp/tvk-soak.XXXXXX)
NS=tvk-soak-$$
PIDS=()
NGINX_PID=
ROWS=()
FAILED=0

cleanup() {
  local pid
  for pid in "${PIDS[@]}"; do
    kill -KILL "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  ip netns del "$NS" 2>/dev/null
  rm -rf "/etc/netns/$NS"
  if [ "${TVK_SOAK_KEEP:-}" = "1" ]; then
    echo "soak.sh: work directory kept: $WORK" >&2
  else
    rm -rf "$WORK"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Background jobs call ip netns exec directly (not through this function), so
# that $! is the program's own pid.
in_ns() { ip netns exec "$NS" "$@"; }

# row WHAT COUNT RESULT FIGURES
row() {
  ROWS+=("| $1 | $2 | $3 | $4 |")
  [ "$3" = "PASS" ] || FAILED=1
}

# gather NAME EXIT_CODE OUT ERR [PROGRESS]: the run's result line as a row; a
# crash, a sanitizer report or a missing line makes a failing row of its own.
gather() {
  local name=$1 code=$2 out=$3 err=$4 progress=${5:-}
  local line what count result figures sanitizer
  line=$(grep -a '^SOAK|' "$out" | tail -n 1)
  sanitizer=$(grep -a -m 1 -E 'ERROR: (Address|Leak)Sanitizer|runtime error:|Sanitizer:DEADLYSIGNAL' "$err")
  if [ -n "$line" ]; then
    IFS='|' read -r _ what count result figures <<<"$line"
    if [ -n "$sanitizer" ] || [ "$code" -ne 0 ] && [ "$result" = "PASS" ]; then
      result="FAIL"
      figures="$figures; exit code $code"
    fi
    [ -n "$sanitizer" ] && figures="$figures; sanitizer: ${sanitizer:0:160}"
    row "$what" "$count" "$result" "$figures"
  else
    local where=""
    [ -n "$progress" ] && [ -f "$progress" ] && where="; last case: $(cat "$progress")"
    local verdict=CRASH
    [ "$code" -eq 124 ] && verdict=HANG
    row "$name" "-" "$verdict" "exit code $code, no result${sanitizer:+; sanitizer: ${sanitizer:0:160}}$where; log $err"
  fi
}

# wait_bounded PID SECONDS: waits for the run; past SECONDS it is taken as hung,
# killed by its pid, and 124 returned.
wait_bounded() {
  local pid=$1 end=$((SECONDS + $2))
  while kill -0 "$pid" 2>/dev/null; do
    if [ "$SECONDS" -ge "$end" ]; then
      kill -KILL "$pid" 2>/dev/null
      wait "$pid" 2>/dev/null
      return 124
    fi
    sleep 1
  done
  wait "$pid"
}

build() {
  local dir=$1
  shift
  echo "soak.sh: building tvk_soak in $dir" >&2
  cmake -S "$ROOT" -B "$dir" "$@" >"$WORK/cmake-$(basename "$dir").log" 2>&1 &&
    cmake --build "$dir" -j"$JOBS" --target tvk_soak >>"$WORK/cmake-$(basename "$dir").log" 2>&1 ||
    { tail -n 30 "$WORK/cmake-$(basename "$dir").log" >&2; echo "soak.sh: build failed ($dir)" >&2; exit 1; }
}

build "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo
build "$ASAN_BUILD" -DCMAKE_BUILD_TYPE=Debug -DTVK_SANITIZE=address,undefined
SOAK=$BUILD/tests/tvk_soak
SOAK_ASAN=$ASAN_BUILD/tests/tvk_soak

ip netns add "$NS" || { echo "soak.sh: cannot create network namespace $NS" >&2; exit 1; }
ip -n "$NS" link set lo up
# Inside the namespace the system's lookups ask a name server on its loopback
# that never answers (ip netns exec puts this file over /etc/resolv.conf).
mkdir -p "/etc/netns/$NS"
printf 'nameserver 127.0.0.1\noptions timeout:2 attempts:2\n' >"/etc/netns/$NS/resolv.conf"

# nginx with its RTMP module in the foreground (as tests/support/posix/NginxRtmpServer
# runs it): application "live" records every publish to a file of its own,
# application "churn" only relays.
mkdir -p "$WORK/nginx/logs" "$WORK/rec"
cat >"$WORK/nginx/nginx.conf" <<EOF
load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;
daemon off;
master_process off;
worker_processes 1;
error_log $WORK/nginx/error.log info;
pid $WORK/nginx/nginx.pid;
events { worker_connections 256; }
rtmp {
  server {
    listen 127.0.0.1:$PORT;
    application live {
      live on;
      play_restart on;
      record all;
      record_unique on;
      record_path $WORK/rec;
    }
    application churn {
      live on;
    }
  }
}
EOF

start_nginx() {
  # ip netns exec runs the program in its own place: $! is nginx's pid.
  ip netns exec "$NS" nginx -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" \
    >>"$WORK/nginx/stdout.log" 2>&1 &
  NGINX_PID=$!
  PIDS+=("$NGINX_PID")
  local i
  for i in $(seq 1 100); do
    kill -0 "$NGINX_PID" 2>/dev/null || break
    if in_ns bash -c "exec 3<>/dev/tcp/127.0.0.1/$PORT" 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  echo "soak.sh: nginx did not come up" >&2
  tail -n 20 "$WORK/nginx/error.log" >&2
  return 1
}

start_nginx || exit 1

# The hostile run (ASan+UBSan build) beside the live publish: both are bounded
# by the same minutes.
echo "soak.sh: hostile servers and live publish, $MINUTES min" >&2
ip netns exec "$NS" env ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
  "$SOAK_ASAN" hostile --seconds "$LIVE_SECONDS" --seed "$SEED" --progress "$WORK/hostile.progress" \
  >"$WORK/hostile.out" 2>"$WORK/hostile.err" &
HOSTILE_PID=$!
PIDS+=("$HOSTILE_PID")

echo 0 >"$WORK/kills"
ip netns exec "$NS" "$SOAK" live --url "rtmp://127.0.0.1:$PORT/live/cam" --record-dir "$WORK/rec" \
  --seconds "$LIVE_SECONDS" --kills-file "$WORK/kills" >"$WORK/live.out" 2>"$WORK/live.err" &
LIVE_PID=$!
PIDS+=("$LIVE_PID")

# Kill nginx every 20-40 s, never in the last 15 s of publishing (the final
# connection must settle), and start it again on the same port after 0.2-2 s.
kills=0
publish_end=$((SECONDS + LIVE_SECONDS))
next_kill=$((SECONDS + 20 + RANDOM % 21))
while kill -0 "$LIVE_PID" 2>/dev/null && [ "$SECONDS" -lt "$publish_end" ]; do
  if [ "$SECONDS" -ge "$next_kill" ] && [ $((SECONDS + 15)) -lt "$publish_end" ]; then
    kill -KILL "$NGINX_PID"
    wait "$NGINX_PID" 2>/dev/null
    kills=$((kills + 1))
    echo "$kills" >"$WORK/kills"
    sleep "$((RANDOM % 2)).$((2 + RANDOM % 8))"
    start_nginx || { row "nginx restart" "$kills" "FAIL" "nginx did not come up again"; break; }
    next_kill=$((SECONDS + 20 + RANDOM % 21))
  fi
  sleep 0.2
done
# The recordings are checked after the publish: decoding takes a while.
wait_bounded "$LIVE_PID" 900
gather "live publish, nginx killed and restarted" $? "$WORK/live.out" "$WORK/live.err"

# Cycle runs, one after the other.
ip netns exec "$NS" "$SOAK" silent-server --port "$SILENT_PORT" --seconds $((5 * CYCLE_SECONDS)) \
  >"$WORK/silent.out" 2>&1 &
PIDS+=("$!")
ip netns exec "$NS" "$SOAK" silent-server --udp 1 --port 53 --seconds $((5 * CYCLE_SECONDS)) \
  >"$WORK/silent-dns.out" 2>&1 &
PIDS+=("$!")
run_churn() {
  local target=$1 url=$2
  echo "soak.sh: $CYCLES cycles, $target" >&2
  # In the background and waited for, so a signal reaches the trap at once.
  ip netns exec "$NS" "$SOAK" churn --target "$target" --url "$url" --cycles "$CYCLES" \
    --seconds "$CYCLE_SECONDS" >"$WORK/churn-$target.out" 2>"$WORK/churn-$target.err" &
  local pid=$!
  PIDS+=("$pid")
  wait_bounded "$pid" $((CYCLE_SECONDS + 60))
  gather "cycles, $target" $? "$WORK/churn-$target.out" "$WORK/churn-$target.err"
}
run_churn nginx "rtmp://127.0.0.1:$PORT/churn/s"
run_churn refused "rtmp://127.0.0.1:$REFUSED_PORT/live/s"
run_churn silent "rtmp://127.0.0.1:$SILENT_PORT/live/s"
run_churn silent-dns "rtmp://never-answered.test:$PORT/live/s"
run_churn ts "127.0.0.1:5000;127.0.0.1:5002"

echo "soak.sh: waiting for the hostile run" >&2
wait_bounded "$HOSTILE_PID" 300
gather "hostile servers, mutated bytes (ASan+UBSan)" $? "$WORK/hostile.out" "$WORK/hostile.err" \
  "$WORK/hostile.progress"

echo
echo "Soak run: $MINUTES min, seed $SEED, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo
echo "| Run | Count | Result | Figures |"
echo "|---|---|---|---|"
printf '%s\n' "${ROWS[@]}"
if [ "$FAILED" -ne 0 ]; then
  TVK_SOAK_KEEP=1
  echo "soak.sh: FAILED (logs in $WORK)" >&2
  exit 1
fi
echo "soak.sh: all runs passed"
