# End-to-end cases of the list: its rows and bar, the resume file, scrolling, bursts of keys, colours
# and the cursor.
# Sourced by tests/e2e/e2e.sh; each case_NAME is the ctest test e2e_NAME, its helpers in ../lib.sh.

case_list() {
  make_board
  start_editor
  list_shown
  local s
  s=$(screen)
  local title="KZ Message Editor, Version $VERSION by QZ9X"
  [ "$(sed -n 1p <<<"$s")" = "$(printf '%s%*s' "$title" $((80 - ${#title})) "300 messages")" ] ||
    fail "title row: $(sed -n 1p <<<"$s")"
  local rule
  rule=$(printf '─%.0s' $(seq 1 80))
  [ "$(sed -n 2p <<<"$s")" = "$rule" ] || fail "rule on row 2"
  [ "$(sed -n 23p <<<"$s")" = "$rule" ] || fail "rule on row 23"
  [ "$(sed -n 24p <<<"$s")" = "Esc=Exit  V=View  H=Hold/Unhold  K=Kill/Unkill  B=Bulletin  P=Private  T=Traffic" ] ||
    fail "key help"
  local first
  first=$(number_at "$BOARD/msg.tmp" 0)
  sed -n 3p <<<"$s" | grep -qE "^$first +[BPT][KRHYF+ON-] " || fail "row 3 is not message $first"
  [ "$(sed -n 3p <<<"$s" | wc -m)" = 81 ] || fail "row 3 is not 80 columns"
  wait_bar 3
  row_is_bar 4 && fail "row 4 drawn as the bar"
  [ "$(leave n)" = 0 ] || fail "exit status"
  [ "$(T display -p -t e2e '#{alternate_on}')" = 0 ] || fail "terminal left in the alternate screen"
}

case_resume() {
  make_board
  start_editor
  list_shown
  local last
  last=$(number_at "$BOARD/msg.tmp" 299)
  leave n >/dev/null
  [ "$(od -An -c "$BOARD/kzmsgedt.dat" | tr -d ' \n')" = "${last}\\r\\n" ] ||
    fail "resume file: $(od -An -c "$BOARD/kzmsgedt.dat")"
  T kill-server
  start_editor
  list_shown
  row 3 | grep -qE "^$last " || fail "second run does not open on message $last: $(row 3)"
  wait_bar 3
  [ -z "$(row 4 | tr -d ' ')" ] || fail "rows below the last message are not blank"
  leave n >/dev/null
}

case_scroll() {
  make_board
  start_editor
  list_shown
  local i
  for i in $(seq 1 19); do keys Down; done
  wait_for "^$(number_at "$BOARD/msg.tmp" 19) "
  row 3 | grep -qE "^$(number_at "$BOARD/msg.tmp" 0) " || fail "the list scrolled before row 22"
  for i in $(seq 1 6); do keys Down; done
  local top
  top=$(number_at "$BOARD/msg.tmp" 6)
  wait_for "^$top "
  row 3 | grep -qE "^$top " || fail "row 3 after 25 Downs: $(row 3)"
  row 22 | grep -qE "^$(number_at "$BOARD/msg.tmp" 25) " || fail "row 22 after 25 Downs: $(row 22)"
  wait_bar 22
  keys Up
  wait_bar 21
  leave n >/dev/null
}

case_burst() {
  make_board --messages 3000
  local downs=() i
  for i in $(seq 1 2000); do downs+=(Down); done
  # 2,000 Downs in one burst from the first message, more than the scrolls the presenter replays; then
  # a burst of 10, which it replays as terminal scrolls. The bar ends on the 2,011th message, on row 22.
  start_editor
  list_shown
  wait_bar 3
  keys "${downs[@]}"
  wait_for "^$(number_at "$BOARD/msg.tmp" 2000) "
  wait_bar 22
  keys "${downs[@]:0:10}"
  wait_for "^$(number_at "$BOARD/msg.tmp" 2010) "
  wait_bar 22
  settled_screen >"$WORK/burst.screen"
  cp "$BOARD/msg.tmp" "$WORK/burst.tmp"
  leave n >/dev/null
  cp "$BOARD/kzmsgedt.dat" "$WORK/burst.dat"
  T kill-server
  # The same place by single steps, each one drawn: the list opened at the 1,992nd message, then 19
  # Downs one at a time.
  printf '%s\r\n' "$(number_at "$WORK/burst.tmp" 1991)" >"$BOARD/kzmsgedt.dat"
  start_editor
  list_shown
  row 3 | grep -qE "^$(number_at "$WORK/burst.tmp" 1991) " ||
    fail "the list did not open on the 1,992nd message"
  for i in $(seq 4 22); do
    keys Down
    wait_bar "$i"
  done
  settled_screen >"$WORK/steps.screen"
  cmp -s "$WORK/burst.tmp" "$BOARD/msg.tmp" || fail "the working copies differ"
  leave n >/dev/null
  cmp -s "$WORK/burst.dat" "$BOARD/kzmsgedt.dat" || fail "the resume files differ"
  diff "$WORK/burst.screen" "$WORK/steps.screen" >&2 || fail "the burst's screen is not the steps' screen"
  T kill-server
  # An edit in the middle of a burst is written to the working copy, to its own record alone.
  rm -f "$BOARD/kzmsgedt.dat"
  start_editor
  list_shown
  wait_bar 3
  cp "$BOARD/msg.tmp" "$WORK/tmp.before"
  keys "${downs[@]:0:1000}" h "${downs[@]:0:1000}"
  wait_for "^$(number_at "$BOARD/msg.tmp" 2000) "
  wait_bar 22
  local diffs d
  diffs=$(cmp -l "$WORK/tmp.before" "$BOARD/msg.tmp" | awk '{print $1 - 1}') || true
  grep -qx $((272 * 1000 + 3)) <<<"$diffs" || fail "the hold in the middle of the burst is not in msg.tmp"
  for d in $diffs; do
    (( d >= 272 * 1000 && d < 272 * 1001 )) || fail "byte $d outside the held record changed"
  done
  leave n >/dev/null
}

# A burst whose last sequence the line cuts: the burst brings 30 Downs and the Esc of one more, its rest
# comes a tenth of a second later, well after the Esc delay, as when the terminal hands a long burst
# over in pieces on a loaded machine. The cut sequence is still one Down: the bar moves 31 messages, no
# bell rings and nothing is edited.
case_split_burst() {
  make_board
  start_editor
  list_shown
  wait_bar 3
  cp "$BOARD/msg.tmp" "$WORK/tmp.before"
  local hex=() i
  for i in $(seq 1 30); do hex+=(1b 5b 42); done
  keys -H "${hex[@]}" 1b
  sleep 0.1  # longer than the Esc delay; a slower machine only makes the gap longer
  keys -H 5b 42
  wait_for "^$(number_at "$BOARD/msg.tmp" 31) "
  wait_bar 22
  row 22 | grep -qE "^$(number_at "$BOARD/msg.tmp" 31) " || fail "the bar is not on the 32nd message: $(row 22)"
  [ "$(bells)" = 0 ] || fail "$(bells) bells"
  cmp -s "$WORK/tmp.before" "$BOARD/msg.tmp" || fail "a key of the cut sequence edited a record"
  leave n >/dev/null
}

case_light_background() {
  # A terminal drawn black on white: the page brings its own black background.
  printf 'set -g window-style "fg=black,bg=white"\nset -g window-active-style "fg=black,bg=white"\n' \
    >>"$WORK/tmux.conf"
  make_board
  start_editor
  list_shown
  wait_bar 3
  settled_screen >/dev/null
  local r want got
  for r in $(seq 1 25); do
    want=0
    [ "$r" = 3 ] && want=4  # the bar: white on blue
    got=$(row_backgrounds "$r")
    [ "$got" = "$want" ] || fail "row $r is drawn on background(s) '$got', not $want"
  done
  leave n >/dev/null
}

case_terminal_80x24() {
  # The most common terminal size: rows 1 to 24 hold the whole list screen, the message line included.
  make_board
  cp "$BOARD/msg.kz" "$WORK/old.kz"
  PANE_SIZE=80x24 start_editor
  list_shown
  [ "$(screen | wc -l)" = 24 ] || fail "the pane is not 24 rows high"
  [ "$(row 24)" = "Esc=Exit  V=View  H=Hold/Unhold  K=Kill/Unkill  B=Bulletin  P=Private  T=Traffic" ] ||
    fail "key help on row 24: $(row 24)"
  row 1 | grep -qF "KZ Message Editor, Version $VERSION by QZ9X " || fail "title: $(row 1)"
  row 1 | grep -q ' 300 messages$' || fail "count in the title: $(row 1)"
  wait_bar 3
  keys Down Down
  wait_bar 5
  edit h
  keys v
  wait_for 'standin pager: _tmp.lst'
  keys q
  list_shown
  wait_bar 5
  # A message without its body file: the notice stands on the message line.
  keys Down
  wait_bar 6
  local number
  number=$(number_at "$BOARD/msg.tmp" 3)
  find "$BOARD" -ipath "*/msg/kz$number.msg" -delete
  keys v
  # It keeps to the message line's 49 columns: column 50 blank, the rule beyond as it was.
  wait_for "^No message text: msg/kz$number.msg  Press any key\. + ─{30}$"
  row 23 | grep -q "^No message text: msg/kz$number.msg  Press any key" ||
    fail "notice not on row 23: $(row 23)"
  keys x
  wait_for '^─{80}$'
  row 23 | grep -q '^─\{80\}$' || fail "row 23 not redrawn as the rule: $(row 23)"
  wait_bar 6
  [ "$(leave y)" = 0 ] || fail "exit status after yes"
  (( $(index_flags_at "$BOARD/msg.kz" 2) & 1 )) || fail "the held message is not held in msg.kz"
  cmp -s "$WORK/old.kz" "$BOARD/msg.kz" && fail "msg.kz did not change"
  [ ! -e "$BOARD/msg.tmp" ] || fail "msg.tmp left behind"
}

# The cursor is hidden on the list, where the bar shows the place, and shown where the page's cursor
# stands while a question waits: right of a "Press any key." notice, of "Make changes permanent? " (row 1,
# column 25) and of the recovery question.
case_cursor() {
  make_board
  start_editor
  list_shown
  wait_bar 3
  cursor_hidden || fail "the cursor shows on the list: $(cursor)"
  local number notice
  number=$(number_at "$BOARD/msg.tmp" 0)
  find "$BOARD" -ipath "*/msg/kz$number.msg" -delete
  keys v
  notice="No message text: msg/kz$number.msg  Press any key."
  wait_for "^$notice"
  wait_cursor "${#notice} 22 1"
  keys x
  wait_for '^─{80}$'
  wait_bar 3
  cursor_hidden || fail "the cursor shows on the list after the notice: $(cursor)"
  edit h
  keys Escape
  wait_for '^Make changes permanent\? *$'
  wait_cursor "24 0 1"
  kill -TERM "$(cat "$WORK/pid")"
  [ "$(wait_exit)" = 1 ] || fail "status after SIGTERM"
  T kill-server
  start_editor
  local question="Recover the changes of an interrupted session? "
  wait_for "${question/\?/\\?}"
  wait_cursor "$((40 - ${#question} / 2 - 1 + ${#question})) 19 1"
  keys n
  list_shown
  wait_bar 3
  cursor_hidden || fail "the cursor shows on the list after the recovery question: $(cursor)"
  leave n >/dev/null
}
