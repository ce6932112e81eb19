#!/usr/bin/env bash
# Runs the Windows host tool under wine against loopback: `tvkcast.exe probe`
# must report a listening port as reachable (exit 0), by address and by the
# name localhost, and a closed one or a .invalid name as not (exit 4). The listener is a small Perl program (perl-base is always there),
# started here and stopped by its pid.
# Usage: scripts/wine-probe-check.sh path/to/tvkcast.exe   (tavik.dll beside it)
set -euo pipefail
exe=${1:?usage: wine-probe-check.sh path/to/tvkcast.exe}
[ -f "$exe" ] || { echo "wine-probe-check: no $exe" >&2; exit 2; }
: "${WINEPREFIX:=${XDG_CACHE_HOME:-$HOME/.cache}/tavik-wine}"
: "${WINEDEBUG:=-all}"
export WINEPREFIX WINEDEBUG
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"

work=$(mktemp -d "${TMPDIR:-/tmp}/tavik-wine-probe.XXXXXX")
listener=""
cleanup() {
  if [ -n "$listener" ]; then kill "$listener" 2>/dev/null || true; wait "$listener" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

perl -MIO::Socket::INET -e '
  my $s = IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => 0, Listen => 16,
                                Proto => "tcp", ReuseAddr => 1) or die "listen: $!\n";
  open(my $f, ">", $ARGV[0]) or die; print $f $s->sockport, "\n"; close $f;
  while (1) { my $c = $s->accept; close $c if $c; }' "$work/port" &
listener=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
port=$(cat "$work/port" 2>/dev/null || true)
[ -n "$port" ] || { echo "wine-probe-check: the loopback listener did not start" >&2; exit 1; }

status=0
out=$(wine "$exe" probe "tcp://127.0.0.1:$port/" --timeout 10000 2>&1) || status=$?
echo "tvkcast.exe probe (listening): exit $status: $out"
if [ "$status" -ne 0 ] || [[ "$out" != *"reachable: 127.0.0.1:$port"* ]]; then
  echo "wine-probe-check: FAILED: a listening loopback port was not reported reachable" >&2
  exit 1
fi

status=0
out=$(wine "$exe" probe "tcp://localhost:$port/" --timeout 10000 2>&1) || status=$?
echo "tvkcast.exe probe (localhost): exit $status: $out"
if [ "$status" -ne 0 ] || [[ "$out" != *"reachable: localhost:$port"* ]]; then
  echo "wine-probe-check: FAILED: localhost with a listening port was not reported reachable" >&2
  exit 1
fi

status=0
out=$(wine "$exe" probe "tcp://no-such-host.invalid:$port/" --timeout 10000 2>&1) || status=$?
echo "tvkcast.exe probe (.invalid name): exit $status: $out"
if [ "$status" -ne 4 ]; then
  echo "wine-probe-check: FAILED: a name that does not resolve did not give exit code 4" >&2
  exit 1
fi

kill "$listener"; wait "$listener" 2>/dev/null || true; listener=""
status=0
out=$(wine "$exe" probe "tcp://127.0.0.1:$port/" --timeout 5000 2>&1) || status=$?
echo "tvkcast.exe probe (closed): exit $status: $out"
if [ "$status" -ne 4 ]; then
  echo "wine-probe-check: FAILED: a closed loopback port did not give exit code 4" >&2
  exit 1
fi
echo "wine-probe-check: passed"
