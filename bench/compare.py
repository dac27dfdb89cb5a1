#!/usr/bin/python3
"""The measuring half of bench/compare: run it through that script, which installs
the peers, builds kalvane and owns the scratch directory.

For each catalogue size (smallest first) it generates a catalogue, checks it
with `msgfmt -c`, and runs every tool on a fresh copy, flushed to disk before
the run, all tools taking turns within each repetition (the order rotates from
one repetition to the next).  Wall time is taken around the process, peak
resident memory comes from /usr/bin/time.  After the timed runs of a size, the
output of each tool's first run is checked against a reference: the input with
its auto comments removed by our own line filter, both normalised with
`msgcat --no-wrap`.
"""

import argparse
import collections
import concurrent.futures
import datetime
import json
import math
import os
import platform
import re
import shutil
import statistics
import subprocess
import signal
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"


class Tool:
    def __init__(self, key, label, argv, output, stdout_to_output=False, expect=None):
        self.key = key
        self.label = label
        self.argv = argv  # a function of the working copy's path
        self.output = output  # a function of the working copy's path
        self.stdout_to_output = stdout_to_output
        self.expect = expect  # a pattern that the tool's console output must hold


def make_tools(kalvane, baseline=None):
    peer = lambda name: os.path.join(HERE, "peers", name)
    found = rb"\n[1-9][0-9]* entries found!"
    tools = [
        Tool("kalvane", "kalvane", lambda f: [kalvane, f], lambda f: f, expect=found),
        Tool("kalvane-keep", "kalvane --keep-layout", lambda f: [kalvane, "--keep-layout", f], lambda f: f,
             expect=found),
        Tool("sed", "sed filter", lambda f: ["sed", "-i.bak", "/^#[^ ,~]/d", f], lambda f: f),
        Tool("cat", "cat (floor)", lambda f: ["cat", f], lambda f: f + ".out", stdout_to_output=True),
        Tool("msgattrib", "GNU msgattrib",
             lambda f: ["msgattrib", "--no-location", "--clear-previous", "-w", "70", "-o", f, f], lambda f: f),
        Tool("polib", "polib", lambda f: [PYTHON, peer("strip_polib.py"), f], lambda f: f),
        Tool("translate-toolkit", "translate-toolkit",
             lambda f: [PYTHON, peer("strip_translate_toolkit.py"), f], lambda f: f),
        Tool("babel", "Babel", lambda f: [PYTHON, peer("strip_babel.py"), f], lambda f: f),
        # The npm package, found through NODE_PATH (bench/compare installs it).
        Tool("gettext-parser", "gettext-parser (node)", lambda f: ["node", peer("strip_gettext_parser.js"), f],
             lambda f: f),
    ]
    if baseline:
        # Another build of kalvane, timed in the same turns, so that a change is measured
        # against the code before it on the same machine at the same moment.
        tools.insert(1, Tool("baseline", "kalvane (baseline build)", lambda f: [baseline, f], lambda f: f,
                             expect=found))
    return tools


class Failure(Exception):
    pass


def run_checked(argv, **kwargs):
    result = subprocess.run(argv, capture_output=True, **kwargs)
    if result.returncode != 0:
        raise Failure(f"{' '.join(argv)} failed with status {result.returncode}:\n"
                      + result.stderr.decode(errors="replace")[-2000:])
    return result


def log(message):
    print(f"[{datetime.datetime.now():%H:%M:%S}] {message}", flush=True)


# ---- timing -------------------------------------------------------------------

def timed_run(tool, workdir, source, env, timeout):
    """Copies the catalogue into an empty working directory and flushes it to disk
    (not timed), runs the tool on the copy and returns wall seconds, peak RSS in
    bytes, the exit status and the output path."""
    shutil.rmtree(workdir, ignore_errors=True)
    os.makedirs(workdir)
    copy = os.path.join(workdir, "catalogue.po")
    shutil.copyfile(source, copy)
    # The copy and the deletions before it reach the disk now, so that a tool that
    # flushes its own output does not also wait for them, nor any tool for their
    # write-back.
    os.sync()
    output = tool.output(copy)
    log_path = os.path.join(workdir, "tool.log")
    rss_path = os.path.join(workdir, "rss.txt")
    # Peak memory comes from /usr/bin/time, a small parent: a child forked from this
    # interpreter would report the interpreter's own resident size as its peak.
    argv = ["/usr/bin/time", "-f", "%M", "-o", rss_path, "--"] + tool.argv(copy)
    with open(log_path, "wb") as log_file:
        stdout = open(output, "wb") if tool.stdout_to_output else log_file
        try:
            start = time.perf_counter()
            process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=stdout, stderr=log_file,
                                       env=env, cwd=workdir, start_new_session=True)
            watchdog = threading.Timer(timeout, os.killpg, (process.pid, signal.SIGKILL))
            watchdog.start()
            code = process.wait()
            wall = time.perf_counter() - start
            watchdog.cancel()
        finally:
            if tool.stdout_to_output:
                stdout.close()
    timed_out = code == -signal.SIGKILL and wall >= timeout
    rss = None
    if os.path.exists(rss_path):
        with open(rss_path) as report:
            words = report.read().split()
        # After a failure, time writes "Command exited with non-zero status N" first.
        if words and words[-1].isdigit():
            rss = int(words[-1]) * 1024
    if code == 0 and rss is None:
        raise Failure(f"/usr/bin/time reported no peak memory for {tool.key}")
    if timed_out:
        code = None
    with open(log_path, "rb") as log_file:
        console = log_file.read()
    tail = console[-1500:].decode(errors="replace")
    if code == 0 and tool.expect and not re.search(tool.expect, console):
        code = f"0 without {tool.expect.decode()!r} in its output"
    return {"wall": wall, "rss": rss, "code": code, "log": tail}, output


def estimate(points, entries):
    """Extrapolates a tool's time to `entries` from its medians at smaller sizes,
    with the growth exponent of the last two sizes (at least linear)."""
    if not points:
        return 0.0
    sizes = sorted(points)
    n1 = sizes[-1]
    t1 = points[n1]
    exponent = 1.0
    if len(sizes) > 1:
        n0 = sizes[-2]
        t0 = points[n0]
        if t0 > 0 and t1 > 0:
            exponent = min(2.0, max(1.0, math.log(t1 / t0) / math.log(n1 / n0)))
    return t1 * (entries / n1) ** exponent


# ---- meaning check ------------------------------------------------------------

def is_auto_comment(line):
    """Our own reading of which lines the tool is asked to remove: a "#" line (after
    trimming blanks and control characters) other than a translator comment ("# "
    or a lone "#"), a flag line ("#,") and an obsolete line ("#~")."""
    text = line.strip(bytes(range(33)))
    return text.startswith(b"#") and len(text) > 1 and text[1:2] not in (b" ", b",", b"~")


OBSOLETE_MSGID = re.compile(rb"^[ \t]*#~[ \t]*msgid[ \t]")
OBSOLETE_PREVIOUS = re.compile(rb"^[ \t]*#~\|")


def count_obsolete(path):
    entries = previous = 0
    with open(path, "rb") as stream:
        for line in stream:
            if line.startswith(b"#~") or line[:1] in (b" ", b"\t"):
                if OBSOLETE_MSGID.match(line):
                    entries += 1
                elif OBSOLETE_PREVIOUS.match(line):
                    previous += 1
    return entries, previous


def write_reference(source, reference):
    with open(source, "rb") as src, open(reference, "wb") as dst:
        dst.writelines(line for line in src if not is_auto_comment(line))


def unify_line_ends(source, target):
    """msgcat keeps a CR of a CR LF line end in comments; compare LF files."""
    with open(source, "rb") as src, open(target, "wb") as dst:
        for line in src:
            if line.endswith(b"\r\n"):
                line = line[:-2] + b"\n"
            dst.write(line)


def normalise(source, target):
    unified = target + ".lf"
    unify_line_ends(source, unified)
    result = subprocess.run(["msgcat", "--no-wrap", "-o", target, unified], capture_output=True)
    os.remove(unified)
    if result.returncode != 0:
        return "msgcat rejects it: " + result.stderr.decode(errors="replace").strip().splitlines()[0][:120]
    return None


def msgfmt_check(path):
    unified = path + ".lf"
    unify_line_ends(path, unified)
    result = subprocess.run(["msgfmt", "-c", "-o", "/dev/null", unified], capture_output=True)
    os.remove(unified)
    if result.returncode == 0:
        return None
    lines = result.stderr.decode(errors="replace").strip().splitlines()
    return f"{len(lines)} msgfmt -c errors, first: {lines[0][:120] if lines else ''}"


def line_kind(line):
    for prefix in (b"#~|", b"#~", b"#.", b"#:", b"#|", b"#,"):
        if line.startswith(prefix):
            return prefix.decode()
    if line.startswith(b"#"):
        return "#"
    if line.startswith(b"msg"):
        return line.split(b" ", 1)[0].split(b"[", 1)[0].decode(errors="replace")
    if line.startswith(b'"'):
        return "string"
    return "blank" if not line.strip() else "other"


def kinds_of(counter):
    kinds = collections.Counter()
    for line, n in counter.items():
        kinds[line_kind(line)] += n
    return kinds


def describe(kinds):
    parts = ", ".join(f"`{k}` {v:,}" for k, v in kinds.most_common(3))
    return f"{sum(kinds.values()):,} ({parts})"


def files_equal(a, b):
    if os.path.getsize(a) != os.path.getsize(b):
        return False
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            ca = fa.read(1 << 22)
            if ca != fb.read(1 << 22):
                return False
            if not ca:
                return True


def read_lines(path):
    with open(path, "rb") as stream:
        return collections.Counter(line.rstrip(b"\n") for line in stream)


def check_meaning(outputs, source, scratch):
    """Returns, per tool, whether the output means what the stripped input means."""
    reference = os.path.join(scratch, "reference.po")
    write_reference(source, reference)
    ref_norm = reference + ".norm"
    problem = normalise(reference, ref_norm)
    if problem:
        raise Failure(f"the reference catalogue does not pass msgcat: {problem}")
    input_obsolete = count_obsolete(source)
    checks = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=min(8, os.cpu_count() or 2)) as pool:
        norms = {key: pool.submit(normalise, path, path + ".norm") for key, path in outputs.items()}
        formats = {key: pool.submit(msgfmt_check, path) for key, path in outputs.items()}
        counts = {key: pool.submit(count_obsolete, path) for key, path in outputs.items()}
        ref_lines = None
        for key, path in outputs.items():
            lost = added = collections.Counter()
            problem = norms[key].result()
            if problem:
                same = problem
            elif files_equal(ref_norm, path + ".norm"):
                same = "yes"
            else:
                if ref_lines is None:
                    ref_lines = read_lines(ref_norm)
                out_lines = read_lines(path + ".norm")
                lost = kinds_of(ref_lines - out_lines)
                added = kinds_of(out_lines - ref_lines)
                del out_lines
                if not lost and not added:
                    same = "no: lines reordered"
                else:
                    bits = []
                    if lost:
                        bits.append("lost " + describe(lost))
                    if added:
                        bits.append("added " + describe(added))
                    same = "no: " + "; ".join(bits)
            obsolete, previous = counts[key].result()
            checks[key] = {
                "same": same,
                "msgfmt": formats[key].result(),
                "obsolete": obsolete,
                "previous": previous,
                "lost": dict(lost),
                "added": dict(added),
            }
    return checks, input_obsolete


# ---- reporting ----------------------------------------------------------------

def version_of(argv):
    try:
        out = subprocess.run(argv, capture_output=True, text=True, timeout=60)
        return (out.stdout or out.stderr).strip().splitlines()[0]
    except (OSError, IndexError, subprocess.TimeoutExpired):
        return "unknown"


def tool_versions(kalvane):
    repo = os.path.dirname(HERE)
    commit = version_of(["git", "-C", repo, "rev-parse", "--short", "HEAD"])
    # The results that this run rewrites do not make the code it measured dirty.
    changed = subprocess.run(["git", "-C", repo, "status", "--porcelain", "--untracked-files=no",
                              "--", ".", ":(exclude)bench/results"],
                             capture_output=True, text=True, timeout=60)
    if changed.returncode == 0 and changed.stdout.strip():
        commit += "-dirty"
    python = version_of([PYTHON, "--version"]).split()[-1]
    return {
        "kalvane": f"built from {commit}" if kalvane else "not run",
        "GNU gettext": version_of(["msgattrib", "--version"]).split()[-1],
        "polib": version_of([PYTHON, "-c", "import polib; print(polib.__version__)"]),
        "translate-toolkit": version_of([PYTHON, "-c", "import translate.__version__ as v; print(v.sver)"]),
        "Babel": version_of([PYTHON, "-c", "import babel; print(babel.__version__)"]),
        "Python": python,
        "GNU sed": version_of(["sed", "--version"]).split()[-1],
    }


def machine():
    model = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    memory = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") / 2**30
    return f"{model}, {os.cpu_count()} cores, {memory:.0f} GiB, {platform.system()} {platform.release()}"


def fmt_time(seconds):
    if seconds is None:
        return "–"
    if seconds < 1:
        return f"{seconds * 1000:.0f} ms" if seconds >= 0.1 else f"{seconds * 1000:.1f} ms"
    return f"{seconds:.2f} s" if seconds < 100 else f"{seconds:.0f} s"


def fmt_mb(size):
    return f"{size / 1e6:,.0f} MB" if size >= 1e7 else f"{size / 1e6:.1f} MB"


def fmt_ratio(value):
    if value is None:
        return "–"
    return f"{value:.2f}" if value < 10 else f"{value:.0f}" if value >= 100 else f"{value:.1f}"


def write_markdown(path, results, config):
    lines = []
    add = lines.append
    add("# Stripping auto comments: kalvane against the tools users would pick instead")
    add("")
    add(f"Run of {config['date']} on {config['machine']}; locale `{config['locale']}`; "
        f"median of {config['reps']} interleaved runs per tool and size, each on a fresh copy flushed "
        f"to disk first; catalogues from "
        f"`bench/generate_catalogue.py --seed {config['seed']}"
        + (f" --contexts {config['contexts']}" if config.get("contexts", "0") not in ("0", "0.0") else "") + f"`; load average {config['load'][0]} "
        f"at the start, {config['load'][1]} at the end. Produced by `bench/compare`.")
    add("")
    add("Tools: " + "; ".join(f"{k} {v}" for k, v in config["versions"].items()) + ".")
    add("")
    add("Columns: *wall* is the median wall time, with the fastest and the slowest run; *peak RSS* the largest resident set of the "
        "process; *RSS / file* that over the catalogue's size; *ms / MB* wall time per "
        "10<sup>6</sup> bytes of input; *× kalvane* and *× cat* the wall time over kalvane's and "
        "cat's. *Same meaning* compares `msgcat --no-wrap` of the output with `msgcat --no-wrap` "
        "of the input less its auto comments (our own line filter), listing lines lost and "
        "added by kind; *obsolete* and *`#~|`* count obsolete entries and their previous-text "
        "lines in the output against the input (msgcat itself drops obsolete entries with an "
        "empty translation, so these are counted in the raw output). `cat` copies the file and "
        "so keeps the auto comments: it is the floor for the time, not a stripper. Kinds of "
        "line: `#` translator comment, `#.` extracted comment, `#:` reference, `#\\|` previous "
        "text, `#,` flags, `#~` and `#~\\|` obsolete lines, `msgid`/`msgstr` keyword lines, "
        "`string` continuation lines.")
    add("")
    add("## Summary")
    add("")
    add(summary_table(results, config))
    add("")
    for size in results["sizes"]:
        entries = size["entries"]
        mb = size["bytes"] / 1e6
        add(f"## {entries:,} entries ({mb:.1f} MB)")
        add("")
        add("| Tool | Wall | Peak RSS | RSS / file | ms / MB | × kalvane | × cat | Same meaning | "
            "Obsolete | `#~\\|` | msgfmt -c |")
        add("|---|---:|---:|---:|---:|---:|---:|---|---:|---:|---|")
        base = size["tools"].get("kalvane", {}).get("median")
        floor = size["tools"].get("cat", {}).get("median")
        for key, label in config["labels"].items():
            row = size["tools"].get(key)
            if row is None:
                continue
            if row.get("skipped"):
                add(f"| {label} | skipped: {row['skipped']} | | | | | | | | | |")
                continue
            if row.get("failed"):
                add(f"| {label} | failed: {row['failed']} | | | | | | | | | |")
                continue
            med = row["median"]
            rss = row["rss"]
            check = row.get("check", {})
            obs_in, prev_in = size["input_obsolete"]
            walls = row["walls"]
            runs = f" ({fmt_time(min(walls))} – {fmt_time(max(walls))})" if len(walls) > 1 else ""
            if len(walls) != config["reps"]:
                runs += f" ({len(walls)} run{'s' if len(walls) > 1 else ''})"
            add("| " + " | ".join([
                label,
                fmt_time(med) + runs,
                fmt_mb(rss),
                f"{rss / size['bytes']:.2f}",
                f"{med * 1000 / mb:.1f}",
                fmt_ratio(med / base) if base else "–",
                fmt_ratio(med / floor) if floor else "–",
                check.get("same", "–").replace("|", "\\|"),
                f"{check['obsolete']:,} / {obs_in:,}" if check else "–",
                f"{check['previous']:,} / {prev_in:,}" if check else "–",
                "ok" if check and not check.get("msgfmt") else (check.get("msgfmt") or "–"),
            ]) + " |")
        add("")
    targets = evaluate_targets(results)
    if targets:
        add(f"## Targets at {results['sizes'][-1]['entries']:,} entries")
        add("")
        add("| Target | Measured | Met |")
        add("|---|---:|---|")
        for name, measured, met in targets:
            add(f"| {name} | {measured} | {'yes' if met else '**no**'} |".replace("`#~|`", "`#~\\|`"))
        add("")
    add("![Wall time against catalogue size](compare.png)")
    add("")
    with open(path, "w", encoding="utf-8") as out:
        out.write("\n".join(lines))


def short_meaning(check, input_obsolete):
    """What a tool's output lost or gained, in a few words for the summary."""
    same = check["same"]
    if same.startswith("msgcat rejects"):
        return same
    bits = [f"-`{k}` {n:,}" for k, n in collections.Counter(check["lost"]).most_common() if k != "#~|"][:3]
    bits += [f"+`{k}` {n:,}" for k, n in collections.Counter(check["added"]).most_common() if k != "#~|"][:3]
    if check["obsolete"] != input_obsolete[0]:
        bits.append(f"obsolete entries {check['obsolete'] - input_obsolete[0]:+,}")
    if check["previous"] != input_obsolete[1]:
        bits.append(f"`#~|` {check['previous'] - input_obsolete[1]:+,}")
    if check["msgfmt"]:
        bits.append("fails msgfmt -c")
    if not bits:
        return same
    return "no: " + ", ".join(bits)


def summary_table(results, config):
    sizes = results["sizes"]
    last = sizes[-1]
    head = ["Tool"] + [f"{s['entries']:,}" for s in sizes]
    head += [f"Peak RSS at {last['entries']:,}", "× kalvane", "× cat", "Kept the meaning"]
    rows = ["| " + " | ".join(head) + " |", "|---|" + "---:|" * (len(sizes) + 3) + "---|"]
    base = last["tools"].get("kalvane", {}).get("median")
    floor = last["tools"].get("cat", {}).get("median")
    for key, label in config["labels"].items():
        cells = [label]
        for size in sizes:
            row = size["tools"].get(key, {})
            cells.append(fmt_time(row["median"]) if row.get("median") else
                         "skipped" if row.get("skipped") else "failed" if row.get("failed") else "–")
        row = last["tools"].get(key, {})
        med = row.get("median")
        cells.append(f"{fmt_mb(row['rss'])} ({row['rss'] / last['bytes']:.2f} ×)" if med else "–")
        cells.append(fmt_ratio(med / base) if med and base else "–")
        cells.append(fmt_ratio(med / floor) if med and floor else "–")
        # The largest size at which the tool ran tells what it kept.
        checked = [s for s in sizes if s["tools"].get(key, {}).get("check")]
        if key == "cat":
            cells.append("(a copy: keeps the auto comments)")
        elif checked:
            cells.append(short_meaning(checked[-1]["tools"][key]["check"], checked[-1]["input_obsolete"]))
        else:
            cells.append("–")
        rows.append(("| " + " | ".join(cells) + " |").replace("`#~|`", "`#~\\|`").replace("`#|`", "`#\\|`"))
    return "\n".join(rows)


# The smallest catalogue that the one pass's bounds of time and memory apply to.
ONE_PASS_FROM = 100_000


def evaluate_targets(results):
    sizes = results["sizes"]
    if not sizes:
        return []
    last = sizes[-1]["tools"]
    first = sizes[0]
    k = last.get("kalvane", {})
    if not k.get("median"):
        return []
    kt = k["median"]
    targets = []
    sed = last.get("sed", {}).get("median")
    if sed:
        targets.append(("kalvane at most 1.5 × the sed filter", f"{kt / sed:.2f} ×", kt / sed <= 1.5))
    attrib = last.get("msgattrib", {}).get("median")
    if attrib:
        targets.append(("msgattrib at least 25 × kalvane", f"{attrib / kt:.1f} ×", attrib / kt >= 25))
    pythons = [(last[key]["median"], key) for key in ("polib", "translate-toolkit", "babel")
               if last.get(key, {}).get("median")]
    sed_times = {size["entries"]: size["tools"].get("sed", {}).get("median") for size in sizes}
    for size in sizes:
        # The one pass's targets hold from 100,000 entries on, where sed ran beside it: on
        # smaller catalogues the start and the buffers weigh more than the work.
        if size["entries"] < ONE_PASS_FROM:
            continue
        sed_here = sed_times[size["entries"]]
        for key, label, time_most, rss_most in (("kalvane", "kalvane", 0.8, 0.5),
                                                ("kalvane-keep", "kalvane --keep-layout", 0.5, 0.25)):
            row = size["tools"].get(key, {})
            if not row.get("median"):
                continue
            at = f"at {size['entries']:,}"
            if sed_here:
                ratio = row["median"] / sed_here
                targets.append((f"{label} {at} at most {time_most} × `sed -i`", f"{ratio:.2f} ×", ratio <= time_most))
            share = row["rss"] / size["bytes"]
            targets.append((f"{label} {at}: peak RSS at most {rss_most} × the catalogue", f"{share:.2f} ×",
                            share <= rss_most))
        # A peer skipped as too slow at this size counts with its time scaled from the
        # smaller sizes, which is what skipped it; so does one that failed there (out of
        # its memory, say), which would have taken at least that long.
        parsers = []
        for key in ("msgattrib", "polib", "translate-toolkit", "babel", "gettext-parser"):
            row = size["tools"].get(key, {})
            if row.get("median"):
                parsers.append((row["median"], key))
            elif row.get("estimate"):
                parsers.append((row["estimate"], f"{key}, {'failed, ' if row.get('failed') else ''}scaled"))
        own = size["tools"].get("kalvane", {}).get("median")
        if parsers and own and size is sizes[-1]:
            best, name = min(parsers)
            targets.append((f"every parsing peer at least 30 × kalvane at {size['entries']:,} (fastest: {name})",
                            f"{best / own:.1f} ×", best / own >= 30))
    if pythons:
        best, name = min(pythons)
        targets.append((f"fastest Python library ({name}) at least 25 × kalvane", f"{best / kt:.1f} ×",
                        best / kt >= 25))
    rss = k["rss"] / sizes[-1]["bytes"]
    targets.append(("kalvane peak RSS at most 2.5 × the catalogue", f"{rss:.2f} ×", rss <= 2.5))
    small = first["tools"].get("kalvane", {}).get("median")
    if small and len(sizes) > 1:
        ratio = (kt / sizes[-1]["bytes"]) / (small / first["bytes"])
        targets.append((f"kalvane time per MB at {sizes[-1]['entries']:,} at most 1.2 × that at "
                        f"{first['entries']:,}", f"{ratio:.2f} ×", ratio <= 1.2))
    same = last.get("kalvane", {}).get("check", {}).get("same")
    if same:
        targets.append(("kalvane keeps the meaning (msgcat, obsolete entries, `#~|` lines)",
                        "identical" if same == "yes" and kalvane_counts_ok(sizes[-1]) else same,
                        same == "yes" and kalvane_counts_ok(sizes[-1])))
    base = last.get("baseline", {}).get("median")
    if base:
        targets.append(("kalvane within 3 % of the baseline build", f"{kt / base:.3f} ×", kt / base <= 1.03))
    identical = sizes[-1].get("baseline_identical")
    if identical is not None:
        targets.append(("kalvane's output bytes are the baseline build's", "identical" if identical else "different",
                        identical))
    return targets


def kalvane_counts_ok(size):
    check = size["tools"]["kalvane"].get("check", {})
    return (check.get("obsolete"), check.get("previous")) == tuple(size["input_obsolete"])


def plot(path, results, labels, reps):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, ax = plt.subplots(figsize=(9, 6), dpi=110)
    markers = "os^vDP*X"
    for index, (key, label) in enumerate(labels.items()):
        xs, ys = [], []
        for size in results["sizes"]:
            row = size["tools"].get(key, {})
            if row.get("median"):
                xs.append(size["entries"])
                ys.append(row["median"])
        if xs:
            ax.plot(xs, ys, marker=markers[index % len(markers)], linewidth=2 if key == "kalvane" else 1.3,
                    label=label)
    ax.set_xscale("log")
    ax.set_yscale("log")
    ax.set_xlabel("catalogue size (entries)")
    ax.set_ylabel(f"wall time, median of {reps} runs (s)")
    sizes = [s["entries"] for s in results["sizes"]]
    ax.set_xticks(sizes)
    ax.set_xticklabels([f"{n:,}\n{s['bytes'] / 1e6:.0f} MB" for n, s in zip(sizes, results["sizes"])])
    ax.minorticks_off()
    ax.grid(True, which="major", linestyle=":", linewidth=0.7)
    ax.set_title("Removing auto comments from a PO catalogue")
    ax.legend()
    fig.tight_layout()
    fig.savefig(path)
    plt.close(fig)


# ---- main ---------------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser(description="Run through bench/compare.")
    parser.add_argument("--sizes", required=True)
    parser.add_argument("--reps", type=int, required=True)
    parser.add_argument("--tools", required=True)
    parser.add_argument("--kalvane")
    parser.add_argument("--baseline")
    parser.add_argument("--contexts", default="0")
    parser.add_argument("--seed", type=int, required=True)
    parser.add_argument("--limit", type=float, required=True)
    parser.add_argument("--scratch", required=True)
    parser.add_argument("--results", required=True)
    parser.add_argument("--locale")
    args = parser.parse_args()

    sizes = sorted({int(s) for s in args.sizes.split(",")})
    all_tools = make_tools(args.kalvane, args.baseline)
    wanted = args.tools.split(",") + (["baseline"] if args.baseline else [])
    tools = [t for t in all_tools if t.key in wanted]
    labels = {t.key: t.label for t in tools}
    env = dict(os.environ)
    if args.locale:
        env["LC_ALL"] = args.locale
    locale = env.get("LC_ALL") or env.get("LC_COLLATE") or env.get("LANG") or "C"

    results = {"sizes": []}
    load_before = os.getloadavg()[0]
    medians = collections.defaultdict(dict)  # tool -> entries -> median seconds
    generator = os.path.join(HERE, "generate_catalogue.py")
    for entries in sizes:
        source = os.path.join(args.scratch, f"catalogue-{entries}.po")
        log(f"generating {entries:,} entries")
        run_checked([PYTHON, generator, "--entries", str(entries), "--seed", str(args.seed),
                     "--contexts", args.contexts, "--output", source])
        log("checking the catalogue with msgfmt -c")
        run_checked(["msgfmt", "-c", "-o", "/dev/null", source])
        size = {"entries": entries, "bytes": os.path.getsize(source), "tools": {}}
        runnable = []
        for tool in tools:
            guess = estimate(medians[tool.key], entries)
            if guess > args.limit:
                reason = f"estimated {guess:.0f} s > {args.limit:.0f} s"
                size["tools"][tool.key] = {"skipped": reason, "estimate": guess}
                log(f"{tool.key}: {reason}, skipped")
                continue
            size["tools"][tool.key] = {"walls": [], "rsses": []}
            runnable.append(tool)

        keep = {}
        workdir = os.path.join(args.scratch, "run")
        for rep in range(args.reps):
            shift = rep % len(runnable) if runnable else 0
            for tool in runnable[shift:] + runnable[:shift]:
                row = size["tools"][tool.key]
                if row.get("failed") or row.get("stop"):
                    continue
                timing, output = timed_run(tool, workdir, source, env, timeout=max(3 * args.limit, 60))
                if timing["code"] != 0:
                    why = "timed out" if timing["code"] is None else f"exit status {timing['code']}"
                    row["failed"] = why
                    log(f"{tool.key} at {entries:,}: {why}\n{timing['log']}")
                    continue
                row["walls"].append(timing["wall"])
                row["rsses"].append(timing["rss"])
                log(f"{tool.key:18} {entries:>9,} rep {rep + 1}: {timing['wall']:8.3f} s "
                    f"{timing['rss'] / 1e6:8.1f} MB")
                if rep == 0:
                    kept = os.path.join(args.scratch, f"out-{tool.key}.po")
                    os.replace(output, kept)
                    keep[tool.key] = kept
                # Over the limit once is enough: the estimate skips it at larger sizes.
                if timing["wall"] > args.limit:
                    row["stop"] = True
        shutil.rmtree(workdir, ignore_errors=True)

        for tool in runnable:
            row = size["tools"][tool.key]
            row.pop("stop", None)
            if row.get("failed"):
                keep.pop(tool.key, None)
                if medians[tool.key]:
                    row["estimate"] = estimate(medians[tool.key], entries)
                continue
            row["median"] = statistics.median(row["walls"])
            row["rss"] = statistics.median(row["rsses"])
            medians[tool.key][entries] = row["median"]

        if "kalvane" in keep and "baseline" in keep:
            size["baseline_identical"] = files_equal(keep["kalvane"], keep["baseline"])
            log(f"kalvane's output is {'' if size['baseline_identical'] else 'NOT '}the baseline build's, byte for byte")
        log("checking what the outputs kept")
        checks, input_obsolete = check_meaning(keep, source, args.scratch)
        size["input_obsolete"] = input_obsolete
        for key, check in checks.items():
            size["tools"][key]["check"] = check
            log(f"{key:18} same meaning: {check['same']}; obsolete {check['obsolete']}/{input_obsolete[0]}, "
                f"#~| {check['previous']}/{input_obsolete[1]}, msgfmt -c: {check['msgfmt'] or 'ok'}")
        for name in os.listdir(args.scratch):
            os.remove(os.path.join(args.scratch, name))
        results["sizes"].append(size)

    config = {
        "date": datetime.date.today().isoformat(),
        "machine": machine(),
        "locale": locale,
        "reps": args.reps,
        "seed": args.seed,
        "contexts": args.contexts,
        "versions": tool_versions(args.kalvane),
        "labels": labels,
        # The machine may be shared: other work shows here and in the spread of the runs.
        "load": [round(load_before, 1), round(os.getloadavg()[0], 1)],
    }
    os.makedirs(args.results, exist_ok=True)
    with open(os.path.join(args.results, "compare.json"), "w") as out:
        json.dump({"config": config, "results": results}, out, indent=1)
    write_markdown(os.path.join(args.results, "compare.md"), results, config)
    plot(os.path.join(args.results, "compare.png"), results, labels, args.reps)
    log(f"wrote {os.path.join(args.results, 'compare.md')} and compare.png")


if __name__ == "__main__":
    try:
        main()
    except Failure as failure:
        sys.exit(f"bench/compare: {failure}")
