#!/usr/bin/env bash
# The sample-board generator's command line: --help on standard output, a directory that already holds
# a board refused without --force, and --force leaving one consistent board behind.
# Usage: sample_board.sh SAMPLE_BOARD WORKDIR   (KZ_EMULATOR: what runs a cross build's generator)
set -euo pipefail

SAMPLE=$(realpath "$1")
WORK=$(realpath -m "$2")
rm -rf "$WORK"
mkdir -p "$WORK"
cd "$WORK"

fail() { echo "FAIL: $*" >&2; exit 1; }

# Runs the generator; leaves its status in $status and its outputs in out and err.
run() {
  status=0
  ${KZ_EMULATOR:-} "$SAMPLE" "$@" >out 2>err || status=$?
}

# --help: the usage on standard output, nothing on standard error, status 0; wrong usage: status 2.
run --help
[ "$status" = 0 ] && [ ! -s err ] && grep -q '^usage: sample-board DIR .*--force' out ||
  fail "--help: status $status, stdout: $(cat out), stderr: $(cat err)"
run fresh --no-such-option
[ "$status" = 2 ] && [ ! -s out ] && grep -q '^usage: sample-board' err || fail "a wrong option: status $status"
[ ! -e fresh ] || fail "a wrong option created the directory"

# The reference board of seed 2, made in a fresh directory.
run reference --messages 40 --seed 2
[ "$status" = 0 ] || fail "a fresh directory: status $status, $(cat err)"

# A directory holding any of the board's files, in any letter case, is refused and left as it was.
for planted in msg.kz MSG.KZ kzmsgedt.dat KZMSGEDT.DAT msg.tmp; do
  rm -rf board
  mkdir board
  printf 'old %s\n' "$planted" >"board/$planted"
  run board --messages 40 --seed 2
  [ "$status" = 1 ] || fail "$planted: status $status"
  grep -q -- "board/$planted.*--force" err || fail "$planted: message: $(cat err)"
  [ "$(ls -A board)" = "$planted" ] && [ "$(cat "board/$planted")" = "old $planted" ] ||
    fail "$planted: the refused directory changed: $(ls -A board)"
done

# An existing board (another seed) with a stale resume file and working copy, an upper-case index
# beside its own, and a dangling link: --force leaves exactly the board of the new seed.
rm -rf board
run board --messages 40 --seed 1
[ "$status" = 0 ] || fail "the old board: status $status"
printf '999\r\n' >board/kzmsgedt.dat
cp board/msg.kz board/MSG.KZ
head -c 2720 board/msg.kz >board/msg.tmp
ln -s nowhere board/Msg.Tmp
run board --messages 40 --seed 2 --force
[ "$status" = 0 ] || fail "--force: status $status, $(cat err)"
[ "$(ls -A board)" = "$(printf 'msg\nmsg.kz')" ] || fail "--force left: $(ls -A board | tr '\n' ' ')"
cmp -s board/msg.kz reference/msg.kz || fail "--force did not write the index of the new seed"
for body in reference/msg/*; do
  cmp -s "$body" "board/msg/${body##*/}" || fail "--force did not write the body ${body##*/} of the new seed"
done
echo "ok"
