#!/usr/bin/env bash
# The examples (examples/) as a host developer builds and runs them, against
# the installed package and real peers on loopback (nginx-rtmp, stunnel in
# front of it, a UDP receiver), every frame checked with ffprobe:
#   linux:   the C publisher and the C++ TS sender built with find_package and
#            with pkg-config; the C publisher over RTMPS (the CA made here) and
#            over RTMP, the C++ sender with 7 packets per datagram and pacing,
#            the Python publisher (the package pip-installed into a venv) over RTMP;
#   windows: the C publisher built with mingw against the installed DLL
#            (find_package and pkg-config), run under wine over RTMPS and RTMP.
# Usage: examples.sh linux|windows BUILD_DIR SOURCE_DIR
set -euo pipefail
mode=$1
build=$2
src=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../../scripts/peers.sh
source "$here/../../scripts/peers.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/tavik-examples.XXXXXX")
trap 'peers_stop; rm -rf "$work"' EXIT
fail() { echo "examples: FAILED: $*"; exit 1; }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" > "$work/install.log"
make_clip "$work"
start_nginx "$work"
start_stunnel "$work" "$NGINX_PORT"
rtmp="rtmp://127.0.0.1:$NGINX_PORT/live"
rtmps="rtmps://localhost:$TLS_PORT/live"
rec=$work/nginx/rec

# publish NAME PROGRAM... : runs a publisher and checks nginx's recording of NAME.
publish() {
  local name=$1
  shift
  local out
  out=$("$@" 2>&1) || fail "$*: exit $?: $out"
  grep -q "video $CLIP_FRAMES of $CLIP_FRAMES frames sent" <<<"$out" || fail "$*: $out"
  expect_recording "$rec/$name.flv" || fail "$*"
  echo "examples: $name: $CLIP_FRAMES of $CLIP_FRAMES frames recorded"
}

if [ "$mode" = windows ]; then
  : "${WINEPREFIX:=${XDG_CACHE_HOME:-$HOME/.cache}/tavik-wine}"
  : "${WINEDEBUG:=-all}"
  export WINEPREFIX WINEDEBUG
  export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
  echo "== the C publisher, mingw, find_package(tavik)"
  cmake -S "$src/examples" -B "$work/ex" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/toolchain-mingw64.cmake" \
        -Dtavik_DIR="$prefix/lib/cmake/tavik" > "$work/ex-cmake.log" || fail "$(cat "$work/ex-cmake.log")"
  cmake --build "$work/ex" --target publish_rtmps > "$work/ex-build.log" ||
    fail "$(cat "$work/ex-build.log")"
  cp "$prefix/bin/tavik.dll" "$work/ex/"
  publish wine_tls wine "$work/ex/publish_rtmps.exe" "$rtmps/wine_tls" "$work/clip.h264" \
    "$work/clip.aac" --ca-file "$CA_FILE" --size 640x360
  echo "== the C publisher, mingw, pkg-config tavik"
  flags=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs tavik)
  # shellcheck disable=SC2086
  x86_64-w64-mingw32-gcc-posix -std=c99 -Wall -Wextra -pedantic -Werror \
    "$src/examples/c/publish_rtmps.c" $flags -static -lpthread -o "$work/ex/publish_pc.exe"
  publish wine_plain wine "$work/ex/publish_pc.exe" "$rtmp/wine_plain" "$work/clip.h264" \
    "$work/clip.aac"
  echo "examples: passed"
  exit 0
fi

echo "== find_package(tavik): the C publisher and the C++ TS sender"
cmake -S "$src/examples" -B "$work/ex" -DCMAKE_PREFIX_PATH="$prefix" > "$work/ex-cmake.log" ||
  fail "$(cat "$work/ex-cmake.log")"
cmake --build "$work/ex" > "$work/ex-build.log" || fail "$(cat "$work/ex-build.log")"
echo "== pkg-config tavik: the same two"
PC="$(PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config --cflags --libs tavik) -Wl,-rpath,$prefix/lib"
# shellcheck disable=SC2086
cc -std=c99 "$src/examples/c/publish_rtmps.c" $PC -Wall -Wextra -pedantic -Werror \
   -o "$work/publish_pc"
# shellcheck disable=SC2086
c++ -std=c++17 "$src/examples/cpp/ts_sender.cpp" $PC -pthread -Wall -Wextra -pedantic -Werror \
    -o "$work/ts_pc"

publish c_tls "$work/ex/publish_rtmps" "$rtmps/c_tls" "$work/clip.h264" "$work/clip.aac" \
  --ca-file "$CA_FILE" --size 640x360
publish c_plain "$work/publish_pc" "$rtmp/c_plain" "$work/clip.h264" "$work/clip.aac"

n=0
for sender in "$work/ex/ts_sender" "$work/ts_pc"; do
  n=$((n + 1))
  udp=$(free_port udp)
  start_udp_receiver "$udp" "$work/ts$n.ts"
  receiver=$RECEIVER_PID
  out=$("$sender" "127.0.0.1:$udp" "$work/clip.h264" "$work/clip.aac" --packets 7 --pace 2>&1) ||
    fail "$sender: $out"
  grep -q "datagrams sent, 0 refused" <<<"$out" || fail "$sender: $out"
  wait "$receiver" 2>/dev/null || true
  got=$(video_frames "$work/ts$n.ts")
  [ "$got" = "$CLIP_FRAMES" ] || fail "$sender: the receiver decoded $got of $CLIP_FRAMES frames"
  echo "examples: ts_sender ($n): $got of $CLIP_FRAMES frames decoded"
done

echo "== the Python publisher, the package pip-installed from the source tree"
python=$(pick_python) || fail "no python3 with venv"
"$python" -m venv "$work/venv"
"$work/venv/bin/pip" install -q --no-index "$src/bindings/python" > "$work/pip.log" 2>&1 ||
  fail "pip: $(cat "$work/pip.log")"
export TAVIK_PREFIX=$prefix
publish python "$work/venv/bin/python" "$src/examples/python/publish.py" \
  "$rtmp/python" "$work/clip.h264" "$work/clip.aac"
echo "examples: passed"
