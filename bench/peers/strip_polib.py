#!/usr/bin/python3
"""Remove extracted comments, references and previous-text lines from a PO file
in place with polib, as a user of that library would script it."""

import sys

import polib


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: strip_polib.py FILE.po")
    path = sys.argv[1]
    catalogue = polib.pofile(path, wrapwidth=70)
    for entry in catalogue:
        entry.comment = ""
        entry.occurrences = []
        # The #~| lines of obsolete entries are part of what was kept.
        if not entry.obsolete:
            entry.previous_msgctxt = None
            entry.previous_msgid = None
            entry.previous_msgid_plural = None
    catalogue.save(path)


if __name__ == "__main__":
    main()
