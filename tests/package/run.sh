#!/usr/bin/env bash
# Installs a built tree into a temporary prefix, then builds the host in this
# folder against it twice (find_package, pkg-config) and runs both builds and
# the installed tvkcast.
# Usage: run.sh BUILD_DIR PACKAGE_TEST_DIR
set -euo pipefail
build=$1
here=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/tavik-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" > "$work/install.log"
for f in include/tavik.h include/tavik_c.h lib/libtavik.so bin/tvkcast \
         lib/cmake/tavik/tavikConfig.cmake lib/pkgconfig/tavik.pc; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done

# Hosts record the SONAME, libtavik.so.ABI, which the installed tree provides.
abi=$(sed -n 's/^#define TAVIK_ABI_VERSION \([0-9]*\)$/\1/p' "$prefix/include/tavik.h")
soname=$(objdump -p "$prefix/lib/libtavik.so" | awk '$1 == "SONAME" { print $2 }')
[ -n "$abi" ] && [ "$soname" = "libtavik.so.$abi" ] ||
  { echo "SONAME is '$soname', expected libtavik.so.$abi"; exit 1; }
[ -e "$prefix/lib/$soname" ] || { echo "not installed: lib/$soname"; exit 1; }
echo "SONAME $soname"

# The host sends to a port nobody reads and probes a port nobody listens on:
# both stay on loopback and need no peer.
run_host() {
  local out
  out=$("$1" 127.0.0.1:9 tcp://127.0.0.1:9)
  echo "$2: $out"
  [ "$out" = "written 1, port open 0" ] || { echo "$2: unexpected output"; exit 1; }
}

echo "== find_package(tavik)"
cmake -S "$here" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_BUILD_RPATH="$prefix/lib" > "$work/cmake.log"
cmake --build "$work/cmake-build" > "$work/cmake-build.log"
run_host "$work/cmake-build/host" find_package

echo "== pkg-config tavik"
flags=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs tavik)
c++ -std=c++11 "$here/host.cpp" $flags -Wl,-rpath,"$prefix/lib" -o "$work/host-pc"
run_host "$work/host-pc" pkg-config

echo "== installed tvkcast"
"$prefix/bin/tvkcast" --help | head -1
echo "package test passed"
