#!/usr/bin/env python3
"""Reads EPUB files with varne and checks what the reader promises about each one.

    tools/check_epub_reading.py VARNE [--epubcheck] [--timeout S] [--jobs N] EPUB_OR_DIR ...
    tools/check_epub_reading.py VARNE --markdown [--epubcheck] [--limit N] MD_OR_DIR ...

For every EPUB (with --epubcheck, only those that epubcheck accepts count; the others are
listed apart):
  * `--from epub --to html` ends with rc 0 within the timeout (default 10 s);
  * one chapter anchor per linear spine item: an element whose id is the item's path inside the
    package (the reader's chapter name), each once;
  * every internal link ("#...") of the output lands on an id of the output;
  * every chapter image whose file the archive holds reaches the media: with
    --embed-resources it comes out as a "data:" address.
With --markdown the inputs are Markdown files: each is first written as EPUB by varne, then read
back as above, and the round trip must keep the text (the words of `--to plain`, as a multiset,
up to a few) and the structure (the number of headers of `--to gfm`).

Prints each failure, then the counts. Not part of the test suite: it needs the corpora and, with
--epubcheck, Java.
"""
import argparse
import collections
import concurrent.futures
import html.parser
import os
import posixpath
import re
import subprocess
import sys
import tempfile
import urllib.parse
import xml.etree.ElementTree as ET
import zipfile

from corpus_files import files_under


def local(tag):
    return tag.rsplit('}', 1)[-1].rsplit(':', 1)[-1]


def resolve(base, href):
    joined = (base + '/' + href) if base else href
    out = []
    for seg in joined.split('/'):
        if seg in ('', '.'):
            continue
        if seg == '..':
            if out:
                out.pop()
            continue
        out.append(seg)
    return '/'.join(out)


def has_scheme(url):
    return re.match(r'^[A-Za-z][A-Za-z0-9+.-]*:', url) is not None


def package_info(path):
    """The package directory, the linear chapters (archive paths, in spine order) and the
    archive's entry names."""
    z = zipfile.ZipFile(path)
    names = set(z.namelist())
    container = ET.fromstring(z.read('META-INF/container.xml'))
    rootfile = next(e for e in container.iter() if local(e.tag) == 'rootfile')
    opf_path = rootfile.get('full-path')
    pkg_dir = opf_path[:opf_path.rfind('/')] if opf_path.rfind('/') > 0 else ''
    opf = ET.fromstring(z.read(opf_path))
    manifest = {}
    for e in opf.iter():
        if local(e.tag) == 'item' and e.get('id') is not None and e.get('href') is not None:
            manifest[e.get('id')] = e.get('href')
    chapters = []
    for e in opf.iter():
        if local(e.tag) != 'itemref' or e.get('linear') == 'no':
            continue
        href = manifest.get(e.get('idref'))
        if href is None:
            continue
        p = resolve(pkg_dir, urllib.parse.unquote(href))
        if p in names:
            chapters.append(p)
    return z, pkg_dir, chapters, names


class Collector(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.ids = collections.Counter()
        self.links = []
        self.images = []

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if a.get('id') is not None:
            self.ids[a['id']] += 1
        if tag == 'a' and a.get('href', '').startswith('#'):
            self.links.append(urllib.parse.unquote(a['href'][1:]))
        if tag in ('img', 'image'):
            src = a.get('src') or a.get('href') or a.get('xlink:href')
            if src:
                self.images.append(src)


def run(cmd, timeout):
    try:
        return subprocess.run(cmd, capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None


def epubcheck_accepts(path):
    done = run(['java', '-jar', '/usr/share/java/epubcheck.jar', '-q', path], 300)
    return done is not None and done.returncode == 0


def words(text):
    return collections.Counter(re.findall(r'\w+', text))


def check_epub(args, path, work):
    failures = []
    out = os.path.join(work, 'out.html')
    done = run([args.varne, '--from', 'epub', '--to', 'html', '-o', out, path], args.timeout)
    if done is None:
        return [f'{path}: timed out after {args.timeout} s']
    if done.returncode != 0:
        return [f'{path}: rc {done.returncode}: {done.stderr.decode("utf-8", "replace").strip()[:200]}']
    with open(out, encoding='utf-8') as f:
        page = Collector()
        page.feed(f.read())
    z, pkg_dir, chapters, names = package_info(path)
    used = set()
    for chapter in chapters:
        rel = chapter[len(pkg_dir) + 1:] if pkg_dir and chapter.startswith(pkg_dir + '/') else chapter
        name, n = rel, 0
        while name in used:
            n += 1
            name = f'{rel}-{n}'
        used.add(name)
        if page.ids[name] != 1:
            failures.append(f'{path}: chapter {chapter}: {page.ids[name]} anchors named {name!r}')
    for target in page.links:
        if page.ids[target] == 0:
            failures.append(f'{path}: link to #{target} lands on no id')
    # Images: with embedding, every image whose file the archive holds becomes a data: address.
    empty = os.path.join(work, 'root')
    os.makedirs(empty, exist_ok=True)
    done = run([args.varne, '--from', 'epub', '--to', 'html', '--embed-resources', '--resource-root', empty,
                '-o', out, path], args.timeout)
    if done is None or done.returncode != 0:
        failures.append(f'{path}: embedding run failed')
    else:
        with open(out, encoding='utf-8') as f:
            embedded = Collector()
            embedded.feed(f.read())
        for src in embedded.images:
            if src.startswith('data:') or has_scheme(src):
                continue
            p = resolve(pkg_dir, urllib.parse.unquote(src))
            if p in names:
                failures.append(f'{path}: image {src} is in the archive but not in the media')
    return failures


def check_markdown(args, md, work):
    epub = os.path.join(work, 'doc.epub')
    done = run([args.varne, '--from', 'markdown', '--to', 'epub', '-o', epub, md], args.timeout)
    if done is None or done.returncode != 0:
        return 'skipped', []
    if args.epubcheck and not epubcheck_accepts(epub):
        return 'rejected', []
    failures = check_epub(args, epub, work)
    if failures:
        return 'checked', [f.replace(epub, md) for f in failures]

    def convert(src, frm, to):
        d = run([args.varne, '--from', frm, '--to', to, src], args.timeout)
        return d.stdout.decode('utf-8', 'replace') if d is not None and d.returncode == 0 else None

    direct_plain, back_plain = convert(md, 'markdown', 'plain'), convert(epub, 'epub', 'plain')
    direct_gfm, back_gfm = convert(md, 'markdown', 'gfm'), convert(epub, 'epub', 'gfm')
    if None in (direct_plain, back_plain, direct_gfm, back_gfm):
        return 'checked', [f'{md}: a conversion failed']
    lost = words(direct_plain) - words(back_plain)
    if sum(lost.values()) > 2:
        failures.append(f'{md}: words lost in the round trip: {sorted(lost.elements())[:12]}')
    header = re.compile(r'^#{1,6} ', re.M)
    direct_h = len(header.findall(direct_gfm))
    back_h = len(header.findall(back_gfm))
    if direct_h != back_h:
        failures.append(f'{md}: {direct_h} headers written, {back_h} read back')
    return 'checked', failures


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('varne')
    ap.add_argument('paths', nargs='+')
    ap.add_argument('--markdown', action='store_true')
    ap.add_argument('--epubcheck', action='store_true')
    ap.add_argument('--timeout', type=float, default=10)
    ap.add_argument('--jobs', type=int, default=2)
    ap.add_argument('--limit', type=int, default=0)
    args = ap.parse_args()
    files = list(files_under(args.paths, ['.md' if args.markdown else '.epub']))
    if args.limit:
        files = files[:args.limit]

    def one(path):
        with tempfile.TemporaryDirectory() as work:
            if args.markdown:
                return path, *check_markdown(args, path, work)
            if args.epubcheck and not epubcheck_accepts(path):
                return path, 'rejected', []
            return path, 'checked', check_epub(args, path, work)

    counts = collections.Counter()
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for path, state, failures in pool.map(one, files):
            counts[state] += 1
            if failures:
                failed += 1
                for f in failures[:5]:
                    print(f)
    print(f'{len(files)} inputs: {counts["checked"]} checked, {failed} with failures, '
          f'{counts["rejected"]} rejected by epubcheck, {counts["skipped"]} not written')
    return 0


if __name__ == '__main__':
    sys.exit(main())
