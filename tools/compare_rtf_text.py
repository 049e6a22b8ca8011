#!/usr/bin/env python3
"""Compares the words the RTF reader finds with LibreOffice's own text export of the same files.

    tools/compare_rtf_text.py VARNE [--lo-text DIR] [--show N] FILE.rtf ...

For each file, LibreOffice's text export (`soffice --headless --convert-to
"txt:Text (encoded):UTF8"`, run once for all files unless --lo-text names a folder that already
holds NAME.txt for each NAME.rtf) is set against `VARNE --from rtf --to plain`. Both texts are
cut into words at white space and punctuation; the words of list markers, footnote numbers and
picture placeholders that only one side writes are left out. Prints per file the words missing
from ours and the words only ours has, then the totals; exits 1 when any file lost words.
Heavy (it starts LibreOffice); not part of the test suite.
"""

import argparse
import collections
import os
import re
import subprocess
import sys
import tempfile

WORD = re.compile(r"\w+", re.UNICODE)
# Words only one side writes by design: our picture placeholders, LibreOffice's list numbers.
IGNORED = {"image"}


def words(text):
    return collections.Counter(w for w in WORD.findall(text) if w not in IGNORED and not w.isdigit())


def lo_export(files, out_dir):
    profile = tempfile.mkdtemp(prefix="lo_profile_")
    subprocess.run(["soffice", "-env:UserInstallation=file://" + profile, "--headless", "--convert-to",
                    "txt:Text (encoded):UTF8", "--outdir", out_dir] + files,
                   capture_output=True, timeout=3600)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("varne")
    ap.add_argument("--lo-text")
    ap.add_argument("--show", type=int, default=8)
    ap.add_argument("files", nargs="+")
    args = ap.parse_args()
    lo_dir = args.lo_text or tempfile.mkdtemp(prefix="lo_text_")
    if not args.lo_text:
        lo_export(args.files, lo_dir)
    total_missing = total_extra = total_words = 0
    lossy = 0
    for path in args.files:
        name = os.path.splitext(os.path.basename(path))[0]
        ref_path = os.path.join(lo_dir, name + ".txt")
        if not os.path.exists(ref_path):
            print(f"{path}: no LibreOffice text")
            continue
        ref = words(open(ref_path, encoding="utf-8", errors="replace").read())
        done = subprocess.run([args.varne, "--from", "rtf", "--to", "plain", path], capture_output=True, timeout=60)
        if done.returncode != 0:
            print(f"{path}: rc {done.returncode}")
            lossy += 1
            continue
        ours = words(done.stdout.decode("utf-8", "replace"))
        missing, extra = ref - ours, ours - ref
        n_missing, n_extra = sum(missing.values()), sum(extra.values())
        total_missing += n_missing
        total_extra += n_extra
        total_words += sum(ref.values())
        if n_missing:
            lossy += 1
        if n_missing or n_extra:
            print(f"{path}: {sum(ref.values())} words, {n_missing} missing {missing.most_common(args.show)}, "
                  f"{n_extra} extra {extra.most_common(args.show)}")
    print(f"{len(args.files)} files, {total_words} words: {total_missing} missing, {total_extra} extra; "
          f"{lossy} files lost words")
    return 1 if lossy else 0


if __name__ == "__main__":
    sys.exit(main())
