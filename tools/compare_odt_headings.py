#!/usr/bin/python3
"""Compares the headings that the ODT reader finds with those odfpy finds in the same files.

    /usr/bin/python3 tools/compare_odt_headings.py VARNE FILE.odt ... [--quiet]

VARNE is the driver (build/cli/varne). For each file the driver converts the document to HTML and
the headings are taken from its h1..h6 elements (level and text, footnote references left out);
odfpy (python3-odf) lists the text:h elements with their outline levels (missing or unreadable
levels read 1; levels are clamped to 1..6 as HTML shows them), leaving out headings inside
generated indexes, change records, comments and shapes anchored to the page, which the reader
drops. The two lists must agree in order, level and whitespace-collapsed text. Prints each
difference and the counts; exits 1 when any file differs. Not part of the test suite: it needs
odfpy and is slow.
"""

import html
import os
import re
import subprocess
import sys
import tempfile
import zipfile

from odf import opendocument
from odf.namespaces import DRAWNS, OFFICENS, TEXTNS

SKIPPED = {
    (TEXTNS, n)
    for n in ("table-of-content", "alphabetical-index", "illustration-index", "table-index", "object-index",
              "user-index", "bibliography", "tracked-changes", "note", "forms", "sequence-decls")
} | {(OFFICENS, "annotation")}


def heading_text(node, out):
    for child in node.childNodes:
        if child.nodeType == child.TEXT_NODE:
            out.append(str(child.data))
        elif child.nodeType == child.ELEMENT_NODE:
            if child.qname in ((TEXTNS, "note"), (OFFICENS, "annotation")):
                continue
            if child.qname in ((TEXTNS, "s"), (TEXTNS, "tab"), (TEXTNS, "line-break")):
                out.append(" ")
                continue
            heading_text(child, out)


def collapse(text):
    return " ".join(text.split())


def load(path):
    try:
        return opendocument.load(path)
    except (KeyError, zipfile.BadZipFile):
        # odfpy reads every file the manifest lists, and Python's zip module refuses some
        # archives that unzip reads (live-manual's among them): such packages are unpacked with
        # unzip and read from a fresh copy in which files the manifest lists are present.
        with tempfile.TemporaryDirectory() as work:
            tree = os.path.join(work, "tree")
            subprocess.run(["unzip", "-q", "-o", path, "-d", tree], check=True)
            copy = os.path.join(work, "copy.odt")
            with zipfile.ZipFile(copy, "w", zipfile.ZIP_DEFLATED) as dst:
                names = set()
                for root, _, files in os.walk(tree):
                    for name in files:
                        full = os.path.join(root, name)
                        rel = os.path.relpath(full, tree)
                        dst.write(full, rel)
                        names.add(rel)
                with open(os.path.join(tree, "META-INF", "manifest.xml"), encoding="utf-8", errors="replace") as f:
                    manifest = f.read()
                for listed in re.findall(r'full-path="([^"]*)"', manifest):
                    listed = html.unescape(listed)
                    if listed not in names and not listed.endswith("/"):
                        dst.writestr(listed, b"")
                        names.add(listed)
            return opendocument.load(copy)


def odfpy_headings(path):
    doc = load(path)
    found = []

    def walk(node, skipped, top):
        for child in node.childNodes:
            if child.nodeType != child.ELEMENT_NODE:
                continue
            # A frame straight in the body is anchored to the page; the reader drops it.
            inner_skip = skipped or child.qname in SKIPPED or (top and child.qname[0] == DRAWNS)
            if child.qname == (TEXTNS, "h"):
                if not inner_skip:
                    try:
                        level = int(child.getAttrNS(TEXTNS, "outline-level") or 1)
                    except ValueError:
                        level = 1
                    parts = []
                    heading_text(child, parts)
                    found.append((min(max(level, 1), 6), collapse("".join(parts))))
                continue
            walk(child, inner_skip, False)

    for part in doc.body.childNodes:
        if part.nodeType == part.ELEMENT_NODE and part.qname == (OFFICENS, "text"):
            walk(part, False, True)
    return found


TAG = re.compile(r"<[^>]+>")
FOOTNOTE_REF = re.compile(r'<a [^>]*class="footnote-ref"[^>]*>.*?</a>', re.S)
HEADING = re.compile(r"<h([1-6])[^>]*>(.*?)</h\1>", re.S)


def reader_headings(varne, path):
    done = subprocess.run([varne, "--from", "odt", "--to", "html", path], capture_output=True, timeout=60)
    if done.returncode != 0:
        raise RuntimeError(f"rc {done.returncode}: {done.stderr.decode('utf-8', 'replace').strip()}")
    out = done.stdout.decode("utf-8")
    # Headings inside notes are rendered with the notes at the end; odfpy's walk skips notes too.
    notes = out.find('<section id="footnotes"')
    if notes >= 0:
        out = out[:notes]
    return [(int(level), collapse(html.unescape(TAG.sub("", FOOTNOTE_REF.sub("", body)))))
            for level, body in HEADING.findall(out)]


def main():
    args = [a for a in sys.argv[1:] if a != "--quiet"]
    quiet = "--quiet" in sys.argv
    varne, files = args[0], args[1:]
    differ = 0
    total = 0
    for path in files:
        expected = odfpy_headings(path)
        try:
            got = reader_headings(varne, path)
        except Exception as e:  # noqa: BLE001 - report and go on
            print(f"{path}: {e}")
            differ += 1
            continue
        total += len(expected)
        if got != expected:
            differ += 1
            print(f"{path}: {len(got)} headings read, {len(expected)} by odfpy")
            if not quiet:
                for i, (a, b) in enumerate(zip(got, expected)):
                    if a != b:
                        print(f"  first difference at {i}: read {a!r}, odfpy {b!r}")
                        break
    print(f"{len(files)} files, {total} headings, {differ} files differ")
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
