#!/usr/bin/env node
// Remove extracted comments, references and previous-text lines from a PO file in
// place with the npm package gettext-parser, as a user of that library would script it.
'use strict';

const fs = require('fs');
const gettextParser = require('gettext-parser');

if (process.argv.length !== 3) {
  console.error('usage: strip_gettext_parser.js FILE.po');
  process.exit(2);
}
const path = process.argv[2];
const catalogue = gettextParser.po.parse(fs.readFileSync(path));
const strip = (table) => {
  for (const context of Object.values(table || {})) {
    for (const entry of Object.values(context)) {
      if (entry.comments) {
        delete entry.comments.extracted;
        delete entry.comments.reference;
        delete entry.comments.previous;
      }
    }
  }
};
strip(catalogue.translations);
// The "#~|" lines of obsolete entries are part of what is kept.
fs.writeFileSync(path, gettextParser.po.compile(catalogue, { foldLength: 70 }));
