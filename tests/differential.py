#!/usr/bin/python3
"""Differential test of kalvane against GNU gettext.

Generates a few thousand small catalogues from a fixed seed (headers or none,
plural forms, flags, every kind of comment, obsolete entries, escapes of every
kind, strings split and joined, LF, CR LF and CR line ends) and breaks a share of
them on purpose, one fault each.  For every catalogue `msgfmt --check` gives the
verdict:

- where msgfmt accepts, kalvane must accept, `msgcat --no-wrap` of its output must
  equal `msgcat --no-wrap` of the input without its auto comments, msgfmt must
  accept the output, and a second run must change no byte;
- where msgfmt refuses, kalvane must refuse too ("Error in line" on standard
  output, exit status 1, the catalogue untouched);

unless the catalogue carries a fault that is one of the named known differences
below, which the project's rules choose on purpose.  Each known difference is
counted and reported.  Where kalvane reads what msgfmt refuses, its standard error
must warn at the place that msgfmt names; where msgfmt accepts, kalvane must not
warn at all.

Features: `--features today` (the default) generates what kalvane reads now;
`--features all` adds message contexts, comment-only blocks, messages without a
blank line between them, quotes that GNU gettext refuses, escaped UTF-8 split
across the strings of a value and a real msgid "##1"; single features can be
named as a comma-separated list after "today," (for example
`today,contexts`).
"""

import argparse
import collections
import multiprocessing
import os
import random
import re
import sys
import tempfile

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import pocheck  # noqa: E402

TODAY = frozenset()
LATER = frozenset({"contexts", "comment-blocks", "no-blank", "inner-quotes", "split-utf8", "hash-msgid"})


class Difference:
    def __init__(self, tag, kalvane, reason):
        self.tag = tag
        self.kalvane = kalvane  # what kalvane does where msgfmt does the opposite
        self.reason = reason


# Each named after the fault tag of the generator that makes it.
KNOWN_DIFFERENCES = [
    Difference("quote-escape", "accepts", "\\' and \\? read as the character itself, which loses nothing"),
    Difference("missing-msgstr", "accepts",
               "a message without msgstr reads as untranslated; the line parser asks for no msgstr"),
    Difference("first-plural-index-1", "accepts",
               "plural forms that start at index 1 read with an empty form 0"),
    Difference("plain-msgstr-after-plural", "accepts",
               "a plain msgstr after msgid_plural reads as form 0; only the order of keywords is checked"),
    Difference("indexed-msgstr-without-plural", "accepts",
               "msgstr[0] without msgid_plural reads as the plain msgstr"),
    Difference("keyword-case", "accepts", "keywords are recognised in any letter case"),
    Difference("lone-quote", "accepts", "a line of one double quote is an empty string"),
    Difference("comment-inside-message", "accepts",
               "a comment between msgid and msgstr belongs to the message, written before its msgid"),
    Difference("byte-order-mark", "accepts", "a byte-order mark at the start of the file is removed"),
    Difference("final-0x1a", "accepts", "a 0x1A byte at the very end ends the input"),
    Difference("broken-obsolete", "accepts", "obsolete lines are kept as raw lines and never parsed"),
    Difference("hex-third-digit", "refuses",
               "a hexadecimal escape followed by a third hex digit is refused (GNU reads all digits as one number)"),
    Difference("octal-above-377", "refuses", "an octal escape above \\377 is refused"),
    Difference("nul", "refuses", "a U+0000 in a string would split the message in two when written, so it is refused"),
    Difference("escaped-invalid-utf8", "refuses", "escaped bytes that do not form UTF-8 are refused"),
    Difference("same-msgid-as-plural", "accepts",
               "a message's identity includes its plural text; GNU keys by the singular alone"),
    Difference("invalid-utf8-unchecked", "refuses",
               "bytes that are not UTF-8 are refused on every line; msgfmt checks only strings, and only"
               " where a header names the charset"),
    Difference("blank-inside-message", "refuses",
               "a blank line inside a message ends it; the msgstr after it has no msgid"),
    Difference("string-after-blank", "refuses",
               "a string line after a blank line has no keyword of its own (GNU appends it to the last message)"),
    Difference("blank-before-index", "refuses", "a blank between msgstr and [ is an illegal line"),
    Difference("several-flag-lines", "joins flags",
               "the flags of several #, lines before one message are all kept; GNU keeps the last line's alone"),
]
KNOWN = {d.tag: d for d in KNOWN_DIFFERENCES}
# The differences where kalvane reads what msgfmt refuses without a warning: GNU keys
# messages by the singular alone, which the tool's duplicate test does not look at.
UNWARNED = {"same-msgid-as-plural"}

WORDS = ("file", "open", "save", "Datei", "öffnen", "Größe", "файл", "ファイル", "文件", "🚀", "a b",
         "x", "Z9", "'", "?", "-", "(", ")", ":", "#. no comment", "msgid", "\\\\", '\\"')
ESCAPES = ("\\t", "\\r", "\\a", "\\b", "\\f", "\\v", "\\\\", '\\"', "\\n", "\\303\\244", "\\101", "\\033",
           "\\177", "\\001", "\\342\\202\\254", "\\x41-", "\\xC3\\xA4-", "\\x1b-", "\\xe2\\x82\\xac-",
           "\t")
COMMENTS = ("# a translator comment", "#", "# ", "#. an extracted comment", "#: src/main.c:12 src/ui.c:7",
            "#=odd", "#.", "#:x")
PREVIOUS = (('#| msgid "an older text"',), ('#|msgid ""',), ('#| msgid "older"', '#| msgid_plural "older texts"'))
FLAGS = ("#, fuzzy", "#, c-format", "#, fuzzy, c-format", "#,fuzzy", "#, no-c-format", "#,  c-format ,fuzzy")


class Generator:
    def __init__(self, rng, features, header):
        self.rng = rng
        self.header = header
        self.features = features
        self.tags = set()
        self.keys = 0

    def has(self, feature):
        return feature in self.features

    def text(self, unique=False, low=0, high=4):
        """Escaped tokens of one value; a unique key keeps msgids apart."""
        rng = self.rng
        tokens = []
        for _ in range(rng.randint(low, high)):
            tokens.append(rng.choice(ESCAPES) if rng.random() < 0.4 else rng.choice(WORDS))
        if unique:
            self.keys += 1
            tokens.insert(rng.randint(0, len(tokens)), f"<k{self.keys}>")
        # Line breaks at either end are chosen per entry: msgfmt wants the msgid and
        # its translations to agree on them.
        if tokens and tokens[0] == "\\n":
            tokens[0] = "x"
        if tokens and tokens[-1] == "\\n":
            tokens[-1] = "x"
        return tokens

    def string_lines(self, keyword, tokens, prefix=""):
        """The keyword line and its continuation lines, split between tokens only."""
        rng = self.rng
        # An empty value stays empty: an untranslated message must stay untranslated.
        if self.has("split-utf8") and tokens and rng.random() < 0.05:
            # Before a final line break, so that the value still agrees with the msgid on it.
            end = len(tokens) - 1 if tokens and tokens[-1] == "\\n" else len(tokens)
            tokens = tokens[:end] + ["\\303", "\\244"] + tokens[end:]
            cut = end + 1
            self.tags.add("split-utf8")
        else:
            cut = None
        pieces = []
        if cut is not None:
            pieces = ["".join(tokens[:cut]), "".join(tokens[cut:])]
        elif len(tokens) > 1 and rng.random() < 0.4:
            cuts = sorted(rng.sample(range(1, len(tokens)), rng.randint(1, min(3, len(tokens) - 1))))
            bounds = [0] + cuts + [len(tokens)]
            pieces = ["".join(tokens[a:b]) for a, b in zip(bounds, bounds[1:])]
            if rng.random() < 0.5:
                pieces.insert(0, "")
        else:
            pieces = ["".join(tokens)]
        layout = rng.random()
        space = rng.choice((" ", " ", " ", "\t", "  ", ""))
        indent = rng.choice(("", "", "", " ", "\t"))
        trail = rng.choice(("", "", "", " ", "\t "))
        if len(pieces) > 1 and cut is None and layout < 0.3:
            joiner = rng.choice(("", " ", "  "))
            return [f"{indent}{prefix}{keyword}{space}" + joiner.join(f'"{p}"' for p in pieces) + trail]
        lines = [f"{indent}{prefix}{keyword}{space}\"{pieces[0]}\"{trail}"]
        lines += [f"{indent}{prefix}\"{p}\"{trail}" for p in pieces[1:]]
        return lines

    def comments(self):
        rng = self.rng
        lines = [rng.choice(COMMENTS) for _ in range(rng.choice((0, 0, 1, 1, 2, 3)))]
        if rng.random() < 0.3:
            lines.append(rng.choice(FLAGS))
        # GNU gettext wants the previous text right before the message.
        if rng.random() < 0.15:
            lines.extend(rng.choice(PREVIOUS))
        return lines


def value(role, lines):
    return [(role, lines[0])] + [("obs" if role == "obs" else "cont", line) for line in lines[1:]]


def with_newlines(tokens, start, end):
    if not tokens and (start or end):
        tokens = ["x"]  # a lone line break both begins and ends the text
    return (["\\n"] if start else []) + tokens + (["\\n"] if end else [])


def make_entry(gen, nplurals, obsolete, reuse):
    """A list of (role, line) pairs of one entry."""
    rng = gen.rng
    lines = [("comment", c) for c in gen.comments()] if not obsolete else []
    prefix = ""
    if obsolete:
        if rng.random() < 0.3:
            lines.append(("comment", rng.choice(("#, fuzzy", "# a translator comment"))))
        prefix = rng.choice(("#~ ", "#~ ", "#~"))
        if rng.random() < 0.3:
            lines.append(("obs", '#~| msgid "older"'))
    start, end = rng.random() < 0.1, rng.random() < 0.2
    context = gen.has("contexts") and not obsolete and rng.random() < 0.35
    if context:
        gen.tags.add("contexts")
        lines += value("obs" if obsolete else "ctx", gen.string_lines("msgctxt", gen.text(unique=True, high=2), prefix))
        if reuse and rng.random() < 0.3:
            msgid = reuse
        elif rng.random() < 0.15:
            msgid, start, end = [], False, False
        else:
            msgid = gen.text(unique=True)
    else:
        msgid = gen.text(unique=True)
    keyword = "obs" if obsolete else "id"
    lines += value(keyword, gen.string_lines("msgid", with_newlines(msgid, start, end), prefix))
    if rng.random() < 0.2:
        lines += value("obs" if obsolete else "plural",
                       gen.string_lines("msgid_plural", with_newlines(gen.text(), start, end), prefix))
        untranslated = rng.random() < 0.1
        for form in range(nplurals):
            tokens = [] if untranslated else with_newlines(gen.text(), start, end)
            lines += value("obs" if obsolete else f"str{form}", gen.string_lines(f"msgstr[{form}]", tokens, prefix))
    else:
        tokens = [] if rng.random() < 0.1 else with_newlines(gen.text(), start, end)
        lines += value("obs" if obsolete else "str", gen.string_lines("msgstr", tokens, prefix))
    return lines, msgid


def make_header(gen, nplurals):
    rng = gen.rng
    lines = [("comment", c) for c in rng.sample(("# Translation of a program.", "#", "# Some One <a@b.c>, 2024.",
                                                  "#. header extract", "#, fuzzy"), rng.randint(0, 3))]
    lines += [("id", 'msgid ""'), ("str", 'msgstr ""'),
              ("cont", '"Content-Type: text/plain; charset=UTF-8\\n"'),
              ("cont", f'"Plural-Forms: nplurals={nplurals}; plural=(n != 1);\\n"')]
    if rng.random() < 0.3:
        lines.append(("cont", '"X-Custom: \\303\\244 value\\n"'))
    return lines


def make_catalogue(rng, features):
    """(bytes, header, tags) of one catalogue."""
    header = rng.random() < 0.75
    gen = Generator(rng, features, header)
    nplurals = rng.choice((2, 3)) if rng.random() < 0.8 else 2
    if not header:
        nplurals = 2
    blocks = []
    if header:
        blocks.append(make_header(gen, nplurals))
    count = rng.randint(1, 6)
    obsolete_from = count - rng.choice((0, 0, 1, 2))
    msgids = []
    for index in range(count):
        obsolete = index >= obsolete_from or rng.random() < 0.05
        entry, msgid = make_entry(gen, nplurals, obsolete, rng.choice(msgids) if msgids else None)
        msgids.append(msgid)
        blocks.append(entry)
        if obsolete:
            gen.tags.add("obsolete")
    if gen.has("hash-msgid") and "obsolete" in gen.tags and rng.random() < 0.2:
        blocks.insert(1, [("id", 'msgid "##1"'), ("str", 'msgstr "hash"')])
        gen.tags.add("hash-msgid")
    if gen.has("comment-blocks") and rng.random() < 0.3:
        block = [("comment", c) for c in rng.sample(COMMENTS + FLAGS, rng.randint(1, 3))]
        blocks.insert(rng.randint(0, len(blocks)), block)
        gen.tags.add("comment-blocks")
    lines = []
    for index, block in enumerate(blocks):
        if index:
            glued = (gen.has("no-blank") and rng.random() < 0.15 and blocks[index - 1][-1][0].startswith("str")
                     and block[0][0] in ("comment", "ctx", "id"))
            if glued:
                gen.tags.add("no-blank")
            else:
                lines += [("blank", "")] * rng.choice((1, 1, 1, 2))
        lines += block
    if rng.random() < 0.4:
        mutate(gen, lines)
    if "invalid-utf8-string" in gen.tags and not header:
        gen.tags.add("invalid-utf8-unchecked")
    ending = rng.random()
    eol = "\n" if ending < 0.6 else "\r\n" if ending < 0.85 else "\r"
    if eol != "\n":
        gen.tags.add("crlf" if eol == "\r\n" else "cr")
    text = eol.join(line for _, line in lines)
    if rng.random() < 0.8:
        text += eol
    data = text.encode("utf-8", errors="surrogateescape")
    if pocheck.with_flag_lines_joined(data) != pocheck.to_lf(data):
        gen.tags.add("several-flag-lines")
    if "byte-order-mark" in gen.tags:
        data = b"\xef\xbb\xbf" + data
    if "final-0x1a" in gen.tags:
        data += b"\x1a"
    return data, header, gen.tags


# ---- faults ------------------------------------------------------------------


def spots(lines, roles):
    return [i for i, (role, _) in enumerate(lines) if role in roles]


def value_end(lines, index):
    """The index after a keyword line's continuation lines."""
    index += 1
    while index < len(lines) and lines[index][0] == "cont":
        index += 1
    return index


STRING_ROLES = ("id", "plural", "str", "str0", "str1", "str2", "ctx")


def insert_in_string(text, insertion):
    first = text.index('"')
    return text[:first + 1] + insertion + text[first + 1:]


def fault_in_string(insertions, outside_header=False):
    def apply(gen, lines):
        candidates = spots(lines, STRING_ROLES)
        if outside_header and gen.header:
            # msgfmt learns the charset from the header, so it cannot check the header's own bytes.
            # The header is the first entry; a comment-only block may stand before it.
            header_id = spots(lines, ("id",))[0]
            header_end = ([i for i in spots(lines, ("blank",)) if i > header_id] or [len(lines)])[0]
            candidates = [i for i in candidates if i > header_end]
        if not candidates:
            return False
        i = gen.rng.choice(candidates)
        lines[i] = (lines[i][0], insert_in_string(lines[i][1], gen.rng.choice(insertions)))
        return True
    return apply


def fault_replace_line(change, roles=STRING_ROLES):
    def apply(gen, lines):
        candidates = [i for i in spots(lines, roles) if change(gen.rng, lines[i][1]) is not None]
        if not candidates:
            return False
        i = gen.rng.choice(candidates)
        lines[i] = (lines[i][0], change(gen.rng, lines[i][1]))
        return True
    return apply


def entry_starts(lines):
    """Indexes of the msgid lines of regular entries."""
    return spots(lines, ("id",))


def plain_msgstr(lines):
    return [i for i in spots(lines, ("str",)) if lines[i][1].lstrip().startswith("msgstr")]


def drop_value(lines, i):
    del lines[i:value_end(lines, i)]


def drop_forms(lines, i):
    while i < len(lines) and lines[i][0] in ("str0", "str1", "str2"):
        drop_value(lines, i)


def missing_msgstr(gen, lines):
    candidates = plain_msgstr(lines)
    forms = spots(lines, ("str0",))
    if not candidates and not forms:
        return False
    if forms and (not candidates or gen.rng.random() < 0.3):
        drop_forms(lines, gen.rng.choice(forms))
        return True
    drop_value(lines, gen.rng.choice(candidates))
    return True


def first_plural_index_1(gen, lines):
    forms = spots(lines, ("str0",))
    if not forms:
        return False
    drop_value(lines, gen.rng.choice(forms))
    return True


def plain_after_plural(gen, lines):
    forms = spots(lines, ("str0",))
    if not forms:
        return False
    i = gen.rng.choice(forms)
    drop_forms(lines, i)
    lines.insert(i, ("str", 'msgstr "plain"'))
    return True


def insert_after_value(roles, make):
    def apply(gen, lines):
        candidates = spots(lines, roles)
        if not candidates:
            return False
        i = value_end(lines, gen.rng.choice(candidates))
        lines[i:i] = make(gen.rng)
        return True
    return apply


def before_msgstr(make):
    def apply(gen, lines):
        candidates = [i for i in spots(lines, ("str", "str0")) if lines[i][1].lstrip().lower().startswith("msgstr")]
        candidates = [i for i in candidates if i > 0 and lines[i - 1][0] != "blank"]
        if not candidates:
            return False
        i = gen.rng.choice(candidates)
        lines[i:i] = make(gen.rng)
        return True
    return apply


def string_after_blank(gen, lines):
    candidates = [i for i in range(1, len(lines)) if lines[i - 1][0] == "blank" and lines[i][0] != "blank"]
    if not candidates:
        return False
    lines.insert(gen.rng.choice(candidates), ("junk", '"orphan"'))
    return True


def invalid_utf8_comment(gen, lines):
    candidates = spots(lines, ("comment",))
    if candidates:
        i = gen.rng.choice(candidates)
        lines[i] = ("comment", lines[i][1] + " \udcff\udcfe")
    else:
        lines.insert(0, ("comment", "# caf\udce9"))
    return True


def broken_obsolete(gen, lines):
    candidates = [i for i in spots(lines, ("obs",)) if lines[i][1].rstrip().endswith('"')]
    if not candidates:
        return False
    i = gen.rng.choice(candidates)
    lines[i] = ("obs", lines[i][1].rstrip()[:-1])
    return True


def duplicate_msgid(plural):
    def apply(gen, lines):
        return copy_msgid(gen, lines, plural)
    return apply


def has_context(lines, i):
    """Whether the msgid at index i follows a msgctxt value of any number of lines."""
    i -= 1
    while i >= 0 and lines[i][0] == "cont":
        i -= 1
    return i >= 0 and lines[i][0] == "ctx"


def copy_msgid(gen, lines, plural):
    """A new entry with the msgid of a singular or plural one (no msgid_plural)."""
    candidates = [i for i in entry_starts(lines) if lines[i][1] != 'msgid ""'
                  and (value_end(lines, i) < len(lines) and lines[value_end(lines, i)][0] == "plural") == plural]
    candidates = [i for i in candidates if not has_context(lines, i)]
    if not candidates:
        return False
    i = gen.rng.choice(candidates)
    copy = [("id", lines[i][1])] + [("cont", l) for _, l in lines[i + 1:value_end(lines, i)]]
    lines += [("blank", "")] + copy + [("str", 'msgstr "dup"')]
    return True


def drop_msgid(gen, lines):
    candidates = [i for i in entry_starts(lines) if lines[i][1] != 'msgid ""']
    if not candidates:
        return False
    drop_value(lines, gen.rng.choice(candidates))
    return True


def whole_file(tag):
    def apply(gen, lines):
        gen.tags.add(tag)
        return True
    return apply


def sub_in_middle(gen, lines):
    blanks = spots(lines, ("blank",))
    if not blanks:
        return False
    lines.insert(gen.rng.choice(blanks), ("junk", "\x1a"))
    return True


def rename_keyword(rng, line):
    for keyword in ("msgid", "msgstr", "msgid_plural"):
        if line.lstrip().startswith(keyword):
            return line.replace(keyword, rng.choice((keyword.upper(), keyword.capitalize(), "MsgStr"
                                                     if keyword == "msgstr" else "MsgId")), 1)
    return None


def unterminate(rng, line):
    stripped = line.rstrip()
    # A line left ending in a quote would be a lone quote or an escaped closing quote.
    cut = stripped[:-1]
    return cut if stripped.endswith('"') and not cut.rstrip(" \t").endswith('"') else None


def garbage(rng, line):
    return line.rstrip() + rng.choice((" x", " 1", ' "a" b', " msgid"))


def indexed(rng, line):
    stripped = line.lstrip()
    if stripped.startswith("msgstr") and not stripped.startswith("msgstr["):
        return line.replace("msgstr", "msgstr[0]", 1)
    return None


def plural_gap(rng, line):
    for form in ("[1]", "[2]"):
        if line.lstrip().startswith("msgstr" + form):
            return line.replace(form, "[3]", 1)
    return None


def blank_before_index(rng, line):
    return line.replace("msgstr[", "msgstr [", 1) if line.lstrip().startswith("msgstr[") else None


def inner_quote(rng, line):
    stripped = line.rstrip()
    if not stripped.endswith('"'):
        return None
    return stripped[:-1] + rng.choice(('"-4""', 'a"b"', '" x "'))


def escaped_close(rng, line):
    stripped = line.rstrip()
    return stripped[:-1] + '\\"' if stripped.endswith('"') and stripped.count('"') == 2 else None


FAULTS = [
    ("quote-escape", None, fault_in_string(("\\'", "\\?"))),
    ("missing-msgstr", None, missing_msgstr),
    ("first-plural-index-1", None, first_plural_index_1),
    ("plain-msgstr-after-plural", None, plain_after_plural),
    ("indexed-msgstr-without-plural", None, fault_replace_line(indexed, ("str",))),
    ("keyword-case", None, fault_replace_line(rename_keyword, ("id", "str", "plural"))),
    ("lone-quote", None, insert_after_value(("id",), lambda rng: [("cont", '"')])),
    ("comment-inside-message", None, before_msgstr(lambda rng: [("comment", rng.choice(COMMENTS + FLAGS))])),
    ("byte-order-mark", None, whole_file("byte-order-mark")),
    ("final-0x1a", None, whole_file("final-0x1a")),
    ("broken-obsolete", None, broken_obsolete),
    ("invalid-utf8-unchecked", None, invalid_utf8_comment),
    ("hex-third-digit", None, fault_in_string(("\\x414", "\\x0aa", "\\xC3A"))),
    ("octal-above-377", None, fault_in_string(("\\400", "\\777", "\\501"))),
    ("nul", None, fault_in_string(("\\0-", "\\000", "\\x00-", "\\00-"))),
    ("escaped-invalid-utf8", None, fault_in_string(("\\377", "\\303-", "\\200", "\\xff-", "\\355\\240\\200"))),
    ("blank-inside-message", None, before_msgstr(lambda rng: [("blank", "")])),
    ("string-after-blank", None, string_after_blank),
    ("blank-before-index", None, fault_replace_line(blank_before_index, ("str0", "str1"))),
    # Faults that both refuse.
    ("unknown-escape", None, fault_in_string(("\\q", "\\z", "\\e", "\\N", "\\P", "\\ "))),
    ("unterminated-string", None, fault_replace_line(unterminate)),
    ("garbage-after-string", None, fault_replace_line(garbage)),
    ("hex-without-digit", None, fault_in_string(("\\xg", "\\x-", "\\xz1"))),
    ("invalid-utf8-string", None, fault_in_string(("\udcff", "a\udcc3", "\udce9t\udce9"), outside_header=True)),
    ("unknown-keyword", None, before_msgstr(lambda rng: [("junk", rng.choice(('msgfoo "x"', 'msgstr_x "y"',
                                                                               "domain", "msgid")))])),
    ("second-msgstr", None, insert_after_value(("str",), lambda rng: [("str", 'msgstr "again"')])),
    ("plural-after-msgstr", None, insert_after_value(("str",), lambda rng: [("plural", 'msgid_plural "p"')])),
    ("plural-index-gap", None, fault_replace_line(plural_gap, ("str1", "str2"))),
    ("duplicate-msgid", None, duplicate_msgid(plural=False)),
    ("same-msgid-as-plural", None, duplicate_msgid(plural=True)),
    ("msgstr-without-msgid", None, drop_msgid),
    ("0x1a-inside", None, sub_in_middle),
    # Faults of the features that come later.
    ("msgctxt-after-msgid", "contexts", insert_after_value(("id",), lambda rng: [("ctx", 'msgctxt "late"')])),
    ("second-msgctxt", "contexts", insert_after_value(("ctx",), lambda rng: [("ctx", 'msgctxt "again"')])),
    ("inner-quote", "inner-quotes", fault_replace_line(inner_quote)),
    ("escaped-closing-quote", "inner-quotes", fault_replace_line(escaped_close)),
]


def mutate(gen, lines):
    faults = [(tag, apply) for tag, feature, apply in FAULTS if feature is None or gen.has(feature)]
    for _ in range(10):
        tag, apply = gen.rng.choice(faults)
        if apply(gen, lines):
            gen.tags.add(tag)
            gen.tags.add("fault")
            return


# ---- running -----------------------------------------------------------------


WARNING = re.compile(r"^case\.po:(\d+): warning: ", re.M)
MSGFMT_ERROR = re.compile(r"^(?:.*/)?oracle\.po:(\d+)(?::\d+)?: (.*)$", re.M)


def warning_problems(first, data, verdict):
    """Where msgfmt refuses (verdict), a warning must stand at the line it names first:
    that line or the one before it (msgfmt counts a string cut by its line end on the
    next line), up to the last line it names, or to the end of the entry for a missing
    section, which msgfmt names at the entry's msgid.  Where it accepts, none."""
    warned = [int(m.group(1)) for m in WARNING.finditer(first.stderr)]
    if verdict is None:
        return [f"kalvane warns where msgfmt accepts: {first.stderr.strip()[:300]}"] if warned else []
    named = [(int(m.group(1)), m.group(2)) for m in MSGFMT_ERROR.finditer(verdict)]
    if not named:
        return [] if warned else [f"no warning where msgfmt refuses: {verdict[:200]}"]
    low = named[0][0] - 1
    high = max(line for line, _ in named)
    if named[0][1].startswith("missing '"):
        lines = pocheck.to_lf(data).split(b"\n")
        end = named[0][0]
        while end < len(lines) and lines[end].strip():
            end += 1
        high = max(high, end)
    if not any(low <= line <= high for line in warned):
        return [f"no warning at lines {low}-{high} where msgfmt refuses: {verdict[:200]}; "
                f"kalvane: {first.stderr.strip()[:300]}"]
    return []


def judge(kalvane, scratch, data, header, tags):
    """(outcome, problems): the outcome is "agree-accept", "agree-refuse", a known
    difference's tag, or "fail"."""
    verdict = pocheck.msgfmt_verdict(data, header, scratch)
    first = pocheck.Run(kalvane, scratch, "case.po", data)
    known = [KNOWN[t] for t in sorted(tags) if t in KNOWN]
    if first.accepted:
        problems = pocheck.check_accepted(kalvane, scratch, data, header, first)
        if verdict is None:
            if problems and "several-flag-lines" in tags and all(p.startswith("meaning changed") for p in problems):
                # Read on both sides with the flag lines joined, the meaning must agree.
                if not pocheck.meaning_problem(data, first.output, header, scratch, pocheck.with_flag_lines_joined):
                    return "several-flag-lines", []
            problems += warning_problems(first, data, None)
            return ("agree-accept" if not problems else "fail"), problems
        accepted_on_purpose = [d for d in known if d.kalvane == "accepts"]
        if accepted_on_purpose:
            # msgcat cannot judge the meaning of what it refuses; the output must still be stable.
            stable = [p for p in problems if p.startswith(("a second run", "files left"))]
            if not any(d.tag in UNWARNED for d in accepted_on_purpose):
                stable += warning_problems(first, data, verdict)
            return (accepted_on_purpose[0].tag if not stable else "fail"), stable
        return "fail", [f"kalvane accepts what msgfmt refuses: {verdict}"] + problems
    refused = first.refused or ("duplicate-msgid" in tags and first.refused_duplicate)
    if refused:
        problems = pocheck.check_refusal(first)
        if verdict is not None:
            return ("agree-refuse" if not problems else "fail"), problems
        refused_on_purpose = [d for d in known if d.kalvane == "refuses"]
        if refused_on_purpose:
            return (refused_on_purpose[0].tag if not problems else "fail"), problems
        return "fail", ["kalvane refuses what msgfmt accepts: " + first.describe()] + problems
    return "fail", ["kalvane neither accepted nor refused cleanly: " + first.describe()]


def judge_batch(job):
    kalvane, cases = job
    results = []
    with tempfile.TemporaryDirectory(prefix="kalvane-diff-") as scratch:
        for data, header, tags in cases:
            outcome, problems = judge(kalvane, scratch, data, header, tags)
            results.append((outcome, problems))
    return results


def parse_features(text):
    features = set()
    for name in text.split(","):
        name = name.strip()
        if name == "all":
            features |= LATER
        elif name in LATER:
            features.add(name)
        elif name != "today":
            raise SystemExit(f"unknown feature {name!r}; known: today, all, {', '.join(sorted(LATER))}")
    return frozenset(features)


def category(tags):
    later = sorted(tags & LATER)
    faults = sorted(t for t in tags if t not in LATER and t not in ("obsolete", "crlf", "cr", "fault"))
    return " + ".join(later or ["(no later feature)"]) + (" / fault " + ", ".join(faults) if faults else "")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--kalvane", required=True, help="the kalvane executable")
    parser.add_argument("--features", default="today", help="today (default), all, or a list (today,contexts,...)")
    parser.add_argument("--count", type=int, default=3000, help="number of catalogues (default 3000)")
    parser.add_argument("--seed", type=int, default=14, help="random seed (default 14)")
    parser.add_argument("--jobs", type=int, default=min(4, os.cpu_count() or 2), help="worker processes")
    parser.add_argument("--examples", type=int, default=1, help="failing catalogues shown per category")
    parser.add_argument("--categories", type=int, default=12, help="failure categories shown with examples")
    args = parser.parse_args()
    features = parse_features(args.features)
    kalvane = os.path.abspath(args.kalvane)

    rng = random.Random(args.seed)
    cases = [make_catalogue(rng, features) for _ in range(args.count)]
    batches = [(kalvane, cases[i:i + 20]) for i in range(0, len(cases), 20)]
    with multiprocessing.Pool(args.jobs) as pool:
        results = [r for batch in pool.map(judge_batch, batches) for r in batch]

    outcomes = collections.Counter(outcome for outcome, _ in results)
    failures = collections.defaultdict(list)
    for (data, header, tags), (outcome, problems) in zip(cases, results):
        if outcome == "fail":
            failures[category(tags)].append((len(data), data, problems))
    print(f"{args.count} catalogues, seed {args.seed}, features: {', '.join(sorted(features)) or 'today'}")
    print(f"  both accept, meaning kept: {outcomes['agree-accept']}")
    print(f"  both refuse:               {outcomes['agree-refuse']}")
    print("  known differences:")
    for difference in KNOWN_DIFFERENCES:
        print(f"    {outcomes[difference.tag]:5}  {difference.tag}: kalvane {difference.kalvane}; {difference.reason}")
    unseen = [d.tag for d in KNOWN_DIFFERENCES if not outcomes[d.tag]]
    print(f"  failures: {outcomes['fail']}")
    # Single causes first (they make the smallest examples), combinations after them.
    ranked = sorted(failures.items(), key=lambda item: (item[0].count("+") + item[0].count(","), -len(item[1])))
    for name, found in ranked[args.categories:]:
        print(f"  {len(found):5} failing: {name}")
    for name, found in ranked[:args.categories]:
        print(f"\n=== {len(found)} failing: {name}")
        for _, data, problems in sorted(found, key=lambda item: item[0])[:args.examples]:
            print("\n".join(problems))
            print("--- catalogue (smallest of the category) ---")
            print(pocheck.show(data))
    if unseen:
        # A named difference that never shows is either fixed or no longer generated.
        print(f"\nknown differences never seen: {', '.join(unseen)}")
    return 1 if outcomes["fail"] or unseen else 0


if __name__ == "__main__":
    sys.exit(main())
