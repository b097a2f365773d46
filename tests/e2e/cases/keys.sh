# End-to-end cases of keys from real keyboards: the keypad and modified arrows, and Esc typed together
# with the answer.
# Sourced by tests/e2e/e2e.sh; each case_NAME is the ctest test e2e_NAME, its helpers in ../lib.sh.

# Keys of the numeric keypad and cursor keys as a terminal in application mode sends them, each in one
# burst: at the list the keypad keys beep and edit nothing (KP4 is ESC O t, and t is Traffic), the
# arrows and Shift+Down move the bar, and Ctrl+Down and Alt+Up, keys of their own, beep and leave the bar
# in place; two Escs in one burst leave the list and beep at the question; KP9 (ESC O y) and Ctrl+Down
# at the question beep once each and answer nothing.
case_keypad() {
  make_board
  cp "$BOARD/msg.kz" "$WORK/old.kz"
  start_editor
  list_shown
  wait_bar 3
  cp "$BOARD/msg.tmp" "$WORK/tmp.before"
  keys -H 1b 4f 74  # KP4
  keys -H 1b 4f 6b  # KP+
  keys -H 1b 4f 70  # KP0
  keys -H 1b 4f 42  # Down
  wait_bar 4
  [ "$(bells)" = 3 ] || fail "$(bells) bells for the three keypad keys"
  keys -H 1b 5b 31 3b 32 42  # Shift+Down
  wait_bar 5
  keys -H 1b 5b 31 3b 35 42  # Ctrl+Down
  wait_bells 4
  keys -H 1b 5b 31 3b 33 41  # Alt+Up
  wait_bells 5
  row_is_bar 5 && ! row_is_bar 6 && ! row_is_bar 4 || fail "Ctrl+Down or Alt+Up moved the bar"
  cmp -s "$BOARD/msg.tmp" "$WORK/tmp.before" || fail "a keypad key edited a record"
  keys h
  wait_changed "$BOARD/msg.tmp" "$WORK/tmp.before"
  keys -H 1b 1b
  wait_for 'Make changes permanent\?'
  wait_bells 6
  keys -H 1b 4f 79  # KP9
  wait_bells 7
  keys -H 1b 5b 31 3b 35 42  # Ctrl+Down
  wait_bells 8
  keys n
  [ "$(wait_exit)" = 0 ] || fail "exit status after n"
  cmp -s "$WORK/old.kz" "$BOARD/msg.kz" || fail "KP9 answered the question: msg.kz changed"
  # All output is in once the normal screen is back.
  local i
  for i in $(seq 1 400); do
    grep -q $'\e\\[?1049l' "$WORK/bytes" && break
    sleep 0.05
  done
  [ "$(bells)" = 8 ] || fail "$(bells) bells in all, 8 expected"
}

# Esc and the answer typed together, in one burst: Esc leaves the list and the letter answers the
# question, y making the edit permanent, n throwing it away; no bell rings.
case_esc_answer() {
  local answer
  for answer in y n; do
    start_with_first_held
    keys Escape "$answer"
    [ "$(wait_exit)" = 0 ] || fail "exit status after Esc and $answer"
    [ ! -e "$BOARD/msg.tmp" ] || fail "msg.tmp left behind after Esc and $answer"
    if [ "$answer" = y ]; then
      [ "$(index_flags_at "$BOARD/msg.kz" 0)" = $((OLD_FLAGS ^ 1)) ] || fail "Esc and y did not commit the hold"
    else
      cmp -s "$WORK/old.kz" "$BOARD/msg.kz" || fail "Esc and n changed msg.kz"
    fi
    [ "$(bells)" = 0 ] || fail "$(bells) bells after Esc and $answer"
  done
}
