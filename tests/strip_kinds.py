#!/usr/bin/python3
"""Comment kinds and the layout of values, with GNU gettext as the oracle.

On a fixture catalogue with every kind of comment and on generated catalogues that
msgfmt accepts (the differential test's generator, every feature):

- `--strip=references` means what `msgattrib --no-location` means, and
  `--strip=references,previous` what `msgattrib --no-location --clear-previous`
  means, except for the previous texts of obsolete entries ("#~|" lines), which the
  tool keeps with their obsolete entry and GNU clears: the outputs are compared by
  what `msgcat --no-wrap` reads of them, the "#~|" lines left out of the tool's;
- `--no-wrap` breaks every value where `msgcat --no-wrap` breaks it: the strings of
  each value, decoded, are the same on both sides (an empty first string before
  further ones counts as none, as it stands for the keyword line's own);
- `--strip=line-numbers` names the files that `msgcat --add-location=file` names,
  in its order (Windows paths, colons in file names, several "#:" lines and files
  named twice among the references given to the messages);
- `--width=N` for a random N keeps the meaning of the default output.

Two differences are named and counted: GNU's clearing of "#~|" lines, and the
comments that GNU reads as translator comments but the tool as other auto comments
("#TODO", "## note"), which regeneration writes after the translator comments, so
that where both kinds stand in one message the two may differ in their order alone.
A run in which either never shows fails, since the exception would then go untested.
"""

import argparse
import os
import random
import re
import sys
import tempfile

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import differential  # noqa: E402
import pocheck  # noqa: E402

FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "comment_kinds.po")
OBSOLETE_PREVIOUS = re.compile(rb"^[ \t]*#~\|.*\n?", re.M)
OBSOLETE_MSGID = re.compile(rb"^#~ msgid ", re.M)
REFERENCES = (b"src/a.c:12", b"src/a.c:40", b"src/b.c:3", b"C:\\src\\win.c:7", b"a:b.c:3", b"nonum.c",
              b"lib/\xc3\xa4.c:1", b"src/b.c", b"x.c:10")
KEYWORD = re.compile(rb'^(msgctxt|msgid_plural|msgid|msgstr(?:\[\d+\])?)[ \t]*(".*")[ \t]*$')
STRING = re.compile(rb'^[ \t]*(".*")[ \t]*$')
ESCAPE = re.compile(rb'\\(?:([0-7]{1,3})|x([0-9A-Fa-f]{1,2})|(.))', re.S)
SIMPLE_ESCAPES = {b"n": b"\n", b"t": b"\t", b"r": b"\r", b"a": b"\a", b"b": b"\b", b"f": b"\f", b"v": b"\v",
                  b"\\": b"\\", b'"': b'"', b"'": b"'", b"?": b"?"}


def decoded(quoted):
    """The bytes of one quoted PO string (quotes included) with its escapes undone."""
    def undo(match):
        octal, hexadecimal, other = match.groups()
        if octal:
            return bytes([int(octal, 8) & 0xFF])
        if hexadecimal:
            return bytes([int(hexadecimal, 16)])
        return SIMPLE_ESCAPES.get(other, b"\\" + other)
    return ESCAPE.sub(undo, quoted[1:-1])


def value_breaks(data):
    """[(keyword, [decoded strings])] of every value outside obsolete entries, in order."""
    values = []
    for line in pocheck.to_lf(data).split(b"\n"):
        keyword = KEYWORD.match(line)
        string = STRING.match(line)
        if keyword:
            values.append((keyword.group(1), [decoded(keyword.group(2))]))
        elif string and values:
            values[-1][1].append(decoded(string.group(1)))
    # An empty first string before more strings is the keyword line's own.
    return [(keyword, strings[1:] if len(strings) > 1 and strings[0] == b"" else strings)
            for keyword, strings in values]


def kalvane_output(kalvane, scratch, data, options):
    """The tool's output for data with the options, or None with its complaint."""
    path = os.path.join(scratch, "kinds.po")
    with open(path, "wb") as out:
        out.write(data)
    result = pocheck.run([kalvane, "--line-ends=lf", *options, "kinds.po"], cwd=scratch)
    with open(path, "rb") as stream:
        output = stream.read()
    for name in os.listdir(scratch):
        os.remove(os.path.join(scratch, name))
    if result.returncode != 0:
        return None, f"kalvane {' '.join(options)} failed: {result.stdout!r} {result.stderr!r}"
    return output, None


def gnu_output(argv, scratch, data):
    path = os.path.join(scratch, "gnu.po")
    with open(path, "wb") as out:
        out.write(data)
    result = pocheck.run(argv + ["-o", "-", path])
    os.remove(path)
    if result.returncode != 0:
        return None, f"{argv[0]} refuses: {result.stderr.decode(errors='replace').strip()[:300]}"
    return result.stdout, None


def meaning(data, scratch):
    """(msgcat's normal form, None) or (None, msgcat's complaint); a catalogue left with
    its header alone has that as its form too."""
    return gnu_output(["msgcat", "--no-wrap", "--force-po"], scratch, data)


def translator_comments_sorted(text):
    """msgcat's form with each message's translator comments in sorted order."""
    out = []
    run_ = []
    for line in text.split(b"\n"):
        if line == b"#" or line.startswith(b"# "):
            run_.append(line)
            continue
        out += sorted(run_) + [line]
        run_ = []
    return b"\n".join(out + sorted(run_))


def same_meaning(ours, theirs, scratch, what, counts):
    """None when msgcat reads both alike, else what differs. The comments that GNU reads
    as translator comments but the tool keeps as other comments ("#TODO", "## note")
    come after the translator comments in the tool's output: in that order alone the
    two may differ, which is counted."""
    expected, complaint = meaning(theirs, scratch)
    if complaint:
        return f"{what}: msgcat refuses GNU's output: {complaint}"
    actual, complaint = meaning(ours, scratch)
    if complaint:
        return f"{what}: msgcat refuses kalvane's output: {complaint}"
    if actual != expected and translator_comments_sorted(actual) == translator_comments_sorted(expected):
        counts["other comments moved after the translator comments"] += 1
        return None
    if actual != expected:
        return f"{what}: meaning differs (GNU vs kalvane):\n" + pocheck.short_diff(expected, actual)
    return None


def judge(kalvane, scratch, data, rng, counts):
    """The problems of one catalogue (with a header, LF line ends, one flag line per message)."""
    problems = []
    for options, gnu in ((["--strip=references"], ["msgattrib", "--no-location"]),
                         (["--strip=references,previous"], ["msgattrib", "--no-location", "--clear-previous"])):
        ours, complaint = kalvane_output(kalvane, scratch, data, options)
        theirs, gnu_complaint = gnu_output(gnu, scratch, data)
        if complaint or gnu_complaint:
            problems.append(complaint or gnu_complaint)
            continue
        if "--clear-previous" in gnu:
            kept = OBSOLETE_PREVIOUS.findall(ours)
            counts["obsolete previous lines kept"] += len(kept)
            ours = OBSOLETE_PREVIOUS.sub(b"", ours)
        problem = same_meaning(ours, theirs, scratch, " ".join(options) + " vs " + " ".join(gnu), counts)
        if problem:
            problems.append(problem)

    unwrapped, complaint = kalvane_output(kalvane, scratch, data, ["--no-wrap"])
    if complaint:
        return problems + [complaint]
    rewrapped, complaint = gnu_output(["msgcat", "--no-wrap"], scratch, unwrapped)
    if complaint:
        return problems + [complaint]
    ours, theirs = value_breaks(unwrapped), value_breaks(rewrapped)
    if ours != theirs:
        first = next(i for i, (a, b) in enumerate(zip(ours + [None], theirs + [None])) if a != b)
        problems.append(f"--no-wrap breaks values unlike msgcat --no-wrap: value {first}: "
                        f"kalvane {ours[first] if first < len(ours) else None} vs "
                        f"msgcat {theirs[first] if first < len(theirs) else None}")
    counts["values compared without wrapping"] += len(ours)
    counts["values of several lines"] += sum(len(strings) > 1 for _, strings in ours)

    ours, complaint = kalvane_output(kalvane, scratch, data, ["--strip=line-numbers"])
    if complaint:
        return problems + [complaint]
    files_of = ["msgcat", "--no-wrap", "--force-po", "--add-location=file"]
    expected, complaint = gnu_output(files_of, scratch, data)
    actual, ours_complaint = gnu_output(files_of, scratch, ours)
    if complaint or ours_complaint:
        return problems + [complaint or ours_complaint]
    if translator_comments_sorted(actual) != translator_comments_sorted(expected):
        problems.append("--strip=line-numbers names other files than msgcat --add-location=file:\n"
                        + pocheck.short_diff(expected, actual))
    counts["references without line numbers"] += ours.count(b"\n#: ")

    width = rng.randint(10, 200)
    default, complaint = kalvane_output(kalvane, scratch, data, [])
    narrow, narrow_complaint = kalvane_output(kalvane, scratch, data, [f"--width={width}"])
    if complaint or narrow_complaint:
        return problems + [complaint or narrow_complaint]
    problem = same_meaning(narrow, default, scratch, f"--width={width} vs the default", counts)
    if problem:
        problems.append(problem)
    return problems


def with_obsolete_previous(rng, data):
    """Gives some obsolete entries the previous text that GNU writes for them."""
    return OBSOLETE_MSGID.sub(lambda m: (b'#~| msgid "older"\n' if rng.random() < 0.5 else b"") + m.group(0), data)


def with_references(rng, data):
    """Gives some messages "#:" lines, a file named twice in a message now and then."""
    blocks = data.split(b"\n\n")
    for i in range(1, len(blocks)):
        if blocks[i].lstrip().startswith(b"#~") or rng.random() < 0.4:
            continue
        lines = [b"#: " + b" ".join(rng.sample(REFERENCES, rng.randint(1, 4))) for _ in range(rng.randint(1, 2))]
        blocks[i] = b"\n".join(lines) + b"\n" + blocks[i]
    return b"\n\n".join(blocks)


def cases(count, seed):
    """The fixture and generated catalogues that msgfmt accepts, as both tools read them."""
    with open(FIXTURE, "rb") as stream:
        yield "fixture", stream.read()
    rng = random.Random(seed)
    features = differential.parse_features("all")
    made = 0
    with tempfile.TemporaryDirectory(prefix="kalvane-kinds-") as scratch:
        while made < count:
            data, header, tags = differential.make_catalogue(rng, features)
            # Inputs the two tools read alike in everything but what is compared here.
            if tags & (set(differential.KNOWN) | {"cr", "several-flag-lines", "comment-blocks"}):
                continue
            data = pocheck.to_lf(data)
            if not header:
                data = pocheck.NEUTRAL_HEADER + data
            data = with_references(rng, with_obsolete_previous(rng, data))
            if pocheck.msgfmt_verdict(data, True, scratch) is not None:
                continue
            made += 1
            yield f"generated {made}", data


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--kalvane", required=True, help="the kalvane executable")
    parser.add_argument("--count", type=int, default=400, help="generated catalogues (default 400)")
    parser.add_argument("--seed", type=int, default=52, help="random seed (default 52)")
    args = parser.parse_args()
    kalvane = os.path.abspath(args.kalvane)
    counts = {"obsolete previous lines kept": 0, "other comments moved after the translator comments": 0,
              "references without line numbers": 0, "values compared without wrapping": 0,
              "values of several lines": 0}
    failures = []
    rng = random.Random(args.seed)
    with tempfile.TemporaryDirectory(prefix="kalvane-kinds-") as scratch:
        for name, data in cases(args.count, args.seed):
            problems = judge(kalvane, scratch, data, rng, counts)
            if problems:
                failures.append((name, data, problems))
    print(f"fixture and {args.count} generated catalogues, seed {args.seed}")
    for what, number in counts.items():
        print(f"  {what}: {number}")
    print(f"  failing catalogues: {len(failures)}")
    for name, data, problems in failures[:3]:
        print(f"\n=== {name}")
        print("\n".join(problems))
        print("--- catalogue ---")
        print(pocheck.show(data))
    untested = [what for what, number in counts.items() if number == 0]
    if untested:
        print(f"never seen: {', '.join(untested)}")
    return 1 if failures or untested else 0


if __name__ == "__main__":
    sys.exit(main())
