#!/usr/bin/env bash
# A build with nothing changed runs no step: a later ./run.sh starts kx at
# once instead of recounting the build number, regenerating resources,
# checking the source folders again and relinking kx.
#
#   tests/build/nothing_to_build.sh BUILD [TARGET] [NINJA]
#
# Brings TARGET (default kx) up to date in the configured Ninja build folder
# BUILD, under ./run.sh's lock of that folder, then asks ninja what a second
# build would run: nothing, or the check fails with ninja's reason for each
# step. Runs no program it builds and installs nothing.
set -euo pipefail
build=${1:?usage: nothing_to_build.sh BUILD [TARGET] [NINJA]}
target=${2:-kx}
ninja=${3:-ninja}

# One build at a time in a folder (./run.sh and the journeys take the same
# lock).
lock=()
if command -v flock > /dev/null; then lock=(flock "$build/.kx-run-build.lock"); fi

if ! first=$("${lock[@]}" "$ninja" -C "$build" "$target" 2>&1); then
  echo "$first"
  echo "nothing_to_build: the build of $target failed" >&2
  exit 1
fi
second=$("${lock[@]}" "$ninja" -C "$build" -n -d explain "$target" 2>&1)
if grep -q "^ninja: no work to do" <<< "$second"; then
  echo "nothing_to_build: a second build of $target runs no step"
  exit 0
fi
echo "$second"
echo "nothing_to_build: a second build of $target, with nothing changed, would run the steps above" >&2
exit 1
