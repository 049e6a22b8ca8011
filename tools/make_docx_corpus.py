#!/usr/bin/python3
"""Builds a corpus of DOCX files from independent producers, for the DOCX reader's sweeps.

    /usr/bin/python3 tools/make_docx_corpus.py VARNE OUTDIR [--html N] [--markdown N]

Writes four folders under OUTDIR:
  pydocx/  documents made by python-docx (python3-docx): headings, styled runs, bullet and
           numbered lists, tables with merged cells, pictures, page breaks;
  lo/      documents LibreOffice makes from Debian's live-manual ODT files and from the first N
           HTML pages under /usr/share/doc (default 40); one soffice process converts them in turn;
  ours/    documents our DOCX writer (VARNE) makes from the first N Markdown files under
           /usr/share/doc and /usr/lib/node_modules (default 120);
  math/    documents with equations: our writer's, and LibreOffice's from our ODT of the same
           Markdown (LibreOffice writes its own Office Math).
Not part of the test suite: it needs LibreOffice and python-docx and is slow.
"""

import argparse
import glob
import io
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

WORDS = ("alpha beta gamma delta river stone cloud lantern meadow copper signal harbor orbit "
         "velvet quartz ember willow falcon prism tundra").split()


def png(width, height, seed):
    rows = b"".join(b"\x00" + bytes((seed * 7 + x * 13 + y * 3) % 256 for x in range(width * 3)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def sentence(rng, n=8):
    return " ".join(rng.choice(WORDS) for _ in range(n)).capitalize() + "."


def make_pydocx(out, count):
    import docx
    from docx.shared import Inches
    for i in range(count):
        rng = random.Random(i)
        d = docx.Document()
        d.add_heading(f"Document {i} " + rng.choice(WORDS), 0 if i % 3 == 0 else 1)
        for section in range(rng.randint(1, 4)):
            d.add_heading(f"Section {section} " + rng.choice(WORDS), level=rng.randint(1, 3))
            p = d.add_paragraph(sentence(rng) + " ")
            run = p.add_run(rng.choice(WORDS))
            run.bold = True
            p.add_run(" and ")
            run = p.add_run(rng.choice(WORDS))
            run.italic = rng.random() < 0.5
            run.underline = rng.random() < 0.5
            p.add_run(" " + sentence(rng, 5))
            for _ in range(rng.randint(0, 4)):
                d.add_paragraph(sentence(rng, 4), style=rng.choice(["List Bullet", "List Number", "List Bullet 2"]))
            if rng.random() < 0.6:
                rows, cols = rng.randint(2, 4), rng.randint(2, 4)
                t = d.add_table(rows=rows, cols=cols)
                for r in range(rows):
                    for c in range(cols):
                        t.cell(r, c).text = f"r{r}c{c} " + rng.choice(WORDS)
                if rows > 2 and rng.random() < 0.5:
                    t.cell(1, 0).merge(t.cell(2, 0))
                if cols > 2 and rng.random() < 0.5:
                    t.cell(0, 1).merge(t.cell(0, 2))
            if rng.random() < 0.4:
                d.add_picture(io.BytesIO(png(8 + i % 5, 6, i)), width=Inches(1 + rng.random()))
            if rng.random() < 0.3:
                d.add_paragraph(sentence(rng, 6), style="Quote")
            if rng.random() < 0.2:
                d.add_page_break()
        d.save(os.path.join(out, f"pydocx{i:03}.docx"))


def soffice_convert(files, out, html=False):
    """Converts the files in turn in one soffice process per 20 files; HTML pages are read as
    text documents (the web-page filter has no DOCX export)."""
    if not files:
        return
    profile = tempfile.mkdtemp(prefix="lo-profile-")
    options = ["--infilter=HTML (StarWriter)", "--convert-to", "docx:MS Word 2007 XML"] if html else ["--convert-to", "docx"]
    try:
        for start in range(0, len(files), 20):
            subprocess.run(["soffice", f"-env:UserInstallation=file://{profile}", "--headless"] + options +
                           ["--outdir", out] + files[start:start + 20],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=1200)
    finally:
        shutil.rmtree(profile, ignore_errors=True)


def markdown_files(limit):
    found = []
    for root in ("/usr/share/doc", "/usr/lib/node_modules"):
        for path in sorted(glob.glob(os.path.join(root, "**", "*.md"), recursive=True)):
            if os.path.isfile(path) and os.path.getsize(path) < 200_000:
                found.append(path)
    return found[:limit]


MATH = r"""# Equations

Inline $x^2 + y_i$, $\frac{a+b}{c}$, $\sqrt{x}$, $\sqrt[3]{x}$, $\alpha\beta\Gamma$ and
$\sum_{i=1}^{n} i^2$, $\int_0^1 f(x)\,dx$, $\lim_{n\to\infty} a_n$, $\sin x + \log y$.

$$\left( \frac{a}{b} \right) + \left[ x \right] + \left\{ y \right\} + |z| + \langle u \rangle$$

$$\begin{pmatrix} a & b \\ c & d \end{pmatrix} \quad \hat{x} \bar{y} \vec{z} \dot{w} \tilde{v}$$

$$\overline{ab} + \underline{cd} + \overbrace{x+y}^{n} + \underbrace{p+q}_{m}$$

$$\prod_{k=1}^{m} k \le \binom{n}{k}, \quad \oint_C F \cdot dr, \quad \bigcup_i A_i \cap B$$

$$50\% \text{ of } \{a, b\} \ne \emptyset, \quad x \in A \Rightarrow y \notin B$$

$$\begin{aligned} a &= b + c \\ d &= e \end{aligned}$$

$$\mathrm{d}x \, \mathbf{v} \cdot \nabla \phi \approx \partial_t \psi \pm \infty$$

$$f(x) = \begin{cases} 1 & x > 0 \\ 0 & \text{otherwise} \end{cases}$$

$${}_{1}^{2}X + e^{i\pi} + x^{y^{z}} + a_{i_{j}}$$
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("varne")
    parser.add_argument("outdir")
    parser.add_argument("--html", type=int, default=40)
    parser.add_argument("--markdown", type=int, default=120)
    parser.add_argument("--pydocx", type=int, default=40)
    args = parser.parse_args()
    dirs = {name: os.path.join(args.outdir, name) for name in ("pydocx", "lo", "ours", "math")}
    for d in dirs.values():
        os.makedirs(d, exist_ok=True)

    if args.pydocx:
        make_pydocx(dirs["pydocx"], args.pydocx)

    sources = sorted(glob.glob("/usr/share/doc/live-manual/odt/*.odt"))
    html = sorted(p for p in glob.glob("/usr/share/doc/**/*.html", recursive=True) if os.path.getsize(p) < 300_000)
    soffice_convert(sources, dirs["lo"])
    pages = tempfile.mkdtemp(prefix="docx-html-")
    try:
        # Many pages share a name (index.html): each gets a name of its own.
        named = []
        step = max(1, len(html) // max(1, args.html))
        for i, path in enumerate(html[::step][:args.html]):
            named.append(os.path.join(pages, f"html{i:03}_" + os.path.basename(path)))
            shutil.copy(path, named[-1])
        soffice_convert(named, dirs["lo"], html=True)
    finally:
        shutil.rmtree(pages, ignore_errors=True)

    for i, path in enumerate(markdown_files(args.markdown)):
        out = os.path.join(dirs["ours"], f"md{i:03}_" + os.path.basename(path)[:-3] + ".docx")
        subprocess.run([args.varne, "--from", "markdown", "--to", "docx", "--resource-root", os.path.dirname(path),
                        "-o", out, path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)

    work = tempfile.mkdtemp(prefix="docx-math-")
    try:
        source = os.path.join(work, "equations.md")
        with open(source, "w") as f:
            f.write(MATH)
        subprocess.run([args.varne, "--from", "markdown", "--to", "docx", "-o",
                        os.path.join(dirs["math"], "equations_ours.docx"), source], check=True)
        odt = os.path.join(work, "equations_lo.odt")
        subprocess.run([args.varne, "--from", "markdown", "--to", "odt", "-o", odt, source], check=True)
        soffice_convert([odt], dirs["math"])
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for name, d in dirs.items():
        print(f"{name}: {len(os.listdir(d))} files")


if __name__ == "__main__":
    sys.exit(main())
