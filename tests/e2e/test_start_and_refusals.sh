#!/usr/bin/env bash
# How the programs start and refuse, with the real binaries: kvbrowse's
# banner is cleared away with the screen (no argument, refusals, after the
# session); every one-line refusal starts on a line of its own; a terminal
# type that cannot place the cursor is refused; without a person kvapply
# writes each question and the answer taken to stderr; totals that cannot be
# written end kvapply with status 1.
set -euo pipefail
source "$KV_SOURCE_DIR/tests/e2e/lib.sh"
e2e_init

e2e_program kvapply apply/kvapply
e2e_program kvbrowse browse/kvbrowse
BANNER="kvbrowse   ------"

work="$E2E_DIR/work"
mkdir -p "$work"
cd "$work"

# --- kvapply without a person: questions and answers on stderr -------------
cp "$KV_SOURCE_DIR/examples/run1/TALLY.TXT" .
set +e
"$kvapply" TALLY.TXT </dev/null >stdout.txt 2>stderr.txt
status=$?
set -e
e2e_expect_eq "$status" 0 "status of the first headless run"
for line in "        Do you want to build them? Y" \
            " No person at a terminal: the default answer Y is taken." \
            " No person at a terminal: the path width taken is "; do
  grep -qF -- "$line" stderr.txt || e2e_fail "first run: \"$line\" missing on stderr: $(cat stderr.txt)"
done
grep -qF "Totals of application" stdout.txt || e2e_fail "first run: no totals"

set +e
"$kvapply" TALLY.TXT </dev/null >stdout.txt 2>stderr.txt
status=$?
set -e
e2e_expect_eq "$status" 1 "status of the same run again"
[ -s stdout.txt ] && e2e_fail "the same run again wrote to stdout: $(cat stdout.txt)"
for line in " same as the last one applied to history. Proceeding" \
            " Do you want to continue? N" \
            " No person at a terminal: the default answer N is taken."; do
  grep -qxF -- "$line" stderr.txt || e2e_fail "same run: \"$line\" missing on stderr: $(cat stderr.txt)"
done

# --- totals that cannot be written -----------------------------------------
cp "$KV_SOURCE_DIR/examples/run2/TALLY.TXT" .
set +e
"$kvapply" TALLY.TXT </dev/null >/dev/full 2>stderr.txt
status=$?
set -e
e2e_expect_eq "$status" 1 "status with stdout on /dev/full"
grep -qxF "Cannot write to standard output: No space left on device" stderr.txt \
  || e2e_fail "no reason for the lost totals: $(cat stderr.txt)"

# --- kvbrowse: the banner goes with the cleared screen ----------------------
no_banner() {
  if e2e_shows "$BANNER"; then e2e_fail "$1: the banner is still on the screen"; fi
}

e2e_start "$work" "$kvbrowse"
e2e_expect_eq "$(e2e_wait_exit)" 1 "status without an argument"
e2e_wait_for "Invocation of KVBROWSE.EXE is invalid..."
e2e_shows -xF "   Invoke as: KVBROWSE <base file name>" || e2e_fail "usage line 2"
no_banner "usage"
e2e_stop

e2e_start "$work" "$kvbrowse" TALLY.TXT
e2e_wait_for "*** Top Of Database ***"
e2e_send Escape
e2e_expect_eq "$(e2e_wait_exit)" 1 "status after Esc"
no_banner "after Esc"
[ -z "$(e2e_capture | tr -d ' \n')" ] || e2e_fail "the screen is not clear after Esc: $(e2e_capture)"
e2e_check_sane
e2e_stop

# --- one-line refusals, each on a line of its own --------------------------
# name|start options|program line|message at the start of a line|cleared
refusals=(
  "too narrow|-x 79|TALLY.TXT|The terminal must be at least 80 columns wide|yes"
  "no person|-|<|This program needs a person at a terminal|yes"
  "dumb terminal|-e TERM=dumb|TALLY.TXT|Cannot use the terminal type \"dumb\"|no"
  "unknown terminal|-e TERM=no-such-terminal|TALLY.TXT|Cannot use the terminal type \"no-such-terminal\"|no"
)
for refusal in "${refusals[@]}"; do
  IFS='|' read -r name options program message cleared <<<"$refusal"
  opts=()
  [ "$options" != "-" ] && read -r -a opts <<<"$options"
  if [ "$program" = "<" ]; then
    e2e_start "${opts[@]}" "$work" bash -c "exec \"$kvbrowse\" TALLY.TXT </dev/null"
  else
    e2e_start "${opts[@]}" "$work" "$kvbrowse" "$program"
  fi
  e2e_expect_eq "$(e2e_wait_exit)" 1 "$name: status"
  e2e_wait_for "$message"
  e2e_shows -G "^$message" || e2e_fail "$name: the message does not start its own line"
  # Where the screen cannot be cleared the banner stays, on a line of its own.
  [ "$cleared" = yes ] && no_banner "$name"
  e2e_check_sane
  e2e_stop
done

echo PASS
