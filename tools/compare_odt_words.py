#!/usr/bin/python3
"""Compares the words the ODT reader finds with LibreOffice's own text export of the same files.

    soffice --headless --convert-to 'txt:Text (encoded):UTF8' --outdir TXT FILE.odt ...
    /usr/bin/python3 tools/compare_odt_words.py VARNE TXT FILE.odt ...

VARNE is the driver (build/cli/varne); TXT the folder of LibreOffice's exports, one NAME.txt per
NAME.odt. The driver's plain-text output and the export are split into words; words made only
of punctuation and list labels (1. a) iv. (3) and bullets), which the two render differently,
are left out. Prints per file the words found on one side only, then the overall agreement.
Not part of the test suite: it needs LibreOffice and is slow.
"""

import collections
import os
import re
import subprocess
import sys

LABEL = re.compile(r"^(\(?([0-9]+|[a-zA-Z]|[ivxlcdmIVXLCDM]+)[.)]|\([0-9a-zA-Z]+\))$")


def words(text):
    out = collections.Counter()
    for word in text.split():
        if LABEL.match(word) or not any(ch.isalnum() for ch in word):
            continue
        out[word.strip(".,;:!?()[]{}\"'*_`|")] += 1
    return out


def main():
    varne, txt_dir, files = sys.argv[1], sys.argv[2], sys.argv[3:]
    shared = total = 0
    for path in files:
        name = os.path.splitext(os.path.basename(path))[0]
        txt = os.path.join(txt_dir, name + ".txt")
        if not os.path.exists(txt):
            print(f"{path}: no export")
            continue
        with open(txt, encoding="utf-8-sig", errors="replace") as f:
            theirs = words(f.read())
        done = subprocess.run([varne, "--from", "odt", "--to", "plain", "--no-wrap", path], capture_output=True, timeout=120)
        if done.returncode != 0:
            print(f"{path}: rc {done.returncode}")
            continue
        ours = words(done.stdout.decode("utf-8", "replace"))
        common = sum((ours & theirs).values())
        size = max(sum(ours.values()), sum(theirs.values()))
        shared += common
        total += size
        only_ours = ours - theirs
        only_theirs = theirs - ours
        print(f"{path}: {common}/{size} words shared; only read: {sum(only_ours.values())} "
              f"{list(only_ours.most_common(5))}; only exported: {sum(only_theirs.values())} "
              f"{list(only_theirs.most_common(5))}")
    if total:
        print(f"overall {shared}/{total} words shared ({100.0 * shared / total:.2f}%)")


if __name__ == "__main__":
    main()
