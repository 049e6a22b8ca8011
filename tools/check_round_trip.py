#!/usr/bin/python3
"""Markdown through one of our writers and back through our reader of that format: counts what the
round trip keeps.

    /usr/bin/python3 tools/check_round_trip.py VARNE [--formats man,rtf,...] [--from gfm]
        [--jobs N] [--show N] [FILE.md | DIR ...]

With no FILE or DIR, every .md file under /usr/share/doc is taken. Each file is converted
straight to gfm (gfm -> gfm) and, for every FORMAT, through that format and back
(gfm -> FORMAT -> gfm, with the file's folder as resource root). RTF, man, OPML and LaTeX are
written as whole documents (`--standalone`): an RTF body without the header's font table cannot
tell code from text, and the others are read as the standalone documents their readers meet.
Both gfm texts are parsed by cmark-gfm (Debian package cmark-gfm; tables, strikethrough,
autolinks, footnotes, task lists) and its syntax tree is counted by class: headings, list
items, tight lists, table cells, block quotes, code blocks, code text (code blocks and inline
code, white space folded), emphasis, strong emphasis and link targets (the multiset of
addresses). Raw HTML stays opaque in that tree, so what lies inside it counts on neither side.

What a format cannot hold is left out of its comparison: images and code languages are reported
apart everywhere (a remote picture and a code block's language have no place in several formats);
tightness in rst, man, RTF and MediaWiki, whose lists have no tight form; emphasis, strong text and
code nested in other inline markup in rst, which cannot nest inline markup; and relative and
fragment link targets in man, whose links are addresses only; relative link targets in EPUB, where a
link to a file the book does not carry would lead nowhere (epubcheck refuses it) and becomes a span
that keeps the address in its title. MediaWiki links name pages, and no page name holds a "." or
".." segment (the wiki refuses them): there a relative target is counted without its leading "./"
(the same address, "./a.md" is "a.md"), and one that still holds such a segment ("../b.md", whose
text and address the writer gives as text) is left out.

Printed per format: the share of files that keep every structure class, the share that keeps
each class, and the classes that lose most often with a few of their files. With several
formats, a last table gives the share per format in one line each. Not part of the test suite;
run it by hand:

    taskset -c 2-7 /usr/bin/python3 tools/check_round_trip.py build/cli/varne --formats man,rtf
"""

import argparse
import collections
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile
from xml.etree import ElementTree

STRUCTURE = ["headings", "list items", "tight lists", "table cells", "block quotes", "code blocks", "code text",
             "emphasis", "strong", "link targets"]
APART = ["images", "code languages"]
CLASSES = STRUCTURE + APART

# Formats written with --standalone, and what each format cannot hold.
STANDALONE = {"rtf", "man", "opml", "latex"}
NO_TIGHTNESS = {"rst", "man", "rtf", "mediawiki"}
NO_NESTED_INLINES = {"rst"}
ADDRESSES_ONLY = {"man"}
BOOK_LINKS_ONLY = {"epub", "epub2", "epub3"}
PAGE_NAMES = {"mediawiki"}
DOT_SEGMENT = re.compile(r"(^|/)\.\.?(/|$)")


def counted_target(target, fmt):
    """The link target as the comparison counts it for the format, or None when left out."""
    if SCHEME.match(target):
        return target
    if fmt in ADDRESSES_ONLY:
        return None
    if fmt in BOOK_LINKS_ONLY and not target.startswith("#"):
        return None
    if fmt in PAGE_NAMES:
        while target.startswith("./"):
            target = target[2:]
        if DOT_SEGMENT.search(target.split("#")[0]):
            return None
    return target
PACKAGES = {"docx", "odt", "epub", "epub2", "epub3"}

COUNTED = {"heading": "headings", "item": "list items", "table_cell": "table cells", "block_quote": "block quotes",
           "code_block": "code blocks", "emph": "emphasis", "strong": "strong", "image": "images"}
INLINE_CONTAINERS = {"emph", "strong", "link", "image", "strikethrough"}
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")


class Structure:
    """The structure of a gfm text, counted on cmark-gfm's syntax tree."""

    def __init__(self):
        self.counts = collections.Counter()
        self.targets = collections.Counter()
        self.code = collections.Counter()
        self.languages = collections.Counter()


def structure(gfm, fmt):
    cmd = ["cmark-gfm", "--to", "xml"]
    for extension in ("table", "strikethrough", "autolink", "footnotes", "tasklist"):
        cmd += ["-e", extension]
    xml = subprocess.run(cmd, input=gfm.encode(), capture_output=True, timeout=120, check=True).stdout.decode()
    # cmark-gfm names footnote nodes "<unknown>", which is no XML name.
    xml = re.sub(r"<(/?)<unknown>", r"<\1note", xml)
    xml = re.sub(r"<!DOCTYPE[^>]*>", "", xml)
    found = Structure()
    walk(ElementTree.fromstring(xml), fmt, found, 0)
    return found


def walk(node, fmt, found, inline_depth):
    """Counts node and what it holds; inline_depth is how many inline containers enclose it."""
    kind = node.tag.split("}")[-1]
    nested = inline_depth > 0 and fmt in NO_NESTED_INLINES
    if kind in COUNTED and not (nested and kind in ("emph", "strong")):
        found.counts[COUNTED[kind]] += 1
    if kind == "list" and node.get("tight") == "true" and fmt not in NO_TIGHTNESS:
        found.counts["tight lists"] += 1
    elif kind == "link":
        target = counted_target(node.get("destination", ""), fmt)
        if target is not None:
            found.targets[target] += 1
    elif kind in ("code_block", "code") and not (nested and kind == "code"):
        text = " ".join((node.text or "").split())
        if text:
            found.code[text] += 1
        if kind == "code_block" and node.get("info"):
            found.languages[node.get("info").split()[0]] += 1
    depth = inline_depth + (1 if kind in INLINE_CONTAINERS else 0)
    for child in node:
        walk(child, fmt, found, depth)


def convert(varne, source, src_format, to, out=None, root=None, data=None):
    cmd = [varne, "--from", src_format, "--to", to]
    if to in STANDALONE:
        cmd.append("--standalone")
    if root:
        cmd += ["--resource-root", root]
    if out:
        cmd += ["-o", out]
    if source:
        cmd.append(source)
    done = subprocess.run(cmd, input=data, capture_output=True, timeout=300)
    if done.returncode != 0:
        raise RuntimeError(f"{src_format} -> {to} failed: {done.stderr.decode(errors='replace').strip()[:200]}")
    return done.stdout


def differences(direct, back):
    """The classes whose counts differ, each with a short description."""
    out = {}
    for kind in CLASSES:
        if kind in ("link targets", "code text", "code languages"):
            continue
        if direct.counts[kind] != back.counts[kind]:
            out[kind] = f"{direct.counts[kind]}->{back.counts[kind]}"
    if direct.targets != back.targets:
        lost = list((direct.targets - back.targets).elements())[:2]
        gained = list((back.targets - direct.targets).elements())[:2]
        out["link targets"] = f"lost {lost} gained {gained}"
    if direct.code != back.code:
        lost = [t[:40] for t in (direct.code - back.code).elements()][:2]
        gained = [t[:40] for t in (back.code - direct.code).elements()][:2]
        out["code text"] = f"{sum(direct.code.values())}->{sum(back.code.values())} lost {lost} gained {gained}"
    if direct.languages != back.languages:
        out["code languages"] = f"{sum(direct.languages.values())}->{sum(back.languages.values())}"
    return out


def check_file(varne, path, formats, source):
    root = os.path.dirname(os.path.abspath(path))
    result = {}
    try:
        direct_gfm = convert(varne, path, source, "gfm", root=root).decode("utf-8", "replace")
    except (RuntimeError, subprocess.SubprocessError) as error:
        return path, {fmt: {"conversion": str(error)} for fmt in formats}
    with tempfile.TemporaryDirectory(prefix="round-trip-") as work:
        for fmt in formats:
            try:
                direct = structure(direct_gfm, fmt)
                if fmt in PACKAGES:
                    package = os.path.join(work, "doc." + fmt)
                    convert(varne, path, source, fmt, out=package, root=root)
                    back_gfm = convert(varne, package, fmt, "gfm")
                else:
                    written = convert(varne, path, source, fmt, root=root)
                    back_gfm = convert(varne, None, fmt, "gfm", data=written)
                back = structure(back_gfm.decode("utf-8", "replace"), fmt)
            except (RuntimeError, subprocess.SubprocessError) as error:
                result[fmt] = {"conversion": str(error)}
                continue
            result[fmt] = differences(direct, back)
    return path, result


def markdown_files(arguments):
    roots = arguments or ["/usr/share/doc"]
    files = []
    for root in roots:
        if os.path.isdir(root):
            for folder, _, names in os.walk(root):
                files += [os.path.join(folder, n) for n in names if n.endswith(".md")]
        else:
            files.append(root)
    return sorted(f for f in files if os.path.isfile(f))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("varne")
    parser.add_argument("--formats", default="man,rtf,mediawiki,org,rst,opml,ipynb,latex,odt,docx,html,epub",
                        help="comma-separated output formats")
    parser.add_argument("--from", dest="source", default="gfm", help="the format the files are read as")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--show", type=int, default=5, help="files named per losing class")
    parser.add_argument("paths", nargs="*")
    options = parser.parse_args()
    formats = [f for f in options.formats.split(",") if f]
    files = markdown_files(options.paths)
    if not files:
        print("no .md files found")
        return 1

    results = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, options.jobs)) as pool:
        for path, result in pool.map(lambda p: check_file(options.varne, p, formats, options.source), files):
            results[path] = result

    total = len(files)
    shares = {}
    print(f"files: {total}")
    for fmt in formats:
        kept_all = 0
        losing = collections.defaultdict(list)
        for path in files:
            diff = results[path][fmt]
            if not any(kind in diff for kind in STRUCTURE + ["conversion"]):
                kept_all += 1
            for kind, text in diff.items():
                losing[kind].append((path, text))
        shares[fmt] = 100.0 * kept_all / total
        print(f"\n== {fmt}: every structure class kept on {kept_all}/{total} files ({shares[fmt]:.1f} %)")
        for kind in CLASSES + ["conversion"]:
            if kind == "conversion" and not losing[kind]:
                continue
            kept = total - len(losing[kind])
            note = "  (reported apart)" if kind in APART else ""
            print(f"  {kind:15} {100.0 * kept / total:5.1f} % kept ({len(losing[kind])} files lose){note}")
        ranked = sorted((k for k in losing if losing[k]), key=lambda k: -len(losing[k]))
        if ranked and options.show > 0:
            print("  top losses:")
            for kind in ranked:
                print(f"    {kind} ({len(losing[kind])} files):")
                for path, text in losing[kind][:options.show]:
                    print(f"      {path}: {text}")
    if len(formats) > 1:
        print("\n== every structure class kept, per format")
        for fmt in formats:
            print(f"  {fmt:10} {shares[fmt]:5.1f} %")
    return 0


if __name__ == "__main__":
    sys.exit(main())
