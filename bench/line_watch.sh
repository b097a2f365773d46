# The watch on a run through bench/slow_line, shared by the benches of slow and distant lines: their board
# and pace, the check of the build's programs, the clock, the wait for a screen, the wait for a quiet line,
# the held key at its pace, and the median and ratio of their tables. Sourced with tests/tmux_harness.sh.

MESSAGES=3000
HELD=300       # keys held over a slow line
HELD_FAR=150   # over a fast or distant one
HELD_RATE=30   # keys a second
QUIET_MS=1500  # no byte on the line for this long: the terminal has all of it
PARALLEL=4     # runs at a time, each on a line of its own

# need_tools SCRIPT PROGRAM...: stops the bench where a program of the build is missing.
need_tools() {
  local script=$1 tool
  shift
  for tool; do
    [[ -x $tool ]] || { echo "$script: $tool is missing (build with -DKZ_BENCH=ON)" >&2; exit 1; }
  done
}

# The median of the numbers on standard input, one a line; and a ratio A / B as "1.23x" (0 where B is).
median() { awk 'NF' | sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2fx", (b > 0 ? a / b : 0) }'; }

now_us() { local t=$EPOCHREALTIME; echo $((10#${t/./})); }

# Waits until a row of the pane (0: any row) matches a pattern, up to a number of seconds.
wait_screen() { tmux_wait "$4" pane_matches "$1" "$2" "$3"; }

# Waits until the line's log has grown by nothing for QUIET_MS: the terminal has all of it.
settle() {
  local last s still
  last=$(stat -c %s "$1")
  still=$(now_us)
  while (($(now_us) - still < QUIET_MS * 1000)); do
    sleep 0.05
    s=$(stat -c %s "$1")
    if ((s != last)); then last=$s; still=$(now_us); fi
  done
}

# hold_down SESSION COUNT: COUNT Downs at HELD_RATE a second, each on its due time from the first.
hold_down() {
  local i start due now d
  start=$(now_us)
  for ((i = 0; i < $2; i++)); do
    due=$((start + i * 1000000 / HELD_RATE))
    now=$(now_us)
    if ((due > now)); then d=$((due - now)); sleep "$((d / 1000000)).$(printf '%06d' $((d % 1000000)))"; fi
    T send-keys -t "$1" Down
  done
}
