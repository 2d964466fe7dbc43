#!/usr/bin/env bash
# Installs what the benchmarks need, builds them optimised and prints the board's figures.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/packages.sh cmake make g++ libdb5.3-dev libgtest-dev libgmock-dev libbenchmark-dev
bash scripts/miniaudio.sh
cmake --preset default >/dev/null
cmake --build build -j"$(nproc)" --target board_program board_bench pause_bench >/dev/null
build/bench/pause_bench
build/bench/board_bench --benchmark_color=false
