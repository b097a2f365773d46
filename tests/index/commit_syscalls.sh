#!/usr/bin/env bash
# The commit under strace: "order" checks the order of its writes, syncs, rename and unlink; "crash" kills
# it at each of its system calls in turn; "error" makes each write, fsync, rename and index read fail. msg.kz must
# always be the old index or the new one, whole. Usage: commit_syscalls.sh MODE DRIVER SAMPLE_BOARD
set -u
mode=$1 driver=$2 sample_board=$3

if ! strace -f -o /dev/null true 2>/dev/null; then
  echo "strace cannot trace here; skipped"
  exit 77
fi
export ASAN_OPTIONS=detect_leaks=0  # the leak checker cannot run under a tracer

work=$(mktemp -d /tmp/kz-syscalls-XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# A board with its working copy, every message held in it; the old index and the expected new one.
"$sample_board" "$work/board" --messages 600 --seed 3 || exit 1
cd "$work/board" || exit 1
"$driver" build || exit 1
cp msg.kz "$work/old.kz"
cp msg.tmp "$work/edits.tmp"
cp -r "$work/board" "$work/reference"
(cd "$work/reference" && "$driver" commit y) || exit 1
cp "$work/reference/msg.kz" "$work/new.kz"
cmp -s "$work/old.kz" "$work/new.kz" && { echo "the edits changed nothing"; exit 1; }
board=$(pwd)

reset_board() {
  rm -f msg.upd msg.tmp
  cp "$work/old.kz" msg.kz
  cp "$work/edits.tmp" msg.tmp
}

# Which index msg.kz is: old, new, or broken.
index_state() {
  if cmp -s msg.kz "$work/old.kz"; then echo old
  elif cmp -s msg.kz "$work/new.kz"; then echo new
  else echo broken
  fi
}

check_order() {
  reset_board
  strace -f -y -o "$work/trace" -e trace=openat,fsync,rename,renameat,renameat2,unlink,unlinkat,write \
    "$driver" commit y || fail "the commit failed under strace"
  [ "$(index_state)" = new ] || fail "msg.kz is not the new index"
  local t="$work/trace"
  local last_write upd_sync ren dir_sync tmp_unlink
  last_write=$(grep -n "write([0-9]*<$board/msg.upd>" "$t" | tail -1 | cut -d: -f1)
  upd_sync=$(grep -n "fsync([0-9]*<$board/msg.upd>) *= 0" "$t" | tail -1 | cut -d: -f1)
  ren=$(grep -nE "rename(at2?)?\(.*\"msg.upd\".*\"msg.kz\".*= 0" "$t" | tail -1 | cut -d: -f1)
  dir_sync=$(grep -n "fsync([0-9]*<$board>) *= 0" "$t" | tail -1 | cut -d: -f1)
  tmp_unlink=$(grep -nE "unlink(at)?\(.*\"msg.tmp\".*= 0" "$t" | tail -1 | cut -d: -f1)
  echo "writes of msg.upd end at line ${last_write:-?}; its fsync ${upd_sync:-?}; rename ${ren:-?};" \
       "directory fsync ${dir_sync:-?}; unlink of msg.tmp ${tmp_unlink:-?}"
  if [ -z "$last_write" ] || [ -z "$upd_sync" ] || [ -z "$ren" ] || [ -z "$dir_sync" ] || [ -z "$tmp_unlink" ]; then
    fail "a step is missing from the trace"
  elif ! [ "$last_write" -lt "$upd_sync" ] || ! [ "$upd_sync" -lt "$ren" ] || ! [ "$ren" -lt "$dir_sync" ] ||
       ! [ "$dir_sync" -lt "$tmp_unlink" ]; then
    fail "the steps are out of order"
  fi
  grep -qE "unlink(at)?\(.*\"msg.kz\"" "$t" && fail "msg.kz was deleted"
  grep -q "write([0-9]*<$board/msg.kz>" "$t" && fail "msg.kz was written in place"
}

check_crash() {
  local olds=0 news=0
  for sys in openat read write fsync close rename unlink; do
    local n=1
    while :; do
      reset_board
      local rc state
      { strace -f -o /dev/null -e trace="$sys" -e inject="$sys:signal=KILL:when=$n" "$driver" commit y \
          >/dev/null; rc=$?; } 2>/dev/null
      state=$(index_state)
      if [ "$rc" = 0 ]; then
        [ "$state" = new ] || fail "$sys: the commit completed without the new index"
        echo "$sys: killed at each of calls 1..$((n - 1)); the run then completed"
        break
      fi
      [ "$rc" = 137 ] || fail "$sys call $n: status $rc, not a kill"
      case $state in
        old) olds=$((olds + 1)) ;;
        new) news=$((news + 1)) ;;
        *) fail "$sys call $n: msg.kz is neither the old index nor the new one" ;;
      esac
      n=$((n + 1))
      [ "$n" -gt 3000 ] && { fail "$sys: no end after 3000 calls"; break; }
    done
  done
  echo "after the kills: $olds times the old index, $news times the new one"
  [ "$olds" -gt 0 ] && [ "$news" -gt 0 ] || fail "the kills did not reach both sides of the rename"
}

check_error() {
  # Each target is a system call, and the file it is aimed at where that matters.
  for target in write fsync rename read:msg.kz read:msg.tmp; do
    local sys=${target%%:*} file=${target#*:} errs="ENOSPC EIO" aim=()
    [ "$file" != "$target" ] && aim=(-P "$board/$file") && errs=EIO
    for err in $errs; do
      local n=1 text
      [ "$err" = ENOSPC ] && text="No space left on device" || text="Input/output error"
      while :; do
        reset_board
        strace -f -o "$work/trace" "${aim[@]}" -e trace="$sys" -e inject="$sys:error=$err:when=$n" \
          "$driver" commit y >/dev/null 2>"$work/stderr"
        local rc=$? state message
        state=$(index_state)
        message=$(cat "$work/stderr")
        if ! grep -q INJECTED "$work/trace"; then
          [ "$rc" = 0 ] && [ "$state" = new ] || fail "$sys: the run without a failure did not commit"
          echo "$target $err: failed each of calls 1..$((n - 1))"
          break
        fi
        [ "$rc" = 1 ] || fail "$sys $err call $n: status $rc"
        cmp -s msg.tmp "$work/edits.tmp" || fail "$sys $err call $n: msg.tmp was not kept"
        [ -e msg.upd ] && fail "$sys $err call $n: msg.upd was left behind"
        case $message in *"$text"*) ;; *) fail "$sys $err call $n: the message does not say why: $message" ;; esac
        if [ "$state" = old ]; then
          case $message in "kzmsgedt: the changes were not made permanent: "*"your edits are kept in msg.tmp.") ;;
            *) fail "$sys $err call $n: unclear message: $message" ;; esac
        elif [ "$state" = new ]; then
          # Only the sync of the directory comes after the rename.
          case $message in "kzmsgedt: the changes are in msg.kz, but the directory could not be synced"*) ;;
            *) fail "$sys $err call $n: new index with the message: $message" ;; esac
        else
          fail "$sys $err call $n: msg.kz is broken"
        fi
        [ "$n" = 1 ] && echo "$target $err: $message"
        n=$((n + 1))
        [ "$n" -gt 100 ] && { fail "$sys: no end after 100 calls"; break; }
      done
    done
  done
}

case $mode in
  order) check_order ;;
  crash) check_crash ;;
  error) check_error ;;
  *) echo "unknown mode $mode"; exit 2 ;;
esac
[ "$failures" = 0 ] || { echo "$failures failures"; exit 1; }
echo "passed"
