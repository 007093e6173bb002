#!/usr/bin/env bash
# kvapply as a whole process on a generated listing, beside the same merge
# into SQLite (bench/sqlite_loader.cpp) and beside the physical floor:
#   first  the first run (a new history);
#   next   the next run (1% changed, 0.5% deleted, 0.5% added).
# Contenders, run interleaved (first then next for each, in turn) for
# `reps` repetitions; the table shows medians:
#   kvapply       with its rollback journal (as shipped);
#   no journal    the same binary with KV_BENCH_NO_JOURNAL=1 (benchmark
#                 builds only), to show what the journal costs;
#   SQLite        the reference loader: WITHOUT ROWID, journal off, one
#                 transaction;
#   floor         reading the listing (cat) plus writing the bytes the run
#                 adds to the history once (dd, no sync).
# System calls are counted once per contender with strace -c -f (when
# strace is installed), outside the timed runs. Standard input and output
# are not a terminal, so kvapply runs headless and every question takes
# its default. The load average is printed beside every timed run: on a
# busy machine compare the ratios, measured in the same run, not seconds.
#
#   bash bench/apply_bench.sh <build dir with KV_BENCH=ON> [entries] [reps] [scratch dir]
set -euo pipefail
build=$(cd "${1:?usage: apply_bench.sh <build-dir> [entries] [reps] [scratch-dir]}" && pwd)
entries=${2:-1000000}
reps=${3:-3}
scratch=${4:-$build/apply-bench}
kvapply="$build/apply/kvapply"
generator="$build/bench/gen_listing"
loader="$build/bench/sqlite_loader"
for tool in "$kvapply" "$generator" "$loader"; do
  [ -x "$tool" ] || { echo "no $tool (configure with -DKV_BENCH=ON)" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed for the peak memory" >&2; exit 1; }

rm -rf "$scratch"
mkdir -p "$scratch"
cd "$scratch"
"$generator" "$entries" FIRST.TXT NEXT.TXT >/dev/null
lines=$(grep -c -E '^D|^..F' FIRST.TXT || true)

history_bytes() { cat BENCH.D01 BENCH.D02 BENCH.D03 BENCH.X11 BENCH.X12 BENCH.X21 BENCH.X31 | wc -c; }

# Bytes each run adds to the history, for the floor (from one kvapply series).
cp FIRST.TXT BENCH.TXT
"$kvapply" BENCH.TXT </dev/null >totals.first 2>/dev/null
first_bytes=$(history_bytes)
cp NEXT.TXT BENCH.TXT
"$kvapply" BENCH.TXT </dev/null >totals.next 2>/dev/null
next_bytes=$(( $(history_bytes) - first_bytes ))

# kvapply takes its history's name from the listing's, so each run's listing
# is first copied to BENCH.TXT, outside the timed command (stage).
kvapply_run() {  # <listing>, already copied to BENCH.TXT
  "$kvapply" BENCH.TXT </dev/null >totals.txt
}
kvapply_plain_run() { KV_BENCH_NO_JOURNAL=1 kvapply_run "$1"; }
sqlite_run() { "$loader" BENCH.db "$1" >sqlite_totals.txt; }
floor_run() {  # <listing> <bytes>
  cat "$1" >/dev/null
  dd if=/dev/zero of=FLOOR.bin bs=1M count=$(( ($2 + 1048575) / 1048576 )) status=none
}
export kvapply loader
export -f kvapply_run kvapply_plain_run sqlite_run floor_run
# Each contender keeps its own history from its first run to its next.
fresh() {  # <contender>: an empty history for the first run
  case $1 in
    kvapply | plain) rm -f BENCH.D0? BENCH.X?? BENCH.JNL BENCH.LCK ;;
    sqlite) rm -f BENCH.db ;;
    floor) rm -f FLOOR.bin ;;
  esac
}
# <contender> <run>: puts that run's listing in place, untimed. Then every
# file written so far reaches the disk (sync), so that no run pays for the
# writing another left in the page cache: the SQLite loader and the run
# without a journal never sync, and the kernel would otherwise write their
# hundreds of megabytes out about 30 s later, during whichever run comes then.
stage() {
  case $1 in
    kvapply | plain) if [ "$2" = next ]; then cp NEXT.TXT BENCH.TXT; else cp FIRST.TXT BENCH.TXT; fi ;;
  esac
  sync
}
# <contender> <run>: the command of that run.
command_of() {
  local listing=FIRST.TXT bytes=$first_bytes
  [ "$2" = next ] && listing=NEXT.TXT bytes=$next_bytes
  case $1 in
    kvapply) echo "kvapply_run $listing" ;;
    plain) echo "kvapply_plain_run $listing" ;;
    sqlite) echo "sqlite_run $listing" ;;
    floor) echo "floor_run $listing $bytes" ;;
  esac
}

contenders=(kvapply plain sqlite floor)
declare -A wall cpu rss
for rep in $(seq 1 "$reps"); do
  for who in "${contenders[@]}"; do
    fresh "$who"
    for run in first next; do
      stage "$who" $run
      load=$(cut -d' ' -f1 /proc/loadavg)
      /usr/bin/time -f '%e %U %S %M' -o time.txt bash -c "$(command_of "$who" $run)" 2>err.txt ||
        { echo "$who $run failed:" >&2; cat err.txt >&2; exit 1; }
      read -r w u s m <time.txt
      wall[$who.$run]+="$w "
      cpu[$who.$run]+="$(echo "$u + $s" | bc) "
      rss[$who.$run]+="$m "
      printf 'rep %d  %-8s %-5s  wall %6.2f s  cpu %6.2f s  peak RSS %7.1f MB  load %s\n' \
        "$rep" "$who" "$run" "$w" "$(echo "$u + $s" | bc)" "$(echo "scale=1; $m / 1024" | bc)" "$load"
    done
  done
done

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
m() { echo "${1}" | median; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'; }

# System calls per listed entry, outside the timed runs.
declare -A calls
if command -v strace >/dev/null; then
  count_calls() {  # <contender> <run> -> calls
    strace -c -f -o strace.txt bash -c "$(command_of "$1" "$2")" >/dev/null 2>&1
    awk '/^[ -]+$/ { n++ } n == 1 && NF >= 5 && $1 != "%" && $NF != "total" { c += $4 } END { print c + 0 }' strace.txt
  }
  for who in kvapply plain sqlite; do
    fresh "$who"
    for run in first next; do stage "$who" $run; calls[$who.$run]=$(count_calls "$who" $run); done
  done
fi

echo
echo "apply benchmark: $lines entries, $reps repetitions interleaved, medians; load now $(cut -d' ' -f1-3 /proc/loadavg)"
echo "kvapply: $(sed -n '/Additions/,/Total On File/p' totals.first | tr -s ' ' | tr '\n' ' ')"
echo "SQLite : $(tr '\n' ' ' <sqlite_totals.txt)"
printf '%-22s %9s %9s %9s %9s %9s %9s %9s\n' "" kvapply "no jrnl" SQLite floor "kv/SQL" "kv/nojrn" "kv/floor"
row() {  # <label> <metric array name> <run> <scale>
  local -n metric=$2
  local k p s f
  k=$(m "${metric[kvapply.$3]}"); p=$(m "${metric[plain.$3]}"); s=$(m "${metric[sqlite.$3]}"); f=$(m "${metric[floor.$3]}")
  printf '%-22s %9.2f %9.2f %9.2f %9.2f %9s %9s %9s\n' "$1" "$(echo "$k / $4" | bc -l)" "$(echo "$p / $4" | bc -l)" \
    "$(echo "$s / $4" | bc -l)" "$(echo "$f / $4" | bc -l)" "$(ratio "$k" "$s")" "$(ratio "$k" "$p")" "$(ratio "$k" "$f")"
}
row "first apply, wall s" wall first 1
row "first apply, cpu s" cpu first 1
row "next apply, wall s" wall next 1
row "next apply, cpu s" cpu next 1
row "peak RSS first, MB" rss first 1024
row "peak RSS next, MB" rss next 1024
if [ "${#calls[@]}" -gt 0 ]; then
  for run in first next; do
    printf '%-22s %9.2f %9.2f %9.2f %9s %9s\n' "syscalls/entry $run" \
      "$(echo "${calls[kvapply.$run]} / $lines" | bc -l)" "$(echo "${calls[plain.$run]} / $lines" | bc -l)" \
      "$(echo "${calls[sqlite.$run]} / $lines" | bc -l)" - "$(ratio "${calls[kvapply.$run]}" "${calls[sqlite.$run]}")"
  done
  echo "system calls of one run: kvapply first ${calls[kvapply.first]}, next ${calls[kvapply.next]}"
fi
echo "goals: kvapply/SQLite <= 0.5 (wall and cpu), peak RSS <= 64 MB, <= 0.5 syscalls per entry on the first apply;"
echo "       the journal costs <= 5% on the first apply, <= 15% on the next (kv/nojrn <= 1.05 and 1.15)"
