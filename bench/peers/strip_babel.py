#!/usr/bin/python3
"""Remove extracted comments, references and previous-text lines from a PO file
in place with Babel, as a user of that library would script it."""

import sys

from babel.messages import pofile


def strip(message):
    message.auto_comments = []
    message.locations = []
    # Babel reads a "#|" previous-text line as a translator comment "| ...".
    message.user_comments = [c for c in message.user_comments if not c.startswith("|")]


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: strip_babel.py FILE.po")
    path = sys.argv[1]
    with open(path, "rb") as stream:
        catalogue = pofile.read_po(stream)
    for message in catalogue:
        strip(message)
    for message in catalogue.obsolete.values():
        strip(message)
    with open(path, "wb") as stream:
        pofile.write_po(stream, catalogue, width=70)


if __name__ == "__main__":
    main()
