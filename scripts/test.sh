#!/usr/bin/env bash
# Runs every test of the library, in four stages:
#   linux   - the Linux library, tools and tests (build/linux), warnings as errors
#   windows - the mingw-w64 DLL and the same tests, run under wine (build/windows)
#   asan    - the tests under AddressSanitizer + UndefinedBehaviorSanitizer (build/asan),
#             then every fuzz target for a short while on its seed corpus (build/fuzz)
#   tsan    - the socket-engine tests under ThreadSanitizer (build/tsan)
# Usage: scripts/test.sh [stage...]   (default: all four)
# Installs what it needs with apt-get when something is missing (or always
# when CI=true). Ends with one line "test.sh: N passed, N failed".
# Root is needed for apt-get and for the tests that make network namespaces:
# as root (containers, CI images) it runs as is; otherwise it runs itself
# again through sudo when sudo is there (TVK_AS_USER=1 stays the calling user:
# packages must be installed then, and the namespace tests are skipped).
set -u -o pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [ "$(id -u)" -ne 0 ] && [ -z "${TVK_AS_USER:-}" ] && command -v sudo >/dev/null; then
  echo "test.sh: not root: running again through sudo (TVK_AS_USER=1 to stay $(id -un))"
  exec sudo -E env "PATH=$PATH" bash "$ROOT/scripts/test.sh" "$@"
fi
cd "$ROOT"
JOBS=${TVK_JOBS:-2}
TEST_TIMEOUT=${TVK_TEST_TIMEOUT:-300}
FUZZ_SECONDS=${TVK_FUZZ_SECONDS:-20}
STAGES=("$@")
if [ ${#STAGES[@]} -eq 0 ]; then
  STAGES=(linux windows asan tsan)
fi
exec </dev/null

PACKAGES=(build-essential cmake git ca-certificates pkg-config xz-utils patch file
  g++-mingw-w64-x86-64 wine wine64 nginx libnginx-mod-rtmp ffmpeg libjsoncpp-dev
  llvm clang lld libclang-rt-14-dev googletest libgtest-dev libgmock-dev zip iproute2 perl-base
  util-linux procps libssl-dev stunnel4 openssl libsrt-openssl-dev srt-tools
  gstreamer1.0-tools gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  python3 python3-venv python3-pytest rtmpdump)

TOTAL_PASSED=0
TOTAL_FAILED=0
SUMMARY=()

log() { printf '\n=== %s ===\n' "$*"; }

install_packages() {
  local missing=()
  local p
  for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  if [ ${#missing[@]} -eq 0 ] && [ "${CI:-}" != "true" ]; then
    echo "test.sh: all packages present"
    return 0
  fi
  if [ "$(id -u)" -ne 0 ]; then
    echo "test.sh: missing packages (${missing[*]}); run as root, or through sudo" >&2
    return 1
  fi
  log "installing packages"
  export DEBIAN_FRONTEND=noninteractive
  apt-get -o DPkg::Lock::Timeout=300 update -q || return 1
  apt-get -o DPkg::Lock::Timeout=300 install -y -q --no-install-recommends "${PACKAGES[@]}" || return 1
}

# count_ctest LOG: adds the ctest figures in LOG to the totals; prints them.
count_ctest() {
  local line total failed
  line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" | tail -n 1)
  if [ -z "$line" ]; then
    echo "0 0"
    return
  fi
  failed=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
  total=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$line")
  echo "$((total - failed)) $failed"
}

# run_stage NAME BUILD_DIR "CMAKE ARGS" "BUILD TARGETS" "CTEST ARGS" [RUN PREFIX...]
run_stage() {
  local name=$1 dir=$2 cmake_args=$3 targets=$4 ctest_args=$5
  shift 5
  local started=$SECONDS
  local logfile="$dir/test-stage.log"
  log "stage $name: configure and build ($dir)"
  # shellcheck disable=SC2086
  if ! cmake -S "$ROOT" -B "$dir" -DTVK_WERROR=ON $cmake_args; then
    stage_result "$name" 0 1 "configure failed" "$started"
    return
  fi
  local target_args=()
  local t
  for t in $targets; do
    target_args+=(--target "$t")
  done
  # Keep going past a failing target: the programs that do build still run,
  # and those that do not show up as failed tests (NOT_BUILT).
  local build_failed=0
  if ! cmake --build "$dir" -j"$JOBS" "${target_args[@]}" -- -k; then
    build_failed=1
    echo "test.sh: stage $name: the build failed; running what was built"
  fi
  log "stage $name: tests"
  # shellcheck disable=SC2086
  "$@" ctest --test-dir "$dir" --output-on-failure --timeout "$TEST_TIMEOUT" -j"$JOBS" \
    $ctest_args 2>&1 | tee "$logfile"
  local rc=$?
  local counts passed failed
  counts=$(count_ctest "$logfile")
  passed=${counts% *}
  failed=${counts#* }
  if [ "$rc" -ne 0 ] && [ "$failed" -eq 0 ]; then
    failed=1
  fi
  # A stage may run checks of its own behind its tests: extra_NAME DIR prints
  # its output on standard error and "PASSED FAILED" last on standard output.
  if declare -F "extra_$name" >/dev/null; then
    local extra
    extra=$("extra_$name" "$dir" | tail -n 1)
    passed=$((passed + ${extra% *}))
    failed=$((failed + ${extra#* }))
  fi
  local note=""
  if [ "$build_failed" -ne 0 ]; then
    note="build failed"
    if [ "$failed" -eq 0 ]; then
      failed=1
    fi
  fi
  stage_result "$name" "$passed" "$failed" "$note" "$started"
}

stage_result() {
  local name=$1 passed=$2 failed=$3 note=$4 started=$5
  local verdict=PASS
  if [ "$failed" -ne 0 ]; then
    verdict=FAIL
  fi
  TOTAL_PASSED=$((TOTAL_PASSED + passed))
  TOTAL_FAILED=$((TOTAL_FAILED + failed))
  local text="stage $name: $verdict ($passed passed, $failed failed${note:+, $note}; $((SECONDS - started)) s)"
  SUMMARY+=("$text")
  echo "$text"
}

stage_linux() {
  run_stage linux build/linux "-DCMAKE_BUILD_TYPE=Debug" "all" ""
}

stage_windows() {
  local prefix
  prefix=$(mktemp -d /tmp/tavik-wine.XXXXXX)
  export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  log "stage windows: fresh wine prefix $WINEPREFIX"
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  echo "test.sh: the real-peer test programs (test_*_peers) run in the Linux stage; here tvkcast.exe meets the real peers (scripts/wine-peers-check.sh)"
  run_stage windows build/windows \
    "-DCMAKE_TOOLCHAIN_FILE=$ROOT/cmake/toolchain-mingw64.cmake -DCMAKE_BUILD_TYPE=Debug" \
    "all" ""
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$prefix"
  unset WINEPREFIX
}

stage_asan() {
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
  run_stage asan build/asan "-DCMAKE_BUILD_TYPE=Debug -DTVK_SANITIZE=address,undefined" \
    "all" ""
}

# The fuzz smoke: each target FUZZ_SECONDS on its checked-in corpus, so a
# regression on a known input fails; each target counts as one test.
extra_asan() {
  local dir=$1
  log "stage asan: fuzz targets, ${FUZZ_SECONDS} s each" >&2
  "$ROOT/scripts/fuzz.sh" "$FUZZ_SECONDS" 2>&1 | tee "$dir/fuzz-smoke.log" >&2
  local line
  line=$(grep -E '^fuzz.sh: [0-9]+ passed, [0-9]+ failed' "$dir/fuzz-smoke.log" | tail -n 1)
  if [ -z "$line" ]; then
    echo "0 1"
    return
  fi
  sed -E 's/^fuzz.sh: ([0-9]+) passed, ([0-9]+) failed.*/\1 \2/' <<<"$line"
}

stage_tsan() {
  # tests/tsan.supp: reports whose every stack is libsrt's own.
  export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$ROOT/tests/tsan.supp}
  # The socket engine's programs, then a short part of the API program; each
  # test is labelled with its program.
  local targets="test_net"
  if [ -d tests/net/peers ] && ls tests/net/peers/*.cpp >/dev/null 2>&1; then
    targets="$targets test_net_peers"
  fi
  # ThreadSanitizer needs a memory layout that high address randomisation can
  # break on newer kernels; setarch -R turns randomisation off for the run.
  local cmake_args="-DCMAKE_BUILD_TYPE=Debug -DTVK_SANITIZE=thread -DTVK_BUILD_TOOLS=OFF"
  run_stage tsan build/tsan "$cmake_args" "$targets test_api test_api_peers" \
    "-L ^test_net(_peers)?$" setarch "$(uname -m)" -R
  # The RTMP client on the engine in process (scripted servers, the TLS one
  # too): connects by name and address, the attempt's time limit in every
  # stage, TLS sessions that break, reconnects, destroy at every stage; the
  # connection test; the SRT links between two senders (the writer, the link
  # worker and libsrt's threads); and creates and destroys with no
  # descriptors left.
  run_stage tsan-rtmp build/tsan "$cmake_args" "test_api test_api_peers" \
    "-L ^test_api(_peers)?$ -R ^(RtmpClientEx|RtmpClientEvents|RtmpReconnect|RtmpAttemptLimit|RtmpTls|TestConnectApi|TsSrt|DescriptorExhaustion)\." \
    setarch "$(uname -m)" -R
}

START=$SECONDS
if ! install_packages; then
  SUMMARY+=("packages: FAIL")
  TOTAL_FAILED=$((TOTAL_FAILED + 1))
else
  for stage in "${STAGES[@]}"; do
    case $stage in
      linux | windows | asan | tsan) "stage_$stage" ;;
      *)
        echo "test.sh: unknown stage $stage (linux, windows, asan, tsan)" >&2
        TOTAL_FAILED=$((TOTAL_FAILED + 1))
        ;;
    esac
  done
fi

log "summary ($((SECONDS - START)) s)"
for line in "${SUMMARY[@]}"; do
  echo "$line"
done
echo "test.sh: $TOTAL_PASSED passed, $TOTAL_FAILED failed"
[ "$TOTAL_FAILED" -eq 0 ]
