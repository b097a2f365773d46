#!/usr/bin/env bash
# The manual pages pass both formatters' checks without a single message: mandoc's lint (style level
# included) and groff's man macros with every warning on.
# Usage: manual.sh PAGE...
set -uo pipefail
for tool in mandoc groff; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/deps installs it)"; exit 77; }
done
status=0
for page in "$@"; do
  out=$(mandoc -T lint "$page" 2>&1)
  [ -z "$out" ] || { echo "mandoc -T lint $page:"; echo "$out"; status=1; }
  out=$(groff -man -ww -z "$page" 2>&1)
  [ -z "$out" ] || { echo "groff -man -ww $page:"; echo "$out"; status=1; }
done
exit $status
