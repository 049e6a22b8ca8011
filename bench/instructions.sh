#!/bin/sh
# Instruction counts (callgrind's Ir) of one conversion through varne_convert next to cmark-gfm
# (gfm -> html, with table, strikethrough, autolink and tasklist), cmark (commonmark -> html) and
# md4c's HTML renderer (its GitHub dialect for gfm, plain CommonMark for commonmark) on the same
# file, with our count split by phase; then the whole driver run on empty input.
#
#   bench/instructions.sh [--languages] [BUILD_DIR [FILE]]
#
# BUILD_DIR is a release build configured with -DVARNE_BUILD_BENCH=ON (default: build). FILE
# defaults to a 1 MB corpus written by bench_core (callgrind runs about 50 times slower than the
# program). The info strings of code fences are removed from the file first, so that the figures
# compare Markdown work and not highlighting; --languages keeps them.
#
# Our count covers varne_convert and the threads it starts; a peer's count is that of the whole
# run less a run on empty input (start-up and exit). The md4c figure needs md4c-html.h and
# libmd4c-html (bench/md4c_html.c is built with the C compiler); without them it is left out.
#
# Phases of our count, from the inclusive counts of the functions that start them:
#   block   the block phase, lines to block records (parse_markdown_document)
#   inline  the inline phase, records to the document's blocks, with the tree it builds
#           (MarkdownBlockResolver::next)
#   writer  the HTML writer's walk of the tree with its writes into the output (render_html_block)
#   tree    the release of each written block (the rest of render_html_document: destructors,
#           arena)
#   output  everything else: set-up, the output handed to the caller, the end of the conversion
set -eu

languages=0
if [ "${1:-}" = --languages ]; then
    languages=1
    shift
fi
build=${1:-build}
bench="$build/bench/bench_core"
driver="$build/cli/varne"
[ -x "$bench" ] || { echo "no $bench: configure with -DVARNE_BUILD_BENCH=ON and build bench_core" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "valgrind not found" >&2; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/varne_instructions.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

if [ $# -ge 2 ]; then
    cp "$2" "$work/source.md"
else
    "$bench" --write-corpus 1 "$work/source.md" >/dev/null
fi
file="$work/corpus.md"
if [ "$languages" = 1 ]; then
    cp "$work/source.md" "$file"
else
    # An opening fence keeps its backticks or tildes and loses the rest of its line.
    sed -E 's/^([ >]*)(`{3,}|~{3,})[ ]*[^` ][^`]*$/\1\2/' "$work/source.md" >"$file"
fi
bytes=$(wc -c <"$file")

md4c=""
if [ -f /usr/include/md4c-html.h ] && command -v cc >/dev/null &&
    cc -O2 -o "$work/md4c_html" "$here/md4c_html.c" -lmd4c-html -lmd4c 2>/dev/null; then
    md4c="$work/md4c_html"
fi

# Ir of one valgrind run: the "Collected" line of callgrind's summary.
count() {
    valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" "$@" 2>&1 >/dev/null |
        sed -n 's/.*Collected : *\([0-9]*\).*/\1/p'
}

# Inclusive Ir in the last profile of the outermost function whose name matches the extended
# regular expression $1 (the largest count among the matches).
inclusive() {
    callgrind_annotate --inclusive=yes --threshold=100 "$work/callgrind.out" 2>/dev/null |
        sed -n 's/^ *\([0-9,]*\) ([^)]*) *[^:]*:\(.*\)$/\1 \2/p' |
        awk -v re="$1" '{ n = $1; gsub(",", "", n); $1 = ""; if ($0 ~ re && n + 0 > best) best = n + 0 }
                        END { print best + 0 }'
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

echo "file: $bytes bytes$( [ "$languages" = 1 ] || echo ', fences without languages')"
printf '%-16s %14s %8s | %-10s %14s %8s %9s\n' pair "ours Ir" "Ir/byte" peer "peer Ir" "Ir/byte" "ours/peer"
row() {
    awk -v p="$1" -v a="$2" -v n="$3" -v b="$4" -v s="$bytes" \
        'BEGIN { printf "%-16s %14d %8.1f | %-10s %14d %8.1f %9.2f\n", p, a, a / s, n, b, b / s, (b > 0 ? a / b : 0) }'
}
phases() {
    total=$1
    block=$(inclusive 'parse_markdown_document\(')
    inline=$(inclusive 'MarkdownBlockResolver::next\(')
    writer=$(inclusive 'render_html_block\(varne::HtmlRenderState&, varne::HtmlOutput&, varne::Block const&\)')
    walk=$(inclusive 'render_html_document\(varne::HtmlOutput&, varne::BlockStream&')
    tree=$((walk - inline - writer))
    output=$((total - block - walk))
    printf '  %s phases:' "$2"
    for phase in block:$block inline:$inline writer:$writer tree:$tree output:$output; do
        awk -v n="${phase%%:*}" -v v="${phase#*:}" -v t="$total" \
            'BEGIN { printf "  %s %.1f M (%.0f%%)", n, v / 1e6, 100 * v / t }'
    done
    echo
}
for pair in gfm commonmark; do
    total=$(ours $pair)
    phase_line=$(phases "$total" $pair)
    if [ $pair = gfm ]; then
        row gfm:html "$total" cmark-gfm "$(peer cmark-gfm -e table -e strikethrough -e autolink -e tasklist --unsafe)"
        [ -z "$md4c" ] || row "" "$total" md4c "$(peer "$md4c" --github)"
    else
        row commonmark:html "$total" cmark "$(peer cmark --unsafe)"
        [ -z "$md4c" ] || row "" "$total" md4c "$(peer "$md4c")"
    fi
    echo "$phase_line"
done

# The whole driver process on empty input: what a conversion costs before any document.
if [ -x "$driver" ]; then
    empty=$(count "$driver" --from gfm --to html </dev/null)
    rss=$(/usr/bin/time -f %M "$driver" --from gfm --to html </dev/null 2>&1 >/dev/null | tail -n 1)
    printf 'empty input through %s: %.2f M instructions, %.1f MiB peak resident\n' "$driver" \
        "$(echo "$empty" | awk '{ print $1 / 1e6 }')" "$(echo "$rss" | awk '{ print $1 / 1024 }')"
fi
