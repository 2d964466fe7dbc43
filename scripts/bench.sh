#!/usr/bin/env bash
# Installs what the benchmarks need, builds them optimised and prints the board's figures.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/packages.sh cmake make g++ libgtest-dev libgmock-dev libbenchmark-dev
bash scripts/miniaudio.sh
cmake --preset release >/dev/null
cmake --build build-release -j"$(nproc)" --target board board_bench pause_bench >/dev/null
build-release/bench/pause_bench
build-release/bench/board_bench --benchmark_color=false
