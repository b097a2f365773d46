# The tmux harness of the end-to-end tests, the terminal tests, the reliability rounds and the benchmarks,
# sourced by each: a private server on a socket of its own, its config (no status line, TERM pinned), the
# pinned environment, captures, waits for a condition with a bound, and the end of all it started.
# Use: tmux_harness_start NAME WORKDIR [CONFIG_LINE...], or tmux_harness_temp NAME [CONFIG_LINE...] in a
# temporary directory of its own; then T (tmux on that server), pane_grep, tmux_wait. Functions named in
# TMUX_HARNESS_ON_END run at the exit before the server goes.

# The environment every program under test runs in: terminal type, locale and time zone.
TMUX_PINNED_ENV=(TERM=tmux-256color LANG=C.UTF-8 LC_ALL=C.UTF-8 TZ=UTC)
TMUX_HARNESS_ON_END=()

# Writes the config into WORKDIR and ends the server (and what the caller registered) at the exit, a
# failing exit included.
tmux_harness_start() {
  TMUX_HARNESS_SOCK=kz-$1-$$
  TMUX_HARNESS_CONF=$2/tmux.conf
  shift 2
  {
    printf 'set -g status off\nset -g default-terminal tmux-256color\n'
    if (($#)); then printf '%s\n' "$@"; fi
  } >"$TMUX_HARNESS_CONF"
  trap tmux_harness_end EXIT
}

# Starts in a fresh temporary directory, TMUX_HARNESS_DIR, removed at the exit (kept and named when
# TMUX_HARNESS_KEEP is set).
tmux_harness_temp() {
  TMUX_HARNESS_DIR=$(mktemp -d)
  tmux_harness_start "$1" "$TMUX_HARNESS_DIR" "${@:2}"
  TMUX_HARNESS_ON_END+=(tmux_harness_remove_dir)
}
tmux_harness_remove_dir() {
  if [[ -n ${TMUX_HARNESS_KEEP:-} ]]; then
    echo "kept $TMUX_HARNESS_DIR" >&2
  else
    rm -rf "$TMUX_HARNESS_DIR"
  fi
}

tmux_harness_end() {
  local f
  for f in "${TMUX_HARNESS_ON_END[@]}"; do "$f" || true; done
  T kill-server 2>/dev/null || true
}

# tmux_end_pids PROGRAM FILE...: kills each process whose pid stands in the files and whose command line
# names PROGRAM, and its children (a tracer's program, a pager), so that nothing a run started outlives it.
tmux_end_pids() {
  local program=$1 pid
  shift
  for pid in $(cat "$@" 2>/dev/null | sort -u); do
    grep -qaF "$program" "/proc/$pid/cmdline" 2>/dev/null || continue
    pkill -KILL -P "$pid" 2>/dev/null || true
    kill -KILL "$pid" 2>/dev/null || true
  done
}

# tmux on the harness's server; kill-server, and a kill-session that ends the last session, return once
# the server is gone (tmux_end_server, tmux_end_session).
T() {
  if [[ ${1:-} == kill-server && $# == 1 ]]; then
    tmux_end_server
  elif [[ ${1:-} == kill-session ]]; then
    tmux_end_session "${@:2}"
  else
    tmux -L "$TMUX_HARNESS_SOCK" -f "$TMUX_HARNESS_CONF" "$@"
  fi
}

# Ends the server and returns once its process has ended: tmux's kill-server returns while the server is
# still on its way out, and a command given then (the next new-session) reaches the server that is going
# instead of starting a fresh one, and fails with "server exited unexpectedly". Under load that moment is
# long. What the client says while the server goes is of no account, only that it went. False when no
# server ran, or when it outlives 10 s.
tmux_end_server() {
  local pid
  pid=$(tmux -L "$TMUX_HARNESS_SOCK" -f "$TMUX_HARNESS_CONF" display-message -p '#{pid}' 2>/dev/null) || return 1
  tmux -L "$TMUX_HARNESS_SOCK" -f "$TMUX_HARNESS_CONF" kill-server 2>/dev/null
  tmux_wait 10 tmux_process_gone "$pid"
}
# Ends a session (the arguments of kill-session). The server goes with its last session, and then this
# returns only once its process has ended, for the reason tmux_end_server gives.
tmux_end_session() {
  local pid status=0
  pid=$(tmux -L "$TMUX_HARNESS_SOCK" -f "$TMUX_HARNESS_CONF" display-message -p '#{pid}' 2>/dev/null) || pid=
  tmux -L "$TMUX_HARNESS_SOCK" -f "$TMUX_HARNESS_CONF" kill-session "$@" || status=$?
  if [[ -n $pid ]] && ! tmux -L "$TMUX_HARNESS_SOCK" -f "$TMUX_HARNESS_CONF" has-session 2>/dev/null; then
    tmux_wait 10 tmux_process_gone "$pid" || true
  fi
  return "$status"
}
# Whether a process has ended (a zombie that nobody reaped yet has too).
tmux_process_gone() { [[ ! -e /proc/$1 ]] || grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null; }

# pane_grep TARGET GREP_ARGS...: whether the pane's text (trailing blanks kept) matches.
pane_grep() { T capture-pane -p -N -t "$1" | grep -q "${@:2}"; }

# pane_matches TARGET ROW PATTERN: whether a row of the pane (1-based; 0: any row) matches a grep -E
# pattern.
pane_matches() {
  if (($2 == 0)); then
    pane_grep "$1" -E -- "$3"
  else
    T capture-pane -p -N -t "$1" | sed -n "${2}p" | grep -qE -- "$3"
  fi
}

# pane_row_is_bar TARGET ROW: whether a row holds cells on blue, the editor's cursor bar.
pane_row_is_bar() { T capture-pane -p -e -t "$1" | sed -n "${2}p" | grep -qE '(\[|;)(44|48;5;4)(;|m)'; }

# tmux_wait SECONDS COMMAND...: true as soon as the command succeeds, false once SECONDS have passed
# without it; the bound is wall time, so a loaded machine gets the same time, not fewer tries. It looks
# again every TMUX_WAIT_POLL seconds (0.05).
tmux_wait() {
  local t=$EPOCHREALTIME
  local deadline=$((${t%.*} + $1))
  shift
  while :; do
    "$@" && return 0
    t=$EPOCHREALTIME
    ((${t%.*} < deadline)) || return 1
    sleep "${TMUX_WAIT_POLL:-0.05}"
  done
}

# pane_looks TARGET: the pane's picture as each cell looks: its character, and before each change of
# look the look as [foreground/background], the foreground "-" under a blank, which shows its background
# alone; colours as 0..255 or "d" for the terminal's own. The attributes of capture-pane -e carry on
# from row to row.
pane_looks() {
  T capture-pane -p -e -N -t "$1" | awk '
    BEGIN { esc = sprintf("%c", 27); fg = bg = "d" }
    {
      line = $0; out = ""; key = ""
      while (line != "") {
        if (substr(line, 1, 2) == esc "[" && match(line, /^.\[[0-9;]*m/)) {
          n = split(substr(line, 3, RLENGTH - 3), p, ";")
          if (n == 0) fg = bg = "d"
          for (i = 1; i <= n; i++) {
            c = p[i] + 0
            if (p[i] == "" || c == 0) fg = bg = "d"
            else if (c == 39) fg = "d"
            else if (c == 49) bg = "d"
            else if (c >= 30 && c <= 37) fg = c - 30
            else if (c >= 90 && c <= 97) fg = c - 82
            else if (c >= 40 && c <= 47) bg = c - 40
            else if (c >= 100 && c <= 107) bg = c - 92
            else if (c == 38 && p[i + 1] == 5) { fg = p[i + 2] + 0; i += 2 }
            else if (c == 48 && p[i + 1] == 5) { bg = p[i + 2] + 0; i += 2 }
          }
          line = substr(line, RLENGTH + 1)
        } else {
          ch = substr(line, 1, 1)
          k = (ch == " " ? "-" : fg) "/" bg
          if (k != key) out = out "[" k "]"
          key = k
          out = out ch
          line = substr(line, 2)
        }
      }
      print out
    }'
}
