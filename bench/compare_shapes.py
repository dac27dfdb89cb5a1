#!/usr/bin/python3
"""The one pass on extreme shapes and on small files, side by side with the same tools
as bench/compare: four catalogues of one shape each (bench/generate_catalogue.py
--shape), and for the start-up cost tests/data/sample.po and a real catalogue of
about 50 KB (this machine's compiled catalogue nearest that size, turned back into PO
text with msgunfmt).  Medians of interleaved runs, peak memory from the kernel (the
maximum resident size that /usr/bin/time reports); writes shapes.md and shapes.json
into the results folder.  Run through bench/compare --shapes.
"""

import argparse
import glob
import json
import os
import shutil
import statistics
import subprocess
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import compare  # noqa: E402

REPO = os.path.dirname(compare.HERE)


def size_text(size):
    return compare.fmt_mb(size) if size >= 1e6 else f"{size / 1e3:.1f} KB"


def real_catalogue(scratch, size=50_000):
    """The PO text of the compiled catalogue whose size is nearest size, and its name."""
    compiled = glob.glob("/usr/share/locale/*/LC_MESSAGES/*.mo")
    for path in sorted(compiled, key=lambda p: abs(os.path.getsize(p) * 1.3 - size)):
        result = subprocess.run(["msgunfmt", path], capture_output=True)
        if result.returncode == 0 and b"msgctxt" not in result.stdout:
            target = os.path.join(scratch, "real.po")
            with open(target, "wb") as out:
                out.write(result.stdout)
            return target, os.path.relpath(path, "/usr/share/locale")
    raise compare.Failure("no compiled catalogue to turn into a real PO file")


def longest_line(path):
    """The bytes of the longest line: the huge value's line holds the value."""
    longest = 0
    with open(path, "rb") as f:
        for line in f:
            longest = max(longest, len(line))
    return longest


# Peak memory bounds per shape, over the file (or, for huge-value, over the value).
MEMORY_MOST = {"dense-comments": 0.5, "tiny": 1.0, "continuation": 1.0, "huge-value": 2.0}
KEEP_MEMORY_MOST = 1.2
SMALL_TIME_MOST = 1.2


def shape_targets(rows, catalogues):
    """The one pass's targets on the shapes and the small files, as a table."""
    found = {(r["catalogue"], r["tool"]): r for r in rows}
    targets = []
    for label, path, _ in catalogues:
        size = os.path.getsize(path)
        default = found.get((label, "kalvane"), {})
        keep = found.get((label, "kalvane-keep"), {})
        sed = found.get((label, "sed"), {}).get("median")
        if label in MEMORY_MOST:
            base, against = (longest_line(path), "the value") if label == "huge-value" else (size, "the file")
            if default.get("rss"):
                share = default["rss"] / base
                most = MEMORY_MOST[label]
                targets.append((f"kalvane on {label}: peak RSS at most {most} × {against}", f"{share:.2f} ×",
                                share <= most))
            if keep.get("rss"):
                share = keep["rss"] / size
                targets.append((f"kalvane --keep-layout on {label}: peak RSS at most {KEEP_MEMORY_MOST} × the file",
                                f"{share:.2f} ×", share <= KEEP_MEMORY_MOST))
        elif sed:
            for row, name in ((default, "kalvane"), (keep, "kalvane --keep-layout")):
                if row.get("median"):
                    ratio = row["median"] / sed
                    targets.append((f"{name} on {label}: at most {SMALL_TIME_MOST} × `sed -i`", f"{ratio:.2f} ×",
                                    ratio <= SMALL_TIME_MOST))
    if not targets:
        return []
    lines = ["## Targets", "", "| Target | Measured | Met |", "|---|---:|---|"]
    lines += [f"| {name} | {measured} | {'yes' if met else '**no**'} |" for name, measured, met in targets]
    return lines + [""]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--kalvane", required=True)
    parser.add_argument("--tools", required=True)
    parser.add_argument("--megabytes", type=int, default=100)
    parser.add_argument("--huge-megabytes", type=int, default=200)
    parser.add_argument("--reps", type=int, default=3)
    parser.add_argument("--small-reps", type=int, default=15)
    parser.add_argument("--limit", type=float, default=120)
    parser.add_argument("--scratch", required=True)
    parser.add_argument("--results", required=True)
    args = parser.parse_args()

    wanted = args.tools.split(",")
    tools = [t for t in compare.make_tools(args.kalvane) if t.key in wanted]
    env = dict(os.environ)
    generator = os.path.join(compare.HERE, "generate_catalogue.py")
    catalogues = []
    for shape in ("dense-comments", "tiny", "continuation", "huge-value"):
        megabytes = args.huge_megabytes if shape == "huge-value" else args.megabytes
        path = os.path.join(args.scratch, f"{shape}.po")
        compare.log(f"generating the {shape} shape, {megabytes} MB")
        compare.run_checked([compare.PYTHON, generator, "--shape", shape, "--megabytes", str(megabytes),
                             "--output", path])
        catalogues.append((shape, path, args.reps))
    sample = os.path.join(args.scratch, "sample.po")
    shutil.copyfile(os.path.join(REPO, "tests", "data", "sample.po"), sample)
    catalogues.append(("tests/data/sample.po", sample, args.small_reps))
    real, name = real_catalogue(args.scratch)
    catalogues.append((f"real catalogue ({name})", real, args.small_reps))

    rows = []
    workdir = os.path.join(args.scratch, "run")
    for label, path, reps in catalogues:
        size = os.path.getsize(path)
        timings = {t.key: {"walls": [], "rsses": []} for t in tools}
        for rep in range(reps):
            shift = rep % len(tools)
            for tool in tools[shift:] + tools[:shift]:
                row = timings[tool.key]
                if row.get("failed") or row.get("over"):
                    continue
                timing, _ = compare.timed_run(tool, workdir, path, env, timeout=max(3 * args.limit, 60))
                if timing["code"] != 0:
                    row["failed"] = "timed out" if timing["code"] is None else f"exit status {timing['code']}"
                    compare.log(f"{tool.key} on {label}: {row['failed']}\n{timing['log']}")
                    continue
                row["walls"].append(timing["wall"])
                row["rsses"].append(timing["rss"])
                # One run over the limit is enough to tell.
                row["over"] = timing["wall"] > args.limit
            compare.log(f"{label}: rep {rep + 1} of {reps} done")
        for tool in tools:
            row = timings[tool.key]
            entry = {"catalogue": label, "bytes": size, "tool": tool.key, "label": tool.label}
            if row["walls"]:
                entry.update(median=statistics.median(row["walls"]), rss=statistics.median(row["rsses"]),
                             runs=len(row["walls"]))
            else:
                entry["failed"] = row.get("failed", "not run")
            rows.append(entry)
    shutil.rmtree(workdir, ignore_errors=True)

    os.makedirs(args.results, exist_ok=True)
    with open(os.path.join(args.results, "shapes.json"), "w") as out:
        json.dump({"machine": compare.machine(), "versions": compare.tool_versions(args.kalvane),
                   "load": os.getloadavg()[0], "rows": rows}, out, indent=1)
    lines = ["# The one pass on extreme shapes and small files", "",
             f"Machine: {compare.machine()}. Median wall time of interleaved runs ({args.reps} on each shape, "
             f"{args.small_reps} on the small files); peak RSS as the kernel reports it (median).", ""]
    for label, path, _ in catalogues:
        size = os.path.getsize(path)
        lines += [f"## {label}: {size_text(size)}", "",
                  "| Tool | Time | × sed | × cat | Peak RSS | × the file |", "|---|---:|---:|---:|---:|---:|"]
        mine = [r for r in rows if r["catalogue"] == label]
        by_key = {r["tool"]: r for r in mine}
        for r in mine:
            if "median" not in r:
                lines.append(f"| {r['label']} | {r['failed']} | | | | |")
                continue
            ratio = lambda other: (compare.fmt_ratio(r["median"] / by_key[other]["median"])
                                   if by_key.get(other, {}).get("median") else "–")
            lines.append(f"| {r['label']} | {compare.fmt_time(r['median'])} | {ratio('sed')} | {ratio('cat')} | "
                         f"{size_text(r['rss'])} | {r['rss'] / size:.2f} |")
        lines.append("")
    lines += shape_targets(rows, catalogues)
    with open(os.path.join(args.results, "shapes.md"), "w") as out:
        out.write("\n".join(lines))
    compare.log(f"wrote {os.path.join(args.results, 'shapes.md')}")


if __name__ == "__main__":
    try:
        main()
    except compare.Failure as failure:
        sys.exit(f"bench/compare_shapes: {failure}")
