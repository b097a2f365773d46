# End-to-end cases of the commit: y writes only the edited records, n nothing; a slow commit and one
# that cannot be made.
# Sourced by tests/e2e/e2e.sh; each case_NAME is the ctest test e2e_NAME, its helpers in ../lib.sh.

case_hold_commit() {
  make_board
  cp "$BOARD/msg.kz" "$WORK/old.kz"
  start_editor
  list_shown
  edit Down Down h
  [ "$(leave y)" = 0 ] || fail "exit status after yes"
  [ ! -e "$BOARD/msg.tmp" ] && [ ! -e "$BOARD/msg.upd" ] || fail "msg.tmp or msg.upd left behind"
  [ "$(stat -c %s "$BOARD/msg.kz")" = "$(stat -c %s "$WORK/old.kz")" ] || fail "index length changed"
  local offset diffs
  offset=$(index_offset "$WORK/old.kz" 2)
  diffs=$(cmp -l "$WORK/old.kz" "$BOARD/msg.kz" | awk '{print $1 - 1}') || true
  [ -n "$diffs" ] || fail "msg.kz did not change"
  local d
  for d in $diffs; do
    (( d >= offset && d < offset + 272 )) || fail "byte $d outside the held record changed"
  done
  grep -qx "$((offset + 3))" <<<"$diffs" || fail "the flags of the held record did not change"
}

case_no_commit() {
  make_board
  cp "$BOARD/msg.kz" "$WORK/old.kz"
  start_editor
  list_shown
  edit h k Down t
  [ "$(leave n)" = 0 ] || fail "exit status after no"
  cmp -s "$WORK/old.kz" "$BOARD/msg.kz" || fail "msg.kz changed after no"
  [ ! -e "$BOARD/msg.tmp" ] || fail "msg.tmp left behind"
  [ -z "$(screen | tr -d ' \n')" ] || [ "$(T display -p -t e2e '#{alternate_on}')" = 0 ] || fail "screen"
}

# Every sync takes a second: after y the box with "Updating --> " stands on a cleared screen while the
# commit waits for its syncs, with fewer than ten messages (no count), and with 30 with its last count;
# and while it waits for its reads of msg.kz.
case_slow_commit() {
  command -v strace >/dev/null || { echo "strace is missing"; exit 77; }
  local messages s i seen want
  for messages in 9 30; do
    want="Updating --> "
    [ "$messages" = 30 ] && want="Updating --> 30"
    T kill-server 2>/dev/null || true
    rm -rf "$BOARD"
    make_board --messages "$messages"
    SLOW_SYNCS=1000000 start_editor
    list_shown
    edit h
    keys Escape
    wait_for 'Make changes permanent\?'
    keys y
    seen=""
    for i in $(seq 1 400); do
      s=$(screen)
      grep -q "$want" <<<"$s" && { seen=$s; break; }
      [ -s "$WORK/status" ] && break
      sleep 0.05
    done
    [ -n "$seen" ] || fail "\"$want\" never showed during the commit"
    grep -qE "^ {29}│ $want" <<<"$(sed -n 12p <<<"$seen")" ||
      fail "row 12 during the commit: $(sed -n 12p <<<"$seen")"
    grep -q 'Make changes permanent' <<<"$seen" && fail "the question still shows during the commit"
    [ "$(wait_exit)" = 0 ] || fail "exit status after the commit"
    [ ! -e "$BOARD/msg.tmp" ] || fail "msg.tmp left behind"
  done
  # Every read of msg.kz takes three seconds: the box stands on the screen while the commit's first read
  # of the index waits, before any sync and before any count.
  local start elapsed
  T kill-server 2>/dev/null || true
  rm -rf "$BOARD"
  make_board --messages 9
  STRACE_ARGS="-P $BOARD/msg.kz -e trace=pread64 -e inject=pread64:delay_enter=3000000" start_editor
  list_shown
  edit h
  keys Escape
  wait_for 'Make changes permanent\?'
  start=$(date +%s%N)
  keys y
  seen=""
  while elapsed=$((($(date +%s%N) - start) / 1000000)); ((elapsed < 2000)); do
    grep -q "Updating --> " <<<"$(screen)" && { seen=$elapsed; break; }
    sleep 0.02
  done
  [ -n "$seen" ] || fail "\"Updating --> \" did not show within 2 s of y (each read of msg.kz takes 3 s)"
  echo "the box showed $seen ms after y, with the reads of msg.kz slowed"
  [ "$(wait_exit)" = 0 ] || fail "exit status after the commit with slow reads"
  [ ! -e "$BOARD/msg.tmp" ] || fail "msg.tmp left behind after the commit with slow reads"
}

# A commit that cannot be made, msg.kz rewritten by another program while the editor ran: the reason
# goes to standard error once the terminal is restored, the status is 1 and the edits stay in msg.tmp.
case_failed_commit() {
  make_board
  "$SAMPLE" "$WORK/other" --messages 50 --seed 9 >/dev/null
  EDITOR_STDERR=$WORK/stderr start_editor
  list_shown
  edit h
  cp "$WORK/other/msg.kz" "$BOARD/msg.kz"
  cp "$BOARD/msg.kz" "$WORK/rewritten.kz"
  cp "$BOARD/msg.tmp" "$WORK/edits.tmp"
  [ "$(leave y)" = 1 ] || fail "exit status after the failed commit"
  [ "$(cat "$WORK/stderr")" = "kzmsgedt: the changes were not made permanent: msg.kz was rewritten by another program while the editor ran; your edits are kept in msg.tmp and will be offered at the next start." ] ||
    fail "standard error: $(cat "$WORK/stderr")"
  [ "$(T display -p -t e2e '#{alternate_on}')" = 0 ] || fail "terminal not restored"
  cmp -s "$WORK/rewritten.kz" "$BOARD/msg.kz" || fail "msg.kz changed"
  cmp -s "$WORK/edits.tmp" "$BOARD/msg.tmp" || fail "the edits are not kept in msg.tmp"
}
