# What the file-system suites (FaultInjection.sh, PowerCut.sh, TwoRuns.sh) share, sourced
# with the suite's own arguments, KALVANE_EXE SAMPLE_PO: the tool and the sample, the
# environment of every run, a work folder that goes at the end, and the count of failed
# checks. A suite with more to undo at the end adds a command to cleanup_steps.

exe=$(realpath "$1")
sample=$(realpath "$2")

# LeakSanitizer cannot run under a tracer, nor in a process that is killed part way.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
# The tool's texts as the checks expect them.
export LC_ALL=C.UTF-8
unset LANGUAGE

work=$(mktemp -d)
cleanup_steps=()
cleanup() {
    local step
    for step in "${cleanup_steps[@]}"; do
        eval "$step"
    done
    rm -rf "$work"
}
trap cleanup EXIT

failures=0
label= # the case being checked, for the failure lines
# One failed check, shown with its case and what the suite's fail_details adds.
fail() {
    echo "FAIL [$label]: $*"
    if declare -F fail_details >/dev/null; then
        fail_details
    fi
    failures=$((failures + 1))
}

same() { cmp -s "$1" "$2"; }

# The strace options of a scenario: "nolink" is a file system that refuses hard links,
# so that the backup is made by renaming.
scenario_injection() { # scenario
    if [ "$1" = nolink ]; then
        echo "-e inject=link,linkat:error=EPERM"
    fi
}

# A catalogue of the sample's entries and COUNT generated ones, each with a reference
# for the tool to remove, and with an extracted comment too unless COMMENTS is "no";
# FILLER lengthens every text.
generated_catalogue() { # count filler [comments]
    cat "$sample"
    echo
    awk -v count="$1" -v filler="$2" -v comments="${3:-yes}" 'BEGIN {
        for (i = 0; i < count; i++) {
            if (comments != "no")
                printf "#. TRANSLATORS: generated entry %d\n", i
            printf "#: src/generated.c:%d\n", i
            printf "msgid \"Generated message number %d%s\"\n", i, filler
            printf "msgstr \"Erzeugte Meldung Nummer %d%s\"\n\n", i, filler
        }
    }'
}

# The suite's last lines: its number of failures, and its status.
finish() {
    echo "$failures failures"
    [ "$failures" = 0 ]
}
