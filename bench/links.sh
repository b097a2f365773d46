#!/usr/bin/env bash
# Every link in one table: the real editor in tmux through bench/slow_line on 9,600, 2,400 and 1,200
# bit/s (a 4 KB buffer) and on 1 Mbit/s with 0, 300 and 600 ms each way, on xterm-256color and
# tmux-256color, on a 3,000-message board. Each run measures the start-up, one Down, a held Down, Esc to
# the question and y to the shell's prompt, each beside its limit: the bytes the operator sees at the
# line's rate and the line's round trip (for Esc also the wait for a sequence's next byte that the line
# needs). The round trip, and the start-up's limit, come from a reference in the same round on the same
# line, bench/answer_at_once: its start-up writes the list alone's bytes at once, and it answers a key at
# once. Prints the table, medians.
# Usage: bench/links.sh BUILD_DIR [ROUNDS]   (BUILD_DIR holds kzmsgedt, sample-board, bench/slow_line)
#        KZ_LINKS=PATTERN runs only the links whose names match.
set -euo pipefail
build=$(realpath "${1:?usage: links.sh BUILD_DIR [ROUNDS]}")
rounds=${2:-3}
kz=$build/kzmsgedt
slow=$build/bench/slow_line
reference=$build/bench/answer_at_once
# shellcheck source=../tests/tmux_harness.sh
. "$(dirname "$0")/../tests/tmux_harness.sh"
# shellcheck source=line_watch.sh
. "$(dirname "$0")/line_watch.sh"
need_tools links.sh "$kz" "$build/sample-board" "$slow" "$reference"
TMUX_HARNESS_KEEP=${KZ_LINKS_KEEP:-}
tmux_harness_temp links 'set -g remain-on-exit on'
work=$TMUX_HARNESS_DIR
"$build/sample-board" "$work/board" --messages $MESSAGES >/dev/null

lines() { wc -l <"$1"; }

# figure LOG N0 RATE DELAY: from the last key typed after event line N0 to the last byte on the line (or,
# once the program has ended, to its end plus the way back), the bytes written from the last key's
# arrival on (over a delay, from the delay after it was typed: the answers make events of their own),
# and the limit: those bytes at the rate and the round trip.
figure() {
  awk -v n0="$2" -v rate="$3" -v delay="$4" '
    NR > n0 { ev[NR] = $1; at[NR] = $2; v[NR] = $3 }
    NR > n0 && $1 == "key" { t = $2 } NR > n0 && $1 == "in" { k = $2 }
    NR > n0 && $1 == "sent" { s = $2 } NR > n0 && $1 == "exit" { e = $2 + delay * 1e6 }
    END {
      if (delay > 0) k = t + delay * 1e6
      for (i = n0 + 1; i <= NR; i++) if (ev[i] == "out" && at[i] >= k) b += v[i]
      if (e > s) s = e
      printf "%d %d %.0f", s - t, b, b / rate * 1e6 + 2 * delay * 1e6
    }' "$1"
}

# run NAME RATE BUFFER DELAY TERM: one run; leaves NAME.result, one line of figures (microseconds and bytes):
# start-up, its bytes; Down, its bytes, its limit; held, bytes, limit; Esc, bytes, limit; y, bytes, limit.
run() {
  local name=$1 rate=$2 buffer=$3 delay=$4 term=$5 dir=$work/$1 log=$work/$1.log held=$HELD n0 r=""
  rm -rf "$dir" "$log"
  cp -r "$work/board" "$dir"
  [[ $delay != 0 ]] && held=$HELD_FAR
  [[ $rate == 125000 ]] && held=$HELD_FAR
  T new-session -d -s "$name" -x 80 -y 25 -c "$dir" \
    env -i PATH=/usr/bin:/bin HOME="$work" "${TMUX_PINNED_ENV[@]}" TERM="$term" PAGER=true \
    "$slow" --log "$log" --rate "$rate" --buffer "$buffer" --delay "$delay" -- "$kz"
  wait_screen "$name" 0 "^Esc=Exit  V=View" 300 || { echo "never shown" >"$work/$name.result"; return; }
  settle "$log"
  r+="$(awk '$1 == "sent" { s = $2 } $1 == "out" { b += $3 } END { printf "%d %d", s, b }' "$log")"
  n0=$(lines "$log")
  T send-keys -t "$name" Down
  settle "$log"
  r+=" $(figure "$log" "$n0" "$rate" "$delay")"
  n0=$(lines "$log")
  hold_down "$name" "$held"
  settle "$log"
  r+=" $(figure "$log" "$n0" "$rate" "$delay")"
  n0=$(lines "$log")
  T send-keys -t "$name" Escape
  wait_screen "$name" 1 'Make changes permanent' 120 || r+=" (no question)"
  settle "$log"
  r+=" $(figure "$log" "$n0" "$rate" "$delay")"
  n0=$(lines "$log")
  T send-keys -t "$name" y
  tmux_wait 120 grep -q '^exit ' "$log" || r+=" (no exit)"
  settle "$log"
  r+=" $(figure "$log" "$n0" "$rate" "$delay")"
  T kill-session -t "$name"
  echo "$r" >"$work/$name.result"
}

# reference_run NAME RATE BUFFER DELAY BYTES: bench/answer_at_once on the line; leaves NAME.result: its
# start-up (the launch until the line has carried its BYTES) and the median round trip of three keys,
# each from the key typed until its answer has come (microseconds).
reference_run() {
  local name=$1 rate=$2 buffer=$3 delay=$4 bytes=$5 log=$work/$1.log n0 start trips=""
  rm -f "$log"
  T new-session -d -s "$name" -x 80 -y 25 -c "$work" env -i PATH=/usr/bin:/bin "${TMUX_PINNED_ENV[@]}" \
    "$slow" --log "$log" --rate "$rate" --buffer "$buffer" --delay "$delay" -- "$reference" "$bytes"
  tmux_wait 120 grep -q '^sent ' "$log" || { echo "never started" >"$work/$name.result"; return; }
  settle "$log"
  start=$(awk '$1 == "sent" { s = $2 } END { print s }' "$log")
  for _ in 1 2 3; do
    n0=$(lines "$log")
    T send-keys -t "$name" Down
    settle "$log"
    trips+="$(awk -v n0="$n0" 'NR > n0 && $1 == "key" { t = $2 } NR > n0 && $1 == "sent" { s = $2 } END { print s - t }' "$log")"$'\n'
  done
  T send-keys -t "$name" q
  T kill-session -t "$name" 2>/dev/null || true
  echo "$start $(median <<<"$trips")" >"$work/$name.result"
}

# The list alone: the bytes of a repaint (back from the viewer) on a fast line, per terminal.
list_bytes() {
  local name=list_$1 log=$work/list_$1.log n0
  rm -rf "$work/$name" "$log"
  cp -r "$work/board" "$work/$name"
  T new-session -d -s "$name" -x 80 -y 25 -c "$work/$name" \
    env -i PATH=/usr/bin:/bin HOME="$work" "${TMUX_PINNED_ENV[@]}" TERM="$1" PAGER=true \
    "$slow" --log "$log" -- "$kz"
  wait_screen "$name" 0 "^Esc=Exit  V=View" 60 || { echo 0; return; }
  settle "$log"
  n0=$(lines "$log")
  T send-keys -t "$name" v
  sleep 0.5
  settle "$log"
  T send-keys -t "$name" Escape n
  sleep 0.5
  T kill-session -t "$name" 2>/dev/null || true
  awk -v n0="$n0" 'NR > n0 && $1 == "in" { k = 1 } NR > n0 && k && $1 == "out" { b += $3 } END { print b + 0 }' "$log"
}

# name rate buffer delay: the links, the slowest first.
links=("l1200 120 4096 0" "l2400 240 4096 0" "l9600 960 4096 0" "m600 125000 65536 0.6" "m300 125000 65536 0.3"
       "m0 125000 65536 0")
if [[ -n ${KZ_LINKS:-} ]]; then
  kept=()
  for l in "${links[@]}"; do [[ ${l%% *} =~ $KZ_LINKS ]] && kept+=("$l"); done
  links=("${kept[@]}")
fi
terms=(xterm-256color tmux-256color)
declare -A list samples
for term in "${terms[@]}"; do list[$term]=$(list_bytes "$term"); done
for ((round = 1; round <= rounds; round++)); do
  echo "links: round $round of $rounds" >&2
  running=0
  for l in "${links[@]}"; do
    for term in "${terms[@]}"; do
      read -r name rate buffer delay <<<"$l"
      run "${name}_${term%%-*}" "$rate" "$buffer" "$delay" "$term" &
      if ((++running >= PARALLEL)); then wait -n; running=$((running - 1)); fi
      reference_run "ref_${name}_${term%%-*}" "$rate" "$buffer" "$delay" "${list[$term]}" &
      if ((++running >= PARALLEL)); then wait -n; running=$((running - 1)); fi
    done
  done
  wait
  for l in "${links[@]}"; do
    for term in "${terms[@]}"; do
      for name in "${l%% *}_${term%%-*}" "ref_${l%% *}_${term%%-*}"; do
        samples[$name]+="$(cat "$work/$name.result");"
      done
    done
  done
done

field() { tr ';' '\n' <<<"${samples[$1]}" | awk -v f="$2" 'NF { print $f }' | median; }
secs() { awk -v us="$1" 'BEGIN { printf (us < 1e4 ? "%.2f ms" : us < 1e6 ? "%.0f ms" : "%.2f s"), (us < 1e6 ? us / 1e3 : us / 1e6) }'; }
label() {
  case $1 in
    l1200) echo "1,200 bit/s, 4 KB buffer" ;; l2400) echo "2,400 bit/s, 4 KB buffer" ;;
    l9600) echo "9,600 bit/s, 4 KB buffer" ;; m0) echo "1 Mbit/s, 0 ms each way" ;;
    m300) echo "1 Mbit/s, 300 ms each way" ;; m600) echo "1 Mbit/s, 600 ms each way" ;;
  esac
}

# The limits: for the start-up the reference's, which wrote the list alone at once (beside it the list
# alone at the line's rate and one way's delay); for the rest the bytes after the key at the line's rate
# and the round trip the reference measured on the same line (beside it the delay each way alone).
echo "| link | terminal | figure | measured | limit | ratio | bytes at the rate and the delay alone | ratio to them |"
echo "|---|---|---|---|---|---|---|---|"
for l in "${links[@]}"; do
  read -r link rate buffer delay <<<"$l"
  for term in "${terms[@]}"; do
    name=${link}_${term%%-*}
    ref=ref_$name
    [[ -n ${samples[$name]:-} ]] || continue
    t=$(field "$name" 1)
    lim=$(field "$ref" 1)
    bare=$(awk -v b="${list[$term]}" -v r="$rate" -v d="$delay" 'BEGIN { printf "%.0f", b / r * 1e6 + d * 1e6 }')
    printf '| %s | %s | start-up, launch until the list is whole | %s | the list alone, %s B, written at once: %s | %s | %s | %s |\n' \
      "$(label "$link")" "$term" "$(secs "$t")" "${list[$term]}" "$(secs "$lim")" "$(ratio "$t" "$lim")" \
      "$(secs "$bare")" "$(ratio "$t" "$bare")"
    trip=$(field "$ref" 2)
    for f in "3 one Down" "6 the last of the held Downs until the final screen" "9 Esc until the question" \
             "12 y until the shell's prompt"; do
      read -r at what <<<"$f"
      t=$(field "$name" "$at")
      b=$(field "$name" $((at + 1)))
      lim=$(awk -v b="$b" -v r="$rate" -v rt="$trip" 'BEGIN { printf "%.0f", b / r * 1e6 + rt }')
      bare=$(field "$name" $((at + 2)))
      # Esc: and the wait for a sequence's next byte that the line needs (25 ms where its pace is not
      # known, a fast line; three byte times and 5 ms on a slow one).
      if ((at == 9)); then
        esc=$(awk -v r="$rate" 'BEGIN { printf "%.0f", r < 3840 ? 5000 + 3e6 / r : 25000 }')
        lim=$(awk -v a="$lim" -v b="$esc" 'BEGIN { printf "%.0f", a + b }')
        bare=$(awk -v a="$bare" -v b="$esc" 'BEGIN { printf "%.0f", a + b }')
      fi
      printf '| %s | %s | %s | %s | %s B and a round trip of %s: %s | %s | %s | %s |\n' "$(label "$link")" "$term" \
        "$what" "$(secs "$t")" "$b" "$(secs "$trip")" "$(secs "$lim")" "$(ratio "$t" "$lim")" "$(secs "$bare")" \
        "$(ratio "$t" "$bare")"
    done
  done
done
echo
echo "Samples (start-up us, its bytes; then for Down, held, Esc, y: us, bytes after the key, limit us; for"
echo "the reference ref_: its start-up us, its median round trip us):"
for k in $(printf '%s\n' "${!samples[@]}" | sort); do printf '  %-14s%s\n' "$k" "${samples[$k]}"; done
