#!/usr/bin/env bash
# The Windows tool on catalogues reached through symbolic links, under Wine, which shows
# a Unix symbolic link to a Windows program as a plain file: a link in the same folder,
# one into another folder, a chain of links, one into another file system (a tmpfs
# under /dev/shm, where there is one) and a dangling link. The file at the end of the
# links gets the new content, its backup is made beside it, the links stay, and the
# console shows the name as given.
#
# Usage: WindowsLinks.sh WINE KALVANE_EXE SAMPLE_PO
set -uo pipefail

wine=$1
exe=$(realpath "$2")
sample=$(realpath "$3")
export LC_ALL=C.UTF-8

work=$(mktemp -d)
shm=
cleanup() {
    rm -rf "$work"
    [ -z "$shm" ] || rm -rf "$shm"
}
trap cleanup EXIT
failures=0
fail() {
    echo "FAIL [$label]: $*"
    failures=$((failures + 1))
}

old=$work/old.po
cp "$sample" "$old"
new=$work/new.po
mkdir "$work/plain"
cp "$old" "$work/plain/de.po"
expected=$(cd "$work/plain" && "$wine" "$exe" de.po | tr -d '\r') || { echo "FAIL: the tool fails on a plain file"; exit 1; }
cp "$work/plain/de.po" "$new"

# Each case: its label, the links as "name=target" (the first is the one given), and
# where the catalogue lives, all below the case's folder.
run_case() { # label target links...
    label=$1
    local target=$2
    shift 2
    local dir=$work/case
    rm -rf "$dir"
    mkdir -p "$dir/shared" "$dir/one" "$dir/two"
    case $target in /*) ;; *) target=$dir/$target ;; esac
    [ -e "$target" ] || cp "$old" "$target"
    local link
    for link in "$@"; do
        ln -s "${link#*=}" "$dir/${link%%=*}"
    done
    local before
    before=$(cd "$dir" && find . -type l -printf '%p -> %l\n' | sort)
    out=$(cd "$dir" && "$wine" "$exe" de.po 2>"$work/err" | tr -d '\r'; exit "${PIPESTATUS[0]}")
    local status=$?
    [ "$status" = 0 ] || fail "status $status: $(cat "$work/err")"
    [ "$out" = "$expected" ] || fail "stdout: $out"
    cmp -s "$target" "$new" || fail "the file at the end of the links does not hold the new content"
    cmp -s "$target.bak" "$old" || fail "no backup beside the file at the end of the links"
    [ -e "$target.tmp" ] && fail "a temporary file was left"
    [ "$(cd "$dir" && find . -type l -printf '%p -> %l\n' | sort)" = "$before" ] || fail "the links changed"
    [ "$(cd "$dir" && find . -type f | grep -v -x -e "./${target#"$dir"/}" -e "./${target#"$dir"/}.bak")" = "" ] ||
        fail "other files appeared: $(cd "$dir" && find . -type f)"
}

run_case "same folder" real.po "de.po=real.po"
run_case "another folder" shared/real.po "de.po=shared/real.po"
run_case "a chain" two/real.po "de.po=one/a.po" "one/a.po=../two/b.po" "two/b.po=real.po"
if [ -d /dev/shm ] && [ -w /dev/shm ] && [ "$(stat -c %d /dev/shm)" != "$(stat -c %d "$work")" ]; then
    shm=$(mktemp -d /dev/shm/kalvane-links-XXXXXX)
    cp "$old" "$shm/real.po"
    run_case "another file system" "$shm/real.po" "de.po=$shm/real.po"
    [ "$(ls -A "$shm")" = "real.po
real.po.bak" ] || fail "other files on the other file system: $(ls -A "$shm")"
else
    echo "skipped the link into another file system: no separate writable /dev/shm"
fi

label="dangling"
rm -rf "$work/case"
mkdir "$work/case"
ln -s missing.po "$work/case/de.po"
out=$(cd "$work/case" && "$wine" "$exe" de.po 2>&1 | tr -d '\r'; exit "${PIPESTATUS[0]}")
status=$?
[ "$status" = 1 ] || fail "status $status"
[ "$out" = "Remove all auto comments from po file
File not found: de.po" ] || fail "stdout: $out"
[ "$(ls -A "$work/case")" = "de.po" ] || fail "files appeared: $(ls -A "$work/case")"

echo "$failures failures"
[ "$failures" = 0 ]
