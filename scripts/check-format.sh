#!/usr/bin/env bash
# Checks that every C++ file of the tree is formatted as the root
# .clang-format says. Prints the files that are not and exits non-zero;
# `git clang-format` (changed lines) or `clang-format -i FILE` mends them.
set -euo pipefail
cd "$(dirname "$0")/.."

if git rev-parse --is-inside-work-tree > /dev/null 2>&1; then
  mapfile -t files < <(git ls-files -co --exclude-standard -- '*.cpp' '*.h')
else
  mapfile -t files < <(find . -path ./build -prune -o \( -name '*.cpp' -o -name '*.h' \) -print | sed 's|^\./||')
fi

# One run over every file; each complaint starts with the file's name. Any
# other failure of the tool fails the check too.
status=0
output=$(clang-format --dry-run --Werror "${files[@]}" 2>&1) || status=$?
mapfile -t unformatted < <(printf '%s\n' "$output" \
  | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' | sort -u)
if [ "$status" -ne 0 ] && [ ${#unformatted[@]} -eq 0 ]; then
  printf '%s\n' "$output"
  echo "clang-format failed (exit code $status)"
  exit 1
fi

if [ ${#unformatted[@]} -gt 0 ]; then
  echo "These files are not formatted as .clang-format says (run clang-format -i on them):"
  printf '  %s\n' "${unformatted[@]}"
  exit 1
fi
echo "Formatting: ${#files[@]} files checked."
