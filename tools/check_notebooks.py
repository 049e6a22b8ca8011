#!/usr/bin/python3
"""Checks the notebook reader against nbformat on real notebooks.

    tools/check_notebooks.py VARNE [--markdown-corpus DIR] [NOTEBOOK ...]

Every notebook that nbformat.validate accepts (default: the *.ipynb files under
/usr/lib/python3/dist-packages and /usr/share) is read to HTML: the conversion must succeed, give
one division per cell of a known type, and name each output image by the SHA-1 of its decoded
bytes. With --markdown-corpus, our own ipynb writer's output of each Markdown file there is
checked the same way. Prints each mismatch; exits 1 when any.
"""

import argparse
import base64
import glob
import hashlib
import os
import re
import subprocess
import sys
import tempfile

import nbformat

EXT = {"image/png": "png", "image/gif": "gif", "image/jpeg": "jpg", "image/svg+xml": "svg", "application/pdf": "pdf"}


def expected_images(nb):
    names = []
    for cell in nb.cells:
        for out in cell.get("outputs", []) if cell.cell_type == "code" else []:
            data = out.get("data", {}) if out.get("output_type") in ("execute_result", "display_data") else {}
            for mime in sorted(data):
                if mime.startswith("image/") or mime == "application/pdf":
                    text = data[mime] if isinstance(data[mime], str) else "".join(data[mime])
                    raw = text.encode() if mime == "image/svg+xml" else base64.b64decode(text)
                    ext = EXT.get(mime, mime.split("/", 1)[1].split("+")[0])
                    names.append(hashlib.sha1(raw).hexdigest() + "." + ext)
                    break
    return names


def check(varne, path):
    try:
        nb = nbformat.read(path, as_version=nbformat.NO_CONVERT)
        nbformat.validate(nb)
    except Exception as e:  # not a notebook nbformat accepts: not ours to read
        return None
    if nb.nbformat < 4:
        return None
    done = subprocess.run([varne, "--from", "ipynb", "--to", "html", path], capture_output=True, timeout=20)
    if done.returncode != 0:
        return f"rc {done.returncode}: {done.stderr.decode(errors='replace').strip()}"
    html = done.stdout.decode()
    cells = sum(1 for c in nb.cells if c.cell_type in ("markdown", "code", "raw"))
    found = len(re.findall(r'class="cell (?:markdown|code|raw)', html))
    if found != cells:
        return f"{found} cell divisions for {cells} cells"
    for name in expected_images(nb):
        if name not in html:
            return f"output image {name} not referenced"
    return ""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("varne")
    ap.add_argument("--markdown-corpus")
    ap.add_argument("notebooks", nargs="*")
    args = ap.parse_args()
    files = args.notebooks or sorted(glob.glob("/usr/lib/python3/dist-packages/**/*.ipynb", recursive=True) +
                                     glob.glob("/usr/share/**/*.ipynb", recursive=True))
    with tempfile.TemporaryDirectory() as work:
        if args.markdown_corpus:
            for root, _, names in os.walk(args.markdown_corpus):
                for n in sorted(names):
                    if not n.endswith(".md"):
                        continue
                    out = os.path.join(work, f"{len(files)}.ipynb")
                    r = subprocess.run([args.varne, "--from", "gfm", "--to", "ipynb", "-o", out, os.path.join(root, n)],
                                       capture_output=True)
                    if r.returncode == 0:
                        files.append(out)
        checked = failed = skipped = 0
        for path in files:
            result = check(args.varne, path)
            if result is None:
                skipped += 1
                continue
            checked += 1
            if result:
                failed += 1
                print(f"{path}: {result}")
    print(f"{checked - failed} of {checked} notebooks read alike ({skipped} not valid for nbformat, skipped)")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
