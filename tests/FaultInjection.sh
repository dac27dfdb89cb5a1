#!/usr/bin/env bash
# Fault injection over the tool's file steps: every system call from the first look at
# the catalogue to the end of the run is, one run at a time, made to fail (EIO, EINTR)
# or to kill the process (SIGKILL). After each run:
#   - the catalogue holds the complete old or the complete new content (it may be
#     missing only after a kill between a rename-made backup and the final rename);
#   - the old content is at the catalogue or the backup path;
#   - exit status 0 only with the new content in place, the old one in the backup, no
#     temporary file left, and the catalogue's permission bits and owner kept;
#   - a catalogue without the new content always comes with a non-zero status;
#   - no other name in the directory is touched.
# The scenarios: a fresh directory; an old backup to delete; a file system that refuses
# hard links (link fails with EPERM), so the backup is made by renaming.
#
# Usage: FaultInjection.sh KALVANE_EXE SAMPLE_PO. Exit status 77 means skipped.
set -uo pipefail

exe=$(realpath "$1")
sample=$(realpath "$2")

if ! command -v strace >/dev/null; then
    echo "strace is not installed"
    exit 77
fi
if ! strace -f -qq -o /dev/null true 2>/dev/null; then
    echo "strace cannot trace here (ptrace not permitted)"
    exit 77
fi

# LeakSanitizer cannot run under a tracer.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
export LC_ALL=C.UTF-8
unset LANGUAGE

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dir=$work/d
cat=$dir/de.po

if [ "$(id -u)" = 0 ]; then
    owner=65534:65534 # so that the owner has to be carried over to the new file
else
    owner=$(id -u):$(id -g)
fi

prepare() { # scenario
    rm -rf "$dir"
    mkdir "$dir"
    cp "$sample" "$cat"
    chmod 0640 "$cat"
    chown "$owner" "$cat"
    if [ "$1" = backup ]; then
        printf 'an old backup\n' >"$dir/de.po.bak"
        printf 'untouched\n' >"$dir/other.txt"
    fi
}

scenario_injection() { # scenario
    if [ "$1" = nolink ]; then
        echo "-e inject=link,linkat:error=EPERM"
    fi
}

# Runs the tool in the prepared directory under strace with the given options.
# The shell's own notice of a killed process is dropped with its standard error.
run() {
    (cd "$dir" && timeout 60 strace -f -qq "$@" "$exe" de.po >"$work/out" 2>"$work/err") 2>/dev/null
}

failures=0
runs=0
runtime=0
fail() {
    echo "FAIL [$label]: $*"
    sed 's/^/    stderr: /' "$work/err" | head -5
    failures=$((failures + 1))
}

same() { cmp -s "$1" "$2"; }

check() { # scenario status
    local scenario=$1 status=$2
    if grep -q -e 'ERROR: AddressSanitizer' -e 'runtime error:' "$work/err"; then
        fail "the sanitizers found a fault"
    fi
    local has_new=no
    if [ -e "$cat" ] || [ -L "$cat" ]; then
        if same "$cat" "$new"; then
            has_new=yes
        elif ! same "$cat" "$sample"; then
            fail "the catalogue holds neither the old nor the new content"
        fi
    elif ! { [ "$scenario" = nolink ] && [ "$status" = 137 ]; }; then
        fail "the catalogue is missing (status $status)"
    fi
    if ! same "$cat" "$sample" && ! same "$dir/de.po.bak" "$sample"; then
        fail "the old content is lost"
    fi
    if [ "$has_new" = no ] && [ "$status" = 0 ]; then
        fail "exit status 0 without the new content in place"
    fi
    if [ "$status" = 0 ]; then
        same "$dir/de.po.bak" "$sample" || fail "exit status 0 without the old content in the backup"
        [ -e "$dir/de.po.tmp" ] && fail "exit status 0 with a temporary file left"
        [ "$(stat -c '%a %u:%g' "$cat")" = "640 $owner" ] ||
            fail "permission bits or owner not kept: $(stat -c '%a %u:%g' "$cat")"
    fi
    if [ -e "$dir/de.po.tmp" ]; then
        case $(stat -c '%a' "$dir/de.po.tmp") in
        600 | 640) ;;
        *) fail "the temporary file is open to others: $(stat -c '%a' "$dir/de.po.tmp")" ;;
        esac
    fi
    local names
    names=$(cd "$dir" && ls -A | grep -v -x -e de.po -e de.po.bak -e de.po.tmp -e other.txt)
    [ -z "$names" ] || fail "unexpected names: $names"
    if [ -e "$dir/other.txt" ] && [ "$(cat "$dir/other.txt")" != untouched ]; then
        fail "another file was changed"
    fi
    runs=$((runs + 1))
}

# Under the sanitizers, their runtime makes calls of its own (pipes and memory maps to
# probe memory, writes to those pipes) that it does not let fail: only the calls that
# the tool's own steps make are swept there.
sanitized=no
if grep -qa __asan_init "$exe"; then
    sanitized=yes
    only='^(openat|open|read|write|close|unlink|unlinkat|link|linkat|rename|renameat|renameat2|fsync|fchmod|fchown|newfstatat|fcntl|fadvise64|readlink)$'
else
    only='.'
fi

# The system calls of a run from the first look at the catalogue on, each with its
# invocation number counted from the start of the process, as "name number" lines.
syscalls_of_run() { # trace file
    awk -v only="$only" '
        {
            line = $0
            sub(/^[0-9]+ +/, "", line)
            if (line ~ /^(\+\+\+|---|<\.\.\.)/) next
            name = line
            sub(/\(.*/, "", name)
            count[name]++
            if (!started && name != "execve" && index(line, "\"de.po\"") > 0) started = 1
            if (started && name != "exit_group" && name ~ only) print name, count[name]
        }' "$1"
}

# The new content, from a run without faults.
prepare plain
if ! (cd "$dir" && "$exe" de.po >/dev/null 2>"$work/err"); then
    echo "the tool fails without faults:"
    cat "$work/err"
    exit 1
fi
new=$work/new.po
cp "$cat" "$new"

for scenario in plain backup nolink; do
    prepare "$scenario"
    # shellcheck disable=SC2046
    run $(scenario_injection "$scenario") -o "$work/trace"
    status=$?
    label="$scenario, no fault"
    check "$scenario" "$status"
    [ "$status" = 0 ] || fail "the run without further faults did not succeed"
    syscalls_of_run "$work/trace" >"$work/points"
    if [ "$scenario" = nolink ] && ! grep -q '^rename' "$work/points"; then
        fail "the backup was not made by renaming when links are refused"
    fi
    while read -r name number; do
        [ "$scenario" = nolink ] && [[ $name == link* ]] && continue
        for fault in error=EIO error=EINTR signal=SIGKILL; do
            prepare "$scenario"
            # shellcheck disable=SC2046
            run $(scenario_injection "$scenario") -o /dev/null -e "inject=$name:$fault:when=$number"
            status=$?
            label="$scenario, $name #$number $fault"
            # A sanitizer runtime's own call, which its checks do not let fail.
            if grep -q 'Sanitizer.*CHECK failed' "$work/err"; then
                runtime=$((runtime + 1))
                continue
            fi
            check "$scenario" "$status"
        done
    done <"$work/points"
done

# A crash (here a segmentation fault raised at the directory's flush) still says so on
# standard error, ends with the signal, and leaves the files consistent. (The sanitizers
# handle such signals themselves.)
if [ "$sanitized" = no ]; then
    prepare plain
    run -o /dev/null -e "inject=fsync:signal=SIGSEGV:when=2"
    status=$?
    label="crash"
    check plain "$status"
    [ "$status" = 139 ] || fail "a crash ended with status $status"
    grep -q 'Fatal signal 11 (SEGV) in module kalvane\.' "$work/err" || fail "a crash left no line on standard error"
fi

echo "$runs runs, $failures failures; $runtime faults hit the sanitizer runtime's own calls"
[ "$failures" = 0 ]
