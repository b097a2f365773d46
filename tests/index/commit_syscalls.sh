#!/usr/bin/env bash
# The commit under strace: "order" checks the order of its syncs, writes and deletion; "crash" kills it
# at each of its system calls in turn; "error" makes each read, write, sync and close of the files fail.
# After each, every record of msg.kz must be whole (the old or the new version), and where the new index
# is not complete the next start must offer the recovery, whose commit completes it. "inject" interrupts,
# cuts short or fails single calls of the build, the commit and the recovery, from a table.
# Usage: commit_syscalls.sh MODE DRIVER SAMPLE_BOARD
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
"$sample_board" "$work/board" --messages 60 --seed 3 >/dev/null || exit 1
cd "$work/board" || exit 1
"$driver" build || exit 1
cp msg.kz "$work/old.kz"
cp msg.tmp "$work/edits.tmp"
cp -r "$work/board" "$work/reference"
(cd "$work/reference" && "$driver" prepare && "$driver" commit y) || exit 1
cp "$work/reference/msg.kz" "$work/new.kz"
cmp -s "$work/old.kz" "$work/new.kz" && { echo "the edits changed nothing"; exit 1; }
board=$(pwd)

# The board at the commit question: the old index, the edited msg.tmp and its before-images.
reset_board() {
  rm -f msg.tmp msg.img msg.cmt msg.tmp.new msg.img.new kzmsgedt.new
  cp "$work/old.kz" msg.kz
  cp "$work/edits.tmp" msg.tmp
  "$driver" prepare || fail "the before-images could not be written"
}

# How msg.kz stands: old, new, mixed (every record whole, old or new) or broken.
index_state() { "$driver" check "$work/old.kz" "$work/new.kz"; }

# After a commit that did not complete: the records are whole, and unless the new index is already
# complete, the next start offers the recovery and its commit gives the new index.
check_recovery() {
  local what=$1 state rc
  state=$(index_state)
  [ "$state" = broken ] && { fail "$what: msg.kz is broken"; return; }
  "$driver" recover y >"$work/recover.err" 2>&1
  rc=$?
  if [ "$state" != new ] && [ "$rc" != 0 ]; then
    fail "$what: msg.kz is $state and the recovery gave status $rc: $(cat "$work/recover.err")"
  fi
  [ "$rc" = 0 ] || [ "$rc" = 3 ] || fail "$what: the recovery failed: $(cat "$work/recover.err")"
  [ "$(index_state)" = new ] || fail "$what: after the recovery msg.kz is $(index_state)"
  [ "$rc" = 0 ] && [ -e msg.tmp ] && fail "$what: msg.tmp is left after the recovery"
}

# The line number in the trace of the first or last line that matches.
first_line() { grep -nE -- "$1" "$work/trace" | head -1 | cut -d: -f1; }
last_line() { grep -nE -- "$1" "$work/trace" | tail -1 | cut -d: -f1; }

check_order() {
  reset_board
  strace -f -y -o "$work/trace" -e trace=openat,fsync,fdatasync,write,pwrite64,rename,renameat,renameat2,unlink,unlinkat,ftruncate \
    "$driver" commit y || fail "the commit failed under strace"
  [ "$(index_state)" = new ] || fail "msg.kz is not the new index"
  local tmp_sync first_write last_write kz_sync cmt_sync img_unlink tmp_unlink dir_sync
  # The two files' data syncs (fdatasync: their sizes and blocks need no more), the record of the
  # commit's fsync, the directory's fsync.
  tmp_sync=$(first_line "fdatasync\([0-9]+<$board/msg.tmp>\) += 0")
  first_write=$(first_line "pwrite64\([0-9]+<$board/msg.kz>, .*, [123], [0-9]+\) += [123]")
  last_write=$(last_line "pwrite64\([0-9]+<$board/msg.kz>")
  kz_sync=$(last_line "fdatasync\([0-9]+<$board/msg.kz>\) += 0")
  cmt_sync=$(last_line "fsync\([0-9]+<$board/msg.cmt>\) += 0")
  img_unlink=$(last_line "unlink(at)?\(.*\"msg.img\".*= 0")
  tmp_unlink=$(last_line "unlink(at)?\(.*\"msg.tmp\".*= 0")
  dir_sync=$(last_line "fsync\([0-9]+<$board>\) += 0")
  echo "fdatasync of msg.tmp at line ${tmp_sync:-?}; writes of msg.kz from ${first_write:-?} to ${last_write:-?}," \
       "$(grep -c "pwrite64([0-9]*<$board/msg.kz>" "$work/trace") of them; its fdatasync ${kz_sync:-?};" \
       "fsync of msg.cmt ${cmt_sync:-?}; unlink of msg.img ${img_unlink:-?}, of msg.tmp ${tmp_unlink:-?};" \
       "directory fsync ${dir_sync:-?}"
  if [ -z "$tmp_sync" ] || [ -z "$first_write" ] || [ -z "$kz_sync" ] || [ -z "$cmt_sync" ] || [ -z "$img_unlink" ] ||
     [ -z "$tmp_unlink" ] || [ -z "$dir_sync" ]; then
    fail "a step is missing from the trace"
  elif ! [ "$tmp_sync" -lt "$first_write" ] || ! [ "$last_write" -lt "$kz_sync" ] || ! [ "$kz_sync" -lt "$cmt_sync" ] ||
       ! [ "$cmt_sync" -lt "$img_unlink" ] || ! [ "$img_unlink" -lt "$tmp_unlink" ] || ! [ "$tmp_unlink" -lt "$dir_sync" ]; then
    fail "the steps are out of order"
  fi
  # Every message was held, so every message's flags word is written, once, and nothing else of msg.kz.
  local messages
  messages=$(($(stat -c %s "$work/edits.tmp") / 272))
  [ "$(grep -c "pwrite64([0-9]*<$board/msg.kz>, .*, 2, [0-9]*) = 2" "$work/trace")" = "$messages" ] ||
    fail "not one write of the flags word per touched record"
  grep -qE "^[0-9]+ +write\([0-9]+<$board/msg.kz>" "$work/trace" && fail "msg.kz was written other than in place"
  grep -qE "unlink(at)?\(.*\"msg.kz\"|rename|ftruncate\([0-9]+<$board/msg.kz>|msg.upd" "$work/trace" &&
    fail "msg.kz was deleted, renamed, cut or replaced"
  grep -qE "openat\(.*\"msg.kz\".*O_TRUNC" "$work/trace" && fail "msg.kz was opened for truncation"
  # The build's new resume file is on the disk before it takes the name kzmsgedt.dat.
  reset_board
  strace -f -y -o "$work/trace" -e trace=fsync,rename,renameat,renameat2 "$driver" copy ||
    fail "the build failed under strace"
  local resume_sync resume_rename
  resume_sync=$(first_line "fsync\([0-9]+<$board/kzmsgedt.new>\) += 0")
  resume_rename=$(first_line "rename(at2?)?\(.*\"kzmsgedt.new\".*\"kzmsgedt.dat\".* = 0")
  echo "fsync of kzmsgedt.new at line ${resume_sync:-?}; its rename ${resume_rename:-?}"
  [ -n "$resume_sync" ] && [ -n "$resume_rename" ] && [ "$resume_sync" -lt "$resume_rename" ] ||
    fail "the resume file is not synced before its rename"
}

check_crash() {
  local kills=0 states=""
  for sys in openat read pread64 write pwrite64 fsync fdatasync close unlink; do
    local n=1
    while :; do
      reset_board
      local rc
      { strace -f -o /dev/null -e trace="$sys" -e inject="$sys:signal=KILL:when=$n" "$driver" commit y \
          >/dev/null; rc=$?; } 2>/dev/null
      if [ "$rc" = 0 ]; then
        [ "$(index_state)" = new ] || fail "$sys: the commit completed without the new index"
        echo "$sys: killed at each of calls 1..$((n - 1)); the run then completed"
        break
      fi
      [ "$rc" = 137 ] || fail "$sys call $n: status $rc, not a kill"
      kills=$((kills + 1))
      states+=" $(index_state)"
      check_recovery "killed at $sys call $n"
      n=$((n + 1))
      [ "$n" -gt 3000 ] && { fail "$sys: no end after 3000 calls"; break; }
    done
  done
  local s
  for s in old mixed new; do echo "$s: $(tr ' ' '\n' <<<"$states" | grep -cx "$s") of $kills kills"; done
  for s in old mixed new; do
    tr ' ' '\n' <<<"$states" | grep -qx "$s" || fail "no kill left msg.kz $s"
  done
}

check_error() {
  # Each target is a system call, and the file it is aimed at where that matters.
  local faults=0
  for target in pwrite64:msg.kz fsync fdatasync read:msg.kz pread64:msg.kz pread64:msg.tmp close:msg.kz; do
    local sys=${target%%:*} file=${target#*:} errs="ENOSPC EIO" aim=()
    [ "$file" != "$target" ] && aim=(-P "$board/$file") && errs=EIO
    [ "$sys" = pwrite64 ] && errs="ENOSPC EIO"
    for err in $errs; do
      local n=1 text
      [ "$err" = ENOSPC ] && text="No space left on device" || text="Input/output error"
      while :; do
        reset_board
        strace -f -y -o "$work/trace" "${aim[@]}" -e trace="$sys" -e inject="$sys:error=$err:when=$n" \
          "$driver" commit y >"$work/message" 2>/dev/null
        local rc=$? message
        message=$(cat "$work/message")
        if ! grep -q INJECTED "$work/trace"; then
          [ "$rc" = 0 ] && [ "$(index_state)" = new ] || fail "$target: the run without a failure did not commit"
          echo "$target $err: failed each of calls 1..$((n - 1))"
          break
        fi
        faults=$((faults + 1))
        if [ "$rc" = 0 ]; then
          # Only the sync of the directory, after msg.tmp is deleted, may fail without harm.
          [ "$(index_state)" = new ] && [ ! -e msg.tmp ] || fail "$target $err call $n: status 0 without the new index"
          grep -q "INJECTED" <(grep "fsync([0-9]*<$board>)" "$work/trace") ||
            fail "$target $err call $n: a failure reported as success"
        else
          [ "$rc" = 1 ] || fail "$target $err call $n: status $rc"
          cmp -s msg.tmp "$work/edits.tmp" || fail "$target $err call $n: msg.tmp was not kept"
          case $message in *"$text"*) ;; *) fail "$target $err call $n: the message does not say why: $message" ;; esac
          case $message in
            "kzmsgedt: the changes were not made permanent: "*"your edits are kept in msg.tmp and will be offered at the next start.") ;;
            # A failed sync of msg.tmp: no later sync can tell that the edits are on the disk.
            "kzmsgedt: the changes were not made permanent: cannot sync msg.tmp: "*"; your edits could not be put on the disk: $text; they are in msg.tmp, and the next start offers them unless the power fails first.") ;;
            # The record of the commit, written once msg.kz is on the disk.
            "kzmsgedt: the changes were made permanent, but cannot write msg.cmt: "*"your edits are kept in msg.tmp and will be offered at the next start.")
              [ "$(index_state)" = new ] || fail "$target $err call $n: said made permanent, msg.kz is $(index_state)" ;;
            *) fail "$target $err call $n: unclear message: $message" ;;
          esac
          [ "$n" = 1 ] && echo "$target $err: $message"
          check_recovery "$target $err call $n"
        fi
        n=$((n + 1))
        [ "$n" -gt 200 ] && { fail "$target: no end after 200 calls"; break; }
      done
    done
  done
  echo "$faults faults injected"
}

# The end of a driver run: its status and message, then msg.kz, msg.tmp and the resume file.
outcome() {
  local f
  printf 'status %s: %s;' "$1" "$(cat "$work/message")"
  for f in msg.kz msg.tmp kzmsgedt.dat; do
    [ -e "$f" ] && printf ' %s %s' "$f" "$(md5sum <"$f" | cut -c1-12)" || printf ' %s none' "$f"
  done
}

# Each row: the driver's run, a system call and the file it is aimed at, what strace injects at each of
# its calls in turn, and what must come of it: "same" (the run ends as it does without the injection)
# or "fails" with the words of the message (status 1, msg.kz and the resume file as they were).
check_inject() {
  local rows=(
    "copy read msg.kz error=EINTR same"
    "copy read msg.kz error=EIO fails cannot read msg.kz: Input/output error"
    "copy write msg.tmp error=EINTR same"
    "copy write msg.tmp error=EIO fails cannot write msg.tmp: Input/output error"
    # The commit reads msg.kz only where its changes are, with pread. (Writes cut short are the fast
    # suite's: strace's retval= skips the call, which stands for a short write only where the bytes it
    # claims to have written are alike in both versions, and the commit writes the changed fields alone.)
    "commit pread64 msg.tmp error=EINTR same"
    "commit pread64 msg.kz error=EINTR same"
    "commit pwrite64 msg.kz error=EINTR same"
    "recover read msg.kz error=EINTR same"
    "recover read msg.img error=EINTR same"
    "recover pread64 msg.tmp error=EINTR same"
  )
  declare -A expected
  local row injections=0
  for row in "${rows[@]}"; do
    local run sys file inject want text args
    read -r run sys file inject want text <<<"$row"
    args=("$run")
    [ "$run" = copy ] || args+=(y)
    if [ -z "${expected[$run]:-}" ]; then
      reset_board
      "$driver" "${args[@]}" >"$work/message" 2>/dev/null
      expected[$run]=$(outcome $?)
    fi
    local n=1
    while :; do
      reset_board
      cp kzmsgedt.dat "$work/resume.before" 2>/dev/null || rm -f "$work/resume.before"
      strace -f -y -o "$work/trace" -P "$board/$file" -e trace="$sys" -e inject="$sys:$inject:when=$n" \
        "$driver" "${args[@]}" >"$work/message" 2>/dev/null
      local rc=$? got
      got=$(outcome $rc)
      grep -q INJECTED "$work/trace" || break
      injections=$((injections + 1))
      if [ "$want" = same ]; then
        [ "$got" = "${expected[$run]}" ] ||
          fail "$run, $sys of $file $inject at call $n: $got; without it: ${expected[$run]}"
      else
        [ "$rc" = 1 ] || fail "$run, $sys of $file $inject at call $n: status $rc"
        grep -qF -- "$text" "$work/message" ||
          fail "$run, $sys of $file $inject at call $n: the message does not say why: $(cat "$work/message")"
        cmp -s msg.kz "$work/old.kz" || fail "$run, $sys of $file $inject at call $n: msg.kz changed"
        if [ "$run" = copy ]; then
          [ ! -e msg.tmp ] || fail "$run, $sys of $file $inject at call $n: msg.tmp was left"
          cmp -s kzmsgedt.dat "$work/resume.before" ||
            fail "$run, $sys of $file $inject at call $n: the resume file changed"
        fi
      fi
      n=$((n + 1))
      [ "$n" -gt 200 ] && { fail "$run, $sys of $file: no end after 200 calls"; break; }
    done
    [ "$n" -gt 1 ] || fail "$run, $sys of $file: no call to inject into"
    echo "$run, $sys of $file, $inject: injected at each of calls 1..$((n - 1))"
  done
  echo "$injections injections"
}

case $mode in
  order) check_order ;;
  inject) check_inject ;;
  crash) check_crash ;;
  error) check_error ;;
  *) echo "unknown mode $mode"; exit 2 ;;
esac
[ "$failures" = 0 ] || { echo "$failures failures"; exit 1; }
echo "passed"
