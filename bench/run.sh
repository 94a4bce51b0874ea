#!/usr/bin/env bash
# Builds the release binary, then benchmarks it side by side with nginx, h2o and Apache httpd.
# Options (see --help): --duration N, --quick, --cpus 0-1, --client-cpus LIST, --servers, --only, ...
# The table goes to stdout and to bench/results/<timestamp>.md.
set -euo pipefail
cd "$(dirname "$0")/.."

for arg in "$@"; do
  case "$arg" in -h|--help) exec /usr/bin/python3 bench/harness/main.py --help ;; esac
done

missing=()
for tool in wrk h2load nginx h2o apache2 taskset curl cmake ninja; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
[ -f /usr/lib/nginx/modules/ngx_http_dav_ext_module.so ] || missing+=("libnginx-mod-http-dav-ext")
if [ "${#missing[@]}" -gt 0 ]; then
  echo "bench: missing ${missing[*]}; install them with: bash scripts/setup.sh --bench" >&2
  exit 1
fi

build_dir=build-bench
if [ -z "${ORBIK_BENCH_NO_BUILD:-}" ]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORBIK_BUILD_TESTS=OFF >/dev/null
  # A failed build leaves the harness to compare the reference servers alone.
  if ! cmake --build "$build_dir" --target orbik_editor_ui; then
    echo "bench: build of orbik_editor_ui failed; measuring the binary already there, if any" >&2
    export ORBIK_BENCH_BUILD_FAILED=1
  fi
fi

# 1,024 connections per server need more descriptors than the usual default.
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"
exec /usr/bin/python3 bench/harness/main.py "$@"
