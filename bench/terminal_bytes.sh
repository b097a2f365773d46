#!/usr/bin/env bash
# Bytes and write() calls the real editor sends to a real terminal (tmux, 80x25, TERM pinned) on a sample
# board of 3,000 messages: start-up, one Down inside the page, one Down that scrolls, a full repaint
# (back from the viewer), 2,000 Down keys in one burst; with less scrolling one line as the yardstick.
# Usage: bench/terminal_bytes.sh BUILD_DIR [STEPS]   (BUILD_DIR holds kzmsgedt and sample-board)
#        KZ_BENCH_TERM=xterm-256color KZ_BENCH_MESSAGES=65535 bench/terminal_bytes.sh BUILD_DIR
set -u
build=$(realpath "${1:?usage: terminal_bytes.sh BUILD_DIR [STEPS]}")
steps=${2:-5}
kz=$build/kzmsgedt
sample=$build/sample-board
term=${KZ_BENCH_TERM:-tmux-256color}
messages=${KZ_BENCH_MESSAGES:-3000}
for tool in tmux strace less; do command -v $tool >/dev/null || { echo "$tool not found"; exit 1; }; done
[[ -x $kz && -x $sample ]] || { echo "no kzmsgedt or sample-board in $build"; exit 1; }

# shellcheck source=../tests/tmux_harness.sh
. "$(dirname "$0")/../tests/tmux_harness.sh"
tmux_harness_temp bytes "set -g default-terminal \"$term\""
work=$TMUX_HARNESS_DIR
t() { T "$@"; }
screen() { t capture-pane -p -t b; }

# Waits until the screen shows a text (grep -E), up to 30 s; ends the run when it never does.
wait_for() {
  tmux_wait 30 pane_grep b -E -- "$1" && return 0
  echo "never shown: $1"
  screen
  exit 1
}

# The editor runs under strace, which logs every write() to the terminal (a /dev/pts descriptor) with its
# byte count.
trace=$work/trace
writes() { awk '/^write\([0-9]+<\/dev\/pts\// { n++ } END { print n + 0 }' "$trace" 2>/dev/null || echo 0; }
bytes() { awk '/^write\([0-9]+<\/dev\/pts\// { s += $NF } END { print s + 0 }' "$trace" 2>/dev/null || echo 0; }
# Waits until the editor has written nothing for 300 ms.
settle() {
  local last now still=0
  last=$(wc -l <"$trace")
  while ((still < 6)); do
    sleep 0.05
    now=$(wc -l <"$trace")
    if ((now == last)); then still=$((still + 1)); else still=0; fi
    last=$now
  done
}
# Sends keys, waits for the pattern and for output to stop; leaves the bytes and writes in $b and $w.
measure() {
  local pattern=$1 b0 w0
  shift
  b0=$(bytes)
  w0=$(writes)
  t send-keys -t b "$@"
  wait_for "$pattern"
  settle
  b=$(($(bytes) - b0))
  w=$(($(writes) - w0))
}
# The number of the k-th record of the working copy.
number_at() { od -An -tu2 -j $((272 * $1)) -N2 "$work/board/msg.tmp" | tr -d ' '; }
report() { printf '%-46s %8s bytes %6s writes%s\n' "$1" "$2" "$3" "${4:-}"; }

"$sample" "$work/board" --messages "$messages" >/dev/null
t new-session -d -x 80 -y 25 -s b -c "$work/board" \
  "read -r _; exec env -i PATH=/usr/bin:/bin HOME='$work' ${TMUX_PINNED_ENV[*]} TERM='$term' PAGER=true \
   strace -qq -y -e trace=write -e signal=none -o '$trace' '$kz'"
echo "terminal bytes, TERM=$term, 80x25, LANG=C.UTF-8, $messages messages"
measure '^Esc=Exit' Enter
report "start-up, launch until the list is drawn" "$b" "$w"

# One Down inside the page: the bar from row 3 down to row 3 + steps.
series() {
  local pattern_of=$1 label=$2 total_b=0 total_w=0 each="" s
  for ((s = 0; s < steps; s++)); do
    measure "$($pattern_of)" Down
    total_b=$((total_b + b))
    total_w=$((total_w + w))
    each+=" $b/$w"
  done
  report "$label" "$((total_b / steps))" "$((total_w / steps))" "  (each:$each)"
}
cursor=0
next_row_pattern() { cursor=$((cursor + 1)); echo "^$(number_at $cursor) "; }
series next_row_pattern "one Down inside the page (mean)"
# Down to row 22, then Downs that scroll the list: the new bottom row shows the next message.
for ((s = cursor; s < 19; s++)); do t send-keys -t b Down; done
cursor=19
wait_for "^$(number_at 19) "
settle
series next_row_pattern "one Down that scrolls (mean)"
measure "^$(number_at $cursor) " v
report "full repaint, back from the viewer" "$b" "$w"

# 2,000 Down keys in one tmux command: the bar ends on message cursor + 2,000 on row 22.
downs=()
for ((s = 0; s < 2000; s++)); do downs+=(Down); done
cursor=$((cursor + 2000))
measure "^$(number_at $cursor) " "${downs[@]}"
report "2,000 Down keys in one burst" "$b" "$w"
t send-keys -t b Escape
wait_for 'Make changes permanent'
t send-keys -t b n

# The yardstick: less moving down one line through varied list-like rows.
awk 'BEGIN { srand(7); for (i = 1; i <= 3000; i++)
  printf "%-5d B%s %-8s%-7s  %-8s%-7s. %02d%02d%02d/%02d%02d Subject line number %d\n", i,
    substr("NYHK", 1 + int(rand() * 4), 1), "CALL" int(rand() * 999), "ST" int(rand() * 99),
    "QZ" int(rand() * 9999), "H" int(rand() * 9), int(rand() * 99), 1 + int(rand() * 12),
    1 + int(rand() * 28), int(rand() * 24), int(rand() * 60), i }' >"$work/list.txt"
t kill-server 2>/dev/null
t new-session -d -x 80 -y 25 -s b -c "$work" \
  "exec env -i PATH=/usr/bin:/bin ${TMUX_PINNED_ENV[*]} TERM='$term' strace -qq -y -e trace=write -o '$trace.less' less list.txt"
wait_for '^1 +B'
sleep 0.3
trace=$trace.less
settle
less_total=0
for ((s = 0; s < steps; s++)); do
  measure "^$((25 + s)) " j
  less_total=$((less_total + b))
done
report "less: one line down (mean)" "$((less_total / steps))" "$w"
