# End-to-end cases of the terminal's link: a fast line with a long delay each way, a slow line that holds
# bytes of its own at the exit, a stuck link at a quit (all through the relay bench/slow_line), and the
# hidden cursor that follows the bar.

now_us() { local t=$EPOCHREALTIME; echo $((10#${t/./})); }

# Waits until the relay's log has grown by nothing for 1.5 s: the line is quiet.
line_quiet() {
  local last s still
  last=$(stat -c %s "$1")
  still=$(now_us)
  while (($(now_us) - still < 1500000)); do
    sleep 0.05
    s=$(stat -c %s "$1")
    if ((s != last)); then last=$s; still=$(now_us); fi
  done
}

# Over a fast line with half a second each way, the screens of a held key go out as the keys come: the
# final screen arrives about a round trip after the last key, not two, and is the fast terminal's.
case_distant_line() {
  make_board --messages 300
  local log=$WORK/line.log i
  EDITOR_AS="$LINE --rate 125000 --buffer 65536 --delay 0.5 --log $log --" start_editor
  list_shown
  wait_bar 3
  line_quiet "$log"
  for i in $(seq 1 45); do
    keys Down
    sleep 0.033
  done
  wait_for "^$(number_at "$BOARD/msg.tmp" 45) "
  wait_bar 22
  line_quiet "$log"
  local after
  after=$(awk '$1 == "key" { k = $2 } $1 == "sent" { s = $2 } END { print s - k }' "$log")
  ((after < 1500000)) || fail "the final screen came $after us after the last key (a round trip is 1 s)"
  settled_screen >"$WORK/distant.screen"
  leave n >/dev/null
  T kill-server
  rm -f "$BOARD/kzmsgedt.dat"
  start_editor
  list_shown
  wait_bar 3
  keys $(for i in $(seq 1 45); do printf 'Down '; done)
  wait_for "^$(number_at "$BOARD/msg.tmp" 45) "
  wait_bar 22
  settled_screen >"$WORK/fast.screen"
  diff "$WORK/distant.screen" "$WORK/fast.screen" >&2 ||
    fail "the distant line's screen is not the fast one's"
  leave n >/dev/null
}

# At 1,200 bit/s through a line that holds 4 KB of its own (which nothing here can flush), the answer
# to the last update is still on its way when the operator has answered y: the editor waits for it, so
# the shell's next line is clean.
case_slow_exit() {
  make_board --messages 300
  T new-session -d -s e2e -x 80 -y 25 "env -i PATH=/usr/bin:/bin HOME=$WORK TERM=tmux-256color \
    ${EDITOR_ENV[*]} PS1='$ ' bash --norc --noprofile -i"
  keys "cd '$BOARD' && '$LINE' --rate 120 --buffer 4096 -- '$KZ'; echo status \$?" Enter
  tmux_wait 60 pane_grep e2e -E '^Esc=Exit  V=View' || fail "the list never showed"
  local i
  for i in $(seq 1 12); do
    keys Down
    sleep 0.033
  done
  keys Escape y
  tmux_wait 90 pane_grep e2e '^status 0' || fail "the editor did not end"
  keys "echo clean-line" Enter
  wait_for '^clean-line$'
  screen | grep -qE 'command not found|R(echo|$)|\^\[|[0-9];[0-9]+R' &&
    fail "the shell's line held the terminal's answer"
  true
}

# A stuck link (the relay carries nothing more and stops the pty's output, so every write waits): SIGTERM
# still ends the editor within a second, and the next start offers the edit kept in msg.tmp, which a
# yes then commits.
case_stalled_quit() {
  make_board --messages 300
  local log=$WORK/line.log relay editor start status old_flags
  old_flags=$(index_flags_at "$BOARD/msg.kz" 0)
  EDITOR_AS="$LINE --rate 100000 --buffer 4096 --log $log --" start_editor
  list_shown
  wait_bar 3
  edit h
  relay=$(cat "$WORK/pid")
  editor=$(pgrep -P "$relay")
  kill -USR1 "$relay"
  tmux_wait 5 grep -q '^stop ' "$log" || fail "the link did not stall"
  keys Down Down Down
  sleep 0.5
  start=$(now_us)
  kill -TERM "$editor"
  tmux_wait 5 grep -q '^exit ' "$log" || fail "the editor did not end after SIGTERM"
  local took=$(($(now_us) - start))
  ((took < 1000000)) || fail "the editor took $took us to end after SIGTERM"
  status=$(wait_exit)
  [ "$status" = 1 ] || fail "exit status $status after SIGTERM"
  T kill-server
  start_editor
  wait_for 'Recover the changes of an interrupted session\?'
  keys y
  list_shown
  [ "$(leave y)" = 0 ] || fail "exit status after the recovered session's commit"
  [ "$(index_flags_at "$BOARD/msg.kz" 0)" = $((old_flags ^ 1)) ] ||
    fail "the recovered hold was not committed"
}

# After each key on the list the hidden cursor stands at column 1 of the bar's row, where a screen
# reader or a braille display looks.
case_bar_cursor() {
  make_board --messages 300
  start_editor
  list_shown
  wait_bar 3
  wait_cursor "0 2 0"
  local key row=3 i
  for key in Down Down Up h Down Down k Up; do
    keys "$key"
    [ "$key" = Down ] && row=$((row + 1))
    [ "$key" = Up ] && row=$((row - 1))
    wait_bar "$row"
    wait_cursor "0 $((row - 1)) 0"
  done
  # Down to the bottom row and two that scroll, then Up to the top row and one that scrolls down.
  for i in $(seq "$row" 23); do keys Down; done
  tmux_wait 20 pane_matches e2e 22 "^ *$(number_at "$BOARD/msg.tmp" $((row + 16))) " ||
    fail "the list did not scroll"
  wait_bar 22
  wait_cursor "0 21 0"
  for i in $(seq 1 20); do keys Up; done
  tmux_wait 20 pane_matches e2e 3 "^ *$(number_at "$BOARD/msg.tmp" $((row - 4))) " ||
    fail "the list did not scroll back"
  wait_bar 3
  wait_cursor "0 2 0"
  leave n >/dev/null
}
