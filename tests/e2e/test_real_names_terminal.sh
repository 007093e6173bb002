#!/usr/bin/env bash
# Real names in a real terminal: kvscan writes a listing and its long-name
# map for a tree with accented, CJK and invalid UTF-8 names, kvapply
# applies it, and kvbrowse's comments window (F2) shows each file's real
# path through ncursesw, the invalid byte escaped. Run under a locale that
# is not UTF-8, as cron and many shells have it.
set -euo pipefail
source "$KV_SOURCE_DIR/tests/e2e/lib.sh"
e2e_init

bin=$KV_BINARY_DIR
tree="$E2E_DIR/tree"
work="$E2E_DIR/history"
mkdir -p "$tree/photos été" "$work"
echo one >"$tree/photos été/日本.txt"
echo two >"$tree/photos été/bad$(printf '\377').txt"
cd "$work"
[ -f "$bin/help/KV.HLP" ] && cp "$bin/help/KV.HLP" .

"$bin/scan/kvscan" -o RUN.TXT "$tree" 2>scan.err || e2e_fail "kvscan: $(cat scan.err)"
"$bin/apply/kvapply" RUN.TXT </dev/null >/dev/null 2>&1 || e2e_fail "kvapply"

# The list in file order: BAD?????.TXT, then the CJK name's alias.
e2e_start -e LANG=C -e LC_ALL=C "$work" "$bin/browse/kvbrowse" RUN.TXT
e2e_wait_for "*** Top Of Database ***"
e2e_send F2
e2e_wait_for "[ Enter/Change comments below ]"
e2e_wait_for "Real:"
e2e_row 20 | grep -qF "Real:   $tree/photos été/bad\\xFF.txt" ||
  e2e_fail "first file's real name: $(e2e_row 20)"
e2e_send Escape
e2e_wait_gone "[ Enter/Change comments below ]"
e2e_send Down
e2e_send F2
e2e_wait_for "[ Enter/Change comments below ]"
e2e_wait_for "日本.txt"
# The whole row: each CJK character takes two columns, so the window's
# right border stays in column 77.
value="$tree/photos été/日本.txt"
cells=$(($(LC_ALL=C.UTF-8 bash -c 'printf %s "${#1}"' _ "$value") + 2))
expected="  ║ Real:   $value$(printf '%*s' $((64 - cells)) '') ║"
row21=$(e2e_row 20)
case "$row21" in
  "$expected"*) ;;
  *) e2e_fail "second file's real name: \"$row21\", expected \"$expected\"" ;;
esac
e2e_send Escape
e2e_wait_gone "[ Enter/Change comments below ]"
e2e_send Escape
status=$(e2e_wait_exit)
e2e_check_sane
echo "real names in the terminal passed (status $status)"
