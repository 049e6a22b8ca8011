#!/usr/bin/env python3
"""Compares the TeX math parser's acceptance of formulas with KaTeX's.

Every formula the parser accepts should also be accepted by KaTeX, an independent renderer;
formulas KaTeX accepts and the parser refuses are listed too, for classification against the
parser's documented restrictions.

Usage:
  (cd /tmp/katex && npm install katex)
  cmake --build build --target math_parse_check
  tools/check_math_katex.py --build build --katex /tmp/katex/node_modules/katex [FORMULA_FILE ...]

A formula file holds one formula per line; without files a built-in sample is checked. The
parser side runs build/tests/varne-math/math_parse_check.
"""
import argparse
import json
import os
import subprocess
import sys

SAMPLE = r"""
x^2+y^2=z^2
\frac{a}{b}
\frac12
\frac 1 2
\sqrt[3]{x}
\sqrt{x^2+1}
\sum_{i=1}^n i
\sum\limits_{i=1}^n
\int_0^\infty e^{-x}\,dx
\lim_{x\to 0} \frac{\sin x}{x}
\left( \frac{a}{b} \right)
\left. x \right|
\left( x \middle| y \right)
\lVert x \rVert^2
\begin{pmatrix} a & b \\ c & d \end{pmatrix}
\begin{bmatrix} 1 & 0 \\ 0 & 1 \end{bmatrix}
\begin{cases} x & x>0 \\ -x & \text{else} \end{cases}
\begin{array}{c|l} a & b \end{array}
\begin{aligned} a &= b \\ c &= d \end{aligned}
\text{if $x>0$ then}
\operatorname{arg\,max}_x f(x)
\operatorname*{lim}
\mathbb{R} \mathcal{A} \mathfrak{g}
\hat x \vec{v} \overline{AB}
\overbrace{a+b}^{n}
\underbrace{a+b}_{n}
\overset{!}{=}
\stackrel{def}{=}
\underset{x}{\arg\min}
\xrightarrow[f]{g}
\binom{n}{k}
{n \choose k}
a \bmod b
x \pmod{p}
\not= \not\in \not\leq
\big( \Big[ \bigg\{ \Bigg\langle
\substack{i<n \\ j<m}
x'' + y_2'
{x^2}^3
x^{'}
a:=b
\newcommand{\R}{\mathbb{R}} x\in\R
\newcommand{\sq}[1]{#1^2} \sq{a+b}
\alpha\beta\gamma \Gamma\Delta
\cdot \times \pm \mp \leq \geq \neq \approx
\mathrm{d}x
\boxed{x}
\cancel{x}
\phantom{x}
\tfrac{1}{2}
\dfrac{1}{2}
\genfrac{(}{)}{0pt}{}{a}{b}
\begin{matrix} x^2 & y_1' \end{matrix}
\begin{pmatrix*}[r] 1 & 2 \end{pmatrix*}
\begin{alignat}{2} a &= b \end{alignat}
\begin{equation} E=mc^2 \end{equation}
\label{eq1} x
x_a_b
x^23
\sqrt[ 3 ]{x}
\left\vert x \right\vert
\not\mid
"""


def run_parser(build, formulas):
    tool = os.path.join(build, "tests", "varne-writers", "math", "math_parse_check")
    out = subprocess.run([tool], input="\n".join(formulas) + "\n", capture_output=True, text=True,
                         check=True).stdout.split()
    return [word == "ok" for word in out]


KATEX_SCRIPT = r"""
const katex = require(process.argv[1]);
const formulas = JSON.parse(require('fs').readFileSync(0, 'utf8'));
const results = formulas.map(f => {
  try { katex.renderToString(f, {throwOnError: true, strict: 'ignore', displayMode: true}); return null; }
  catch (e) { return String(e.message || e).split('\n')[0]; }
});
process.stdout.write(JSON.stringify(results));
"""


def run_katex(katex, formulas):
    out = subprocess.run(["node", "-e", KATEX_SCRIPT, katex], input=json.dumps(formulas),
                         capture_output=True, text=True, check=True).stdout
    return json.loads(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--katex", required=True, help="path of the katex package directory")
    parser.add_argument("files", nargs="*")
    args = parser.parse_args()

    formulas = []
    sources = args.files or [None]
    for path in sources:
        text = SAMPLE if path is None else open(path, encoding="utf-8").read()
        formulas += [line for line in text.split("\n") if line.strip()]

    ours = run_parser(args.build, formulas)
    theirs = run_katex(os.path.abspath(args.katex), formulas)
    accepted_refused = []
    refused_accepted = []
    for formula, ok, error in zip(formulas, ours, theirs):
        if ok and error is not None:
            accepted_refused.append((formula, error))
        elif not ok and error is None:
            refused_accepted.append(formula)
    print(f"{len(formulas)} formulas; parser accepts {sum(ours)}, KaTeX accepts {theirs.count(None)}")
    print(f"accepted here but refused by KaTeX: {len(accepted_refused)}")
    for formula, error in accepted_refused:
        print(f"  {formula}\n      KaTeX: {error}")
    print(f"refused here but accepted by KaTeX: {len(refused_accepted)}")
    for formula in refused_accepted:
        print(f"  {formula}")
    return 1 if accepted_refused else 0


if __name__ == "__main__":
    sys.exit(main())
