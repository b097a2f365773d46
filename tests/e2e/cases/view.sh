# End-to-end cases of the viewer: a body shown by the pager, and the bar's move drawn before the pager
# starts.
# Sourced by tests/e2e/e2e.sh; each case_NAME is the ctest test e2e_NAME, its helpers in ../lib.sh.

case_view() {
  make_board
  start_editor
  list_shown
  keys Down Down Down
  wait_bar 6
  local number body line
  number=$(number_at "$BOARD/msg.tmp" 3)
  body=$(find "$BOARD" -ipath "*/msg/kz$number.msg" | head -n1)
  [ -n "$body" ] || fail "the sample board has no body for message $number"
  # The first line of the body as the terminal shows it: CP437 to UTF-8, CR dropped.
  line=$(head -n1 "$body" | tr -d '\r' | iconv -f CP437 -t UTF-8 | cut -c1-40)
  keys v
  wait_for 'standin pager: _tmp.lst'
  # The pager names the file before it shows it: the body's line follows.
  tmux_wait 20 pane_grep e2e -F -- "$line" || fail "the body's first line is not shown: $line"
  keys q
  list_shown
  wait_bar 6
  row 6 | grep -qE "^$number " || fail "row 6 after viewing: $(row 6)"
  [ ! -e "$BOARD/_tmp.lst" ] || fail "the list file was left behind"
  leave n >/dev/null
}

# Down and V typed together, and the body read slowly: the bar's move is on the screen while the viewer
# reads the body, before the pager starts.
case_view_typed_ahead() {
  command -v strace >/dev/null || { echo "strace is missing"; exit 77; }
  make_board
  local number body
  number=$(od -An -tu2 -j "$(index_offset "$BOARD/msg.kz" 1)" -N2 "$BOARD/msg.kz" | tr -d ' ')
  body=$(find "$BOARD" -ipath "*/msg/kz$number.msg" | head -n1)
  [ -n "$body" ] || fail "the sample board has no body for message $number"
  STRACE_ARGS="-P $body -e trace=read -e inject=read:delay_exit=1000000" start_editor
  list_shown
  wait_bar 3
  keys Down v
  local i shown=no
  for i in $(seq 1 400); do
    screen | grep -q 'standin pager: _tmp.lst' && break
    row_is_bar 4 && { shown=yes; break; }
    sleep 0.05
  done
  [ "$shown" = yes ] || fail "the bar's move was not shown before the pager started"
  wait_for 'standin pager: _tmp.lst'
  keys q
  list_shown
  wait_bar 4
  leave n >/dev/null
}
