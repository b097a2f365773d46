#!/usr/bin/env bash
# Bytes the terminal presenter writes, measured on a real terminal (tmux pipe-pane): one scroll of the
# list window with the bar moving along, and a full repaint (return from an external program); with the
# yardstick of less scrolling one line of a file of list-like lines in the same tmux run.
# Usage: bench/terminal_bytes.sh BUILD_DIR [STEPS]   (needs BUILD_DIR/tests/platform/terminal_probe)
set -u
build=${1:?usage: terminal_bytes.sh BUILD_DIR [STEPS]}
steps=${2:-5}
probe=$(realpath "$build/tests/platform/terminal_probe")
term=${KZ_BENCH_TERM:-tmux-256color}
[[ -x $probe ]] || { echo "no probe at $probe (build the terminal_probe target)"; exit 1; }
command -v tmux >/dev/null || { echo "tmux not found"; exit 1; }
command -v less >/dev/null || { echo "less not found"; exit 1; }

sock=kz-bench-$$
work=$(mktemp -d)
trap 'tmux -L "$sock" kill-server 2>/dev/null; rm -rf "$work"' EXIT
printf 'set -g default-terminal "%s"\nset -g status off\n' "$term" >"$work/tmux.conf"
t() { tmux -L "$sock" "$@"; }

wait_for() {
  local i
  for ((i = 0; i < 200; i++)); do
    t capture-pane -p -t b | grep -qF -- "$1" && return 0
    sleep 0.05
  done
  echo "never shown: $1"
  t capture-pane -p -t b
  exit 1
}

size() { stat -c %s "$work/bytes" 2>/dev/null || echo 0; }

# Sends one key and returns the bytes the pane wrote for it: waits until output has come and then
# stayed still for 300 ms (at most 5 s).
measure_key() {
  local before after last still=0 i
  before=$(size)
  t send-keys -t b "$1"
  last=$before
  for ((i = 0; i < 100; i++)); do
    sleep 0.05
    after=$(size)
    if ((after == last && after > before)); then
      still=$((still + 1))
      ((still >= 6)) && break
    else
      still=0
    fi
    last=$after
  done
  echo $((after - before))
}

# Measures a key `steps` times; prints the counts and leaves the mean in $mean.
series() {
  local key=$1 label=$2 total=0 n counts=""
  for ((s = 0; s < steps; s++)); do
    n=$(measure_key "$key")
    counts+=" $n"
    total=$((total + n))
  done
  mean=$((total / steps))
  printf '%-44s mean %6d bytes  (each:%s)\n' "$label" "$mean" "$counts"
}

t -f "$work/tmux.conf" new-session -d -x 80 -y 25 -s b -c "$work" \
  env -i PATH=/usr/bin:/bin HOME="$work" TERM="$term" TZ=UTC LANG=C.UTF-8 PS1='kz$ ' bash --norc --noprofile
wait_for 'kz$'
t pipe-pane -t b -o "cat >> '$work/bytes'"

echo "terminal bytes, TERM=$term, 80x25, LANG=C.UTF-8"
t send-keys -t b "clear; '$probe' bench" Enter
wait_for "Esc=Exit"
sleep 0.3
series j "presenter: one-line scroll with the bar"
scroll=$mean
series r "presenter: full repaint (leave and enter)"
repaint=$mean
t send-keys -t b q
wait_for 'kz$'

# The yardstick: less moving down one line through a file of list-like rows.
for ((i = 1; i <= 400; i++)); do
  printf '%-5u BN QZ9X             KD4ABC  .GBR   * 261222/%02d%02d Weekly net report and not\n' \
    $((1000 + i)) $((i % 24)) $((i % 60))
done >"$work/list.txt"
t send-keys -t b "clear; less list.txt" Enter
wait_for "1001  BN"
sleep 0.3
series j "less: one line down (j)"
yardstick=$mean
t send-keys -t b q

awk -v s="$scroll" -v y="$yardstick" -v r="$repaint" 'BEGIN {
  printf "one-line scroll: %d bytes, less %d bytes, ratio ours/less %.2f (goal: <= 250 bytes)\n", s, y, (y ? s / y : 0)
  printf "full repaint: %d bytes (%.1f x one scroll)\n", r, (s ? r / s : 0)
}'
