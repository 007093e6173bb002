#!/usr/bin/env bash
# kvreport in a real terminal on the history of the sample runs: the form
# filled in as a person would (Tab between fields, letters typed in lower
# case, notes, lines per page) and accepted, TALLY.PRN written, status 0;
# F1 in the form opens help; Esc in the form ends with status 1; a printer
# that fails shows the box, a key retries, Esc ends. The terminal is sane
# after every run.
set -euo pipefail
source "$KV_SOURCE_DIR/tests/e2e/lib.sh"
e2e_init

e2e_program kvreport report/kvreport

# The history of the three sample runs, applied without a terminal.
work="$E2E_DIR/work"
e2e_sample_history "$work"

# --- the form filled in and accepted -------------------------------------
e2e_start "$work" "$kvreport" TALLY.TXT
e2e_wait_for "Print Files and Comments in History"
e2e_wait_for "Lines per page:"
e2e_send Tab Tab Tab Tab Tab Tab   # to the sequence field
e2e_type "f"                       # a full field moves on: comments
e2e_type "y"                       # and on to the notes
e2e_type "Typed in tmux"
e2e_send Tab Tab                   # past the second notes line
e2e_type "20"
e2e_send Enter                     # Enter on the last field accepts
status=$(e2e_wait_exit 60)
e2e_expect_eq "$status" 0 "status after a report"
after_report=$(e2e_capture -J)
e2e_check_sane
e2e_stop
prn="$work/TALLY.PRN"
[ -f "$prn" ] || e2e_fail "TALLY.PRN not written"
grep -qaF $'In (F)ile or (P)ath sequence:          F\r' "$prn" || e2e_fail "sequence F not on the criteria page"
grep -qaF $'Include comments (Y/N):                Y\r' "$prn" || e2e_fail "comments Y not on the criteria page"
grep -qaF "Notes:  Typed in tmux" "$prn" || e2e_fail "the notes are not on the criteria page"
grep -qaF "* * *  E N D   O F   R E P O R T  * * *" "$prn" || e2e_fail "no end line"
[ "$(tail -c 1 "$prn" | od -An -c | tr -d ' ')" = '\f' ] || e2e_fail "the report does not end with a form feed"
# 20 lines per page: no page holds more than 19 lines (12 events, the end block).
awk 'BEGIN { RS = "\f" } NR > 2 { n = gsub(/\r\n/, "&"); if (n > 19) bad = 1 } END { exit bad }' "$prn" \
  || e2e_fail "a page longer than 20 lines allow"
size1=$(stat -c %s "$prn")
# Once the terminal is given back, one line says where the report went:
# its pages are the form feeds but the last, its lines the line ends.
pages=$(($(tr -cd '\f' <"$prn" | wc -c) - 1))
lines=$(tr -cd '\r' <"$prn" | wc -c)
grep -qxF "Report printed to TALLY.PRN: $pages pages, $lines lines." <<<"$after_report" \
  || e2e_fail "no line saying where the report went ($pages pages, $lines lines): $after_report"

# --- F1 in the form: help; Esc closes it; Esc again ends with status 1 ---
e2e_start "$work" "$kvreport" TALLY.TXT
e2e_wait_for "Lines per page:"
e2e_send F1
e2e_wait_for "[ Help ]"
e2e_send Escape
e2e_wait_gone "[ Help ]"
e2e_wait_for "Lines per page:"
e2e_send Escape
status=$(e2e_wait_exit)
e2e_expect_eq "$status" 1 "status after Esc in the form"
e2e_check_sane
e2e_stop
e2e_expect_eq "$(stat -c %s "$prn")" "$size1" "TALLY.PRN after Esc in the form"

# --- a printer that fails: the box, a key retries, Esc ends --------------
e2e_start -e KVPRINTER=/dev/full "$work" "$kvreport" TALLY.TXT
e2e_wait_for "Lines per page:"
e2e_send C-j                       # Ctrl-Enter accepts from any field
e2e_wait_for " Printer is offline..."
e2e_wait_for "Press any key to continue or ESC to abort"
e2e_type "r"
sleep 0.3
e2e_wait_for " Printer is offline..."
e2e_send Escape
status=$(e2e_wait_exit)
e2e_expect_eq "$status" 1 "status after Esc in the printer box"
e2e_check_sane
e2e_stop

# --- the report through a pipe, without a terminal -----------------------
(cd "$work" && KVPRINTER="|tee piped.prn" "$kvreport" TALLY.TXT </dev/null >/dev/null 2>&1) \
  || e2e_fail "a report without a terminal failed"
grep -qaF "Selection Criteria:" "$work/piped.prn" || e2e_fail "nothing came through the pipe"
# Without a terminal standard output stays quiet.
quiet=$(cd "$work" && KVPRINTER=/dev/null "$kvreport" TALLY.TXT </dev/null 2>/dev/null) \
  || e2e_fail "a report to /dev/null without a terminal failed"
e2e_expect_eq "$quiet" "" "standard output of a report without a terminal"
echo "ok"
