#!/usr/bin/env bash
# A terminal that goes away while kvbrowse waits for a key: the program ends
# through its abort path and frees the history, even when SIGHUP never
# reaches it (blocked here, as a program started with SIGHUP blocked would
# have it). Before, kvbrowse spun on the dead terminal for ever, holding the
# history's lock, so the next night's kvapply was refused.
set -euo pipefail
source "$KV_SOURCE_DIR/tests/e2e/lib.sh"
e2e_init
command -v python3 >/dev/null || e2e_fail "python3 is not installed"

e2e_program kvbrowse browse/kvbrowse
e2e_program kvexport export/kvexport
work="$E2E_DIR/work"
e2e_sample_history "$work" run3

e2e_start "$work" python3 -c \
  'import os, signal, sys; signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGHUP}); os.execv(sys.argv[1], sys.argv[1:])' \
  "$kvbrowse" TALLY.TXT
e2e_wait_for "Base File:"
pid=$(pgrep -f "^$kvbrowse TALLY.TXT$") || e2e_fail "kvbrowse is not running"

tmux -L "$E2E_SOCKET" kill-server
for _ in $(seq 1 100); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  kill -9 "$pid"
  e2e_fail "kvbrowse still runs 10 s after its terminal went away"
fi
(cd "$work" && "$kvexport" --space TALLY.TXT > /dev/null) || e2e_fail "the history is still held after kvbrowse ended"
echo "terminal hang-up passed"
