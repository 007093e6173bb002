#!/usr/bin/env bash
# A base file given with a directory, from another current directory: the
# programs read it there and keep the history, its report file and lock
# beside it, never in the current directory; a directory that cannot take
# a new history is refused with its name.
set -euo pipefail
source "$KV_SOURCE_DIR/tests/e2e/lib.sh"
e2e_init

bin="$KV_BINARY_DIR"
scans="$E2E_DIR/scan runs"   # a blank in the path, as a person may have
here="$E2E_DIR/elsewhere"
mkdir -p "$scans" "$here"
run() { (cd "$here" && "$@"); }
nothing_here() {
  local left
  left=$(ls -A "$here")
  [ -z "$left" ] || e2e_fail "files written to the current directory: $left"
}

# kvapply without a terminal, absolute path then relative path.
cp "$KV_SOURCE_DIR/examples/run1/TALLY.TXT" "$scans/TALLY.TXT"
run "$bin/apply/kvapply" "$scans/TALLY.TXT" </dev/null >"$E2E_DIR/out1" 2>&1 \
  || e2e_fail "kvapply with an absolute path: $(cat "$E2E_DIR/out1")"
for ext in D01 D02 D03 X11 X12 X21 X31; do
  [ -f "$scans/TALLY.$ext" ] || e2e_fail "no TALLY.$ext beside the base file"
done
nothing_here
cp "$KV_SOURCE_DIR/examples/run2/TALLY.TXT" "$scans/TALLY.TXT"
run "$bin/apply/kvapply" "../scan runs/TALLY.TXT" </dev/null >"$E2E_DIR/out2" 2>&1 \
  || e2e_fail "kvapply with a relative path: $(cat "$E2E_DIR/out2")"
grep -qE "Changes: +[1-9]" "$E2E_DIR/out2" || e2e_fail "the second run found no history: $(cat "$E2E_DIR/out2")"
nothing_here

# kvcheck and kvreport find the same history; the report goes beside it.
run "$bin/maint/kvcheck" "$scans/TALLY.TXT" >"$E2E_DIR/check" 2>&1 \
  || e2e_fail "kvcheck: $(cat "$E2E_DIR/check")"
grep -qF "TALLY: no violations" "$E2E_DIR/check" || e2e_fail "kvcheck: $(cat "$E2E_DIR/check")"
run env -u KVPRINTER "$bin/report/kvreport" "$scans/TALLY.TXT" </dev/null >/dev/null 2>"$E2E_DIR/report.err" \
  || e2e_fail "kvreport: $(cat "$E2E_DIR/report.err")"
grep -qa "Selected Files in TALLIMORE History" "$scans/TALLY.PRN" || e2e_fail "no report in TALLY.PRN beside the history"
nothing_here

# kvbrowse at a terminal lists the history's events.
e2e_start "$here" "$bin/browse/kvbrowse" "$scans/TALLY.TXT"
e2e_wait_for "*** Top Of Database ***"
e2e_expect_eq "$(e2e_row 0 | cut -c67-75)" "TALLY.TXT" "base file name in the title bar"
e2e_row 6 | grep -qE "^(Chg|Del)? +[A-Z]" || e2e_fail "no event listed: $(e2e_row 6)"
e2e_send Escape
e2e_expect_eq "$(e2e_wait_exit)" 1 "kvbrowse status after Esc"
e2e_stop
nothing_here

# A new history in a directory that cannot be written: refused, the
# directory named, status 1, nothing written. (As root, the run is done
# as the user nobody, for whom the directory is read-only.)
locked="$E2E_DIR/locked"
mkdir -p "$locked"
cp "$KV_SOURCE_DIR/examples/run1/TALLY.TXT" "$locked/NEW.TXT"
chmod 0555 "$locked"
chmod 0755 "$E2E_DIR" "$here"
chmod 0644 "$locked/NEW.TXT"
as_user=()
[ "$(id -u)" = 0 ] && as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
status=0
run "${as_user[@]}" "$bin/apply/kvapply" "$locked/NEW.TXT" </dev/null >/dev/null 2>"$E2E_DIR/locked.err" || status=$?
e2e_expect_eq "$status" 1 "status for a directory that cannot be written"
# The box's text, wrapped to its width, on standard error.
tr -s ' \n' '  ' <"$E2E_DIR/locked.err" | grep -qF "its directory $locked cannot be written (Permission denied)" \
  || e2e_fail "the directory is not named: $(cat "$E2E_DIR/locked.err")"
[ "$(ls -A "$locked")" = "NEW.TXT" ] || e2e_fail "files written: $(ls -A "$locked")"
echo "base file directory passed"
