# The watch on a run through bench/slow_line, shared by the benches of slow and distant lines: the clock,
# the wait for a screen, the wait for a quiet line and the held key at its pace. Sourced after
# tests/tmux_harness.sh, with QUIET_MS and HELD_RATE set.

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
