#!/usr/bin/env bash
# Power cuts through the replacement, on a small loop-mounted XFS file system.
#
# A run without faults is traced once to list its file-system calls. Then, for each of
# those calls, a fresh run is stopped (strace inject=CALL:signal=SIGSTOP:when=N, which
# stops the tool right after its Nth such call) and the file system is shut down
# without flushing its log (xfs_io -x -c shutdown), which is what a power cut leaves on
# the disk. Then either
#   - cut: the tool is killed, as the power cut would have; or
#   - failing disk: the tool goes on against the dead file system and must notice;
# and the file system is unmounted and mounted again (log recovery). Afterwards:
#   - the catalogue holds the complete old or the complete new content, never an empty
#     or partial file (it may be missing only between a rename-made backup and the
#     final rename, with the old content in the backup and the new one in the
#     temporary file);
#   - the old content is at the catalogue or the backup path;
#   - a run that ended with status 0 (it said the job was done) left the new content
#     in the catalogue and the old one in the backup, even across the cut;
#   - no name but the catalogue, its backup and its temporary file appeared.
# The same with a power cut just after a run that completed. Scenarios: a fresh
# directory, an old backup to replace, and hard links refused (the backup is then made
# by renaming).
#
# Usage: PowerCut.sh KALVANE_EXE SAMPLE_PO. Exit status 77 means skipped (no loop
# mounting here).
set -uo pipefail

source "${BASH_SOURCE[0]%/*}/lib.sh" "$@"

for tool in mkfs.xfs xfs_io strace mount umount; do
    if ! command -v "$tool" >/dev/null; then
        echo "FAIL: $tool is not installed (xfsprogs, strace and mount are needed)"
        exit 1
    fi
done
if [ "$(id -u)" != 0 ]; then
    echo "skipped: loop mounting needs root"
    exit 77
fi

mnt=$work/mnt
mkdir "$mnt"
cleanup_steps+=('mountpoint -q "$mnt" && umount "$mnt"')

image=$work/xfs.img
truncate -s 300M "$image" # the smallest XFS that mkfs.xfs makes
if ! mkfs.xfs -q "$image" 2>"$work/mkfs.err"; then
    echo "FAIL: mkfs.xfs failed: $(cat "$work/mkfs.err")"
    exit 1
fi
if ! mount -o loop "$image" "$mnt" 2>"$work/mount.err"; then
    echo "skipped: loop mounting is impossible here: $(cat "$work/mount.err")"
    exit 77
fi
umount "$mnt"

dir=$mnt/d
cat=$dir/de.po
old=$work/old.po
new=$work/new.po

# Some 200 kB, so that the data is not one block and the file system delays its
# allocation as it would for a real catalogue.
generated_catalogue 2000 "" >"$old"


# Mounts the file system with a fresh directory for the scenario, its old content
# already on the disk.
prepare() { # scenario
    mount -o loop "$image" "$mnt" || exit 1
    rm -rf "$dir"
    mkdir "$dir"
    cp "$old" "$cat"
    chmod 0640 "$cat"
    if [ "$1" = backup ]; then
        printf 'an old backup\n' >"$dir/de.po.bak"
    fi
    sync -f "$mnt"
}

# Unmounts and mounts again, which replays the log.
remount() {
    umount "$mnt" || exit 1
    mount -o loop "$image" "$mnt" || exit 1
}

check_files() { # status (empty when the tool was killed)
    local status=$1
    local has_new=no
    if [ -e "$cat" ]; then
        if same "$cat" "$new"; then
            has_new=yes
        elif ! same "$cat" "$old"; then
            fail "the catalogue holds neither the old nor the new content ($(stat -c %s "$cat") bytes)"
        fi
    elif [ "$scenario" = nolink ]; then
        same "$dir/de.po.bak" "$old" && same "$dir/de.po.tmp" "$new" ||
            fail "the catalogue is missing without the old and new content beside it"
    else
        fail "the catalogue is missing"
    fi
    if ! same "$cat" "$old" && ! same "$dir/de.po.bak" "$old"; then
        fail "the old content is lost"
    fi
    if [ "$status" = 0 ]; then
        [ "$has_new" = yes ] || fail "exit status 0, but the new content did not survive the cut"
        same "$dir/de.po.bak" "$old" || fail "exit status 0, but the backup did not survive the cut"
    fi
    local names
    names=$(cd "$dir" && ls -A | grep -v -x -e de.po -e de.po.bak -e de.po.tmp)
    [ -z "$names" ] || fail "unexpected names: $names"
}

# Starts the tool stopped after the given call; sets tool (its process id) and spid
# (strace's), or returns 1 when the run ended without reaching the stop.
start_stopped() { # scenario call number
    : >"$work/trace"
    # shellcheck disable=SC2046
    (cd "$dir" && exec strace -f -qq -o "$work/trace" $(scenario_injection "$1") \
        -e "inject=$2:signal=SIGSTOP:when=$3" "$exe" de.po >"$work/out" 2>"$work/err") &
    spid=$!
    local waited=0
    while ! grep -q 'stopped by SIGSTOP' "$work/trace"; do
        if ! kill -0 "$spid" 2>/dev/null || [ "$waited" -ge 3000 ]; then
            kill -KILL "$spid" 2>/dev/null
            wait "$spid" 2>/dev/null
            return 1
        fi
        sleep 0.01
        waited=$((waited + 1))
    done
    tool=$(awk '/stopped by SIGSTOP/ { print $1; exit }' "$work/trace")
}

cut_cases=0
started=$SECONDS
for scenario in plain backup nolink; do
    # The new content and the calls, from a run without cuts.
    prepare "$scenario"
    # shellcheck disable=SC2046
    (cd "$dir" && strace -f -qq -o "$work/trace" $(scenario_injection "$scenario") "$exe" de.po \
        >"$work/out" 2>"$work/err")
    status=$?
    label="$scenario, no cut"
    [ "$status" = 0 ] || fail "the run without a cut failed: $(cat "$work/err")"
    cp "$cat" "$new"
    awk '
        {
            line = $0
            sub(/^[0-9]+ +/, "", line)
            name = line
            sub(/\(.*/, "", name)
            count[name]++
            if (!started && name != "execve" && index(line, "\"de.po\"") > 0) started = 1
            if (started && name ~ /^(openat|read|write|fsync|close|newfstatat|unlink|link|rename|renameat2|fchmod|fchown)$/)
                print name, count[name]
        }' "$work/trace" >"$work/points"
    last_open=$(grep '^openat ' "$work/points" | tail -n 1)
    umount "$mnt"

    # A cut right after a run that said it was done.
    prepare "$scenario"
    label="$scenario, cut after the run"
    (cd "$dir" && "$exe" de.po >"$work/out" 2>"$work/err")
    status=$?
    [ "$status" = 0 ] || fail "the run failed: $(cat "$work/err")"
    xfs_io -x -c shutdown "$mnt"
    remount
    check_files "$status"
    umount "$mnt"
    cut_cases=$((cut_cases + 1))

    while read -r name number; do
        [ "$scenario" = nolink ] && [[ $name == link* ]] && continue
        for mode in cut failing; do
            label="$scenario, $mode after $name #$number"
            prepare "$scenario"
            if ! start_stopped "$scenario" "$name" "$number"; then
                fail "the run did not reach the stop"
                umount "$mnt"
                continue
            fi
            xfs_io -x -c shutdown "$mnt"
            status=
            if [ "$mode" = cut ]; then
                kill -KILL "$tool"
                wait "$spid" 2>/dev/null
            else
                kill -CONT "$tool"
                wait "$spid"
                status=$?
                # (A catalogue that cannot be opened shows the fixed "I/O error 103".)
                if [ "$status" != 0 ] && ! grep -q -e 'Input/output error' -e 'I/O error 103' "$work/err"; then
                    fail "status $status without the failing disk's reason on standard error"
                fi
                # Stopped right after opening the folder for the last flush, the tool
                # cannot know: XFS answers that flush with success, because the
                # shutdown already dropped what it would have forced to the disk.
                [ "$status" = 0 ] && [ "$name $number" = "$last_open" ] && status=unknowable
            fi
            remount
            check_files "$status"
            umount "$mnt"
            cut_cases=$((cut_cases + 1))
        done
    done <"$work/points"
done

echo "power-cut matrix: $cut_cases (call, occurrence, cut) cases in $((SECONDS - started))s"
finish
