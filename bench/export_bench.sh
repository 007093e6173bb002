#!/usr/bin/env bash
# Times kvexport as a whole process over histories of about 100,000 and
# 1,000,000 records (two runs of gen_listing's made-up PC applied with
# kvapply), each way of exporting written to a file: every event as CSV
# and as JSON Lines, with a comment look-up for every event, only the
# latest run, and the disk space totals. Prints time, rows, bytes, MB/s and
# the peak resident memory, which stays the same from the small history
# to the large one: the export streams.
#
#   bash bench/export_bench.sh <build dir with KV_BENCH=ON> [records...]
#
# The histories are built once and kept in <build-dir>/bench-data/export-N.
set -euo pipefail
build=$(cd "${1:?usage: export_bench.sh <build-dir> [records...]}" && pwd)
shift
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(100000 1000000)
kvapply="$build/apply/kvapply"
kvexport="$build/export/kvexport"
generator="$build/bench/gen_listing"
for program in "$kvapply" "$kvexport" "$generator"; do
  [ -x "$program" ] || { echo "no $program (configure with -DKV_BENCH=ON)" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed for the peak memory" >&2; exit 1; }

printf '%-10s %-28s %8s %10s %12s %8s %9s\n' records export seconds rows bytes MB/s "peak KB"
for size in "${sizes[@]}"; do
  data="$build/bench-data/export-$size"
  mkdir -p "$data"
  cd "$data"
  if [ ! -f BIG.X31 ]; then
    "$generator" "$size" FIRST.TXT NEXT.TXT >/dev/null
    for run in FIRST NEXT; do
      cp "$run.TXT" BIG.TXT
      "$kvapply" BIG.TXT </dev/null >/dev/null 2>&1 || { echo "kvapply $run failed" >&2; exit 1; }
    done
    rm -f FIRST.TXT NEXT.TXT
  fi
  records=$(( ($(stat -c %s BIG.D01) - 10) / ($(od -An -tu2 -j8 -N2 BIG.D01) ) ))

  measure() {  # <label> <options...>
    local label=$1; shift
    /usr/bin/time -f '%e %M' -o time.txt "$kvexport" "$@" BIG.TXT > out.txt \
      || { echo "kvexport $* failed" >&2; exit 1; }
    local seconds peak bytes rows
    read -r seconds peak < time.txt
    bytes=$(stat -c %s out.txt)
    rows=$(wc -l < out.txt)
    printf '%-10s %-28s %8.2f %10d %12d %8.1f %9d\n' "$records" "$label" "$seconds" "$rows" "$bytes" \
      "$(echo "scale=1; $bytes / ($seconds + 0.001) / 1000000" | bc)" "$peak"
    rm -f out.txt time.txt
  }
  measure "every event, CSV"
  measure "every event, JSON Lines" --format json
  measure "with comments, CSV" --comments
  measure "the latest run, CSV" --last-run
  measure "disk space totals, CSV" --space
done
