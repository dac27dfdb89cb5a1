#!/usr/bin/python3
"""Checks the benchmark's own tools: the catalogue generator and the meaning check
of bench/compare.  Needs GNU gettext (msgfmt, msgcat) on the PATH."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # no __pycache__ in the source tree

import compare  # noqa: E402

GENERATOR = os.path.join(HERE, "generate_catalogue.py")


def generate(entries, seed, *options):
    return subprocess.run([sys.executable, GENERATOR, "--entries", str(entries), "--seed", str(seed), *options],
                          check=True, capture_output=True).stdout


UNESCAPES = {"n": "\n", "t": "\t", '"': '"', "\\": "\\"}


def unquote(literal):
    """The text of one PO string literal; fails on an escape the generator must not write."""
    assert literal.startswith('"') and literal.endswith('"'), literal
    return re.sub(r"\\(.)", lambda m: UNESCAPES[m.group(1)], literal[1:-1])


def read_messages(text):
    """A small independent reader: the entries of a catalogue as dicts of keyword ->
    text, with an "obsolete" mark and the entry's comment lines."""
    entries = []
    for block in text.split("\n\n"):
        entry = {"obsolete": False, "comments": [], "order": []}
        keyword = None
        for line in block.strip("\n").split("\n"):
            if line.startswith("#~ "):
                entry["obsolete"] = True
                line = line[3:]
            elif line.startswith("#"):
                entry["comments"].append(line)
                continue
            if line.startswith('"'):
                entry[keyword] += unquote(line)
                continue
            keyword, literal = line.split(" ", 1)
            assert keyword not in entry, f"{keyword} twice in one entry"
            entry["order"].append(keyword)
            entry[keyword] = unquote(literal)
        entries.append(entry)
    return entries


class GeneratorTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.entries = 6000
        cls.data = generate(cls.entries, seed=7)
        cls.text = cls.data.decode("utf-8")
        cls.messages = read_messages(cls.text)

    def test_same_seed_gives_same_bytes_and_other_seeds_differ(self):
        self.assertEqual(generate(500, seed=3), generate(500, seed=3))
        self.assertNotEqual(generate(500, seed=3), generate(500, seed=4))

    def test_msgfmt_check_accepts_the_catalogue_for_several_seeds(self):
        for seed in (1, 2, 3, 4, 5):
            with self.subTest(seed=seed), tempfile.TemporaryDirectory() as scratch:
                path = os.path.join(scratch, "c.po")
                with open(path, "wb") as out:
                    out.write(generate(3000, seed))
                result = subprocess.run(["msgfmt", "-c", "-o", os.devnull, path], capture_output=True, text=True)
                self.assertEqual(result.returncode, 0, result.stderr[:2000])
                self.assertEqual(result.stderr, "")

    def test_contexts_come_in_the_share_asked_for_and_msgfmt_accepts_them(self):
        for share in (0.0, 0.3, 1.0):
            with self.subTest(share=share), tempfile.TemporaryDirectory() as scratch:
                data = generate(2000, 9, "--contexts", str(share))
                self.assertEqual(data, generate(2000, 9, "--contexts", str(share)))
                messages = read_messages(data.decode("utf-8"))[1:]
                regular = [m for m in messages if not m["obsolete"]]
                with_context = sum("msgctxt" in m for m in regular) / len(regular)
                self.assertAlmostEqual(with_context, share, delta=0.04)
                self.assertFalse(any("msgctxt" in m for m in messages if m["obsolete"]))
                self.assertTrue(all(m["order"][0] == "msgctxt" for m in regular if "msgctxt" in m))
                path = os.path.join(scratch, "c.po")
                with open(path, "wb") as out:
                    out.write(data)
                result = subprocess.run(["msgfmt", "-c", "-o", os.devnull, path], capture_output=True, text=True)
                self.assertEqual(result.returncode, 0, result.stderr[:2000])

    def test_shapes_reach_their_size_and_msgfmt_accepts_them(self):
        for shape in ("dense-comments", "tiny", "continuation", "huge-value"):
            with self.subTest(shape=shape), tempfile.TemporaryDirectory() as scratch:
                data = subprocess.run([sys.executable, GENERATOR, "--shape", shape, "--megabytes", "1"],
                                      check=True, capture_output=True).stdout
                self.assertGreaterEqual(len(data), 1_000_000)
                self.assertLess(len(data), 1_250_000)
                # The shapes end with the blank line after their last message.
                messages = read_messages(data.decode("utf-8").rstrip("\n") + "\n")
                self.assertEqual(len({m["msgid"] for m in messages}), len(messages))
                if shape == "huge-value":
                    self.assertEqual(len(messages), 2)
                    self.assertGreater(len(messages[1]["msgstr"]), 990_000)
                if shape == "dense-comments":
                    self.assertGreaterEqual(data.count(b"\n#. "), 6 * (len(messages) - 1))
                path = os.path.join(scratch, "c.po")
                with open(path, "wb") as out:
                    out.write(data)
                result = subprocess.run(["msgfmt", "-c", "-o", os.devnull, path], capture_output=True, text=True)
                self.assertEqual(result.returncode, 0, result.stderr[:2000])

    def test_entry_count_header_obsolete_share_and_order(self):
        header, rest = self.messages[0], self.messages[1:]
        self.assertEqual(header["msgid"], "")
        self.assertIn("Plural-Forms: nplurals=3;", header["msgstr"])
        self.assertIn("#", header["comments"], "the header keeps a bare # spacer line")
        self.assertEqual(len(rest), self.entries)
        obsolete = [m["obsolete"] for m in rest]
        self.assertEqual(sum(obsolete), round(self.entries * 0.02))
        # Every obsolete entry comes after every regular one.
        self.assertEqual(obsolete, sorted(obsolete))
        plural = sum("msgid_plural" in m for m in rest) / len(rest)
        self.assertTrue(0.08 <= plural <= 0.12, plural)
        self.assertNotIn("msgctxt", self.text)

    def test_msgids_are_unique_across_regular_and_obsolete_entries(self):
        msgids = [m["msgid"] for m in self.messages]
        self.assertEqual(len(msgids), len(set(msgids)))

    def test_keywords_come_in_order_with_three_plural_forms(self):
        for m in self.messages:
            if "msgid_plural" in m:
                self.assertEqual(m["order"], ["msgid", "msgid_plural", "msgstr[0]", "msgstr[1]", "msgstr[2]"])
            else:
                self.assertEqual(m["order"], ["msgid", "msgstr"])

    def test_every_kind_of_line_and_text_occurs(self):
        comments = [c for m in self.messages for c in m["comments"]]
        texts = [v for m in self.messages for k, v in m.items() if k.startswith("msg")]
        translations = "".join(v for m in self.messages for k, v in m.items() if k.startswith("msgstr"))
        features = {
            "translator comment": any(c.startswith("# ") for c in comments),
            "bare # in an entry": "#" in [c for m in self.messages[1:] for c in m["comments"]],
            "extracted comment": any(c.startswith("#. ") for c in comments),
            "several references on one line": any(c.startswith("#: ") and c.count(":") >= 4 for c in comments),
            "several reference lines in one entry": any(
                sum(c.startswith("#: ") for c in m["comments"]) >= 2 for m in self.messages),
            "previous msgid": any(c.startswith("#| msgid ") for c in comments),
            "previous msgid_plural": any(c.startswith("#| msgid_plural ") for c in comments),
            "obsolete previous msgid": any(c.startswith("#~| msgid ") for c in comments),
            "fuzzy alone": "#, fuzzy" in comments,
            "c-format alone": "#, c-format" in comments,
            "fuzzy and c-format": "#, fuzzy, c-format" in comments,
            "quote": any('"' in t for t in texts),
            "backslash": any("\\" in t for t in texts),
            "tab": any("\t" in t for t in texts),
            "inner line break": any("\n" in t.rstrip("\n") for t in texts),
            "final line break": any(t.endswith("\n") for t in texts),
            "paragraph-long text": any(len(t) > 400 for t in texts),
            "untranslated entry": any(m.get("msgstr") == "" and m["msgid"] for m in self.messages),
            "obsolete entry without translation": any(m["obsolete"] and m.get("msgstr") == "" for m in self.messages),
            "German": bool(re.search("[äöüßÄÖÜ]", translations)),
            "Russian": bool(re.search("[а-яА-Я]", translations)),
            "CJK": bool(re.search("[\u3040-\u30ff\u4e00-\u9fff\uac00-\ud7af]", translations)),
            "emoji outside the BMP": bool(re.search("[\U0001F300-\U0001FAFF]", translations)),
        }
        self.assertEqual([k for k, present in features.items() if not present], [])

    def test_lines_stay_within_gnu_width_except_unbreakable_text(self):
        long_lines = [line for line in self.text.split("\n") if len(line) > 79 and " " in line.strip('"')
                      and not line.startswith(("#. ", "# "))]
        self.assertEqual(long_lines[:5], [])

    def test_entries_are_of_realistic_size(self):
        per_entry = len(self.data) / self.entries
        # 1,000,000 entries come to several hundred MB.
        self.assertTrue(300 <= per_entry <= 700, per_entry)


class AutoCommentFilterTest(unittest.TestCase):
    def test_classifies_comment_lines_as_the_tool_should(self):
        cases = [
            (b"#. extracted\n", True),
            (b"#: src/a.c:1 src/b.c:2\n", True),
            (b"#| msgid \"old\"\n", True),
            (b"#=odd\n", True),
            (b"#\tafter a tab\n", True),
            (b"  #. indented\r\n", True),
            (b"# translator\n", False),
            (b"#\n", False),
            (b"#\r\n", False),
            (b"  #  \n", False),
            (b"#, fuzzy\n", False),
            (b"#~ msgid \"x\"\n", False),
            (b"#~| msgid \"x\"\n", False),
            (b"msgid \"#. not a comment\"\n", False),
            (b"\"#: inside a string\"\n", False),
            (b"\n", False),
        ]
        for line, auto in cases:
            with self.subTest(line=line):
                self.assertEqual(compare.is_auto_comment(line), auto)


class EstimateTest(unittest.TestCase):
    def test_extrapolates_with_the_growth_of_the_last_two_sizes(self):
        cases = [
            ({}, 1000, 0.0),
            ({10: 2.0}, 100, 20.0),
            ({10: 1.0, 100: 10.0}, 1000, 100.0),
            ({10: 1.0, 100: 100.0}, 1000, 10000.0),  # quadratic
            ({10: 1.0, 100: 1000.0}, 1000, 100000.0),  # capped at quadratic
            ({10: 5.0, 100: 6.0}, 1000, 60.0),  # start-up cost: at least linear
        ]
        for points, entries, expected in cases:
            with self.subTest(points=points, entries=entries):
                self.assertAlmostEqual(compare.estimate(points, entries), expected)


SAMPLE = """\
# Header comment
#
msgid ""
msgstr ""
"Content-Type: text/plain; charset=UTF-8\\n"

# keep me
#. drop me
#: a.c:1 b.c:2
#, fuzzy, c-format
#| msgid "old %d"
msgid "new %d"
msgstr "neu %d"

#, fuzzy
#~| msgid "gone"
#~ msgid "went"
#~ msgstr "ging"

#~ msgid "empty"
#~ msgstr ""
"""


class MeaningCheckTest(unittest.TestCase):
    def check(self, outputs):
        with tempfile.TemporaryDirectory() as scratch:
            source = os.path.join(scratch, "in.po")
            with open(source, "w") as out:
                out.write(SAMPLE)
            paths = {}
            for name, text in outputs.items():
                paths[name] = os.path.join(scratch, name + ".po")
                with open(paths[name], "wb") as out:
                    out.write(text.encode())
            checks, counts = compare.check_meaning(paths, source, scratch)
        self.assertEqual(counts, (2, 1))
        return checks

    def test_tells_kept_meaning_from_lost_lines(self):
        stripped = "\n".join(l for l in SAMPLE.split("\n") if not l.startswith(("#.", "#:", "#|")))
        checks = self.check({
            "exact": stripped,
            "crlf_and_rewrapped": stripped.replace('msgid "new %d"', 'msgid ""\n"new "\n"%d"').replace("\n", "\r\n"),
            "kept_auto": SAMPLE,
            "lost_previous": stripped.replace('#~| msgid "gone"\n', ""),
            "lost_empty_obsolete": stripped.replace('#~ msgid "empty"\n#~ msgstr ""\n', ""),
            "changed_translation": stripped.replace("neu", "neo"),
            "broken": stripped.replace('msgstr "neu %d"', 'msgstr "neu %d'),
        })
        self.assertEqual(checks["exact"]["same"], "yes")
        self.assertEqual(checks["crlf_and_rewrapped"]["same"], "yes")
        self.assertEqual(checks["kept_auto"]["same"], "no: added 3 (`#.` 1, `#:` 1, `#|` 1)")
        self.assertEqual((checks["exact"]["obsolete"], checks["exact"]["previous"]), (2, 1))
        self.assertEqual(checks["lost_previous"]["previous"], 0)
        self.assertTrue(checks["lost_previous"]["same"].startswith("no: lost 1 (`#~|` 1)"))
        # msgcat drops an obsolete entry without translation itself: only the count sees it.
        self.assertEqual(checks["lost_empty_obsolete"]["same"], "yes")
        self.assertEqual(checks["lost_empty_obsolete"]["obsolete"], 1)
        self.assertEqual(checks["changed_translation"]["same"], "no: lost 1 (`msgstr` 1); added 1 (`msgstr` 1)")
        self.assertTrue(checks["broken"]["same"].startswith("msgcat rejects it"), checks["broken"]["same"])
        self.assertIsNotNone(checks["broken"]["msgfmt"])
        self.assertIsNone(checks["exact"]["msgfmt"])


class SummaryTest(unittest.TestCase):
    def test_names_what_an_output_lost_and_gained(self):
        kept = {"same": "yes", "lost": {}, "added": {}, "obsolete": 20, "previous": 4, "msgfmt": None}
        cases = [
            (kept, "yes"),
            (dict(kept, same="no: …", lost={"#~|": 2}, added={"#.": 9}, obsolete=17, previous=0),
             "no: +`#.` 9, obsolete entries -3, `#~|` -4"),
            (dict(kept, same="no: …", lost={"#": 5}, added={"#": 8, "#,": 1}),
             "no: -`#` 5, +`#` 8, +`#,` 1"),
            (dict(kept, msgfmt="1 msgfmt -c errors"), "no: fails msgfmt -c"),
            (dict(kept, same="no: lines reordered"), "no: lines reordered"),
            (dict(kept, same="msgcat rejects it: x"), "msgcat rejects it: x"),
        ]
        for check, expected in cases:
            with self.subTest(check=check):
                self.assertEqual(compare.short_meaning(check, (20, 4)), expected)


class TargetsTest(unittest.TestCase):
    def test_a_peer_skipped_at_the_largest_size_counts_with_its_scaled_time(self):
        tiny = {"entries": 10_000, "bytes": 1e5, "tools": {"kalvane": {"median": 0.01, "rss": 1e6},
                                                           "sed": {"median": 0.01, "rss": 1e6},
                                                           "babel": {"median": 0.05, "rss": 1e7}}}
        small = {"entries": 100_000, "bytes": 1e6, "tools": {"kalvane": {"median": 0.01, "rss": 1e5},
                                                             "sed": {"median": 0.02, "rss": 1e5},
                                                             "babel": {"median": 0.5, "rss": 1e7}}}
        large = {"entries": 1_000_000, "bytes": 1e7, "tools": {"kalvane": {"median": 0.1, "rss": 1e6},
                                                               "sed": {"median": 0.2, "rss": 1e5},
                                                               "babel": {"skipped": "estimated 5 s > 1 s",
                                                                         "estimate": 5.0}}}
        targets = {name: (measured, met) for name, measured, met in
                   compare.evaluate_targets({"sizes": [tiny, small, large]})}
        self.assertEqual(targets["every parsing peer at least 30 × kalvane at 1,000,000 (fastest: babel, scaled)"],
                         ("50.0 ×", True))
        self.assertEqual(targets["kalvane at 100,000 at most 0.8 × `sed -i`"], ("0.50 ×", True))
        # The bounds of the one pass and of the peers are not held to the smallest sizes.
        self.assertFalse([name for name in targets if "at 10,000 " in name or "at 10,000:" in name])
        self.assertFalse([name for name in targets if name.startswith("every parsing peer") and "100,000" in name])

    def test_a_peer_that_failed_at_the_largest_size_counts_with_its_scaled_time(self):
        small = {"entries": 100_000, "bytes": 1e6, "tools": {"kalvane": {"median": 0.01, "rss": 1e5},
                                                             "sed": {"median": 0.02, "rss": 1e5},
                                                             "msgattrib": {"median": 1.0, "rss": 1e7},
                                                             "gettext-parser": {"median": 0.2, "rss": 1e7}}}
        large = {"entries": 1_000_000, "bytes": 1e7, "tools": {"kalvane": {"median": 0.1, "rss": 1e6},
                                                               "sed": {"median": 0.2, "rss": 1e5},
                                                               "msgattrib": {"median": 10.0, "rss": 1e8},
                                                               "gettext-parser": {"failed": "exit status 134",
                                                                                  "estimate": 2.0}}}
        targets = {name: (measured, met) for name, measured, met in
                   compare.evaluate_targets({"sizes": [small, large]})}
        self.assertEqual(
            targets["every parsing peer at least 30 × kalvane at 1,000,000 (fastest: gettext-parser, failed, scaled)"],
            ("20.0 ×", False))

    def test_shapes_are_held_to_their_memory_bounds_and_small_files_to_the_time_of_sed(self):
        import compare_shapes
        with tempfile.TemporaryDirectory() as scratch:
            huge = os.path.join(scratch, "huge.po")
            with open(huge, "wb") as out:
                out.write(b'msgid ""\nmsgstr ""\n\nmsgid "a"\nmsgstr "' + b"x" * 990 + b'"\n')
            tiny = os.path.join(scratch, "tiny.po")
            with open(tiny, "wb") as out:
                out.write(b"y" * 2000)
            small = os.path.join(scratch, "small.po")
            with open(small, "wb") as out:
                out.write(b"z" * 100)
            rows = [{"catalogue": "huge-value", "tool": "kalvane", "rss": 2100, "median": 1},
                    {"catalogue": "huge-value", "tool": "kalvane-keep", "rss": 1000, "median": 1},
                    {"catalogue": "tiny", "tool": "kalvane", "rss": 1500, "median": 1},
                    {"catalogue": "small", "tool": "kalvane", "rss": 10, "median": 0.0011},
                    {"catalogue": "small", "tool": "kalvane-keep", "rss": 10, "median": 0.0013},
                    {"catalogue": "small", "tool": "sed", "rss": 10, "median": 0.001}]
            lines = compare_shapes.shape_targets(rows, [("huge-value", huge, 3), ("tiny", tiny, 3),
                                                        ("small", small, 15)])
        table = "\n".join(lines)
        self.assertIn("| kalvane on huge-value: peak RSS at most 2.0 × the value | 2.10 × | **no** |", table)
        self.assertIn("| kalvane --keep-layout on huge-value: peak RSS at most 1.2 × the file |", table)
        self.assertIn("| kalvane on tiny: peak RSS at most 1.0 × the file | 0.75 × | yes |", table)
        self.assertIn("| kalvane on small: at most 1.2 × `sed -i` | 1.10 × | yes |", table)
        self.assertIn("| kalvane --keep-layout on small: at most 1.2 × `sed -i` | 1.30 × | **no** |", table)


if __name__ == "__main__":
    unittest.main()
