#!/usr/bin/python3
"""Markdown through our package and RTF writers and back: counts what the round trip keeps.

    /usr/bin/python3 tools/check_package_round_trip.py VARNE [--formats docx,odt,epub,rtf]
        [--jobs N] [--show N] [FILE.md | DIR ...]

With no FILE or DIR, every .md file under /usr/share/doc is taken. Each file is converted
straight to gfm (markdown -> gfm) and, for every FORMAT, through that format and back
(markdown -> FORMAT -> gfm, with the file's folder as resource root; RTF as a standalone
document, since a body without the header's font table cannot tell code from text). Both gfm texts are
parsed by cmark-gfm (Debian package cmark-gfm; tables, strikethrough, autolinks, footnotes)
and the structure of its syntax tree is counted by class: headings, list items,
table cells, links, link targets (the multiset of addresses), code text (code blocks and
inline code, white space folded), emphasis and strong emphasis. Raw HTML stays opaque in that
tree, so what lies inside it counts on neither side: no package format holds raw HTML, and our
writers drop it by design. Images and code languages are
counted too but reported apart, since a package cannot hold a remote image without a network
and DOCX and ODT have no place for a code block's language.

Printed per format: the share of files that keep every structure class, the share that keeps
each class, and the classes that lose most often with a few of their files. Not part of the
test suite; run it by hand:

    taskset -c 2-7 /usr/bin/python3 tools/check_package_round_trip.py build/cli/varne --formats docx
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

STRUCTURE = ["headings", "list items", "table cells", "links", "link targets", "code text", "emphasis", "strong"]
APART = ["images", "code languages"]
CLASSES = STRUCTURE + APART


class Structure:
    """The structure of a gfm text, counted on cmark-gfm's syntax tree."""

    def __init__(self):
        self.counts = collections.Counter()
        self.targets = collections.Counter()
        self.code = collections.Counter()
        self.languages = collections.Counter()


NAMES = {"heading": "headings", "item": "list items", "table_cell": "table cells", "emph": "emphasis",
         "strong": "strong", "image": "images"}


def structure(gfm):
    cmd = ["cmark-gfm", "--to", "xml"]
    for extension in ("table", "strikethrough", "autolink", "footnotes", "tasklist"):
        cmd += ["-e", extension]
    xml = subprocess.run(cmd, input=gfm.encode(), capture_output=True, timeout=120, check=True).stdout.decode()
    # cmark-gfm names footnote nodes "<unknown>", which is no XML name.
    xml = re.sub(r"<(/?)<unknown>", r"<\1note", xml)
    xml = re.sub(r"<!DOCTYPE[^>]*>", "", xml)
    tree = ElementTree.fromstring(xml)
    found = Structure()
    for node in tree.iter():
        kind = node.tag.split("}")[-1]
        if kind in NAMES:
            found.counts[NAMES[kind]] += 1
        elif kind == "link":
            found.counts["links"] += 1
            found.targets[node.get("destination", "")] += 1
        elif kind in ("code_block", "code"):
            text = " ".join((node.text or "").split())
            if text:
                found.code[text] += 1
            if kind == "code_block" and node.get("info"):
                found.languages[node.get("info").split()[0]] += 1
    return found


def convert(varne, source, src_format, to, out=None, root=None):
    cmd = [varne, "--from", src_format, "--to", to]
    if to == "rtf":
        # An RTF document needs its header (the font table tells which font is monospace);
        # without --standalone the writer gives a body to paste into one.
        cmd.append("--standalone")
    if root:
        cmd += ["--resource-root", root]
    if out:
        cmd += ["-o", out]
    cmd.append(source)
    done = subprocess.run(cmd, capture_output=True, timeout=300)
    if done.returncode != 0:
        raise RuntimeError(f"{src_format} -> {to} failed: {done.stderr.decode(errors='replace').strip()[:200]}")
    return done.stdout.decode("utf-8", "replace")


def differences(direct, back):
    """The classes whose counts differ, each with a short description."""
    out = {}
    for kind in ("headings", "list items", "table cells", "links", "emphasis", "strong", "images"):
        if direct.counts[kind] != back.counts[kind]:
            out[kind] = f"{direct.counts[kind]}->{back.counts[kind]}"
    if direct.targets != back.targets:
        lost = list((direct.targets - back.targets).elements())[:2]
        gained = list((back.targets - direct.targets).elements())[:2]
        out["link targets"] = f"lost {lost} gained {gained}"
    if direct.code != back.code:
        lost = [t[:40] for t in (direct.code - back.code).elements()][:2]
        out["code text"] = f"{sum(direct.code.values())}->{sum(back.code.values())} e.g. lost {lost}"
    if direct.languages != back.languages:
        out["code languages"] = f"{sum(direct.languages.values())}->{sum(back.languages.values())}"
    return out


def check_file(varne, path, formats, source):
    root = os.path.dirname(os.path.abspath(path))
    result = {}
    try:
        direct = structure(convert(varne, path, source, "gfm", root=root))
    except (RuntimeError, subprocess.SubprocessError) as error:
        return path, {fmt: {"conversion": str(error)} for fmt in formats}
    with tempfile.TemporaryDirectory(prefix="round-trip-") as work:
        for fmt in formats:
            package = os.path.join(work, "doc." + fmt)
            try:
                convert(varne, path, source, fmt, out=package, root=root)
                back = structure(convert(varne, package, fmt, "gfm"))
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
    parser.add_argument("--formats", default="docx,odt,epub,rtf", help="comma-separated output formats")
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
        for path, result in pool.map(lambda p: check_file(options.varne, p, formats, "markdown"), files):
            results[path] = result

    total = len(files)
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
        print(f"\n== {fmt}: every structure class kept on {kept_all}/{total} files ({100.0 * kept_all / total:.1f} %)")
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
    return 0


if __name__ == "__main__":
    sys.exit(main())
