#!/usr/bin/env bash
# Installs what the board needs, builds it and starts a visit.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/packages.sh cmake make g++
bash scripts/miniaudio.sh
cmake -S . -B build -DBUILD_TESTING=OFF >/dev/null
cmake --build build -j"$(nproc)" --target board >/dev/null
exec build/board
