#!/usr/bin/env python3
"""Reads our MediaWiki writer's output of Markdown files back with the MediaWiki reader and
compares the structure with the Markdown original, both rendered to HTML by the driver.

    tools/check_mediawiki_round_trip.py VARNE [FILE_OR_DIR ...]

Without paths it takes every *.md under /usr/share/doc. For each file: gfm -> html, and
gfm -> mediawiki -> html; then counts, on both sides, what tools/check_org_round_trip.py counts
(headings by level, paragraphs, lists and items, tables, rows and cells, emphasis, strong, links,
notes, images, code blocks and code spans) and lists the kinds whose counts differ. Prints a
summary of the kinds that differ and in how many files. Not part of the test suite.

Two differences the formats force are taken out before counting: the writer puts a heading of
level n under n + 1 "=" signs (one "=" is the page title's), so headings are compared by their
total; and a paragraph holding only an empty span (a heading's anchor on a line of its own, as
wiki text may hold it) is not counted. Paragraphs are counted outside list items and
table cells only: a wiki list item is one line, so the paragraphs of a loose Markdown item cannot
come back, and the reader makes a paragraph of every cell's text.
"""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_org_round_trip import round_trip, signature  # noqa: E402


ANCHOR = re.compile(r'<p><span id="[^"]*"></span></p>\n?')


TAG = re.compile(r"<(/?)(li|td|th|p)[\s>]")


def paragraphs_outside_items(html):
    depth = count = 0
    for m in TAG.finditer(html):
        if m.group(2) != "p":
            depth += -1 if m.group(1) else 1
        elif not m.group(1) and depth <= 0:
            count += 1
    return count


def comparable(counts, html):
    counts["headings"] = sum(counts.pop(f"h{level}", 0) for level in range(1, 7))
    counts["p"] = paragraphs_outside_items(html)
    return counts


def counts_of(html):
    html = ANCHOR.sub("", html)
    return comparable(signature(html), html)


def main():
    return round_trip(sys.argv[1], sys.argv[2:] or ["/usr/share/doc"], "mediawiki", counts_of)


if __name__ == "__main__":
    sys.exit(main())
