# Helpers for end-to-end tests in a real terminal: a detached 80 x 25 tmux
# session on a private socket, keys sent with send-keys, the screen read
# with capture-pane. Every wait has a timeout; the server is always killed.
#
#   source "$KV_SOURCE_DIR/tests/e2e/lib.sh"
#   e2e_init                         # scratch dir in $E2E_DIR, cleanup on exit
#   e2e_start "$dir" kvapply RUN1.TXT
#   e2e_wait_for "Base File:"        # e2e_wait_gone for the opposite
#   e2e_send Escape
#   status=$(e2e_wait_exit)          # the program's exit status
#   e2e_check_sane                   # the terminal is cooked again
#   e2e_stop                         # kill the session (before the next start)

E2E_TIMEOUT=${E2E_TIMEOUT:-20}

e2e_fail() {
  echo "FAIL: $*" >&2
  if [ -n "${E2E_SOCKET:-}" ] && tmux -L "$E2E_SOCKET" has-session 2>/dev/null; then
    echo "---- screen ----" >&2
    tmux -L "$E2E_SOCKET" capture-pane -p -t e2e >&2 2>/dev/null
    echo "----------------" >&2
  fi
  exit 1
}

# The server may be gone already (e2e_stop); that is no failure.
e2e_cleanup() {
  if [ -n "${E2E_SOCKET:-}" ]; then tmux -L "$E2E_SOCKET" kill-server 2>/dev/null || true; fi
  if [ -n "${E2E_DIR:-}" ]; then rm -rf "$E2E_DIR"; fi
  return 0
}

e2e_init() {
  : "${KV_BINARY_DIR:?KV_BINARY_DIR must name the build directory}"
  : "${KV_SOURCE_DIR:?KV_SOURCE_DIR must name the source directory}"
  command -v tmux >/dev/null || e2e_fail "tmux is not installed"
  E2E_DIR=$(mktemp -d "${TMPDIR:-/tmp}/kv-e2e.XXXXXX")
  E2E_SOCKET="kv-e2e-$$-$RANDOM"
  E2E_STATUS="$E2E_DIR/.status"
  E2E_STTY="$E2E_DIR/.stty"
  trap e2e_cleanup EXIT
}

# e2e_start [-x cols] [-y rows] [-e NAME=VALUE]... <directory> <command> [args...]
# Runs the command in the directory in a fresh session (default 80 x 25,
# TERM=tmux-256color, no status line). Its exit status goes to
# $E2E_STATUS and `stty -a` of the terminal after it to $E2E_STTY.
e2e_start() {
  local cols=80 rows=25 envs=()
  while [ $# -gt 0 ]; do
    case "$1" in
      -x) cols=$2; shift 2 ;;
      -y) rows=$2; shift 2 ;;
      -e) envs+=("$2"); shift 2 ;;
      *) break ;;
    esac
  done
  local dir=$1; shift
  rm -f "$E2E_STATUS" "$E2E_STTY"
  local cmd
  cmd=$(printf '%q ' env TERM=tmux-256color "${envs[@]}" "$@")
  local script="$cmd; echo \$? > $(printf '%q' "$E2E_STATUS.tmp"); stty -a > $(printf '%q' "$E2E_STTY") 2>&1; mv $(printf '%q' "$E2E_STATUS.tmp") $(printf '%q' "$E2E_STATUS"); exec sleep 600"
  # The session starts on an idle pane so that the status line is off and
  # the size settled before the program looks at its terminal.
  local try
  for try in 1 2 3 4 5; do
    tmux -L "$E2E_SOCKET" -f /dev/null new-session -d -s e2e -x "$cols" -y "$rows" "sleep 600" \
      2>/dev/null && break
    [ $try = 5 ] && e2e_fail "tmux could not start"
    sleep 0.5  # a server from the previous step may still be going away
  done
  tmux -L "$E2E_SOCKET" set-option -g status off >/dev/null
  tmux -L "$E2E_SOCKET" respawn-pane -k -t e2e -c "$dir" "$script" \
    || e2e_fail "tmux could not start the program"
}

# Resizes the terminal to <cols> x <rows>; the program gets SIGWINCH.
e2e_resize() {
  tmux -L "$E2E_SOCKET" resize-window -t e2e -x "$1" -y "$2"
}

# Sends keys (tmux key names or literal text).
e2e_send() {
  tmux -L "$E2E_SOCKET" send-keys -t e2e "$@"
}

# Sends literal text.
e2e_type() {
  tmux -L "$E2E_SOCKET" send-keys -t e2e -l "$1"
}

# The screen as text (e2e_capture -e: with colour escapes).
e2e_capture() {
  tmux -L "$E2E_SOCKET" capture-pane -p -t e2e "$@"
}

# e2e_shows [grep options] <text>: true when the screen shows the text, a
# fixed string unless options say otherwise (-xF a whole line, -E a
# pattern). The screen is read whole before grep looks at it: under
# pipefail, grep -q leaving a pipe early could make tmux's write fail and a
# shown text read as absent.
e2e_shows() {
  local screen options=("${@:1:$#-1}")
  [ ${#options[@]} -gt 0 ] || options=(-F)
  screen=$(e2e_capture) || return 1
  grep -q "${options[@]}" -- "${@: -1}" <<<"$screen"
}

# Waits until the screen contains the text (fixed string).
e2e_wait_for() {
  local text=$1 limit=${2:-$E2E_TIMEOUT}
  local end=$((SECONDS + limit))
  while [ $SECONDS -le $end ]; do
    e2e_shows "$text" && return 0
    sleep 0.1
  done
  e2e_fail "timed out waiting for \"$text\""
}

# Waits until the screen no longer contains the text (fixed string).
e2e_wait_gone() {
  local text=$1 limit=${2:-$E2E_TIMEOUT}
  local end=$((SECONDS + limit))
  while [ $SECONDS -le $end ]; do
    e2e_shows "$text" || return 0
    sleep 0.1
  done
  e2e_fail "still showing \"$text\""
}

# One screen row as text (rows count from 0).
e2e_row() {
  e2e_capture | sed -n "$(($1 + 1))p"
}

# Waits for the program to end and prints its exit status.
e2e_wait_exit() {
  local limit=${1:-$E2E_TIMEOUT}
  local end=$((SECONDS + limit))
  while [ $SECONDS -le $end ]; do
    if [ -f "$E2E_STATUS" ]; then
      cat "$E2E_STATUS"
      return 0
    fi
    sleep 0.1
  done
  e2e_fail "timed out waiting for the program to end"
}

# The terminal is back in cooked mode with echo after the program ended.
e2e_check_sane() {
  [ -f "$E2E_STTY" ] || e2e_fail "no terminal settings recorded"
  grep -qE '(^| )icanon( |$)' "$E2E_STTY" || e2e_fail "terminal left without icanon: $(cat "$E2E_STTY")"
  grep -qE '(^| )echo( |$)' "$E2E_STTY" || e2e_fail "terminal left without echo: $(cat "$E2E_STTY")"
  grep -qE '(^| )icrnl( |$)' "$E2E_STTY" || e2e_fail "terminal left without icrnl: $(cat "$E2E_STTY")"
}

# Ends the session (the next e2e_start makes a new one). A server already
# gone is no failure: under set -e a failing kill-server would end the
# script here, silently and with status 1.
e2e_stop() {
  tmux -L "$E2E_SOCKET" kill-server 2>/dev/null || true
  local i
  for i in $(seq 50); do
    tmux -L "$E2E_SOCKET" has-session 2>/dev/null || break
    sleep 0.1
  done
  return 0
}

# Asserts equality with a message.
e2e_expect_eq() {
  [ "$1" = "$2" ] || e2e_fail "$3: expected \"$2\", got \"$1\""
}

# e2e_program <variable> <path>: sets the variable to the built program
# $KV_BINARY_DIR/<path>, failing when it is not there.
e2e_program() {
  local _e2e_exe="$KV_BINARY_DIR/$2"
  [ -x "$_e2e_exe" ] || e2e_fail "no $(basename "$2") at $_e2e_exe"
  printf -v "$1" "%s" "$_e2e_exe"
}

# e2e_sample_history <dir> [runs...]: TALLY.TXT's history in <dir>, built by
# kvapply without a terminal from the sample runs (default run1 run2 run3).
e2e_sample_history() {
  local dir=$1; shift
  local kvapply run runs=("$@")
  [ ${#runs[@]} -gt 0 ] || runs=(run1 run2 run3)
  e2e_program kvapply apply/kvapply
  mkdir -p "$dir"
  for run in "${runs[@]}"; do
    cp "$KV_SOURCE_DIR/examples/$run/TALLY.TXT" "$dir/TALLY.TXT"
    (cd "$dir" && "$kvapply" TALLY.TXT </dev/null >/dev/null 2>&1) || e2e_fail "kvapply $run failed"
  done
  [ -f "$dir/TALLY.D01" ] || e2e_fail "no history built"
}
