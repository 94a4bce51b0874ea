#!/usr/bin/env bash
# Installs every build, test and benchmark dependency on a Debian 12 machine. Idempotent.
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  libboost1.81-dev libnghttp2-dev libxml2-dev zlib1g-dev libssl-dev libcli11-dev
  libgtest-dev libgmock-dev
  libpocketsphinx-dev pocketsphinx-en-us pocketsphinx-testdata
  clang libclang-rt-14-dev
  nodejs npm chromium fonts-noto-color-emoji
  python3 python3-pytest
  curl nghttp2-client litmus rclone
  help2man man-db dpkg-dev file lintian systemd   # manual page, Debian package and their checks
)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# nodejs/npm may come from elsewhere on the machine; only ask apt when the tools are absent.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [ "$p" = nodejs ] || [ "$p" = npm ] || filtered+=("$p"); done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi
if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi

# --- Benchmark tools: only with --bench (bench/run.sh compares against these servers) ---------
if [ "${1:-}" = "--bench" ]; then
  BENCH_PACKAGES=(
    wrk nghttp2-client nginx libnginx-mod-http-dav-ext h2o apache2
    linux-perf valgrind heaptrack python3
    pocketsphinx
  )
  bench_missing=()
  for p in "${BENCH_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || bench_missing+=("$p")
  done
  if [ "${#bench_missing[@]}" -gt 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update
    # The packages' own service instances are never used: the harness starts private copies.
    $SUDO apt-get install -y --no-install-recommends "${bench_missing[@]}"
  fi
fi
