#!/usr/bin/env bash
# Builds everything and runs every test: unit tests (plain and under AddressSanitizer with
# UndefinedBehaviorSanitizer), browser tests, black-box tests of the real binary, and real
# WebDAV clients against it. Installs what it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --test

jobs=$(nproc)
python=/usr/bin/python3

echo "== folder layers"
$python scripts/check_layers.py

build() { # dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DORBIK_WERROR=ON "$@"
  cmake --build "$dir" -j "$jobs"
}

echo "== release build and unit tests"
build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== sanitizer build and unit tests"
build build-asan -DCMAKE_BUILD_TYPE=Debug -DORBIK_SANITIZE=address,undefined
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build-asan --output-on-failure -j "$jobs"

echo "== browser tests"
browser_tests=() real_server_tests=()
for f in web/test/*.test.mjs; do
  case "$f" in *-real-server.test.mjs) real_server_tests+=("$f") ;; *) browser_tests+=("$f") ;; esac
done
# A few files at a time: each drives its own chromium, and a crowd of them makes every page
# load crawl towards the tests' bounds for a hang.
ORBIK_WEB_OUT="$PWD/build/web" node --test --test-concurrency=4 --test-timeout=120000 "${browser_tests[@]}"
echo "== browser tests against the real binary, one file at a time: each binds the server's one address"
ORBIK_BINARY="$PWD/build/src/main/orbik_editor_ui" ORBIK_WEB_OUT="$PWD/build/web" \
  node --test --test-concurrency=1 --test-timeout=120000 "${real_server_tests[@]}"

echo "== black-box tests of the real binary"
ORBIK_BINARY="$PWD/build/src/main/orbik_editor_ui" $python -m pytest -q -p no:cacheprovider tests/e2e
echo "== black-box tests of the sanitizer binary"
ORBIK_BINARY="$PWD/build-asan/src/main/orbik_editor_ui" $python -m pytest -q -p no:cacheprovider tests/e2e

echo "== WebDAV clients against the real binary"
tests/dav_clients/run_all.sh "$PWD/build/src/main/orbik_editor_ui"

echo "== install, manual page, service unit and Debian package"
ORBIK_BUILD_DIR="$PWD/build" $python -m pytest -q -p no:cacheprovider tests/install

echo "== faults and hostile input against the real binary"
ORBIK_BINARY="$PWD/build/src/main/orbik_editor_ui" $python -m pytest -q -p no:cacheprovider tests/faults tests/hostile

echo "== load: 1,000 keep-alive connections for 120 s"
ORBIK_BINARY="$PWD/build/src/main/orbik_editor_ui" $python tests/load/load_test.py --connections 1000 --duration 120

echo "== fuzzing: a short run of every target"
ORBIK_FUZZ_SEED=1 bash fuzz/run.sh 15

echo "== ThreadSanitizer: the concurrency tests"
bash fuzz/tsan.sh
