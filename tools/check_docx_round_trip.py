#!/usr/bin/python3
"""Markdown through our DOCX writer and back: counts what the round trip keeps.

    /usr/bin/python3 tools/check_docx_round_trip.py VARNE FILE.md ...

Each file is converted to HTML directly and through DOCX (markdown -> docx -> html); the
elements of both pages are counted by kind (headings, list items, tables, emphasis, strong,
links, note references, images, code blocks, inline code) and every kind whose counts differ is
printed with both numbers; the totals of both sides close the report. Not part of the test
suite.
"""

import collections
import os
import re
import subprocess
import sys
import tempfile

KINDS = {
    "headings": r"<h[1-6][\s>]",
    "list items": r"<li[\s>]",
    "tables": r"<table[\s>]",
    "emphasis": r"<em[\s>]",
    "strong": r"<strong[\s>]",
    "links": r"<a\s[^>]*href=\"(?!#fn|#cb)",
    "notes": r"class=\"footnote-ref\"",
    "images": r"<img[\s>]",
    "code blocks": r"<pre[\s>]",
    "inline code": r"<code[\s>]",
}


def counts(html):
    return collections.Counter({kind: len(re.findall(pattern, html)) for kind, pattern in KINDS.items()})


def convert(varne, source, to, out, fmt="markdown"):
    cmd = [varne, "--from", fmt, "--to", to, "--no-wrap", "-o", out, source]
    return subprocess.run(cmd, capture_output=True, timeout=120).returncode == 0


def main():
    varne, files = sys.argv[1], sys.argv[2:]
    work = tempfile.mkdtemp(prefix="docx-round-")
    direct_total = collections.Counter()
    round_total = collections.Counter()
    differing = collections.Counter()
    for path in files:
        html = os.path.join(work, "direct.html")
        docx = os.path.join(work, "doc.docx")
        back = os.path.join(work, "back.html")
        if not (convert(varne, path, "html", html) and convert(varne, path, "docx", docx) and
                convert(varne, docx, "html", back, "docx")):
            print(f"{path}: conversion failed")
            continue
        direct = counts(open(html, encoding="utf-8").read())
        round_trip = counts(open(back, encoding="utf-8").read())
        direct_total += direct
        round_total += round_trip
        diffs = [f"{k} {direct[k]}->{round_trip[k]}" for k in KINDS if direct[k] != round_trip[k]]
        for k in KINDS:
            if direct[k] != round_trip[k]:
                differing[k] += 1
        if diffs:
            print(f"{path}: " + ", ".join(diffs))
    print("files:", len(files))
    for k in KINDS:
        print(f"{k}: direct {direct_total[k]}, round trip {round_total[k]}, files differing {differing[k]}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
