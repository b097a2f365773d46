# End-to-end cases of the terminal: resizes, a line that never answers or is slow, and a clean line for
# the shell after the exit.
# Sourced by tests/e2e/e2e.sh; each case_NAME is the ctest test e2e_NAME, its helpers in ../lib.sh.

case_resize() {
  make_board
  start_editor
  list_shown
  keys Down Down
  wait_bar 5
  T resize-window -t e2e -x 70 -y 20
  wait_for 'The editor needs a terminal of at least 80x24; this one is 70x20\.'
  T resize-window -t e2e -x 80 -y 25
  list_shown
  row 1 | grep -q '^KZ Message Editor' || fail "title not repainted"
  wait_bar 5
  keys Down
  wait_bar 6
  leave n >/dev/null
}

case_shrunk_escape() {
  # Esc leaves a terminal too small for the page: the question follows on row 1 and both answers work;
  # keys without a way out are dropped while the notice shows.
  local answer flags
  for answer in n y; do
    start_with_first_held
    cp "$BOARD/msg.tmp" "$WORK/tmp.held"
    T resize-window -t e2e -x 70 -y 20
    wait_for 'The editor needs a terminal of at least 80x24; this one is 70x20\.'
    keys k Escape
    wait_for '^Make changes permanent\? *$'
    row 1 | grep -qE '^Make changes permanent\? *$' || fail "question not on row 1: $(row 1)"
    cmp -s "$WORK/tmp.held" "$BOARD/msg.tmp" || fail "a key acted while the notice showed"
    keys "$answer"
    [ "$(wait_exit)" = 0 ] || fail "exit status after $answer"
    [ ! -e "$BOARD/msg.tmp" ] || fail "msg.tmp left behind after $answer"
    flags=$(index_flags_at "$BOARD/msg.kz" 0)
    if [ "$answer" = n ]; then
      cmp -s "$WORK/old.kz" "$BOARD/msg.kz" || fail "msg.kz changed after n"
    else
      [ "$flags" = $((OLD_FLAGS ^ 1)) ] ||
        fail "after y the first message's flags are $flags, not $((OLD_FLAGS ^ 1))"
    fi
    rm -rf "$BOARD"
  done
}

# A relay that swallows the status requests: the terminal never answers, and every key still shows.
case_no_answers() {
  make_board --messages 300
  EDITOR_AS="$LINE --rate 0 --no-answers --" start_editor
  list_shown
  wait_bar 3
  local i
  for i in 4 5 6; do
    keys Down
    wait_bar "$i"
  done
  keys Down Down h Down
  wait_bar 9
  row 8 | grep -qE '^ *[0-9]+ +[A-Z]*H ' || fail "the hold two rows up is not shown: $(row 8)"
  local downs=()
  for i in $(seq 1 40); do downs+=(Down); done
  keys "${downs[@]}"
  wait_for "^$(number_at "$BOARD/msg.tmp" 46) "
  wait_bar 22
  [ "$(leave n)" = 0 ] || fail "exit status after n"
}

# Over a slow line big updates go out in pieces, each showing the page as it is by then: after bursts
# of keys the screen is the one a fast terminal shows for the same keys.
case_slow_line() {
  make_board --messages 300
  local downs=() i run
  for i in $(seq 1 40); do downs+=(Down); done
  for run in slow fast; do
    rm -f "$BOARD/kzmsgedt.dat"
    if [ "$run" = slow ]; then EDITOR_AS="$LINE --rate 2000 --buffer 4096 --" start_editor; else start_editor; fi
    list_shown
    wait_bar 3
    keys "${downs[@]}"
    keys h "${downs[@]:0:25}" k Up Up
    wait_for "^$(number_at "$BOARD/msg.tmp" 63) "
    wait_bar 20
    settled_screen >"$WORK/$run.screen"
    leave n >/dev/null
    T kill-server
  done
  diff "$WORK/slow.screen" "$WORK/fast.screen" >&2 || fail "the slow line's screen is not the fast one's"
}

# The editor leaves while the answer to its last update is on its way over a slow line: the shell it
# was started from reads a clean line after it.
case_clean_exit() {
  make_board --messages 300
  rm -f "$WORK/status"
  T new-session -d -s e2e -x 80 -y 25 "env -i PATH=/usr/bin:/bin HOME=$WORK TERM=tmux-256color \
    ${EDITOR_ENV[*]} PS1='$ ' bash --norc --noprofile -i"
  keys "cd '$BOARD' && '$LINE' --rate 2000 --buffer 0 -- '$KZ'; echo status \$?" Enter
  list_shown
  local downs=() i
  for i in $(seq 1 40); do downs+=(Down); done
  keys "${downs[@]}"
  keys Escape
  wait_for 'Make changes permanent\?'
  # Downs refused at the question: each bell goes out with a request; n comes right behind them.
  keys "${downs[@]:0:20}" n
  wait_for '^status 0'
  keys "echo clean-line" Enter
  wait_for '^clean-line$'
  screen | grep -qE 'command not found|R(echo|$)|\^\[' && fail "the shell's line held the terminal's answer"
  true
}
