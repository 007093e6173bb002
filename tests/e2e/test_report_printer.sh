#!/usr/bin/env bash
# kvreport's printer when it does not take the report: a command that never
# reads, one that stops reading or ends early, a FIFO nobody reads, a
# signal while the printer waits. Without a terminal each run must end by
# itself with status 1 and the reason on standard error; in a terminal the
# keyboard stays alive while the printer waits and the box " Printer is
# offline..." comes after a few seconds. A `|command` printer's output
# reaches standard output without a terminal. Every wait has a limit in
# this script (`timeout`), none in the program.
set -euo pipefail
source "$KV_SOURCE_DIR/tests/e2e/lib.sh"
e2e_init

e2e_program kvreport report/kvreport

work="$E2E_DIR/work"
e2e_sample_history "$work"
cd "$work"

# Commands that hold their input without reading it sleep for durations
# that carry this script's process id, so that one left behind is found.
tag=".$$"
leftover() { pgrep -f "^sleep $1$tag\$" >/dev/null; }

# headless <limit> <KVPRINTER>: runs kvreport without a terminal; sets
# status (124 when the limit ran out), out and err.
headless() {
  local limit=$1 printer=$2
  set +e
  KVPRINTER="$printer" timeout -k 2 "$limit" "$kvreport" TALLY.TXT </dev/null >out.txt 2>err.txt
  status=$?
  set -e
  out=$(cat out.txt)
  err=$(cat err.txt)
}

# The report of a healthy printer, to compare with. Reports are compared
# without the date and time of their headings, which the clock may move.
same_report() {
  local strip='s/^(\f?)[A-Z][a-z]+ [0-9]{1,2}, [0-9]{4}/\1DATE/; s/^[0-9]{1,2}:[0-9]{2} [AP]M/TIME/'
  cmp -s <(sed -E "$strip" "$1") <(sed -E "$strip" "$2")
}
rm -f TALLY.PRN
headless 20 ""
e2e_expect_eq "$status" 0 "a report to TALLY.PRN"
mv TALLY.PRN reference.prn

# --- the command's output is kvreport's output without a terminal ---------
headless 20 "|cat"
e2e_expect_eq "$status" 0 "status with |cat"
same_report out.txt reference.prn || e2e_fail "|cat did not pass the report to standard output"
headless 20 /dev/stdout
e2e_expect_eq "$status" 0 "status with /dev/stdout"
same_report out.txt reference.prn || e2e_fail "/dev/stdout did not receive the report"

# --- printers that do not take the whole report: status 1 and the reason ---
cat > closer.sh <<EOF
exec 0<&-
exec sleep 1003$tag
EOF
mkfifo nobody.fifo
# (KVPRINTER, a word the reason must hold)
cases=(
  "|sleep 1001$tag" "sleep"
  "|sleep 1" "sleep"
  "|head -c 100" "head"
  "|sh closer.sh" "sh"
  "$work/nobody.fifo" "nobody.fifo"
)
for ((i = 0; i < ${#cases[@]}; i += 2)); do
  printer=${cases[i]} word=${cases[i + 1]}
  headless 20 "$printer"
  [ "$status" != 124 ] || e2e_fail "$printer: kvreport hung"
  e2e_expect_eq "$status" 1 "status with $printer"
  grep -qF "Printer is offline" err.txt || e2e_fail "$printer: no printer box text on stderr: $err"
  grep -qF "$word" err.txt || e2e_fail "$printer: the reason does not name $word: $err"
done
sleep 0.5
leftover 1001 && e2e_fail "the command that never read was left running"
leftover 1003 && e2e_fail "the command that closed its input was left running"

# --- a signal while the printer takes nothing ends the run at once ---------
for sig in TERM INT HUP; do
  set +e
  KVPRINTER="|sleep 1002$tag" "$kvreport" TALLY.TXT </dev/null >out.txt 2>err.txt &
  pid=$!
  set -e
  sleep 1
  kill -s "$sig" "$pid"
  for _ in $(seq 30); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid"
    e2e_fail "SIG$sig did not end kvreport within 3 seconds"
  fi
  set +e
  wait "$pid"
  status=$?
  set -e
  e2e_expect_eq "$status" 1 "status after SIG$sig"
  # The history was closed: the next run opens it and prints.
  headless 20 ""
  e2e_expect_eq "$status" 0 "a report after SIG$sig"
  rm -f TALLY.PRN
done

# --- in a terminal: the keyboard while the printer waits, then the box -----
# The counters of row 23 are shown while the printer holds the report.
e2e_start -e "KVPRINTER=|sleep 1004$tag" "$work" "$kvreport" TALLY.TXT
e2e_wait_for "Lines per page:"
e2e_send C-j
e2e_wait_for "Pages Printed: 2"
e2e_row 23 | grep -qE "History Records Read: [0-9]+" || e2e_fail "no records count while the printer waits"
e2e_send Escape                    # before the box: the keyboard is alive
status=$(e2e_wait_exit 5)
e2e_expect_eq "$status" 1 "status after Esc while the printer waits"
e2e_check_sane
e2e_stop

e2e_start -e "KVPRINTER=|sleep 1005$tag" "$work" "$kvreport" TALLY.TXT
e2e_wait_for "Lines per page:"
e2e_send C-j
e2e_wait_for " Printer is offline..." 15
e2e_wait_for "the whole report"        # a retry runs the command anew
e2e_type "r"
e2e_wait_gone " Printer is offline..." 5
e2e_wait_for " Printer is offline..." 15
e2e_send Escape
status=$(e2e_wait_exit 5)
e2e_expect_eq "$status" 1 "status after Esc in the box"
e2e_check_sane
e2e_stop
sleep 0.5
leftover 1005 && e2e_fail "a command of the aborted report was left running"

# A FIFO that gets its reader while the box is shown: a key resumes and the
# reader receives the whole report.
mkfifo late.fifo
e2e_start -e "KVPRINTER=$work/late.fifo" "$work" "$kvreport" TALLY.TXT
e2e_wait_for "Lines per page:"
e2e_send C-j
e2e_wait_for " Printer is offline..." 15
timeout 20 cat late.fifo > late.out &
reader=$!
sleep 0.3
e2e_type "r"
status=$(e2e_wait_exit 15)
e2e_expect_eq "$status" 0 "status after the FIFO got its reader"
wait "$reader" || true
same_report late.out reference.prn || e2e_fail "the FIFO's reader did not receive the whole report"
e2e_check_sane
e2e_stop
echo "ok"
