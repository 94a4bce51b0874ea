#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and UndefinedBehaviorSanitizer), replays
# every saved regression input, then fuzzes each target for a while on a scratch copy of its
# seed corpus. Fails when any target crashes, leaks, hangs or still fails a regression input.
#   fuzz/run.sh [seconds-per-target] [target...]
set -uo pipefail
seconds=${1:-20}
shift $(( $# > 0 ? 1 : 0 ))
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ORBIK_FUZZ_BUILD:-$root/build-fuzz}
work=$build/fuzz-work

# ORBIK_FUZZ_NO_BUILD=1 skips the build, for callers that run several of these at once.
if [ -z "${ORBIK_FUZZ_NO_BUILD:-}" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DORBIK_FUZZ=ON -DORBIK_BUILD_TESTS=OFF -DORBIK_BUILD_WEB=OFF -DORBIK_SANITIZE=address,undefined >/dev/null || exit 1
  cmake --build "$build" --target orbik_fuzz >/dev/null || { cmake --build "$build" --target orbik_fuzz; exit 1; }
fi

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for bin in "$build"/fuzz/fuzz_*; do [ -x "$bin" ] && targets+=("$(basename "$bin")"); done
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=()
summary=()
for t in "${targets[@]}"; do
  bin=$build/fuzz/$t
  log=$work/$t.log
  mkdir -p "$work/$t" "$work/artifacts/$t"
  : >"$log"

  regressions=("$root/fuzz/regressions/$t"/*)
  if [ -e "${regressions[0]}" ]; then
    if ! "$bin" -timeout=10 "${regressions[@]}" >>"$log" 2>&1; then
      failed+=("$t (regression)")
      summary+=("$t: a saved regression input still fails, see $log")
      continue
    fi
  fi

  dict=()
  [ -f "$root/fuzz/dict/$t.dict" ] && dict=(-dict="$root/fuzz/dict/$t.dict")
  # ORBIK_FUZZ_SEED fixes the sequence of inputs, so a short run in CI tries the same inputs
  # each time; the long runs in bench/ explore freely.
  seed=()
  [ -n "${ORBIK_FUZZ_SEED:-}" ] && seed=(-seed="$ORBIK_FUZZ_SEED")
  "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/$t/" "${seed[@]}" "${dict[@]}" "$work/$t" "$root/fuzz/corpus/$t" >>"$log" 2>&1
  status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  if [ $status -ne 0 ]; then
    failed+=("$t")
    summary+=("$t: FAILED after ${runs:-?} executions; input in $work/artifacts/$t/, log $log")
  else
    summary+=("$t: ${runs:-?} executions, no fault")
  fi
done

printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing failed: ${failed[*]}" >&2
  exit 1
fi
