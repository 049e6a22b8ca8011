#!/usr/bin/env python3
"""Round-trips the examples of CommonMark's (or GFM's) example suite through varne and compares.

Each example is read by varne and written back in the same dialect; an independent renderer
(cmark, or cmark-gfm with the GFM extensions) then renders both the original example and our
output to HTML. The two renderings must agree up to white space between tags.

    tools/check_markdown_examples.py EXAMPLES.txt build/cli/varne [commonmark|gfm]

EXAMPLES.txt is the example suite as CommonMark and cmark-gfm ship it (examples fenced by 32
backticks and the word "example"). Prints every difference and a count; exits 0.
"""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gen_commonmark_examples import examples as suite_examples  # noqa: E402

RENDERERS = {
    "commonmark": ["cmark", "--unsafe"],
    "gfm": ["cmark-gfm", "--unsafe", "-e", "table", "-e", "strikethrough", "-e", "autolink", "-e", "tasklist"],
}


def examples(text):
    for number, section, markdown, _html in suite_examples(text):
        yield number, section, markdown.replace("\u2192", "\t")


def run(command, text):
    done = subprocess.run(command, input=text.encode(), capture_output=True, timeout=30)
    return done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")


def normalized(html):
    return re.sub(r">\s+<", "><", re.sub(r"\s+", " ", html)).strip()


def main():
    suite, varne = sys.argv[1], sys.argv[2]
    dialect = sys.argv[3] if len(sys.argv) > 3 else "commonmark"
    render = RENDERERS[dialect]
    with open(suite, encoding="utf-8") as f:
        cases = list(examples(f.read()))
    differ = 0
    for number, section, markdown in cases:
        rc, ours, err = run([varne, "--from", dialect, "--to", dialect], markdown)
        if rc != 0:
            differ += 1
            print(f"#{number} [{section}] varne failed ({rc}): {err}")
            continue
        expected = run(render, markdown)[1]
        actual = run(render, ours)[1]
        if normalized(expected) != normalized(actual):
            differ += 1
            print(f"#{number} [{section}]\n--- input\n{markdown}--- written\n{ours}"
                  f"--- rendered from the input\n{expected}--- rendered from what we wrote\n{actual}")
    print(f"{differ} of {len(cases)} examples differ")


if __name__ == "__main__":
    main()
