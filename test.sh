#!/usr/bin/env bash
# Installs what is missing, builds and runs every test:
#  1. a g++ Release build with every test suite, including the tests against
#     real XMPP servers (ejabberd, Prosody; ctest label "realserver");
#  2. a clang build with AddressSanitizer and UndefinedBehaviorSanitizer of the
#     non-GUI libraries, their tests, and a short run of every fuzz target;
#  3. a clang ThreadSanitizer build of the library, platform and core tests.
# Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"
top=$(pwd)
jobs=$(nproc)

./scripts/install-deps.sh

BUILD=${BUILD_DIR:-$top/build}
FUZZ_SECONDS=${FUZZ_SECONDS:-10}
# The sanitizer builds optimise lightly and keep line tables only: reports
# still name files and lines, and the builds take a third less time.
SAN_FLAGS="-O1 -gline-tables-only"

echo "== g++ Release build"
cmake -S . -B "$BUILD/release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc
cmake --build "$BUILD/release" -j "$jobs"
(cd "$BUILD/release" && ctest --output-on-failure -j "$jobs")

echo "== clang ASan+UBSan build, tests and fuzz smoke runs"
cmake -S . -B "$BUILD/asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
      -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$SAN_FLAGS" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$SAN_FLAGS" \
      -DKX_SANITIZE=address,undefined -DKX_BUILD_BENCH=OFF -DKX_BUILD_REALSERVER_TESTS=OFF -DKX_BUILD_FUZZ=ON \
      -DKX_FUZZ_SECONDS="$FUZZ_SECONDS"
cmake --build "$BUILD/asan" -j "$jobs"
# The tests against real servers (ctest label "realserver") run in the
# Release build only.
(cd "$BUILD/asan" && UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j "$jobs" -LE realserver)

echo "== clang ThreadSanitizer build and tests"
cmake -S . -B "$BUILD/tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
      -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$SAN_FLAGS" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$SAN_FLAGS" \
      -DKX_SANITIZE=thread -DKX_BUILD_BENCH=OFF -DKX_BUILD_REALSERVER_TESTS=OFF
cmake --build "$BUILD/tsan" -j "$jobs" --target test_xmpp test_platform test_core
# Address-space randomisation off: some kernels map memory where this
# runtime does not expect it.
(cd "$BUILD/tsan" && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
   setarch "$(uname -m)" -R ctest --output-on-failure -j "$jobs" -LE 'realserver|fuzz')

echo "All builds and tests passed."
