# End-to-end cases of the start: the splash and its progress count, and the starts that are refused
# or change nothing.
# Sourced by tests/e2e/e2e.sh; each case_NAME is the ctest test e2e_NAME, its helpers in ../lib.sh.

case_splash() {
  # A bigger index read slowly, so the build takes long enough to watch its progress count.
  command -v strace >/dev/null || { echo "strace is missing"; exit 77; }
  make_board --messages 300
  local hdr="$WORK/hdr" body="$WORK/body"
  head -c 272 "$BOARD/msg.kz" >"$hdr"
  tail -c +273 "$BOARD/msg.kz" >"$body"
  { cat "$hdr"; for _ in $(seq 1 10); do cat "$body"; done; } >"$BOARD/msg.kz.big"
  mv "$BOARD/msg.kz.big" "$BOARD/msg.kz"
  # Each read of the index takes a tenth of a second: a count cut between its digits would stand as
  # long.
  SLOW_READS=100000 start_editor
  # Every count seen at row 15 from column 48 is a whole one, and none is followed by a smaller one: the
  # terminal is updated between texts, never between the digits of one ("1" of "10", "390" of "300").
  local i s count last=0 seen=""
  for i in $(seq 1 4000); do
    s=$(screen)
    grep -q '^Esc=Exit' <<<"$s" && break
    count=$(sed -n 15p <<<"$s" | sed -nE 's/.*Reading messages --> ([0-9]*).*/\1/p')
    if [ -n "$count" ]; then
      [[ $count =~ ^[1-9][0-9]*0$ ]] && ((count >= last)) ||
        fail "row 15 shows a count that never was: $count (after $last)"
      last=$count
      [ -n "$seen" ] || seen=$s
    fi
    sleep 0.01
  done
  [ -n "$seen" ] || fail "no progress count seen under the splash"
  grep -q 'KZ Message Editor' <<<"$seen" || fail "splash title missing"
  grep -q 'by Anselm Kettridge, QZ9X' <<<"$seen" || fail "credit line missing"
  grep -qF "Version $VERSION" <<<"$seen" || fail "version missing"
  grep -q '┌───' <<<"$seen" || fail "box corner missing"
  grep -q '▀▀▀' <<<"$seen" || fail "box shadow missing"
  list_shown
  row 1 | grep -q '3000 messages$' || fail "count after the build: $(row 1)"
  [ "$(leave n)" = 0 ] || fail "exit status"
}

case_missing_index() {
  mkdir -p "$BOARD"
  local out status=0
  out=$(cd "$BOARD" && env "${EDITOR_ENV[@]}" "$KZ" 2>&1 </dev/null) || status=$?
  [ "$status" = 1 ] || fail "status $status"
  [ "$out" = "kzmsgedt: cannot open msg.kz: No such file or directory. Start the editor in the bulletin board's directory." ] ||
    fail "message: $out"
  [ -z "$(ls -A "$BOARD")" ] || fail "files created: $(ls -A "$BOARD")"
  # The same inside a terminal: the message is printed on the normal screen, not lost in curses.
  start_editor
  [ "$(wait_exit)" = 1 ] || fail "status in the terminal"
  wait_for 'cannot open msg.kz'
}

case_second_editor() {
  make_board
  start_editor
  list_shown
  cp "$BOARD/msg.tmp" "$WORK/tmp.before"
  local out status=0
  out=$(cd "$BOARD" && env "${EDITOR_ENV[@]}" "$KZ" 2>&1 </dev/null) || status=$?
  [ "$status" = 1 ] || fail "second editor status $status"
  [ "$out" = "kzmsgedt: another editor is already running in this directory." ] || fail "message: $out"
  cmp -s "$WORK/tmp.before" "$BOARD/msg.tmp" || fail "the second editor touched msg.tmp"
  leave n >/dev/null
}

case_arguments() {
  # Arguments change nothing: the editor opens the board of the current directory, whatever it is given.
  make_board
  "$SAMPLE" "$WORK/other" --messages 50 --seed 9 >/dev/null
  cp -r "$WORK/other" "$WORK/other.before"
  EDITOR_ARGS="--help --version $WORK/other" start_editor
  list_shown
  row 1 | grep -q ' 300 messages$' || fail "not the board of the current directory: $(row 1)"
  [ -e "$BOARD/msg.tmp" ] || fail "no working copy in the current directory"
  [ "$(leave n)" = 0 ] || fail "exit status"
  diff -r "$WORK/other" "$WORK/other.before" >/dev/null || fail "the board named as an argument changed"
}

# A terminal that cannot place the cursor, and an empty TERM, are refused before anything is drawn or
# written.
case_dumb_terminal() {
  make_board
  local before
  listing() { (cd "$BOARD" && find . -maxdepth 1 -printf '%p %s %T@\n' | sort); }
  before=$(listing)
  EDITOR_ENV+=(TERM=dumb)
  start_editor
  [ "$(wait_exit)" = 1 ] || fail "status with TERM=dumb"
  wait_for 'kzmsgedt: the terminal type "dumb" named by TERM cannot place the cursor\.'
  screen | grep -q 'KZ Message Editor' && fail "the splash was drawn"
  [ "$(listing)" = "$before" ] || fail "the board's files changed: $(listing)"
  # TERM set but empty is told apart from TERM not set.
  T kill-server
  EDITOR_ENV+=(TERM=)
  start_editor
  [ "$(wait_exit)" = 1 ] || fail "status with TERM empty"
  wait_for '^kzmsgedt: the terminal type is unknown: TERM is empty\.$'
  [ "$(listing)" = "$before" ] || fail "the board's files changed: $(listing)"
}

# The editor run as another user runs from a copy that user can reach: the build may lie under a
# directory only its owner may enter (a 0700 home, a mktemp -d). editor_copy_for UID copies it into a fresh
# directory others may enter, checks that the user can run it there and points KZ at the copy, so that the
# end of the case finds the editor by that path; the copies go at the end of the case.
EDITOR_COPIES=()
editor_copy_for() {
  local base dir
  for base in /tmp /var/tmp /dev/shm; do
    dir=$(mktemp -d "$base/kz-e2e-XXXXXX" 2>/dev/null) || continue
    EDITOR_COPIES+=("$dir")
    chmod 755 "$dir"
    install -m 755 "$KZ" "$dir/kzmsgedt"
    if setpriv --reuid="$1" --regid="$1" --clear-groups -- test -x "$dir/kzmsgedt"; then
      KZ=$dir/kzmsgedt
      return 0
    fi
  done
  fail "no directory where uid $1 may run a copy of the editor"
}
remove_editor_copies() { rm -rf "${EDITOR_COPIES[@]}"; }
TMUX_HARNESS_ON_END+=(remove_editor_copies)

# An index the operator may read but not write, in a directory the operator may write, and an index on a
# read-only file system: refused at the start, before any file is written, with the file and the reason.
case_readonly_index() {
  local operator=4243 status out
  make_board
  chmod 777 "$BOARD"
  chmod 444 "$BOARD/msg.kz"
  chmod 755 "$WORK"
  local as=()
  if [ "$(id -u)" = 0 ]; then
    command -v setpriv >/dev/null || { echo "setpriv is missing; skipped"; exit 77; }
    as=(setpriv --reuid=$operator --regid=$operator --clear-groups --)
    editor_copy_for $operator
  fi
  local before
  before=$(ls -A "$BOARD")
  status=0
  out=$(cd "$BOARD" && "${as[@]}" env "${EDITOR_ENV[@]}" "$KZ" 2>&1 </dev/null) || status=$?
  [ "$status" = 1 ] || fail "status $status"
  [ "$out" = "kzmsgedt: cannot open msg.kz for update: Permission denied. No change could be made permanent in it, so the editor does not start." ] ||
    fail "message: $out"
  [ "$(ls -A "$BOARD")" = "$before" ] || fail "files created: $(ls -A "$BOARD")"
  # The same inside a terminal: the message stands on the normal screen.
  [ ${#as[@]} -gt 0 ] && EDITOR_AS="${as[*]}"
  start_editor
  [ "$(wait_exit)" = 1 ] || fail "status in the terminal"
  wait_for 'cannot open msg.kz for update: Permission denied'
  [ "$(ls -A "$BOARD")" = "$before" ] || fail "files created in the terminal: $(ls -A "$BOARD")"
  # A read-only file system, where a mount namespace of our own can be had.
  chmod 644 "$BOARD/msg.kz"
  if [ "$(id -u)" = 0 ] && unshare -m true 2>/dev/null; then
    status=0
    out=$(unshare -m bash -c 'mount --bind -o ro "$1" "$1" && cd "$1" && shift && exec env "$@"' _ "$BOARD" \
      "${EDITOR_ENV[@]}" "$KZ" 2>&1 </dev/null) || status=$?
    [ "$status" = 1 ] || fail "status $status on a read-only file system"
    [ "$out" = "kzmsgedt: cannot open msg.kz for update: Read-only file system. No change could be made permanent in it, so the editor does not start." ] ||
      fail "message on a read-only file system: $out"
    [ "$(ls -A "$BOARD")" = "$before" ] || fail "files created on a read-only file system: $(ls -A "$BOARD")"
  else
    echo "no mount namespace here: the read-only file system is not tried"
  fi
}

case_refused_79x24() {
  make_board
  ls -lA --time-style=full-iso "$BOARD" >"$WORK/before"
  PANE_SIZE=79x24 start_editor
  [ "$(wait_exit)" = 1 ] || fail "status on a 79x24 terminal"
  wait_for '^kzmsgedt: the editor needs a terminal of at least 80x24; this one is 79x24\.$'
  [ "$(T display -p -t e2e '#{alternate_on}')" = 0 ] || fail "terminal left in the alternate screen"
  ls -lA --time-style=full-iso "$BOARD" | diff "$WORK/before" - >&2 || fail "files written before the refusal"
}

# A board copied from DOS: MSG.KZ, MSG/KZ<n>.MSG and KZMSGEDT.DAT in capitals. The editor opens it,
# shows a body, rewrites the resume file under its own name and commits into MSG.KZ.
case_dos_board() {
  make_board
  (cd "$BOARD" && mv msg.kz MSG.KZ && mv msg MSG && for f in MSG/*; do mv "$f" "MSG/$(basename "$f" | tr a-z A-Z)"; done)
  printf '0\r\n' >"$BOARD/KZMSGEDT.DAT"
  cp "$BOARD/MSG.KZ" "$WORK/old.kz"
  start_editor
  list_shown
  row 1 | grep -q ' 300 messages$' || fail "title row: $(row 1)"
  keys v
  wait_for 'standin pager: _tmp.lst'
  keys q
  list_shown
  wait_bar 3
  edit t
  [ "$(leave y)" = 0 ] || fail "exit status"
  [ ! -e "$BOARD/msg.kz" ] && [ ! -e "$BOARD/kzmsgedt.dat" ] || fail "a lower-case index or resume file appeared"
  [ "$(od -An -c "$BOARD/KZMSGEDT.DAT" | tr -d ' \n')" = "$(od -An -tu2 -j $(( $(stat -c %s "$WORK/tmp.before") - 272 )) -N2 "$WORK/tmp.before" | tr -d ' ')\\r\\n" ] ||
    fail "KZMSGEDT.DAT: $(od -An -c "$BOARD/KZMSGEDT.DAT")"
  local offset
  offset=$(index_offset "$WORK/old.kz" 0)
  [ "$(od -An -c -j $((offset + 2)) -N1 "$BOARD/MSG.KZ" | tr -d ' ')" = T ] || fail "MSG.KZ does not hold the edit"
  cmp -s <(head -c "$offset" "$WORK/old.kz") <(head -c "$offset" "$BOARD/MSG.KZ") || fail "the header changed"
}

# A board shared by a group: the directory and msg.kz belong to root and a board group, msg.kz mode
# 664; an operator who is only a member of that group commits, and msg.kz keeps owner, group and mode.
case_shared_board() {
  [ "$(id -u)" = 0 ] || { echo "needs root to make the board's owners; skipped"; exit 77; }
  command -v setpriv >/dev/null || { echo "setpriv is missing; skipped"; exit 77; }
  local group=4242 operator=4243
  make_board
  chown -R 0:$group "$BOARD"
  chmod 775 "$BOARD"
  chmod 664 "$BOARD/msg.kz"
  cp "$BOARD/msg.kz" "$WORK/old.kz"
  chmod 755 "$WORK"
  editor_copy_for $operator
  EDITOR_AS="setpriv --reuid=$operator --regid=$operator --groups=$group --"
  start_editor
  list_shown
  [ "$(stat -c %u "$BOARD/msg.tmp")" = "$operator" ] || fail "the editor does not run as the operator"
  edit k
  [ "$(leave y)" = 0 ] || fail "exit status"
  [ "$(stat -c '%u:%g %a' "$BOARD/msg.kz")" = "0:$group 664" ] || fail "msg.kz is now $(stat -c '%u:%g %a' "$BOARD/msg.kz")"
  cmp -s "$WORK/old.kz" "$BOARD/msg.kz" && fail "the edit did not reach msg.kz"
  [ ! -e "$BOARD/msg.tmp" ] || fail "msg.tmp left behind"
}
