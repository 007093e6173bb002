#!/usr/bin/env bash
# kvcheck and kvmaint as a user runs them, on the sample history of
# examples/ and on a generated one large enough to catch kvmaint at work:
#   - kvmaint --width and --before give histories that kvcheck finds
#     clean, and the next run applies with the same counts as on the
#     original history;
#   - kvmaint killed with SIGKILL part way leaves a history that opens:
#     the next run applies and kvcheck is clean;
#   - a second kvmaint, and kvapply, while kvmaint works are refused with
#     the in-use message and status 1; kvmaint while kvapply holds the
#     history is refused the same way.
set -euo pipefail
source "$KV_SOURCE_DIR/tests/e2e/lib.sh"
e2e_init

e2e_program kvapply apply/kvapply
e2e_program kvcheck maint/kvcheck
e2e_program kvmaint maint/kvmaint

# A run of the history TALLY: the header with `date` (mm/dd/yyyy), then
# `dirs` directories of `files` files each.
generate_run() {
  local date=$1 dirs=$2 files=$3 size=$4
  awk -v date="$date" -v dirs="$dirs" -v files="$files" -v size="$size" 'BEGIN {
    printf "%-66s.\n", "THE TALLIMORE  STARTED AT 10:00:00 ON   " date
    for (d = 0; d < dirs; d++) {
      printf "D       C:\\DATA\\D%04d\n", d
      for (f = 0; f < files; f++)
        printf "  F     F%07d  TXT   %-10d 01/01/92  12:00a   0000  0000\n", f, size + f
    }
  }'
}

apply() {  # apply <dir> <listing>: headless, quiet; prints the totals
  cp "$2" "$1/TALLY.TXT"
  (cd "$1" && "$kvapply" TALLY.TXT </dev/null 2>&1)
}

check_clean() {  # check_clean <dir>
  local out
  out=$(cd "$1" && "$kvcheck" TALLY) || e2e_fail "kvcheck in $1: $out"
  [ "$out" = "TALLY: no violations" ] || e2e_fail "kvcheck in $1 said: $out"
}

totals() { grep -E '^      (Additions|Changes|Deletions|Total On File):' | tr -s ' '; }

# ---- the sample history: --width and --before ----------------------------
orig="$E2E_DIR/orig"
mkdir "$orig"
for run in run1 run2 run3; do apply "$orig" "$KV_SOURCE_DIR/examples/$run/TALLY.TXT" >/dev/null; done
check_clean "$orig"
# The next run: run2's listing a month after run3.
sed '1s|04/02/1992|05/02/1992|; 1s|03/21/1992|05/02/1992|' "$KV_SOURCE_DIR/examples/run2/TALLY.TXT" >"$E2E_DIR/run4.txt"
grep -q '05/02/1992' "$E2E_DIR/run4.txt" || e2e_fail "run4 has no new date: $(head -1 "$E2E_DIR/run4.txt")"

cp -r "$orig" "$E2E_DIR/plain"
expected=$(apply "$E2E_DIR/plain" "$E2E_DIR/run4.txt" | totals)

cp -r "$orig" "$E2E_DIR/wide"
out=$(cd "$E2E_DIR/wide" && "$kvmaint" --width 60 TALLY) || e2e_fail "kvmaint --width: $out"
case "$out" in "TALLY: path width 16 -> 60;"*) ;; *) e2e_fail "kvmaint --width said: $out" ;; esac
check_clean "$E2E_DIR/wide"
length=$(od -An -tu2 -j8 -N2 "$E2E_DIR/wide/TALLY.D01" | tr -d ' ')
[ "$length" = 131 ] || e2e_fail "record length $length after --width 60"
actual=$(apply "$E2E_DIR/wide" "$E2E_DIR/run4.txt" | totals)
[ "$actual" = "$expected" ] || e2e_fail "next run after --width: $actual, not $expected"
check_clean "$E2E_DIR/wide"

cp -r "$orig" "$E2E_DIR/pruned"
out=$(cd "$E2E_DIR/pruned" && "$kvmaint" --before 1992-04-01 TALLY.TXT) || e2e_fail "kvmaint --before: $out"
dropped=$(echo "$out" | sed -n 's/.* \([0-9]*\) events logged before.*/\1/p')
[ -n "$dropped" ] && [ "$dropped" -gt 0 ] || e2e_fail "kvmaint --before said: $out"
check_clean "$E2E_DIR/pruned"
actual=$(apply "$E2E_DIR/pruned" "$E2E_DIR/run4.txt" | totals)
[ "$(echo "$actual" | head -3)" = "$(echo "$expected" | head -3)" ] ||
  e2e_fail "next run after --before: $actual, not $expected"
on_file() { echo "$1" | sed -n 's/.*Total On File: \([0-9]*\)/\1/p'; }
[ "$(on_file "$actual")" = "$(($(on_file "$expected") - dropped))" ] ||
  e2e_fail "records on file after --before: $actual (dropped $dropped of $expected)"
check_clean "$E2E_DIR/pruned"

# ---- kvmaint while kvapply holds the history ------------------------------
cp -r "$orig" "$E2E_DIR/busy"
cp "$KV_SOURCE_DIR/examples/run3/TALLY.TXT" "$E2E_DIR/busy/TALLY.TXT"
e2e_start "$E2E_DIR/busy" "$kvapply" TALLY.TXT
e2e_wait_for "Do you want to continue?"  # the same run again: kvapply waits, holding the history
status=0
err=$(cd "$E2E_DIR/busy" && "$kvmaint" --width 40 TALLY 2>&1 >/dev/null) || status=$?
[ "$status" = 1 ] || e2e_fail "kvmaint beside kvapply: status $status"
echo "$err" | grep -q "The history TALLY is in use by another program" || e2e_fail "kvmaint beside kvapply said: $err"
e2e_send n
[ "$(e2e_wait_exit)" = 1 ] || e2e_fail "kvapply answered n"
e2e_stop
cmp -s "$orig/TALLY.D01" "$E2E_DIR/busy/TALLY.D01" || e2e_fail "TALLY.D01 changed"
check_clean "$E2E_DIR/busy"

# ---- a history large enough to catch kvmaint at work ----------------------
big="$E2E_DIR/big"
mkdir "$big"
generate_run 01/01/2024 40 1000 100 >"$E2E_DIR/big1.txt"
generate_run 02/01/2024 40 1000 200 >"$E2E_DIR/big2.txt"
generate_run 03/01/2024 40 1000 300 >"$E2E_DIR/big3.txt"
apply "$big" "$E2E_DIR/big1.txt" >/dev/null
check_clean "$big"
cp -r "$big" "$E2E_DIR/big.orig"

# Waits until kvmaint (process $1) works on its new files; false when it
# ended first.
wait_building() {
  local i
  for i in $(seq 1 3000); do
    [ -d "$big/TALLY.REBUILD" ] && return 0
    kill -0 "$1" 2>/dev/null || return 1
    sleep 0.01
  done
  return 1
}

# Two kvmaint at once, and kvapply beside kvmaint.
(cd "$big" && exec "$kvmaint" --width 120 TALLY >"$E2E_DIR/first.out" 2>&1) &
first=$!
wait_building "$first" || e2e_fail "the first kvmaint was not seen at work: $(cat "$E2E_DIR/first.out")"
kill -STOP "$first"
status=0
err=$(cd "$big" && "$kvmaint" --width 90 TALLY 2>&1 >/dev/null) || status=$?
[ "$status" = 1 ] || e2e_fail "second kvmaint: status $status"
echo "$err" | grep -q "The history TALLY is in use by another program" || e2e_fail "second kvmaint said: $err"
status=0
apply "$big" "$E2E_DIR/big2.txt" >"$E2E_DIR/beside.out" || status=$?
[ "$status" = 1 ] || e2e_fail "kvapply beside kvmaint: status $status"
grep -q "The history TALLY is in use by another program" "$E2E_DIR/beside.out" ||
  e2e_fail "kvapply beside kvmaint said: $(cat "$E2E_DIR/beside.out")"
kill -CONT "$first"
status=0
wait "$first" || status=$?
[ "$status" = 0 ] || e2e_fail "the first kvmaint: status $status, $(cat "$E2E_DIR/first.out")"
check_clean "$big"
length=$(od -An -tu2 -j8 -N2 "$big/TALLY.D01" | tr -d ' ')
[ "$length" = 191 ] || e2e_fail "record length $length after --width 120"

# SIGKILL part way, at a few moments of the work: the history opens, the
# next run applies and the checker is clean.
for delay in 0 0.05 0.2 0.5; do
  rm -rf "$big"
  cp -r "$E2E_DIR/big.orig" "$big"
  (cd "$big" && exec "$kvmaint" --width 100 TALLY >/dev/null 2>&1) &
  pid=$!
  wait_building "$pid" || true
  sleep "$delay"
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  out=$(apply "$big" "$E2E_DIR/big3.txt") || e2e_fail "the run after a kill (delay $delay): $out"
  check_clean "$big"
  width=$(($(od -An -tu2 -j8 -N2 "$big/TALLY.D01" | tr -d ' ') - 71))
  [ "$width" = 16 ] || [ "$width" = 100 ] || e2e_fail "width $width after a kill"
  [ ! -e "$big/TALLY.MNT" ] || e2e_fail "TALLY.MNT left after the next run"
done
echo "kvmaint e2e passed"
