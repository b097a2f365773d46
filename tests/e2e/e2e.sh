#!/usr/bin/env bash
# End-to-end cases of the real editor: each runs build/kzmsgedt in a private tmux server at 80x25 on a
# board made by build/sample-board and checks the screen (capture-pane) and the files afterwards.
# Usage: e2e.sh CASE KZMSGEDT SAMPLE_BOARD WORKDIR [LINE]   (LINE: the relay bench/slow_line)
set -euo pipefail

CASE=$1
KZ=$(realpath "$2")
SAMPLE=$(realpath "$3")
WORK=$(realpath -m "$4")
BOARD=$WORK/board
LINE=${5:+$(realpath "$5")}
SOCK="kz-e2e-$CASE-$$"
HERE=$(cd "$(dirname "$0")" && pwd)

command -v tmux >/dev/null || { echo "tmux is missing"; exit 77; }

rm -rf "$WORK"
mkdir -p "$WORK"
printf 'set -g status off\nset -g default-terminal tmux-256color\n' >"$WORK/tmux.conf"

T() { tmux -L "$SOCK" -f "$WORK/tmux.conf" "$@"; }

# Ends every editor the case started that still runs (a failing case included): an editor whose terminal
# goes away with the tmux server is not the session leader and is sent no hang-up. Each pid in
# $WORK/pids is the process that became the editor (or the strace running it, with its child).
end_editors() {
  local pid
  for pid in $(cat "$WORK/pid" "$WORK/pids" 2>/dev/null | sort -u); do
    grep -qaF "$KZ" "/proc/$pid/cmdline" 2>/dev/null || continue
    pkill -KILL -P "$pid" 2>/dev/null || true
    kill -KILL "$pid" 2>/dev/null || true
  done
}
cleanup() {
  end_editors
  T kill-server 2>/dev/null || true
}
trap cleanup EXIT

fail() {
  echo "FAIL ($CASE): $*" >&2
  echo "--- screen:" >&2
  T capture-pane -p -t e2e 2>/dev/null >&2 || true
  exit 1
}

# The editor's environment: pinned locale, time zone and pager; the sanitizers' leak check is left to
# the unit tests (the terminal library keeps its allocations until exit).
EDITOR_ENV=(LANG=C.UTF-8 LC_ALL=C.UTF-8 TZ=UTC "PAGER=$HERE/standin_pager.sh" ASAN_OPTIONS=detect_leaks=0)

# Starts the editor in the board directory inside tmux. The pane waits for Enter first, so pipe-pane
# can record from the first byte. Writes $WORK/pid and, at the end, $WORK/status.
# SLOW_READS=MICROSECONDS runs it under strace with every read delayed so long, so a short phase can be
# watched; SLOW_SYNCS=MICROSECONDS delays every sync so; STRACE_ARGS runs it under strace with those
# words. EDITOR_ARGS holds words (without quotes or blanks in them) given to the editor as its
# arguments. PANE_SIZE=COLSxROWS gives the pane another size than 80x25. EDITOR_STDERR=FILE sends the
# editor's standard error to a file.
start_editor() {
  local dir=${1:-$BOARD} size=${PANE_SIZE:-80x25}
  local run="exec ${EDITOR_AS:-} \"$KZ\" ${EDITOR_ARGS:-} ${EDITOR_STDERR:+2>\"$EDITOR_STDERR\"}"
  [ -n "${SLOW_READS:-}" ] &&
    run="exec strace -o /dev/null -e trace=read -e inject=read:delay_exit=$SLOW_READS \"$KZ\""
  [ -n "${STRACE_ARGS:-}" ] && run="exec strace -o /dev/null $STRACE_ARGS \"$KZ\""
  [ -n "${SLOW_SYNCS:-}" ] &&
    run="exec strace -o /dev/null -e trace=fsync,fdatasync -e inject=fsync,fdatasync:delay_enter=$SLOW_SYNCS \"$KZ\""
  [ -s "$WORK/pid" ] && cat "$WORK/pid" >>"$WORK/pids"
  rm -f "$WORK/status" "$WORK/pid"
  T new-session -d -s e2e -x "${size%x*}" -y "${size#*x}" \
    "read -r _; cd '$dir' && env ${EDITOR_ENV[*]} bash -c 'echo \$\$ > \"$WORK/pid\"; $run'; \
     echo \$? > '$WORK/status'; exec sleep 600"
  T pipe-pane -o -t e2e "cat >> '$WORK/bytes'"
  T send-keys -t e2e Enter
}

screen() { T capture-pane -p -N -t e2e; }
row() { screen | sed -n "${1}p"; }

# Waits until the screen shows a text (a grep -E pattern), up to 20 s.
wait_for() {
  local i
  for i in $(seq 1 400); do
    screen | grep -qE -- "$1" && return 0
    sleep 0.05
  done
  fail "timed out waiting for: $1"
}

# Waits for the editor to end and prints its exit status.
wait_exit() {
  local i
  for i in $(seq 1 400); do
    [ -s "$WORK/status" ] && { cat "$WORK/status"; return 0; }
    sleep 0.05
  done
  fail "the editor did not end"
}

keys() { T send-keys -t e2e "$@"; }

# The number of the k-th record (from 0) of a file of message records only (the working copy).
number_at() { od -An -tu2 -j $((272 * $2)) -N2 "$1" | tr -d ' '; }

# Whether a screen row is drawn in the cursor bar's colours (white on blue).
row_is_bar() { T capture-pane -p -e -t e2e | sed -n "${1}p" | grep -qE '\[(0;)?(1;)?(97|37|38;5;15)?;?44m|;44m|\[44m'; }

# Waits until a row is drawn as the cursor bar, up to 20 s.
wait_bar() {
  local i
  for i in $(seq 1 400); do
    row_is_bar "$1" && return 0
    sleep 0.05
  done
  fail "the bar never reached row $1"
}

# Waits until a file's bytes differ from a copy of them, up to 20 s.
wait_changed() {
  local i
  for i in $(seq 1 400); do
    cmp -s "$1" "$2" || return 0
    sleep 0.05
  done
  fail "$1 did not change"
}

make_board() { "$SAMPLE" "$BOARD" "$@" >/dev/null; }

# Sends keys that edit a record and waits until the working copy holds the edit.
edit() {
  cp "$BOARD/msg.tmp" "$WORK/tmp.before"
  keys "$@"
  wait_changed "$BOARD/msg.tmp" "$WORK/tmp.before"
}

# Leaves the list with Esc, answers the question with y or n, and prints the exit status.
leave() {
  keys Escape
  wait_for 'Make changes permanent\?'
  keys "$1"
  wait_exit
}

# Waits until the screen stands still (two captures 200 ms apart alike) and prints it with its colours.
settled_screen() {
  local a b i
  a=$(T capture-pane -p -e -N -t e2e)
  for i in $(seq 1 100); do
    sleep 0.2
    b=$(T capture-pane -p -e -N -t e2e)
    [ "$a" = "$b" ] && { printf '%s\n' "$b"; return 0; }
    a=$b
  done
  fail "the screen never stood still"
}

# The background colours (0..255, or "default" for the terminal's own) under the characters of a screen
# row, each once, sorted: the attributes of capture-pane -e carry on from row to row.
row_backgrounds() {
  T capture-pane -p -e -N -t e2e | awk -v want="$1" '
    BEGIN { esc = sprintf("%c", 27); bg = "default" }
    {
      line = $0
      while (line != "") {
        if (substr(line, 1, 2) == esc "[" && match(line, /^.\[[0-9;]*m/)) {
          n = split(substr(line, 3, RLENGTH - 3), p, ";")
          if (n == 0) bg = "default"
          for (i = 1; i <= n; i++) {
            c = p[i] + 0
            if (p[i] == "" || c == 0 || c == 49) bg = "default"
            else if (c >= 40 && c <= 47) bg = c - 40
            else if (c >= 100 && c <= 107) bg = c - 92
            else if ((c == 48 || c == 38) && p[i + 1] == 5) { if (c == 48) bg = p[i + 2] + 0; i += 2 }
          }
          line = substr(line, RLENGTH + 1)
        } else {
          if (NR == want) seen[bg] = 1
          line = substr(line, 2)
        }
      }
    }
    END { for (b in seen) print b }' | sort | tr '\n' ' ' | sed 's/ $//'
}

# The flags word of the k-th message record of an index.
index_flags_at() { od -An -tu2 -j $(($(index_offset "$1" "$2") + 3)) -N2 "$1" | tr -d ' '; }

list_shown() { wait_for '^Esc=Exit  V=View'; }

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
  grep -q 'Version 0.9' <<<"$seen" || fail "version missing"
  grep -q '┌───' <<<"$seen" || fail "box corner missing"
  grep -q '▀▀▀' <<<"$seen" || fail "box shadow missing"
  list_shown
  row 1 | grep -q '3000 messages$' || fail "count after the build: $(row 1)"
  [ "$(leave n)" = 0 ] || fail "exit status"
}

case_list() {
  make_board
  start_editor
  list_shown
  local s
  s=$(screen)
  [ "$(sed -n 1p <<<"$s")" = "KZ Message Editor, Version 0.9 by QZ9X                              300 messages" ] ||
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
# commit waits for its syncs, with fewer than ten messages (no count), and with 30 with its last count.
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
}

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
  screen | grep -qF -- "$line" || fail "the body's first line is not shown: $line"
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

# The offset in msg.kz of the k-th message record (from 0), continuation records counted.
index_offset() {
  local offset=272 i flags
  for ((i = 0; i < $2; i++)); do
    flags=$(od -An -tu2 -j $((offset + 3)) -N2 "$1" | tr -d ' ')
    offset=$((offset + 272))
    (( flags & 16 )) && offset=$((offset + 272))
  done
  echo "$offset"
}

# An edit, then SIGTERM: the message says the edits wait for the next start, which offers them; n
# starts afresh from the index, y takes them up, and the commit puts them into msg.kz.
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
# commit refuses and keeps the edit, the next start offers it and says that one recovered record has no
# message any more, and y puts the edit onto its message in the board's new file, nothing else changed.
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
  T kill-server
  start_editor
  wait_for 'Recover the changes of an interrupted session\? '
  keys y
  list_shown
  row 23 | grep -q '^No message in msg.kz for 1 recovered record\. ' || fail "row 23: $(row 23)"
  [ "$(leave y)" = 0 ] || fail "exit status after the recovered commit"
  [ ! -e "$BOARD/msg.tmp" ] || fail "msg.tmp left behind"
  local diffs d
  diffs=$(cmp -l "$WORK/rewritten.kz" "$BOARD/msg.kz" | awk '{print $1 - 1}') || true
  grep -qx 275 <<<"$diffs" || fail "the killed message's flags did not change"
  for d in $diffs; do
    ((d == 275 || d == 276)) || fail "byte $d outside the killed message's flags changed"
  done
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

# The CPU time a process has used so far, in milliseconds.
cpu_ms() { awk -v tick="$(getconf CLK_TCK)" '{ print int(($14 + $15) * 1000 / tick) }' "/proc/$1/stat"; }

# The line drops and no hang-up signal reaches the editor: the session leader of its terminal, a shell
# as a wrapper would be, ignores SIGHUP and passes nothing on. Closing the terminal (the tmux server
# goes) ends the editor at once, without spinning, with status 1 and its edits kept in msg.tmp; the next
# start offers them and commits them.
case_dropped_line() {
  make_board
  cp "$BOARD/msg.kz" "$WORK/old.kz"
  local old_flags
  old_flags=$(index_flags_at "$BOARD/msg.kz" 0)
  {
    printf "trap '' HUP\ncd %q || exit 1\nenv" "$BOARD"
    # shellcheck disable=SC2016 # the inner shell expands them: it writes its pid, which the editor keeps
    printf ' %q' "${EDITOR_ENV[@]}" bash -c 'echo $$ >"$1"; exec "$2"' _ "$WORK/pid" "$KZ"
    printf '\nstatus=$?\ntimes >%q\necho "$status" >%q\n' "$WORK/times" "$WORK/status"
  } >"$WORK/leader.sh"
  rm -f "$WORK/pid" "$WORK/status"
  T new-session -d -s e2e -x 80 -y 25 "exec bash '$WORK/leader.sh'"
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
  start_editor
  wait_for 'Recover the changes of an interrupted session\? '
  keys y
  list_shown
  [ "$(leave y)" = 0 ] || fail "exit status after the commit"
  [ "$(index_flags_at "$BOARD/msg.kz" 0)" = $((old_flags ^ 1)) ] || fail "the recovered hold did not reach msg.kz"
}

# The terminal's cursor as tmux sees it: column and row from 0, and 1 when it is visible.
cursor() { T display -p -t e2e '#{cursor_x} #{cursor_y} #{cursor_flag}'; }

# Waits until the cursor stands so, up to 20 s.
wait_cursor() {
  local i
  for i in $(seq 1 400); do
    [ "$(cursor)" = "$1" ] && return 0
    sleep 0.05
  done
  fail "the cursor is at '$(cursor)', not at '$1'"
}

cursor_hidden() { [ "$(cursor | cut -d' ' -f3)" = 0 ]; }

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

# The bells the editor has rung so far: BEL bytes in its output.
bells() { tr -cd '\a' <"$WORK/bytes" | wc -c; }

# Waits until the editor has rung the bell n times, up to 20 s.
wait_bells() {
  local i
  for i in $(seq 1 400); do
    [ "$(bells)" -ge "$1" ] && return 0
    sleep 0.05
  done
  fail "$1 bells expected, $(bells) rung"
}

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

# A fresh board and editor with the first message held; the tmux server of an earlier round goes first.
# Keeps the index as $WORK/old.kz and its first message's flags in OLD_FLAGS.
start_with_first_held() {
  T kill-server 2>/dev/null || true
  rm -rf "$BOARD"
  make_board
  cp "$BOARD/msg.kz" "$WORK/old.kz"
  OLD_FLAGS=$(index_flags_at "$BOARD/msg.kz" 0)
  start_editor
  list_shown
  wait_bar 3
  edit h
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
  fi
  local before
  before=$(ls -A "$BOARD")
  status=0
  out=$(cd "$BOARD" && "${as[@]}" env "${EDITOR_ENV[@]}" "$KZ" 2>&1 </dev/null) || status=$?
  [ "$status" = 1 ] || fail "status $status"
  [ "$out" = "kzmsgedt: cannot open msg.kz for update: Permission denied. The changes could not be made permanent, so the editor does not start." ] ||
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
    [ "$out" = "kzmsgedt: cannot open msg.kz for update: Read-only file system. The changes could not be made permanent, so the editor does not start." ] ||
      fail "message on a read-only file system: $out"
    [ "$(ls -A "$BOARD")" = "$before" ] || fail "files created on a read-only file system: $(ls -A "$BOARD")"
  else
    echo "no mount namespace here: the read-only file system is not tried"
  fi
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
  row 1 | grep -q '^KZ Message Editor, Version 0.9 by QZ9X .*300 messages$' || fail "title: $(row 1)"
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
  wait_for "^No message text: msg/kz$number.msg  Press any key\. *$"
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

case_refused_79x24() {
  make_board
  ls -lA --time-style=full-iso "$BOARD" >"$WORK/before"
  PANE_SIZE=79x24 start_editor
  [ "$(wait_exit)" = 1 ] || fail "status on a 79x24 terminal"
  wait_for '^kzmsgedt: the editor needs a terminal of at least 80x24; this one is 79x24\.$'
  [ "$(T display -p -t e2e '#{alternate_on}')" = 0 ] || fail "terminal left in the alternate screen"
  ls -lA --time-style=full-iso "$BOARD" | diff "$WORK/before" - >&2 || fail "files written before the refusal"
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

"case_$CASE"
echo "ok: $CASE"
