// The Markdown writer's tables: pipe tables, the choice of form, captions and the HTML fallback.
#include <gtest/gtest.h>

#include <string>

#include "table_test_support.h"
#include "varne-readers/readers.h"
#include "varne-writers/markdown/markdown_writer.h"
#include "varne/format_spec.h"

namespace varne {
namespace {

using namespace tabletest;
using mdtest::para;
using mdtest::text;
using mdtest::with;
using mdtest::without;

constexpr Extensions kPipeOnly = extensions_of({Extension::pipe_tables});

std::string write(const Table& t, Extensions extensions, bool gfm_style = true, std::uint32_t columns = 72) {
    return render_markdown({table_block(t)}, extensions, gfm_style, columns, WrapMode::Auto);
}

std::string gfm(const Table& t, std::uint32_t columns = 72) { return write(t, kGfmDefaultExtensions, true, columns); }

bool is_html(const std::string& out) { return out.starts_with("<table"); }

TEST(PipeTable, AlignedColumns) {
    const Table t = table({column(Alignment::Left), column(Alignment::Right)}, {row({"Fruit", "Price"})},
                          {row({"apple", "1"}), row({"banana", "12"})});
    EXPECT_EQ(gfm(t), "| Fruit  | Price |\n"
                      "|:-------|------:|\n"
                      "| apple  |     1 |\n"
                      "| banana |    12 |");
}

TEST(PipeTable, NarrowAndTooWideColumns) {
    // A column of one-character texts is 3 wide, its rule cell 5.
    const Table narrow = table({column(Alignment::Center)}, {row({"a"})}, {row({"b"})});
    EXPECT_EQ(gfm(narrow), "|  a  |\n|:---:|\n|  b  |");
    // Wider than the line: no padding, rule cells of 4.
    const Table wide = table({column(Alignment::Left), column()}, {row({"heading", "x"})}, {row({"a", "b"})});
    EXPECT_EQ(gfm(wide, 8), "| heading | x |\n|:---|----|\n| a | b |");
}

TEST(PipeTable, CellTextsAreOneTrimmedLineWithBarsEscaped) {
    Cell broken;
    broken.blocks.push_back(mdtest::plain({Inline::Space{}, text("a"), Inline::SoftBreak{}, text("b"), Inline::Space{}}));
    Cell code;
    code.blocks.push_back(mdtest::plain({Inline::Code{Box<Attr>(), SmallString("x|y")}}));
    const Table t = table({column(), column(), column()}, {}, {row({broken, cell("p|q"), code})});
    // No head row: empty header cells.
    EXPECT_EQ(gfm(t), "|     |       |        |\n"
                      "|-----|-------|--------|\n"
                      "| a b | p\\\\|q | `x\\|y` |");
}

TEST(PipeTable, WrittenPipeTablesReadBackAsTheSameTable) {
    const std::string source = "| Fruit | Price | Note |\n"
                               "|:------|------:|:----:|\n"
                               "| apple | 1 | p\\|q and `x\\|y` |\n"
                               "| *banana* | 12 | [link](u) |\n";
    ReaderOptions options;
    options.extensions = default_input_extensions_for("gfm");
    const Document first = read_markdown(source, options).value();
    const std::string written = write_markdown(first, {}).value();
    const Document second = read_markdown(written, options).value();
    EXPECT_EQ(second.blocks, first.blocks) << written;
}

TEST(TableForm, WhatAPipeTableCannotHoldIsHtml) {
    Table spanned = table({column(), column()}, {row({"a", "b"})}, {row({cell("wide", 1, 2)})});
    Table paragraphs = table({column()}, {}, {row({cell(Blocks{para("one"), para("two")})})});
    Table listed = table({column()}, {}, {row({cell(Blocks{mdtest::bullets({{mdtest::plain("x")}})})})});
    Cell broken;
    broken.blocks.push_back(mdtest::plain({text("a"), Inline::LineBreak{}, text("b")}));
    Table hard_break = table({column()}, {}, {row({broken})});
    // Head rows after the first would be lost in a pipe table.
    Table two_heads = table({column()}, {row({"h1"}), row({"h2"})}, {row({"b"})});
    for (const Table* t : {&spanned, &paragraphs, &listed, &hard_break, &two_heads}) {
        EXPECT_TRUE(is_html(write(*t, kPipeOnly))) << write(*t, kPipeOnly);
    }
    // With a text-table extension: grid tables for spans and blocks, multiline for a hard break.
    const Extensions simple = with(kPipeOnly, {Extension::simple_tables});
    EXPECT_TRUE(write(spanned, simple).starts_with("+")) << write(spanned, simple);
    EXPECT_TRUE(write(paragraphs, simple).starts_with("+"));
    EXPECT_TRUE(write(listed, simple).starts_with("+"));
    // The cell keeps its hard break in the writer's form.
    EXPECT_EQ(write(hard_break, simple), "  ----\n  a\\\n  b\n\n  ----");
    EXPECT_EQ(write(two_heads, simple), "  h1\n  h2\n  --\n  b");
}

TEST(TableForm, ChosenByContentUnderAnyTextTableExtension) {
    const Table footed = table({column()}, {row({"h"})}, {row({"b"})}, {row({"f"})});
    for (Extension e : {Extension::grid_tables, Extension::multiline_tables, Extension::simple_tables}) {
        EXPECT_EQ(write(footed, extensions_of({e})), "+---+\n| h |\n+===+\n| b |\n+===+\n| f |\n+===+");
    }
    // Only pipe tables: foot rows are body rows.
    EXPECT_EQ(write(footed, kPipeOnly), "| h   |\n|-----|\n| b   |\n| f   |");
    // A relative width makes a multiline table even when only simple tables are on.
    const Table relative = table({column(Alignment::Default, 0.25)}, {}, {row({"a"})});
    EXPECT_EQ(write(relative, extensions_of({Extension::simple_tables}), true, 41), "  ----------\n  a\n\n  ----------");
    // No columns: "||" twice as a pipe table, nothing under a text-table extension.
    const Table empty = table({}, {}, {});
    EXPECT_EQ(write(empty, kPipeOnly), "||\n||");
    EXPECT_EQ(write(empty, kMarkdownDefaultExtensions, false), "");
    // No table extension at all: HTML.
    EXPECT_TRUE(is_html(write(footed, Extensions{})));
}

TEST(TableCaption, FollowsEveryForm) {
    Table simple = table({column(), column()}, {row({"a", "c"})}, {row({"b", "d"})});
    set_caption(simple, {para("First"), para("Second")});
    // Two caption blocks: the hard-break form ends the first line.
    EXPECT_EQ(write(simple, kMarkdownDefaultExtensions, false),
              "  a   c\n  -   -\n  b   d\n\n  : First\\\n  Second");
    EXPECT_EQ(write(simple, without(kMarkdownDefaultExtensions, {Extension::escaped_line_breaks}), false),
              "  a   c\n  -   -\n  b   d\n\n  : First  \n  Second");
    // One column under a header would read as a heading, a table without rows as no table: a
    // pipe table takes them, with the caption in the form of the text tables.
    Table one_column = table({column()}, {row({"a"})}, {row({"b"})});
    set_caption(one_column, {para("First")});
    EXPECT_EQ(write(one_column, kMarkdownDefaultExtensions, false), "| a   |\n|-----|\n| b   |\n\n: First");
    EXPECT_EQ(write(table({column(), column()}, {row({"a", "c"})}, {}), kMarkdownDefaultExtensions, false),
              "| a   | c   |\n|-----|-----|");

    Table grid = table({column()}, {}, {row({cell(Blocks{para("x"), para("y")})})});
    grid.attr.identifier = "t1";
    set_caption(grid, {para("Results")});
    EXPECT_EQ(write(grid, kMarkdownDefaultExtensions, false),
              "+---+\n| x |\n|   |\n| y |\n+---+\n\n: Results {#t1}");

    // A pipe table's caption is a paragraph of its own.
    Table piped = table({column()}, {row({"a"})}, {row({"b"})});
    set_caption(piped, {para("- Results")});
    EXPECT_EQ(gfm(piped), "| a   |\n|-----|\n| b   |\n\n\\- Results");

    // Without a caption the identifier is not written; a caption of spaces is no caption.
    Table bare = table({column(), column()}, {row({"a", "c"})}, {row({"b", "d"})});
    bare.attr.identifier = "t1";
    EXPECT_EQ(write(bare, kMarkdownDefaultExtensions, false), "  a   c\n  -   -\n  b   d");
    set_caption(bare, {para(Inlines{Inline::Space{}}), para(Inlines{})});
    EXPECT_EQ(write(bare, kMarkdownDefaultExtensions, false), "  a   c\n  -   -\n  b   d");
}

TEST(TableHtml, HasNoBlankLine) {
    Table code_cell = table({column()}, {}, {row({cell(Blocks{mdtest::code("a\n\nb\n")})})});
    const std::string out = write(code_cell, kPipeOnly);
    EXPECT_TRUE(is_html(out)) << out;
    EXPECT_EQ(out.find("\n\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace varne
