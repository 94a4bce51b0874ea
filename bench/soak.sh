#!/usr/bin/env bash
# Soak: the load run of tests/load (1,000 keep-alive HTTP/1.1 and HTTP/2 connections mixing
# pages, assets, PROPFIND, GET and PUT, every write read back, memory sampled) held for ten
# minutes. Further arguments go to the load script (--http2 0, for one).
#   bench/soak.sh [seconds] [connections] [load_test.py options...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-600}
connections=${2:-1000}
shift $(( $# > 2 ? 2 : $# ))
exec /usr/bin/python3 "$root/tests/load/load_test.py" --duration "$seconds" --connections "$connections" "$@"
