# End-to-end cases of the terminal shared with others: the terminal's odd or damaged answers, a slow
# line's Esc, keys typed for the pager, job control from the shell and from the pager, the ending signals
# and a file size limit, a broadcast repaired with Ctrl+L, terminals without an alternate screen, a
# terminal that is gone, and the keys left at the exit.
# Sourced by tests/e2e/e2e.sh; each case_NAME is the ctest test e2e_NAME, its helpers in ../lib.sh.

# Runs the lines of a script in a new pane after Enter (so pipe-pane records from the first byte), in
# the board directory with the editor's environment (and the words of EXTRA_ENV after it).
run_in_pane() {
  {
    printf 'cd %q || exit 1\n' "$BOARD"
    printf 'export'
    printf ' %q' "${EDITOR_ENV[@]}" ${EXTRA_ENV:-}
    printf '\n%s\n' "$@"
  } >"$WORK/run.sh"
  rm -f "$WORK/status" "$WORK/pid"
  T new-session -d -s e2e -x 80 -y 25 "read -r _; bash '$WORK/run.sh'; exec sleep 600"
  T pipe-pane -o -t e2e "cat >> '$WORK/bytes'"
  T send-keys -t e2e Enter
}

# The editor as a job of an interactive shell in the pane; the shell's prompt is "$ ". The editor's pid
# goes to $WORK/pid, and the shell says "status=N" when the job ends.
start_shell() {
  rm -f "$WORK/pid"
  T new-session -d -s e2e -x 80 -y 25 -c "$BOARD" \
    "env -i PATH=/usr/bin:/bin HOME=$WORK ${EDITOR_ENV[*]} ${EXTRA_ENV:-} PS1='$ ' bash --norc --noprofile -i"
  tmux_wait 20 pane_grep e2e -E '^\$ ' || fail "the shell never started"
  T pipe-pane -o -t e2e "cat >> '$WORK/bytes'"
  keys "clear; sh -c 'echo \$\$ > \"$WORK/pid\"; exec \"$KZ\"'; echo status=\$?" Enter
}

pane_lacks_stopped() { ! pane_grep e2e -F 'Stopped'; }

# Whether a process has ended.
process_gone() { ! kill -0 "$1" 2>/dev/null; }

# The bytes the editor has written so far.
bytes_written() { stat -c %s "$WORK/bytes"; }

# Waits until nothing more has been written for a second.
output_settled() {
  local before
  before=$(bytes_written)
  sleep 1
  [ "$(bytes_written)" = "$before" ]
}

# The terminal answers the status request in forms the editor never asks for, or twice: each is taken
# out of the input and nothing answers it, so the editor idles writing nothing, rings no bell, and Esc
# then n still leave.
case_odd_answers() {
  make_board
  start_editor
  list_shown
  wait_bar 3
  tmux_wait 20 output_settled || fail "the editor never stood still"
  local before
  before=$(bytes_written)
  keys -H 1b 5b 33 6e                     # ESC [ 3 n: a report of trouble
  keys -H 1b 5b 3f 32 35 3b 31 52         # ESC [ ? 25 ; 1 R: a private position report
  keys -H 1b 5b 32 35 3b 31 3b 31 52      # ESC [ 25 ; 1 ; 1 R: a position report with a page
  keys -H 9b 32 35 3b 31 52               # the 8-bit CSI as a byte
  keys -H c2 9b 30 6e                     # the 8-bit CSI in UTF-8, status report
  keys -H 1b 5b 32 35 3b 31 52 1b 5b 32 35 3b 31 52  # an answer twice
  sleep 5
  [ "$(bytes_written)" = "$before" ] || fail "the editor wrote $(($(bytes_written) - before)) bytes for answers alone"
  [ "$(bells)" = 0 ] || fail "$(bells) bells for answers alone"
  [ "$(leave n)" = 0 ] || fail "exit status after Esc and n"
}

# A terminal whose every request is lost on the line, so an answer is always due: an answer that lost
# its '[' on the way (ESC 25;1R) is taken out, and never opens the question. (The run then ends by
# SIGTERM: the flow control takes the answer for one and waits for the next ones.)
case_damaged_answer() {
  make_board --messages 300
  EDITOR_AS="$LINE --rate 0 --no-answers --" start_editor
  list_shown
  wait_bar 3
  keys Down
  wait_bar 4
  keys -H 1b 32 35 3b 31 52
  sleep 1
  screen | grep -q 'Make changes permanent' && fail "the damaged answer opened the question"
  [ "$(bells)" = 0 ] || fail "$(bells) bells for a damaged answer"
  kill -TERM "$(pgrep -P "$(cat "$WORK/pid")")"  # the editor, the relay's child
  [ "$(wait_exit)" = 1 ] || fail "exit status after SIGTERM"
}

# At 300 bit/s the terminal's bytes come 33 ms apart: a Down is read whole, not as Esc, and an Esc alone
# still leaves.
case_slow_escape() {
  make_board --messages 300
  EDITOR_AS="$LINE --rate 0 --speed 300 --" start_editor
  list_shown
  wait_bar 3
  local byte
  for byte in 1b 5b 42; do
    keys -H "$byte"
    sleep 0.033
  done
  wait_bar 4
  sleep 0.5
  screen | grep -q 'Make changes permanent' && fail "the Down's ESC was taken for Esc"
  [ "$(bells)" = 0 ] || fail "$(bells) bells for a Down"
  [ "$(leave n)" = 0 ] || fail "exit status after Esc and n"
}

# Down, V and K typed together: the K was meant for the pager, and after it no flag has changed. The
# pager starts with none of the signals ignored that the editor handles or ignores.
case_pager_keys() {
  make_board
  cp "$BOARD/msg.kz" "$WORK/old.kz"
  printf '#!/bin/bash\ngrep SigIgn /proc/self/status >%q\nclear\necho "pager: $1"\nwhile read -rsn1 key; do echo "pager key $key"; [ "$key" = q ] && exit 0; done\n' \
    "$WORK/pager.ignored" >"$WORK/pager.sh"
  chmod +x "$WORK/pager.sh"
  EDITOR_ENV+=("PAGER=$WORK/pager.sh")
  start_editor
  list_shown
  wait_bar 3
  cp "$BOARD/msg.tmp" "$WORK/tmp.before"
  keys Down v k
  wait_for '^pager: _tmp.lst'
  keys q
  list_shown
  wait_bar 4
  sleep 0.5
  cmp -s "$BOARD/msg.tmp" "$WORK/tmp.before" || fail "a key typed for the pager acted on the list"
  local ignored sig
  ignored=$((16#$(awk '{print $2}' "$WORK/pager.ignored")))
  for sig in HUP INT QUIT TERM TSTP XFSZ; do
    (((ignored >> ($(kill -l "$sig") - 1)) & 1)) && fail "the pager started with SIG$sig ignored"
  done
  [ "$(leave y)" = 0 ] || fail "exit status after y"
  cmp -s "$WORK/old.kz" "$BOARD/msg.kz" || fail "msg.kz changed"
}

# kill -TSTP from the shell's side: "Stopped" stands on the shell's own screen and no answer reaches
# its line; fg gives the list back exactly as it was. So it does after kill -STOP, which the editor cannot
# see coming: the shell's "Stopped" then stands on the editor's screen until the continue repaints it.
case_job_stop() {
  make_board
  start_shell
  list_shown
  wait_bar 3
  keys Down Down
  wait_bar 5
  settled_screen >"$WORK/before.screen"
  kill -TSTP "$(cat "$WORK/pid")"
  wait_for 'Stopped'
  [ "$(T display -p -t e2e '#{alternate_on}')" = 0 ] || fail "the alternate screen is still on at the stop"
  screen | grep -qE 'Esc=Exit|KZ Message Editor' && fail "the list stands under the shell's Stopped"
  keys "echo clean-line" Enter
  wait_for '^clean-line$'
  screen | grep -qE 'command not found|[0-9]R|\^\[' && fail "the shell's line held the terminal's answer"
  keys "fg" Enter
  list_shown
  wait_bar 5
  settled_screen >"$WORK/after.screen"
  diff "$WORK/before.screen" "$WORK/after.screen" >&2 || fail "the list after fg is not the one before the stop"
  kill -STOP "$(cat "$WORK/pid")"
  wait_for 'Stopped'
  keys "fg" Enter
  list_shown
  wait_bar 5
  tmux_wait 20 pane_lacks_stopped || fail "the screen was not repainted after SIGSTOP and fg"
  settled_screen >"$WORK/after.screen"
  diff "$WORK/before.screen" "$WORK/after.screen" >&2 || fail "the list after SIGSTOP and fg is not the one before"
  keys Escape
  wait_for 'Make changes permanent\?'
  keys n
  tmux_wait 20 process_gone "$(cat "$WORK/pid")" || fail "the editor did not end after n"
}

# Ctrl+Z in the pager stops the whole job; after fg the pager goes on and the editor draws nothing over
# it; after q, Esc and y the shell's screen is clean.
case_pager_stop() {
  command -v less >/dev/null || { echo "less is missing"; exit 77; }
  make_board
  local number body line
  EXTRA_ENV="PAGER=less" start_shell
  list_shown
  wait_bar 3
  number=$(number_at "$BOARD/msg.tmp" 0)
  body=$(find "$BOARD" -ipath "*/msg/kz$number.msg" | head -n1)
  line=$(head -n1 "$body" | tr -d '\r' | iconv -f CP437 -t UTF-8 | cut -c1-30)
  keys v
  wait_for "$(sed 's/[][\.*^$()+?{}|]/\\&/g' <<<"$line")"
  keys C-z
  wait_for 'Stopped'
  keys "fg" Enter
  wait_for "$(sed 's/[][\.*^$()+?{}|]/\\&/g' <<<"$line")"
  sleep 1
  screen | grep -qE 'Esc=Exit|KZ Message Editor' && fail "the editor drew over the pager after fg"
  keys q
  list_shown
  wait_bar 3
  keys Escape
  wait_for 'Make changes permanent\?'
  keys y
  wait_for '^\$ $'
  sleep 0.5
  screen | grep -qE 'Make changes permanent|Esc=Exit|Updating' && fail "the editor's screen stayed on the shell's"
  [ "$(T display -p -t e2e '#{alternate_on}')" = 0 ] || fail "the alternate screen is still on"
}

# signal_ends_editor SIG FILE WHERE: sends SIG to the editor and sees the run end within a second, status
# 1, as FILE fills; WHERE ("" or " during the pager") says when in the failures.
signal_ends_editor() {
  local start elapsed
  start=$(date +%s%N)
  kill "-$1" "$(cat "$WORK/pid")"
  tmux_wait 20 test -s "$2" || fail "SIG$1$3 did not end the editor"
  elapsed=$((($(date +%s%N) - start) / 1000000))
  echo "SIG$1$3 ended the editor in $elapsed ms"
  ((elapsed < 1000)) || fail "SIG$1$3 took $elapsed ms to end the editor"
  [ "$(cat "$WORK/status")" = 1 ] || fail "status $(cat "$WORK/status") after SIG$1"
}

# SIGTERM, SIGHUP, SIGINT and SIGQUIT each end the run within a second: the terminal's modes and screen
# as they were, the edit kept in msg.tmp, a word on standard error that names the signal, no bell. The
# next start offers the edit.
case_signals() {
  make_board
  local sig
  for sig in TERM HUP INT QUIT; do
    T kill-server 2>/dev/null || true
    rm -f "$BOARD/msg.tmp" "$WORK/bytes" "$WORK/modes.after" "$WORK/stderr"
    run_in_pane "stty -g >'$WORK/modes.before'" \
      "bash -c 'echo \$\$ >\"\$1\"; exec \"\$2\" 2>\"\$3\"' _ '$WORK/pid' '$KZ' '$WORK/stderr'" \
      "echo \$? >'$WORK/status'" "stty -g >'$WORK/modes.after'"
    list_shown
    wait_bar 3
    edit h
    signal_ends_editor "$sig" "$WORK/modes.after" ""
    cmp -s "$WORK/modes.before" "$WORK/modes.after" || fail "the terminal's modes changed after SIG$sig"
    [ "$(T display -p -t e2e '#{alternate_on}')" = 0 ] || fail "the alternate screen is still on after SIG$sig"
    [ "$(cat "$WORK/stderr")" = "kzmsgedt: ended by SIG$sig; the changes were not made permanent: your edits are kept in msg.tmp and will be offered at the next start." ] ||
      fail "standard error after SIG$sig: $(cat "$WORK/stderr")"
    [ "$(bells)" = 0 ] || fail "$(bells) bells at the end by SIG$sig"
    cmp -s "$BOARD/msg.tmp" "$WORK/tmp.before" && fail "the working copy lost the edit after SIG$sig"
  done
  T kill-server
  start_editor
  wait_for 'Recover the changes of an interrupted session\? '
  keys n
  list_shown
  [ "$(leave n)" = 0 ] || fail "exit status after n"
}

# SIGTERM, SIGINT and SIGQUIT sent while the pager runs: the pager is asked to end too, and the run ends
# within a second. Ctrl+C and Ctrl+\ typed in the pager are the pager's: the editor runs on.
case_pager_signal() {
  make_board
  printf '#!/bin/bash\ntrap "echo pager-int" INT\ntrap "echo pager-quit" QUIT\nclear\necho "pager: $1"\nwhile :; do read -rsn1 key && [ "$key" = q ] && exit 0; done\n' \
    >"$WORK/pager.sh"
  chmod +x "$WORK/pager.sh"
  EDITOR_ENV+=("PAGER=$WORK/pager.sh")
  local sig
  for sig in TERM INT QUIT; do
    T kill-server 2>/dev/null || true
    rm -f "$BOARD/msg.tmp" "$BOARD/msg.img"
    start_editor
    list_shown
    edit h
    keys v
    wait_for '^pager: _tmp.lst'
    if [ "$sig" = TERM ]; then
      keys C-c
      wait_for '^pager-int'
      keys 'C-\'
      wait_for '^pager-quit'
      sleep 0.5
      [ -s "$WORK/status" ] && fail "Ctrl+C or Ctrl+\\ typed in the pager ended the editor"
    fi
    signal_ends_editor "$sig" "$WORK/status" " during the pager"
    [ "$(T display -p -t e2e '#{alternate_on}')" = 0 ] || fail "the alternate screen is on after SIG$sig"
    [ -e "$BOARD/msg.tmp" ] || fail "the working copy with the edit is gone after SIG$sig"
  done
}

# A file size limit below the working copy's size: the write fails with its message, the terminal as it
# was, the index unchanged.
case_file_limit() {
  make_board --messages 300
  cp "$BOARD/msg.kz" "$WORK/old.kz"
  run_in_pane "stty -g >'$WORK/modes.before'" \
    "(ulimit -f 20; exec '$KZ' 2>'$WORK/stderr')" "echo \$? >'$WORK/status'" "stty -g >'$WORK/modes.after'"
  tmux_wait 20 test -s "$WORK/modes.after" || fail "the editor did not end"
  [ "$(cat "$WORK/status")" = 1 ] || fail "status $(cat "$WORK/status") at the size limit"
  grep -q '^kzmsgedt: cannot write msg.tmp: File too large\.' "$WORK/stderr" ||
    fail "standard error: $(cat "$WORK/stderr")"
  cmp -s "$WORK/modes.before" "$WORK/modes.after" || fail "the terminal's modes changed"
  [ "$(T display -p -t e2e '#{alternate_on}')" = 0 ] || fail "the alternate screen is still on"
  cmp -s "$WORK/old.kz" "$BOARD/msg.kz" || fail "msg.kz changed"
}

# Writes a broadcast onto the editor's terminal, as wall does.
broadcast() {
  printf '\r\nBroadcast message from root@board (pts/9) (Sun Dec 20 10:00:00 2026):\r\n\r\nThe system is going down for reboot NOW!\r\n\r\n' \
    >"$(T display -p -t e2e '#{pane_tty}')"
  wait_for 'going down for reboot'
}

# A broadcast scrolls the list: Ctrl+L gives it back cell for cell, and at the question the question;
# at the too-small notice the notice. Ctrl+L rings no bell.
case_repaint() {
  make_board
  start_editor
  list_shown
  keys Down Down
  wait_bar 5
  settled_screen >"$WORK/before.screen"
  broadcast
  keys C-l
  list_shown
  settled_screen >"$WORK/after.screen"
  diff "$WORK/before.screen" "$WORK/after.screen" >&2 || fail "the list after Ctrl+L is not the one before"
  # On a terminal too small for the page the notice comes back, and keys behind it are still dropped.
  cp "$BOARD/msg.tmp" "$WORK/tmp.before"
  T resize-window -t e2e -x 70 -y 20
  wait_for 'The editor needs a terminal of at least 80x24'
  keys C-l k
  sleep 0.5
  wait_for 'The editor needs a terminal of at least 80x24'
  T resize-window -t e2e -x 80 -y 25
  list_shown
  sleep 0.5
  cmp -s "$BOARD/msg.tmp" "$WORK/tmp.before" || fail "a key behind Ctrl+L acted while the notice showed"
  keys Escape
  wait_for '^Make changes permanent\?'
  settled_screen >"$WORK/before.screen"
  broadcast
  keys C-l
  wait_for '^Make changes permanent\?'
  settled_screen >"$WORK/after.screen"
  diff "$WORK/before.screen" "$WORK/after.screen" >&2 || fail "the question after Ctrl+L is not the one before"
  [ "$(bells)" = 0 ] || fail "$(bells) bells for Ctrl+L"
  keys n
  [ "$(wait_exit)" = 0 ] || fail "exit status after n"
}

# Terminals without an alternate screen: after the commit the screen is cleared, as after n.
case_no_alternate_screen() {
  local term ENV_BEFORE=("${EDITOR_ENV[@]}")
  for term in linux vt100; do
    T kill-server 2>/dev/null || true
    rm -rf "$BOARD"
    make_board
    EDITOR_ENV=("${ENV_BEFORE[@]}" "TERM=$term")
    start_editor
    list_shown
    edit h
    keys Escape
    wait_for 'Make changes permanent\?'
    keys y
    [ "$(wait_exit)" = 0 ] || fail "exit status after y on $term"
    sleep 0.5
    [ -z "$(screen | tr -d ' \n')" ] || fail "the screen is not clear after y on $term"
  done
}

# The line drops with no hang-up signal (the session leader ignores it): nothing is written to the
# terminal once it is gone.
case_gone_terminal() {
  command -v strace >/dev/null || { echo "strace is missing"; exit 77; }
  make_board
  start_behind_leader strace -y -e trace=read,write -o "$WORK/trace"
  list_shown
  wait_bar 3
  edit h
  T kill-server
  tmux_wait 20 test -s "$WORK/status" || fail "the editor did not end when its terminal went away"
  [ "$(cat "$WORK/status")" = 1 ] || fail "status $(cat "$WORK/status") after the line dropped"
  # From the first read that finds the terminal gone on, no write goes to a terminal.
  local late
  late=$(awk '/^read\(0<\/dev\/pts\/[0-9]+>(\(deleted\))?, .*= (0|-1 EIO)/ { gone = 1 }
              gone && /^write\([0-9]+<\/dev\/pts\// { print; exit }' "$WORK/trace")
  grep -qE '^read\(0</dev/pts/[0-9]+>(\(deleted\))?, .*= (0|-1 EIO)' "$WORK/trace" || fail "the trace shows no read of a gone terminal"
  [ -z "$late" ] || fail "written to the terminal after it was gone: $late"
}

# Keys typed after the last answer, before the editor ends, are not left for the shell.
case_exit_typeahead() {
  make_board
  start_shell
  list_shown
  wait_bar 3
  keys Escape
  wait_for 'Make changes permanent\?'
  keys n "echo typed-ahead" Enter
  wait_for '^status=0'
  sleep 1
  screen | grep -q '^typed-ahead' && fail "keys typed for the editor reached the shell"
  true
}
