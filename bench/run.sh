#!/usr/bin/env bash
# Runs every benchmark of a build directory configured with -DKV_BENCH=ON:
# each Google Benchmark program bench/bench_* (extra arguments go to them),
# then each whole-program benchmark script bench/*_bench.sh with the build
# directory. A failing one is reported and the others still run.
#   Usage: bash bench/run.sh <build-dir> [benchmark options...]
set -uo pipefail
build_dir=${1:?usage: run.sh <build-dir> [benchmark options...]}
shift
here=$(cd "$(dirname "$0")" && pwd)
ran=0
failed=()
for program in "$build_dir"/bench/bench_*; do
  [ -f "$program" ] && [ -x "$program" ] || continue
  ran=1
  echo "== $(basename "$program")"
  "$program" "$@" || failed+=("$(basename "$program")")
done
for script in "$here"/*_bench.sh; do
  [ -f "$script" ] || continue
  ran=1
  echo "== $(basename "$script")"
  bash "$script" "$build_dir" || failed+=("$(basename "$script")")
done
if [ "$ran" = 0 ]; then
  echo "no benchmarks in $build_dir/bench" >&2
  exit 1
fi
if [ "${#failed[@]}" -gt 0 ]; then
  echo "failed: ${failed[*]}" >&2
  exit 1
fi
