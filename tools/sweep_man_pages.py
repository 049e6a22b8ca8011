#!/usr/bin/env python3
"""Sweeps the man reader over installed manual pages and compares a sample with mandoc and groff.

    tools/sweep_man_pages.py VARNE [--root /usr/share/man] [--jobs 2] [--timeout 5] [--sample N]
    tools/sweep_man_pages.py VARNE --compare N [--seed S] [--root DIR] [--min-coverage 95]

Both modes take --select REGEX: only pages whose text matches the regular expression (as bytes,
multi-line), for example '^\.als' for the pages that define macro aliases. --sample N sweeps N
pages drawn with the seed instead of every page.

Sweep (the default): every page file under the root (every section and language; symbolic
links are counted and skipped, since they name a page the sweep reads anyway) is unpacked when
it is gzip-compressed and converted to html, with rc 0 expected within the timeout (processor
time, so that a busy machine does not fail a page); run it with the sanitizer build's driver. A
page that holds a ".TS" request must give a table. Pages that are not UTF-8 are converted too;
the driver refuses them, and they are counted apart. Prints each failure, then the counts; exits 1 on a failure.
With --batch VARNE_BATCH (the build's cli/varne_batch) each job converts its pages in one
long-lived process, which a sanitizer build needs to sweep every page in reasonable time; the
limit is then on each conversion's own processor time, and --leak-check looks for leaks after
every conversion.

Compare: N pages drawn (with the seed) from sections 1 to 8 outside the language folders, mdoc
pages and ".so" stubs left out. For each page the section and subsection titles must equal those
of `mandoc -T tree` (compared as their runs of letters and digits), and the words of the plain
output must hold at least --min-coverage percent of the words of `groff -man -Tutf8` (the
header and footer lines left out). Every tag of an indented paragraph (".IP") that mandoc shows
must begin a line of the plain output (compared as runs of letters and digits; tags without any,
such as bullets, are not looked for). Prints each page that differs, then the counts.

With --baseline VARNE_BEFORE (another build's driver) the comparison also runs that build: it
reports the ".IP" tags each build shows over the pages drawn, and, over the pages whose plain
output differs between the builds (the others are not compared again), the words of groff each
keeps, the titles and the coverage; it prints every page on which the build under test keeps
fewer words or shows fewer tags.
"""

import argparse
import concurrent.futures
import gzip
import html
import os
import random
import re
import subprocess
import sys
import tempfile

import queue

from cpu_limited import BatchConverter, run_cpu_limited

WORD = re.compile(r"\w+", re.UNICODE)


def page_files(root):
    links = 0
    files = []
    for folder, _, names in os.walk(root):
        for name in sorted(names):
            path = os.path.join(folder, name)
            if os.path.islink(path):
                links += 1
            elif os.path.isfile(path):
                files.append(path)
    return files, links


def page_bytes(path):
    with (gzip.open(path, "rb") if path.endswith(".gz") else open(path, "rb")) as f:
        return f.read()


class Run:
    def __init__(self, returncode, stdout, stderr, cpu):
        self.returncode, self.stdout, self.stderr, self.cpu = returncode, stdout, stderr, cpu


def run_varne(varne, data, to, timeout):
    """Converts the page, with the limit on the processor time the driver takes."""
    with tempfile.NamedTemporaryFile(suffix=".man") as src:
        src.write(data)
        src.flush()
        rc, out, err, cpu = run_cpu_limited([varne, "--from", "man", "--to", to, src.name], timeout)
        return Run(rc, out, err, cpu)


def run_batched(converters, path):
    """Converts the page in one of the long-lived batch processes."""
    converter = converters.get()
    try:
        with tempfile.NamedTemporaryFile(suffix=".html") as out:
            rc, message, cpu = converter.convert("man", "html", path, out.name)
            return Run(rc, out.read() if rc == 0 else b"", message.encode(), cpu)
    finally:
        converters.put(converter)


def sweep_one(args, path):
    data = page_bytes(path)
    try:
        utf8 = True
        data.decode("utf-8")
    except UnicodeDecodeError:
        utf8 = False
    try:
        if args.converters:
            done = run_batched(args.converters, path)
        else:
            done = run_varne(args.varne, data, "html", args.timeout)
    except subprocess.TimeoutExpired:
        return "fail", f"{path}: over {args.timeout} s of processor time, or stopped after {6 * args.timeout} s"
    except OSError as e:
        return "fail", f"{path}: driver did not run: {e}"
    if done.returncode != 0:
        err = " | ".join(done.stderr.decode("utf-8", "replace").strip().splitlines()[:3])
        if not utf8:
            return "not-utf8", f"{path}: not UTF-8, refused: rc {done.returncode}: {err}"
        return "fail", f"{path}: rc {done.returncode}: {err}"
    if re.search(rb"^[.'][ \t]*TS", data, re.M):
        out = done.stdout
        if b"<table" not in out:
            return "no-table", f"{path}: has .TS but gives no table"
        return "table", None
    return "ok", None


def selected(args, files):
    if not args.select:
        return files
    pattern = re.compile(args.select.encode(), re.M)
    return [path for path in files if pattern.search(page_bytes(path))]


def sweep(args):
    files, links = page_files(args.root)
    files = selected(args, files)
    if args.sample:
        files = sorted(random.Random(args.seed).sample(files, min(args.sample, len(files))))
    counts = {"ok": 0, "table": 0, "fail": 0, "not-utf8": 0, "no-table": 0}
    args.converters = None
    if args.batch:
        args.converters = queue.Queue()
        for _ in range(args.jobs):
            args.converters.put(BatchConverter(args.batch, ["--leak-check"] if args.leak_check else [], args.timeout))
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for done, (kind, message) in enumerate(pool.map(lambda p: sweep_one(args, p), files), 1):
            counts[kind] += 1
            if message:
                print(message, flush=True)
            if done % 100 == 0:
                print(f"... {done} of {len(files)}", file=sys.stderr, flush=True)
    while args.converters and not args.converters.empty():
        rc, message = args.converters.get().close()
        if rc != 0:
            counts["fail"] += 1
            print(f"a batch process ended with rc {rc}: {message}", flush=True)
    print(f"pages {len(files)} (symbolic links skipped {links}): converted {counts['ok'] + counts['table']} "
          f"(with tables {counts['table']}), failed {counts['fail']}, .TS without a table {counts['no-table']}, "
          f"not UTF-8 {counts['not-utf8']}")
    return 0 if counts["fail"] == 0 and counts["no-table"] == 0 else 1


def words(text):
    return set(WORD.findall(text))


def title_key(text):
    return " ".join(WORD.findall(text)).lower()


# mandoc keeps the escapes of its text nodes; drop fonts and sizes, read the common ones.
ESCAPES = [(re.compile(r"\\f(\[[^\]]*\]|\(..|.)"), ""), (re.compile(r"\\s[-+]?\d"), ""),
           (re.compile(r"\\[ABDLNRXZbhlovw]'[^']*'"), ""),
           (re.compile(r"\\\(em|\\\[em\]"), "\u2014"), (re.compile(r"\\[-&e|^]"), lambda m: "-" if m.group(0) == "\\-" else ""),
           (re.compile(r"\\\*\(..|\\\*\[[^\]]*\]|\\\*."), ""),
           # Other special characters (bullets, quotes) and escaped blanks are no letters.
           (re.compile(r"\\\(..|\\\[[^\]]*\]|\\[ ~0tce]"), " ")]


def mandoc_titles(path):
    done = subprocess.run(["mandoc", "-T", "tree", path], capture_output=True, timeout=30)
    titles = []
    lines = done.stdout.decode("utf-8", "replace").splitlines()
    i = 0
    while i < len(lines):
        m = re.match(r"^( *)S[HS] \(head\)", lines[i])
        if not m:
            i += 1
            continue
        indent = len(m.group(1))
        parts = []
        i += 1
        while i < len(lines) and len(lines[i]) - len(lines[i].lstrip(" ")) > indent:
            t = re.match(r"^ *(.*) \(text\)", lines[i])
            if t:
                parts.append(t.group(1))
            i += 1
        text = " ".join(parts)
        for pattern, repl in ESCAPES:
            text = pattern.sub(repl, text)
        titles.append(title_key(text))
    return titles


def varne_titles(html_text):
    titles = []
    for m in re.finditer(r"<h([12])[^>]*>(.*?)</h\1>", html_text, re.S):
        titles.append(title_key(html.unescape(re.sub(r"<[^>]+>", "", m.group(2)))))
    return titles


def groff_words(path):
    data = page_bytes(path)
    done = subprocess.run(["groff", "-Kutf8", "-man", "-t", "-Tutf8", "-P-cbou", "-rHY=0", "-rLL=200n"], input=data,
                          capture_output=True, timeout=60)
    lines = [l for l in done.stdout.decode("utf-8", "replace").splitlines() if l.strip()]
    return words("\n".join(lines[1:-1]))


def mandoc_ip_tags(path):
    """The tag of each ".IP" as mandoc reads it (the first text of its head), as runs of letters
    and digits; tags without any are left out."""
    done = subprocess.run(["mandoc", "-T", "tree", path], capture_output=True, timeout=30)
    lines = done.stdout.decode("utf-8", "replace").splitlines()
    tags = []
    for i, line in enumerate(lines):
        m = re.match(r"^( *)IP \(head\)", line)
        if not m or i + 1 >= len(lines):
            continue
        t = re.match(r"^( *)(.*) \(text\)", lines[i + 1])
        if not t or len(t.group(1)) <= len(m.group(1)):
            continue
        # Thin spaces part the words of a tag as the reader shows them ("\fIi\|\fPz" is i, z).
        text = re.sub(r"\\[|^]", " ", t.group(2))
        for pattern, repl in ESCAPES:
            text = pattern.sub(repl, text)
        key = tuple(WORD.findall(text))
        if key:
            tags.append(key)
    return tags


def shown_tags(tags, plain_text):
    """How many of the tags begin a line of the plain text (each line counted once)."""
    stream = []
    starts = {}
    for line in plain_text.splitlines():
        found = WORD.findall(line)
        if found:
            starts.setdefault(found[0], []).append(len(stream))
        stream.extend(found)
    needed = {}
    for tag in tags:
        needed[tag] = needed.get(tag, 0) + 1
    shown = 0
    for tag, count in needed.items():
        available = sum(1 for at in starts.get(tag[0], []) if tuple(stream[at:at + len(tag)]) == tag)
        shown += min(count, available)
    return shown


def plain_of(varne, path):
    done = subprocess.run([varne, "--from", "man", "--to", "plain", path], capture_output=True, timeout=60)
    return done.stdout.decode("utf-8", "replace")


def compare_one(args, path):
    data = page_bytes(path)
    with tempfile.NamedTemporaryFile(suffix=".man") as src:
        src.write(data)
        src.flush()
        plain = plain_of(args.varne, src.name)
        before = plain_of(args.baseline, src.name) if args.baseline else None
        tags = mandoc_ip_tags(src.name)
        shown = shown_tags(tags, plain)
        figures = {"pages": 1, "tags": len(tags), "shown": shown}
        problems = []
        if shown < len(tags):
            problems.append(f".IP tags shown {shown} of {len(tags)}")
        if before is not None:
            figures["shown_before"] = shown_tags(tags, before)
            if shown < figures["shown_before"]:
                problems.append(f"shows {shown} .IP tags, the baseline {figures['shown_before']}")
            if plain == before:
                # The same output as the baseline's: its titles and words are the baseline's too.
                return path, None, None, problems, figures
            figures["changed"] = 1
        html_out = subprocess.run([args.varne, "--from", "man", "--to", "html", src.name], capture_output=True,
                                  timeout=60)
        ours = varne_titles(html_out.stdout.decode("utf-8", "replace"))
        theirs = mandoc_titles(src.name)
    if ours != theirs:
        problems.append(f"titles differ: ours {ours} mandoc {theirs}")
    reference = groff_words(path)
    got = words(plain)
    coverage = 100.0 if not reference else 100.0 * len(reference & got) / len(reference)
    if coverage < args.min_coverage:
        missing = sorted(reference - got)[:12]
        problems.append(f"word coverage {coverage:.1f} % (missing e.g. {missing})")
    figures.update(words=len(reference), kept=len(reference & got))
    if before is not None:
        kept_before = len(reference & words(before))
        figures["kept_before"] = kept_before
        if figures["kept"] < kept_before:
            lost = sorted((reference & words(before)) - got)[:12]
            problems.append(f"keeps {figures['kept']} words of groff's, the baseline {kept_before} (lost e.g. {lost})")
    return path, ours == theirs, coverage, problems, figures


def compare(args):
    candidates = []
    for section in range(1, 9):
        folder = os.path.join(args.root, f"man{section}")
        files, _ = page_files(folder) if os.path.isdir(folder) else ([], 0)
        for path in files:
            data = page_bytes(path)
            if re.search(rb"^\.Dd", data, re.M) or re.match(rb"\s*\.so ", data):
                continue
            candidates.append(path)
    candidates = selected(args, candidates)
    rng = random.Random(args.seed)
    sample = rng.sample(candidates, min(args.compare, len(candidates)))
    checked = 0
    titles_equal = 0
    covered = 0
    totals = {}
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for done, (path, same, coverage, problems, figures) in enumerate(
                pool.map(lambda p: compare_one(args, p), sorted(sample)), 1):
            if same is not None:
                checked += 1
                titles_equal += same
                covered += coverage >= args.min_coverage
            for key, value in figures.items():
                totals[key] = totals.get(key, 0) + value
            for p in problems:
                print(f"{path}: {p}", flush=True)
            if done % 500 == 0:
                print(f"... {done} of {len(sample)}", file=sys.stderr, flush=True)
    n = len(sample)
    which = "pages" if not args.baseline else f"pages whose output differs from the baseline's ({checked})"
    print(f"sample {n} of {len(candidates)} pages; of the {which}: titles equal {titles_equal}, "
          f"word coverage >= {args.min_coverage:g} % {covered}")
    print(f"words of groff kept {totals.get('kept', 0)} of {totals.get('words', 0)}, "
          f".IP tags shown {totals.get('shown', 0)} of {totals.get('tags', 0)}")
    if args.baseline:
        print(f"baseline: words of groff kept {totals.get('kept_before', 0)}, "
              f".IP tags shown {totals.get('shown_before', 0)}")
    tags_shown = totals.get("shown", 0) == totals.get("tags", 0)
    return 0 if titles_equal == checked and covered == checked and tags_shown else 1


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("varne")
    p.add_argument("--root", default="/usr/share/man")
    p.add_argument("--jobs", type=int, default=2)
    p.add_argument("--timeout", type=float, default=5.0)
    p.add_argument("--compare", type=int, default=0)
    p.add_argument("--batch", metavar="VARNE_BATCH")
    p.add_argument("--leak-check", action="store_true")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--min-coverage", type=float, default=95.0)
    p.add_argument("--sample", type=int, default=0)
    p.add_argument("--select", metavar="REGEX")
    p.add_argument("--baseline", metavar="VARNE_BEFORE")
    args = p.parse_args()
    sys.exit(compare(args) if args.compare else sweep(args))


if __name__ == "__main__":
    main()
