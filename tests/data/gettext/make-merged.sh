#!/usr/bin/env bash
# Regenerates merged.po with GNU gettext: de-1.po is a translation of hello-1.c;
# hello-2.c changes some messages, so merging gives fuzzy entries with previous-text
# lines (#|) and obsolete entries (#~), besides the extracted comments (#.) and source
# references (#:) that xgettext writes.
set -euo pipefail
cd "$(dirname "$0")"
pot=$(mktemp)
trap 'rm -f "$pot"' EXIT
xgettext --add-comments=TRANSLATORS: --keyword=_ --from-code=UTF-8 --package-name=hello --package-version=2.0 \
    --msgid-bugs-address=bugs@example.org -o "$pot" hello-2.c
sed -i 's/^"POT-Creation-Date: .*/"POT-Creation-Date: 2024-06-01 09:00+0200\\n"/' "$pot"
msgmerge --quiet --previous -o merged.po de-1.po "$pot"
