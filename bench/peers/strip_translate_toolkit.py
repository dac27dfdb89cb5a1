#!/usr/bin/python3
"""Remove extracted comments, references and previous-text lines from a PO file
in place with translate-toolkit, as a user of that library would script it."""

import sys

from translate.storage import po


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: strip_translate_toolkit.py FILE.po")
    path = sys.argv[1]
    with open(path, "rb") as stream:
        store = po.pofile(stream)
    for unit in store.units:
        unit.automaticcomments = []
        unit.sourcecomments = []
        # The #~| lines of obsolete entries are part of what was kept.
        if not unit.isobsolete():
            unit.prev_msgctxt = []
            unit.prev_msgid = []
            unit.prev_msgid_plural = []
    with open(path, "wb") as stream:
        store.serialize(stream)


if __name__ == "__main__":
    main()
