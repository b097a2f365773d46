#!/usr/bin/env bash
# The held-down key over slow and distant lines: Downs at 30 a second on a 3,000-message board (300 over
# a slow line, 150 and then one alone over a fast line with a long delay), the real editor and less in
# tmux through bench/slow_line, from the last key until the line is quiet, beside the limit (the bytes
# the editor wrote after the last key at the line's rate, and the round trip); and the start-up over a
# 1,200 bit/s line beside the list alone (a repaint on a fast line, in the same run). Prints the table.
# Usage: bench/held_key.sh BUILD_DIR [ROUNDS]   (BUILD_DIR holds kzmsgedt, sample-board, bench/slow_line)
set -euo pipefail
build=$(realpath "${1:?usage: held_key.sh BUILD_DIR [ROUNDS]}")
rounds=${2:-1}
kz=$build/kzmsgedt
slow=$build/bench/slow_line
# shellcheck source=../tests/tmux_harness.sh
. "$(dirname "$0")/../tests/tmux_harness.sh"
# shellcheck source=line_watch.sh
. "$(dirname "$0")/line_watch.sh"
need_tools held_key.sh "$kz" "$build/sample-board" "$slow" "$build/bench/list_rows"

BEFORE_US=9100000 # the editor before its flow control, no answers and no speed: 6.4 to 9.1 s
TMUX_HARNESS_KEEP=${KZ_HELD_KEEP:-}
tmux_harness_temp held 'set -g remain-on-exit on'
work=$TMUX_HARNESS_DIR

"$build/sample-board" "$work/board" --messages $MESSAGES >/dev/null
"$build/bench/list_rows" "$work/board" >"$work/rows.txt"
target=$(sed -n "$((HELD + 1))p" "$work/rows.txt" | awk '{ print $1 }')
first=$(sed -n 1p "$work/rows.txt" | awk '{ print $1 }')

# run NAME PROGRAM RATE [slow_line options]: one held key on a fresh pane; leaves NAME.log and NAME.result.
# A name that begins with "far" holds HELD_FAR keys and then sends one alone; one that begins with
# "start" sends none, and one that begins with "list" shows the viewer (which returns at once) and counts
# the repaint's bytes. A name that ends in "_xterm" runs with TERM=xterm-256color.
run() {
  local name=$1 program=$2 rate=$3 dir=$work/$1 log=$work/$1.log
  shift 3
  rm -rf "$dir" "$log"
  cp -r "$work/board" "$dir"
  local cmd=("$kz") shown="^Esc=Exit  V=View" at=22 held=$HELD term=tmux-256color delay=0 a
  [[ $program == less ]] && { cmd=(less "$work/rows.txt"); shown="^$first "; at=1; }
  [[ $name == far* ]] && held=$HELD_FAR
  [[ $name == start* || $name == list* ]] && held=0
  [[ $name == *_xterm ]] && term=xterm-256color
  for a in "$@"; do [[ ${prev:-} == --delay ]] && delay=$a; local prev=$a; done
  local target
  target=$(sed -n "$((held + 1))p" "$work/rows.txt" | awk '{ print $1 }')
  local start
  start=$(now_us)
  T new-session -d -s "$name" -x 80 -y 25 -c "$dir" \
    env -i PATH=/usr/bin:/bin HOME="$work" "${TMUX_PINNED_ENV[@]}" TERM="$term" PAGER=true \
    LESS= LESSHISTFILE=- "$slow" --log "$log" --rate "$rate" "$@" -- "${cmd[@]}"
  wait_screen "$name" 0 "$shown" 300 || { echo "$name: never shown" >"$work/$name.result"; return; }
  local whole_us=$(($(now_us) - start))
  settle "$log"
  # The start-up: from the launch until the line carried its last byte.
  local startup_us
  startup_us=$(awk '$1 == "sent" { s = $2 } END { print s + 0 }' "$log")
  local n0 ok=1
  n0=$(wc -l <"$log")
  if [[ $name == list* ]]; then
    T send-keys -t "$name" v
    sleep 0.5
    wait_screen "$name" 0 "$shown" 60 || ok=0
    settle "$log"
    T kill-session -t "$name"
    awk -v n0="$n0" -v ok="$ok" 'NR > n0 && $1 == "in" { k = 1 } NR > n0 && k && $1 == "out" { b += $3 }
      END { printf "0 %d 0 0 %d 0 0 0 0\n", b, ok }' "$log" >"$work/$name.result"
    return
  fi
  hold_down "$name" "$held"
  ((held > 0)) && { wait_screen "$name" "$at" "^$target " 600 || ok=0; }
  settle "$log"
  if ((held > 0)) && [[ $program != less ]] && ! pane_row_is_bar "$name" 22; then
    ok=0
  fi
  local n1
  n1=$(wc -l <"$log")
  if [[ $name == far* ]]; then
    T send-keys -t "$name" Down
    settle "$log"
  fi
  T kill-session -t "$name"
  # The last key (as typed, before the delay), the last byte on the line, the bytes the program wrote
  # after it got the last key (what it had written before and was still in the pty is not counted),
  # the limit (those bytes at the line's rate and the round trip), the key rate the line really saw;
  # and the same for the key alone.
  awk -v n0="$n0" -v n1="$n1" -v rate="$rate" -v delay="$delay" -v ok="$ok" -v whole="$whole_us" \
      -v startup="$startup_us" '
    # Over a delay the program gets the last key the delay after it was typed, and the answers it gets
    # among the keys make "in" events of their own: the bytes after the last key are those it wrote
    # from then on.
    function figures(from, to,   i, k, t, pend, outs, s, f, n) {
      for (i = from + 1; i <= to; i++) {
        if (ev[i] == "key") { t = at[i]; if (!f) f = at[i]; n += v[i] }
        if (ev[i] == "in") { k = at[i]; pend = p[i]; outs = 0 }
        if (ev[i] == "out" && k) outs += v[i]
        if (ev[i] == "sent") s = at[i]
      }
      if (delay > 0) {
        outs = pend = 0
        for (i = from + 1; i <= to; i++) if (ev[i] == "out" && at[i] >= t + delay * 1e6) outs += v[i]
      }
      bytes = outs - pend
      return sprintf("%d %d %.0f %.1f", s - t, bytes, bytes / rate * 1e6 + 2 * delay * 1e6,
                     n > 3 && t > f ? (n / 3 - 1) / ((t - f) / 1e6) : 0)
    }
    { ev[NR] = $1; at[NR] = $2; v[NR] = $3; p[NR] = $4 }
    END {
      held = figures(n0, n1); split(held, h, " ")
      single = n1 < NR ? figures(n1, NR) : "0 0 0 0"; split(single, o, " ")
      printf "%d %d %d %s %d %d %d %d %d\n", h[1], h[2], h[3], h[4], ok, whole, startup, o[1], o[3]
    }' "$log" >"$work/$name.result"
}

# The cases: name, program, bytes a second, slow_line options; the longest first.
cases=(
  "start1200 kz 120 --buffer 4096"
  "start1200_xterm kz 120 --buffer 4096"
  "l2400_4k less 240 --buffer 4096"
  "e1200_4k kz 120 --buffer 4096"
  "e2400_4k kz 240 --buffer 4096"
  "e2400_pty kz 240 --buffer 0"
  "e2400_64k kz 240 --buffer 65536"
  "l9600_4k less 960 --buffer 4096"
  "l9600_pty less 960 --buffer 0"
  "l9600_64k less 960 --buffer 65536"
  "e9600_4k kz 960 --buffer 4096"
  "e9600_pty kz 960 --buffer 0"
  "e9600_64k kz 960 --buffer 65536"
  "e9600_mute_speed kz 960 --buffer 4096 --no-answers --speed 9600"
  "e9600_mute kz 960 --buffer 4096 --no-answers"
  "far600 kz 125000 --buffer 65536 --delay 0.6"
  "far300 kz 125000 --buffer 65536 --delay 0.3"
  "list kz 0"
  "list_xterm kz 0"
)
# KZ_HELD_CASES=PATTERN runs only the cases whose names match (its rows show the others as missing).
if [[ -n ${KZ_HELD_CASES:-} ]]; then
  kept=()
  for c in "${cases[@]}"; do [[ ${c%% *} =~ $KZ_HELD_CASES ]] && kept+=("$c"); done
  cases=("${kept[@]}")
fi
declare -A samples
for ((r = 1; r <= rounds; r++)); do
  echo "held key: round $r of $rounds" >&2
  running=0
  for c in "${cases[@]}"; do
    # shellcheck disable=SC2086
    run $c &
    if ((++running >= PARALLEL)); then wait -n; running=$((running - 1)); fi
  done
  wait
  for c in "${cases[@]}"; do
    name=${c%% *}
    samples[$name]+="$(cat "$work/$name.result");"
  done
done

# field NAME N: the median of field N over the rounds.
field() { tr ';' '\n' <<<"${samples[$1]}" | awk -v f="$2" 'NF { print $f }' | median; }
secs() { awk -v us="$1" 'BEGIN { printf "%.1f s", us / 1e6 }'; }
all_ok() { ! tr ';' '\n' <<<"${samples[$1]}" | awk 'NF && $5 != 1 { bad = 1 } END { exit !bad }'; }

# row FIGURE EDITOR LESS GOAL_LIMIT GOAL_LESS
row() {
  local e=$2 l=$3 t lim lt met=yes
  [[ -n ${samples[$e]:-} ]] || { printf '| %s | not measured | | | | |\n' "$1"; return; }
  [[ -n $l && -n ${samples[$l]:-} ]] || l=""
  t=$(field "$e" 1)
  lim=$(field "$e" 3)
  local vs_less="" less_ratio=""
  if [[ -n $l ]]; then
    lt=$(field "$l" 1)
    vs_less="less: $(secs "$lt")"
    less_ratio=" / $(ratio "$t" "$lt")"
    awk -v a="$t" -v b="$lt" -v g="$5" 'BEGIN { exit !(a <= g * b) }' || met="**no**"
  fi
  awk -v a="$t" -v b="$lim" -v g="$4" 'BEGIN { exit !(a <= g * b) }' || met="**no**"
  all_ok "$e" || met="**no** (a key's result is missing)"
  local goal="within ${4}x the limit"
  [[ -n $l ]] && goal+=" and ${5}x less"
  printf '| %s | %s | limit %s (%s bytes); %s | %s%s | %s | %s |\n' "$1" "$(secs "$t")" "$(secs "$lim")" \
    "$(field "$e" 2)" "$vs_less" "$(ratio "$t" "$lim")" "$less_ratio" "$goal" "$met"
}
row "held key at 9,600 bit/s, 4 KB buffer" e9600_4k l9600_4k 1.2 0.1
row "held key at 9,600 bit/s, the pty's buffer" e9600_pty l9600_pty 1.5 0.1
row "held key at 9,600 bit/s, 64 KB buffer" e9600_64k l9600_64k 1.5 0.1
row "held key at 2,400 bit/s, 4 KB buffer" e2400_4k l2400_4k 1.2 0.1
row "held key at 2,400 bit/s, the pty's buffer (less on 4 KB)" e2400_pty l2400_4k 1.5 0.1
row "held key at 2,400 bit/s, 64 KB buffer (less on 4 KB)" e2400_64k l2400_4k 1.5 0.1
row "held key at 9,600 bit/s, no answers, stty 9600" e9600_mute_speed "" 2
if [[ -n ${samples[e9600_mute]:-} ]]; then
  t=$(field e9600_mute 1)
  printf '| %s | %s | limit %s; before: 6.4 to 9.1 s | %s | %s | %s |\n' \
    "held key at 9,600 bit/s, no answers, no speed" "$(secs "$t")" "$(secs "$(field e9600_mute 3)")" \
    "$(ratio "$t" "$(field e9600_mute 3)")" "no worse than before" \
    "$( ((t <= BEFORE_US)) && all_ok e9600_mute && echo yes || echo '**no**')"
fi
row "held key at 1,200 bit/s, 4 KB buffer" e1200_4k "" 1.5

# far FIGURE CASE FIELD LIMIT_FIELD GOAL: a figure over a distant line beside its limit (the round trip
# and the bytes at the rate).
far() {
  local t lim
  [[ -n ${samples[$2]:-} ]] || { printf '| %s | not measured | | | | |\n' "$1"; return; }
  t=$(field "$2" "$3")
  lim=$(field "$2" "$4")
  printf '| %s | %s | limit %s | %s | within %sx the limit | %s |\n' "$1" "$(secs2 "$t")" "$(secs2 "$lim")" \
    "$(ratio "$t" "$lim")" "$5" "$(awk -v a="$t" -v b="$lim" -v g="$5" 'BEGIN { exit !(a <= g * b) }' &&
      all_ok "$2" && echo yes || echo '**no**')"
}
secs2() { awk -v us="$1" 'BEGIN { printf "%.2f s", us / 1e6 }'; }
far "held key, 1 Mbit/s, 300 ms each way: last of 150 Downs until the final screen" far300 1 3 1.2
far "one Down alone, 1 Mbit/s, 300 ms each way" far300 8 9 1.2
far "held key, 1 Mbit/s, 600 ms each way: last of 150 Downs until the final screen" far600 1 3 1.2
far "one Down alone, 1 Mbit/s, 600 ms each way" far600 8 9 1.2

# start FIGURE CASE LIST_CASE: the start-up over the 1,200 bit/s line beside the list alone at its rate,
# the list's bytes those of a repaint (back from the viewer) on a fast line with the same terminal.
start() {
  local t bytes lim
  [[ -n ${samples[$2]:-} && -n ${samples[$3]:-} ]] || { printf '| %s | not measured | | | | |\n' "$1"; return; }
  t=$(field "$2" 7)
  bytes=$(field "$3" 2)
  lim=$((bytes * 1000000 / 120))
  printf '| %s | %s | the list alone: %s bytes, %s | %s | within 1.1x the list alone | %s |\n' "$1" "$(secs "$t")" \
    "$bytes" "$(secs "$lim")" "$(ratio "$t" "$lim")" \
    "$(awk -v a="$t" -v b="$lim" 'BEGIN { exit !(a <= 1.1 * b) }' && echo yes || echo '**no**')"
}
start "start at 1,200 bit/s, 4 KB buffer, xterm-256color: launch until the list is whole" start1200_xterm list_xterm
start "start at 1,200 bit/s, 4 KB buffer, tmux-256color: launch until the list is whole" start1200 list
echo
echo "Samples (last key to quiet us, bytes after the last key, limit us, keys/s, all keys shown, launch to"
echo "the screen shown us, launch to the line's last byte us, one key alone to quiet us, its limit us):"
for c in "${cases[@]}"; do printf '  %-18s%s\n' "${c%% *}" "${samples[${c%% *}]:-}"; done
