#!/usr/bin/env bash
# Two runs on one large catalogue at the same time, the second started at many offsets
# after the first (0 to 150 ms in steps of 10 ms, each offset twice). The two runs ask
# for different line ends, so that their outputs differ and each file shows whose work
# it holds. After each pair:
#   - each run ended with status 0 and its usual console text and nothing on standard
#     error, or with status 1, the lines up to "Processing file: " and the one line that
#     another run is working on the catalogue, and nothing else;
#   - at least one of them succeeded;
#   - one succeeded: the catalogue holds its output, the backup the old content;
#   - both succeeded: they worked one after the other, so the catalogue holds the later
#     one's output and the backup the earlier one's;
#   - no temporary file is left and no other name appeared.
# Then two runs with the same options on lists that share a catalogue, at once and one
# after the other: every backup holds the content from before both runs.
#
# Usage: TwoRuns.sh KALVANE_EXE SAMPLE_PO
set -uo pipefail

source "${BASH_SOURCE[0]%/*}/lib.sh" "$@"

dir=$work/d
mkdir "$dir"

# About 40 MB: a run takes long enough for the second to start in every one of its
# steps.
old=$work/old.po
generated_catalogue 240000 ", long enough for a large file" >"$old"

# What each run makes of the old content, and (the same again) of the other's output.
declare -A made
for ends in crlf lf; do
    cp "$old" "$dir/de.po"
    (cd "$dir" && "$exe" --line-ends=$ends de.po >"$work/count") || { echo "FAIL: the tool fails alone"; exit 1; }
    made[$ends]=$work/new-$ends.po
    cp "$dir/de.po" "${made[$ends]}"
    rm -f "$dir"/*
done
for ends in crlf lf; do
    other=lf
    [ "$ends" = lf ] && other=crlf
    cp "${made[$other]}" "$dir/de.po"
    (cd "$dir" && "$exe" --line-ends=$ends de.po >/dev/null) || { echo "FAIL: a run on the other's output"; exit 1; }
    cmp -s "$dir/de.po" "${made[$ends]}" || { echo "FAIL: a run on the other's output differs"; exit 1; }
    rm -f "$dir"/*
done
entries=$(sed -n 's/ entries found!$//p' "$work/count")
[ -n "$entries" ] || { echo "FAIL: no entry count"; exit 1; }

banner=$'Remove all auto comments from po file\nProcessing file: de.po\n'
done_text="$banner${entries} entries found!"
busy_line='Another run is working on the catalogue "de.po"; it was left as it is.'

# "ok" or "busy" for a run's status and texts; anything else is a failure.
outcome() { # ends
    local ends=$1 status out err
    status=$(cat "$work/status-$ends")
    out=$(cat "$work/out-$ends")
    err=$(cat "$work/err-$ends")
    if [ "$status" = 0 ] && [ "$out" = "$done_text" ] && [ -z "$err" ]; then
        echo ok
    elif [ "$status" = 1 ] && [ "$out" = "${banner%$'\n'}" ] && [ "$err" = "$busy_line" ]; then
        echo busy
    else
        echo "status $status, stdout '$out', stderr '$err'"
    fi
}

pairs=0
refused=0
sequential=0
for offset in $(seq 0 10 150); do
    for pair in 1 2; do
        label="offset ${offset}ms, pair $pair"
        rm -f "$dir"/*
        cp "$old" "$dir/de.po"
        (cd "$dir" && "$exe" --line-ends=crlf de.po >"$work/out-crlf" 2>"$work/err-crlf"; echo $? >"$work/status-crlf") &
        first=$!
        sleep "$(printf '0.%03d' "$offset")"
        (cd "$dir" && "$exe" --line-ends=lf de.po >"$work/out-lf" 2>"$work/err-lf"; echo $? >"$work/status-lf") &
        second=$!
        wait "$first" "$second"
        pairs=$((pairs + 1))

        a=$(outcome crlf)
        b=$(outcome lf)
        case $a in ok | busy) ;; *) fail "the first run: $a" ;; esac
        case $b in ok | busy) ;; *) fail "the second run: $b" ;; esac
        names=$(cd "$dir" && ls -A | grep -v -x -e de.po -e de.po.bak)
        [ -z "$names" ] || fail "names left: $names"
        case $a:$b in
        ok:busy | busy:ok)
            refused=$((refused + 1))
            winner=crlf
            [ "$a" = busy ] && winner=lf
            same "$dir/de.po" "${made[$winner]}" || fail "the catalogue does not hold the output of the run that succeeded"
            same "$dir/de.po.bak" "$old" || fail "the backup does not hold the old content"
            ;;
        ok:ok)
            sequential=$((sequential + 1))
            if same "$dir/de.po" "${made[lf]}"; then
                same "$dir/de.po.bak" "${made[crlf]}" || fail "both succeeded, but the backup holds neither run's output"
            elif same "$dir/de.po" "${made[crlf]}"; then
                same "$dir/de.po.bak" "${made[lf]}" || fail "both succeeded, but the backup holds neither run's output"
            else
                fail "both succeeded, but the catalogue holds neither run's output"
            fi
            ;;
        busy:busy) fail "both runs gave way" ;;
        esac
    done
done

echo "$pairs pairs: $refused with one run refused by the lock, $sequential one after the other"

# Two runs with the same options on lists that share a catalogue, at the same time or
# one after the other: whichever works on the shared one second finds it clean or gives
# way, so every backup holds the content from before both runs.
overlapping=0
for offset in 0 20 60 150 400 sequential; do
    pair=overlap
    rm -f "$dir"/*
    for name in a b c; do cp "$old" "$dir/$name.po"; done
    (cd "$dir" && "$exe" a.po b.po >"$work/out-first" 2>"$work/err-first"; echo $? >"$work/status-first") &
    first=$!
    if [ "$offset" = sequential ]; then
        wait "$first"
    else
        sleep "$(printf '0.%03d' "$offset")"
    fi
    (cd "$dir" && "$exe" b.po c.po >"$work/out-second" 2>"$work/err-second"; echo $? >"$work/status-second")
    wait "$first"
    overlapping=$((overlapping + 1))
    for run in first second; do
        status=$(cat "$work/status-$run")
        case $status in
        0) [ -s "$work/err-$run" ] && fail "the $run run succeeded with standard error: $(cat "$work/err-$run")" ;;
        1) [ "$(cat "$work/err-$run")" = 'Another run is working on the catalogue "b.po"; it was left as it is.' ] ||
            fail "the $run run failed otherwise than by giving way: $(cat "$work/err-$run")" ;;
        *) fail "the $run run ended with status $status" ;;
        esac
    done
    [ "$(cat "$work/status-first")$(cat "$work/status-second")" = 11 ] && fail "both runs gave way"
    for name in a b c; do
        same "$dir/$name.po" "${made[crlf]}" || fail "$name.po does not hold the new content"
        same "$dir/$name.po.bak" "$old" || fail "$name.po.bak does not hold the content from before"
    done
    names=$(cd "$dir" && ls -A | grep -v -x -e a.po -e b.po -e c.po -e a.po.bak -e b.po.bak -e c.po.bak)
    [ -z "$names" ] || fail "names left: $names"
done
echo "$overlapping runs on overlapping lists"
finish
