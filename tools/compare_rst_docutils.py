#!/usr/bin/env python3
"""Compares what the rst reader finds in reStructuredText files with what docutils finds.

    tools/compare_rst_docutils.py VARNE [--show N] [--jobs N] PATH ...

PATHs are files or directories searched for *.rst and *.txt. Each file that docutils reads
without an error (its XML writer, no document title promotion, halting at level 3) is also
converted by the driver to HTML, and five counts are compared:
  sections           docutils `section` nodes       headings h1 to h6 of our body
  list items         `list_item` nodes              `li` outside the notes section
  spans              `inline` and `title_reference` `span` elements with a class, math
                     nodes                          and citation labels left out
  note references    `footnote_reference` nodes     links of class footnote-ref
  internal targets   `target` nodes that point      `div` and `span` elements with an id
                     inside the document (`.. _x:`  and no class, and headings with
                     before a block, inline         an id (the driver runs with section
                     targets), neither anonymous,   identifiers off, so a heading's id
                     nor indirect, nor chained to   comes from a target); a span that
                     a target that leads elsewhere  holds a named math block left out
Footnote bodies are left out on both sides. Files docutils refuses are counted apart (they use extensions docutils does not know). Prints
each file whose counts differ with both sets, then the totals; exits 1 when any file differs.
"""

import argparse
import concurrent.futures
import html.parser
import os
import subprocess
import sys
import xml.etree.ElementTree as ET

from corpus_files import files_under

KINDS = ["sections", "list items", "spans", "note references", "internal targets"]


def docutils_counts(path):
    done = subprocess.run(["rst2xml", "--no-doc-title", "--no-section-subtitle", "--halt=3",
                           "--report=5", "--no-file-insertion", "--no-raw", path],
                          capture_output=True, timeout=60, cwd=os.path.dirname(path) or ".")
    if done.returncode != 0:
        return None
    tree = ET.fromstring(done.stdout)
    # The contents directive's generated list is not the author's; the reader leaves it out.
    # Footnote bodies are left out too: docutils holds each once where it is defined, the reader
    # copies it into every reference, and our side counts nothing in the notes section.
    for parent in tree.iter():
        for child in list(parent):
            if (child.tag == "topic" and "contents" in (child.get("classes") or "").split()) \
                    or child.tag == "footnote":
                parent.remove(child)
    counts = dict.fromkeys(KINDS, 0)
    # The identifiers of targets that lead elsewhere (a URL or another name): an internal target
    # chained to one of these takes its destination. A chain that ends at an internal target with
    # no element after it to name keeps all its names on that last target; our tree gives each
    # name an identifier of its own, so those chained targets count.
    leading_elsewhere = set()
    for node in tree.iter("target"):
        if node.get("refuri") or node.get("refname"):
            leading_elsewhere.update((node.get("ids") or "").split())
    for node in tree.iter():
        if node.tag == "section":
            counts["sections"] += 1
        elif node.tag == "list_item":
            counts["list items"] += 1
        elif node.tag in ("inline", "title_reference"):
            counts["spans"] += 1
        elif node.tag == "footnote_reference":
            counts["note references"] += 1
        elif node.tag == "target" and not node.get("refuri") and not node.get("refname") \
                and (node.get("refid") or node.get("ids")):
            # Left out, because our tree has no node for them: an anonymous target (the reader
            # resolves it into the links that use it), an internal target chained to a target
            # that leads elsewhere (its name takes that destination), and an indirect target that
            # names a place in the document (`.. _a: b_` with b a section, or a phrase reference
            # with an embedded `<b_>`): docutils resolves it to a refid and keeps its names, ours
            # stays a name that leads to b.
            if node.get("anonymous") or node.get("refid") in leading_elsewhere \
                    or (node.get("refid") and node.get("names")):
                continue
            counts["internal targets"] += 1
    return counts


class OurCounts(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.counts = dict.fromkeys(KINDS, 0)
        self.in_notes = 0
        self.held_span = False

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        classes = (a.get("class") or "").split()
        self.settle_held_span(tag == "span" and "math" in classes)
        if tag in ("section", "div", "aside") and "footnotes" in classes:
            self.in_notes = 1
            return
        if self.in_notes:
            return
        if tag in ("h1", "h2", "h3", "h4", "h5", "h6"):
            self.counts["sections"] += 1
            # Headers get no identifiers of their own here, so one comes from a target before
            # the title.
            if a.get("id"):
                self.counts["internal targets"] += 1
            return
        if tag == "li":
            self.counts["list items"] += 1
        elif tag == "span" and classes and "math" not in classes and "citation-label" not in classes:
            # A citation's label is a span here and a `label` node there.
            self.counts["spans"] += 1
        elif tag == "a" and "footnote-ref" in classes:
            self.counts["note references"] += 1
            return
        # The division that holds the citations is no target.
        if a.get("id") and tag in ("div", "span") and not classes and a.get("id") != "citations":
            if tag == "span":
                # A math directive's name: docutils puts the identifier on the math block
                # itself, our tree on a span that holds the math. Decided at the next tag.
                self.held_span = True
                return
            self.counts["internal targets"] += 1

    def handle_endtag(self, tag):
        self.settle_held_span(False)

    def handle_data(self, data):
        if data.strip():
            self.settle_held_span(False)

    def settle_held_span(self, holds_math):
        if self.held_span and not holds_math:
            self.counts["internal targets"] += 1
        self.held_span = False


def our_counts(varne, path):
    done = subprocess.run([varne, "--from", "rst-auto_identifiers", "--to", "html", path], capture_output=True,
                          timeout=60)
    if done.returncode != 0:
        return None
    parser = OurCounts()
    parser.feed(done.stdout.decode("utf-8", "replace"))
    return parser.counts


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("varne")
    p.add_argument("--show", type=int, default=20)
    p.add_argument("--jobs", type=int, default=4)
    p.add_argument("paths", nargs="+")
    args = p.parse_args()
    compared = refused = differing = 0
    per_kind = dict.fromkeys(KINDS, 0)
    def both(path):
        theirs = docutils_counts(path)
        return path, theirs, None if theirs is None else our_counts(args.varne, path)

    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        results = list(pool.map(both, files_under(args.paths, [".rst", ".txt"])))
    for path, theirs, ours in results:
        if theirs is None:
            refused += 1
            continue
        compared += 1
        if ours != theirs:
            differing += 1
            for k in KINDS:
                if ours is None or ours[k] != theirs[k]:
                    per_kind[k] += 1
            if differing <= args.show:
                print(f"{path}: docutils {theirs}, ours {ours}")
    print(f"{compared - differing} of {compared} files agree ({refused} refused by docutils)")
    print("files differing per count: " + ", ".join(f"{k} {v}" for k, v in per_kind.items()))
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
