#!/usr/bin/env bash
# A history survives the real programs' worst days: kvapply killed with
# SIGKILL part way through a run, a second program started during a run,
# a disk that fills during a run (a small tmpfs, when run as root), a
# read-only history and a symbolically linked history file. Each is held
# against the same series applied without trouble in another directory.
set -euo pipefail
source "$KV_SOURCE_DIR/tests/e2e/lib.sh"
e2e_init

e2e_program kvapply apply/kvapply
e2e_program kvreport report/kvreport
e2e_program kvbrowse browse/kvbrowse
e2e_program kvcheck maint/kvcheck

# listing <file> <date> <variant>: 150 directories of 400 files; a variant
# other than 0 leaves some files out and changes the size of others.
listing() {
  awk -v date="$2" -v variant="$3" 'BEGIN {
    printf "%-66s.\n", sprintf("THE TALLIMORE  STARTED AT 10:00:00 ON   %s", date)
    printf "D       C:\\\n"
    for (d = 0; d < 150; d++) {
      printf "D       C:\\DIR%04d\n", d
      for (i = 0; i < 400; i++) {
        if (variant && i % 50 == variant) continue
        size = (variant && i % 20 == variant % 20) ? 900000 + variant : 100 + i
        printf "  F     %-8s  TXT   %-10s 01/01/24  10:00a   AAAA  BBBB\n", sprintf("F%05d", i), size
      }
    }
  }' > "$1"
}

ref="$E2E_DIR/ref"
work="$E2E_DIR/work"
mkdir -p "$ref" "$work"
listing "$E2E_DIR/FIRST.TXT" 01/01/2024 0
listing "$E2E_DIR/SECOND.TXT" 02/01/2024 7
listing "$E2E_DIR/THIRD.TXT" 03/01/2024 13

# apply <dir> <listing>: kvapply headless; its status, its standard error
# in $err (outside the directory, which may be full).
err="$E2E_DIR/err.txt"
apply() {
  cp "$2" "$1/RUN.TXT"
  (cd "$1" && "$kvapply" RUN.TXT </dev/null >/dev/null 2>"$err") && return 0 || return $?
}
# history <dir>: the seven files' checksums.
history() { (cd "$1" && md5sum RUN.D01 RUN.D02 RUN.D03 RUN.X11 RUN.X12 RUN.X21 RUN.X31); }
sound() {
  (cd "$1" && "$kvcheck" RUN.D01 RUN.X11 RUN.X12 && "$kvcheck" RUN.D02 RUN.X21 \
    && "$kvcheck" RUN.D03 RUN.X31) >/dev/null || e2e_fail "kvcheck finds faults in $1"
}
# said <file> <text>: the file holds the text, message lines joined.
said() { tr '\n' ' ' < "$1" | sed 's/  */ /g' | grep -qF -- "$2"; }
# wait_for_journal <dir> <pid>: the run has begun changing the history.
wait_for_journal() {
  local end=$((SECONDS + E2E_TIMEOUT))
  until [ -f "$1/RUN.JNL" ]; do
    kill -0 "$2" 2>/dev/null || e2e_fail "the run ended before it could be interrupted"
    [ $SECONDS -le $end ] || e2e_fail "no journal appeared"
    sleep 0.05
  done
}

for run in FIRST SECOND THIRD; do
  apply "$ref" "$E2E_DIR/$run.TXT" || e2e_fail "the reference run $run failed"
  history "$ref" > "$E2E_DIR/$run.md5"
done

# --- SIGKILL part way through a run ------------------------------------------
apply "$work" "$E2E_DIR/FIRST.TXT" || e2e_fail "the first run failed"
cp "$E2E_DIR/SECOND.TXT" "$work/RUN.TXT"
(cd "$work" && exec "$kvapply" RUN.TXT </dev/null >/dev/null 2>&1) &
victim=$!
wait_for_journal "$work" "$victim"
# Part way into the run, stopped first so that a fast run cannot finish
# between the check and the kill.
sleep 0.1
kill -STOP "$victim"
[ -f "$work/RUN.JNL" ] || e2e_fail "the run had ended before the kill"
kill -KILL "$victim"
wait "$victim" 2>/dev/null || true
status=0
apply "$work" "$E2E_DIR/SECOND.TXT" || status=$?
[ "$status" = 0 ] || e2e_fail "kvapply after the kill ended with $status: $(cat "$err")"
said "$err" "was interrupted" || e2e_fail "no word of the interrupted run: $(cat "$err")"
[ ! -f "$work/RUN.JNL" ] || e2e_fail "the journal is still there"
history "$work" | diff -q - "$E2E_DIR/SECOND.md5" >/dev/null || e2e_fail "the killed and re-applied run differs"
sound "$work"

# --- a second program during a run --------------------------------------------
cp "$E2E_DIR/THIRD.TXT" "$work/RUN.TXT"
(cd "$work" && exec "$kvapply" RUN.TXT </dev/null >first.out 2>first.err) &
first=$!
wait_for_journal "$work" "$first"
# Held part way through its run (and its lock) while the others try; not
# left stopped if this test fails meanwhile.
trap 'kill -KILL "$first" 2>/dev/null; e2e_cleanup' EXIT
kill -STOP "$first"
in_use="The history RUN is in use by another program (process $first)"
for program in "$kvapply" "$kvreport"; do
  status=0
  (cd "$work" && "$program" RUN.TXT </dev/null >/dev/null 2>second.err) || status=$?
  [ "$status" = 1 ] || e2e_fail "$(basename "$program") during a run ended with $status"
  said "$work/second.err" "$in_use" \
    || e2e_fail "$(basename "$program") did not say who has the history: $(cat "$work/second.err")"
done
e2e_start "$work" "$kvbrowse" RUN.TXT
e2e_wait_for "is in use by another program"
e2e_send Enter
[ "$(e2e_wait_exit)" = 1 ] || e2e_fail "kvbrowse during a run did not end with 1"
e2e_stop
kill -CONT "$first"
trap e2e_cleanup EXIT
wait "$first" || e2e_fail "the first run failed: $(cat "$work/first.err")"
history "$work" | diff -q - "$E2E_DIR/THIRD.md5" >/dev/null || e2e_fail "the run beside the refused ones differs"
sound "$work"

# --- a symbolically linked history file ---------------------------------------
linked="$E2E_DIR/linked"
mkdir -p "$linked"
cp "$work"/RUN.D0? "$work"/RUN.X?? "$linked"/
mv "$linked/RUN.X31" "$E2E_DIR/X31.elsewhere"
ln -s "$E2E_DIR/X31.elsewhere" "$linked/RUN.X31"
before=$(md5sum "$E2E_DIR/X31.elsewhere")
status=0
apply "$linked" "$E2E_DIR/THIRD.TXT" || status=$?
[ "$status" = 1 ] || e2e_fail "a linked history file was used (status $status)"
said "$err" "RUN.X31 is a symbolic link" || e2e_fail "no word of the link: $(cat "$err")"
[ "$(md5sum "$E2E_DIR/X31.elsewhere")" = "$before" ] || e2e_fail "the link's target changed"

# browse_read_only <dir> <reason> [user...]: kvbrowse shows the list, and F2
# says the history is open for reading only and why; Esc ends it.
browse_read_only() {
  local dir=$1 reason=$2
  shift 2
  e2e_start "$dir" "$@" "$kvbrowse" RUN.TXT
  e2e_wait_for "F00000"
  e2e_send F2
  e2e_wait_for "open for reading only"
  e2e_wait_for "$reason"
  e2e_send Enter
  e2e_send Escape
  [ "$(e2e_wait_exit)" = 1 ] || e2e_fail "kvbrowse did not end through Esc"
  e2e_stop
}

# --- history files its user may not write -------------------------------------
# kvbrowse reads them and says why comments cannot be stored; kvreport
# reads them. Run as root, the programs run as the user nobody.
ro="$E2E_DIR/ro"
mkdir -p "$ro"
cp "$work"/RUN.D0? "$work"/RUN.X?? "$work/RUN.LCK" "$ro"/
cp "$E2E_DIR/THIRD.TXT" "$ro/RUN.TXT"
chmod 0444 "$ro"/RUN.*
chmod 0755 "$E2E_DIR" "$ro"
as_user=()
[ "$(id -u)" = 0 ] && as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
(cd "$ro" && KVPRINTER=/dev/null "${as_user[@]}" "$kvreport" RUN.TXT </dev/null >/dev/null 2>&1) \
  || e2e_fail "kvreport could not read history files it may not write"
browse_read_only "$ro" "RUN.D01 cannot be written (Permission denied)" "${as_user[@]}"
history "$ro" | diff -q - "$E2E_DIR/THIRD.md5" >/dev/null || e2e_fail "reading changed the history"

# --- a full disk and a read-only history (need a filesystem of their own) -----
if [ "$(id -u)" != 0 ]; then
  echo "not root: the full-disk and read-only filesystem cases are skipped"
  exit 0
fi
small="$E2E_DIR/small"
mkdir -p "$small"
mounted=""
cleanup_mount() {
  set +e
  if [ -n "$mounted" ]; then umount "$mounted" 2>/dev/null || umount -l "$mounted" 2>/dev/null || true; fi
  e2e_cleanup
}
trap cleanup_mount EXIT
apply "$E2E_DIR" "$E2E_DIR/FIRST.TXT" >/dev/null 2>&1 || true  # scratch history of one run
# Room for the history, the next listing and a little more: not for the run.
size_kb=$(( $(cat "$E2E_DIR"/RUN.D0? "$E2E_DIR"/RUN.X?? "$E2E_DIR/SECOND.TXT" | wc -c) / 1024 + 600 ))
mount -t tmpfs -o size=${size_kb}k tmpfs "$small" || e2e_fail "cannot mount a tmpfs"
mounted="$small"
cp "$E2E_DIR"/RUN.D0? "$E2E_DIR"/RUN.X?? "$small"/
history "$small" > "$E2E_DIR/small-before.md5"
status=0
apply "$small" "$E2E_DIR/SECOND.TXT" || status=$?
[ "$status" = 1 ] || e2e_fail "a run on a full disk ended with $status"
said "$err" "No space left on device" || e2e_fail "the cause is not named: $(cat "$err")"
history "$small" | diff -q - "$E2E_DIR/small-before.md5" >/dev/null || e2e_fail "the full disk changed the history"
[ ! -f "$small/RUN.JNL" ] || e2e_fail "the journal was left after the rollback"
mount -o remount,size=200m "$small"
apply "$small" "$E2E_DIR/SECOND.TXT" || e2e_fail "the run failed once there was space: $(cat "$err")"
history "$small" | diff -q - "$E2E_DIR/SECOND.md5" >/dev/null || e2e_fail "the run applied after the full disk differs"

# Read-only: the same history on a filesystem mounted read-only.
cp "$E2E_DIR/THIRD.TXT" "$small/RUN.TXT"
mount -o remount,ro "$small"
status=0
(cd "$small" && "$kvapply" RUN.TXT </dev/null >/dev/null 2>"$E2E_DIR/ro.err") || status=$?
[ "$status" = 1 ] || e2e_fail "kvapply on a read-only history ended with $status"
said "$E2E_DIR/ro.err" "Read-only file system" || e2e_fail "no reason given: $(cat "$E2E_DIR/ro.err")"
(cd "$small" && KVPRINTER="$E2E_DIR/report.prn" "$kvreport" RUN.TXT </dev/null >/dev/null 2>&1) \
  || e2e_fail "kvreport could not read a read-only history"
grep -q "F00001" "$E2E_DIR/report.prn" || e2e_fail "the report of the read-only history is empty"
browse_read_only "$small" "RUN.D01 cannot be written (Read-only file system)"
history "$small" | diff -q - "$E2E_DIR/SECOND.md5" >/dev/null || e2e_fail "reading changed the history"
umount "$small" && mounted=""
echo "ok"
