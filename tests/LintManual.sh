#!/usr/bin/env bash
# Lints the manual page: groff with every warning on must stay silent, and so must
# mandoc's linter where it is installed. Exit status 77 (skipped) without groff.
set -uo pipefail
page=$1
command -v groff >/dev/null || { echo "groff is not installed"; exit 77; }
status=0
out=$(groff -ww -z -man "$page" 2>&1)
if [ -n "$out" ]; then
  printf 'groff: %s\n' "$out"
  status=1
fi
if command -v mandoc >/dev/null; then
  mandoc -T lint -W warning "$page" || status=1
fi
exit $status
