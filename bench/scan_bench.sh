#!/usr/bin/env bash
# kvscan against the floor of its two modes, on the same tree in one run
# with a warm cache:
#   metadata  kvscan --quick   against  find TREE -printf '%s %T@ %p\n'
#   content   kvscan           against  cat of every file (through xargs)
# Goals: --quick within 1.5x of find, the full scan within 1.2x of cat.
# The tree is read once by each command before timing, so the page cache
# holds it (it must fit in memory for the figures to mean "warm").
#
#   bash bench/scan_bench.sh <build dir> [tree]      (tree: $KV_SCAN_TREE or /usr)
set -euo pipefail
build=$(cd "${1:?usage: scan_bench.sh <build-dir> [tree]}" && pwd)
tree=${2:-${KV_SCAN_TREE:-/usr}}
kvscan="$build/scan/kvscan"
[ -x "$kvscan" ] || { echo "no $kvscan" >&2; exit 1; }
[ -d "$tree" ] || { echo "no directory $tree" >&2; exit 1; }
scratch="$build/scan-bench"
rm -rf "$scratch"
mkdir -p "$scratch"

find_metadata() { find "$tree" -printf '%s %T@ %p\n' >/dev/null 2>&1 || true; }
cat_content() { find "$tree" -type f -print0 2>/dev/null | xargs -0 cat >/dev/null 2>&1 || true; }
# kvscan ends with 1 when some entries could not be listed (too deep,
# unreadable); that is a result, not a failure of the benchmark.
scan_quick() { "$kvscan" --quick -o "$scratch/QUICK.TXT" "$tree" 2>"$scratch/quick.err" || [ $? = 1 ]; }
scan_full() { "$kvscan" -o "$scratch/FULL.TXT" "$tree" 2>"$scratch/full.err" || [ $? = 1 ]; }

seconds() {  # <command...>: wall-clock seconds of one run
  local start end
  start=$(date +%s.%N)
  "$@"
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}

for warm in find_metadata cat_content scan_quick scan_full; do "$warm"; done
echo "tree $tree: $(grep -c -E '^D|^..F' "$scratch/QUICK.TXT" || true) entries, $(du -sh "$tree" 2>/dev/null | cut -f1)"

report() {  # <label> <ours> <floor> <floor label> <goal>
  awk -v l="$1" -v o="$2" -v f="$3" -v fl="$4" -v g="$5" 'BEGIN {
    r = f > 0 ? o / f : 0
    printf "%-8s kvscan %7.2f s   %-5s %7.2f s   ratio %5.2f   goal %.1fx %s\n",
           l, o, fl, f, r, g, (r <= g ? "met" : "MISSED") }'
}
find_s=$(seconds find_metadata)
quick_s=$(seconds scan_quick)
cat_s=$(seconds cat_content)
full_s=$(seconds scan_full)
report metadata "$quick_s" "$find_s" find 1.5
report content "$full_s" "$cat_s" cat 1.2
grep -h ' entries (' "$scratch/quick.err" "$scratch/full.err" | sed 's/^/  /'
