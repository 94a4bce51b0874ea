#!/usr/bin/env bash
# Builds a release binary and starts the server with its defaults (127.0.0.1:8080, ./content).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DORBIK_BUILD_TESTS=OFF
cmake --build build -j "$(nproc)"
exec ./build/src/main/orbik_editor_ui "$@"
