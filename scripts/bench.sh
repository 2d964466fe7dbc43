#!/usr/bin/env bash
# Installs what the benchmarks need, builds them optimised and prints the board's figures.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/packages.sh cmake make g++ libgtest-dev libgmock-dev libbenchmark-dev
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-release -j"$(nproc)" --target board board_bench >/dev/null
build-release/board_bench --benchmark_color=false
