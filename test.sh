#!/usr/bin/env bash
# Installs what is missing, checks the formatting and that the includes
# between the rooms of app/ point down (scripts/app-layers), that the
# journeys and peer tests wait for conditions (scripts/test-waits), that app/
# and core/ post and observe notifications by type (scripts/typed-notices), builds and runs
# every test:
#  1. a g++ Release build with every test suite, including the tests against
#     real XMPP servers (ejabberd, Prosody; ctest label "realserver"); the
#     benchmark programs too with KX_BENCH=ON (built, not run; a plain
#     Release configure builds them, and they are run by hand);
#  2. a clang build with AddressSanitizer and UndefinedBehaviorSanitizer of the
#     non-GUI libraries and the application's controllers, their tests, and a
#     short run of every fuzz target (no windows, no kx program);
#  3. a clang ThreadSanitizer build of the library, platform, core and
#     application tests (no windows).
# The two sanitizer builds are made at the lowest priority behind the tests
# before them (the ASan build behind the Release tests, the TSan build behind
# the ASan tests and fuzz runs), on the processor time those leave; with
# BEHIND=0 each is a phase of its own.
# Prints the time of each phase and exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"
top=$(pwd)
jobs=$(nproc)

BUILD=${BUILD_DIR:-$top/build}
FUZZ_SECONDS=${FUZZ_SECONDS:-5}
# The benchmark programs cost a sixth of the Release build; off unless asked.
BENCH=${KX_BENCH:-OFF}
# Each test program runs as this many ctest entries (GoogleTest shards): the
# same cases as one entry per case, with far fewer process starts.
SHARDS=${TEST_SHARDS:-4}
# Every build here is a unity build (sources compiled thirty-two to a unit):
# about half the compile time of a file-by-file build, and each unit parses
# the Qt, framework and project headers once for twice as many sources as
# sixteen to a unit did. A name at file scope, anonymous namespaces included,
# must therefore be unique within its library or test program. A plain
# `cmake` build compiles file by file.
UNITY_BATCH=${UNITY_BATCH:-32}
COMMON=(-G Ninja -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE="$UNITY_BATCH" -DKX_TEST_SHARDS="$SHARDS")
# The sanitizer builds optimise lightly and keep line tables only: reports
# still name files and lines, and the builds take a third less time.
SAN_FLAGS="-O1 -gline-tables-only"

phases=()
started=$(date +%s.%N)
# Records a phase's elapsed time from its start time.
record() {
  phases+=("$(awk -v n="$1" -v a="$2" -v b="$(date +%s.%N)" 'BEGIN { printf "%-44s %7.1f s", n, b - a }')")
}
# Runs a command as one named phase and records its elapsed time.
phase() {
  local name=$1 t0
  shift
  current_phase=$name
  echo "== $name"
  t0=$(date +%s.%N)
  "$@"
  record "$name" "$t0"
}

# A sanitizer build can be made behind the tests in front of it, at the
# lowest priority: the tests keep all the processor they ask for (the
# journeys through the real kx mostly wait for it, and the tail of a test run
# leaves a core idle), the build takes what they leave, and its rest is
# waited for before its own tests. Its output goes to a log, printed once
# it is done. The build runs as a process group of its own, stopped with
# the script if a test fails.
# BEHIND=0 makes each build a phase of its own.
BEHIND=${BEHIND:-1}
behind_pid=""
trap '[ -z "$behind_pid" ] || kill -- -"$behind_pid" 2>/dev/null || true' EXIT
behind() {
  behind_name=$1
  behind_log=$2
  shift 2
  if [ "$BEHIND" = 0 ]; then
    phase "$behind_name" "$@"
    return
  fi
  echo "== $behind_name (behind the tests, at the lowest priority; output in $behind_log)"
  behind_t0=$(date +%s.%N)
  mkdir -p "$(dirname "$behind_log")"
  set -m
  (
    renice -n 19 -p "$BASHPID" >/dev/null
    "$@"
  ) >"$behind_log" 2>&1 &
  behind_pid=$!
  set +m
}
# Waits for the build behind the tests: prints its output and fails if it
# failed.
finish_behind() {
  local t0 status=0
  if [ "$BEHIND" = 0 ]; then
    return
  fi
  echo "== $behind_name: waiting for the rest"
  t0=$(date +%s.%N)
  wait "$behind_pid" || status=$?
  behind_pid=""
  cat "$behind_log"
  if [ "$status" -ne 0 ]; then
    echo "$behind_name failed (exit status $status)"
    exit "$status"
  fi
  record "$behind_name (start to end)" "$behind_t0"
  record "$behind_name (waited for)" "$t0"
}

# Every entry that failed its first run and passed its second, with what its
# first run did (scripts/second-runs.py), for the end of the output.
SECOND_RUNS="$BUILD/second-runs.txt"
mkdir -p "$BUILD"
: >"$SECOND_RUNS"

# Runs a test command over the build in $1; the failed checks are repeated
# after ctest's summary, so that the end of a long log still says what failed
# and why. An entry that passed only when run again is added to
# $SECOND_RUNS, named again at the very end.
checked() {
  local dir=$1 status=0 log console
  shift
  console="$dir/ctest-console.log"
  "$@" 2>&1 | tee "$console" || status=${PIPESTATUS[0]}
  python3 "$top/scripts/second-runs.py" "$current_phase" "$console" >>"$SECOND_RUNS" || true
  log="$dir/Testing/Temporary/LastTest.log"
  [ -f "$log" ] || return "$status"
  if [ "$status" -ne 0 ] || grep -q -a '^Test Failed' "$log"; then
    if [ "$status" -eq 0 ]; then
      echo "== Failed once and passed when run again; the failed checks (from $log):"
    else
      echo "== The failed checks (from $log):"
    fi
    grep -a -A7 -E ': Failure$|^\[  FAILED  \] [^ ]+ \(|ERROR: AddressSanitizer|WARNING: ThreadSanitizer|runtime error:|Unable to find executable' \
      "$log" | tail -n 150 || true
  fi
  return "$status"
}

phase "install packages" ./scripts/install-deps.sh
phase "formatting check" ./scripts/check-format.sh
phase "app/ layers check" ./scripts/app-layers
phase "tests wait for conditions check" ./scripts/test-waits
phase "typed notices check" ./scripts/typed-notices

asan_build() {
  cmake -S . -B "$BUILD/asan" "${COMMON[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$SAN_FLAGS" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$SAN_FLAGS" \
    -DKX_SANITIZE=address,undefined -DKX_BUILD_BENCH=OFF -DKX_BUILD_REALSERVER_TESTS=OFF -DKX_BUILD_FUZZ=ON \
    -DKX_BUILD_GUI=OFF \
    -DKX_FUZZ_SECONDS="$FUZZ_SECONDS"
  cmake --build "$BUILD/asan" -j "$jobs"
}
tsan_build() {
  cmake -S . -B "$BUILD/tsan" "${COMMON[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$SAN_FLAGS" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$SAN_FLAGS" \
    -DKX_SANITIZE=thread -DKX_BUILD_BENCH=OFF -DKX_BUILD_REALSERVER_TESTS=OFF -DKX_BUILD_GUI=OFF
  cmake --build "$BUILD/tsan" -j "$jobs" --target test_xmpp test_platform test_core test_corepeer \
    test_app_storage test_app_services test_app_common test_app_shell test_app_main test_app_contacts test_app_chat \
    test_app_main_inapp test_app_contacts_inapp test_app_transferwindow_inapp \
    test_app_filetransfer_engine test_app_transferwindow test_core_legacy test_support
}

# Each test program's shard takes two of ctest's slots and ctest gets twice
# as many slots as there are cores, except the journeys through the real kx
# (one slot each): they mostly wait for kx, so they run beside the others.
# In every test phase but the fuzz runs, a test entry that fails is run once
# more: a journey drives a real X server, window manager and service, and
# the core tests real sockets, on a loaded machine. A fault that is there
# fails both times, and the checks of an entry that passed the second time
# are still listed at the end.
phase "g++ Release: configure" cmake -S . -B "$BUILD/release" "${COMMON[@]}" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc -DKX_BUILD_BENCH="$BENCH" -DKX_TEST_CPU_SLOTS=2
phase "g++ Release: build" cmake --build "$BUILD/release" -j "$jobs"
behind "ASan+UBSan: configure and build" "$BUILD/asan-build.log" asan_build
phase "g++ Release: tests" checked "$BUILD/release" ctest --test-dir "$BUILD/release" --output-on-failure \
      --repeat until-pass:2 -j "$((2 * jobs))"
finish_behind

behind "TSan: configure and build" "$BUILD/tsan-build.log" tsan_build
# intercept_tls_get_addr=0: this runtime's reading of a thread's dynamic TLS
# takes a block that happens to start 16 bytes into a page for an old C
# library's layout and reads its bounds from the two words before it; the
# leak check at exit then scans an address that is not mapped and dies
# ("Tracer caught signal 11") after every test passed. Without the
# interception the leak check still runs on every test program.
export ASAN_OPTIONS="intercept_tls_get_addr=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
# The tests against real servers (ctest label "realserver") run in the
# Release build only.
phase "ASan+UBSan: tests" checked "$BUILD/asan" env UBSAN_OPTIONS=print_stacktrace=1 \
      ctest --test-dir "$BUILD/asan" --output-on-failure --repeat until-pass:2 -j "$jobs" -LE 'realserver|fuzz'
phase "ASan+UBSan: fuzz smoke runs" checked "$BUILD/asan" ctest --test-dir "$BUILD/asan" --output-on-failure -j "$jobs" -L fuzz

# Address-space randomisation off: some kernels map memory where this
# runtime does not expect it. The tests that exchange messages with the
# private D-Bus buses run in the other two builds only: Qt's bus thread
# hands its data over through Qt's own locks, which this runtime cannot see
# (Qt is not built for it), so every such exchange reads as a race.
KX_TSAN_LEAVE_OUT="-KXDesktopBusTest.*:KXLauncherEntryTest.*:KXUserNotificationCenterTest.*"
KX_TSAN_LEAVE_OUT+=":KXDesktopEventWatcherTest.*:KXMainWindowBannerTest.*"
# The picture lanes' tests likewise, and the head-picture tests that scale
# a large picture: Qt's image readers and scaling hand their buffers
# between Qt's own pooled threads under Qt's locks, which this runtime
# cannot see either (they run in the other two builds).
KX_TSAN_LEAVE_OUT+=":PictureLoaderTest.*:HeadImageDecodesTest.APictureThatTakesLongHoldsNoOtherBack"
KX_TSAN_LEAVE_OUT+=":KXImageDecoder.PngsReadWholeAreCountedAtWhatTheirReaderHolds"
finish_behind
phase "TSan: tests" checked "$BUILD/tsan" env TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp" \
      GTEST_FILTER="$KX_TSAN_LEAVE_OUT" setarch "$(uname -m)" -R ctest --test-dir "$BUILD/tsan" --output-on-failure --repeat until-pass:2 -j "$jobs" -LE 'realserver|fuzz'

echo
echo "Phase times ($jobs cores):"
printf '  %s\n' "${phases[@]}"
awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "  %-44s %7.1f s\n", "total", b - a }'
second_runs=$(grep -c -v '^    ' "$SECOND_RUNS" || true)
if [ "$second_runs" -gt 0 ]; then
  if [ "$second_runs" -eq 1 ]; then
    entries="1 entry" failed="failed its first run" only="1 entry of them only on its second run"
  else
    entries="$second_runs entries" failed="failed their first run" only="$second_runs entries of them only on their second run"
  fi
  echo
  echo "== $entries $failed and passed only when run again (also in $SECOND_RUNS):"
  cat "$SECOND_RUNS"
  echo
  echo "All builds and tests passed, $only (listed above)."
else
  echo "All builds and tests passed, every entry on its first run."
fi
