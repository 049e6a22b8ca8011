#!/usr/bin/python3
"""Checks what the DOCX reader finds in real documents against python-docx and LibreOffice.

    /usr/bin/python3 tools/compare_docx.py VARNE [--txt DIR] [--latex] FILE.docx ...

For each file:
  words     python-docx's paragraphs (body and table cells, nested tables included) against the
            driver's standalone HTML text: words python-docx reads that the driver misses (notes,
            which python-docx does not read, may add words on the driver's side only);
  lo        with --txt DIR, the same against LibreOffice's text export DIR/NAME.txt
            (soffice --convert-to 'txt:Text (encoded):UTF8'), list labels left out;
  structure headings (paragraphs in a "Heading N" or "Title" style) and tables (top level) as
            python-docx counts them, against h1-h6 and top-level table elements in the driver's
            HTML; list paragraphs (with numbering properties, directly or by style) against li;
  pictures  every picture part the main document's relationships name, byte for byte among the
            media of the driver's DOCX output of the same file (docx -> docx);
  latex     with --latex, files with Office Math: the driver's standalone LaTeX must compile
            with pdflatex (-no-shell-escape, -halt-on-error).
Prints each difference, then the totals. Not part of the test suite: needs python3-docx,
LibreOffice exports and pdflatex, and is slow.
"""

import argparse
import html as html_module
import collections
import hashlib
import os
import re
import subprocess
import sys
import tempfile
import zipfile

import docx
from docx.oxml.ns import qn

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from compare_odt_words import words  # noqa: E402  (list labels and punctuation-only words left out)


def pydocx_text(document):
    return "\n".join(p.text for p in all_paragraphs(document))


def is_list_paragraph(p, numbered_styles):
    ppr = p._p.pPr
    if ppr is not None and ppr.numPr is not None:
        num = ppr.numPr.numId
        return num is None or num.val != 0
    return p.style is not None and p.style.style_id in numbered_styles


def numbered_styles(document):
    out = set()
    for style in document.styles:
        el = style.element
        ppr = el.find(qn("w:pPr"))
        if ppr is not None and ppr.find(qn("w:numPr")) is not None:
            num = ppr.find(qn("w:numPr")).find(qn("w:numId"))
            if num is None or num.get(qn("w:val")) != "0":
                out.add(style.style_id)
    # Styles based on a numbered style are numbered too.
    changed = True
    while changed:
        changed = False
        for style in document.styles:
            base = getattr(style, "base_style", None)
            if base is not None and base.style_id in out and style.style_id not in out:
                out.add(style.style_id)
                changed = True
    return out


def all_paragraphs(document):
    """Body paragraphs and those of table cells, nested tables included, each cell once."""
    out = list(document.paragraphs)
    seen = set()

    def tables(container):
        for table in container.tables:
            for row in table.rows:
                for cell in row.cells:
                    if id(cell._tc) in seen:
                        continue
                    seen.add(id(cell._tc))
                    out.extend(cell.paragraphs)
                    tables(cell)

    tables(document)
    return out


def structure(document):
    headings = 0
    items = 0
    styles = numbered_styles(document)
    for p in all_paragraphs(document):
        name = p.style.name if p.style is not None else ""
        if re.fullmatch(r"[Hh]eading [1-9]", name):
            headings += 1  # a numbered heading is a heading, not a list item
        elif is_list_paragraph(p, styles):
            items += 1
    return headings, len(document.tables), items


def html_structure(html):
    headings = len(re.findall(r"<h[1-6][\s>]", html))
    depth = 0
    tables = 0
    for m in re.finditer(r"<(/?)table\b", html):
        if m.group(1):
            depth -= 1
        else:
            if depth == 0:
                tables += 1
            depth += 1
    return headings, tables, len(re.findall(r"<li[\s>]", html))


def html_text(html):
    """The words of the page: its title and body text, notes included, tags dropped."""
    text = re.sub(r"<(script|style)\b.*?</\1>", " ", html, flags=re.S)
    text = re.sub(r"</?(p|li|h[1-6]|td|th|div|br|hr|tr|table|ul|ol|dl|dt|dd|blockquote|section|aside|figure|"
                  r"figcaption|pre|title|header|body)\b[^>]*>", " ", text)
    text = re.sub(r"<[^>]+>", "", text)
    return html_module.unescape(text)


def picture_hashes(path):
    with zipfile.ZipFile(path) as z:
        names = set(z.namelist())
        rels = "word/_rels/document.xml.rels"
        if rels not in names:
            return set()
        targets = re.findall(r'Target="([^"]+)"[^>]*?/?>', z.read(rels).decode("utf-8", "replace"))
        out = set()
        for target in targets:
            if "://" in target or not re.search(r"\.(png|jpe?g|gif|bmp|tiff?|svg|webp|emf|wmf)$", target, re.I):
                continue
            part = target.lstrip("/") if target.startswith("/") else os.path.normpath("word/" + target)
            if part in names:
                out.add(hashlib.sha1(z.read(part)).hexdigest())
        return out


def media_hashes(path):
    with zipfile.ZipFile(path) as z:
        return {hashlib.sha1(z.read(n)).hexdigest() for n in z.namelist() if n.startswith("word/media/")}


def run(varne, to, path, out=None, standalone=False):
    cmd = [varne, "--from", "docx", "--to", to, "--no-wrap"]
    if standalone:
        cmd.append("--standalone")
    cmd += ["-o", out or "-", path]
    done = subprocess.run(cmd, capture_output=True, timeout=120)
    if done.returncode != 0:
        raise RuntimeError(f"rc {done.returncode}: {done.stderr.decode(errors='replace')[:200]}")
    return done.stdout.decode("utf-8", "replace")


def has_math(path):
    with zipfile.ZipFile(path) as z:
        return b"oMath" in z.read("word/document.xml") if "word/document.xml" in z.namelist() else False


def compiles(varne, path, work):
    tex = os.path.join(work, "doc.tex")
    run(varne, "latex", path, tex, standalone=True)
    done = subprocess.run(["pdflatex", "-interaction=batchmode", "-halt-on-error", "-no-shell-escape", "doc.tex"],
                          cwd=work, capture_output=True, timeout=180)
    if done.returncode == 0:
        return None
    log = open(os.path.join(work, "doc.log"), errors="replace").read()
    first = re.search(r"^! .*$(\n.*){0,2}", log, re.M)
    return first.group(0) if first else "pdflatex failed"


def missing(reference, ours):
    return sum((reference - ours).values()), sum(reference.values())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("varne")
    parser.add_argument("files", nargs="+")
    parser.add_argument("--txt")
    parser.add_argument("--latex", action="store_true")
    args = parser.parse_args()
    totals = collections.Counter()
    work = tempfile.mkdtemp(prefix="compare-docx-")
    for path in args.files:
        name = os.path.splitext(os.path.basename(path))[0]
        try:
            document = docx.Document(path)
        except Exception as e:  # python-docx refuses some packages: they are counted apart
            print(f"{path}: python-docx cannot open it ({type(e).__name__})")
            totals["pydocx refused"] += 1
            continue
        totals["files"] += 1
        try:
            html_standalone = run(args.varne, "html", path, standalone=True)
            html = run(args.varne, "html", path)
        except Exception as e:
            print(f"{path}: {e}")
            totals["driver failed"] += 1
            continue
        ours = words(html_text(html_standalone))
        lost, total = missing(words(pydocx_text(document)), ours)
        totals["pydocx words"] += total
        totals["pydocx words missed"] += lost
        if lost:
            print(f"{path}: {lost} of {total} python-docx words missed: {list((words(pydocx_text(document)) - ours))[:8]}")
        if args.txt:
            txt = os.path.join(args.txt, name + ".txt")
            if os.path.exists(txt):
                lo = words(open(txt, encoding="utf-8", errors="replace").read())
                lost, total = missing(lo, ours)
                totals["lo files"] += 1
                totals["lo words"] += total
                totals["lo words missed"] += lost
                if lost:
                    print(f"{path}: {lost} of {total} LibreOffice words missed: {list((lo - ours))[:8]}")
        theirs = structure(document)
        mine = html_structure(html)
        for label, a, b in zip(("headings", "tables", "list items"), theirs, mine):
            totals[label] += a
            if a != b:
                totals[label + " differing files"] += 1
                print(f"{path}: {label}: python-docx {a}, driver {b}")
        pictures = picture_hashes(path)
        if pictures:
            out = os.path.join(work, "round.docx")
            run(args.varne, "docx", path, out)
            lost_pictures = pictures - media_hashes(out)
            totals["pictures"] += len(pictures)
            totals["pictures lost"] += len(lost_pictures)
            if lost_pictures:
                print(f"{path}: {len(lost_pictures)} of {len(pictures)} pictures not byte-identical in the output")
        if args.latex and has_math(path):
            totals["math files"] += 1
            problem = compiles(args.varne, path, work)
            if problem:
                totals["math files failing"] += 1
                print(f"{path}: LaTeX: {problem}")
    print(", ".join(f"{k}: {v}" for k, v in sorted(totals.items())))
    return 0


if __name__ == "__main__":
    sys.exit(main())
