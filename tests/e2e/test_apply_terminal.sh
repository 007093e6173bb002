#!/usr/bin/env bash
# kvapply in a real terminal: the usage, the recognition messages, Esc, the
# return program after Esc and after a normal end, and the road a person
# takes: a new history (Enter at the question, Up twice and Enter at the
# width), then the next run. The terminal is sane after every run.
set -euo pipefail
source "$KV_SOURCE_DIR/tests/e2e/lib.sh"
e2e_init

e2e_program kvapply apply/kvapply
examples="$KV_SOURCE_DIR/examples"

work="$E2E_DIR/work"
mkdir -p "$work" "$E2E_DIR/bin"
# The return program: records how it was called.
cat > "$E2E_DIR/bin/MENU" <<'SCRIPT'
#!/bin/sh
printf '%s|%s\n' "$#" "$1" >> "$(dirname "$0")/../menu.log"
SCRIPT
chmod +x "$E2E_DIR/bin/MENU"
menu_env="PATH=$E2E_DIR/bin:$PATH"

# --- no argument: the usage lines, status 1, nothing drawn ---------------
e2e_start "$work" "$kvapply"
status=$(e2e_wait_exit)
e2e_expect_eq "$status" 1 "status without an argument"
screen=$(e2e_capture)
grep -qF "Invocation of KVAPPLY.EXE is invalid..." <<<"$screen" || e2e_fail "usage line 1 missing"
grep -qF "   Invoke as: KVAPPLY <base file name>" <<<"$screen" || e2e_fail "usage line 2 missing"
grep -qF "Apply TALLIMORE" <<<"$screen" && e2e_fail "the frame was drawn"
e2e_check_sane
e2e_stop

# --- missing base file: the message, a key, status 1 ---------------------
e2e_start "$work" "$kvapply" NOSUCH.TXT
e2e_wait_for " The specified base file does not exist, execution aborting"
e2e_wait_for "Press a key"
e2e_send x
status=$(e2e_wait_exit)
e2e_expect_eq "$status" 1 "status after a missing base file"
e2e_check_sane
e2e_stop

# --- corrupt base file ------------------------------------------------------
printf 'not a listing\nat all\n' > "$work/BAD.TXT"
e2e_start "$work" "$kvapply" BAD.TXT
e2e_wait_for " The base file specified is corrupt, execution aborting"
e2e_send Enter
status=$(e2e_wait_exit)
e2e_expect_eq "$status" 1 "status after a corrupt base file"
e2e_check_sane
e2e_stop

# --- Esc after recognition: status 1; the return program gets the name as typed
cp "$examples/run1/TALLY.TXT" "$work/TALLY.TXT"
e2e_start "$work" "$kvapply" ./TALLY.TXT
e2e_wait_for "Do you want to build them?"
e2e_send Escape
status=$(e2e_wait_exit)
e2e_expect_eq "$status" 1 "status after Esc"
[ -e "$work/TALLY.D01" ] && e2e_fail "Esc at the question created a history"
e2e_check_sane
e2e_stop

rm -f "$E2E_DIR/menu.log"
e2e_start -e "$menu_env" "$work" "$kvapply" ./TALLY.TXT MENU
e2e_wait_for "Do you want to build them?"
e2e_send Escape
status=$(e2e_wait_exit)
e2e_expect_eq "$status" 0 "status of the return program after Esc"
e2e_expect_eq "$(cat "$E2E_DIR/menu.log")" "1|./TALLY.TXT" "return program after Esc"
e2e_check_sane
e2e_stop

# --- the road: a new history, then the next run ---------------------------
e2e_start "$work" "$kvapply" TALLY.TXT
e2e_wait_for "Do you want to build them?"
e2e_send Enter
e2e_wait_for "Use up/down arrows to adjust and ENTER when done."
e2e_wait_for "Largest path:     16"
e2e_send Up
e2e_send Up
e2e_wait_for "18"
e2e_send Enter
status=$(e2e_wait_exit)
e2e_expect_eq "$status" 0 "status of the first run"
screen=$(e2e_capture)
grep -qF "Totals of application of TALLIMORE run:" <<<"$screen" || e2e_fail "no totals after the first run"
grep -qF "Additions:      23" <<<"$screen" || e2e_fail "additions of the first run"
grep -qF "Total On File:  24" <<<"$screen" || e2e_fail "total of the first run"
for ext in D01 D02 D03 X11 X12 X21 X31; do
  [ -s "$work/TALLY.$ext" ] || e2e_fail "TALLY.$ext missing"
done
# The width is in NAME.D01's header: record length 71 + 18.
length=$(od -An -tu2 -j8 -N2 "$work/TALLY.D01" | tr -d ' ')
e2e_expect_eq "$length" 89 "record length of a width-18 history"
e2e_check_sane
e2e_stop

rm -f "$E2E_DIR/menu.log"
cp "$examples/run2/TALLY.TXT" "$work/TALLY.TXT"
e2e_start -e "$menu_env" "$work" "$kvapply" ./TALLY.TXT MENU
status=$(e2e_wait_exit)
e2e_expect_eq "$status" 0 "status of the second run"
# The name as given: with its directory the return program finds the same files.
e2e_expect_eq "$(cat "$E2E_DIR/menu.log")" "1|./TALLY.TXT" "return program after a normal end"
e2e_check_sane
e2e_stop

# Without the return program the totals of the third run are shown.
cp "$examples/run3/TALLY.TXT" "$work/TALLY.TXT"
e2e_start "$work" "$kvapply" TALLY.TXT
status=$(e2e_wait_exit)
e2e_expect_eq "$status" 0 "status of the third run"
e2e_wait_for "Total On File:"
e2e_check_sane
e2e_stop

# The same run again: N (Enter) ends with status 1 and changes nothing.
before=$(cat "$work"/TALLY.D01 "$work"/TALLY.X11 | md5sum)
e2e_start "$work" "$kvapply" TALLY.TXT
e2e_wait_for "Do you want to continue?"
e2e_send Enter
status=$(e2e_wait_exit)
e2e_expect_eq "$status" 1 "status after declining the same run"
e2e_expect_eq "$(cat "$work"/TALLY.D01 "$work"/TALLY.X11 | md5sum)" "$before" "history after declining"
e2e_check_sane
e2e_stop
echo "kvapply terminal tests passed"
