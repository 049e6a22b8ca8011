#!/usr/bin/env python3
"""Converts Markdown documents to every output format of the build and has an independent
consumer of each format check the result.

    tools/validate_outputs.py build/cli/varne [--validate DIR] [--jobs N] [--to FMT ...] [PATH ...]

PATHs are Markdown files or directories searched for *.md and *.md.gz (default: /usr/share/doc
and /usr/lib/node_modules, the documents the benchmark reads). Each document is read as gfm, with
its own folder as the resource root, and written, standalone, in every format that
`varne --list-output-formats` names (or only those given with --to), into a folder that shows the
source folder's files, so that relative pictures resolve for the consumer as they did for varne;
the validator `DIR/FORMAT OUTPUT SOURCE` must accept the output and find no paragraph of the
source missing. Prints each failure, then a count per format (--verbose also prints each accepted
document, so that a stopped run shows what it covered); exits 1 when anything failed, 2 when the
validators cannot run.

The validators are not part of this repository. They are an independent set that the project's
developers keep beside it, each one a wrapper around a program we did not write that reads the
format (LibreOffice, epubcheck, pdflatex, docutils, mandoc, html5lib, Asciidoctor, Emacs Org,
cmark...), installing that program from Debian's packages or npm on first use. Pass their
folder with --validate DIR: it must hold one executable per output format, named after the
format (`DIR/html`, `DIR/docx`, ...; a plain file holding only another validator's name stands
for that one), called as `DIR/FORMAT FILE [SOURCE]` and answering by its exit status:
  0, printing nothing       the consumer accepts FILE (and no paragraph of SOURCE is missing);
  1, printing one line      FILE is rejected, the line says why;
  2, printing one line      the validator itself could not run (its consumer failed to install).
Without --validate the folder is shared/validate in the nearest folder above the repository that
has one (where the developers' work trees find it). When the folder, or the validator of a
requested format, is missing, nothing is converted: the tool says what it looked for and exits 2.
"""

import argparse
import concurrent.futures
import gzip
import os
import shutil
import subprocess
import sys
import tempfile

from corpus_files import files_under

HERE = os.path.dirname(os.path.abspath(__file__))


def default_validate_dir():
    """shared/validate in the closest folder above the repository that holds one."""
    folder = os.path.dirname(os.path.dirname(HERE))
    while True:
        candidate = os.path.join(folder, "shared", "validate")
        if os.path.isdir(candidate):
            return candidate
        parent = os.path.dirname(folder)
        if parent == folder:
            return os.path.normpath(os.path.join(HERE, "..", "..", "shared", "validate"))
        folder = parent


def source_text(path, work):
    """The document's bytes as a plain file the validator can read."""
    if not path.endswith(".gz"):
        return path
    flat = os.path.join(work, path.strip("/").replace("/", "__")[:-3])
    with gzip.open(path, "rb") as src, open(flat, "wb") as dst:
        dst.write(src.read())
    return flat


def validator_path(validate_dir, fmt):
    """The executable that validates the format, or None: DIR/FORMAT itself, or the validator that
    a one-line file DIR/FORMAT names."""
    path = os.path.join(validate_dir, fmt)
    if os.path.isfile(path) and not os.access(path, os.X_OK):
        with open(path) as f:
            path = os.path.join(validate_dir, f.read().strip())
    return path if os.path.isfile(path) and os.access(path, os.X_OK) else None


def link_validators(validate_dir, formats, work):
    """A folder with one validator per format under the format's name (a validator learns the
    format from the name it is called by; a few share a script, named in a one-line file)."""
    folder = os.path.join(work, "validators")
    os.mkdir(folder)
    for fmt in formats:
        os.symlink(validator_path(validate_dir, fmt), os.path.join(folder, fmt))
    return folder


MISSING_VALIDATORS = """validators cannot run: %s.
Pass --validate DIR: a folder holding one executable per output format, named after it (DIR/html,
DIR/docx, ...), called as DIR/FORMAT FILE SOURCE, exiting 0 (accepted), 1 (rejected, one line why)
or 2 (could not run). They are kept outside this repository, as an independent set of consumers
of each format; see the top of %s."""


def beside_source(path, work, fmt):
    """A fresh folder that shows what the source's folder holds (as links), so that a consumer
    reading the output from its own folder finds the pictures the document refers to."""
    folder = os.path.join(work, "%d-%s" % (abs(hash(path)), fmt))
    os.mkdir(folder)
    home = os.path.dirname(os.path.abspath(path))
    try:
        names = os.listdir(home)
    except OSError:
        names = []
    for name in names:
        if not name.startswith("varne-output."):
            os.symlink(os.path.join(home, name), os.path.join(folder, name))
    return folder


def check(varne, validate_dir, fmt, path, work):
    source = source_text(path, work)
    # Local pictures are read from the source's folder, as a user converting the file would ask.
    home = os.path.dirname(os.path.abspath(path))
    folder = beside_source(path, work, fmt)
    out = os.path.join(folder, "varne-output." + fmt)
    try:
        convert = subprocess.run([varne, "--from", "gfm", "--to", fmt, "--standalone", "--resource-root", home,
                                  "-o", out, source], capture_output=True, text=True)
        if convert.returncode != 0:
            return "conversion failed (%d): %s" % (convert.returncode, convert.stderr.strip()[:200])
        result = subprocess.run([os.path.join(validate_dir, fmt), out, source], capture_output=True, text=True)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    if result.returncode == 0:
        return None
    if result.returncode == 2:
        raise RuntimeError(result.stdout.strip() or result.stderr.strip())
    return (result.stdout.strip() or result.stderr.strip())[:300]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("varne")
    parser.add_argument("paths", nargs="*")
    parser.add_argument("--validate", default=None,
                        help="the validators' folder: DIR/FORMAT FILE SOURCE for each format (see above)")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--to", action="append", dest="formats")
    parser.add_argument("--verbose", action="store_true", help="also print each accepted document")
    args = parser.parse_intermixed_args()
    if args.validate is None:
        args.validate = default_validate_dir()
    if not os.path.isdir(args.validate):
        print(MISSING_VALIDATORS % ("no folder " + args.validate, sys.argv[0]), file=sys.stderr)
        return 2

    formats = args.formats or subprocess.run([args.varne, "--list-output-formats"], capture_output=True, text=True,
                                             check=True).stdout.split()
    missing = [fmt for fmt in formats if validator_path(args.validate, fmt) is None]
    if missing:
        names = ", ".join(os.path.join(args.validate, fmt) for fmt in missing)
        print(MISSING_VALIDATORS % ("no executable " + names, sys.argv[0]), file=sys.stderr)
        return 2
    docs = list(files_under(args.paths or ["/usr/share/doc", "/usr/lib/node_modules"], [".md"], packed=True))
    failures = {fmt: 0 for fmt in formats}
    with tempfile.TemporaryDirectory(prefix="varne-validate-") as work, \
            concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        validators = link_validators(args.validate, formats, work)
        jobs = {pool.submit(check, args.varne, validators, fmt, doc, work): (fmt, doc)
                for fmt in formats for doc in docs}
        try:
            for job in concurrent.futures.as_completed(jobs):
                fmt, doc = jobs[job]
                why = job.result()
                if why:
                    failures[fmt] += 1
                    print("[%s] %s: %s" % (fmt, doc, why), flush=True)
                elif args.verbose:
                    print("[%s] %s: ok" % (fmt, doc), flush=True)
        except RuntimeError as e:
            print("validators cannot run: %s" % e, file=sys.stderr)
            return 2
    print("== %d documents ==" % len(docs))
    for fmt in formats:
        print("%-12s %d failed" % (fmt, failures[fmt]))
    return 1 if any(failures.values()) else 0


if __name__ == "__main__":
    sys.exit(main())
