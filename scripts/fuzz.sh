#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/*.cpp; clang, ASan + UBSan, JsonCpp
# instrumented too) and runs each in turn on its seed corpus.
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]
#   SECONDS  run time per target (default 60)
#   TARGET   target names (fuzz/NAME.cpp); default all
# Environment:
#   TVK_FUZZ_BUILD_DIR  build directory (default build/fuzz)
#   TVK_FUZZ_RUNS       stop a target after this many executions as well
#   TVK_JOBS            build parallelism (default 2)
# New inputs go to BUILD_DIR/corpus/TARGET (kept between runs; the checked-in
# seeds in fuzz/corpus/TARGET are read, never written); findings to
# BUILD_DIR/findings/TARGET. Prints one table: wall and CPU seconds,
# executions, coverage and findings per target, and last a line "fuzz.sh: N passed, N failed".
# Exits non-zero when any target found something or did not build.
set -u -o pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
SECONDS_PER_TARGET=${1:-60}
shift $(($# > 0 ? 1 : 0))
BUILD=${TVK_FUZZ_BUILD_DIR:-build/fuzz}
JOBS=${TVK_JOBS:-2}
RUNS=${TVK_FUZZ_RUNS:--1}
exec </dev/null

case $SECONDS_PER_TARGET in
  '' | *[!0-9]*)
    echo "fuzz.sh: SECONDS must be a whole number, not '$SECONDS_PER_TARGET'" >&2
    exit 2
    ;;
esac

TARGETS=("$@")
if [ ${#TARGETS[@]} -eq 0 ]; then
  for f in fuzz/*.cpp; do
    TARGETS+=("$(basename "$f" .cpp)")
  done
fi

echo "fuzz.sh: building ${#TARGETS[@]} targets in $BUILD"
mkdir -p "$BUILD"
if ! cmake -S "$ROOT" -B "$BUILD" -DTVK_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTVK_BUILD_TESTS=OFF -DTVK_BUILD_TOOLS=OFF >"$BUILD.configure.log" 2>&1; then
  cat "$BUILD.configure.log" >&2
  echo "fuzz.sh: configure failed"
  echo "fuzz.sh: 0 passed, ${#TARGETS[@]} failed"
  exit 1
fi
build_args=()
for t in "${TARGETS[@]}"; do
  build_args+=(--target "fuzz_$t")
done
cmake --build "$BUILD" -j"$JOBS" "${build_args[@]}" -- -k >"$BUILD/fuzz-build.log" 2>&1 ||
  echo "fuzz.sh: the build failed for some targets (see $BUILD/fuzz-build.log)"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Per-target options: the RTMP bytes need room for several chunks.
options_for() {
  case $1 in
    rtmp_server_bytes) echo "-max_len=16384" ;;
    upgrade_reply) echo "-max_len=4096" ;;
    tvkcast_annexb | tvkcast_adts | rtmp_hevc | rtmp_av1 | video_color_info) echo "-max_len=8192" ;;
    *) echo "" ;;
  esac
}

# CPU seconds (user + system) of this shell's finished children, from the
# output of `times` (which must run in this shell, not a subshell).
cpu_of_times() {
  tail -n 1 "$1" | awk '{
    t = 0
    for (i = 1; i <= 2; i++) { split($i, a, /[ms]/); t += a[1] * 60 + a[2] }
    printf "%d\n", t
  }'
}

passed=0
failed=0
rows=()
for t in "${TARGETS[@]}"; do
  bin="$BUILD/bin/fuzz_$t"
  seeds="fuzz/corpus/$t"
  work="$BUILD/corpus/$t"
  findings="$BUILD/findings/$t"
  log="$BUILD/fuzz-$t.log"
  mkdir -p "$work" "$findings"
  if [ ! -x "$bin" ]; then
    rows+=("$(printf '%-24s %8s %8s %12s %10s %7s %7s %7s  %s' "$t" - - - - - - - "NOT BUILT")")
    failed=$((failed + 1))
    continue
  fi
  if [ ! -d "$seeds" ]; then
    echo "fuzz.sh: $t has no seed corpus ($seeds)" >&2
    mkdir -p "$seeds"
  fi
  before=$(find "$findings" -type f | wc -l)
  echo "fuzz.sh: $t for ${SECONDS_PER_TARGET} s"
  started=$SECONDS
  times >"$BUILD/times.txt"
  cpu_before=$(cpu_of_times "$BUILD/times.txt")
  # shellcheck disable=SC2046
  "$bin" -max_total_time="$SECONDS_PER_TARGET" -runs="$RUNS" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$findings/" $(options_for "$t") \
    "$work" "$seeds" >"$log" 2>&1
  rc=$?
  elapsed=$((SECONDS - started))
  times >"$BUILD/times.txt"
  cpu=$(($(cpu_of_times "$BUILD/times.txt") - cpu_before))
  after=$(find "$findings" -type f | wc -l)
  new=$((after - before))
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  # The last status line: "#N  DONE cov: C ft: F corp: K/..."
  status=$(grep -E '^#[0-9]+' "$log" | grep -E ' cov: ' | tail -n 1)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$status")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$status")
  corp=$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<<"$status")
  verdict=ok
  if [ "$rc" -ne 0 ] || [ "$new" -gt 0 ]; then
    verdict="FINDING (exit $rc; $findings; log $log)"
    failed=$((failed + 1))
    grep -E 'ERROR: |runtime error|SUMMARY' "$log" | head -n 5 >&2
  else
    passed=$((passed + 1))
  fi
  rows+=("$(printf '%-24s %8s %8s %12s %10s %7s %7s %7s  %s' "$t" "$elapsed" "$cpu" "${execs:-?}" \
    "${rate:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}" "$verdict")")
done

echo
printf '%-24s %8s %8s %12s %10s %7s %7s %7s  %s\n' target seconds "cpu s" executions exec/s cov ft corpus findings
for r in "${rows[@]}"; do
  echo "$r"
done
echo "fuzz.sh: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
