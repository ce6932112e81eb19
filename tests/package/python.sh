#!/usr/bin/env bash
# The Python package as a user gets it: the library installed into a prefix,
# the package pip-installed from the source tree into a fresh venv (offline:
# --no-index), and its tests (pytest, against nginx-rtmp, ffprobe and
# loopback receivers) run on the installed copy, which finds the library
# through TAVIK_PREFIX.
# Usage: python.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
src=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../../scripts/peers.sh
source "$here/../../scripts/peers.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/tavik-python.XXXXXX")
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" > "$work/install.log"
python=$(pick_python) || { echo "no python3 with venv"; exit 1; }
# System site packages: Debian's pytest; the package itself only from here.
"$python" -m venv --system-site-packages "$work/venv"
"$work/venv/bin/pip" install -q --no-index "$src/bindings/python" > "$work/pip.log" 2>&1 ||
  { cat "$work/pip.log"; exit 1; }
cd "$work"
TAVIK_PREFIX=$work/prefix "$work/venv/bin/python" -m pytest -q -p no:cacheprovider \
  "$src/bindings/python/tests"
