#!/usr/bin/env bash
# Runs every benchmark of a build directory configured with -DKV_BENCH=ON:
# each Google Benchmark program bench/bench_* (extra arguments go to them),
# then each whole-program benchmark script bench/*_bench.sh with the build
# directory.   Usage: bash bench/run.sh <build-dir> [benchmark options...]
set -euo pipefail
build_dir=${1:?usage: run.sh <build-dir> [benchmark options...]}
shift
here=$(cd "$(dirname "$0")" && pwd)
found=0
for program in "$build_dir"/bench/bench_*; do
  [ -f "$program" ] && [ -x "$program" ] || continue
  found=1
  echo "== $(basename "$program")"
  "$program" "$@"
done
for script in "$here"/*_bench.sh; do
  [ -f "$script" ] || continue
  found=1
  echo "== $(basename "$script")"
  bash "$script" "$build_dir"
done
if [ "$found" = 0 ]; then
  echo "no benchmarks in $build_dir/bench" >&2
  exit 1
fi
