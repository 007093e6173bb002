#!/usr/bin/env bash
# kvbrowse on the whole terminal: at 120 x 40 and 200 x 50 the list shows
# more lines and more of each path, the legend on the last row; a resize
# while it runs lays the list out again (longer paths when it grows); a
# terminal shrunk below 80 x 25 leaves it running, and it still ends with
# the terminal restored.
set -euo pipefail
source "$KV_SOURCE_DIR/tests/e2e/lib.sh"
e2e_init

bin="$KV_BINARY_DIR"
work="$E2E_DIR/work"
tree="$E2E_DIR/tree"
deep="$tree/alphaaaa/bravoooo/charlieee/deltaaaa/echooooo/foxtrott/golfffff"
mkdir -p "$work" "$deep"
for i in $(seq -w 1 60); do echo "file $i" >"$deep/f$i.txt"; done
"$bin/scan/kvscan" -o "$work/TREE.TXT" "$tree" >/dev/null 2>&1 || e2e_fail "kvscan failed"
"$bin/apply/kvapply" --width 100 "$work/TREE.TXT" </dev/null >/dev/null 2>&1 || e2e_fail "kvapply failed"

# The list lines (rows 6 up to the end marker's row) that show a file.
listed_lines() { e2e_capture | sed -n "7,$(($1 - 2))p" | grep -ac " TXT " || true; }
# The Path column of the first list line: from column 70 to the right edge.
path_shown() { e2e_row 6 | cut -c71- | sed 's/ *$//'; }

declare -A lines_at=([80x25]=17 [120x40]=32 [200x50]=42)
for size in 80x25 120x40 200x50; do
  cols=${size%x*} rows=${size#*x}
  e2e_start -x "$cols" -y "$rows" "$work" "$bin/browse/kvbrowse" TREE.TXT
  e2e_wait_for "*** Top Of Database ***"
  e2e_expect_eq "$(listed_lines "$rows")" "${lines_at[$size]}" "list lines at $size"
  e2e_row $((rows - 1)) | grep -qF "[ESC]=Quit" || e2e_fail "no legend on the last row at $size"
  # The Path column: 10 characters at 80 columns, every extra column more.
  path=$(path_shown)
  case $size in
    200x50) [ "${#path}" -gt 50 ] || e2e_fail "only ${#path} path characters at $size: '$path'" ;;
    *) e2e_expect_eq "${#path}" "$((cols - 70))" "path characters at $size" ;;
  esac
  if [ "$size" = 120x40 ]; then
    # The help window keeps its place relative to the screen: centred.
    e2e_send F1
    e2e_wait_for "[ Help ]"
    # Its corner, at (3, 8) on 80 x 25, moves by half the extra rows and
    # columns (the list's text before it is ASCII).
    before_corner=$(e2e_row $((3 + 7)) | sed 's/┌.*//')
    e2e_expect_eq "${#before_corner}" $((8 + 20)) "help window's corner at $size"
    e2e_send Escape
    e2e_wait_gone "[ Help ]"
  fi
  e2e_send Escape
  e2e_expect_eq "$(e2e_wait_exit)" 1 "status after Esc at $size"
  e2e_check_sane
  e2e_stop
done

# Resizes while it runs.
e2e_start "$work" "$bin/browse/kvbrowse" TREE.TXT
e2e_wait_for "*** Top Of Database ***"
short=$(path_shown)
e2e_expect_eq "${#short}" 10 "path characters at 80 x 25"
tmux -L "$E2E_SOCKET" resize-window -t e2e -x 200 -y 50
e2e_wait_for "*** Top Of Database ***"
end=$((SECONDS + E2E_TIMEOUT))
until [ "$(listed_lines 50)" = 42 ]; do
  [ $SECONDS -le $end ] || e2e_fail "the list was not laid out again at 200 x 50"
  sleep 0.1
done
long=$(path_shown)
[ "${#long}" -gt 10 ] || e2e_fail "no longer path after the resize: '$long'"
[ "${long:0:10}" = "$short" ] || e2e_fail "another path after the resize: '$long' for '$short'"
e2e_row 49 | grep -qF "[ESC]=Quit" || e2e_fail "no legend on the last row after the resize"
# Smaller than 80 x 25: the screen is cut off, the program goes on.
tmux -L "$E2E_SOCKET" resize-window -t e2e -x 60 -y 20
sleep 0.5
[ ! -f "$E2E_STATUS" ] || e2e_fail "kvbrowse ended in a small terminal: status $(cat "$E2E_STATUS")"
tmux -L "$E2E_SOCKET" resize-window -t e2e -x 80 -y 25
end=$((SECONDS + E2E_TIMEOUT))
until [ "$(listed_lines 25)" = 17 ] && e2e_row 24 | grep -qF "[ESC]=Quit"; do
  [ $SECONDS -le $end ] || e2e_fail "the list was not laid out again at 80 x 25"
  sleep 0.1
done
e2e_send Escape
e2e_expect_eq "$(e2e_wait_exit)" 1 "status after Esc"
e2e_check_sane
echo "whole terminal passed"
