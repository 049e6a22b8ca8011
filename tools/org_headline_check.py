#!/usr/bin/env python3
"""Compares the headline lists of Org files as Emacs's org-element reads them with the Org
reader's, through the driver's HTML output: (level, title) per headline, in order.

    tools/org_headline_check.py VARNE FILE.org ...

Emacs's side is the text of each title's objects: link descriptions (a link without one gives
its target), code and verbatim values, entities as characters; LaTeX fragments, which the
reader keeps as raw LaTeX that HTML output leaves out, are left out. Titles are compared by
their letters and digits only, so that markup characters do not count; levels past 6 are
compared as 6. TODO/DONE keywords and tags are left out on both sides. Needs emacs on PATH; not
part of the test suite (slow). Prints each file's differences and the counts; exits 1 on any.
"""

import html
import re
import subprocess
import sys
import tempfile

ELISP = r"""
(require 'org)
(require 'org-element)
(defun varne-title-text (objects)
  "The text a reader sees in title OBJECTS: link descriptions (or their target when they have
none), code and verbatim values, entities as characters; LaTeX fragments left out."
  (mapconcat
   (lambda (o)
     (cond ((stringp o) o)
           ((eq (org-element-type o) 'link)
            (if (org-element-contents o) (varne-title-text (org-element-contents o))
              (or (org-element-property :raw-link o) "")))
           ((eq (org-element-type o) 'latex-fragment) "")
           ((eq (org-element-type o) 'entity) (or (org-element-property :utf-8 o) ""))
           ((org-element-contents o) (varne-title-text (org-element-contents o)))
           (t (let ((v (org-element-property :value o))) (if (stringp v) v "")))))
   objects ""))
(let ((file (car command-line-args-left)))
  (with-temp-buffer
    (insert-file-contents file)
    (org-mode)
    (org-element-map (org-element-parse-buffer) 'headline
      (lambda (h)
        (princ (format "%d\t%s\n" (org-element-property :level h)
                       (replace-regexp-in-string
                        "\n" " " (varne-title-text (org-element-property :title h)))))))))
"""


def key(text):
    return "".join(c for c in text if c.isalnum()).lower()


def emacs_headlines(path, script):
    out = subprocess.run(["emacs", "--batch", "-Q", "-l", script, path], capture_output=True, text=True,
                         check=True).stdout
    result = []
    for line in out.splitlines():
        level, _, title = line.partition("\t")
        result.append((min(int(level), 6), key(title)))
    return result


HEAD = re.compile(r"<h([1-6])[^>]*>(.*?)</h\1>", re.S)
KEYWORD = re.compile(r'<span class="(todo|done) (TODO|DONE)">(TODO|DONE)</span>')
TAG = re.compile(r'<span class="tag".*?</span></span>', re.S)
# Inline and display math: LaTeX fragments, which Emacs's side leaves out too.
MATH = re.compile(r'<span\s+class="math (?:inline|display)">.*?</span>', re.S)


def our_headlines(varne, path):
    data = open(path, "rb").read()
    out = subprocess.run([varne, "--from", "org", "--to", "html"], input=data, capture_output=True,
                         check=True).stdout.decode()
    result = []
    for level, inner in HEAD.findall(out):
        inner = MATH.sub("", TAG.sub("", KEYWORD.sub("", inner)))
        inner = html.unescape(re.sub(r"<[^>]*>", "", inner))
        result.append((int(level), key(inner)))
    return result


def main():
    varne, files = sys.argv[1], sys.argv[2:]
    with tempfile.NamedTemporaryFile("w", suffix=".el", delete=False) as f:
        f.write(ELISP)
        script = f.name
    same = differ = 0
    for path in files:
        theirs = emacs_headlines(path, script)
        ours = our_headlines(varne, path)
        if theirs == ours:
            same += 1
            print(f"same  {path}: {len(ours)} headlines")
            continue
        differ += 1
        print(f"DIFF  {path}: emacs {len(theirs)}, ours {len(ours)}")
        shown = 0
        for i in range(max(len(theirs), len(ours))):
            a = theirs[i] if i < len(theirs) else None
            b = ours[i] if i < len(ours) else None
            if a != b:
                print(f"   #{i}: emacs {a}  ours {b}")
                shown += 1
                if shown == 5:
                    break
    print(f"{same} files with equal headline lists, {differ} with differences")
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
