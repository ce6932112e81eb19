#!/bin/bash
# Runs a Windows program under wine for CTest. WINEPREFIX chooses the prefix
# (scripts/test.sh makes a fresh one); without it a prefix under the user's
# cache directory is used, never ~/.wine.
#
# Wine 8 now and then fails to start a process: it exits with a non-zero code
# within a few milliseconds and prints nothing. A test program always prints
# before it can fail, so a run that failed without a byte on stdout is started
# once more, and says so on stderr.
: "${WINEPREFIX:=${XDG_CACHE_HOME:-$HOME/.cache}/tavik-wine}"
: "${WINEDEBUG:=-all}"
export WINEPREFIX WINEDEBUG
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"

out=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX") || exec wine "$@"
trap 'rm -f "$out"' EXIT

# The output goes through a file, not a pipe: wine's own background processes
# may inherit the descriptor and would hold a pipe open after the test ends.
for attempt in 1 2; do
  : >"$out"
  wine "$@" >"$out" &
  pid=$!
  tail -s 0.05 -c +1 -f --pid="$pid" "$out"
  wait "$pid"
  rc=$?
  if [ "$rc" -eq 0 ] || [ -s "$out" ] || [ "$attempt" -eq 2 ]; then
    exit "$rc"
  fi
  echo "wine-run.sh: wine exited with $rc and printed nothing; starting it again" >&2
done
