#!/usr/bin/env bash
# Every single fault and every crash over the tool's run on a real catalogue.
#
# A run without faults is traced once (strace -f) to list its system calls from the
# first look at the catalogue on. Then, one run at a time:
#   - fault matrix: every file-system call of that list, at each of its occurrences N,
#     fails with each error that is realistic for that call
#     (strace -e inject=CALL:error=ERRNO:when=N);
#   - crash matrix: the process is killed at every call of the list
#     (inject=CALL:signal=SIGKILL:when=N), and a second run afterwards must complete
#     normally (or, killed between a rename-made backup and the final rename, find no
#     catalogue and touch nothing): a run killed while it holds the lock on the
#     catalogue (from its flock on, through the lock on the new file, to its end)
#     leaves nothing that keeps the next run out.
# After each run:
#   - the catalogue holds the complete old or the complete new content, never a part;
#     it may be missing only after a kill between a rename-made backup and the final
#     rename, with the old content in the backup and the new one in the temporary file;
#   - the old content is at the catalogue or the backup path;
#   - exit status 0 only with the new content in place, the old one in the backup, no
#     temporary file left, and the catalogue's permission bits and owner kept; a fault
#     whose call the tool relies on (a write, a flush, the final rename) never ends with
#     status 0, and an interrupted read, write or close (EINTR) is retried or harmless,
#     so it always does;
#   - a non-zero status comes with standard error naming the failure: the path (or
#     standard output) and the system's text for the injected error (a catalogue that
#     cannot be opened shows the fixed "I/O error 103", and then a line "de.po: REASON");
#   - no name in the directory but the catalogue, its backup and its temporary file is
#     touched, and the temporary file is never open to others;
#   - a lock found held (flock fails with EAGAIN) ends the run at once with status 1
#     and the line that another run is working on the catalogue, nothing written; a
#     file system without locks (ENOLCK) leaves the run to work as before.
# The scenarios: a fresh directory; an old backup to delete beside another file; a file
# system that refuses hard links (link fails with EPERM), so the backup is made by
# renaming; a catalogue larger than the tool's buffers, so reads and writes come in
# several calls; a catalogue large enough for the flushes that the tool starts ahead
# while it writes, whose failures must never fail the run (nor hide one of the flush
# that closes the file), and a run that starts no thread; a catalogue with an access
# control list and a user attribute, whose list a successful run always keeps and
# whose attribute may only be skipped.
#
# Usage: FaultInjection.sh KALVANE_EXE SAMPLE_PO. Exit status 77 means skipped.
set -uo pipefail

source "${BASH_SOURCE[0]%/*}/lib.sh" "$@"

if ! command -v strace >/dev/null; then
    echo "strace is not installed"
    exit 77
fi
if ! strace -f -qq -o /dev/null true 2>/dev/null; then
    echo "strace cannot trace here (ptrace not permitted)"
    exit 77
fi

dir=$work/d
cat=$dir/de.po
old=$work/old.po # the catalogue before the run
new=$work/new.po # what the tool makes of it

if [ "$(id -u)" = 0 ]; then
    owner=65534:65534 # so that the owner has to be carried over to the new file
else
    owner=$(id -u):$(id -g)
fi

# A catalogue of about 2.5 MB: more than one read and one write buffer of the tool.
large=$work/large.po
generated_catalogue 16000 ", long enough to fill the buffers soon" >"$large"

# About 51 MB, most of it kept: more than twice the output the tool writes before it
# starts a flush ahead.
huge=$work/huge.po
generated_catalogue 300000 ", long enough for a large file" no >"$huge"

prepare() { # scenario
    rm -rf "$dir"
    mkdir "$dir"
    if [ "$1" = large ] || [ "$1" = huge ]; then
        cp "${!1}" "$cat"
    else
        cp "$sample" "$cat"
    fi
    chmod 0640 "$cat"
    chown "$owner" "$cat"
    if [ "$1" = acl ]; then
        setfacl -m u:65534:r,g::rw,m::r "$cat"
        setfattr -n user.origin -v "translated by hand" "$cat"
    fi
    if [ "$1" = backup ]; then
        printf 'an old backup\n' >"$dir/de.po.bak"
        printf 'untouched\n' >"$dir/other.txt"
    fi
}

# Runs the tool in the prepared directory under strace with the given options.
# The shell's own notice of a killed process is dropped with its standard error.
run() {
    (cd "$dir" && timeout 60 strace -f -qq "$@" "$exe" de.po >"$work/out" 2>"$work/err") 2>/dev/null
}

fail_details() {
    sed 's/^/    stderr: /' "$work/err" | head -5
}

declare -A reason
for e in EIO ENOSPC EACCES EROFS EXDEV EEXIST EINTR EPERM EOPNOTSUPP EAGAIN ENOLCK; do
    reason[$e]=$(perl -MPOSIX -e 'local $! = POSIX->can($ARGV[0])->(); print "$!"' "$e")
done

# The file invariant after any run; sets has_new.
check_files() { # scenario status
    local scenario=$1 status=$2
    if grep -q -e 'ERROR: AddressSanitizer' -e 'runtime error:' "$work/err"; then
        fail "the sanitizers found a fault"
    fi
    has_new=no
    if [ -e "$cat" ] || [ -L "$cat" ]; then
        if same "$cat" "$new"; then
            has_new=yes
        elif ! same "$cat" "$old"; then
            fail "the catalogue holds neither the old nor the new content"
        fi
    elif [ "$scenario" = nolink ] && [ "$status" = 137 ]; then
        same "$dir/de.po.bak" "$old" && same "$dir/de.po.tmp" "$new" ||
            fail "the catalogue is missing without the old and new content beside it"
    else
        fail "the catalogue is missing (status $status)"
    fi
    if ! same "$cat" "$old" && ! same "$dir/de.po.bak" "$old"; then
        fail "the old content is lost"
    fi
    if [ "$has_new" = no ] && [ "$status" = 0 ]; then
        fail "exit status 0 without the new content in place"
    fi
    if [ "$status" = 0 ]; then
        same "$dir/de.po.bak" "$old" || fail "exit status 0 without the old content in the backup"
        [ -e "$dir/de.po.tmp" ] && fail "exit status 0 with a temporary file left"
        [ "$(stat -c '%a %u:%g' "$cat")" = "640 $owner" ] ||
            fail "permission bits or owner not kept: $(stat -c '%a %u:%g' "$cat")"
        if [ "$scenario" = acl ] && [ "$(getfacl -c "$cat" 2>&1)" != "$acl" ]; then
            fail "the access control list was not kept: $(getfacl -c "$cat" 2>&1 | tr '\n' ' ')"
        fi
    fi
    # Only a run that was killed can leave a part; a run that ends by itself leaves at
    # most the complete new content, where a replacement step failed.
    if [ -e "$dir/de.po.tmp" ] && [ "$status" -lt 128 ] && ! same "$dir/de.po.tmp" "$new"; then
        fail "a partial temporary file was left (status $status)"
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
}

# What the exit status and standard error say after an injected error.
check_report() { # status call kind errno
    local status=$1 call=$2 kind=$3 errno=$4
    if [ "$kind" = hint ]; then
        [ "$status" = 0 ] || fail "a failed flush ahead failed the run (status $status)"
        return
    fi
    if [ "$call:$kind:$errno" = flock:catalogue:EAGAIN ]; then
        [ "$status" = 1 ] || fail "a lock held elsewhere did not stop the run (status $status)"
        grep -q '^Another run is working on the catalogue "de\.po"' "$work/err" ||
            fail "a lock held elsewhere was not reported"
        [ -e "$dir/de.po.tmp" ] && fail "a run that found the lock held wrote a temporary file"
        return
    fi
    if [ "$errno" = ENOLCK ]; then
        [ "$status" = 0 ] || fail "a file system without locks failed the run (status $status)"
        return
    fi
    if [ "$errno" = EINTR ]; then
        [ "$status" = 0 ] || fail "an interrupted call was not retried (status $status)"
        return
    fi
    if [ "$status" = 0 ]; then
        case $call:$kind in
        # The existence test lets loading find out; a refused link leaves the rename; a
        # read-only descriptor's close loses nothing; an attribute other than an access
        # control list is copied only where the system allows.
        *stat*:exists | link*:* | close:dir | close:catalogue | close:lock | *xattr:xattr) ;;
        *) fail "exit status 0 although the tool relies on that call" ;;
        esac
        return
    fi
    if [[ $call == open* && $kind == catalogue ]]; then
        grep -q 'I/O error 103' "$work/err" || fail "a catalogue that cannot be opened is not reported"
        grep -qxF -e "de.po: ${reason[$errno]}" -e "de.po: ${reason[$errno]}"$'\r' "$work/err" ||
            fail "a catalogue that cannot be opened is not named with the reason \"${reason[$errno]}\""
        return
    fi
    if ! grep -q -e 'de\.po' -e 'standard output' "$work/err"; then
        fail "standard error names neither a path nor standard output"
    fi
    grep -qF "${reason[$errno]}" "$work/err" || fail "standard error does not give the reason \"${reason[$errno]}\""
}

# After a crash: a run without faults completes normally and leaves the catalogue's
# content of before it in the backup.
check_second_run() { # scenario
    local before=$work/before
    rm -f "$before"
    [ -e "$cat" ] && cp "$cat" "$before"
    (cd "$dir" && timeout 60 "$exe" de.po >"$work/out" 2>"$work/err")
    local status=$?
    if [ ! -e "$before" ]; then
        # The window of a rename-made backup: the second run finds no catalogue and
        # touches nothing.
        [ "$status" = 1 ] && grep -q '^File not found: de.po' "$work/out" &&
            same "$dir/de.po.bak" "$old" && same "$dir/de.po.tmp" "$new" ||
            fail "the second run after a crash without a catalogue did not stop cleanly"
        return
    fi
    [ "$status" = 0 ] || fail "the second run after a crash failed with status $status"
    same "$cat" "$new" || fail "the second run after a crash did not write the new content"
    if same "$before" "$new"; then
        # The crash came after the new content was in place: the second run leaves the
        # catalogue alone, and the backup keeps the content before the change.
        grep -qx 'Already clean - nothing was changed!' "$work/out" ||
            fail "the second run after a crash did not find the catalogue clean"
        same "$dir/de.po.bak" "$old" || fail "the second run after a crash lost the backup of the old content"
    else
        same "$dir/de.po.bak" "$before" || fail "the second run after a crash did not keep a backup"
    fi
    [ -e "$dir/de.po.tmp" ] && fail "the second run after a crash left a temporary file"
}

# Calls on descriptors that are none of the tool's files (kind "other" below: the
# sanitizer runtime's pipes, through which it probes memory and which it does not let
# fail) get no errors. Under the sanitizers, whose runtime makes many more calls, only
# the tool's file-system calls are swept for crashes too. With the large catalogue only
# its reads and writes are swept, with the huge one the first two of each call of the
# flushes ahead and the flush that closes the file: every other call is the same as
# with the small one.
fs_calls='^(flock|open|openat|openat2|creat|read|pread64|readv|write|pwrite64|writev|fsync|fdatasync|close|fstat|stat|lstat|newfstatat|statx|unlink|unlinkat|link|linkat|rename|renameat|renameat2|chmod|fchmod|fchmodat|chown|fchown|fchownat|lchown|ftruncate|fcntl|fadvise64|readlink|sync_file_range|listxattr|getxattr|fsetxattr|fremovexattr)$'
sanitized=no
grep -qa __asan_init "$exe" && sanitized=yes
swept() { # scenario call kind occurrence
    [ "$1" = nolink ] && [[ $2 == link* ]] && return 1
    [ "$1" = large ] && [[ ! $2 =~ ^(read|write)$ ]] && return 1
    if [ "$1" = huge ] && ! { [ "$3" = hint ] && [ "$4" -le 2 ]; } && [ "$2:$3" != fsync:tmp ]; then
        return 1
    fi
    [ "$sanitized" = no ] || { [[ $2 =~ $fs_calls ]] && [ "$3" != other ]; }
}

# The system calls of a run from the first look at the catalogue on, each with its
# invocation number counted from the start of the process and what it works on, as
# "name number kind" lines. Kinds: catalogue, tmp, bak, dir (the catalogue's folder),
# stdout, stderr; lock (the new file's descriptor that only locks it); hint (the flushes
# started ahead of the temporary file); for a stat of a path, exists (the first look at
# the catalogue) or path; xattr (an extended attribute other than an access control
# list, read or written); other.
syscalls_of_run() { # trace file
    awk '
        function kind_of_path(p) {
            if (p == "\"de.po\"") return "catalogue"
            if (p == "\"de.po.tmp\"") return "tmp"
            if (p == "\"de.po.bak\"") return "bak"
            if (p == "\".\"") return "dir"
            return "other"
        }
        function quoted(s, n,    i) { # the nth quoted string of s
            for (i = 1; i <= n; i++) {
                if (!match(s, /"[^"]*"/)) return ""
                if (i == n) return substr(s, RSTART, RLENGTH)
                s = substr(s, RSTART + RLENGTH)
            }
        }
        {
            line = $0
            sub(/^[0-9]+ +/, "", line)
            if (line ~ /^(\+\+\+|---|<\.\.\.)/) next
            name = line
            sub(/\(.*/, "", name)
            count[name]++
            if (!started && name != "execve" && index(line, "\"de.po\"") > 0) started = 1
            if (!started || name == "exit_group") next
            result = line
            sub(/.*\) += /, "", result)
            sub(/ .*/, "", result)
            args = line
            sub(/^[^(]*\(/, "", args)
            first = args
            sub(/[,)].*/, "", first)
            kind = "other"
            if (name ~ /^open/) {
                kind = kind_of_path(quoted(line, 1))
                # The new file opened again for reading only is the lock on it.
                if (result ~ /^[0-9]+$/) fd[result] = kind == "tmp" && line ~ /O_RDONLY/ ? "lock" : kind
            } else if (name ~ /stat/ && line !~ /AT_EMPTY_PATH/ && name != "fstat") {
                kind = "path"
                if (kind_of_path(quoted(line, 1)) == "catalogue" && !looked) { kind = "exists"; looked = 1 }
            } else if (name ~ /^(listxattr|getxattr)$/) {
                kind = kind_of_path(quoted(line, 1))
                if (name == "getxattr" && quoted(line, 2) ~ /^"user\./) kind = "xattr"
            } else if (name ~ /^(fsetxattr|fremovexattr)$/) {
                if (first in fd) kind = fd[first]
                if (quoted(line, 1) ~ /^"user\./) kind = "xattr"
            } else if (name ~ /^(unlink|unlinkat)$/) {
                kind = kind_of_path(quoted(line, 1))
            } else if (name ~ /^(link|linkat|rename|renameat|renameat2)$/) {
                kind = kind_of_path(quoted(line, 2))
            } else if (name == "sync_file_range") {
                kind = "hint"
            } else if (first == "1") {
                kind = "stdout"
            } else if (first == "2") {
                kind = "stderr"
            } else if (first in fd) {
                kind = fd[first]
            }
            # A number closed is free for whatever comes next, a pipe of the run-time
            # (the sanitizers make some) included, which is none of the files.
            if (name == "close") delete fd[first]
            if (name ~ /^pipe2?$/) {
                pair = args
                sub(/^\[/, "", pair)
                sub(/\].*/, "", pair)
                split(pair, ends, /, */)
                delete fd[ends[1]]
                delete fd[ends[2]]
            }
            print name, count[name], kind
        }' "$1"
}

# The errors that a call can realistically meet.
faults_for() { # call kind
    case $1:$2 in
    open*:tmp) echo EACCES EROFS ENOSPC EEXIST EIO ;;
    open*:*) echo EACCES EIO ;;
    *stat*:exists | *stat*:path) echo EACCES EIO ;;
    *stat*:*) echo EIO ;;
    read:* | readv:* | pread64:*) echo EIO EINTR ;;
    write:* | writev:* | pwrite64:*) echo ENOSPC EIO EINTR ;;
    fsync:* | fdatasync:*) echo EIO ENOSPC ;;
    flock:*) echo EAGAIN ENOLCK ;;
    sync_file_range:*) echo EIO ENOSPC ;;
    close:*) echo EIO ENOSPC EINTR ;;
    chmod:* | fchmod:* | fchmodat:* | chown:* | fchown:* | fchownat:* | lchown:*) echo EROFS EIO ;;
    ftruncate:*) echo EROFS EIO ;;
    listxattr:* | getxattr:*) echo EACCES EIO ;;
    fsetxattr:*) echo EOPNOTSUPP EPERM EIO ;;
    fremovexattr:*) echo EPERM EIO ;;
    unlink:* | unlinkat:*) echo EACCES EROFS EIO ;;
    link:* | linkat:* | rename:* | renameat:* | renameat2:*) echo EXDEV EEXIST EACCES EROFS ENOSPC EIO ;;
    *) ;;
    esac
}

fault_cases=0
kill_cases=0
declare -A per_scenario kills_per_scenario
runtime=0
started=$SECONDS

# The contents before and after, from runs without faults.
for scenario in plain large huge; do
    prepare "$scenario"
    cp "$cat" "$work/old-$scenario.po"
    if ! (cd "$dir" && "$exe" de.po >/dev/null 2>"$work/err"); then
        echo "the tool fails without faults:"
        cat "$work/err"
        exit 1
    fi
    cp "$cat" "$work/new-$scenario.po"
done

scenarios="plain backup nolink large huge"
if command -v setfacl >/dev/null && command -v setfattr >/dev/null; then
    scenarios="$scenarios acl"
else
    echo "setfacl or setfattr is not installed: the scenario with an access control list is skipped"
fi
for scenario in $scenarios; do
    base=plain
    [ "$scenario" = large ] || [ "$scenario" = huge ] && base=$scenario
    cp "$work/old-$base.po" "$old"
    cp "$work/new-$base.po" "$new"

    prepare "$scenario"
    acl=$(getfacl -c "$cat" 2>&1)
    # shellcheck disable=SC2046
    run $(scenario_injection "$scenario") -o "$work/trace"
    status=$?
    label="$scenario, no fault"
    check_files "$scenario" "$status"
    [ "$status" = 0 ] || fail "the run without further faults did not succeed"
    syscalls_of_run "$work/trace" >"$work/points"
    if [ "$scenario" = nolink ] && ! grep -q '^rename.* bak$' "$work/points"; then
        fail "the backup was not made by renaming when links are refused"
    fi
    if [ "$scenario" = large ] && { [ "$(grep -c '^read .* catalogue$' "$work/points")" -lt 3 ] ||
        [ "$(grep -c '^write .* tmp$' "$work/points")" -lt 3 ]; }; then
        fail "the large catalogue was not read and written in three calls or more"
    fi
    if [ "$scenario" = acl ]; then
        grep -q '^fsetxattr .* tmp$' "$work/points" || fail "the access control list was not given to the new file"
        grep -q '^fsetxattr .* xattr$' "$work/points" || fail "the user attribute was not given to the new file"
    fi
    if [ "$scenario" = huge ]; then
        grep -q '^sync_file_range .* hint$' "$work/points" || fail "no flush was started ahead"
        grep -q '^fsync .* tmp$' "$work/points" || fail "the file was not flushed before it was closed"
        grep -Eq '^[0-9]+ +(clone|clone3|fork|vfork)\(' "$work/trace" && fail "the run started a thread or a process"
    fi

    while read -r name number kind; do
        swept "$scenario" "$name" "$kind" "$number" || continue
        [ "$kind" = other ] || for errno in $(faults_for "$name" "$kind"); do
            prepare "$scenario"
            # shellcheck disable=SC2046
            run $(scenario_injection "$scenario") -o /dev/null -e "inject=$name:error=$errno:when=$number"
            status=$?
            label="$scenario, $name #$number ($kind) $errno"
            # A sanitizer runtime's own call, which its checks do not let fail.
            if grep -q 'Sanitizer.*CHECK failed' "$work/err"; then
                runtime=$((runtime + 1))
                continue
            fi
            check_files "$scenario" "$status"
            check_report "$status" "$name" "$kind" "$errno"
            fault_cases=$((fault_cases + 1))
            per_scenario[$scenario]=$((${per_scenario[$scenario]:-0} + 1))
        done
        prepare "$scenario"
        # shellcheck disable=SC2046
        run $(scenario_injection "$scenario") -o /dev/null -e "inject=$name:signal=SIGKILL:when=$number"
        status=$?
        label="$scenario, $name #$number ($kind) SIGKILL"
        [ "$status" = 137 ] || fail "the kill did not end the run (status $status)"
        check_files "$scenario" "$status"
        check_second_run "$scenario"
        kill_cases=$((kill_cases + 1))
        kills_per_scenario[$scenario]=$((${kills_per_scenario[$scenario]:-0} + 1))
    done <"$work/points"
done
fault_seconds=$((SECONDS - started))

# A file-size limit (ulimit -f, with SIGXFSZ ignored as a shell may leave it) stops the
# writes part way, as a full disk would: the run fails with the system's reason, and
# the part written goes.
cp "$work/old-large.po" "$old"
cp "$work/new-large.po" "$new"
prepare large
(cd "$dir" && trap '' XFSZ && ulimit -f 512 && "$exe" de.po >"$work/out" 2>"$work/err")
status=$?
label="file-size limit"
check_files large "$status"
[ "$status" = 1 ] || fail "a write beyond the file-size limit ended with status $status"
grep -qF "$(perl -MPOSIX -e 'local $! = POSIX::EFBIG; print "$!"')" "$work/err" ||
    fail "standard error does not give the reason of the file-size limit"
[ -e "$dir/de.po.tmp" ] && fail "the part written before the file-size limit was left"

# A catalogue that the run leaves alone (with --keep-layout, whose pass copies lines as
# it reads them): its new content is compared with it as it is written, then removed
# unfinished, never flushed to the disk or read back, and the catalogue keeps its time.
# A failure to read the catalogue for that comparison, at any of its reads, ends the
# run with the reason, as a failure of the catalogue and never of a line, and leaves
# the catalogue as it was and no temporary file.
# The same for --check, which compares without writing anything.
clean_run() { # [--check] strace options...
    local check=()
    [ "$1" = --check ] && { check=(--check); shift; }
    (cd "$dir" && timeout 60 strace -f -qq "$@" "$exe" --keep-layout "${check[@]}" de.po >"$work/out" 2>"$work/err") 2>/dev/null
}
cp "$work/new-large.po" "$old"
cp "$work/new-large.po" "$new"
prepare large
cp "$old" "$cat"
touch -d 2020-01-01 "$cat"
clean_run -o "$work/trace"
status=$?
label="clean catalogue"
[ "$status" = 0 ] || fail "the run on a clean catalogue ended with status $status"
same "$cat" "$old" || fail "the clean catalogue was changed"
[ -e "$dir/de.po.bak" ] && fail "the clean catalogue got a backup"
grep -qx 'Already clean - nothing was changed!' "$work/out" || fail "the clean catalogue was not found clean"
[ "$(stat -c %Y "$cat")" = "$(date -d 2020-01-01 +%s)" ] || fail "the clean catalogue's time changed"
[ -e "$dir/de.po.tmp" ] && fail "the run on a clean catalogue left its temporary file"
syscalls_of_run "$work/trace" >"$work/points"
grep -q '^fsync .* tmp$' "$work/points" && fail "the new content of a clean catalogue was flushed to the disk"
grep -Eq '^read .* (tmp|lock)$' "$work/points" && fail "the new content of a clean catalogue was read back"
grep -q '^unlink .* tmp$' "$work/points" || fail "the new content of a clean catalogue was not removed"
clean_run --check -o "$work/trace" || fail "--check did not find the clean catalogue clean"
syscalls_of_run "$work/trace" >"$work/check-points"
clean_reads=0
for mode in run check; do
    points=$work/points
    check=()
    [ "$mode" = check ] && points=$work/check-points && check=(--check)
    while read -r name number kind; do
        [ "$name:$kind" = read:catalogue ] || continue
        prepare large
        cp "$old" "$cat"
        touch -d 2020-01-01 "$cat"
        clean_run "${check[@]}" -o /dev/null -e "inject=read:error=EIO:when=$number"
        status=$?
        label="clean catalogue, $mode, read #$number EIO"
        check_files large "$status"
        [ "$status" = 1 ] || fail "a failed read of the clean catalogue ended with status $status"
        grep -qF "${reason[EIO]}" "$work/err" || fail "standard error does not give the reason of the failed read"
        grep -q 'Error in line' "$work/out" "$work/err" && fail "a failed read was told as a fault in a line"
        [ "$(stat -c %Y "$cat")" = "$(date -d 2020-01-01 +%s)" ] || fail "the catalogue's time changed"
        [ -e "$dir/de.po.tmp" ] && fail "a failed read of the clean catalogue left the temporary file"
        clean_reads=$((clean_reads + 1))
    done <"$points"
done
[ "$clean_reads" -ge 12 ] || fail "the clean catalogue was read in only $clean_reads calls"

# A crash (here a segmentation fault raised at the directory's flush) still says so on
# standard error, ends with the signal, and leaves the files consistent. (The sanitizers
# handle such signals themselves.)
if [ "$sanitized" = no ]; then
    cp "$work/old-plain.po" "$old"
    cp "$work/new-plain.po" "$new"
    prepare plain
    run -o /dev/null -e "inject=fsync:signal=SIGSEGV:when=2"
    status=$?
    label="crash"
    check_files plain "$status"
    [ "$status" = 139 ] || fail "a crash ended with status $status"
    grep -q 'Fatal signal 11 (SEGV) in module kalvane\.' "$work/err" || fail "a crash left no line on standard error"
fi

echo "fault matrix: $fault_cases (call, occurrence, fault) cases; crash matrix: $kill_cases (call, occurrence, SIGKILL) cases with a second run each; ${fault_seconds}s"
echo "clean catalogue: $clean_reads failed reads"
for scenario in $scenarios; do
    echo "  $scenario: ${per_scenario[$scenario]:-0} faults, ${kills_per_scenario[$scenario]:-0} kills"
done
[ "$runtime" = 0 ] || echo "$runtime faults hit the sanitizer runtime's own calls and were not counted"
finish
