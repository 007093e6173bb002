#!/usr/bin/env bash
# kvexport, the real binary:
# - a comment with a comma, quotes and two lines typed in kvbrowse comes
#   out of --comments as CSV that Python's csv module reads back to the
#   same text and writes back to the same bytes, and as JSON Lines that jq
#   reads; --last-run gives only the third run's events;
# - a history held by kvbrowse is refused (status 1, nothing on stdout);
# - a reader that stops early (head) ends it with status 1 and no message,
#   and the history is closed for the next program; so does SIGTERM while
#   a reader takes nothing, with "kvexport: stopped";
# - the nightly road: kvscan && kvapply && kvexport --last-run, with the
#   real names from kvscan's name map.
set -euo pipefail
export LC_ALL=C.UTF-8
source "$KV_SOURCE_DIR/tests/e2e/lib.sh"
e2e_init
command -v python3 >/dev/null || e2e_fail "python3 is not installed"
command -v jq >/dev/null || e2e_fail "jq is not installed"

bin=$KV_BINARY_DIR
e2e_program kvexport export/kvexport
work="$E2E_DIR/history"
e2e_sample_history "$work"
cd "$work"

# --- a comment typed in kvbrowse ----------------------------------------
e2e_start "$work" "$bin/browse/kvbrowse" TALLY.TXT
e2e_wait_for "*** Top Of Database ***"
e2e_send F2
e2e_wait_for "[ Enter/Change comments below ]"
e2e_type 'Hello, "world"'
e2e_send Enter
e2e_type 'second, line'
e2e_send F10
e2e_wait_gone "[ Enter/Change comments below ]"
e2e_send Escape
e2e_expect_eq "$(e2e_wait_exit)" 1 "kvbrowse after Esc"
e2e_stop

"$kvexport" --comments TALLY.TXT > events.csv
"$kvexport" --comments --format json TALLY.TXT > events.jsonl
python3 - events.csv <<'EOF' || e2e_fail "the CSV does not round-trip through Python's csv module"
import csv, io, sys
data = open(sys.argv[1], newline='', encoding='utf-8').read()
rows = list(csv.reader(io.StringIO(data, newline='')))
header = rows[0]
assert header == ['logged', 'event', 'kind', 'path', 'name', 'ext', 'size', 'file_date',
                  'file_time', 'crc1', 'crc2', 'long_path', 'long_name', 'comments'], header
assert all(len(r) == len(header) for r in rows), 'rows of another length'
commented = [r for r in rows[1:] if r[13]]
assert len(commented) == 1, commented
assert commented[0][13] == 'Hello, "world"\nsecond, line', repr(commented[0][13])
assert commented[0][4] == 'FORMAT', commented[0]
out = io.StringIO(newline='')
csv.writer(out, lineterminator='\r\n').writerows(rows)
assert out.getvalue() == data, 'written back differently'
EOF
[ "$(jq -s length events.jsonl)" = "$(($(python3 -c 'import csv,sys; print(sum(1 for _ in csv.reader(open(sys.argv[1], newline=""))))' events.csv) - 1))" ] \
  || e2e_fail "JSON Lines and CSV hold different numbers of events"
e2e_expect_eq "$(jq -r 'select(.comments != "") | .comments' events.jsonl)" $'Hello, "world"\nsecond, line' \
  "the comment through jq"

# --last-run: the third run (04/02/1992 12:00:00) and nothing else.
"$kvexport" --last-run --format json TALLY.TXT > last.jsonl
[ -s last.jsonl ] || e2e_fail "--last-run wrote nothing"
e2e_expect_eq "$(jq -r .logged last.jsonl | sort -u)" "1992-04-02T12:00:00" "runs of --last-run"
e2e_expect_eq "$(jq -s length last.jsonl)" "$(jq -r 'select(.logged == "1992-04-02T12:00:00") | .path' events.jsonl | wc -l)" \
  "events of the third run"

# --- a history in use --------------------------------------------------
e2e_start "$work" "$bin/browse/kvbrowse" TALLY.TXT
e2e_wait_for "*** Top Of Database ***"
set +e
"$kvexport" TALLY.TXT > held.out 2> held.err
status=$?
set -e
e2e_expect_eq "$status" 1 "status for a history in use"
[ -s held.out ] && e2e_fail "rows written for a history in use"
grep -q "in use by another program" held.err || e2e_fail "no reason given: $(cat held.err)"
e2e_send Escape
e2e_wait_exit >/dev/null
e2e_stop

# --- a reader that stops early ------------------------------------------
big="$E2E_DIR/big"
mkdir -p "$big"
awk 'BEGIN {
  printf "THE TALLIMORE  STARTED AT 09:15:30 ON   03/14/1992 DRIVES C:      .\r\n\r\nD       C:\\\r\nD       C:\\DIR\r\n"
  for (f = 0; f < 5000; f++) printf "  F     F%07d  DAT   %-10d 03/10/92  08:12a   %04X  %04X\r\n", f, f, f, f
}' > "$big/BIG.TXT"
(cd "$big" && "$bin/apply/kvapply" BIG.TXT </dev/null >/dev/null 2>&1) || e2e_fail "kvapply BIG"
cd "$big"
set +e
"$kvexport" BIG.TXT 2> head.err | head -1 > head.out
status=${PIPESTATUS[0]}
set -e
e2e_expect_eq "$status" 1 "status when the reader stops"
[ -s head.err ] && e2e_fail "a message for a reader that stopped: $(cat head.err)"
e2e_expect_eq "$(cat head.out)" $'logged,event,kind,path,name,ext,size,file_date,file_time,crc1,crc2,long_path,long_name\r' "the one line read"
e2e_expect_eq "$("$kvexport" --format json BIG.TXT | wc -l)" 5002 "a whole export after it"

# A reader that takes nothing: SIGTERM ends the write that waits, the
# history is closed, status 1.
mkfifo stalled
exec 3<> stalled  # a reader that never reads
"$kvexport" BIG.TXT > stalled 2> term.err &
pid=$!
sleep 1
kill -TERM "$pid"
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then
  kill -KILL "$pid"
  e2e_fail "SIGTERM did not end kvexport while its reader took nothing"
fi
set +e
wait "$pid"
status=$?
set -e
exec 3>&-
e2e_expect_eq "$status" 1 "status after SIGTERM"
e2e_expect_eq "$(cat term.err)" "kvexport: stopped" "message after SIGTERM"
"$kvexport" --space BIG.TXT > /dev/null || e2e_fail "the history was left open after SIGTERM"

# --- the nightly road with kvscan's real names ---------------------------
tree="$E2E_DIR/tree"
mkdir -p "$tree/My Documents"
printf 'dear Bob' > "$tree/My Documents/Letter to Bob.odt"
road="$E2E_DIR/road"
mkdir -p "$road"
cd "$road"
"$bin/scan/kvscan" -o HOME.TXT "$tree" >/dev/null 2>&1 && "$bin/apply/kvapply" HOME.TXT </dev/null >/dev/null 2>&1 \
  || e2e_fail "kvscan && kvapply"
sleep 1.1  # the next run must be a later second
printf 'x' > "$tree/My Documents/new file.txt"
"$bin/scan/kvscan" -o HOME.TXT "$tree" >/dev/null 2>&1 && "$bin/apply/kvapply" HOME.TXT </dev/null >/dev/null 2>&1 \
  && "$kvexport" --last-run --format json HOME.TXT > night.jsonl || e2e_fail "the nightly road"
e2e_expect_eq "$(jq -r '[.event, .kind, .long_name] | join(" ")' night.jsonl)" "A F new file.txt" "the night's one event"
e2e_expect_eq "$(jq -r .long_path night.jsonl)" "$tree/My Documents" "its real directory"
