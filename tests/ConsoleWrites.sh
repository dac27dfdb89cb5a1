#!/usr/bin/env bash
# How the tool writes its standard output, seen with strace: one write per line on a
# terminal (a pseudo-terminal from script), 128-byte blocks and the rest at the end
# otherwise.
#
# Usage: ConsoleWrites.sh KALVANE_EXE SAMPLE_PO. Exit status 77 means skipped.
set -uo pipefail

exe=$(realpath "$1")
sample=$(realpath "$2")
for tool in strace script; do
    if ! command -v "$tool" >/dev/null; then
        echo "$tool is not installed"
        exit 77
    fi
done
if ! strace -qq -o /dev/null true 2>/dev/null; then
    echo "strace cannot trace here (ptrace not permitted)"
    exit 77
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
export LC_ALL=C.UTF-8

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# The sizes of the writes to standard output in a trace, one a line.
stdout_writes() {
    sed -n 's/^write(1, .*) *= \([0-9]*\)$/\1/p' "$1"
}

# Not a terminal: a name long enough to fill the buffer once.
name=$(printf 'x%.0s' $(seq 150)).po
cp "$sample" "$work/$name"
(cd "$work" && strace -qq -o "$work/file.trace" -e trace=write "$exe" "$name" >"$work/out.txt")
expected=$(printf 'Remove all auto comments from po file\nProcessing file: %s\n13 entries found!\n' "$name")
[ "$(cat "$work/out.txt")" = "$expected" ] || fail "standard output to a file differs: $(cat -A "$work/out.txt")"
sizes=$(stdout_writes "$work/file.trace" | tr '\n' ' ')
total=$(wc -c <"$work/out.txt")
[ "$sizes" = "128 $((total - 128)) " ] || fail "writes to a file: $sizes (expected 128 and $((total - 128)))"

# A terminal: each line at its end.
cp "$sample" "$work/de.po"
(cd "$work" && script -q -e -c "strace -qq -o '$work/tty.trace' -e trace=write '$exe' de.po" /dev/null >/dev/null)
sizes=$(stdout_writes "$work/tty.trace" | tr '\n' ' ')
[ "$sizes" = "38 23 18 " ] || fail "writes to a terminal: $sizes (expected one per line: 38 23 18)"

echo "$failures failures"
[ "$failures" = 0 ]
