#!/usr/bin/env python3
"""Reads our Org writer's output of Markdown files back with the Org reader and compares the
structure with the Markdown original, both rendered to HTML by the driver.

    tools/check_org_round_trip.py VARNE [--via FORMAT] [FILE_OR_DIR ...]

Without paths it takes every *.md under /usr/share/doc. For each file: gfm -> html, and
gfm -> org -> html; then counts, on both sides, headings by level, paragraphs, list kinds and
items, tables, rows and cells, emphasis, strong, links (by target), notes, code blocks and code
spans, and lists the kinds whose counts differ. Prints a summary of the kinds that differ and in
how many files. --via names another format to go through (for example latex; default org).
Not part of the test suite.
"""

import collections
import re
import subprocess
import sys

from corpus_files import files_under


TAGS = ["h1", "h2", "h3", "h4", "h5", "h6", "p", "ul", "ol", "li", "table", "tr", "td", "th", "em", "strong",
        "pre", "code", "blockquote", "dl", "dt", "dd"]


def signature(html):
    c = collections.Counter()
    for tag in TAGS:
        c[tag] = len(re.findall(rf"<{tag}[\s>]", html))
    c["links"] = len(re.findall(r'<a\s+href="(?!#)', html))
    c["notes"] = len(re.findall(r'role="doc-endnote"|<li id="fn', html))
    c["images"] = len(re.findall(r"<img ", html))
    return c


def run(varne, args, data):
    r = subprocess.run([varne] + args, input=data, capture_output=True, timeout=60)
    return r.stdout if r.returncode == 0 else None


def round_trip(varne, paths, via, counts_of=lambda html: signature(html)):
    """Compares gfm -> html with gfm -> VIA -> html for each file; counts_of gives the counts of
    one rendering (the back side's rendering of the round trip among them)."""
    kinds = collections.Counter()
    same = differ = failed = 0
    for path in files_under(paths, [".md"]):
        data = open(path, "rb").read()
        direct = run(varne, ["--from", "gfm", "--to", "html"], data)
        middle = run(varne, ["--from", "gfm", "--to", via], data)
        back = run(varne, ["--from", via, "--to", "html"], middle) if middle is not None else None
        if direct is None or back is None:
            failed += 1
            print(f"FAILED {path}")
            continue
        a = counts_of(direct.decode("utf-8", "replace"))
        b = counts_of(back.decode("utf-8", "replace"))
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


def main():
    args = sys.argv[2:]
    via = "org"
    if args[:1] == ["--via"]:
        via, args = args[1], args[2:]
    return round_trip(sys.argv[1], args or ["/usr/share/doc"], via)


if __name__ == "__main__":
    sys.exit(main())
