#!/usr/bin/env bash
# Soak: the load run of tests/load (1,000 keep-alive connections mixing pages, assets,
# PROPFIND, GET and PUT, every write read back, memory sampled) held for ten minutes.
#   bench/soak.sh [seconds] [connections]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exec /usr/bin/python3 "$root/tests/load/load_test.py" --duration "${1:-600}" --connections "${2:-1000}"
