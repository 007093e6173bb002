#!/usr/bin/env bash
# A history whose files its user may not write: kvapply refuses it before
# it changes anything, in a box naming the file and the system's reason
# and, once the terminal has been given back, on standard error; the files
# stay as they were. Run as root, the program runs as the user nobody, for
# whom root's files with mode 0444 are read-only (root itself may write
# them anyway).
set -euo pipefail
source "$KV_SOURCE_DIR/tests/e2e/lib.sh"
e2e_init

e2e_program kvapply apply/kvapply
work="$E2E_DIR/work"
e2e_sample_history "$work" run1
cp "$KV_SOURCE_DIR/examples/run2/TALLY.TXT" "$work/TALLY.TXT"
chmod 0444 "$work"/TALLY.D0? "$work"/TALLY.X??
: > "$work/err.txt"
chmod 0666 "$work/err.txt"
chmod 0755 "$E2E_DIR" "$work"
history() { cat "$work"/TALLY.D0? "$work"/TALLY.X?? | md5sum; }
before=$(history)
as_user=()
[ "$(id -u)" = 0 ] && as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)

e2e_start "$work" "${as_user[@]}" bash -c 'exec "$0" TALLY.TXT 2>err.txt' "$kvapply"
e2e_wait_for "written (Permission denied). Nothing has been changed."
[ -s "$work/err.txt" ] && e2e_fail "standard error written while the box is open: $(cat "$work/err.txt")"
e2e_send Enter
status=$(e2e_wait_exit)
e2e_expect_eq "$status" 1 "status"
grep -qF "The history TALLY cannot be changed: TALLY.D01 cannot be written (Permission denied)" "$work/err.txt" \
  || e2e_fail "the cause on standard error: $(cat "$work/err.txt")"
[ "$(history)" = "$before" ] || e2e_fail "the history changed"
e2e_check_sane
e2e_stop
echo "read-only history passed"
