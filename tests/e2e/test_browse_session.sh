#!/usr/bin/env bash
# kvbrowse in a real terminal: a history built by kvapply from the sample
# runs, paging, a comment stored with F2/F10, an options form selecting only
# changes, the help window, Esc; a second browser after a newer run still
# shows the comment. Without a terminal the browser refuses to start.
set -euo pipefail
source "$KV_SOURCE_DIR/tests/e2e/lib.sh"
e2e_init

bin=$KV_BINARY_DIR
work=$E2E_DIR/history
mkdir -p "$work"
cd "$work"
[ -f "$bin/help/KV.HLP" ] && cp "$bin/help/KV.HLP" .

apply_run() {
  cp "$KV_SOURCE_DIR/examples/$1/TALLY.TXT" .
  "$bin/apply/kvapply" TALLY.TXT </dev/null >/dev/null 2>&1 || e2e_fail "kvapply $1"
}
row() { e2e_capture | sed -n "$(($1 + 1))p"; }
wait_gone() {
  local end=$((SECONDS + E2E_TIMEOUT))
  while [ $SECONDS -le $end ]; do
    e2e_capture | grep -qF -- "$1" || return 0
    sleep 0.1
  done
  e2e_fail "still showing \"$1\""
}

apply_run run1
apply_run run2

# No terminal: a line on stderr and status 1.
set +e
"$bin/browse/kvbrowse" TALLY.TXT </dev/null >stdout.txt 2>stderr.txt
status=$?
set -e
e2e_expect_eq "$status" 1 "status without a terminal"
[ -s stderr.txt ] || e2e_fail "nothing on stderr without a terminal"

e2e_start "$work" "$bin/browse/kvbrowse" TALLY.TXT
e2e_wait_for "*** Top Of Database ***"
row 0 | grep -qF "Scan Paths And Files In History" || e2e_fail "title row"
row 6 | grep -qF "FORMAT" || e2e_fail "first line"
if row 23 | grep -qF "End Of Database"; then e2e_fail "end marker on the first page"; fi

e2e_send NPage
wait_gone "*** Top Of Database ***"
e2e_send End
e2e_wait_for "*** End Of Database ***"
e2e_send Home
e2e_wait_for "*** Top Of Database ***"
row 6 | grep -qF "FORMAT" || e2e_fail "Home: first line"

# A comment on the first line.
e2e_send F2
e2e_wait_for "[ Enter/Change comments below ]"
e2e_type "hello e2e"
e2e_send F10
wait_gone "[ Enter/Change comments below ]"
e2e_expect_eq "$(row 6 | cut -c5)" "*" "comment mark after F10"

# Only changes: the event filter is the sixth field; Ctrl-J accepts.
e2e_send F3
e2e_wait_for "[ Enter all options below ]"
e2e_send Tab Tab Tab Tab Tab
e2e_type c
e2e_send C-j
wait_gone "[ Enter all options below ]"
e2e_wait_for "*** Top Of Database ***"
row 2 | grep -qF "All(*): C" || e2e_fail "event filter on row 2"
listed=0
for r in $(seq 6 22); do
  line=$(row "$r")
  [ -z "${line// /}" ] && continue
  e2e_expect_eq "${line:0:3}" "Chg" "row $r"
  listed=$((listed + 1))
done
[ "$listed" -gt 0 ] || e2e_fail "no changes listed"

e2e_send F1
e2e_wait_for "Help"
e2e_send Escape
sleep 0.5
e2e_send Escape
e2e_expect_eq "$(e2e_wait_exit)" 1 "status after Esc"
e2e_check_sane
e2e_stop

# A newer run leaves the comment alone; a second browser shows it.
apply_run run3
e2e_start "$work" "$bin/browse/kvbrowse" TALLY.TXT
e2e_wait_for "*** Top Of Database ***"
row 6 | grep -qF "FORMAT" || e2e_fail "second browser: first line"
e2e_expect_eq "$(row 6 | cut -c5)" "*" "second browser: comment mark"
e2e_send F2
e2e_wait_for "hello e2e"
e2e_send Escape
wait_gone "[ Enter/Change comments below ]"
e2e_send Escape
e2e_expect_eq "$(e2e_wait_exit)" 1 "second browser: status after Esc"
e2e_check_sane
echo PASS
