#!/usr/bin/env bash
# kvbrowse's key times and kvreport's throughput of two builds on the same
# history files: bench_browse_bench and report_bench.sh of each build, run
# interleaved (before, after, before, after, ...) for `reps` repetitions,
# the load average printed beside each run, then the medians side by side.
# Both builds must be configured with -DKV_BENCH=ON; the before build may be
# an older commit checked out in another worktree, its bench programs built
# from the same bench sources.
#
#   bash bench/compare_builds.sh <before-build> <after-build> [reps] [scratch-dir]
#
# The histories (1,000,000 files for kvbrowse, about as many records for
# kvreport) are built once in scratch-dir (default /tmp/kv-compare) by the
# first build that runs, and kept.
set -euo pipefail
before=$(cd "${1:?usage: compare_builds.sh <before-build> <after-build> [reps] [scratch-dir]}" && pwd)
after=$(cd "${2:?usage: compare_builds.sh <before-build> <after-build> [reps] [scratch-dir]}" && pwd)
reps=${3:-3}
scratch=${4:-/tmp/kv-compare}
here=$(cd "$(dirname "$0")" && pwd)
for build in "$before" "$after"; do
  [ -x "$build/bench/bench_browse_bench" ] || { echo "no $build/bench/bench_browse_bench (configure with -DKV_BENCH=ON)" >&2; exit 1; }
done
mkdir -p "$scratch/browse" "$scratch/report"
results="$scratch/results"
: >"$results"

# Each line of $results: build label, measure, value (tab-separated).
browse_run() {  # <label> <build>
  local out
  out=$(KV_BENCH_DIR="$scratch/browse" "$2/bench/bench_browse_bench" --benchmark_format=csv 2>/dev/null)
  grep '^"BM_' <<<"$out" | cut -d, -f1-5 | sed 's/^/  /'
  awk -F, -v who="$1" -v OFS='\t' '/^"BM_/ { gsub(/"/, "", $1); sub(/\/.*/, "", $1); print who, "kvbrowse " $1 ", ms", $3; print who, "kvbrowse " $1 ", cpu ms", $4 }' <<<"$out" >>"$results"
}
# report_bench.sh's lines end: <s> s <bytes> bytes <lines> lines <MB/s> MB/s <lines/s> lines/s <records/s> records/s,
# or <s> s cpu
report_run() {  # <label> <build>
  local out
  out=$(bash "$here/report_bench.sh" "$2" 1000000 "$scratch/report")
  sed 's/^/  /' <<<"$out"
  awk -v who="$1" -v OFS='\t' '$NF == "records/s" {
      label = $1; for (i = 2; i <= NF - 12; i++) label = label " " $i
      print who, "kvreport " label ", s", $(NF - 11); print who, "kvreport " label ", records/s", $(NF - 1) }
    $NF == "cpu" { label = $1; for (i = 2; i <= NF - 3; i++) label = label " " $i; print who, "kvreport " label ", cpu s", $(NF - 2) }' <<<"$out" >>"$results"
}

for rep in $(seq 1 "$reps"); do
  for who in before after; do
    build=$before
    [ "$who" = after ] && build=$after
    echo "rep $rep $who: browse (load $(cut -d' ' -f1 /proc/loadavg))"
    browse_run "$who" "$build"
    echo "rep $rep $who: report (load $(cut -d' ' -f1 /proc/loadavg))"
    report_run "$who" "$build"
  done
done

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo
echo "medians of $reps interleaved runs; load now $(cut -d' ' -f1-3 /proc/loadavg)"
echo "before: $before"
echo "after:  $after"
printf '%-64s %12s %12s %8s\n' measure before after after/before
cut -f2 "$results" | awk '!seen[$0]++' | while IFS= read -r measure; do
  b=$(awk -F'\t' -v m="$measure" '$1 == "before" && $2 == m { print $3 }' "$results" | median)
  a=$(awk -F'\t' -v m="$measure" '$1 == "after" && $2 == m { print $3 }' "$results" | median)
  printf '%-64s %12.3f %12.3f %8s\n' "$measure" "$b" "$a" "$(awk -v a="$a" -v b="$b" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }')"
done
