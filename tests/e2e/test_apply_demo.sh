#!/usr/bin/env bash
# The scripted part of `make demo`: without a terminal every question takes
# its default, so examples/demo.sh applies the three sample runs on its own.
# Each run's totals are counted by hand from the listings in examples/:
#   run1  9 directories and 14 files outside root directories, all new
#   run2  7 files changed; C:\DOS\TEMP, SCRATCH.TMP, TETRIS.EXE gone;
#         Q3.DOC, D:\DATA\ARCHIVE, CUST1991.DBF new
#   run3  C:\DOS\TEMP, SCRATCH.TMP, TETRIS.EXE back; NOTES.TXT gone;
#         SWAP.PAR's size word became a size
set -euo pipefail
source "$KV_SOURCE_DIR/tests/e2e/lib.sh"
e2e_init
out="$E2E_DIR/demo.out"

status=0
bash "$KV_SOURCE_DIR/examples/demo.sh" "$KV_BINARY_DIR" </dev/null >"$out" 2>&1 || status=$?
[ "$status" = 0 ] || { cat "$out" >&2; e2e_fail "demo ended with status $status"; }

# The three totals blocks, in order, exactly as kvapply writes them.
expected=$(printf '%s\n' \
  "Additions:      23" "Changes:        0" "Deletions:      0" "Total On File:  24" \
  "Additions:      3" "Changes:        7" "Deletions:      3" "Total On File:  37" \
  "Additions:      3" "Changes:        1" "Deletions:      1" "Total On File:  42")
actual=$(grep -E '^      (Additions|Changes|Deletions|Total On File):' "$out" | sed 's/^      //')
[ "$actual" = "$expected" ] || { cat "$out" >&2; e2e_fail "totals differ: $actual"; }
[ "$(grep -c '^Totals of application of TALLIMORE run:$' "$out")" = 3 ] || e2e_fail "three totals headings"

for ext in D01 D02 D03 X11 X12 X21 X31; do
  [ -s "$KV_BINARY_DIR/demo/TALLY.$ext" ] || e2e_fail "TALLY.$ext missing"
done
# Without a terminal the width is the largest path of run1 (C:\WORK\REPORTS,
# 15 characters, so the smallest width, 16): record length 71 + 16.
length=$(od -An -tu2 -j8 -N2 "$KV_BINARY_DIR/demo/TALLY.D01" | tr -d ' ')
[ "$length" = 87 ] || e2e_fail "record length $length"
echo "demo passed"
