#!/usr/bin/env bash
# The board copied from DOS (MSG.KZ, MSG/KZ<n>.MSG) on the editor of a cross build, run by its emulator
# (qemu-user) in tmux: the list shows, V shows a body, and Esc y lands the edit in MSG.KZ.
# Usage: cross.sh BUILD_DIR EMULATOR WORKDIR   (status 77, a skip, while BUILD_DIR holds no build)
set -euo pipefail

BUILD=$1
EMULATOR=$2
WORK=$3
HERE=$(cd "$(dirname "$0")" && pwd)

if [ ! -x "$BUILD/kzmsgedt" ] || [ ! -x "$BUILD/sample-board" ] || [ ! -f "$BUILD/kz_version.h" ]; then
  echo "no cross build in $BUILD (scripts/test-arm makes build-armhf/ and build-arm64/); skipped"
  exit 77
fi
KZ_VERSION=$(sed -n 's/^#define KZ_VERSION "\(.*\)"$/\1/p' "$BUILD/kz_version.h")
export KZ_VERSION KZ_EMULATOR=$EMULATOR
exec bash "$HERE/e2e.sh" dos_board "$BUILD/kzmsgedt" "$BUILD/sample-board" "$WORK"
