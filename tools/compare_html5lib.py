#!/usr/bin/python3
"""Compares the structure the HTML reader finds in real pages with what html5lib finds: the
numbers of headers (h1-h6), list items, tables and pre elements.

    tools/compare_html5lib.py VARNE [--jobs N] [--show N] PATH ...

PATHs are .html files (or .html.gz) or directories searched for them. Each page that html5lib
parses without a single parse error counts as well-formed; it is converted with
`VARNE --from html --to html`, the output is parsed with html5lib again, and the counts of the
four element kinds in the page's body and in the output are compared (end-note sections left
out on both sides, a pre inside a pre counted once). Prints each page whose
counts differ, then the totals; exits 1 when any well-formed page differs. Needs python3-html5lib.
Heavy: not part of the test suite.
"""

import argparse
import concurrent.futures
import gzip
import os
import subprocess
import sys

import html5lib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from corpus_files import files_under  # noqa: E402

KINDS = {"header": {"h1", "h2", "h3", "h4", "h5", "h6"}, "li": {"li"}, "table": {"table"}, "pre": {"pre"}}
NS = "{http://www.w3.org/1999/xhtml}"


def counts(tree):
    """The element counts of the body. End notes (role doc-endnotes) are left out on both sides:
    the reader turns them into notes, and the writer lists every note in a section of its own. A
    pre inside a pre counts once: its markup is code text."""
    result = {k: 0 for k in KINDS}
    body = tree.find(NS + "body")
    if body is None:
        return result
    work = [(body, False)]
    while work:
        element, in_pre = work.pop()
        tag = element.tag
        if not isinstance(tag, str) or not tag.startswith(NS):
            continue
        if element.get("role") == "doc-endnotes":
            continue
        name = tag[len(NS):]
        for kind, names in KINDS.items():
            if name in names and not (name == "pre" and in_pre):
                result[kind] += 1
        for child in element:
            work.append((child, in_pre or name == "pre"))
    return result


def compare(varne, path):
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rb") as f:
        data = f.read()
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        return path, "skipped", None, None
    parser = html5lib.HTMLParser(strict=False)
    tree = parser.parse(text)
    if parser.errors:
        return path, "malformed", None, None
    done = subprocess.run([varne, "--from", "html", "--to", "html"], input=data if not path.endswith(".gz") else text.encode(),
                          capture_output=True, timeout=60)
    if done.returncode != 0:
        return path, "failed", None, None
    ours = counts(html5lib.parse(done.stdout.decode("utf-8"), treebuilder="etree"))
    theirs = counts(tree)
    return path, "same" if ours == theirs else "different", theirs, ours


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("varne")
    ap.add_argument("paths", nargs="+")
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--show", type=int, default=20, help="differing pages to print")
    args = ap.parse_args()
    totals = {}
    shown = 0
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for path, verdict, theirs, ours in pool.map(lambda p: compare(args.varne, p), files_under(args.paths, [".html"], packed=True)):
            totals[verdict] = totals.get(verdict, 0) + 1
            if verdict in ("different", "failed") and shown < args.show:
                shown += 1
                print(f"{path}: {verdict}: html5lib {theirs}, ours {ours}")
    print(", ".join(f"{k}: {v}" for k, v in sorted(totals.items())))
    return 1 if totals.get("different", 0) or totals.get("failed", 0) else 0


if __name__ == "__main__":
    sys.exit(main())
