#!/usr/bin/env bash
# kvapply at a terminal against kvapply without one, on the same runs: the
# first and the next apply of a generated listing, run in a detached tmux
# terminal (80 x 25) and headless, interleaved, `reps` times; medians of
# the wall time. At a terminal kvapply shows every entry as it goes and
# polls the keyboard between entries: the screen is drawn at most every
# 40 ms, so the two should be close. The first apply at a terminal also
# waits up to 0.02 s for each of its two questions (answered with Enter).
#
#   bash bench/apply_terminal_bench.sh <build dir> [entries] [reps]
set -euo pipefail
build=$(cd "${1:?usage: apply_terminal_bench.sh <build-dir> [entries] [reps]}" && pwd)
entries=${2:-200000}
reps=${3:-3}
kvapply="$build/apply/kvapply"
generator="$build/bench/gen_listing"
for tool in "$kvapply" "$generator"; do
  [ -x "$tool" ] || { echo "no $tool (configure with -DKV_BENCH=ON)" >&2; exit 1; }
done
command -v tmux >/dev/null || { echo "tmux is needed" >&2; exit 1; }

scratch="$build/apply-terminal-bench"
rm -rf "$scratch"
mkdir -p "$scratch"
cd "$scratch"
"$generator" "$entries" FIRST.TXT NEXT.TXT >/dev/null
session="kvbench$$"
socket="$scratch/tmux.sock"
trap 'tmux -S "$socket" kill-server 2>/dev/null || true' EXIT

# <listing> <where>: applies the listing to a fresh history (FIRST) or to
# the one the first run left (NEXT); prints the wall seconds.
run() {
  [ "$1" = FIRST.TXT ] && rm -f BENCH.D0? BENCH.X?? BENCH.JNL BENCH.LCK
  [ "$1" = NEXT.TXT ] && cp first/BENCH.* .
  cp "$1" BENCH.TXT
  rm -f done.txt
  if [ "$2" = terminal ]; then
    # The new history's questions take their defaults (Enter) at a terminal too.
    tmux -S "$socket" new-session -d -s "$session" -x 80 -y 25 \
      "cd '$scratch' && /usr/bin/time -f %e -o done.tmp '$kvapply' BENCH.TXT; mv done.tmp done.txt"
    while [ ! -f done.txt ]; do
      tmux -S "$socket" send-keys -t "$session" Enter 2>/dev/null || true
      sleep 0.02
    done
  else
    /usr/bin/time -f %e -o done.txt "$kvapply" BENCH.TXT </dev/null >/dev/null 2>&1
  fi
  cat done.txt
  if [ "$1" = FIRST.TXT ]; then mkdir -p first && cp BENCH.D0? BENCH.X?? first/; fi
}

declare -A wall
for rep in $(seq 1 "$reps"); do
  for where in terminal headless; do
    for listing in FIRST.TXT NEXT.TXT; do
      w=$(run "$listing" "$where")
      wall[$where.$listing]+="$w "
      printf 'rep %d  %-8s %-9s wall %6.2f s  load %s\n' "$rep" "$where" "${listing%.TXT}" "$w" "$(cut -d' ' -f1 /proc/loadavg)"
    done
  done
done
median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
echo
echo "kvapply at a terminal and headless: $entries entries, medians of $reps"
for listing in FIRST.TXT NEXT.TXT; do
  t=$(echo "${wall[terminal.$listing]}" | median)
  h=$(echo "${wall[headless.$listing]}" | median)
  printf '%-6s terminal %6.2f s  headless %6.2f s  ratio %s\n' "${listing%.TXT}" "$t" "$h" \
    "$(awk -v a="$t" -v b="$h" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }')"
done
