# End-to-end cases of the recovery: edits kept in msg.tmp after a signal, a dropped line or a rewritten
# index, and offered at the next start.
# Sourced by tests/e2e/e2e.sh; each case_NAME is the ctest test e2e_NAME, its helpers in ../lib.sh.

# A fresh start after the run that kept the edits: it asks whether to take them up.
offered_again() {
  T kill-server
  start_editor
  wait_for 'Recover the changes of an interrupted session\? '
}

case_sigterm() {
  make_board
  cp "$BOARD/msg.kz" "$WORK/old.kz"
  start_editor
  list_shown
  edit h
  kill -TERM "$(cat "$WORK/pid")"
  [ "$(wait_exit)" = 1 ] || fail "status after SIGTERM"
  [ "$(T display -p -t e2e '#{alternate_on}')" = 0 ] || fail "terminal not restored"
  cmp -s "$WORK/old.kz" "$BOARD/msg.kz" || fail "msg.kz changed"
  cmp -s "$BOARD/msg.tmp" "$WORK/tmp.before" && fail "the working copy lost the edit"
  [ -e "$BOARD/msg.tmp" ] || fail "the working copy with the edit is gone"
}

# An edit, then SIGTERM: the message says the edits wait for the next start, which offers them (a hang-up
# at its question keeps them and says so); n starts afresh from the index, y takes them up, and the commit
# puts them into msg.kz.
case_recover() {
  make_board
  cp "$BOARD/msg.kz" "$WORK/old.kz"
  local answer
  for answer in n y; do
    T kill-server 2>/dev/null || true
    rm -f "$BOARD/kzmsgedt.dat"  # each start opens on the first message
    start_editor
    list_shown
    edit Down k
    local edited
    edited=$(row 4 | cut -c1-8)
    kill -TERM "$(cat "$WORK/pid")"
    [ "$(wait_exit)" = 1 ] || fail "status after SIGTERM"
    T capture-pane -p -J -t e2e | grep -q 'your edits are kept in msg.tmp and will be offered at the next start\.' ||
      fail "no word on the kept edits after SIGTERM"
    T kill-server
    rm -f "$BOARD/kzmsgedt.dat"
    start_editor
    wait_for 'Recover the changes of an interrupted session\? '
    screen | grep -q 'KZ Message Editor' || fail "the question is not on the splash"
    if [ "$answer" = n ]; then
      # A hang-up at the question keeps the edits for the next start, and says so.
      kill -HUP "$(cat "$WORK/pid")"
      [ "$(wait_exit)" = 1 ] || fail "status after SIGHUP at the question"
      T capture-pane -p -J -t e2e | grep -qF 'kzmsgedt: ended by SIGHUP; msg.kz is unchanged; the edits of the interrupted session are kept in msg.tmp and will be offered at the next start.' ||
        fail "no word on the kept edits after SIGHUP at the question: $(T capture-pane -p -J -t e2e)"
      offered_again
    fi
    keys "$answer"
    list_shown
    if [ "$answer" = n ]; then
      [ "$(row 4 | cut -c1-8)" != "$edited" ] || fail "the edit is still there after n"
      [ "$(leave n)" = 0 ] || fail "exit status after n"
      cmp -s "$WORK/old.kz" "$BOARD/msg.kz" || fail "msg.kz changed"
    fi
  done
  [ "$(row 4 | cut -c1-8)" = "$edited" ] || fail "the recovered list does not show the edit: $(row 4)"
  [ "$(leave y)" = 0 ] || fail "exit status after the commit"
  [ ! -e "$BOARD/msg.tmp" ] || fail "msg.tmp left behind"
  local offset diffs d
  offset=$(index_offset "$WORK/old.kz" 1)
  diffs=$(cmp -l "$WORK/old.kz" "$BOARD/msg.kz" | awk '{print $1 - 1}') || true
  grep -qx "$((offset + 3))" <<<"$diffs" || fail "the flags of the killed record did not change"
  for d in $diffs; do
    (( d >= offset && d < offset + 272 )) || fail "byte $d outside the edited record changed"
  done
}

# The board renames a rewritten index without the first message over msg.kz during the session: the
# commit refuses and keeps the edit, the next start offers it (no edit was of the dropped message, so the
# message line says nothing), and y puts the edit onto its message in the board's new file, nothing else
# changed.
case_recover_rewritten() {
  make_board
  start_editor
  list_shown
  edit Down k
  local second
  second=$(index_offset "$BOARD/msg.kz" 1)
  { head -c 272 "$BOARD/msg.kz"; tail -c +$((second + 1)) "$BOARD/msg.kz"; } >"$BOARD/board.new"
  cp "$BOARD/board.new" "$WORK/rewritten.kz"
  mv "$BOARD/board.new" "$BOARD/msg.kz"
  [ "$(leave y)" = 1 ] || fail "the commit into the rewritten index did not refuse"
  T capture-pane -p -J -t e2e | grep -q 'rewritten by another program.*will be offered at the next start\.' ||
    fail "no word on the kept edits"
  offered_again
  keys y
  list_shown
  [ "$(row 23)" = "$(printf '─%.0s' {1..80})" ] || fail "row 23: $(row 23)"
  [ "$(leave y)" = 0 ] || fail "exit status after the recovered commit"
  [ ! -e "$BOARD/msg.tmp" ] || fail "msg.tmp left behind"
  local diffs d
  diffs=$(cmp -l "$WORK/rewritten.kz" "$BOARD/msg.kz" | awk '{print $1 - 1}') || true
  grep -qx 275 <<<"$diffs" || fail "the killed message's flags did not change"
  for d in $diffs; do
    ((d == 275 || d == 276)) || fail "byte $d outside the killed message's flags changed"
  done
}

# The line drops and no hang-up signal reaches the editor: the session leader of its terminal, a shell
# as a wrapper would be, ignores SIGHUP and passes nothing on. Closing the terminal (the tmux server
# goes) ends the editor at once, without spinning, with status 1 and its edits kept in msg.tmp; the next
# start offers them and commits them.
case_dropped_line() {
  make_board
  cp "$BOARD/msg.kz" "$WORK/old.kz"
  local old_flags
  old_flags=$(index_flags_at "$BOARD/msg.kz" 0)
  start_behind_leader
  list_shown
  wait_bar 3
  edit h
  local pid
  pid=$(cat "$WORK/pid")
  [ "$(awk '{ print $6 }' "/proc/$pid/stat")" != "$pid" ] || fail "the editor is the session leader"
  local before start elapsed i
  before=$(cpu_ms "$pid")
  start=$(date +%s%N)
  T kill-server
  for i in $(seq 1 2000); do
    [ -s "$WORK/status" ] && break
    sleep 0.01
  done
  elapsed=$((($(date +%s%N) - start) / 1000000))
  [ -s "$WORK/status" ] || fail "the editor did not end when its terminal went away"
  [ "$(cat "$WORK/status")" = 1 ] || fail "status $(cat "$WORK/status") after the line dropped"
  # The children's line of times: the editor's user and system time, e.g. "0m0.250s 0m0.031s".
  local used
  used=$(sed -n 2p "$WORK/times" | awk '{
    split($1, u, /[ms]/); split($2, s, /[ms]/); print int((u[1] * 60 + u[2] + s[1] * 60 + s[2]) * 1000) }')
  echo "the editor ended ${elapsed} ms after its terminal went away, using $((used - before)) ms of CPU"
  # It ends at once (tens of milliseconds); the bound leaves room for a loaded machine, and the CPU time
  # tells a wait that spins from one that sleeps.
  ((used - before < 100)) || fail "the editor used $((used - before)) ms of CPU after the line dropped"
  ((elapsed < 3000)) || fail "the editor took $elapsed ms to end"
  [ -e "$BOARD/msg.tmp" ] || fail "the working copy with the edit is gone"
  cmp -s "$WORK/old.kz" "$BOARD/msg.kz" || fail "msg.kz changed"
  [ "$(cat "$WORK/stderr")" = "kzmsgedt: the terminal went away; the changes were not made permanent: your edits are kept in msg.tmp and will be offered at the next start." ] ||
    fail "standard error: $(cat "$WORK/stderr")"
  start_editor
  wait_for 'Recover the changes of an interrupted session\? '
  keys y
  list_shown
  [ "$(leave y)" = 0 ] || fail "exit status after the commit"
  [ "$(index_flags_at "$BOARD/msg.kz" 0)" = $((old_flags ^ 1)) ] || fail "the recovered hold did not reach msg.kz"
}

# An edit reaches the disk within a second with no key after it: a thread of the editor's own, not the one
# that read the key and synced the before-image, syncs msg.tmp after the record's write.
case_edit_on_disk() {
  make_board
  STRACE_ARGS="-f -ttt -y -e trace=pwrite64,fdatasync -o $WORK/calls" start_editor
  list_shown
  edit h
  tmux_wait 20 grep -q 'fdatasync([0-9]*</.*/msg.tmp>' "$WORK/calls" ||
    fail "the edit was never synced: $(cat "$WORK/calls")"
  local written synced image_by sync_by
  # Each line: the thread, the time, the call.
  read -r _ written _ < <(grep -m1 'pwrite64([0-9]*</.*/msg.tmp>' "$WORK/calls")
  read -r sync_by synced _ < <(grep -m1 'fdatasync([0-9]*</.*/msg.tmp>' "$WORK/calls")
  read -r image_by _ < <(grep -m1 'fdatasync([0-9]*</.*/msg.img>' "$WORK/calls")
  [ "$sync_by" != "$image_by" ] || fail "msg.tmp was synced by the thread that reads the keys"
  awk -v w="$written" -v s="$synced" 'BEGIN { exit !(s > w && s - w < 1) }' ||
    fail "msg.tmp written at $written, synced at $synced"
  [ "$(leave n)" = 0 ] || fail "exit status after n"
}
