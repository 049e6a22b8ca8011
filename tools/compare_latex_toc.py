#!/usr/bin/env python3
"""Compares the section titles the LaTeX reader finds with the table of contents pdflatex writes.

    tools/compare_latex_toc.py VARNE [--sample N] [--seed S] [--timeout SECONDS] PATH ...

PATHs are .tex files or directories searched for them. Documents with a \\documentclass and a
sectioning command are sampled; each is copied next to its siblings into a scratch directory,
given a \\tableofcontents after \\begin{document}, and compiled once with pdflatex. For every
document that compiles, the entries of its .toc file (title text only) must equal, in order,
the titles of the numbered headings the reader gives for the original file, leaving out
headings deeper than the deepest entry kind in the .toc. Both sides are turned into plain text
by the reader itself (the .toc titles are TeX's expanded text), white space collapsed.
Not part of the test suite: it needs pdflatex and takes minutes.
"""

import argparse
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

from corpus_files import files_under


KINDS = ["part", "chapter", "section", "subsection", "subsubsection", "paragraph", "subparagraph"]
SECTIONING = re.compile(r"\\(part|chapter|section|subsection|subsubsection)\b")


def read_text(path):
    with open(path, "rb") as f:
        data = f.read()
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        return None


def group_end(text, start):
    """The index after the brace group that opens at text[start]."""
    depth = 0
    i = start
    while i < len(text):
        c = text[i]
        if c == "\\":
            i += 2
            continue
        if c == "{":
            depth += 1
        elif c == "}":
            depth -= 1
            if depth == 0:
                return i + 1
        i += 1
    return len(text)


def toc_entries(toc):
    """(kind, title source) of every \\contentsline of a .toc file."""
    out = []
    for m in re.finditer(r"\\contentsline\s*\{(\w+)\}\s*", toc):
        kind = m.group(1)
        start = m.end()
        if start >= len(toc) or toc[start] != "{":
            continue
        end = group_end(toc, start)
        title = toc[start + 1:end - 1]
        title = re.sub(r"\\numberline\s*\{[^{}]*\}", "", title)
        out.append((kind, title))
    return out


def reader_headings(varne, path):
    """(level, numbered, text) of every heading the reader gives, from its HTML output."""
    done = subprocess.run([varne, "--from", "latex", "--to", "html", "--wrap=none", path],
                          capture_output=True, timeout=60)
    html = done.stdout.decode("utf-8", "replace")
    out = []
    for m in re.finditer(r"<h([1-6])([^>]*)>(.*?)</h\1>", html, re.S):
        text = re.sub(r"<[^>]+>", "", m.group(3))
        text = (text.replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", '"')
                .replace("&#39;", "'").replace("&amp;", "&"))
        out.append((int(m.group(1)), "unnumbered" not in m.group(2), " ".join(text.split())))
    return out


def compile_toc(path, work, timeout):
    src_dir = os.path.dirname(os.path.abspath(path))
    dst = os.path.join(work, "doc")
    shutil.copytree(src_dir, dst, symlinks=True, ignore=shutil.ignore_patterns("*.pdf", "*.gz"))
    name = os.path.basename(path)
    text = read_text(path)
    marker = "\\begin{document}"
    text = text.replace(marker, marker + "\\tableofcontents", 1)
    with open(os.path.join(dst, name), "w", encoding="utf-8") as f:
        f.write(text)
    try:
        done = subprocess.run(["pdflatex", "-interaction=nonstopmode", "-halt-on-error", name],
                              cwd=dst, capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None
    toc = os.path.join(dst, name[:-4] + ".toc")
    if done.returncode != 0 or not os.path.exists(toc):
        return None
    with open(toc, "rb") as f:
        return f.read().decode("utf-8", "replace")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("varne")
    ap.add_argument("paths", nargs="+")
    ap.add_argument("--sample", type=int, default=60)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--timeout", type=int, default=60)
    args = ap.parse_args()

    docs = []
    for path in files_under(args.paths, [".tex"]):
        text = read_text(path)
        if text and "\\documentclass" in text and "\\begin{document}" in text and SECTIONING.search(text):
            docs.append(path)
    random.Random(args.seed).shuffle(docs)

    compiled = equal = 0
    mismatches = []
    for path in docs:
        if compiled >= args.sample:
            break
        with tempfile.TemporaryDirectory() as work:
            toc = compile_toc(path, work, args.timeout)
        if toc is None:
            continue
        entries = [(k, t) for k, t in toc_entries(toc) if k in KINDS]
        if not entries:
            continue
        compiled += 1
        deepest = max(KINDS.index(k) for k, _ in entries)
        source = "".join("\\%s{%s}\n" % (k, t) for k, t in entries)
        expected = [h for _, _, h in reader_headings_of_source(args.varne, source)]
        ours = reader_headings(args.varne, path)
        # Levels in our output: map back through the document's division offset.
        got = []
        offset = level_offset(path)
        for level, numbered, text in ours:
            kind = level - 1 + offset
            if numbered and kind <= deepest:
                got.append(text)
        if got == expected:
            equal += 1
        else:
            mismatches.append((path, expected, got))

    for path, expected, got in mismatches:
        print(f"MISMATCH {path}")
        print(f"  toc:    {expected[:12]}")
        print(f"  reader: {got[:12]}")
    print(f"compiled {compiled}, titles equal {equal}, different {len(mismatches)}")
    return 0 if not mismatches else 1


def reader_headings_of_source(varne, source):
    with tempfile.NamedTemporaryFile("w", suffix=".tex", delete=False, encoding="utf-8") as f:
        f.write(source)
        name = f.name
    try:
        return reader_headings(varne, name)
    finally:
        os.unlink(name)


def level_offset(path):
    """The kind index of level 1 in the reader's output: part, chapter or section."""
    text = read_text(path) or ""
    body = text.split("\\begin{document}", 1)[-1]
    if re.search(r"\\part(?![A-Za-z])", body):
        return KINDS.index("part")
    if re.search(r"\\chapter(?![A-Za-z])", body):
        return KINDS.index("chapter")
    return KINDS.index("section")


if __name__ == "__main__":
    sys.exit(main())
