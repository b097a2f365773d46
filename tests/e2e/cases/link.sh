# End-to-end cases of the terminal's link: a fast line with a long delay each way, at the start, at the
# end, at the pager and at SIGTERM; a slow line that holds bytes of its own at the exit, and one whose
# pace sets the Esc wait; a stuck link at a quit, and one that goes again (all through the relay
# bench/slow_line); and the hidden cursor that follows the bar.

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

# start_over_line LOG RELAY_OPTIONS...: the editor on a board of 300 messages through the relay, which
# logs to LOG; returns once the list is shown.
start_over_line() {
  local log=$1
  shift
  make_board --messages 300
  EDITOR_AS="$LINE $* --log $log --" start_editor
  list_shown
}

# stall_and_end LOG: stalls the link (the relay passes nothing on), types three Downs into it and sends
# the editor SIGTERM; sets the caller's relay (the relay's pid) and start (when the signal went).
stall_and_end() {
  local editor
  relay=$(cat "$WORK/pid")
  editor=$(pgrep -P "$relay")
  kill -USR1 "$relay"
  tmux_wait 5 grep -q '^stop ' "$1" || fail "the link did not stall"
  keys Down Down Down
  sleep 0.5
  start=$(now_us)
  kill -TERM "$editor"
}

# The lines of the relay's log once the line is quiet.
lines_when_quiet() {
  line_quiet "$1"
  wc -l <"$1"
}

# Over a fast line with half a second each way, the screens of a held key go out as the keys come: the
# final screen arrives about a round trip after the last key, not two, and is the fast terminal's.
case_distant_line() {
  local log=$WORK/line.log i
  start_over_line "$log" --rate 125000 --buffer 65536 --delay 0.5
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
  local log=$WORK/line.log relay start status old_flags
  old_flags=$(index_flags_at "$BOARD/msg.kz" 0)
  EDITOR_AS="$LINE --rate 100000 --buffer 4096 --log $log --" start_editor
  list_shown
  wait_bar 3
  edit h
  stall_and_end "$log"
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

# Over a line with 300 ms each way the list goes out at once, before the answer to the first request
# is back, and the splash, which would show only after the list was ready, never goes out.
case_distant_start() {
  local log=$WORK/line.log before
  start_over_line "$log" --rate 125000 --buffer 65536 --delay 0.3
  line_quiet "$log"
  before=$(awk '$1 == "answer" { exit } $1 == "out" { b += $3 } END { print b + 0 }' "$log")
  ((before > 1500)) || fail "only $before bytes went out before the first answer came"
  grep -aq 'Reading messages' "$WORK/bytes" && fail "the splash went out"
  [ "$(leave n)" = 0 ] || fail "exit status after n"
}

# After y over a line with half a second each way the editor ends as soon as its last bytes are
# written: the screens after the answer ask for no answer, so the end waits for no round trip.
case_distant_exit() {
  local log=$WORK/line.log n0 took
  start_over_line "$log" --rate 125000 --buffer 65536 --delay 0.5
  wait_bar 3
  keys Escape
  wait_for 'Make changes permanent\?'
  n0=$(lines_when_quiet "$log")
  keys y
  tmux_wait 20 grep -q '^exit ' "$log" || fail "the editor did not end"
  took=$(awk -v n0="$n0" 'NR > n0 && $1 == "in" && !k { k = $2 } $1 == "exit" { e = $2 } END { print e - k }' "$log")
  ((took < 500000)) || fail "the editor ended $took us after the answer reached it (a round trip is 1 s)"
  [ "$(wait_exit)" = 0 ] || fail "exit status after y"
}

# At 9,600 bit/s, a pace the answers measure, a lone Esc takes effect after the few byte times the next
# byte of a sequence would need, well before the 25 ms of a line whose pace is not known.
case_escape_pace() {
  local log=$WORK/line.log n0 waited
  start_over_line "$log" --rate 960 --buffer 4096
  wait_bar 3
  n0=$(lines_when_quiet "$log")
  keys Escape
  wait_for 'Make changes permanent\?'
  waited=$(awk -v n0="$n0" 'NR > n0 && $1 == "in" && !k { k = $2 } NR > n0 && k && $1 == "out" { print $2 - k; exit }' "$log")
  ((waited < 20000)) || fail "the question was written $waited us after the Esc came"
  keys n
  [ "$(wait_exit)" = 0 ] || fail "exit status after n"
}

# The pager gets a cleared screen with the cursor at the top, as a shell's clear leaves it: a pager that
# writes from where the cursor stands starts on row 1. At the exit the shell's screen is back.
case_pager_screen() {
  make_board
  printf '#!/bin/bash\necho "pager: $1"\nread -rsn1 _\n' >"$WORK/pager.sh"
  chmod +x "$WORK/pager.sh"
  EDITOR_ENV+=("PAGER=$WORK/pager.sh")
  EDITOR_AS="$LINE --rate 125000 --buffer 65536 --delay 0.2 --" start_editor
  list_shown
  wait_bar 3
  keys v
  wait_for '^pager: _tmp.lst'
  [ "$(row 1)" = "pager: _tmp.lst" ] || fail "the pager did not start on row 1"
  [ -z "$(screen | sed 1d | tr -d ' \n')" ] || fail "the pager's screen was not cleared"
  keys q
  list_shown
  [ "$(leave n)" = 0 ] || fail "exit status after n"
  [ "$(T display -p -t e2e '#{alternate_on}')" = 0 ] || fail "the alternate screen is still up"
}

# SIGTERM over a line with 300 ms each way while the screens of a held key are on their way: the editor
# waits for their answers and drops them, so the shell behind it gets none.
case_distant_sigterm() {
  make_board --messages 300
  local log=$WORK/line.log relay shell editor i
  T new-session -d -s e2e -x 80 -y 25 "env -i PATH=/usr/bin:/bin HOME=$WORK TERM=tmux-256color \
    ${EDITOR_ENV[*]} PS1='$ ' '$LINE' --rate 125000 --buffer 65536 --delay 0.3 --log '$log' -- \
    bash --norc --noprofile -i"
  keys "cd '$BOARD' && '$KZ'; echo status \$?" Enter
  list_shown
  wait_bar 3
  line_quiet "$log"
  for i in $(seq 1 10); do
    keys Down
    sleep 0.033
  done
  sleep 0.4
  relay=$(T display -p -t e2e '#{pane_pid}')
  shell=$(pgrep -P "$relay")
  editor=$(pgrep -P "$shell")
  kill -TERM "$editor"
  tmux_wait 20 pane_grep e2e '^status 1' || fail "the editor did not end after SIGTERM"
  line_quiet "$log"
  keys "echo clean-line" Enter
  tmux_wait 20 pane_grep e2e -E '^clean-line$|command not found' || fail "the shell ran nothing"
  screen | grep -qE 'command not found|R(echo|$)|\^\[|[0-9];[0-9]+R' &&
    fail "the shell's line held the terminal's answer"
  true
}

# A stuck link that goes again 0.4 s after SIGTERM gets the restore, queued in place of the update that
# waited for the line: the alternate screen is left and the cursor shows; the end still takes under 1 s.
case_stall_resumes() {
  local log=$WORK/line.log relay start took
  start_over_line "$log" --rate 100000 --buffer 4096
  wait_bar 3
  stall_and_end "$log"
  sleep 0.4
  kill -USR2 "$relay"
  tmux_wait 5 grep -q '^exit ' "$log" || fail "the editor did not end after SIGTERM"
  took=$(($(now_us) - start))
  ((took < 1000000)) || fail "the editor took $took us to end after SIGTERM"
  [ "$(wait_exit)" = 1 ] || fail "exit status after SIGTERM"
  line_quiet "$log"
  [ "$(T display -p -t e2e '#{alternate_on} #{cursor_flag}')" = "0 1" ] ||
    fail "after the link went again: alternate screen and cursor $(T display -p -t e2e '#{alternate_on} #{cursor_flag}')"
}
