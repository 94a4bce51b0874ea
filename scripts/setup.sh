#!/usr/bin/env bash
# Installs what one use of the project needs on a Debian 12 machine. Idempotent.
#   setup.sh [--run | --test | --bench]
#     --run    building the server and running it (scripts/run.sh)
#     --test   that, and everything the tests need (scripts/test.sh); the default
#     --bench  that, and the reference servers and profilers of bench/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."

profile=${1:---test}
case $profile in
  --run | --test | --bench) ;;
  *) echo "usage: $0 [--run | --test | --bench]" >&2; exit 2 ;;
esac

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# Building and running: the compilers, the libraries, node for the browser client's bundle,
# help2man for the manual page every build writes, and the dictation model --voice loads.
RUN_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libboost1.81-dev libnghttp2-dev libxml2-dev zlib1g-dev libssl-dev
  libpocketsphinx-dev pocketsphinx-en-us
  nodejs npm
  help2man
)
TEST_PACKAGES=(
  libgtest-dev
  pocketsphinx-testdata
  clang libclang-rt-14-dev                   # fuzzing
  chromium fonts-noto-color-emoji            # browser tests
  python3 python3-pytest
  curl nghttp2-client litmus rclone          # clients driven against the real binary
  man-db dpkg-dev file lintian systemd       # checks of the manual page, package and service unit
)
# bench/run.sh compares against these servers; their own service instances are never used,
# the harness starts private copies.
BENCH_PACKAGES=(
  git wrk nginx libnginx-mod-http-dav-ext h2o apache2
  linux-perf valgrind heaptrack
  pocketsphinx
)

packages=("${RUN_PACKAGES[@]}")
case $profile in
  --test) packages+=("${TEST_PACKAGES[@]}") ;;
  --bench) packages+=("${TEST_PACKAGES[@]}" "${BENCH_PACKAGES[@]}") ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# nodejs/npm may come from elsewhere on the machine; only ask apt when the tools are absent.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]+"${missing[@]}"}"; do [ "$p" = nodejs ] || [ "$p" = npm ] || filtered+=("$p"); done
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
