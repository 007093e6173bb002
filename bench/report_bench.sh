#!/usr/bin/env bash
# kvreport over a history of about a million records, timed as a whole
# process: the report of every event without a terminal (the form taken as
# it stands), and in a detached tmux terminal the same report, the report
# with comments asked for (one comment lookup per printed event), and a
# selection that prints nothing (the cost of reading the history in index
# order with the counters shown). Prints for each run its time, the report's
# bytes and lines, and the throughput: MB/s and lines/s of the report, and
# history records read per second (every run reads every record).
#
#   bash bench/report_bench.sh <build-dir> [records] [data-dir]
#
# The history is built once with kvapply from a generated listing and kept
# in data-dir (default <build-dir>/bench-data/report-<records>); builds
# compared on the same files share one data-dir.
set -euo pipefail
build=$(cd "${1:?usage: report_bench.sh <build-dir> [records] [data-dir]}" && pwd)
records=${2:-1000000}
kvapply="$build/apply/kvapply"
kvreport="$build/report/kvreport"
[ -x "$kvapply" ] && [ -x "$kvreport" ] || { echo "build kvapply and kvreport in $build first" >&2; exit 1; }

files_per_dir=999
dirs=$(( (records + files_per_dir) / (files_per_dir + 1) ))
data=${3:-$build/bench-data/report-$records}
mkdir -p "$data"
data=$(cd "$data" && pwd)
cd "$data"
if [ ! -f BIG.X31 ]; then
  echo "building a history of $dirs directories x $files_per_dir files ..."
  awk -v dirs="$dirs" -v files="$files_per_dir" 'BEGIN {
    printf "THE TALLIMORE  STARTED AT 09:15:30 ON   03/14/1992 DRIVES C:      .\r\n\r\nD       C:\\\r\n"
    for (d = 0; d < dirs; d++) {
      printf "D       C:\\DIR%05d\\SUB\r\n", d
      for (f = 0; f < files; f++)
        printf "  F     F%07d  DAT   %-10d 03/10/92  08:12a   %04X  %04X\r\n", d * files + f, (d * 7 + f) % 100000, f % 65536, d % 65536
    }
  }' > BIG.TXT
  start=$(date +%s.%N)
  "$kvapply" BIG.TXT </dev/null >/dev/null
  echo "kvapply: $(echo "$(date +%s.%N) - $start" | bc) s"
fi
# The number of records: the D01 header's next record number, less one.
records_held=$(( $(od -An -t d4 -j 4 -N 4 BIG.D01) - 1 ))
echo "history: $records_held records, $(stat -c %s BIG.D01) bytes in BIG.D01; load $(cut -d' ' -f1-3 /proc/loadavg)"

report() {  # label seconds [report file]
  local bytes=0 lines=0
  if [ -n "${3:-}" ] && [ -f "$3" ]; then
    bytes=$(stat -c %s "$3")
    lines=$(wc -l <"$3")
  fi
  printf '%-42s %7.2f s %11d bytes %9d lines %7.1f MB/s %9.0f lines/s %9.0f records/s\n' "$1" "$2" "$bytes" "$lines" \
    "$(echo "$bytes / $2 / 1000000" | bc -l)" "$(echo "$lines / $2" | bc -l)" "$(echo "$records_held / $2" | bc -l)"
}

# --- without a terminal ----------------------------------------------------
rm -f BIG.PRN
# /usr/bin/time gives its CPU time too: steadier than wall time on a busy machine.
if [ -x /usr/bin/time ]; then
  /usr/bin/time -f '%e %U %S' -o report.time "$kvreport" BIG.TXT </dev/null >/dev/null
  read -r secs user sys <report.time
  report "every event, no terminal" "$secs" BIG.PRN
  printf '%-42s %7.2f s cpu\n' "every event, no terminal" "$(echo "$user + $sys" | bc)"
else
  start=$(date +%s.%N)
  "$kvreport" BIG.TXT </dev/null >/dev/null
  report "every event, no terminal" "$(echo "$(date +%s.%N) - $start" | bc)" BIG.PRN
fi

# --- in a terminal (tmux, 80 x 25) ------------------------------------------
command -v tmux >/dev/null || { echo "no tmux: terminal runs skipped"; exit 0; }
socket="kv-bench-$$"
trap 'tmux -L "$socket" kill-server 2>/dev/null || true' EXIT
# keys: tmux key names typed into the form once it is shown
terminal_run() {  # label keys...
  local label=$1; shift
  rm -f BIG.PRN result
  tmux -L "$socket" -f /dev/null new-session -d -s bench -x 80 -y 25 -c "$data" \
    "env TERM=tmux-256color sh -c 'start=\$(date +%s%N); \"$kvreport\" BIG.TXT; s=\$?; echo \$s \$(( \$(date +%s%N) - start )) > result.tmp; mv result.tmp result'; sleep 600"
  local end=$((SECONDS + 20))
  until tmux -L "$socket" capture-pane -p -t bench | grep -qF "Lines per page:"; do
    [ $SECONDS -lt $end ] || { echo "kvreport did not show its form" >&2; exit 1; }
    sleep 0.1
  done
  tmux -L "$socket" send-keys -t bench "$@"
  until [ -f result ]; do sleep 0.2; done
  tmux -L "$socket" kill-server 2>/dev/null || true
  read -r status nanos < result
  [ "$status" = 0 ] || { echo "$label: kvreport ended with status $status" >&2; exit 1; }
  report "$label" "$(echo "scale=3; $nanos / 1000000000" | bc)" BIG.PRN
}
terminal_run "every event, terminal" C-j
terminal_run "every event with comments, terminal" Tab Tab Tab Tab Tab Tab Tab y C-j
terminal_run "nothing selected (reading only), terminal" N O S U C H C-j
