#!/usr/bin/env python3
"""Reads OPML files with varne and checks that every outline becomes one header at its depth.

    tools/check_opml_outlines.py VARNE [OPML_OR_DIR ...]

Without paths it reads /usr/share/liferea/opml (Debian's liferea-data). For each file the
outlines below the body are counted by depth with Python's XML parser, and the headers of
`varne --from opml --to gfm` by level; both counts must agree level by level (outline notes
would add headers of their own, so files with notes are checked only for the total lower bound).
Prints each mismatch, then the counts.
"""
import collections
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET


def outline_depths(path):
    root = ET.parse(path).getroot()
    body = root if root.tag == 'body' else root.find('body')
    depths = collections.Counter()
    notes = False
    stack = [(child, 1) for child in reversed(list(body))] if body is not None else []
    while stack:
        element, depth = stack.pop()
        if element.tag != 'outline':
            continue
        depths[depth] += 1
        notes = notes or element.get('_note') is not None
        stack.extend((child, depth + 1) for child in reversed(list(element)))
    return depths, notes


def header_levels(varne, path):
    done = subprocess.run([varne, '--from', 'opml', '--to', 'gfm', path], capture_output=True, timeout=30)
    if done.returncode != 0:
        return None, done.stderr.decode('utf-8', 'replace').strip()
    levels = collections.Counter()
    in_fence = False
    for line in done.stdout.decode('utf-8').splitlines():
        if line.startswith('```'):
            in_fence = not in_fence
        m = re.match(r'^(#{1,6})(?: |$)', line)
        if m and not in_fence:
            levels[len(m.group(1))] += 1
    return levels, ''


def main():
    varne = sys.argv[1]
    paths = sys.argv[2:] or ['/usr/share/liferea/opml']
    files = []
    for p in paths:
        if os.path.isdir(p):
            files += sorted(os.path.join(p, f) for f in os.listdir(p) if f.endswith('.opml'))
        else:
            files.append(p)
    good = 0
    outlines = 0
    for f in files:
        depths, notes = outline_depths(f)
        outlines += sum(depths.values())
        levels, err = header_levels(varne, f)
        if levels is None:
            print(f'{f}: failed: {err}')
            continue
        if notes:
            ok = sum(levels.values()) >= sum(depths.values())
        else:
            ok = levels == depths
        if ok:
            good += 1
        else:
            print(f'{f}: outlines by depth {dict(depths)}, headers by level {dict(levels)}')
    print(f'{len(files)} files, {outlines} outlines: {good} agree, {len(files) - good} differ')
    return 0 if good == len(files) else 1


if __name__ == '__main__':
    sys.exit(main())
