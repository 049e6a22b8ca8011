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
total; and it writes each heading's anchor as an empty span on a line of its own, which reads
back as a paragraph holding only that span. Paragraphs are counted outside list items and
table cells only: a wiki list item is one line, so the paragraphs of a loose Markdown item cannot
come back, and the reader makes a paragraph of every cell's text.
"""

import collections
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_org_round_trip import files_of, run, signature  # noqa: E402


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


def main():
    varne = sys.argv[1]
    paths = sys.argv[2:] or ["/usr/share/doc"]
    kinds = collections.Counter()
    same = differ = failed = 0
    for path in files_of(paths):
        data = open(path, "rb").read()
        direct = run(varne, ["--from", "gfm", "--to", "html"], data)
        wiki = run(varne, ["--from", "gfm", "--to", "mediawiki"], data)
        back = run(varne, ["--from", "mediawiki", "--to", "html"], wiki) if wiki is not None else None
        if direct is None or back is None:
            failed += 1
            print(f"FAILED {path}")
            continue
        html_a = direct.decode("utf-8", "replace")
        html_b = ANCHOR.sub("", back.decode("utf-8", "replace"))
        a = comparable(signature(html_a), html_a)
        b = comparable(signature(html_b), html_b)
        diffs = sorted(k for k in set(a) | set(b) if a[k] != b[k])
        if not diffs:
            same += 1
            continue
        differ += 1
        kinds.update(diffs)
        print(f"DIFF {path}: " + ", ".join(f"{k} {a[k]}->{b[k]}" for k in diffs))
    print(f"{same} files alike, {differ} with differences, {failed} failed")
    for k, n in kinds.most_common():
        print(f"  {k}: differs in {n} files")
    return 0


if __name__ == "__main__":
    sys.exit(main())
