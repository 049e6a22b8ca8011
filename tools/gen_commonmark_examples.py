#!/usr/bin/env python3
"""Extracts CommonMark's example suite into tests/data/commonmark.

    tools/gen_commonmark_examples.py spec.txt [tests/data/commonmark/examples.txt]

spec.txt is CommonMark's reference text as the npm package commonmark-spec ships it. Each example
is kept in the form spec.txt gives it: a line of 32 backticks and "example", here followed by the
example's number and the title of its section, the Markdown input, a line holding ".", the
expected HTML, and a closing line of 32 backticks. A tab is written as U+2192 in both parts.
"""
import re
import sys

FENCE = "`" * 32


def examples(text):
    pattern = re.compile(r"^`{32} example[^\n]*\n(.*?)^\.\n(.*?)^`{32}$", re.M | re.S)
    headings = [(m.start(), m.group(1)) for m in re.finditer(r"^#+ (.*)$", text, re.M)]
    for number, m in enumerate(pattern.finditer(text), 1):
        section = ""
        for start, title in headings:
            if start > m.start():
                break
            section = title
        yield number, section, m.group(1), m.group(2)


def main():
    source = sys.argv[1]
    target = sys.argv[2] if len(sys.argv) > 2 else "tests/data/commonmark/examples.txt"
    with open(source, encoding="utf-8") as f:
        text = f.read()
    version = re.search(r"^version: '([^']*)'", text, re.M)
    out = [f"CommonMark {version.group(1) if version else ''} examples, extracted by "
           "tools/gen_commonmark_examples.py; licence in LICENSE beside this file.\n"]
    for number, section, markdown, html in examples(text):
        out.append(f"\n{FENCE} example {number} {section}\n{markdown}.\n{html}{FENCE}\n")
    with open(target, "w", encoding="utf-8", newline="\n") as f:
        f.write("".join(out))


if __name__ == "__main__":
    main()
