#!/bin/bash
# The terminal backend in a real terminal: key decoding, colours and code
# page 437, monochrome, a too small terminal, the break signal, no terminal,
# and a sane terminal after every way out.
set -u
source "$KV_SOURCE_DIR/tests/e2e/lib.sh"
e2e_init

ECHO="$KV_BINARY_DIR/tests/kv_key_echo"
[ -x "$ECHO" ] || e2e_fail "key echo program not built: $ECHO"

# --- keys ---------------------------------------------------------------------
# Each key is sent alone and its echo awaited, so that Esc is never read
# as the start of a longer sequence.
KEYS=(Up:4800 Down:5000 Left:4B00 Right:4D00 PPage:4900 NPage:5100 Home:4700 End:4F00
      IC:5200 DC:5300 F1:3B00 F2:3C00 F5:3F00 F10:4400 Tab:0F09 BTab:0F00 BSpace:0E08
      Enter:1C0D C-j:1C0A Escape:011B C-c:2E03 C-r:1312 C-t:1414 C-u:1615 C-y:1519
      C-Left:7300 C-Right:7400 C-Up:8D00 C-Down:9100 C-Home:7700 C-End:7500
      a:1E61 Z:2C5A 1:0231 Space:3920)

e2e_start "$E2E_DIR" "$ECHO" keys.out
e2e_wait_for "READY"
screen=$(e2e_capture)
echo "$screen" | grep -qF "Key Echo" || e2e_fail "title missing"
echo "$screen" | grep -qF "Base File: KEYS.TXT" || e2e_fail "base file name missing"
echo "$screen" | grep -qF "╔═╗ ░▒▓█ ↑↓→← ßα" || e2e_fail "code page 437 not shown: $(echo "$screen" | sed -n 3p)"
echo "$screen" | grep -qF "COLOUR" || e2e_fail "a colour terminal counted as monochrome"
# Yellow on blue frame, white on red bars (any SGR form tmux chooses).
e2e_capture -e | grep -q $'\e\[[0-9;]*4[14]m' || e2e_fail "no colour in the screen"

expected=""
n=0
for pair in "${KEYS[@]}"; do
  key=${pair%%:*}
  code=${pair##*:}
  n=$((n + 1))
  e2e_send "$key"
  e2e_wait_for "#$n."
  expected+="$code"$'\n'
done
e2e_send q
status=$(e2e_wait_exit)
e2e_expect_eq "$status" 0 "exit status after q"
e2e_check_sane
expected+=$'1071\n'
actual=$(cat "$E2E_DIR/keys.out")$'\n'
if [ "$actual" != "$expected" ]; then
  diff <(echo "$expected") <(echo "$actual") >&2
  e2e_fail "decoded keys differ (left: expected)"
fi
e2e_shows "key echo done" || e2e_fail "final output missing after the end"
e2e_stop

# --- resize redraws from the cells ---------------------------------------------
e2e_start -x 80 -y 25 "$E2E_DIR" "$ECHO" keys2.out
e2e_wait_for "READY"
e2e_resize 100 30
e2e_wait_for "READY"
e2e_resize 80 25
e2e_send a
e2e_wait_for "KEY 1E61 #1."
e2e_shows "Base File: KEYS.TXT" || e2e_fail "frame lost after a resize"
e2e_send q
e2e_expect_eq "$(e2e_wait_exit)" 0 "exit status after a resize"
e2e_stop

# --- monochrome -------------------------------------------------------------------
e2e_start -e NO_COLOR=1 "$E2E_DIR" "$ECHO" keys3.out
e2e_wait_for "MONO"
e2e_send q
e2e_expect_eq "$(e2e_wait_exit)" 0 "exit status in monochrome"
e2e_check_sane
e2e_stop

# --- too small a terminal ------------------------------------------------------------
for size in "79 25" "80 24"; do
  set -- $size
  e2e_start -x "$1" -y "$2" "$E2E_DIR" "$ECHO" small.out
  e2e_expect_eq "$(e2e_wait_exit)" 1 "exit status on a $1 x $2 terminal"
  e2e_wait_for "at least 80 columns wide and 25 rows high"
  [ -f "$E2E_DIR/small.out" ] && e2e_fail "program ran on a too small terminal"
  e2e_check_sane
  e2e_stop
done

# --- break signal: abort path, status 1, terminal restored -------------------------
for signal in TERM INT HUP; do
  rm -f "$E2E_DIR/sig.out.pid"
  e2e_start "$E2E_DIR" "$ECHO" sig.out
  e2e_wait_for "READY"
  kill -s "$signal" "$(cat "$E2E_DIR/sig.out.pid")"
  e2e_expect_eq "$(e2e_wait_exit)" 1 "exit status after SIG$signal"
  e2e_check_sane
  e2e_stop
done

# --- return program: started in place, terminal already given back -----------
mkdir -p "$E2E_DIR/bin"
cat > "$E2E_DIR/bin/RETURN" <<'SCRIPT'
#!/bin/sh
printf '%s|%s\n' "$0" "$*" >> return.log
stty -a > return.stty
exit 7
SCRIPT
chmod +x "$E2E_DIR/bin/RETURN"
e2e_start -e "PATH=$E2E_DIR/bin:/usr/bin:/bin" "$E2E_DIR" "$ECHO" "ret keys.out" RETURN
e2e_wait_for "READY"
e2e_send q
e2e_expect_eq "$(e2e_wait_exit)" 7 "status of the return program after a normal end"
e2e_expect_eq "$(cut -d'|' -f2 "$E2E_DIR/return.log")" "ret keys.out" "return program argument after a normal end"
grep -qE '(^| )icanon( |$)' "$E2E_DIR/return.stty" || e2e_fail "return program got a raw terminal"
e2e_stop
rm -f "$E2E_DIR/return.log"
e2e_start -e "PATH=$E2E_DIR/bin:/usr/bin:/bin" "$E2E_DIR" "$ECHO" "ret keys.out" RETURN
e2e_wait_for "READY"
kill -s TERM "$(cat "$E2E_DIR/ret keys.out.pid")"
e2e_expect_eq "$(e2e_wait_exit)" 7 "status of the return program after the abort path"
e2e_expect_eq "$(cut -d'|' -f2 "$E2E_DIR/return.log")" "ret keys.out" "return program argument after an abort"
e2e_stop
e2e_start "$E2E_DIR" "$ECHO" nothing.out NO_SUCH_RETURN
e2e_wait_for "READY"
e2e_send q
e2e_expect_eq "$(e2e_wait_exit)" 255 "status when the return program cannot be started"
e2e_check_sane
e2e_stop

# --- a crash still gives the terminal back -------------------------------------
e2e_start "$E2E_DIR" "$ECHO" crash.out
e2e_wait_for "READY"
kill -s SEGV "$(cat "$E2E_DIR/crash.out.pid")"
e2e_expect_eq "$(e2e_wait_exit)" 139 "status after SIGSEGV"
e2e_check_sane
e2e_stop

# --- no terminal: headless ---------------------------------------------------------
cd "$E2E_DIR"
"$ECHO" headless.out </dev/null >stdout.txt 2>stderr.txt
e2e_expect_eq "$?" 0 "headless exit status"
e2e_expect_eq "$(cat stderr.txt)" $' No terminal here:\n the key echo ends' "headless message log"
e2e_expect_eq "$(cat stdout.txt)" "headless done" "headless standard output"
KEY_ECHO_NEEDS_PERSON=1 "$ECHO" person.out </dev/null >stdout.txt 2>stderr.txt
e2e_expect_eq "$?" 1 "exit status without the person it needs"
grep -qF "needs a person at a terminal" stderr.txt || e2e_fail "no message without a terminal"
"$ECHO" </dev/null >stdout.txt 2>&1
e2e_expect_eq "$?" 1 "exit status without an argument"
grep -qF "Invoke as: key_echo" stdout.txt || e2e_fail "usage missing"

echo "PASS"
