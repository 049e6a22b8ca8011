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
anything failed.
"""

import argparse
import concurrent.futures
import gzip
import os
import subprocess
import sys
import tempfile
import time


def inputs(paths, suffixes):
    for path in paths:
        if os.path.isfile(path):
            yield path
            continue
        for root, _, files in os.walk(path):
            for name in sorted(files):
                bare = name[:-3] if name.endswith(".gz") else name
                if any(bare.endswith(s) for s in suffixes):
                    yield os.path.join(root, name)


def run_limited(cmd, timeout):
    """Runs the driver; returns (rc, stderr bytes, processor seconds), or None when it was stopped."""
    with tempfile.TemporaryFile() as err:
        proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=err)
        deadline = time.monotonic() + 6 * timeout
        while True:
            pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
            if pid:
                break
            if time.monotonic() > deadline:
                proc.kill()
                os.wait4(proc.pid, 0)
                return None
            time.sleep(0.02)
        err.seek(0)
        return os.waitstatus_to_exitcode(status), err.read(), usage.ru_utime + usage.ru_stime


def run_one(args, path, work):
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
        done = run_limited(cmd, args.timeout)
        if done is None:
            failures.append(f"{path} -> {to}: stopped after {6 * args.timeout} s of wall time")
            continue
        rc, stderr, cpu = done
        if rc != 0:
            err = stderr.decode("utf-8", "replace").strip().splitlines()[:3]
            failures.append(f"{path} -> {to}: rc {rc}: " + " | ".join(err))
        elif cpu > args.timeout:
            failures.append(f"{path} -> {to}: {cpu:.1f} s of processor time, over {args.timeout} s")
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
    p.add_argument("paths", nargs="+")
    args = p.parse_args()
    args.to = args.to or ["gfm", "html", "plain"]
    suffixes = args.suffix or ["." + args.fmt.split("+")[0].split("-")[0]]
    files = list(inputs(args.paths, suffixes))
    failed = 0
    with tempfile.TemporaryDirectory() as work, concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for failures in pool.map(lambda f: run_one(args, f, work), files):
            if failures:
                failed += 1
                for line in failures:
                    print(line, flush=True)
    print(f"{len(files) - failed} of {len(files)} inputs converted to {', '.join(args.to)}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
