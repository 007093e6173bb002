#!/usr/bin/env bash
# kvscan as a Linux user runs it: the nightly road of the README (kvscan
# writes the listing into its own directory, kvapply runs there without a
# terminal), the summary at a terminal, no terminal codes without one, and
# a real full disk (a small tmpfs, when run as root).
set -euo pipefail
source "$KV_SOURCE_DIR/tests/e2e/lib.sh"
e2e_init
e2e_program kvscan scan/kvscan
e2e_program kvapply apply/kvapply

tree="$E2E_DIR/home"
lib="$E2E_DIR/var/lib/kv"
mkdir -p "$tree/ann/Documents/photos 2024" "$tree/bob/.config" "$lib"
echo "letter" >"$tree/ann/Documents/Letter to Bob.odt"
echo "jpeg" >"$tree/ann/Documents/photos 2024/IMG_0001.jpeg"
printf 'x' >"$tree/bob/.config/caf$(printf '\303\251').conf"
printf 'y' >"$tree/bob/bad$(printf '\377').bin"

totals() { grep -E '^      (Additions|Changes|Deletions):' "$1" | awk '{print $2}' | paste -sd/; }

apply_run() {  # <expected additions/changes/deletions>
  (cd "$lib" && "$kvapply" HOME.TXT </dev/null >"$E2E_DIR/apply.out" 2>"$E2E_DIR/apply.err") ||
    { cat "$E2E_DIR/apply.out" "$E2E_DIR/apply.err" >&2; e2e_fail "kvapply failed"; }
  [ "$(totals "$E2E_DIR/apply.out")" = "$1" ] ||
    { cat "$E2E_DIR/apply.out" >&2; e2e_fail "totals $(totals "$E2E_DIR/apply.out"), expected $1"; }
}

# Night 1: everything is new (the root's own files are not logged; here
# it has none).
"$kvscan" -o "$lib/HOME.TXT" "$tree" 2>"$E2E_DIR/scan.err" || e2e_fail "kvscan: $(cat "$E2E_DIR/scan.err")"
grep -q '^kvscan: 10 entries (6 directories, 4 files)' "$E2E_DIR/scan.err" || e2e_fail "summary: $(cat "$E2E_DIR/scan.err")"
! grep -q $'\e' "$E2E_DIR/scan.err" || e2e_fail "terminal codes without a terminal"
[ -s "$lib/HOME.LFN" ] || e2e_fail "no name map beside the listing"
ls -a "$lib" | grep -q '^\.HOME' && e2e_fail "a temporary file was left"
apply_run 10/0/0

# Night 2: nothing changed. Night 3: one change, one removal, one addition.
sleep 1
"$kvscan" -o "$lib/HOME.TXT" "$tree" 2>/dev/null
apply_run 0/0/0
sleep 1
echo "a longer letter" >"$tree/ann/Documents/Letter to Bob.odt"
rm "$tree/bob/bad"*
echo "new" >"$tree/ann/Documents/photos 2024/IMG_0002.jpeg"
"$kvscan" -o "$lib/HOME.TXT" "$tree" 2>/dev/null
apply_run 1/1/1
grep -q 'Letter to Bob.odt' "$lib/HOME.LFN" || e2e_fail "the map lost a name"
grep -q $'bad\\\\xFF\\.bin\|bad\xff.bin' "$lib/HOME.LFN" || e2e_fail "the map lost a deleted file's name"

# A real full disk: the listing does not fit a small filesystem.
if [ "$(id -u)" = 0 ] && mkdir -p "$E2E_DIR/small" && mount -t tmpfs -o size=64k kvscan-e2e "$E2E_DIR/small" 2>/dev/null; then
  for i in $(seq 1 1500); do : >"$tree/bob/a file with a long name $i"; done
  status=0
  "$kvscan" -o "$E2E_DIR/small/FULL.TXT" "$tree" 2>"$E2E_DIR/full.err" || status=$?
  left=$(ls -A "$E2E_DIR/small")
  umount "$E2E_DIR/small"
  [ "$status" = 1 ] || e2e_fail "a full disk ended with $status"
  grep -q 'No space left on device; nothing was written' "$E2E_DIR/full.err" || e2e_fail "full disk: $(cat "$E2E_DIR/full.err")"
  [ -z "$left" ] || e2e_fail "a full disk left files: $left"
fi

# At a terminal: the run ends with its summary on a line of its own.
e2e_start "$E2E_DIR" "$kvscan" -o "$E2E_DIR/TERM.TXT" "$tree"
status=$(e2e_wait_exit)
[ "$status" = 0 ] || e2e_fail "kvscan at a terminal ended with $status"
e2e_shows -E '^kvscan: [0-9]+ entries \(6 directories, [0-9]+ files\), ' ||
  e2e_fail "no summary line at the terminal"

echo "kvscan passed"
