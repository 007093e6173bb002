#!/usr/bin/env bash
# The help window in a real terminal, through kvreport's criteria form:
# F1 on the file field shows its help (single border, "[ Help ]" centred
# on the top border, the text, a plain bottom border for one page); the
# help file is found beside the program, not in the working directory;
# a cross-reference is followed with End and Enter to a category of two
# pages, whose page prompt changes with PgDn; Esc inside help only closes
# it, and the program goes on until Esc in the form ends it (status 1).
set -euo pipefail
# Columns below count characters, not bytes, of the captured screen.
export LC_ALL=C.UTF-8
source "$KV_SOURCE_DIR/tests/e2e/lib.sh"
e2e_init

e2e_program kvreport report/kvreport
[ -f "$KV_BINARY_DIR/report/KV.HLP" ] || e2e_fail "no KV.HLP beside kvreport"

work="$E2E_DIR/work"
e2e_sample_history "$work" run1
[ -f "$work/KV.HLP" ] && e2e_fail "KV.HLP must not be in the working directory for this test"

e2e_start "$work" "$kvreport" TALLY.TXT
e2e_wait_for "Lines per page:"
e2e_send F1
e2e_wait_for "[ Help ]"
e2e_wait_for "File: selects events by the file's name and extension."
# The help window's rows on the screen: top border 3, text 4-20, bottom 21.
top=$(e2e_row 3)
bottom=$(e2e_row 21)
# Columns 8 to 71: corners, the title centred at column 36.
[ "${top:8:1}" = "┌" ] || e2e_fail "no top-left corner at column 8: $top"
[ "${top:71:1}" = "┐" ] || e2e_fail "no top-right corner at column 71: $top"
[ "${top:36:8}" = "[ Help ]" ] || e2e_fail "title not centred at column 36: $top"
[ "${bottom:8:1}" = "└" ] || e2e_fail "no bottom-left corner: $bottom"
# One page: the prompt place holds border characters only.
[ "${bottom:60:9}" = "─────────" ] || e2e_fail "one page should leave the bottom border plain: $bottom"

# The last cross-reference of this page leads to the criteria screen's help.
e2e_send End Enter
e2e_wait_for "KVREPORT prints the history on the printer: the files of every"
bottom=$(e2e_row 21)
[ "${bottom:60:9}" = "─────PgDn" ] || e2e_fail "first of two pages should say PgDn: $bottom"
e2e_send PageDown
e2e_wait_for "starts printing. The first page states the"
bottom=$(e2e_row 21)
[ "${bottom:60:9}" = "─────PgUp" ] || e2e_fail "last of two pages should say PgUp: $bottom"

# Esc closes help only.
e2e_send Escape
e2e_wait_gone "[ Help ]" 5
e2e_wait_for "Lines per page:"
[ -f "$E2E_STATUS" ] && e2e_fail "Esc inside help ended the program"
e2e_send Escape
status=$(e2e_wait_exit)
e2e_expect_eq "$status" 1 "status after Esc in the form"
e2e_check_sane
e2e_stop
echo "PASS"
