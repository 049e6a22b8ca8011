#!/usr/bin/env python3
"""Reads MathML made by an independent tool and checks that the LaTeX varne writes compiles.

    tools/check_mathml_latex.py VARNE [--keep DIR] [FORMULA ...]

Each TeX formula (default: a built-in list covering fractions, roots, scripts, limits,
matrices, fences, accents, functions, text and spaces) goes through Debian's latexmlmath to
presentation MathML, is wrapped in an HTML paragraph, read by `varne --from html+raw_html
--to latex --standalone`, and compiled with `pdflatex -no-shell-escape -halt-on-error`. Prints
each formula that fails at some step, then the counts. Needs latexml and a TeX installation.
"""
import argparse
import os
import subprocess
import sys
import tempfile

FORMULAS = [
    r'\sum_{i=1}^n x_i^2 + \sqrt[3]{y}',
    r'\frac{a+b}{c-d}',
    r'\int_0^\infty e^{-x^2}\,dx = \frac{\sqrt{\pi}}{2}',
    r'\lim_{x \to 0} \frac{\sin x}{x} = 1',
    r'\prod_{k=1}^{n} k = n!',
    r'\alpha + \beta \gamma \Delta \Omega',
    r'\begin{pmatrix} a & b \\ c & d \end{pmatrix}',
    r'\begin{bmatrix} 1 & 0 \\ 0 & 1 \end{bmatrix}',
    r'\left| \begin{matrix} a & b \\ c & d \end{matrix} \right|',
    r'\hat{x} + \bar{y} + \vec{v} + \tilde{z} + \dot{a} + \ddot{b}',
    r'\overline{AB} \cup \underline{CD}',
    r'\overbrace{a+b}^{n}',
    r'x_{i,j}^{(k)}',
    r'{}^{14}_{6}C',
    r'f(x) = \begin{cases} 1 & x > 0 \\ 0 & \text{otherwise} \end{cases}',
    r'\log_2 n \leq \max(a, b)',
    r'a \pm b \times c \div d \neq e',
    r'\forall x \in A, \exists y \notin B',
    r'A \subseteq B \Rightarrow C',
    r'\nabla \cdot \vec{E} = \frac{\rho}{\varepsilon_0}',
    r'\partial_t u = \Delta u',
    r'\mathbb{R}^n \to \mathbb{C}',
    r'\mathrm{d}x \, \mathrm{d}y \quad \qquad z',
    r'\|x\|_2 = \sqrt{\sum_i |x_i|^2}',
    r'\langle u, v \rangle',
    r'\binom{n}{k} = \frac{n!}{k!(n-k)!}',
    r'e^{i\pi} + 1 = 0',
    r'\sin^2\theta + \cos^2\theta = 1',
    r'100\% \; \$5 \; \#3 \; a\_b \; \{x\}',
    r'\text{if } x > 0 \text{ and } y < 0',
    r'\oint_C \mathbf{F} \cdot d\mathbf{r}',
    r'\bigcup_{i \in I} A_i \cap \bigcap_j B_j',
    r'a \equiv b \pmod{n}',
    r'\lfloor x \rfloor + \lceil y \rceil',
    r'x \mapsto x^2, \quad f: A \to B',
    r'\underbrace{1 + \cdots + 1}_{n}',
    r'\sqrt{\frac{1}{2}}',
    r'\det(A) = \sum_{\sigma} \operatorname{sgn}(\sigma) \prod_i a_{i,\sigma(i)}',
    r'\aleph_0 < 2^{\aleph_0}',
    r'\infty - \infty',
]

PREAMBLE_PACKAGES = r'\usepackage{amsmath,amssymb,mathtools,cancel}'


def run(cmd, cwd=None, timeout=120):
    return subprocess.run(cmd, cwd=cwd, capture_output=True, timeout=timeout)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('varne')
    ap.add_argument('formulas', nargs='*')
    ap.add_argument('--keep')
    args = ap.parse_args()
    formulas = args.formulas or FORMULAS
    work = args.keep or tempfile.mkdtemp(prefix='mathml-latex-')
    os.makedirs(work, exist_ok=True)
    failed = 0
    for n, tex in enumerate(formulas):
        mml = os.path.join(work, f'f{n}.mml')
        done = run(['latexmlmath', '--quiet', f'--pmml={mml}', '--', tex])
        if done.returncode != 0 or not os.path.exists(mml):
            print(f'[{n}] latexmlmath refused {tex!r}: {done.stderr.decode()[:200]}')
            failed += 1
            continue
        with open(mml, encoding='utf-8') as f:
            mathml = f.read()
        mathml = mathml.split('?>', 1)[-1] if mathml.lstrip().startswith('<?xml') else mathml
        html = os.path.join(work, f'f{n}.html')
        with open(html, 'w', encoding='utf-8') as f:
            f.write('<p>' + mathml + '</p>\n')
        out = os.path.join(work, f'f{n}.tex')
        done = run([args.varne, '--from', 'html+raw_html', '--to', 'latex', '--standalone', '-o', out, html])
        if done.returncode != 0:
            print(f'[{n}] varne failed on {tex!r}: {done.stderr.decode()[:200]}')
            failed += 1
            continue
        with open(out, encoding='utf-8') as f:
            latex = f.read()
        # The default template loads what the body needs of amsmath; the extra packages cover
        # the commands of cancelled and bracketed enclosures, which it does not look for.
        latex = latex.replace(r'\begin{document}', PREAMBLE_PACKAGES + '\n' + r'\begin{document}', 1)
        with open(out, 'w', encoding='utf-8') as f:
            f.write(latex)
        done = run(['pdflatex', '-no-shell-escape', '-halt-on-error', '-interaction=nonstopmode', f'f{n}.tex'],
                   cwd=work)
        if done.returncode != 0:
            log = done.stdout.decode('utf-8', 'replace')
            error = next((line for line in log.splitlines() if line.startswith('!')), 'no error line')
            print(f'[{n}] pdflatex failed on {tex!r}: {error}')
            failed += 1
    print(f'{len(formulas)} formulas: {len(formulas) - failed} compile, {failed} fail (files in {work})')
    return 0 if failed == 0 else 1


if __name__ == '__main__':
    sys.exit(main())
