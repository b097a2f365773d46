#!/usr/bin/env bash
# The installed files and the Debian package: a Release build made by scripts/package in a scratch
# directory (the test build itself carries the sanitizers), its control fields, file list and lintian's
# verdict, "cmake --install" into a scratch prefix, and the unpacked editor run in tmux on a board that
# the unpacked sample-board maker makes, as the manual page tells a user to.
# Usage: package.sh SOURCE_DIR PROJECT_VERSION WORKDIR
set -euo pipefail

SRC=$(realpath "$1")
VERSION=$2
WORK=$(realpath -m "$3")
BUILD=$WORK/build  # kept between runs, so a second run builds only what changed

fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in dpkg-deb dpkg-shlibdeps dpkg-parsechangelog lintian tmux; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/deps installs it)"; exit 77; }
done

mkdir -p "$WORK"
rm -rf "$WORK/root" "$WORK/prefix" "$WORK/run"
bash "$SRC/scripts/package" "$BUILD" >"$WORK/package.log" 2>&1 || { cat "$WORK/package.log"; fail "scripts/package"; }
deb=$(tail -n 1 "$WORK/package.log")
arch=$(dpkg --print-architecture)
[ "$deb" = "$BUILD/kzmsgedt_${VERSION}_$arch.deb" ] && [ -f "$deb" ] || fail "the package is not $deb"

# The control fields: the project's version, which the changelog's newest entry carries too, and the
# dependencies dpkg-shlibdeps found in the binary.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Version)" = "$VERSION" ] || fail "Version: $(field Version)"
[ "$(dpkg-parsechangelog -l "$SRC/packaging/changelog" -S Version)" = "$VERSION" ] ||
  fail "the changelog's newest entry is not version $VERSION"
[ "$(field Section)" = hamradio ] && [ "$(field Priority)" = optional ] || fail "Section or Priority"
# Each field is taken whole first: grep -q leaving a pipe early would kill dpkg-deb under pipefail.
grep -qE '^[^<]+ <[^ ]+@[^ ]+>$' <<<"$(field Maintainer)" || fail "Maintainer: $(field Maintainer)"
depends=$(field Depends)
grep -q 'libncursesw6' <<<"$depends" && grep -q 'libc6 (>= ' <<<"$depends" || fail "Depends: $depends"
grep -q 'bulletin board' <<<"$(field Description)" || fail "Description"

# The file list: the program and the sample-board maker, their manual pages, the copyright and the
# changelog, owned by root.
listing=$(dpkg-deb -c "$deb" | awk '{print $1, $2, $6}')
expected="drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/kzmsgedt
-rwxr-xr-x root/root ./usr/bin/kzmsgedt-sample-board
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/kzmsgedt/
-rw-r--r-- root/root ./usr/share/doc/kzmsgedt/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/kzmsgedt/copyright
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/kzmsgedt-sample-board.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/kzmsgedt.1.gz"
[ "$listing" = "$expected" ] || fail "file list:
$listing"

# lintian: no errors and no warnings (it warns when run as root; that line is not about the package).
lintian --fail-on error,warning "$deb" >"$WORK/lintian.log" 2>&1 || { cat "$WORK/lintian.log"; fail "lintian"; }

# The unpacked files: the manual pages as written, the licence in the copyright file.
dpkg-deb -x "$deb" "$WORK/root"
for page in kzmsgedt kzmsgedt-sample-board; do
  zcat "$WORK/root/usr/share/man/man1/$page.1.gz" | cmp -s - "$SRC/docs/$page.1" || fail "manual page $page"
done
copyright=$WORK/root/usr/share/doc/kzmsgedt/copyright
grep -qx 'Copyright: [0-9]* The kzmsgedt developers' "$copyright" && grep -qx 'License: Expat' "$copyright" &&
  grep -q 'THE SOFTWARE IS PROVIDED "AS IS"' "$copyright" || fail "copyright file"

# "cmake --install" under a scratch prefix: the same files, uncompressed.
cmake --install "$BUILD" --prefix "$WORK/prefix" >/dev/null
installed=$(cd "$WORK/prefix" && find . -type f | sort)
[ "$installed" = "./bin/kzmsgedt
./bin/kzmsgedt-sample-board
./share/doc/kzmsgedt/changelog
./share/doc/kzmsgedt/copyright
./share/man/man1/kzmsgedt-sample-board.1
./share/man/man1/kzmsgedt.1" ] || fail "cmake --install put:
$installed"

# The unpacked maker names itself as installed, and the unpacked editor opens in tmux the board it makes:
# the list shows, Esc and n leave with status 0.
maker=$WORK/root/usr/bin/kzmsgedt-sample-board
help=$("$maker" --help)
grep -q '^usage: kzmsgedt-sample-board DIR' <<<"$help" || fail "the maker's usage: $help"
KZ_VERSION=$VERSION bash "$SRC/tests/e2e/e2e.sh" list "$WORK/root/usr/bin/kzmsgedt" "$maker" "$WORK/run" ||
  fail "the unpacked editor on the unpacked maker's board"
echo "ok"
