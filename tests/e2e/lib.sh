# The helpers of the end-to-end cases (tests/e2e/cases/*.sh): the editor started in the case's tmux
# server on a sample board, its screen, keys and waits, and byte-level looks at the index and the
# working copy. Sourced by e2e.sh once it has set CASE, KZ, SAMPLE, WORK, BOARD, LINE, HERE and VERSION.

# shellcheck source=../tmux_harness.sh
. "$HERE/../tmux_harness.sh"

# Ends every editor the case started that still runs (a failing case included): an editor whose terminal
# goes away with the tmux server is not the session leader and is sent no hang-up. Each pid in
# $WORK/pids is the process that became the editor (or the strace running it, with its child).
end_editors() { tmux_end_pids "$KZ" "$WORK/pid" "$WORK/pids"; }
TMUX_HARNESS_ON_END+=(end_editors)

fail() {
  echo "FAIL ($CASE): $*" >&2
  echo "--- screen:" >&2
  T capture-pane -p -t e2e 2>/dev/null >&2 || true
  exit 1
}

# The editor's environment: the pinned terminal type, locale and time zone, and the stand-in pager; the
# sanitizers' leak check is left to the unit tests (the terminal library keeps its allocations until exit).
EDITOR_ENV=("${TMUX_PINNED_ENV[@]}" "PAGER=$HERE/standin_pager.sh" ASAN_OPTIONS=detect_leaks=0)

# Starts the editor in the board directory inside tmux. The pane waits for Enter first, so pipe-pane
# can record from the first byte. Writes $WORK/pid and, at the end, $WORK/status.
# SLOW_READS=MICROSECONDS runs it under strace with every read delayed so long, so a short phase can be
# watched; SLOW_SYNCS=MICROSECONDS delays every sync so; STRACE_ARGS runs it under strace with those
# words. EDITOR_ARGS holds words (without quotes or blanks in them) given to the editor as its
# arguments. PANE_SIZE=COLSxROWS gives the pane another size than 80x25. EDITOR_STDERR=FILE sends the
# editor's standard error to a file. KZ_EMULATOR runs a cross build's editor (qemu-user), as make_board
# runs its generator.
start_editor() {
  local dir=${1:-$BOARD} size=${PANE_SIZE:-80x25}
  local run="exec ${EDITOR_AS:-} ${KZ_EMULATOR:-} \"$KZ\" ${EDITOR_ARGS:-} ${EDITOR_STDERR:+2>\"$EDITOR_STDERR\"}"
  [ -n "${SLOW_READS:-}" ] &&
    run="exec strace -o /dev/null -e trace=read -e inject=read:delay_exit=$SLOW_READS \"$KZ\""
  [ -n "${STRACE_ARGS:-}" ] && run="exec strace -o /dev/null $STRACE_ARGS \"$KZ\""
  [ -n "${SLOW_SYNCS:-}" ] &&
    run="exec strace -o /dev/null -e trace=fsync,fdatasync -e inject=fsync,fdatasync:delay_enter=$SLOW_SYNCS \"$KZ\""
  [ -s "$WORK/pid" ] && cat "$WORK/pid" >>"$WORK/pids"
  rm -f "$WORK/status" "$WORK/pid"
  T new-session -d -s e2e -x "${size%x*}" -y "${size#*x}" \
    "read -r _; cd '$dir' && env ${EDITOR_ENV[*]} bash -c 'echo \$\$ > \"$WORK/pid\"; $run'; \
     echo \$? > '$WORK/status'; exec sleep 600"
  T pipe-pane -o -t e2e "cat >> '$WORK/bytes'"
  T send-keys -t e2e Enter
}

screen() { T capture-pane -p -N -t e2e; }

row() { screen | sed -n "${1}p"; }
# Whether a row shows the rule of the frame, and nothing else.
row_is_rule() { row "$1" | grep -qx '─\{80\}'; }

# Waits until the screen shows a text (a grep -E pattern), up to 20 s.
wait_for() { tmux_wait 20 pane_grep e2e -E -- "$1" || fail "timed out waiting for: $1"; }

# Waits for the editor to end and prints its exit status.
wait_exit() {
  tmux_wait 20 test -s "$WORK/status" || fail "the editor did not end"
  cat "$WORK/status"
}

keys() { T send-keys -t e2e "$@"; }

# The number of the k-th record (from 0) of a file of message records only (the working copy).
number_at() { od -An -tu2 -j $((272 * $2)) -N2 "$1" | tr -d ' '; }

# Whether a screen row is drawn in the cursor bar's colours (white on blue).
row_is_bar() { pane_row_is_bar e2e "$1"; }

# Waits until a row is drawn as the cursor bar, up to 20 s.
wait_bar() { tmux_wait 20 row_is_bar "$1" || fail "the bar never reached row $1"; }

# Waits until a file's bytes differ from a copy of them, up to 20 s.
files_differ() { ! cmp -s "$1" "$2"; }
wait_changed() { tmux_wait 20 files_differ "$1" "$2" || fail "$1 did not change"; }

make_board() { ${KZ_EMULATOR:-} "$SAMPLE" "$BOARD" "$@" >/dev/null; }

# Sends keys that edit a record and waits until the working copy holds the edit.
edit() {
  cp "$BOARD/msg.tmp" "$WORK/tmp.before"
  keys "$@"
  wait_changed "$BOARD/msg.tmp" "$WORK/tmp.before"
}

# Leaves the list with Esc, answers the question with y or n, and prints the exit status.
leave() {
  keys Escape
  wait_for 'Make changes permanent\?'
  keys "$1"
  wait_exit
}

# Waits until the screen stands still (two captures 200 ms apart alike) and prints it with its colours.
settled_screen() {
  local a b i
  a=$(T capture-pane -p -e -N -t e2e)
  for i in $(seq 1 100); do
    sleep 0.2
    b=$(T capture-pane -p -e -N -t e2e)
    [ "$a" = "$b" ] && { printf '%s\n' "$b"; return 0; }
    a=$b
  done
  fail "the screen never stood still"
}

# The background colours (0..255, or "default" for the terminal's own) under the characters of a screen
# row, each once, sorted.
row_backgrounds() {
  pane_looks e2e | sed -n "${1}p" | grep -oE '\[[-0-9d]+/[0-9d]+\]' |
    sed -E 's|.*/(.*)\]|\1|; s|^d$|default|' | sort -u | tr '\n' ' ' | sed 's/ $//'
}

# The flags word of the k-th message record of an index.
index_flags_at() { od -An -tu2 -j $(($(index_offset "$1" "$2") + 3)) -N2 "$1" | tr -d ' '; }

list_shown() { wait_for '^Esc=Exit  V=View'; }

# The offset in msg.kz of the k-th message record (from 0), continuation records counted.
index_offset() {
  local offset=272 i flags
  for ((i = 0; i < $2; i++)); do
    flags=$(od -An -tu2 -j $((offset + 3)) -N2 "$1" | tr -d ' ')
    offset=$((offset + 272))
    (( flags & 16 )) && offset=$((offset + 272))
  done
  echo "$offset"
}

# The CPU time a process has used so far, in milliseconds.
cpu_ms() { awk -v tick="$(getconf CLK_TCK)" '{ print int(($14 + $15) * 1000 / tick) }' "/proc/$1/stat"; }

# The terminal's cursor as tmux sees it: column and row from 0, and 1 when it is visible.
cursor() { T display -p -t e2e '#{cursor_x} #{cursor_y} #{cursor_flag}'; }

# Waits until the cursor stands so, up to 20 s.
cursor_at() { [ "$(cursor)" = "$1" ]; }
wait_cursor() { tmux_wait 20 cursor_at "$1" || fail "the cursor is at '$(cursor)', not at '$1'"; }

cursor_hidden() { [ "$(cursor | cut -d' ' -f3)" = 0 ]; }

# The bells the editor has rung so far: BEL bytes in its output.
bells() { tr -cd '\a' <"$WORK/bytes" | wc -c; }

# Waits until the editor has rung the bell n times, up to 20 s.
bells_rung() { [ "$(bells)" -ge "$1" ]; }
wait_bells() { tmux_wait 20 bells_rung "$1" || fail "$1 bells expected, $(bells) rung"; }

# A fresh board and editor with the first message held; the tmux server of an earlier round goes first.
# Keeps the index as $WORK/old.kz and its first message's flags in OLD_FLAGS.
start_with_first_held() {
  T kill-server 2>/dev/null || true
  rm -rf "$BOARD"
  make_board
  cp "$BOARD/msg.kz" "$WORK/old.kz"
  OLD_FLAGS=$(index_flags_at "$BOARD/msg.kz" 0)
  start_editor
  list_shown
  wait_bar 3
  edit h
}

# Starts the editor in a pane whose session leader, a shell as a wrapper would be, ignores SIGHUP and
# passes nothing on: a dropped line reaches the editor only as its terminal gone. The words given (a
# tracer) run the editor; its pid goes to $WORK/pid, its standard error to $WORK/stderr, its status to
# $WORK/status and the children's times to $WORK/times.
start_behind_leader() {
  {
    printf "trap '' HUP\ncd %q || exit 1\nenv" "$BOARD"
    # shellcheck disable=SC2016 # the inner shell expands them: it writes its pid, which the editor keeps
    printf ' %q' "${EDITOR_ENV[@]}" "$@" bash -c 'echo $$ >"$1"; exec "$2" 2>"$3"' _ "$WORK/pid" "$KZ" "$WORK/stderr"
    printf '\nstatus=$?\ntimes >%q\necho "$status" >%q\n' "$WORK/times" "$WORK/status"
  } >"$WORK/leader.sh"
  rm -f "$WORK/pid" "$WORK/status"
  T new-session -d -s e2e -x 80 -y 25 "exec bash '$WORK/leader.sh'"
}
