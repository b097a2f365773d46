# End-to-end cases of the merge field by field and of what a start takes up: the board's changes kept
# beside the operator's, nothing offered without an edit, the edits that a rewrite undid offered again, a
# working copy that cannot be read, files as private as the index, and starts that say what they lack.
# Sourced by tests/e2e/e2e.sh; each case_NAME is the ctest test e2e_NAME, its helpers in ../lib.sh.

# Writes a byte, or a 16-bit little-endian value, at an offset of a file in place, as the board does.
put_byte() { printf "$(printf '\\x%02x' "$3")" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }
put_word() { printf "$(printf '\\x%02x\\x%02x' $(($3 & 255)) $(($3 >> 8)))" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }
# The type letter of the k-th message record of an index.
index_type_at() { dd if="$1" bs=1 skip=$(($(index_offset "$1" "$2") + 2)) count=1 status=none; }
# The board renames a new file over msg.kz, as its rewrite does.
board_renames() { cp "$1" "$BOARD/msg.kz.new" && mv "$BOARD/msg.kz.new" "$BOARD/msg.kz"; }

# The operator holds message 1, kills message 2 and holds and releases message 3; meanwhile the board
# kills message 1, makes message 2 Private and kills message 3. After y each message has both: the
# operator's changed fields and the board's.
case_board_changes_merged() {
  make_board
  local kz=$BOARD/msg.kz f1 f2 f3
  f1=$(index_flags_at "$kz" 0) f2=$(index_flags_at "$kz" 1) f3=$(index_flags_at "$kz" 2)
  start_editor
  list_shown
  wait_bar 3
  edit h
  edit Down k
  edit Down h
  edit h
  put_word "$kz" $(($(index_offset "$kz" 0) + 3)) $((f1 | 64))
  put_byte "$kz" $(($(index_offset "$kz" 1) + 2)) 0x50
  put_word "$kz" $(($(index_offset "$kz" 2) + 3)) $((f3 | 64))
  [ "$(leave y)" = 0 ] || fail "exit status after the commit"
  [ "$(index_flags_at "$kz" 0)" = $(((f1 ^ 1) | 64)) ] || fail "message 1: $(index_flags_at "$kz" 0), not held and killed"
  [ "$(index_flags_at "$kz" 1)" = $((f2 ^ 64)) ] || fail "message 2: the operator's kill is lost"
  [ "$(index_type_at "$kz" 1)" = P ] || fail "message 2: the board's type is lost"
  [ "$(index_flags_at "$kz" 2)" = $((f3 | 64)) ] || fail "message 3: the board's kill was undone"
}

# A session whose keys change nothing (H pressed twice) leaves nothing to offer, whether SIGTERM or
# SIGKILL ends it and whatever the board did meanwhile; SIGTERM says the index is unchanged.
case_nothing_offered_without_an_edit() {
  make_board
  local sig
  for sig in TERM KILL; do
    T kill-server 2>/dev/null || true
    EDITOR_STDERR=$WORK/stderr start_editor
    list_shown
    wait_bar 3
    edit h
    edit h
    put_word "$BOARD/msg.kz" $(($(index_offset "$BOARD/msg.kz" 4) + 3)) 64  # the board kills message 5
    kill -"$sig" "$(cat "$WORK/pid")"
    local status
    status=$(wait_exit)
    if [ "$sig" = TERM ]; then
      [ "$status" = 1 ] || fail "status $status after SIGTERM"
      [ "$(cat "$WORK/stderr")" = "kzmsgedt: ended by SIGTERM; msg.kz is unchanged." ] ||
        fail "standard error after SIGTERM: $(cat "$WORK/stderr")"
    fi
    T kill-server
    start_editor
    wait_for '^Esc=Exit  V=View|Recover the changes'
    screen | grep -q 'Recover the changes' && fail "a recovery offered after SIG$sig without an edit"
    [ "$(leave n)" = 0 ] || fail "exit status"
  done
}

# The commit's edits are taken away by a board that read msg.kz before the commit and renamed its
# rewrite over it afterwards: the next start asks before the list whether to apply them again, and y
# puts them back.
case_reapply_undone_edits() {
  make_board
  local kz=$BOARD/msg.kz f1
  f1=$(index_flags_at "$kz" 0)
  start_editor
  list_shown
  wait_bar 3
  edit h
  cp "$kz" "$WORK/read-by-the-board.kz"
  [ "$(leave y)" = 0 ] || fail "exit status after the commit"
  [ "$(index_flags_at "$kz" 0)" = $((f1 ^ 1)) ] || fail "the commit did not hold message 1"
  board_renames "$WORK/read-by-the-board.kz"
  T kill-server
  start_editor
  wait_for 'Apply again the changes that a rewrite of msg\.kz undid\? '
  screen | grep -q 'KZ Message Editor' || fail "the question is not on the splash"
  keys y
  list_shown
  [ "$(leave y)" = 0 ] || fail "exit status after the second commit"
  [ "$(index_flags_at "$kz" 0)" = $((f1 ^ 1)) ] || fail "the hold was not applied again"
  T kill-server
  start_editor
  list_shown  # asked once only
  [ "$(leave n)" = 0 ] || fail "exit status"
}

# An edit, then the line goes (SIGKILL); the next start cannot read msg.tmp (EIO): it stops with the
# file and the reason, every file as it was; the start after it offers the edit.
case_unreadable_working_copy() {
  command -v strace >/dev/null || { echo "strace is missing"; exit 77; }
  make_board
  start_editor
  list_shown
  wait_bar 3
  edit h
  kill -KILL "$(cat "$WORK/pid")"
  wait_exit >/dev/null
  T kill-server
  local f kept=(msg.kz msg.tmp)
  [ -e "$BOARD/msg.img" ] && kept+=(msg.img)
  for f in "${kept[@]}"; do cp "$BOARD/$f" "$WORK/$f.before"; done
  STRACE_ARGS="-e trace=read,pread64 -P $BOARD/msg.tmp -e inject=read,pread64:error=EIO" start_editor
  [ "$(wait_exit)" = 1 ] || fail "the start did not stop"
  T capture-pane -p -J -t e2e | grep -qF "kzmsgedt: cannot read msg.tmp: Input/output error. The edits of an interrupted session are kept in it, and msg.kz is unchanged; the next start that can read it offers them." ||
    fail "no word on the file that cannot be read"
  for f in "${kept[@]}"; do cmp -s "$BOARD/$f" "$WORK/$f.before" || fail "$f changed"; done
  T kill-server
  start_editor
  wait_for 'Recover the changes of an interrupted session\? '
  keys y
  list_shown
  [ "$(leave y)" = 0 ] || fail "exit status after the recovered commit"
}

# msg.tmp and msg.img get the permission bits of msg.kz whatever the umask: a private index keeps them
# private, a group board's stay open to the group.
case_private_working_copy() {
  make_board
  local mode mask
  for mode in 600 660; do
    mask=022
    [ "$mode" = 660 ] && mask=077
    printf '#!/bin/sh\numask %s\nexec "$@"\n' "$mask" >"$WORK/with_umask"
    chmod +x "$WORK/with_umask"
    T kill-server 2>/dev/null || true
    chmod "$mode" "$BOARD/msg.kz"
    EDITOR_AS="$WORK/with_umask" start_editor
    list_shown
    [ "$(stat -c %a "$BOARD/msg.tmp")" = "$mode" ] || fail "msg.tmp is $(stat -c %a "$BOARD/msg.tmp") beside a $mode msg.kz"
    [ "$(stat -c %a "$BOARD/msg.img")" = "$mode" ] || fail "msg.img is $(stat -c %a "$BOARD/msg.img") beside a $mode msg.kz"
    [ "$(leave n)" = 0 ] || fail "exit status"
  done
}

# A resume file that cannot be rewritten does not stop the start: the list opens and the message line
# says so until the next key gives it back to the rule.
case_resume_not_saved() {
  make_board
  mkdir -p "$BOARD/kzmsgedt.new/x"
  start_editor
  list_shown
  wait_for '^Resume file not saved: Is a directory\. '
  keys Down
  wait_bar 4
  tmux_wait 20 row_is_rule 23 || fail "row 23 not given back to the rule: $(row 23)"
  [ "$(leave n)" = 0 ] || fail "exit status"
}

# A pipe under the index's name is not a regular file, and is not waited on.
case_index_not_regular() {
  mkdir -p "$BOARD"
  mkfifo "$BOARD/msg.kz"
  local out status=0
  out=$(cd "$BOARD" && timeout 20 env "${EDITOR_ENV[@]}" "$KZ" 2>&1 </dev/null) || status=$?
  [ "$status" = 1 ] || fail "status $status"
  [ "$out" = "kzmsgedt: cannot open msg.kz: not a regular file." ] ||
    fail "message: $out"
}

# With ever fewer descriptors the start either goes on or says what it lacks, never that the terminal
# type is unknown.
case_few_descriptors() {
  command -v prlimit >/dev/null || { echo "prlimit is missing"; exit 77; }
  make_board
  local n said=""
  for n in 12 10 9 8 7 6 5; do
    T kill-server 2>/dev/null || true
    rm -f "$WORK/stderr"
    EDITOR_STDERR=$WORK/stderr EDITOR_AS="prlimit --nofile=$n --" start_editor
    tmux_wait 20 shown_or_ended || fail "with $n descriptors the editor neither started nor ended"
    if [ -s "$WORK/status" ]; then
      grep -q 'is unknown here' "$WORK/stderr" && fail "with $n descriptors: $(cat "$WORK/stderr")"
      grep -q 'too few file descriptors are free to start the terminal' "$WORK/stderr" && said=yes
    else
      [ "$(leave n)" = 0 ] || fail "exit status with $n descriptors"
    fi
  done
  [ -n "$said" ] || fail "no start said that it had too few descriptors"
}
shown_or_ended() { [ -s "$WORK/status" ] || pane_grep e2e -E '^Esc=Exit  V=View'; }

# The board drops the one edited message and renames its rewrite over msg.kz: the commit refuses, the
# next start recovers, and the message line says that the edit was left out.
case_recover_left_out() {
  make_board
  start_editor
  list_shown
  edit Down k
  local second third
  second=$(index_offset "$BOARD/msg.kz" 1) third=$(index_offset "$BOARD/msg.kz" 2)
  { head -c "$second" "$BOARD/msg.kz"; tail -c +$((third + 1)) "$BOARD/msg.kz"; } >"$WORK/rewritten.kz"
  board_renames "$WORK/rewritten.kz"
  [ "$(leave y)" = 1 ] || fail "the commit into the rewritten index did not refuse"
  T kill-server
  start_editor
  wait_for 'Recover the changes of an interrupted session\? '
  keys y
  list_shown
  row 23 | grep -q '^1 edit left out: message no longer in msg\.kz\. ' || fail "row 23: $(row 23)"
  [ "$(leave y)" = 0 ] || fail "exit status after the recovered commit"
  cmp -s "$WORK/rewritten.kz" "$BOARD/msg.kz" || fail "msg.kz changed"
}
