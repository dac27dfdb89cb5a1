"""GNU gettext as the oracle for kalvane: the checks that the differential test and
the real-catalogue test share.

A catalogue's meaning is what `msgcat --no-wrap` makes of it.  The reference for
kalvane's output is the input with its auto comments removed by our own line
filter (the one bench/compare uses), never by kalvane itself.  GNU gettext reads a
lone CR as a blank inside a line, so a comment line of a CR-only catalogue would
swallow the rest of the file; the tool reads it as a line end, as most PO readers
do.  The oracle therefore always sees the catalogue with its line ends turned into
LF, which changes nothing for LF and CR LF files.
"""

import difflib
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "bench"))
sys.dont_write_bytecode = True  # no __pycache__ in the source tree

from compare import is_auto_comment  # noqa: E402

# Given to catalogues without a header before msgcat reads them: without a charset
# msgcat refuses every non-ASCII text.  Input and output get the same one.
NEUTRAL_HEADER = b'msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=UTF-8\\n"\n\n'

LINE_END = re.compile(rb"\r*\n|\r")


def to_lf(data):
    return LINE_END.sub(b"\n", data)


def without_auto_comments(data):
    lines = to_lf(data).split(b"\n")
    return b"\n".join(line for line in lines if not is_auto_comment(line))


def is_comment_before_message(line):
    """A comment or flag line that GNU gettext gives to the next message, across blank lines."""
    text = line.lstrip(b" \t")
    return text.startswith(b"#") and not text.startswith(b"#~")


def with_flag_lines_joined(data):
    """The catalogue with the flags of all `#,` lines before a message on one line, in their
    order.  GNU gettext keeps only the last flag line of a message's comments; kalvane joins
    the flags of all of them, so where several stand before one message the two readings
    are compared on this form.  Other text comes back as it was, with LF line ends."""
    lines = to_lf(data).split(b"\n")
    out = []
    run_ = []

    def flush():
        flag_lines = [i for i, line in enumerate(run_) if line.lstrip(b" \t").startswith(b"#,")]
        if len(flag_lines) > 1:
            flags = [f.strip() for i in flag_lines for f in run_[i].lstrip(b" \t")[2:].split(b",")]
            # A flag named twice counts where it first stands, as kalvane keeps it.
            run_[flag_lines[-1]] = b"#, " + b", ".join(dict.fromkeys(f for f in flags if f))
            for i in reversed(flag_lines[:-1]):
                del run_[i]
        out.extend(run_)
        run_.clear()

    for line in lines:
        if is_comment_before_message(line) or (run_ and not line.strip(b" \t")):
            run_.append(line)
        else:
            flush()
            out.append(line)
    flush()
    return b"\n".join(out)


def run(argv, cwd=None, stdin=None):
    return subprocess.run(argv, cwd=cwd, capture_output=True, input=stdin)


def msgfmt_verdict(data, header, scratch):
    """None when `msgfmt --check` accepts the catalogue, else its first error lines.
    Without a header the header check is left out: it refuses every catalogue that
    has none, which says nothing about the grammar."""
    path = os.path.join(scratch, "oracle.po")
    with open(path, "wb") as out:
        out.write(to_lf(data))
    checks = ["--check"] if header else ["--check-format", "--check-domain"]
    result = run(["msgfmt", *checks, "-o", os.devnull, path])
    os.remove(path)
    if result.returncode == 0:
        return None
    return result.stderr.decode(errors="replace").strip()[:400]


def meaning(data, header, scratch):
    """(msgcat's normal form, None) or (None, msgcat's complaint)."""
    path = os.path.join(scratch, "meaning.po")
    with open(path, "wb") as out:
        out.write(to_lf(data) if header else NEUTRAL_HEADER + to_lf(data))
    result = run(["msgcat", "--no-wrap", "-o", "-", path])
    os.remove(path)
    if result.returncode != 0:
        return None, result.stderr.decode(errors="replace").strip()[:400]
    return result.stdout, None


def show(data, limit=3000):
    text = data.decode("utf-8", errors="backslashreplace")
    text = text.replace("\r\n", "␍␊\n").replace("\r", "␍\n")
    return text if len(text) <= limit else text[:limit] + "\n[...]"


def short_diff(expected, actual, limit=40):
    lines = list(difflib.unified_diff(expected.decode(errors="replace").splitlines(),
                                      actual.decode(errors="replace").splitlines(),
                                      "reference", "kalvane", lineterm="", n=1))
    return "\n".join(lines[:limit])


class Run:
    """One kalvane run on a file in a scratch directory."""

    def __init__(self, kalvane, scratch, name, data, options=()):
        self.path = os.path.join(scratch, name)
        with open(self.path, "wb") as out:
            out.write(data)
        result = run([kalvane, *options, name], cwd=scratch)
        self.status = result.returncode
        self.stdout = result.stdout.decode(errors="replace")
        self.stderr = result.stderr.decode(errors="replace")
        with open(self.path, "rb") as stream:
            self.output = stream.read()
        backup = self.path + ".bak"
        self.backup = None
        if os.path.exists(backup):
            with open(backup, "rb") as stream:
                self.backup = stream.read()
        self.leftovers = sorted(set(os.listdir(scratch)) - {name, name + ".bak"})
        for leftover in [self.path, backup] + [os.path.join(scratch, n) for n in self.leftovers]:
            if os.path.lexists(leftover):
                os.remove(leftover)

    @property
    def accepted(self):
        return self.status == 0 and "entries found" in self.stdout.lower()

    @property
    def refused(self):
        return self.status == 1 and "Error in line" in self.stdout

    @property
    def refused_duplicate(self):
        return self.status == 1 and "duplicate" in self.stdout + self.stderr

    def describe(self):
        return f"exit status {self.status}\nstdout: {self.stdout.strip()}\nstderr: {self.stderr.strip()}"


def check_refusal(run_):
    """Problems of a refused run: the catalogue must stay as it was, with nothing beside it."""
    problems = []
    if run_.backup is not None or run_.leftovers:
        problems.append(f"a refused run left files behind: {run_.leftovers or ['.bak']}")
    return problems


def meaning_problem(data, output, header, scratch, normalise=lambda text: text):
    """None when msgcat reads kalvane's output as it reads the input without its auto
    comments (both normalised the same way first), else what differs."""
    expected, complaint = meaning(normalise(without_auto_comments(data)), header, scratch)
    if complaint:
        return f"msgcat refuses the reference: {complaint}"
    actual, complaint = meaning(normalise(output), header, scratch)
    if complaint:
        return f"msgcat refuses kalvane's output: {complaint}"
    if actual != expected:
        return ("meaning changed (msgcat --no-wrap of the stripped input vs of the output):\n"
                + short_diff(expected, actual))
    return None


def check_accepted(kalvane, scratch, data, header, first, options=()):
    """Problems of a run that kalvane accepted (with these options): the meaning of the
    stripped input, a backup of the input, an output that msgfmt accepts, and a second
    run that changes no byte."""
    problems = []
    if first.leftovers:
        problems.append(f"files left behind: {first.leftovers}")
    if "No entries found" in first.stdout:
        return problems
    # A catalogue that the run would not change keeps its bytes and gets no backup.
    if "Already clean - nothing was changed!" in first.stdout:
        if first.output != data or first.backup is not None:
            problems.append("a catalogue said to be clean was changed or backed up")
        return problems
    if first.backup != data:
        problems.append("the backup does not hold the input")
    problem = meaning_problem(data, first.output, header, scratch)
    if problem:
        problems.append(problem)
        if problem.startswith("msgcat refuses the reference"):
            return problems
    verdict = msgfmt_verdict(first.output, header, scratch)
    if verdict:
        problems.append(f"msgfmt --check refuses kalvane's output: {verdict}")
    second = Run(kalvane, scratch, "again.po", first.output, options)
    if not second.accepted:
        problems.append("a second run refuses the output: " + second.describe())
    elif second.output != first.output:
        problems.append("a second run changed the output:\n"
                        + short_diff(first.output, second.output))
    return problems


def check_layout_kept(data, output):
    """Problems of a run with --keep-layout: every line but the auto comments is kept byte
    for byte, its line end included, and in its place (blank lines aside: a block of auto
    comments alone goes with the blank line that ended it)."""
    def lines(text):
        return [line for line in re.split(rb"(?<=\n)|(?<=\r)(?!\n)", text) if line]
    expected = [line for line in lines(data) if line.strip(bytes(range(33))) and not is_auto_comment(line)]
    actual = [line for line in lines(output) if line.strip(bytes(range(33)))]
    if expected != actual:
        return ["--keep-layout changed other lines than the auto comments:\n"
                + short_diff(b"".join(expected), b"".join(actual))]
    return []
