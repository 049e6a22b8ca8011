#!/usr/bin/env python3
"""Reads back the reStructuredText that the rst writer makes of a Markdown corpus and compares the
structure of the two documents.

    tools/check_rst_roundtrip.py VARNE [PATH ...] [--jobs N] [--show N]

Each Markdown file (default: every *.md under /usr/share/doc) is converted to HTML directly
(`--from gfm --to html`) and through reStructuredText (`--from gfm --to rst`, then
`--from rst --to html`). The two HTML texts are compared by the number of each structural
element: headings, paragraphs, list items, tables and cells, emphasis, strong, links, images,
inline code, code blocks, block quotes and notes. A heading counts at its depth among the
headings still open above it (h3 under nothing is an h1), since reStructuredText section levels
are relative: a document that starts at level 3 reads back starting at level 1. Prints the files whose counts differ with the
differing elements, then a summary per element; exits 0 (differences are reported, not failed).
Heavy: not part of the test suite.
"""

import argparse
import collections
import concurrent.futures
import html.parser
import os
import subprocess
import sys

ELEMENTS = ["h1", "h2", "h3", "h4", "h5", "h6", "p", "li", "ol", "ul", "table", "tr", "td", "th",
            "em", "strong", "a", "img", "code", "pre", "blockquote", "dl", "dt"]


class Counter(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.counts = collections.Counter()
        self.open_levels = []

    def handle_starttag(self, tag, attrs):
        if len(tag) == 2 and tag[0] == "h" and tag[1] in "123456":
            level = int(tag[1])
            while self.open_levels and self.open_levels[-1] >= level:
                self.open_levels.pop()
            self.open_levels.append(level)
            self.counts[f"h{len(self.open_levels)}"] += 1
        elif tag in ELEMENTS:
            self.counts[tag] += 1
        if tag == "a" and any(k == "class" and v and "footnote-ref" in v for k, v in attrs):
            self.counts["note"] += 1


def counts(text):
    c = Counter()
    c.feed(text)
    return c.counts


def run(varne, args, data):
    done = subprocess.run([varne] + args, input=data, capture_output=True, timeout=30)
    if done.returncode != 0:
        raise RuntimeError(done.stderr.decode("utf-8", "replace").strip()[:200])
    return done.stdout


def compare(varne, path):
    with open(path, "rb") as f:
        data = f.read()
    try:
        direct = run(varne, ["--from", "gfm", "--to", "html"], data)
        rst = run(varne, ["--from", "gfm", "--to", "rst"], data)
        back = run(varne, ["--from", "rst", "--to", "html"], rst)
    except (RuntimeError, subprocess.TimeoutExpired) as e:
        return path, None, str(e)
    a = counts(direct.decode("utf-8", "replace"))
    b = counts(back.decode("utf-8", "replace"))
    diff = {k: (a[k], b[k]) for k in set(a) | set(b) if a[k] != b[k]}
    return path, diff, None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("varne")
    parser.add_argument("paths", nargs="*", default=["/usr/share/doc"])
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--show", type=int, default=20)
    args = parser.parse_args()
    files = []
    for p in args.paths:
        if os.path.isfile(p):
            files.append(p)
            continue
        for root, _, names in os.walk(p):
            files.extend(os.path.join(root, n) for n in sorted(names) if n.endswith(".md"))
    same = 0
    failed = []
    by_element = collections.Counter()
    differing = []
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for path, diff, error in pool.map(lambda f: compare(args.varne, f), files):
            if error is not None:
                failed.append((path, error))
            elif diff:
                differing.append((path, diff))
                by_element.update(diff.keys())
            else:
                same += 1
    for path, diff in differing[: args.show]:
        print(path + ": " + ", ".join(f"{k} {a}->{b}" for k, (a, b) in sorted(diff.items())))
    for path, error in failed:
        print(f"{path}: conversion failed: {error}")
    print(f"{len(files)} files: {same} same structure, {len(differing)} differ, {len(failed)} failed")
    for element, n in by_element.most_common():
        print(f"  {element}: differs in {n} files")
    return 0


if __name__ == "__main__":
    sys.exit(main())
