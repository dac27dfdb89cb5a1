#!/usr/bin/env bash
# The Windows tool on a real console, under Wine on a pseudo-terminal from script. The
# console texts are in the console's output code page (437 under C.UTF-8), not in the
# ANSI one (1252): "Γ" (in 437, not in 1252) arrives, Cyrillic (in neither) comes out
# as "?", and the catalogue is processed all the same.
#
# Usage: WindowsConsole.sh WINE KALVANE_EXE. Exit status 77 means skipped.
set -uo pipefail

wine=$1
exe=$2
if ! command -v script >/dev/null; then
    echo "script is not installed"
    exit 77
fi
export LC_ALL=C.UTF-8

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
name="Γ каталог.po"
printf 'msgid ""\nmsgstr "Content-Type: text/plain; charset=UTF-8\\n"\n\n#: src/x.c:1\nmsgid "a"\nmsgstr "b"\n' \
    >"$work/$name"

cd "$work" || exit 1
# Wine's console adds cursor and title sequences; the tty turns each LF into CR LF.
shown=$(script -qec "'$wine' '$exe' '$name'" /dev/null </dev/null |
    sed -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' -e 's/\x1b\][^\x07]*\x07//g' | tr -d '\r')
expected="Remove all auto comments from po file
Processing file: Γ ???????.po
2 entries found!"

failures=0
if [ "$shown" != "$expected" ]; then
    echo "FAIL: console text"
    echo "--- expected"; echo "$expected"
    echo "--- shown"; echo "$shown"
    failures=$((failures + 1))
fi
if ! grep -q '^msgid "a"' "$work/$name" || grep -q '^#:' "$work/$name" || [ ! -f "$work/$name.bak" ]; then
    echo "FAIL: the catalogue was not processed"
    failures=$((failures + 1))
fi
[ "$failures" -eq 0 ] && echo "console code page: ok"
exit "$failures"
