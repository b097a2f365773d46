#!/usr/bin/env bash
# The manual page passes both formatters' checks without a single message: mandoc's lint (style level
# included) and groff's man macros with every warning on.
# Usage: manual.sh PAGE
set -uo pipefail
page=$1
for tool in mandoc groff; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/deps installs it)"; exit 77; }
done
status=0
out=$(mandoc -T lint "$page" 2>&1)
[ -z "$out" ] || { echo "mandoc -T lint:"; echo "$out"; status=1; }
out=$(groff -man -ww -z "$page" 2>&1)
[ -z "$out" ] || { echo "groff -man -ww:"; echo "$out"; status=1; }
exit $status
