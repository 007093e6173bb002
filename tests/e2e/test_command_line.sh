#!/usr/bin/env bash
# The programs' command line as a user meets it: --help and --version on
# standard output with status 0; an unknown option, an option without its
# value or a --width outside 16-130 as one line on standard error with
# status 2 and nothing else (no banner, no screen, no history); "--" before
# a base file name that starts with '-'; --width choosing the width of a
# history built without a terminal.
set -euo pipefail
source "$KV_SOURCE_DIR/tests/e2e/lib.sh"
e2e_init

declare -A program=(
  [kvapply]="$KV_BINARY_DIR/apply/kvapply"
  [kvbrowse]="$KV_BINARY_DIR/browse/kvbrowse"
  [kvreport]="$KV_BINARY_DIR/report/kvreport"
  [kvcheck]="$KV_BINARY_DIR/maint/kvcheck"
  [kvmaint]="$KV_BINARY_DIR/maint/kvmaint"
  [kvscan]="$KV_BINARY_DIR/scan/kvscan"
  [kvexport]="$KV_BINARY_DIR/export/kvexport"
)
for name in "${!program[@]}"; do
  [ -x "${program[$name]}" ] || e2e_fail "no $name at ${program[$name]}"
done
version=$(sed -nE 's/^project\(kvhistory VERSION ([0-9.]+).*/\1/p' "$KV_SOURCE_DIR/CMakeLists.txt")
[ -n "$version" ] || e2e_fail "no project version in CMakeLists.txt"

work="$E2E_DIR/work"
mkdir -p "$work"
cp "$KV_SOURCE_DIR/examples/run1/TALLY.TXT" "$work/TALLY.TXT"
out="$E2E_DIR/out"
err="$E2E_DIR/err"

# runs a program without a terminal in $work; sets $status, $out and $err.
run() {
  status=0
  (cd "$work" && "$@" </dev/null >"$out" 2>"$err") || status=$?
}

# The run ended with status 2 and wrote exactly one line, on standard error.
expect_refusal() {
  local what=$1 line=$2
  e2e_expect_eq "$status" 2 "$what: status"
  [ ! -s "$out" ] || e2e_fail "$what: standard output not empty: $(cat "$out")"
  e2e_expect_eq "$(cat "$err")" "$line" "$what: standard error"
}

no_history() {
  local files
  files=$(cd "$work" && ls -- *.D0? *.X?? 2>/dev/null || true)
  [ -z "$files" ] || e2e_fail "$1: a history was made: $files"
}

for name in kvapply kvbrowse kvreport kvcheck kvmaint kvscan kvexport; do
  exe=${program[$name]}
  for help in --help -h; do
    run "$exe" "$help"
    e2e_expect_eq "$status" 0 "$name $help: status"
    [ ! -s "$err" ] || e2e_fail "$name $help wrote to standard error: $(cat "$err")"
    e2e_expect_eq "$(head -n 1 "$out" | cut -d' ' -f1-3)" "Usage: $name [OPTION]..." "$name $help: first line"
    for word in --help --version; do
      grep -qF -- "$word" "$out" || e2e_fail "$name $help does not list $word"
    done
  done
  run "$exe" --version
  e2e_expect_eq "$status" 0 "$name --version: status"
  e2e_expect_eq "$(cat "$out")" "$name (KV history) $version" "$name --version"
  run "$exe" --bogus TALLY.TXT
  expect_refusal "$name --bogus" "$name: unknown option '--bogus'; try '$name --help'"
done

# What each full-screen program's help names: its arguments and environment.
for name in kvapply kvbrowse kvreport; do
  run "${program[$name]}" --help
  for word in BASEFILE RETURN-PROGRAM NO_COLOR TERM PATH; do
    grep -qF -- "$word" "$out" || e2e_fail "$name --help does not name $word"
  done
done
run "${program[kvreport]}" --help
grep -qF KVPRINTER "$out" || e2e_fail "kvreport --help does not name KVPRINTER"
run "${program[kvapply]}" --help
grep -qE -- '--width N +path width \(16-130\)' "$out" || e2e_fail "kvapply --help does not explain --width"
grep -qF -- 'kvmaint --width' "$out" || e2e_fail "kvapply --help does not name kvmaint for a later width"

# --- kvapply --width: refused values draw nothing and build nothing ------
kvapply=${program[kvapply]}
run "$kvapply" --width
expect_refusal "--width without a value" "kvapply: option '--width' needs a value; try 'kvapply --help'"
for value in 15 131 abc "" 4x 1000 -20; do
  run "$kvapply" --width "$value" TALLY.TXT
  expect_refusal "--width '$value'" \
    "kvapply: option '--width' takes a number from 16 to 130, not '$value'; try 'kvapply --help'"
  no_history "--width '$value'"
done

# In a terminal: the one line and nothing drawn, the terminal left as it was.
e2e_start "$work" "$kvapply" --width 200 TALLY.TXT
status=$(e2e_wait_exit)
e2e_expect_eq "$status" 2 "--width 200 in a terminal: status"
screen=$(e2e_capture -J | sed '/^$/d')
e2e_expect_eq "$screen" \
  "kvapply: option '--width' takes a number from 16 to 130, not '200'; try 'kvapply --help'" \
  "--width 200 in a terminal: the screen"
e2e_check_sane
e2e_stop
no_history "--width 200 in a terminal"

# --- a history built without a terminal at the width asked for ----------
run "$kvapply" --width 100 TALLY.TXT
e2e_expect_eq "$status" 0 "kvapply --width 100: status ($(cat "$err"))"
# NAME.D01's header: the record length (71 + width) at offset 8.
e2e_expect_eq "$(od -An -tu2 -j8 -N2 "$work/TALLY.D01" | tr -d ' ')" 171 "record length of width 100"

# --- "--" ends the options: a base file named -RUN.TXT -------------------
cp "$work/TALLY.TXT" "$work/-RUN.TXT"
run "$kvapply" -- -RUN.TXT
e2e_expect_eq "$status" 0 "kvapply -- -RUN.TXT: status ($(cat "$err"))"
[ -f "$work/-RUN.D01" ] || e2e_fail "kvapply -- -RUN.TXT built no history"
grep -qF "Totals of application of TALLIMORE run:" "$out" || e2e_fail "kvapply -- -RUN.TXT: no totals"
run "$kvapply" -RUN.TXT
expect_refusal "kvapply -RUN.TXT" "kvapply: unknown option '-R'; try 'kvapply --help'"

# kvcheck takes the same rules: its files after the options.
run "${program[kvcheck]}" -- TALLY.D01 TALLY.X11 TALLY.X12
e2e_expect_eq "$status" 0 "kvcheck -- TALLY.D01 ...: status ($(cat "$out"))"
run "${program[kvcheck]}"
expect_refusal "kvcheck without a file" "kvcheck: no NAME or RECORD-FILE given; try 'kvcheck --help'"

# kvmaint: a bad command line is one line and changes nothing.
cp "$work/TALLY.D01" "$E2E_DIR/TALLY.D01.before"
run "${program[kvmaint]}" TALLY
expect_refusal "kvmaint without an operation" \
  "kvmaint: no operation given (--width, --before or --rebuild-indexes); try 'kvmaint --help'"
run "${program[kvmaint]}" --width 40
expect_refusal "kvmaint without a NAME" "kvmaint: no history NAME given; try 'kvmaint --help'"
run "${program[kvmaint]}" --width 131 TALLY
expect_refusal "kvmaint --width 131" \
  "kvmaint: option '--width' takes a number from 16 to 130, not '131'; try 'kvmaint --help'"
run "${program[kvmaint]}" --before 1992-02-30 TALLY
expect_refusal "kvmaint --before 1992-02-30" \
  "kvmaint: option '--before' takes a date as YYYY-MM-DD or MM/DD/YYYY, not '1992-02-30'; try 'kvmaint --help'"
run "${program[kvmaint]}" --rebuild-indexes --width 40 TALLY
expect_refusal "kvmaint --rebuild-indexes --width 40" \
  "kvmaint: --rebuild-indexes goes alone; try 'kvmaint --help'"
cmp -s "$work/TALLY.D01" "$E2E_DIR/TALLY.D01.before" || e2e_fail "a refused kvmaint changed TALLY.D01"
[ ! -e "$work/TALLY.REBUILD" ] || e2e_fail "a refused kvmaint left TALLY.REBUILD"

# kvscan takes its options among its directories too.
mkdir -p "$work/tree"
echo x >"$work/tree/F"
run "${program[kvscan]}" tree -o SCAN.TXT --quick
e2e_expect_eq "$status" 0 "kvscan tree -o SCAN.TXT --quick: status ($(cat "$err"))"
[ -s "$work/SCAN.TXT" ] || e2e_fail "kvscan wrote no SCAN.TXT"
run "${program[kvscan]}"
expect_refusal "kvscan without a directory" "kvscan: no directory to scan; try 'kvscan --help'"
