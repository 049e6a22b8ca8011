// Building the final blocks from block records: figures, task lists, HTML blocks, tables, notes
// and citation numbering, heading identifiers, and the nesting limit.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "tests/varne-readers/inline_dump.h"
#include "varne-readers/markdown/inline_parser.h"
#include "varne-readers/markdown/inline_phase.h"
#include "varne-readers/readers.h"

namespace varne {
namespace {

using inline_dump::dump;
using E = Extension;
using Records = ParsedBlockList;

// Checks how parsed block records become final blocks once the text they hold is read as inlines.
// Most tests build records by hand, pass them to resolve with a set of extensions and a dialect,
// and compare the dump with a literal. Footnote and link definitions travel in maps beside the
// records, so they must be filled before the call. The last test enters through parse_inline_text
// and read_markdown instead.
ReaderOptions options_of(std::initializer_list<Extension> extensions, bool markdown_family) {
    ReaderOptions options;
    options.extensions = extensions_of(extensions);
    options.markdown_family = markdown_family;
    return options;
}

// Records and links are taken by value and moved on, so a caller can resolve the same document
// several times, while the notes are only borrowed for the call. The dialect is needed both in the
// options and as an argument; taking both from one parameter keeps them in agreement.
std::string resolve(Records records, std::initializer_list<Extension> extensions, bool markdown_family,
                    const FootnoteDefinitionMap& notes = {}, LinkDefinitionMap links = {}) {
    const ReaderOptions options = options_of(extensions, markdown_family);
    return dump(resolve_markdown_inlines(std::move(records), std::move(links), notes, ExampleLabelMap{}, options,
                                         markdown_family));
}

ParsedBlock para(std::string_view text) { return ParsedBlock::Paragraph{SmallString(text)}; }
ParsedBlock plain(std::string_view text) { return ParsedBlock::Plain{SmallString(text)}; }
ParsedBlock heading(std::string_view text, std::uint32_t level = 1) {
    return ParsedBlock::Heading{SmallString(text), level};
}

TEST(InlineBlocks, ImplicitFigures) {
    // A paragraph becomes a figure only if it holds a single image with a description and the
    // extension is on. The identifier then moves to the figure, the classes and keys stay with the
    // image, and the description is also used as the caption. An empty description or any text
    // after the image leaves an ordinary paragraph.
    const auto figures = {E::implicit_figures, E::link_attributes};
    EXPECT_EQ(resolve({para("![a *b*](u \"t\"){#i .c k=v}")}, figures, true),
              R"(Figure{#i}cap[Plain("a" sp em("b"))][Plain(img{.c k="v"}<u|t>("a" sp em("b")))])");
    EXPECT_EQ(resolve({para("![](u)")}, figures, true), "Para(img<u>())");
    EXPECT_EQ(resolve({para("![a](u) x")}, figures, true), R"(Para(img<u>("a") sp "x"))");
    EXPECT_EQ(resolve({para("![a](u)")}, {}, true), R"(Para(img<u>("a")))");
    EXPECT_EQ(resolve({para("")}, figures, true), "Para()");
}

TEST(InlineBlocks, TaskItemsAndPlainItemsShareTheirList) {
    ParsedBlock::BulletList list;
    // The five items cover a marker in a plain text, a marker in a paragraph followed by another
    // block, no marker, a marker alone, and an item without blocks. The list stays one list, and
    // the items without a marker are unchanged.
    list.items = {{plain("[ ] a")}, {para("[x] b"), para("more")}, {plain("c")}, {plain("[X]")}, {}};
    EXPECT_EQ(resolve({list}, {E::task_lists}, false),
              "Bullets[[Plain(\"\u2610\" sp \"a\")] [Para(\"\u2612\" sp \"b\") Para(\"more\")] "
              "[Plain(\"c\")] [Plain(\"\u2612\")] []]");
    EXPECT_EQ(resolve({list}, {}, false),
              R"(Bullets[[Plain("[" sp "]" sp "a")] [Para("[x]" sp "b") Para("more")] [Plain("c")] [Plain("[X]")] []])");

    // Only bullet lists take task markers: with the extension on, the brackets in an ordered item
    // stay text.
    ParsedBlock::OrderedList ordered;
    ordered.start = 3;
    ordered.items = {{plain("[ ] a")}};
    EXPECT_EQ(resolve({ordered}, {E::task_lists}, false), R"(Ordered:3[[Plain("[" sp "]" sp "a")]])");

    struct Case {
        std::string_view text;
        std::optional<std::string_view> want;
    };
    // The marker must be followed by a blank or by the end of the text; a line feed does not
    // count. Only the three marker characters are replaced, so `[X]  a` keeps both its blanks.
    const Case cases[] = {
        {"[ ]", "\u2610"},          {"[x] a", "\u2612 a"}, {"[X]  a", "\u2612  a"},
        {"[ ]\nb", std::nullopt}, {"[x]b", std::nullopt}, {"[]", std::nullopt},
        {"[y] a", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        auto got = mark_task_item(c.text);
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (got) {
            EXPECT_EQ(got->view(), *c.want);
        }
    }
}

TEST(InlineBlocks, HtmlBlocksByDialect) {
    // The CommonMark dialect keeps the block raw whatever the extensions are. The extended one
    // needs raw_html for that; without it the block turns into a paragraph where the tags are
    // literal text and the `*x*` between them is emphasis.
    const ParsedBlock html = ParsedBlock::HtmlBlock{SmallString("<b>*x*</b>")};
    EXPECT_EQ(resolve({html}, {}, true), R"(Para("<b>" em("x") "</b>"))");
    EXPECT_EQ(resolve({html}, {E::raw_html}, true), R"(Raw:html"<b>*x*</b>")");
    EXPECT_EQ(resolve({html}, {}, false), R"(Raw:html"<b>*x*</b>")");
}

TEST(InlineBlocks, PassThroughAndLineBlocks) {
    // The same kind of markup is used in each record to show where inlines are parsed: not in code
    // or raw blocks, but in the blocks of a div and in each line of a line block. An empty line
    // keeps its place as an empty entry.
    ParsedBlock::CodeBlock code;
    code.attr.classes.emplace_back("py");
    code.text = "*x*";
    ParsedBlock::Div div;
    div.attr.identifier = "d";
    div.blocks = {para("*a*"), ParsedBlock::ThematicBreak{}};
    ParsedBlock::LineBlock lines;
    lines.lines = {"a  b", "", "*c*"};
    EXPECT_EQ(resolve({code, ParsedBlock::RawBlock{"tex", "\\x"}, div, lines}, {}, true),
              R"(Code{.py}"*x*" Raw:tex"\\x" Div{#d}[Para(em("a")) HR] LineBlock[("a" sp "b") () (em("c"))])");
}

TEST(InlineBlocks, Tables) {
    // A header of empty cells still produces a header row, and an empty cell holds no block at
    // all. The caption is read as inlines too.
    ParsedBlock::PipeTable pipe;
    pipe.alignments = {Alignment::Left, Alignment::Default};
    pipe.header = {"", ""};
    pipe.rows = {{"*a*", ""}};
    pipe.caption = SmallString("cap *x*");
    EXPECT_EQ(resolve({pipe}, {}, false),
              R"(Tablecap[Plain("cap" sp em("x"))]cols[L D]head[( | )]body[(Plain(em("a")) | )]foot[])");

    TextTable text;
    // The dump shows a width in thousandths, so 0.25 appears as 250; a column without a width
    // shows its alignment alone.
    text.columns = {TextTableColumn{0.25, Alignment::Right}, TextTableColumn{std::nullopt, Alignment::Center}};
    text.rows = {{"a", "b"}};
    text.attr.identifier = "t";
    EXPECT_EQ(resolve({ParsedBlock::TextTable{Box<TextTable>(text)}}, {}, true),
              R"(Table{#t}cap[]cols[R:250 C]head[]body[(Plain("a") | Plain("b"))]foot[])");

    // Grid cells hold blocks, and the flag in the head cell makes its single paragraph a Plain.
    // The empty body cell yields no block.
    GridTable grid;
    grid.columns = {TableColumn{0.5, Alignment::Default}};
    grid.head_rows = {{TableCellText{"*h*", true}}};
    grid.body_rows = {{TableCellText{"", false}}};
    EXPECT_EQ(resolve({ParsedBlock::GridTable{Box<GridTable>(grid)}}, {}, true),
              R"(Tablecap[]cols[D:500]head[(Plain(em("h")))]body[()]foot[])");
}

TEST(InlineBlocks, NotesAndCitationNumbers) {
    // `unused` is never referenced, so its text must be absent from the output. `n` is reached
    // directly and through `m`, and its citation has the number 1 in both places.
    FootnoteDefinitionMap notes;
    notes.emplace("n", Records{para("N [@x]")});
    notes.emplace("m", Records{para("m[^n]")});
    notes.emplace("unused", Records{para("gone")});
    const auto extensions = {E::footnotes, E::citations};
    // The body counts its citations from 1 whatever the notes did; inside a note definition a
    // reference to another note nests that note.
    EXPECT_EQ(resolve({para("[@a] [^n] [^m] [@b]")}, extensions, true, notes),
              "Para(cite[@a:n:1](\"[@a]\") sp note[Para(\"N\" sp cite[@x:n:1](\"[@x]\"))] sp "
              "note[Para(\"m\" note[Para(\"N\" sp cite[@x:n:1](\"[@x]\"))])] sp cite[@b:n:2](\"[@b]\"))");
    // Citations in notes continue the count that heading collection started.
    EXPECT_EQ(resolve({heading("[@h]"), para("[^n]")}, {E::footnotes, E::citations, E::implicit_header_references},
                      true, notes),
              "H1(cite[@h:n:1](\"[@h]\")) Para(note[Para(\"N\" sp cite[@x:n:2](\"[@x]\"))])");
}

// A grid-table cell is a document of its own, yet its note references reach the footnotes of the
// document around it (its own definitions first), inside a footnote as well.
TEST(InlineBlocks, NoteReferencesInGridCells) {
    FootnoteDefinitionMap notes;
    notes.emplace("n", Records{para("N")});
    GridTable grid;
    grid.columns = {TableColumn{1.0, Alignment::Default}};
    // The first cell has no definition and finds the outer `n`; the second defines its own `n`,
    // which hides the outer one. The flag also shows in the result: true gives a Plain and false a
    // Para.
    grid.body_rows = {{TableCellText{"a[^n]", true}}, {TableCellText{"[^n]\n\n[^n]: own", false}}};
    const ParsedBlock table = ParsedBlock::GridTable{Box<GridTable>(grid)};
    EXPECT_EQ(resolve({table}, {E::footnotes}, true, notes),
              R"(Tablecap[]cols[D:1000]head[]body[(Plain("a" note[Para("N")])) (Para(note[Para("own")]))]foot[])");
    notes.emplace("m", Records{table});
    EXPECT_EQ(resolve({para("[^m]")}, {E::footnotes}, true, notes),
              R"(Para(note[Tablecap[]cols[D:1000]head[]body[(Plain("a" note[Para("N")])) (Para(note[Para("own")]))]foot[]]))");
}

// A reference inside a footnote definition nests the note it names, which is built once and
// shared. One that would make a note hold itself, or nest too deep, stays the literal text.
TEST(InlineBlocks, NotesNestThroughReferences) {
    // From `[^a]` the text of `b` is nested, and there `[^a]` would close a circle and `[^b]`
    // would contain itself, so both stay text. The direct `[^b]` shows the same result, although
    // nesting `a` there would be possible at first, because the note is not built a second time.
    FootnoteDefinitionMap notes;
    notes.emplace("a", Records{para("A[^b]")});
    notes.emplace("b", Records{para("B[^a] [^b]")});
    EXPECT_EQ(resolve({para("[^a] [^b]")}, {E::footnotes}, true, notes),
              R"(Para(note[Para("A" note[Para("B[^a]" sp "[^b]")])] sp note[Para("B[^a]" sp "[^b]")]))");

    FootnoteDefinitionMap chain;
    // Each note refers to the next, and five more exist than the depth allows, so the chain must
    // be cut by the cap and not by running out of notes.
    const std::size_t length = kMaxNestedNoteDepth + 5;
    for (std::size_t i = 0; i < length; ++i) {
        const std::string label = "n" + std::to_string(i);
        const std::string next = i + 1 < length ? "[^n" + std::to_string(i + 1) + "]" : "";
        chain.emplace(SmallString(label), Records{para(label + next)});
    }
    const std::string tree = resolve({para("[^n0]")}, {E::footnotes}, true, chain);
    // Past the depth cap the reference stays text.
    const std::string last = std::to_string(kMaxNestedNoteDepth);
    // The last note built is the one whose number equals the cap. Its label and the reference to
    // its successor are joined in one quoted word, which proves that the reference was not
    // resolved.
    EXPECT_NE(tree.find("\"n" + last + "[^n" + std::to_string(kMaxNestedNoteDepth + 1) + "]\""), std::string::npos)
        << tree;
}

// Notes that each refer twice to the next would double the tree the writers walk at every
// level; the shared note-copy budget ends the nesting with the references as text.
TEST(InlineBlocks, NestedNotesStayWithinTheCopyBudget) {
    FootnoteDefinitionMap notes;
    // With two references per level, the innermost of the 40 notes would appear 2 to the power of
    // 39 times in the full tree.
    const int levels = 40;
    for (int i = 0; i < levels; ++i) {
        const std::string next = "[^n" + std::to_string(i + 1) + "]";
        notes.emplace(SmallString("n" + std::to_string(i)), Records{para(i + 1 < levels ? next + next : "x")});
    }
    // The nesting is given up at the outermost note already: `n0` is still a note, but both of its
    // references are text.
    EXPECT_EQ(resolve({para("[^n0]")}, {E::footnotes}, true, notes), R"(Para(note[Para("[^n1][^n1]")]))");
}

TEST(InlineBlocks, HeadingIdentifierStyles) {
    // Emphasis does not count in an identifier, so both headings give `hello-world` and the second
    // one gets `-1`, although its level differs.
    const Records doc = {heading("Hello *World*"), heading("Hello World", 2)};
    EXPECT_EQ(resolve(doc, {E::auto_identifiers}, true),
              R"(H1{#hello-world}("Hello" sp em("World")) H2{#hello-world-1}("Hello" sp "World"))");
    // In the extended dialect gfm_auto_identifiers alone creates no identifiers; the same
    // extension works in the CommonMark dialect below.
    EXPECT_EQ(resolve(doc, {E::gfm_auto_identifiers}, true),
              R"(H1("Hello" sp em("World")) H2("Hello" sp "World"))");
    EXPECT_EQ(resolve(doc, {E::gfm_auto_identifiers}, false),
              R"(H1{#hello-world}("Hello" sp em("World")) H2{#hello-world-1}("Hello" sp "World"))");
    EXPECT_EQ(resolve(doc, {}, false), R"(H1("Hello" sp em("World")) H2("Hello" sp "World"))");
    // ascii_identifiers folds the text before the identifier is made, so numbering sees the fold.
    const Records accented = {heading("Caf\u00E9 \u00DCber"), heading("Cafe Uber"), heading("\u00C7a \u4E2D")};
    // Both identifier extensions are on, so that either dialect finds one it uses, and the results
    // must agree. The Chinese character has no ASCII form and is dropped, which leaves `ca-` with
    // the hyphen made from the space.
    for (const bool mf : {true, false}) {
        EXPECT_EQ(resolve(accented, {E::auto_identifiers, E::gfm_auto_identifiers, E::ascii_identifiers}, mf),
                  "H1{#cafe-uber}(\"Caf\u00E9\" sp \"\u00DCber\") H1{#cafe-uber-1}(\"Cafe\" sp \"Uber\") "
                  "H1{#ca-}(\"\u00C7a\" sp \"\u4E2D\")");
    }
    // The reference is written with its accents and matches the heading's text, while the link
    // target uses the folded identifier.
    EXPECT_EQ(resolve({heading("\u00C9t\u00E9"), para("[\u00C9t\u00E9]")},
                      {E::auto_identifiers, E::ascii_identifiers, E::implicit_header_references}, true),
              "H1{#ete}(\"\u00C9t\u00E9\") Para(link<#ete>(\"\u00C9t\u00E9\"))");
    // Headings inside notes keep only what they were given.
    FootnoteDefinitionMap notes;
    notes.emplace("n", Records{heading("Inner")});
    EXPECT_EQ(resolve({para("[^n]")}, {E::footnotes, E::auto_identifiers}, true, notes),
              R"(Para(note[H1("Inner")]))");
}

TEST(InlineBlocks, ImplicitHeadingReferences) {
    LinkDefinitionMap links;
    // This definition has the same label as the second heading. It wins: `[explicit]` links to
    // `/e`, although that heading has an identifier, and only `[Intro]` falls back to its heading.
    links.emplace("explicit", LinkDefinition{"/e", ""});
    EXPECT_EQ(resolve({heading("Intro"), heading("Explicit"), para("[Intro] [explicit]")},
                      {E::implicit_header_references, E::auto_identifiers}, true, {}, links),
              R"(H1{#intro}("Intro") H1{#explicit}("Explicit") Para(link<#intro>("Intro") sp link</e>("explicit")))");
}

// Containers nested past kMaxBlockNesting keep their leaves, in order, without the wrappers.
TEST(InlineBlocks, DeepNestingIsFlattened) {
    ParsedBlock record = para("deep");
    // The quotes are built from the inside out: the record so far moves into a new quote, which
    // then takes its place.
    for (int i = 0; i < 2000; ++i) {
        ParsedBlock::BlockQuote quote;
        quote.blocks.push_back(std::move(record));
        // The definition list goes in beside the deeper content, with 499 more quotes around this
        // one. The expected dump needs it past the cap, so its wrapper must vanish too, leaving
        // the term as a Plain and the definition as a Para.
        if (i == 1500) {
            ParsedDefinitionItem item{"term", {Records{para("def")}}};
            ParsedBlock::DefinitionList list;
            list.items.push_back(item);
            quote.blocks.push_back(std::move(list));
        }
        record = ParsedBlock(std::move(quote));
    }
    Blocks blocks = resolve_markdown_inlines({record}, {}, {}, {}, ReaderOptions{}, false);
    std::size_t depth = 0;
    const Blocks* level = &blocks;
    // Goes down while a level holds nothing but one quote. It stops where the flattened leaves lie
    // side by side, so the depth counts the quotes that were kept.
    while (level->size() == 1 && (*level)[0].is<Block::BlockQuote>()) {
        level = &(*level)[0].as<Block::BlockQuote>().blocks;
        ++depth;
    }
    EXPECT_EQ(depth, kMaxBlockNesting);
    EXPECT_EQ(dump(*level), R"(Para("deep") Plain("term") Para("def"))");
}

TEST(InlineBlocks, MetadataTextAndReaderEntry) {
    // No definitions are passed here, so `[b]` and `[^n]` stay text even with footnotes on, while
    // smart quotes still work.
    ReaderOptions options = options_of({E::footnotes, E::smart}, true);
    EXPECT_EQ(dump(parse_inline_text("*a* [b] [^n] 'q'", options, true)),
              R"(em("a") sp "[b]" sp "[^n]" sp q1("q"))");

    Result<Document> doc = read_markdown("# T\n\n*a* [b](c)\n", options_of({E::auto_identifiers}, true));
    // The value is read on the next line, so a failed result has to end the test here.
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(dump(doc.value().blocks), R"(H1{#t}("T") Para(em("a") sp link<c>("b")))");
}

}  // namespace
}  // namespace varne
