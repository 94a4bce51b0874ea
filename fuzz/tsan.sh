#!/usr/bin/env bash
# Builds the unit tests with ThreadSanitizer in build-tsan and runs the ones that exercise
# concurrency: the HTTP transport, the embedded assets (once-only inflation), the blocking
# pool, the WebDAV handler with its storage and the voice sessions. Fails on any data race report.
#   fuzz/tsan.sh [extra ctest arguments...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ORBIK_TSAN_BUILD:-$root/build-tsan}
suites=(orbik_http_tests orbik_asset_store_tests orbik_assets_tests orbik_runtime_tests orbik_storage_tests
        orbik_webdav_tests orbik_voice_tests)

export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORBIK_SANITIZE=thread \
  -DORBIK_BUILD_WEB=OFF >/dev/null
cmake --build "$build"

# ctest knows the tests by their gtest names; collect the suites of the chosen executables.
names=()
for exe in "${suites[@]}"; do
  path=$(find "$build/tests" -type f -name "$exe" -perm -u+x | head -1)
  # A suite left out of the build must fail the run, not shrink it.
  [ -n "$path" ] || { echo "$exe: not in $build/tests" >&2; exit 1; }
  while read -r line; do
    case $line in
      *.) names+=("${line%.}") ;;
    esac
  done < <("$path" --gtest_list_tests | grep -v '^ ')
done
[ ${#names[@]} -gt 0 ] || { echo "no concurrency tests found" >&2; exit 1; }
regex="^($(IFS='|'; echo "${names[*]}"))\\."
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" -R "$regex" "$@"
