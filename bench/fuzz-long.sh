#!/usr/bin/env bash
# Long fuzzing: every libFuzzer target for a long while (default one hour each), several at
# once, keeping the grown corpora in build-fuzz/fuzz-work between runs.
#   bench/fuzz-long.sh [seconds-per-target] [parallel-targets]
set -uo pipefail
seconds=${1:-3600}
parallel=${2:-$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ORBIK_FUZZ_BUILD:-$root/build-fuzz}

"$root/fuzz/run.sh" 1 >/dev/null 2>&1 || true # builds, and replays the saved regressions
targets=()
for bin in "$build"/fuzz/fuzz_*; do [ -x "$bin" ] && targets+=("$(basename "$bin")"); done

printf '%s\n' "${targets[@]}" |
  ORBIK_FUZZ_NO_BUILD=1 xargs -P "$parallel" -I{} "$root/fuzz/run.sh" "$seconds" {} |
  tee "$build/fuzz-work/long-summary.txt"
! grep -q FAILED "$build/fuzz-work/long-summary.txt" && ! grep -q 'still fails' "$build/fuzz-work/long-summary.txt"
