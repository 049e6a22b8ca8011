#!/bin/sh
# Instruction counts (callgrind's Ir) of one conversion through varne_convert next to cmark-gfm
# (gfm -> html, with table, strikethrough, autolink and tasklist) and cmark (commonmark -> html)
# on the same file.
#
#   bench/instructions.sh [BUILD_DIR [FILE]]
#
# BUILD_DIR is a release build configured with -DVARNE_BUILD_BENCH=ON (default: build). FILE
# defaults to a 1 MB corpus written by bench_core (callgrind runs about 50 times slower than the
# program). Our count covers varne_convert and the threads it starts; a peer's count is that of
# the whole run less a run on empty input (start-up and exit).
set -eu

build=${1:-build}
bench="$build/bench/bench_core"
[ -x "$bench" ] || { echo "no $bench: configure with -DVARNE_BUILD_BENCH=ON and build bench_core" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "valgrind not found" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/varne_instructions.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

if [ $# -ge 2 ]; then
    file=$2
else
    file="$work/corpus.md"
    "$bench" --write-corpus 1 "$file" >/dev/null
fi
bytes=$(wc -c <"$file")

# Ir of one valgrind run: the "Collected" line of callgrind's summary.
count() {
    valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" "$@" 2>&1 >/dev/null |
        sed -n 's/.*Collected : *\([0-9]*\).*/\1/p'
}

ours() {
    count --toggle-collect=varne_convert --toggle-collect=start_thread "$bench" --once "$1" html "$file"
}

# A peer reads the file from standard input.
peer() {
    total=$(count "$@" <"$file")
    empty=$(count "$@" </dev/null)
    echo $((total - empty))
}

echo "file: $file ($bytes bytes)"
printf '%-18s %16s %10s   %-10s %16s %10s %10s\n' pair "ours Ir" "Ir/byte" peer "peer Ir" "Ir/byte" "ours/peer"
row() {
    awk -v p="$1" -v a="$2" -v n="$3" -v b="$4" -v s="$bytes" \
        'BEGIN { printf "%-18s %16d %10.1f   %-10s %16d %10.1f %10.2f\n", p, a, a / s, n, b, b / s, (b > 0 ? a / b : 0) }'
}
row gfm:html "$(ours gfm)" cmark-gfm \
    "$(peer cmark-gfm -e table -e strikethrough -e autolink -e tasklist --unsafe)"
row commonmark:html "$(ours commonmark)" cmark "$(peer cmark --unsafe)"
