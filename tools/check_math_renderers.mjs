#!/usr/bin/env node
// Checks the math renderers against independent consumers:
//  - every Typst name of the Greek and symbol pair tables exists in Typst's symbol module and
//    stands for the character the TeX name has (compiled with the npm Typst compiler);
//  - the Typst math of sample formulas (and of formula files, one formula per line) compiles;
//  - the MathML and Office Math of the same formulas are well-formed XML (xmllint).
//
// Usage:
//   (cd /tmp/typst && npm install @myriaddreamin/typst-ts-node-compiler)
//   cmake --build build --target math_render_check
//   NODE_PATH=/tmp/typst/node_modules node tools/check_math_renderers.mjs --build build [FORMULA_FILE ...]
// Exits 0 when everything passes, 1 on a failure, 2 when the Typst compiler is not installed.
import { createRequire } from 'module';
import { execFileSync } from 'child_process';
import fs from 'fs';
import path from 'path';
import os from 'os';

const require = createRequire(import.meta.url);
const args = process.argv.slice(2);
let build = 'build';
const files = [];
for (let i = 0; i < args.length; ++i) {
  if (args[i] === '--build') build = args[++i];
  else files.push(args[i]);
}
const root = path.dirname(path.dirname(new URL(import.meta.url).pathname));

let NodeCompiler;
try {
  ({ NodeCompiler } = require('@myriaddreamin/typst-ts-node-compiler'));
} catch {
  console.error('the Typst compiler (@myriaddreamin/typst-ts-node-compiler) is not installed; nothing checked');
  process.exit(2);
}
const compiler = NodeCompiler.create();

function compiles(source) {
  const result = compiler.compile({ mainFileContent: source });
  const failed = result.hasError();
  if (failed) {
    const diagnostics = result.takeDiagnostics();
    return { ok: false, message: JSON.stringify(compiler.fetchDiagnostics(diagnostics)).slice(0, 300) };
  }
  return { ok: true };
}

function typstVersion() {
  const q = compiler.query({ mainFileContent: '#metadata(str(sys.version)) <v>' }, { selector: '<v>' });
  return q[0].value;
}

// --- The pair tables ---
const inc = fs.readFileSync(path.join(root, 'varne-math/symbol_tables.inc'), 'utf8');
function section(name) {
  const start = inc.indexOf(`${name}[] = {`);
  return inc.slice(start, inc.indexOf('\n};', start));
}
function unescapeC(s) {
  return s.replace(/\\U([0-9A-Fa-f]{8})|\\u([0-9A-Fa-f]{4})|\\(.)/g, (m, a, b, c) =>
    a ? String.fromCodePoint(parseInt(a, 16)) : b ? String.fromCodePoint(parseInt(b, 16)) : c);
}
function rows(name) {
  const out = [];
  for (const m of section(name).matchAll(/\{"((?:[^"\\]|\\.)*)", "((?:[^"\\]|\\.)*)"/g)) out.push([unescapeC(m[1]), unescapeC(m[2])]);
  return out;
}
const textOf = new Map([...rows('kSymbols'), ...rows('kGreekLetters')]);
const pairs = [...rows('kGreekTypst'), ...rows('kSymbolTypst')];

let failures = 0;
const named = pairs.filter(([, typst]) => /^[A-Za-z][A-Za-z.]*$/.test(typst) && typst.length > 1);
// One document asserts every name at once; on failure each name is tried alone to find the culprits.
const assertion = ([tex, typst]) => `#assert.eq(str(sym.${typst}).replace("\u{fe0e}", ""), ${JSON.stringify(textOf.get(tex))}, message: ${JSON.stringify(tex)})`;
if (!compiles(named.map(assertion).join('\n')).ok) {
  for (const pair of named) {
    const r = compiles(assertion(pair));
    if (!r.ok) {
      ++failures;
      console.log(`name: \\${pair[0]} -> ${pair[1]}: ${r.message}`);
    }
  }
}
console.log(`Typst ${typstVersion()}: ${named.length} symbol names checked`);

// --- Formulas ---
const SAMPLE = String.raw`x^2+y^2=z^2
\frac{a+b}{2}
\sqrt[3]{x}
\sum_{i=1}^n x_i
\int_0^\infty e^{-x}\,dx
\lim_{n\to\infty} a_n
\left( \frac{a}{b} \right)
\left\{ x \middle| x > 0 \right\}
\begin{pmatrix} a & b \\ c & d \end{pmatrix}
\begin{vmatrix} a & b \\ c & d \end{vmatrix}
\begin{Vmatrix} a \\ b \end{Vmatrix}
\begin{cases} 1 & x > 0 \\ 0 & \text{else} \end{cases}
\begin{aligned} a &= b \\ c &= d \end{aligned}
\hat{x} + \vec{v} + \overline{AB} + \dddot{y}
\mathbf{x} \cdot \mathbb{R} \cdot \mathcal{A} \cdot \mathfrak{g}
\text{if } x \; y \! z \enspace w
\binom{n}{k} + {a \brace b} + {a \brack b}
a \bmod b, \pmod{n}
\not= \not< \not\in
\overbrace{a+b}^{n} \underbrace{c}_{m}
\xrightarrow[u]{o}
f'(x) + g''
\alpha\beta\Gamma\infty\leq\geq\neq\approx
\operatorname{sgn} x + \sin x
\boxed{x} \cancel{y}
x_{ab}^{-} a"b
\Big( x \Big) \bigl[ y \bigr]
\left\langle x \right\rangle \lfloor y \rfloor
a \leftarrow b \Rightarrow c \mapsto d
a\%b \$ \# \_ \{x\}
\left\| x \right\| \left\| \begin{matrix} a \end{matrix} \right\|
\text{"q" \\ z} \operatorname{a"b} \mathop{foo}
\mathrm{d}x \mathsf{A} \mathtt{B} \mathit{C} \mathscr{D}
\sqrt{\frac{1}{2}} \tfrac12 \dfrac{a}{b}
\overset{a}{=} \underset{b}{\to} \stackrel{c}{=}
\begin{array}{lcr} 1 & 2 & 3 \\ 4 & 5 & 6 \end{array}
\begin{gathered} a \\ b \end{gathered} \substack{i \\ j}
\iint \oint_C \prod_{k} \coprod \bigcup_i \bigoplus
\phantom{x} \overparen{ab} \underparen{cd} \bcancel{e} \xcancel{f}
\vdots \ddots \cdots \ldots \dots
x \mod 5 \pod{3}
\Bigg\langle x \Bigg\rangle \bigg| \Big\| \big\{ \big\}
\lvert x \rvert \lVert y \rVert
\hbar \ell \Re \Im \aleph \nabla \partial
\left[ a \middle\| b \right]`;
let formulas = SAMPLE.split('\n');
for (const f of files) formulas = formulas.concat(fs.readFileSync(f, 'utf8').split('\n').filter((l) => l.trim()));

function render(format, display) {
  const exe = path.join(build, 'tests/varne-math/math_render_check');
  const out = execFileSync(exe, display ? [format, '--display'] : [format], { input: formulas.join('\n') + '\n', maxBuffer: 1 << 28 });
  return out.toString('utf8').split('\0').slice(0, formulas.length);
}

let typstRendered = 0;
for (const display of [false, true]) {
  const typst = render('typst', display);
  typst.forEach((t, i) => {
    if (t === '-') return;
    ++typstRendered;
    const r = compiles(display ? `$ ${t} $` : `$${t}$`);
    if (!r.ok) {
      ++failures;
      console.log(`typst: ${formulas[i]}\n  ${t}\n  ${r.message}`);
    }
  });
}
console.log(`${typstRendered} Typst formulas compiled (of ${2 * formulas.length})`);

// MathML in its root element and Office Math in an element that declares the "m" prefix must be
// well-formed XML.
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'mathxml-'));
const wrappers = {
  mathml: (m) => `<math xmlns="http://www.w3.org/1998/Math/MathML" display="block">${m}</math>`,
  omml: (m) => `<p xmlns:m="http://schemas.openxmlformats.org/officeDocument/2006/math">${m === '-' ? '' : m}</p>`,
};
for (const [format, wrap] of Object.entries(wrappers)) {
  const rendered = render(format, true);
  rendered.forEach((m, i) => {
    const file = path.join(dir, `f${i}.xml`);
    fs.writeFileSync(file, wrap(m));
    try {
      execFileSync('xmllint', ['--noout', '--nonet', file], { stdio: 'pipe' });
    } catch (e) {
      ++failures;
      console.log(`${format}: ${formulas[i]}\n  ${e.stderr}`);
    }
  });
  console.log(`${rendered.length} ${format} formulas checked with xmllint`);
}
fs.rmSync(dir, { recursive: true });
console.log(failures ? `${failures} failed` : 'all passed');
process.exit(failures ? 1 : 0);
