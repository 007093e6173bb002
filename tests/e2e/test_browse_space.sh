#!/usr/bin/env bash
# kvbrowse's disk space view in a real terminal: on the history of the
# three sample runs (drives C and D), F4 opens the view on drive C with the
# latest run under the cursor, Right shows drive D, Up moves the cursor, F1
# shows the view's help and Esc closes it, Esc closes the view and the list
# is on the screen exactly as before F4; Esc there ends the program.
set -euo pipefail
export LC_ALL=C.UTF-8
source "$KV_SOURCE_DIR/tests/e2e/lib.sh"
e2e_init

work="$E2E_DIR/history"
e2e_sample_history "$work"

e2e_start "$work" "$KV_BINARY_DIR/browse/kvbrowse" TALLY.TXT
e2e_wait_for "*** Top Of Database ***"
e2e_row 24 | grep -qF "[F4]=Space" || e2e_fail "legend without F4: $(e2e_row 24)"
e2e_send Down
sleep 0.3
list=$(e2e_capture)

e2e_send F4
e2e_wait_for "[ Disk Space ]"
# Drive C, three runs, the cursor on the third.
e2e_wait_for "Run 3 of 3"
e2e_row 5 | grep -qF "03/14/1992  09:15:30" || e2e_fail "first run: $(e2e_row 5)"
e2e_row 7 | grep -qF "04/02/1992  12:00:00" || e2e_fail "third run: $(e2e_row 7)"
e2e_row 7 | grep -q "B .*█" || e2e_fail "no total or bar on the third run: $(e2e_row 7)"
e2e_row 6 | grep -qE '[+-][0-9.]+ (B|KiB|MiB)' || e2e_fail "no signed change on the second run: $(e2e_row 6)"
c_rows=$(e2e_capture | sed -n '6,8p')

e2e_send Right
e2e_wait_for "Full bar:"
sleep 0.3
d_rows=$(e2e_capture | sed -n '6,8p')
[ "$c_rows" != "$d_rows" ] || e2e_fail "Right did not change the drive"
e2e_send Up
e2e_wait_for "Run 2 of 3"

e2e_send F1
e2e_wait_for "[ Help ]"
e2e_wait_for "F4 on the History list shows how full each disk was"
e2e_send Escape
e2e_wait_gone "[ Help ]"
e2e_wait_for "Run 2 of 3"

e2e_send Escape
e2e_wait_gone "[ Disk Space ]"
sleep 0.3
[ "$(e2e_capture)" = "$list" ] || {
  diff <(echo "$list") <(e2e_capture) >&2 || true
  e2e_fail "the list is not as it was before F4"
}
[ -f "$E2E_STATUS" ] && e2e_fail "Esc in the view ended the program"

e2e_send Escape
status=$(e2e_wait_exit)
e2e_expect_eq "$status" 1 "status after Esc on the list"
e2e_check_sane
