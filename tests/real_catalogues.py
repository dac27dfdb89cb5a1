#!/usr/bin/python3
"""Meaning check on real catalogues: this machine's compiled catalogues turned back
into PO text (`msgunfmt`, with auto and translator comments added before the
messages so that stripping has work to do) and the PO files that installed
packages ship.  For each, regenerated and with --keep-layout: kalvane accepts it,
`msgcat --no-wrap` of the output equals `msgcat --no-wrap` of the input without its
auto comments, `msgfmt --check` accepts the output, and a second run changes no byte;
with --keep-layout every other line stays byte for byte as it was.

Catalogues that kalvane cannot read yet are counted and skipped unless their
feature is switched on: message contexts ("needs msgctxt", `--features all`).
Catalogues in a charset other than UTF-8 are counted and skipped: the tool reads
UTF-8 only.
"""

import argparse
import collections
import glob
import multiprocessing
import os
import re
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import pocheck  # noqa: E402

ENTRY_START = re.compile(rb"^(msgctxt|msgid) ", re.M)
CHARSET = re.compile(rb"charset=([-A-Za-z0-9_]+)")


def with_comments(po, seed):
    """Comments of every kind before every message, as extraction tools write them."""
    out = []
    for index, block in enumerate(po.split(b"\n\n")):
        if not block.strip():
            continue
        kind = (index + seed) % 4
        comments = [b"# translator note %d" % index] if kind == 0 else []
        if kind != 3:
            comments += [b"#. TRANSLATORS: extracted %d" % index, b"#: src/file%d.c:%d" % (kind, index)]
        if kind == 2 and not block.startswith(b"#"):
            comments += [b"#, no-c-format", b'#| msgid "older text"']
        out.append(b"\n".join(comments + [block]))
    return b"\n\n".join(out) + b"\n"


def catalogues(limit):
    """(name, PO bytes) of a spread sample of the compiled catalogues, and every shipped PO file."""
    compiled = sorted(glob.glob("/usr/share/locale/*/LC_MESSAGES/*.mo"))
    if limit and len(compiled) > limit:
        step = len(compiled) / limit
        compiled = [compiled[int(i * step)] for i in range(limit)]
    shipped = subprocess.run(["dpkg-query", "-S", "*.po"], capture_output=True, text=True).stdout
    sources = sorted({line.split(": ", 1)[1] for line in shipped.splitlines() if ": " in line})
    return [("mo", path) for path in compiled] + [("po", path) for path in sources if os.path.isfile(path)]


def judge(job):
    kalvane, kind, path, features = job
    with tempfile.TemporaryDirectory(prefix="kalvane-real-") as scratch:
        if kind == "mo":
            result = subprocess.run(["msgunfmt", path], capture_output=True)
            if result.returncode != 0:
                return path, "msgunfmt fails", []
            data = with_comments(result.stdout, len(path))
        else:
            with open(path, "rb") as stream:
                data = stream.read()
        charset = CHARSET.search(data)
        if charset and charset.group(1).upper() not in (b"UTF-8", b"ASCII", b"US-ASCII", b"CHARSET"):
            return path, "charset not UTF-8", []
        if b"msgctxt" in data and "contexts" not in features:
            return path, "needs msgctxt", []
        if pocheck.msgfmt_verdict(data, True, scratch):
            return path, "msgfmt refuses the input", []
        first = pocheck.Run(kalvane, scratch, "real.po", data)
        if not first.accepted:
            return path, "fail", ["kalvane refuses it: " + first.describe()]
        problems = pocheck.check_accepted(kalvane, scratch, data, True, first)
        kept = pocheck.Run(kalvane, scratch, "real.po", data, ["--keep-layout"])
        if not kept.accepted:
            problems.append("kalvane --keep-layout refuses it: " + kept.describe())
        else:
            problems += pocheck.check_accepted(kalvane, scratch, data, True, kept, ["--keep-layout"])
            problems += pocheck.check_layout_kept(data, kept.output)
        return path, "fail" if problems else "kept", problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--kalvane", required=True, help="the kalvane executable")
    parser.add_argument("--features", default="today", help="today (default) or all (message contexts read)")
    parser.add_argument("--limit", type=int, default=300,
                        help="compiled catalogues sampled, spread over all of them (0: every one; default 300)")
    parser.add_argument("--jobs", type=int, default=min(4, os.cpu_count() or 2), help="worker processes")
    args = parser.parse_args()
    features = {"contexts"} if args.features == "all" else set()
    kalvane = os.path.abspath(args.kalvane)
    jobs = [(kalvane, kind, path, features) for kind, path in catalogues(args.limit)]
    with multiprocessing.Pool(args.jobs) as pool:
        results = pool.map(judge, jobs)
    counts = collections.Counter(outcome for _, outcome, _ in results)
    print(f"{len(results)} catalogues ({sum(k == 'mo' for _, k, _, _ in jobs)} compiled, "
          f"{sum(k == 'po' for _, k, _, _ in jobs)} shipped PO files), features: {args.features}")
    for outcome, count in sorted(counts.items()):
        print(f"  {count:5}  {outcome}")
    failed = [(path, problems) for path, outcome, problems in results if outcome == "fail"]
    for path, problems in failed[:5]:
        print(f"\n=== {path}\n" + "\n".join(problems))
    if not counts["kept"]:
        print("no catalogue was checked")
    return 1 if failed or not counts["kept"] else 0


if __name__ == "__main__":
    sys.exit(main())
