#!/usr/bin/env python3
"""Round-trips real Markdown files through varne and checks the result two ways.

For each file and each dialect (gfm with cmark-gfm, commonmark with cmark):
  * idempotence: `varne --from D --to D` applied to its own output gives the same text again;
  * rendering: the independent renderer turns the input and our output into the same HTML, up
    to white space between and inside tags.

    tools/check_markdown_corpus.py build/cli/varne [options] [FILE_OR_DIR ...]

Without paths it checks every *.md under /usr/share/doc and /usr/lib/node_modules, and every
*.md.gz there (unpacked into a temporary folder). Prints each failing file with a short excerpt
of the first difference, then a summary. Exits 0.

Options:
  --dialect gfm|commonmark   check one dialect only (default: both)
  --jobs N                   parallel files (default 3)
  --minimize N               shrink the first N failures of each kind (by deleting lines, then
                             characters, while the same check still fails) and print them
  --show N                   excerpt length in characters (default 300)

Note anchors are compared without their labels (notes are numbered on output). Renderings that
differ only by empty HTML comments (the separator that keeps two adjacent lists apart), and gfm
files whose only difference is a leading YAML metadata block (read as metadata, not written back
without a template), are counted on their own, not as failures.
"""
import argparse
import concurrent.futures
import gzip
import os
import re
import subprocess
import sys
import tempfile

RENDERERS = {
    "commonmark": ["cmark", "--unsafe"],
    "gfm": ["cmark-gfm", "--unsafe", "-e", "table", "-e", "strikethrough", "-e", "autolink", "-e", "tasklist",
            "-e", "footnotes"],
}
DEFAULT_ROOTS = ["/usr/share/doc", "/usr/lib/node_modules"]


def run(command, data):
    try:
        done = subprocess.run(command, input=data, capture_output=True, timeout=120)
    except subprocess.TimeoutExpired:
        return -1, b"", b"timeout"
    return done.returncode, done.stdout, done.stderr


def normalized(html):
    html = html.decode("utf-8", "replace")
    return re.sub(r">\s+<", "><", re.sub(r"\s+", " ", html)).strip()


def without_empty_comments(html):
    return re.sub(r"<!--\s*-->", "", html)


def without_note_labels(html):
    """Note anchors named after their labels ("fn-python") and after their numbers ("fn-1") alike."""
    return re.sub(r'(["#]fn(?:ref)?-)[^"]*"', r'\1"', html)


def without_front_matter(data):
    """The text after a YAML metadata block at its start, or None when it has none."""
    match = re.match(rb"---[ \t]*\r?\n(?:.*?\r?\n)?(?:---|\.\.\.)[ \t]*(?:\r?\n|$)", data, re.S)
    return data[match.end():] if match else None


def check(varne, dialect, data):
    """The failing check's name ('error', 'unstable', 'render') with details, or None."""
    convert = [varne, "--from", dialect, "--to", dialect]
    rc, first, err = run(convert, data)
    if rc != 0:
        return "error", f"varne failed ({rc}): {err.decode('utf-8', 'replace').strip()}"
    rc, second, err = run(convert, first)
    if rc != 0:
        return "error", f"varne failed on its own output ({rc}): {err.decode('utf-8', 'replace').strip()}"
    expected = without_note_labels(normalized(run(RENDERERS[dialect], data)[1]))
    actual = without_note_labels(normalized(run(RENDERERS[dialect], first)[1]))
    if expected != actual:
        body = without_front_matter(data) if dialect == "gfm" else None
        if body is not None:
            # The metadata block is read as metadata and not written back without a template.
            expected = without_note_labels(normalized(run(RENDERERS[dialect], body)[1]))
        if expected == actual:
            kind = "metadata"
        elif without_empty_comments(expected) == without_empty_comments(actual):
            kind = "separator"
        else:
            kind = "render"
        return kind, (expected, actual, first)
    if second != first:
        return "unstable", (first, second)
    return None


def first_difference(a, b, width):
    i = 0
    while i < min(len(a), len(b)) and a[i] == b[i]:
        i += 1
    start = max(0, i - width // 3)
    return a[start:start + width], b[start:start + width]


def describe(kind, details, width):
    if kind == "error":
        return details
    if kind in ("render", "separator", "metadata"):
        expected, actual, _ = details
        e, a = first_difference(expected, actual, width)
        return f"    input renders  : {e!r}\n    output renders : {a!r}"
    first, second = details
    f, s = first_difference(first.decode("utf-8", "replace"), second.decode("utf-8", "replace"), width)
    return f"    first output : {f!r}\n    second output: {s!r}"


def minimize(varne, dialect, data, kind):
    """Deletes runs of lines, then of characters, while the same check keeps failing."""
    def fails(candidate):
        try:
            candidate.decode("utf-8")
        except UnicodeDecodeError:
            return False
        result = check(varne, dialect, candidate)
        return result is not None and result[0] == kind

    def shrink(units):
        piece = max(len(units) // 2, 1)
        while True:
            pos = 0
            while pos + piece <= len(units):
                candidate = units[:pos] + units[pos + piece:]
                if candidate and fails(b"".join(candidate)):
                    units = candidate
                else:
                    pos += piece
            if piece == 1:
                return units
            piece //= 2

    lines = shrink(data.splitlines(keepends=True))
    text = b"".join(lines).decode("utf-8")
    chars = shrink([c.encode("utf-8") for c in text])
    return b"".join(chars)


def collect(paths, scratch):
    files = []
    for root in paths:
        if os.path.isfile(root):
            files.append(root)
            continue
        for folder, _, names in os.walk(root):
            for name in sorted(names):
                path = os.path.join(folder, name)
                if name.endswith(".md"):
                    files.append(path)
                elif name.endswith(".md.gz"):
                    target = os.path.join(scratch, path.strip("/").replace("/", "__")[:-3])
                    try:
                        with gzip.open(path, "rb") as f, open(target, "wb") as out:
                            out.write(f.read())
                        files.append(target)
                    except OSError:
                        pass
    return sorted(set(files))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("varne")
    parser.add_argument("paths", nargs="*")
    parser.add_argument("--dialect", choices=sorted(RENDERERS), action="append")
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--minimize", type=int, default=0)
    parser.add_argument("--show", type=int, default=300)
    args = parser.parse_intermixed_args()
    dialects = args.dialect or ["gfm", "commonmark"]
    scratch = tempfile.mkdtemp(prefix="varne-corpus-")
    roots = args.paths or [p for p in DEFAULT_ROOTS if os.path.exists(p)]
    files = collect(roots, scratch)
    contents = {}
    for path in files:
        with open(path, "rb") as f:
            data = f.read()
        try:
            data.decode("utf-8")
        except UnicodeDecodeError:
            continue  # not UTF-8: not a Markdown text varne takes
        contents[path] = data

    summary = {}
    failures = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        jobs = {pool.submit(check, args.varne, d, data): (d, path) for path, data in contents.items() for d in dialects}
        for job in concurrent.futures.as_completed(jobs):
            dialect, path = jobs[job]
            result = job.result()
            kind = result[0] if result else "ok"
            summary[(dialect, kind)] = summary.get((dialect, kind), 0) + 1
            if result:
                failures.append((dialect, path, kind, result[1]))

    failures.sort()
    for dialect, path, kind, details in failures:
        print(f"[{dialect}] {kind}: {path}\n{describe(kind, details, args.show)}")

    if args.minimize:
        print("\n== minimal inputs ==")
        taken = {}
        for dialect, path, kind, _ in failures:
            if kind in ("separator", "metadata") or taken.get((dialect, kind), 0) >= args.minimize:
                continue
            taken[(dialect, kind)] = taken.get((dialect, kind), 0) + 1
            small = minimize(args.varne, dialect, contents[path], kind)
            result = check(args.varne, dialect, small)
            print(f"[{dialect}] {kind} from {path}: {small.decode('utf-8')!r}")
            if result:
                print(describe(result[0], result[1], args.show))
                if result[0] in ("render", "separator", "metadata"):
                    print(f"    we wrote       : {result[1][2].decode('utf-8', 'replace')!r}")

    print(f"\n== summary: {len(contents)} files ==")
    for dialect in dialects:
        counts = {kind: summary.get((dialect, kind), 0)
                  for kind in ("ok", "render", "unstable", "separator", "metadata", "error")}
        print(f"{dialect:10} ok {counts['ok']}, renders differently {counts['render']}, "
              f"second pass differs {counts['unstable']}, differs only by the list separator {counts['separator']}, "
              f"only by the metadata block {counts['metadata']}, errors {counts['error']}")


if __name__ == "__main__":
    sys.exit(main())
