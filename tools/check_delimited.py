#!/usr/bin/env python3
"""Compares the tables that the CSV and TSV readers make with the cells that Python's csv
module reads from the same files, cut or padded to the first record's width.

    tools/check_delimited.py VARNE [--generated N] [FILE ...]

FILEs ending in .tsv are read as TSV, all others as CSV (default: /usr/share/distro-info/*.csv).
With --generated N, N random CSV and N random TSV files (quotes, delimiters and line ends inside
fields, empty fields, short and long rows) are written and checked too. Cells are compared with
white space runs (line breaks included) folded to one space and trimmed. Prints each mismatch;
exits 1 when any.
"""

import argparse
import csv
import glob
import html.parser
import io
import os
import random
import subprocess
import sys
import tempfile


class Cells(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.rows, self.cell = [], None

    def handle_starttag(self, tag, attrs):
        if tag == "tr":
            self.rows.append([])
        elif tag in ("td", "th"):
            self.cell = []
        elif tag == "br" and self.cell is not None:
            self.cell.append("\n")

    def handle_endtag(self, tag):
        if tag in ("td", "th") and self.cell is not None:
            self.rows[-1].append("".join(self.cell))
            self.cell = None

    def handle_data(self, data):
        if self.cell is not None:
            self.cell.append(data)


def fold(text):
    return " ".join(text.split())


def ours(varne, path, fmt):
    out = subprocess.run([varne, "--from", fmt, "--to", "html", path], capture_output=True, check=True).stdout
    p = Cells()
    p.feed(out.decode("utf-8"))
    return [[fold(c) for c in row] for row in p.rows]


def python_cells(path, fmt):
    with open(path, newline="", encoding="utf-8-sig") as f:
        if fmt == "tsv":
            rows = list(csv.reader(f, delimiter="\t", quoting=csv.QUOTE_NONE, skipinitialspace=True))
        else:
            rows = list(csv.reader(f, skipinitialspace=True))
    if not rows:
        return []
    width = len(rows[0])
    return [[fold(c) for c in (row[:width] + [""] * (width - len(row)))] for row in rows]


def generate(directory, count, rng):
    words = ["a", "b c", "x,y", 'say "hi"', "line\nbreak", "", "tab\there", "  lead", "Ünï", "1.5"]
    paths = []
    for i in range(count):
        width = rng.randint(1, 6)
        rows = [[rng.choice(words) for _ in range(rng.randint(1, width + 1) if r else width)]
                for r in range(rng.randint(1, 20))]
        path = os.path.join(directory, f"gen{i}.csv")
        with open(path, "w", newline="", encoding="utf-8") as f:
            csv.writer(f, lineterminator=rng.choice(["\n", "\r\n"])).writerows(rows)
        paths.append(path)
        tsv_rows = [[w.replace("\t", " ").replace("\n", " ").replace('"', "").strip() or "e" for w in row]
                    for row in rows]
        path = os.path.join(directory, f"gen{i}.tsv")
        with open(path, "w", newline="", encoding="utf-8") as f:
            f.write("".join("\t".join(row) + "\n" for row in tsv_rows))
        paths.append(path)
    return paths


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("varne")
    ap.add_argument("--generated", type=int, default=0)
    ap.add_argument("files", nargs="*")
    args = ap.parse_args()
    failed = checked = 0
    with tempfile.TemporaryDirectory() as work:
        files = args.files or sorted(glob.glob("/usr/share/distro-info/*.csv"))
        files += generate(work, args.generated, random.Random(1))
        for path in files:
            fmt = "tsv" if path.endswith(".tsv") else "csv"
            checked += 1
            a, b = ours(args.varne, path, fmt), python_cells(path, fmt)
            if a != b:
                failed += 1
                print(f"{path}: ours {a[:3]}... python {b[:3]}...")
    print(f"{checked - failed} of {checked} files read alike")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
