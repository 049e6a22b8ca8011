#!/usr/bin/python3
"""Checks the HTML that the driver makes of MediaWiki fixtures: it must parse with html5lib and
run no script.

    tools/check_mediawiki_html.py VARNE PATH ...

A PATH is a .wiki file (one fixture), a directory searched for .wiki files, or a .txt file of one
fixture per line ("\\n" in a line stands for a line feed, lines starting with "#" are skipped).
Each fixture is converted with `VARNE --from mediawiki --to html`, as a fragment and with
--standalone; the output is parsed with html5lib, and the tree must hold no script element, no
event-handler attribute (on...), and no attribute value that is a javascript: or vbscript: URL
or holds one in url(...). Prints each failure, then the counts; exits 1 on any failure. Needs
python3-html5lib. Not part of the test suite.
"""

import os
import re
import subprocess
import sys

import html5lib

SCRIPT_URL = re.compile(r"^(javascript|vbscript):|\((javascript|vbscript):")


def fixtures(paths):
    for path in paths:
        if os.path.isdir(path):
            for root, _, names in os.walk(path):
                for name in sorted(names):
                    if name.endswith(".wiki"):
                        full = os.path.join(root, name)
                        yield full, open(full, "rb").read()
        elif path.endswith(".txt"):
            for number, line in enumerate(open(path, encoding="utf-8").read().split("\n"), 1):
                if line and not line.startswith("#"):
                    yield f"{path}:{number}", line.replace("\\n", "\n").replace("\\t", "\t").encode()
        else:
            yield path, open(path, "rb").read()


def problems(html):
    found = []
    tree = html5lib.parse(html, namespaceHTMLElements=False)
    for element in tree.iter():
        if not isinstance(element.tag, str):
            continue
        if element.tag.lower() == "script":
            found.append("script element")
        for name, value in element.attrib.items():
            if name.lower().startswith("on"):
                found.append(f"attribute {name}")
            squeezed = "".join(c for c in value if ord(c) > 0x20).lower()
            if SCRIPT_URL.search(squeezed):
                found.append(f"script URL in {name}")
    return found


def main():
    varne = sys.argv[1]
    checked = failed = 0
    for name, data in fixtures(sys.argv[2:]):
        for extra in ([], ["--standalone"]):
            checked += 1
            run = subprocess.run([varne, "--from", "mediawiki", "--to", "html"] + extra, input=data,
                                 capture_output=True, timeout=60)
            if run.returncode != 0:
                failed += 1
                print(f"FAILED {name} {extra}: rc {run.returncode}: {run.stderr[:200]!r}")
                continue
            try:
                found = problems(run.stdout.decode("utf-8"))
            except Exception as e:  # html5lib never rejects a document; anything here is a fault
                found = [f"html5lib: {e}"]
            if found:
                failed += 1
                print(f"SCRIPT {name} {extra}: {', '.join(found)}")
    print(f"{checked} outputs checked, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
