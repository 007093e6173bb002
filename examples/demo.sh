#!/usr/bin/env bash
# The demo of `make demo`: applies the three sample runs of examples/ one
# after another, as the scanner leaves them (always under the same base
# file name, TALLY.TXT), to a history in a scratch directory of the build
# tree, then shows that history.
#
#   bash examples/demo.sh <build dir>
#
# In a terminal kvapply asks its questions there: the first run offers to
# build the history (Enter: yes) and to choose the path width (the arrows,
# then Enter). Without a terminal every question takes its default.
set -euo pipefail
build=$(cd "${1:?usage: demo.sh <build dir>}" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
kvapply="$build/apply/kvapply"
kvbrowse="$build/browse/kvbrowse"
[ -x "$kvapply" ] || { echo "kvapply is not built in $build" >&2; exit 1; }

scratch="$build/demo"
rm -rf "$scratch"
mkdir -p "$scratch"
cd "$scratch"
interactive=0
[ -t 0 ] && [ -t 1 ] && interactive=1

pause() {
  if [ "$interactive" = 1 ]; then
    read -r -p "Press Enter to go on. " _
  fi
}

for run in run1 run2 run3; do
  cp "$source_dir/examples/$run/TALLY.TXT" TALLY.TXT
  echo
  echo "=== Applying examples/$run/TALLY.TXT ($(head -c 66 TALLY.TXT | cut -c 27-50))"
  status=0
  "$kvapply" TALLY.TXT || status=$?
  if [ "$status" != 0 ]; then
    echo "kvapply ended with status $status; the demo stops here." >&2
    exit "$status"
  fi
  pause
done

echo
echo "The history of TALLY.TXT is in $scratch:"
ls -l TALLY.D0? TALLY.X??
if [ -x "$kvbrowse" ] && [ "$interactive" = 1 ]; then
  [ -f "$build/help/KV.HLP" ] && cp "$build/help/KV.HLP" .
  echo "Starting kvbrowse on it (Esc ends it)."
  pause
  "$kvbrowse" TALLY.TXT || true
elif [ -x "$kvbrowse" ]; then
  echo "(kvbrowse needs a terminal: run it there with  cd $scratch && $kvbrowse TALLY.TXT)"
fi
