#!/usr/bin/env bash
# Installs what the tests need, builds everything and runs every test: the whole suite on the
# ordinary build and again under AddressSanitizer with UBSan and under ThreadSanitizer, then
# each fuzz target for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/packages.sh cmake make g++ libdb5.3-dev libgtest-dev libgmock-dev libbenchmark-dev clang-14 libclang-rt-14-dev \
  xvfb zenity xdotool pulseaudio pulseaudio-utils libjack-jackd2-0 clang-format-14
bash scripts/miniaudio.sh
jobs=$(nproc)

# A sanitizer report anywhere, in a test or in the board that it started, fails the run.
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1

run_suite() {
  local dir=$1
  shift
  echo "== $dir"
  cmake "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  ctest --test-dir "$dir" -j"$jobs" --output-on-failure
}

echo "== format"
find src tests bench fuzz -name '*.cpp' -o -name '*.h' -o -name '*.c' | xargs clang-format-14 --dry-run --Werror

run_suite build-checked --preset checked
run_suite build-asan --preset asan
run_suite build-tsan --preset tsan
bash scripts/fuzz.sh "${FUZZ_SECONDS:-60}"
