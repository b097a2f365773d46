#!/usr/bin/env bash
# The real terminal backend in tmux at 80x25 with TERM, locale and TZ pinned: box glyphs in a UTF-8
# locale, the line set and no 8-bit bytes in the C locale, the reversed row's colours, a few keys and
# escape sequences, bytes that form no character, keys typed during long work, the too-small notice and
# the repaint after it, the answers given up on over another program, and the terminal given back after
# SIGTERM and after 'q'.
# Usage: terminal_tmux.sh PROBE LINE (LINE: the relay bench/slow_line). Exit 77 when tmux is missing.
set -u
probe=$(realpath "$1")
line=$(realpath "$2")
command -v tmux >/dev/null || { echo "tmux not found"; exit 77; }

failures=0
# shellcheck source=../tmux_harness.sh
. "$(dirname "$0")/../tmux_harness.sh"
tmux_harness_temp probe 'set -g history-limit 100'
work=$TMUX_HARNESS_DIR

t() { T "$@"; }
screen() { t capture-pane -p -t kz; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Waits up to 10 s for the pane to show the text (a fixed string), or for it to go; false when it never does.
wait_for() { tmux_wait 10 pane_grep kz -F -- "$1"; }
pane_lacks() { ! pane_grep kz -F -- "$1"; }
wait_gone() { tmux_wait 10 pane_lacks "$1"; }
# Waits up to 10 s for row (1-based) to read exactly the text, trailing blanks aside.
row_reads() { [[ $(screen | sed -n "$1p" | sed 's/ *$//') == "$2" ]]; }
wait_row() { tmux_wait 10 row_reads "$1" "$2"; }
expect_text() { screen | grep -qF -- "$1" || fail "$2: no \"$1\" on the pane"; }

looks() { pane_looks kz; }

# The probe's pid: the one child of the pane's shell.
probe_pid() { ps -o pid= --ppid "$(t display -p -t kz '#{pane_pid}')" | tr -d ' ' | head -n1; }

# Starts the probe from the pane's shell with the given environment words, and waits for its page.
start_probe() {
  t send-keys -t kz "clear; $* '$probe'; echo probe-exit=\$?" Enter
  wait_for "Terminal probe" || { fail "probe page never shown ($*)"; screen; return 1; }
}

t new-session -d -x 80 -y 25 -s kz -c "$work" \
  env -i PATH=/usr/bin:/bin HOME="$work" TERM=tmux-256color TZ=UTC LANG=C.UTF-8 PS1='kz$ ' \
  bash --norc --noprofile
wait_for 'kz$' || { echo "FAIL: shell never started"; exit 1; }

# ---- UTF-8 locale: glyphs, colour, keys, size notice, SIGTERM ----
if start_probe "LANG=C.UTF-8"; then
  wait_for "Press q to quit" && looks >"$work/looks.utf8"
  for glyph in ┌ ─ ┐ │ └ ┘ █ ▀ é £ ☺ ░ ▒ ▓; do expect_text "$glyph" "UTF-8 glyph"; done
  screen | sed -n 5p | grep -q '│ *│█$' || fail "box side with its shadow on row 5: $(screen | sed -n 5p)"
  screen | sed -n 11p | grep -q '^          ▀\{41\}$' || fail "shadow below the box: $(screen | sed -n 11p)"
  # The reversed row is 1Fh: bright white on blue.
  row20=$(t capture-pane -p -e -t kz | sed -n 20p)
  [[ $row20 == *$'\e[44m'* || $row20 == *$'\e[48;5;4m'* ]] || fail "row 20 not on blue: $(printf %q "$row20")"
  [[ $row20 == *$'\e[97m'* || $row20 == *$'\e[38;5;15m'* ]] || fail "row 20 not white: $(printf %q "$row20")"

  # Keys through readkey: code shown on row 23; Home is refused there and leaves the last code standing.
  while read -r key code; do
    t send-keys -t kz $key
    wait_row 23 "key $code" || fail "key $key: expected code $code, row 23: $(screen | sed -n 23p)"
  done <<'EOF'
Down -22
F2 -30
F10 -34
Enter 13
BSpace 8
C-a 1
Escape 27
EOF
  t send-keys -t kz -l 'é'
  wait_row 23 "key 130" || fail "typed é: expected code 130"

  # Escape sequences as a terminal sends them, each in one burst: one key each, and the keys that readkey
  # refuses (a paste marker, Home, Ctrl+Up) add none. Two Escs in one burst are two Escs, and Esc with a
  # letter or a sequence right behind it is Esc and that key. A byte that forms no character is a refused
  # key, and the byte after it counts.
  read_count() { screen | sed -n 22p | awk '{print $3}'; }
  count=$(read_count)
  while read -r code added hex; do
    t send-keys -t kz -H $hex
    count=$((count + added))
    wait_row 22 "keys read $count" || fail "bytes $hex: expected $count keys read, row 22: $(screen | sed -n 22p)"
    wait_row 23 "key $code" || fail "bytes $hex: expected code $code, row 23: $(screen | sed -n 23p)"
  done <<'EOF'
57 1 1b 4f 79
-21 1 1b 5b 31 3b 32 41
120 1 1b 5b 31 3b 35 41 78
-30 1 1b 5b 5b 42
120 1 1b 5b 32 30 30 7e 1b 5b 31 7e 78
27 2 1b 1b
120 2 1b 78
-22 2 1b 1b 5b 42
104 1 e9 68
EOF

  # Keys typed during long work are all read after it, however many.
  count=$(read_count)
  t send-keys -t kz w
  wait_row 21 "working" || fail "no long work at w"
  xs=()
  for i in $(seq 1 40); do xs+=(x); done
  t send-keys -t kz "${xs[@]}"
  wait_row 21 "worked" || fail "the long work did not end"
  wait_row 22 "keys read $((count + 41))" || fail "keys typed during long work lost: $(screen | sed -n 22p)"

  t send-keys -t kz Home 'x'
  wait_row 23 "key 120" || fail "Home then x: expected 120"

  t resize-window -t kz -x 70 -y 20
  wait_for "The editor needs a terminal of at least 80x24; this one is 70x20." || fail "no too-small notice at 70x20"
  screen | grep -qF "Terminal probe" && fail "page still shown at 70x20"
  t send-keys -t kz 'y'  # dropped while too small
  t resize-window -t kz -x 72 -y 20
  wait_for "this one is 72x20." || fail "notice not redrawn at 72x20"
  t resize-window -t kz -x 80 -y 25
  wait_for "Terminal probe" || fail "page not repainted at 80x25"
  wait_gone "The editor needs" || fail "notice left on the page at 80x25"
  for glyph in ┌ █ ▀ "Reverse row" "key 120"; do expect_text "$glyph" "repaint after resize"; done

  pid=$(probe_pid)
  if [[ -n $pid ]]; then
    kill -TERM "$pid"
    wait_for "probe-exit=" || fail "probe did not end after SIGTERM"
    expect_text "probe-exit=1" "SIGTERM status"
    [[ $(t display -p -t kz '#{alternate_on}') == 0 ]] || fail "alternate screen still on after SIGTERM"
    screen | grep -q '^kz\$ *$' || fail "no shell prompt after SIGTERM"
  else
    fail "probe pid not found"
  fi
fi

# ---- A terminal that never answers: the answers given up on while another program had the terminal are
# not waited for after it ----
t send-keys -t kz "clear" Enter
wait_gone "probe-exit=1"
if start_probe "LANG=C.UTF-8 '$line' --rate 0 --no-answers --"; then
  for i in $(seq 1 8); do
    t send-keys -t kz x
    wait_row 22 "keys read $i" || fail "key $i not shown over the relay"
  done
  t send-keys -t kz a
  wait_for "due " || fail "no answers due shown"
  due=$(screen | sed -n 21p | awk '{print $2}')
  ((due >= 8)) || fail "only $due answers due after 9 updates with none answered"
  t send-keys -t kz r
  wait_row 22 "keys read 10" || fail "the page not back after r"
  t send-keys -t kz a
  wait_row 22 "keys read 11" || fail "a not read after r"
  due=$(screen | sed -n 21p | awk '{print $2}')
  ((due <= 3)) || fail "$due answers still due after the terminal came back from another program"
  t send-keys -t kz q
  wait_for "probe-exit=0" || fail "probe over the relay did not end at q"
fi

# ---- The colours of the page: black under every blank but the reversed ones, the texts' own colours ----
off_black=$(sed -n '1,17p;19p;21,25p' "$work/looks.utf8" | grep -vE '^(\[[-0-9]+/0\][^[]*)+$' | head -n1)
[[ -z $off_black ]] || fail "a row without reversed cells not all on black: $off_black"
grep -qE '^\[-/0\] {9}\[14/0\]┌─{39}┐\[-/0\] {30}$' "$work/looks.utf8" || fail "box top not bright cyan on black"
sed -n 18p "$work/looks.utf8" | grep -qE '^\[-/4\] \[15/4\]Reversed\[-/4\] \[-/0\] {19}\[2/0\]then\[-/0\] \[2/0\]plain,' ||
  fail "row 18 not white on blue, then blanks on black: $(sed -n 18p "$work/looks.utf8")"
sed -n 20p "$work/looks.utf8" | grep -qE '^\[-/4\] \[15/4\]Reverse\[-/4\] \[15/4\]row\[-/4\] {68}$' ||
  fail "row 20 not white on blue: $(sed -n 20p "$work/looks.utf8")"

# ---- UTF-8 on a terminal whose description lets curses use its line set there too (xterm-256color has
# acsc and no U8): the box's edges go out as the line set's one-byte characters in the box's colour (the
# last cell of a run that ends the writing as UTF-8), the blanks inside the box in the box's colour too,
# so the colour changes only where the picture does, and blank rows are left to the clear. (capture-pane
# shows a line-set cell as its letter.) ----
t send-keys -t kz "clear" Enter
wait_gone "probe-exit=1"
t pipe-pane -t kz -o "cat >> '$work/bytes.xterm'"
if start_probe "TERM=xterm-256color LANG=C.UTF-8"; then
  wait_for "Press q to quit"
  row4=$(screen | sed -n 4p)
  [[ $row4 =~ ^\ {9}(lq{39}[k┐]|┌─{39}┐)\ *$ ]] || fail "xterm-256color box top: $row4"
  t send-keys -t kz q
  wait_for "probe-exit=0" || fail "probe did not end at q (xterm-256color)"
  t pipe-pane -t kz
  drawn=$(LC_ALL=C tr -d '\000' <"$work/bytes.xterm")
  [[ $drawn == *$'\e(0'*$'\e[96m'*lqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq* ]] ||
    fail "the box top did not go out from the line set in bright cyan"
  [[ $drawn == *──────────* ]] && fail "a long line went out as UTF-8"
  # The rows above the box are blank: once the terminal is cleared, nothing is erased there again.
  cleared=${drawn%%$'\e(0'*}
  cleared=${cleared##*$'\e[2J'}
  [[ $cleared == *$'\e[K'* || $cleared == *$'\e[J'* ]] && fail "blank rows erased again: $(printf %q "$cleared")"
  drawn=${drawn#*Terminal probe}
  drawn=${drawn%%▀*}
  [[ $drawn == *$'\e[37m'* ]] && fail "the box's blanks drawn in another colour: $(printf %q "$drawn")"
fi

# ---- NO_COLOR: the monochrome bytes as terminal looks (70h reverse, intensity bold) ----
if start_probe "LANG=C.UTF-8 NO_COLOR=1"; then
  row20=$(t capture-pane -p -e -t kz | sed -n 20p)
  [[ $row20 == *$'\e['*7m* && $row20 != *'44m'* ]] || fail "NO_COLOR row 20 not reverse: $(printf %q "$row20")"
  row6=$(t capture-pane -p -e -t kz | sed -n 6p)
  [[ $row6 == *$'\e[1mTerminal probe'* ]] || fail "NO_COLOR bright text not bold: $(printf %q "$row6")"
  t send-keys -t kz q
  wait_for "probe-exit=0" || fail "probe did not end at q (NO_COLOR)"
fi

# ---- A crash gives the terminal back too ----
if start_probe "LANG=C.UTF-8"; then
  t send-keys -t kz '!'
  wait_for "probe-exit=" || fail "probe did not end at abort"
  expect_text "probe-exit=134" "abort status"
  [[ $(t display -p -t kz '#{alternate_on}') == 0 ]] || fail "alternate screen still on after abort"
fi

# ---- Refusals: an unknown terminal type, and no terminal at all ----
# A marker of its own, so the abort's "probe-exit=" still on the pane is not taken for this run's end;
# the typed line shows "refused-exit=$?", only the run's end shows the status.
t send-keys -t kz "clear; TERM=kz-none ASAN_OPTIONS=detect_leaks=0 '$probe'; echo refused-exit=\$?" Enter
wait_for "refused-exit=1" || fail "probe with an unknown TERM did not end with status 1"
expect_text '"kz-none" named by TERM is unknown' "unknown TERM reason"
reason=$("$probe" </dev/null 2>&1 >/dev/null)
[[ $? == 1 && $reason == *"needs a terminal"* ]] || fail "without a terminal: $reason"

# ---- C locale: line set or ASCII, never an 8-bit byte; 'q' ends with status 0 ----
t send-keys -t kz "clear" Enter
wait_gone "refused-exit=1"
t pipe-pane -t kz -o "cat >> '$work/bytes'"
if start_probe "LC_ALL=C"; then
  row4=$(screen | sed -n 4p)
  [[ $row4 =~ ^\ {9}(lq{39}k|\+-{39}\+|┌─{39}┐)$ ]] || fail "C locale box top: $row4"
  row11=$(screen | sed -n 11p)
  [[ $row11 =~ ^\ {10}(0{41}|#{41}|█{41})$ ]] || fail "C locale shadow: $row11"
  # Each byte from 128 to 255 is one refused key: a bell, and the next byte counts.
  t send-keys -t kz -H e9 68
  wait_row 23 "key 104" || fail "C locale 0xE9 h: expected code 104, row 23: $(screen | sed -n 23p)"
  expect_text "keys read 1" "C locale 0xE9 h"
  [[ $(tr -cd '\a' <"$work/bytes" | wc -c) == 1 ]] || fail "C locale 0xE9 did not ring once"
  # The two bytes of a UTF-8 é are two of them.
  t send-keys -t kz -H c3 a9 78
  wait_row 23 "key 120" || fail "C locale UTF-8 é x: expected code 120, row 23: $(screen | sed -n 23p)"
  expect_text "keys read 2" "C locale UTF-8 é x"
  [[ $(tr -cd '\a' <"$work/bytes" | wc -c) == 3 ]] || fail "C locale UTF-8 é did not ring twice"
  t send-keys -t kz q
  wait_for "probe-exit=" || fail "probe did not end at q"
  expect_text "probe-exit=0" "q status"
  [[ $(t display -p -t kz '#{alternate_on}') == 0 ]] || fail "alternate screen still on after q"
  t pipe-pane -t kz
  if LC_ALL=C grep -q $'[\x80-\xff]' "$work/bytes"; then fail "8-bit bytes written in the C locale"; fi
fi

if ((failures > 0)); then
  echo "--- last pane:"
  screen
  exit 1
fi
echo "terminal probe: all checks passed"
