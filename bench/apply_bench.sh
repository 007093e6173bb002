#!/usr/bin/env bash
# Times kvapply as whole processes on a generated listing: the first run
# (a new history) and the next run (1% changed, 0.5% deleted, 0.5% added).
# Standard input and output are not a terminal, so kvapply runs headless
# and every question takes its default (the width is the longest path).
#
#   bash bench/apply_bench.sh <build dir with KV_BENCH=ON> [entries] [scratch dir]
set -euo pipefail
build=$(cd "${1:?usage: apply_bench.sh <build-dir> [entries] [scratch-dir]}" && pwd)
entries=${2:-1000000}
scratch=${3:-$build/apply-bench}
kvapply="$build/apply/kvapply"
generator="$build/bench/gen_listing"
[ -x "$generator" ] || generator="$build/bench/bench_gen_listing"
[ -x "$kvapply" ] || { echo "no $kvapply" >&2; exit 1; }
[ -x "$generator" ] || { echo "no $generator (configure with -DKV_BENCH=ON)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed for the peak memory" >&2; exit 1; }

rm -rf "$scratch"
mkdir -p "$scratch"
cd "$scratch"
"$generator" "$entries" FIRST.TXT NEXT.TXT

measure() {  # <label> <base file>
  local label=$1
  cp "$2" BENCH.TXT
  local lines
  lines=$(grep -c -E '^D|^..F' BENCH.TXT || true)
  /usr/bin/time -v "$kvapply" BENCH.TXT </dev/null >totals.txt 2>time.txt || {
    echo "kvapply failed:" >&2
    cat time.txt totals.txt >&2
    exit 1
  }
  local seconds rss cpu
  seconds=$(awk -F': ' '/Elapsed \(wall clock\)/ {
      n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' time.txt)
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' time.txt)
  cpu=$(awk -F': ' '/User time|System time/ {s += $2} END {print s}' time.txt)
  local size
  size=$(cat BENCH.D01 BENCH.D02 BENCH.D03 BENCH.X11 BENCH.X12 BENCH.X21 BENCH.X31 | wc -c)
  printf '%-6s entries %9d  time %7.2f s (cpu %6.2f s)  entries/s %8.0f  history %6.1f MB  peak RSS %5.1f MB\n' \
    "$label" "$lines" "$seconds" "$cpu" "$(awk -v n="$lines" -v s="$seconds" 'BEGIN { print (s > 0 ? n / s : 0) }')" \
    "$(awk -v b="$size" 'BEGIN { print b / 1048576 }')" "$(awk -v k="$rss" 'BEGIN { print k / 1024 }')"
  sed -n '/Additions/,/Total On File/p' totals.txt | sed 's/^/         /'
}

measure first FIRST.TXT
measure next NEXT.TXT
