#!/usr/bin/env bash
# A reader that has gone away before the program writes (`kvapply X.TXT |
# head -0`): the run is not killed by SIGPIPE part way; it ends quietly with
# its own status, the history closed (no journal left, checked clean) and
# byte for byte the history of a run whose output was read.
set -euo pipefail
source "$KV_SOURCE_DIR/tests/e2e/lib.sh"
e2e_init

kvapply="$KV_BINARY_DIR/apply/kvapply"
kvreport="$KV_BINARY_DIR/report/kvreport"
kvcheck="$KV_BINARY_DIR/maint/kvcheck"
read_dir="$E2E_DIR/read"
mkdir -p "$read_dir"

# Runs the command in $E2E_DIR/$1 with standard output (and standard error
# when $2 is "both") into a pipe whose reader has ended; sets $status.
into_closed_pipe() {
  local dir="$E2E_DIR/$1" both=$2; shift 2
  local statuses
  if [ "$both" = both ]; then
    statuses=$( { (cd "$dir" && sleep 0.3 && "$@" </dev/null 2>&1; echo $? >"$E2E_DIR/st") | true; } 2>&1)
  else
    statuses=$( { (cd "$dir" && sleep 0.3 && "$@" </dev/null 2>"$E2E_DIR/err"; echo $? >"$E2E_DIR/st") | true; } 2>&1)
  fi
  [ -z "$statuses" ] || e2e_fail "$*: said $statuses"
  status=$(cat "$E2E_DIR/st")
}

for both in out both; do
  dir="gone-$both"
  mkdir -p "$E2E_DIR/$dir"
  for run in run1 run2 run3; do
    cp "$KV_SOURCE_DIR/examples/$run/TALLY.TXT" "$E2E_DIR/$dir/TALLY.TXT"
    into_closed_pipe "$dir" "$both" "$kvapply" TALLY.TXT
    e2e_expect_eq "$status" 0 "kvapply $run into a closed pipe ($both)"
    if [ "$both" = out ] && grep -q "Cannot write" "$E2E_DIR/err"; then
      e2e_fail "kvapply $run: $(cat "$E2E_DIR/err")"
    fi
    [ ! -e "$E2E_DIR/$dir/TALLY.JNL" ] || e2e_fail "kvapply $run left its journal ($both)"
    if [ "$both" = out ]; then
      cp "$E2E_DIR/$dir/TALLY.TXT" "$read_dir/TALLY.TXT"
      (cd "$read_dir" && "$kvapply" TALLY.TXT </dev/null >/dev/null 2>&1) || e2e_fail "kvapply $run, read"
    fi
  done
  "$kvcheck" "$E2E_DIR/$dir/TALLY.TXT" >/dev/null || e2e_fail "the history does not check clean ($both)"
  for ext in D01 D02 D03 X11 X12 X21 X31; do
    cmp -s "$E2E_DIR/$dir/TALLY.$ext" "$read_dir/TALLY.$ext" \
      || e2e_fail "TALLY.$ext differs from the history whose totals were read ($both)"
  done
done

# kvreport without a terminal, its printer a file: its work is done too.
into_closed_pipe gone-out both env KVPRINTER=report.txt "$kvreport" TALLY.TXT
e2e_expect_eq "$status" 0 "kvreport into a closed pipe"
grep -qa "Selected Files in TALLIMORE History" "$E2E_DIR/gone-out/report.txt" || e2e_fail "no report printed"
echo "closed pipe passed"
