#!/usr/bin/env python3
"""Converts every input file of a corpus with the driver and reports each one that fails,
crashes or takes too long: the robustness sweep of a reader over real documents.

    tools/sweep_inputs.py VARNE --from SPEC [--to SPEC ...] [--suffix .html ...]
                          [--timeout SECONDS] [--jobs N] [--resource-root DIR] PATH ...

PATHs are files or directories searched for files ending in one of the suffixes (a gzip-
compressed file `NAME.SUFFIX.gz` counts, and is unpacked first). Each file is converted to
each output (default: gfm, html and plain) with rc 0 expected within the timeout (default 5 s of
processor time, user and system, so that a busy machine does not fail a file; a run that takes six
times the limit in wall time is stopped and counts as a time-out); run it with a sanitizer build of the driver to catch memory faults too. Prints each failure
with its exit code and the first lines of standard error, then the counts; exits 1 when
anything failed. A text input that is not valid UTF-8 is refused by the library with rc 3 and
"input is not valid UTF-8"; such files are listed and counted apart, not as failures.

With --batch VARNE_BATCH (the build's cli/varne_batch), each job converts its files in one
long-lived process instead of one driver run per file, which a sanitizer build needs to sweep
thousands of files in reasonable time; the limit is then on each conversion's own processor time,
and --leak-check looks for leaks after every conversion.
"""

import argparse
import concurrent.futures
import gzip
import os
import subprocess
import sys
import tempfile

import queue

from corpus_files import files_under
from cpu_limited import BatchConverter, run_cpu_limited


NOT_UTF8 = "input is not valid UTF-8"
REFUSED = "not UTF-8, refused: "


def run_one_batched(args, path, converters):
    converter = converters.get()
    failures = []
    try:
        for to in args.to:
            try:
                rc, message, _ = converter.convert(args.fmt, to, path)
            except subprocess.TimeoutExpired:
                failures.append(f"{path} -> {to}: over {args.timeout} s of processor time, or stopped after "
                                f"{6 * args.timeout} s")
                continue
            if rc == 3 and message.startswith(NOT_UTF8):
                failures.append(REFUSED + f"{path} -> {to}: {message.strip()}")
            elif rc != 0:
                failures.append(f"{path} -> {to}: rc {rc}: " + " | ".join(message.strip().splitlines()[:40]))
    finally:
        converters.put(converter)
    return failures


def run_one(args, path, work, converters):
    if converters:
        return run_one_batched(args, path, converters)
    source = path
    if path.endswith(".gz"):
        source = os.path.join(work, path.strip("/").replace("/", "__")[:-3])
        with gzip.open(path, "rb") as src, open(source, "wb") as dst:
            dst.write(src.read())
    failures = []
    for to in args.to:
        cmd = [args.varne, "--from", args.fmt, "--to", to, "-o", os.devnull]
        if args.resource_root:
            cmd += ["--resource-root", args.resource_root]
        cmd.append(source)
        try:
            rc, _, stderr, _ = run_cpu_limited(cmd, args.timeout)
        except subprocess.TimeoutExpired:
            failures.append(f"{path} -> {to}: over {args.timeout} s of processor time, or stopped after "
                            f"{6 * args.timeout} s")
            continue
        if rc != 0:
            err = stderr.decode("utf-8", "replace").strip().splitlines()[:3]
            if rc == 3 and err and err[0].startswith("varne: " + NOT_UTF8):
                failures.append(REFUSED + f"{path} -> {to}: {err[0]}")
            else:
                failures.append(f"{path} -> {to}: rc {rc}: " + " | ".join(err))
    return failures


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("varne")
    p.add_argument("--from", dest="fmt", required=True)
    p.add_argument("--to", action="append")
    p.add_argument("--suffix", action="append")
    p.add_argument("--timeout", type=float, default=5.0)
    p.add_argument("--jobs", type=int, default=2)
    p.add_argument("--resource-root")
    p.add_argument("--batch", metavar="VARNE_BATCH")
    p.add_argument("--leak-check", action="store_true")
    p.add_argument("paths", nargs="+")
    args = p.parse_args()
    args.to = args.to or ["gfm", "html", "plain"]
    suffixes = args.suffix or ["." + args.fmt.split("+")[0].split("-")[0]]
    files = list(files_under(args.paths, suffixes, packed=True))
    failed = 0
    refused = 0
    converters = None
    if args.batch:
        options = ["--resource-root", args.resource_root] if args.resource_root else []
        options += ["--leak-check"] if args.leak_check else []
        converters = queue.Queue()
        for _ in range(args.jobs):
            converters.put(BatchConverter(args.batch, options, args.timeout))
    with tempfile.TemporaryDirectory() as work, concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for failures in pool.map(lambda f: run_one(args, f, work, converters), files):
            if failures and all(line.startswith(REFUSED) for line in failures):
                refused += 1
                print(failures[0], flush=True)
            elif failures:
                failed += 1
                for line in failures:
                    print(line, flush=True)
    while converters and not converters.empty():
        rc, message = converters.get().close()
        if rc != 0:
            failed += 1
            print(f"a batch process ended with rc {rc}: {message}", flush=True)
    print(f"{len(files) - failed - refused} of {len(files)} inputs converted to {', '.join(args.to)}"
          + (f"; {refused} refused as not UTF-8" if refused else ""))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
