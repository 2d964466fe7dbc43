#!/usr/bin/env bash
# Installs what the board needs, builds it and starts a visit.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/packages.sh cmake make g++ libdb5.3-dev
bash scripts/miniaudio.sh
cmake --preset default >/dev/null
cmake --build build -j"$(nproc)" --target board_program >/dev/null
exec build/board
