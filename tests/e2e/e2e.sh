#!/usr/bin/env bash
# End-to-end cases of the real editor: each runs build/kzmsgedt in a private tmux server at 80x25 on a
# board made by build/sample-board and checks the screen (capture-pane) and the files afterwards.
# Usage: e2e.sh CASE KZMSGEDT SAMPLE_BOARD WORKDIR [LINE]   (LINE: the relay bench/slow_line)
#        with KZ_VERSION the version the build shows (project() of CMakeLists.txt).
# The cases are in cases/*.sh, grouped by what they show; their helpers in lib.sh.
set -euo pipefail

CASE=$1
KZ=$(realpath "$2")
SAMPLE=$(realpath "$3")
WORK=$(realpath -m "$4")
BOARD=$WORK/board
LINE=${5:+$(realpath "$5")}
HERE=$(cd "$(dirname "$0")" && pwd)
VERSION=${KZ_VERSION:?KZ_VERSION: the version the build shows}

command -v tmux >/dev/null || { echo "tmux is missing"; exit 77; }

rm -rf "$WORK"
mkdir -p "$WORK"

# shellcheck source=lib.sh
. "$HERE/lib.sh"
for cases in "$HERE"/cases/*.sh; do
  # shellcheck source=/dev/null
  . "$cases"
done
declare -F "case_$CASE" >/dev/null || { echo "no case $CASE" >&2; exit 2; }

tmux_harness_start "e2e-$CASE" "$WORK"
"case_$CASE"
echo "ok: $CASE"
