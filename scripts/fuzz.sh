#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each from its seed corpus for a bounded time.
# Usage: scripts/fuzz.sh [seconds per target, default 60]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
bash scripts/packages.sh cmake make clang-14 libclang-rt-14-dev libdb5.3-dev libgtest-dev libgmock-dev
cmake --preset fuzz >/dev/null
cmake --build build-fuzz -j"$(nproc)" >/dev/null
for target in build-fuzz/fuzz/*_fuzz; do
  name=$(basename "$target" _fuzz)
  work=$(mktemp -d)
  echo "fuzzing $name for ${seconds}s"
  status=0
  "$target" -max_total_time="$seconds" -max_len=4096 "$work" "fuzz/corpus/$name" >"$work.log" 2>&1 || status=$?
  rm -rf "$work"
  if [ "$status" -ne 0 ]; then
    tail -n 40 "$work.log"
    echo "fuzz target $name failed"
    exit 1
  fi
  grep -E '^Done' "$work.log"
  rm -f "$work.log"
done
