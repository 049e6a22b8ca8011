// Simple and multiline tables of the Markdown and plain-text writers.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "table_test_support.h"
#include "varne-writers/common/text_tables.h"
#include "varne-writers/common/writer_text.h"
#include "varne-writers/markdown/markdown_writer.h"
#include "varne-writers/plain/plain_writer.h"

namespace varne {
namespace {

using namespace tabletest;
using mdtest::text;

// The layouts, or "(too large)" when the table is too large to pad.
std::string plain_simple(const Table& t) {
    PlainWriterState state;
    return render_simple_table(state, t).value_or("(too large)");
}

std::string plain_multiline(const Table& t, std::uint64_t width = 72) {
    PlainWriterState state;
    return render_multiline_table(state, t, width).value_or("(too large)");
}

std::string markdown_simple(const Table& t) {
    MarkdownState md;
    return render_simple_table(md, t).value_or("(too large)");
}

std::string dashes(std::size_t n) { return std::string(n, '-'); }
std::string spaces(std::size_t n) { return std::string(n, ' '); }

TEST(SimpleTable, ColumnsAreTheWidestCellPlusTwo) {
    // Head cells 4 and 3 wide, body cells 5 and 1: widths 7 and 5.
    const Table t = table({column(Alignment::Left), column(Alignment::Right)}, {row({"abcd", "xyz"})},
                          {row({"abcde", "1"})});
    const std::string expected = "  abcd" + spaces(6) + "xyz\n" +  //
                                 "  ------- -----\n" +              //
                                 "  abcde" + spaces(7) + "1";
    EXPECT_EQ(plain_simple(t), expected);
    EXPECT_EQ(markdown_simple(t), expected);
}

// A reader takes text flush with both ends of its dashes as the default alignment and text short
// of their end as left-aligned: the Markdown writer's dashes of a default column end with the
// text of the first line; the plain text keeps whole columns.
TEST(SimpleTable, MarkdownDashesOfADefaultColumnEndWithTheFirstLine) {
    const Table t = table({column(), column(Alignment::Left), column()}, {row({"ab", "c", ""})},
                          {row({"abcd", "x", "y"})});
    EXPECT_EQ(markdown_simple(t), "  ab     c   \n  --     --- ---\n  abcd   x   y");
    EXPECT_EQ(plain_simple(t), "  ab     c   \n  ------ --- ---\n  abcd   x   y");
    // Without a head the first row aligns; the first dashes of such a table are at least two.
    const Table headless = table({column(), column()}, {}, {row({"a", "bc"}), row({"abc", "d"})});
    EXPECT_EQ(markdown_simple(headless), "  --    --\n  a     bc\n  abc   d\n  --    --");
}

TEST(SimpleTable, WithoutHeadTextTheBodyStandsBetweenTwoRules) {
    const Table t = table({column(), column()}, {row({"", ""})}, {row({"a", "bb"}), row({"c", ""})});
    // The last cell empty: the separator and the previous cell's filler spaces stay.
    EXPECT_EQ(plain_simple(t), "  --- ----\n  a   bb\n  c   \n  --- ----");
}

TEST(SimpleTable, BreaksInACellBecomeSpacesAndCellsFollowTheColumns) {
    Cell broken;
    broken.blocks.push_back(mdtest::plain({text("a"), Inline::SoftBreak{}, text("b"), Inline::LineBreak{}, text("c")}));
    // Cells beyond the columns are ignored; a row with fewer cells gets empty ones.
    const Table t = table({column(), column()}, {}, {row({broken, cell("x"), cell("ignored")}), row({"y"})});
    EXPECT_EQ(plain_simple(t), "  ------- ---\n  a b c   x\n  y" + spaces(7) + "\n  ------- ---");
}

TEST(SimpleTable, PlainCellsDropLeadingSpacesMarkdownCellsKeepThem) {
    Cell spaced;
    spaced.blocks.push_back(mdtest::plain({Inline::Space{}, text("a")}));
    const Table t = table({column()}, {}, {row({spaced})});
    EXPECT_EQ(plain_simple(t), "  ---\n  a\n  ---");
    EXPECT_EQ(markdown_simple(t), "  ----\n   a\n  ----");
}

TEST(TableLines, PadToWidth) {
    struct Case {
        std::string_view text;
        std::uint64_t width;
        Alignment alignment;
        std::string_view expected;
    };
    const Case cases[] = {
        {"ab", 5, Alignment::Left, "ab   "},
        {"ab", 5, Alignment::Default, "ab   "},
        {"ab", 5, Alignment::Right, "   ab"},
        {"ab", 5, Alignment::Center, " ab  "},  // odd gap: the extra space goes right
        {"abcdef", 3, Alignment::Right, "abcdef"},
        {"\xE4\xB8\xAD", 4, Alignment::Right, "  \xE4\xB8\xAD"},  // a wide character takes two columns
    };
    for (const Case& c : cases) EXPECT_EQ(pad_to_width(c.text, c.width, c.alignment), c.expected) << c.text;
}

TEST(MultilineTable, RelativeColumnTakesItsShareAndWraps) {
    // 0.5 of (72 - 1) is 35 columns; every wrapped line is padded to it.
    const Table t = table({column(Alignment::Left, 0.5), column()}, {row({"Name", "V"})},
                          {row({"the quick brown fox jumps over the lazy dog again and again", "1"})});
    const std::string expected = "  " + dashes(39) + "\n" +                                   //
                                 "  Name" + spaces(32) + "V\n" +                              //
                                 "  " + dashes(35) + " ---\n" +                               //
                                 "  the quick brown fox jumps over the  1\n" +                //
                                 "  lazy dog again and again" + spaces(12) + "\n" +           //
                                 "\n" +                                                       //
                                 "  " + dashes(39);
    EXPECT_EQ(plain_multiline(t), expected);
    // A longer word than the share widens the column instead.
    const Table narrow = table({column(Alignment::Left, 0.5)}, {}, {row({"abcdefghij"})});
    EXPECT_EQ(plain_multiline(narrow, 11), "  ------------\n  abcdefghij\n\n  ------------");
}

// A reader takes the columns of a multiline table from its first line: the Markdown writer opens
// a table with a head with the column rule, the plain text with one unbroken rule.
TEST(MultilineTable, MarkdownHeadOpensWithTheColumnRule) {
    const Table t = table({column(Alignment::Left, 0.5), column()}, {row({"Name", "V"})}, {row({"x", "1"})});
    MarkdownState md;
    EXPECT_EQ(render_multiline_table(md, t, 72).value_or("(too large)"),
              "  " + dashes(35) + " ---\n  Name" + spaces(32) + "V\n  " + dashes(35) + " ---\n  x" + spaces(35) +
                  "1\n\n  " + dashes(39));
    EXPECT_EQ(plain_multiline(t).substr(0, 2 + 39 + 1), "  " + dashes(39) + "\n");
}

TEST(MultilineTable, RowsAreSeparatedByEmptyLinesWithoutIndentation) {
    Cell broken;
    broken.blocks.push_back(mdtest::plain({text("a"), Inline::LineBreak{}, text("b")}));
    const Table t = table({column(), column()}, {}, {row({broken, cell("")}), row({"c", "d"})});
    // No head: column rules above and below; no empty line before the closing rule.
    EXPECT_EQ(plain_multiline(t), "  --- ---\n  a   \n  b   \n\n  c   d\n  --- ---");
}

TEST(MultilineTable, RelativeWidthsAreKeptWithinTheLine) {
    // A fraction far above 1 (or not a number) from the input cannot widen a column past the line.
    for (double fraction : {1e7, std::numeric_limits<double>::infinity()}) {
        Table t = table({column(Alignment::Left, 0.5)}, {}, {row({"a"})});
        t.column_specs[0].width = ColumnWidth::relative(fraction);
        const std::string out = plain_multiline(t, 72);
        EXPECT_EQ(out.find('\n'), 2u + 71u) << fraction;
    }
    Table nan = table({column()}, {}, {row({"a"})});
    nan.column_specs[0].width = ColumnWidth::relative(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(classify_table_form(nan), TableForm::Simple);
    EXPECT_EQ(plain_multiline(nan), "  ---\n  a\n\n  ---");
}

// The cells wait in a compact store while the widths are measured: words on either side of a
// length the store writes in one, two or three bytes come back whole.
TEST(MultilineTable, WordsOfAnyLengthComeOutWhole) {
    const std::string short_word(127, 'a');
    const std::string longer_word(128, 'b');
    const std::string long_word(20000, 'c');
    const Table t = table({column()}, {}, {row({short_word}), row({longer_word}), row({long_word})});
    const std::string rule = "  " + dashes(long_word.size() + 2);
    EXPECT_EQ(plain_multiline(t),
              rule + "\n  " + short_word + "\n\n  " + longer_word + "\n\n  " + long_word + "\n" + rule);
}

// The form of a table too large to pad: no padding, the shortest rule cells, and every body row
// ending after its last cell with text.
TEST(CompactPipeTable, RowsEndAfterTheirLastCellWithText) {
    const std::vector<Alignment> alignments{Alignment::Left, Alignment::Default, Alignment::Right};
    const std::vector<TableRowTexts> head{{"a", "b"}};
    const std::vector<TableRowTexts> body{{"x", "", ""}, {"", "y"}, {}, {"", "", "z"}};
    EXPECT_EQ(layout_compact_pipe_table(alignments, head, body),
              "| a | b |  |\n|:---|----|---:|\n| x |\n|  | y |\n|  |\n|  |  | z |");
    // Without head rows the header is a line of empty cells.
    EXPECT_EQ(layout_compact_pipe_table(alignments, {}, {}), "|  |  |  |\n|:---|----|---:|");
}

// In a tight list item of the extended dialect, text right below a table ends a pipe table but
// would run on into a simple one: the table takes the pipe form there.
TEST(SimpleTable, TextBelowInATightItemTakesThePipeForm) {
    const Block t = table_block(table({column(), column()}, {row({"a", "b"})}, {row({"1", "2"})}));
    const Block text = Block::Plain{Inlines{Inline::Text{SmallString("c")}}};
    const Block list = Block::BulletList{{Blocks{t, text}, Blocks{text}}};
    EXPECT_EQ(render_markdown({list}, kMarkdownDefaultExtensions, false, 72, WrapMode::Auto),
              "- | a   | b   |\n  |-----|-----|\n  | 1   | 2   |\n  c\n- c");
    // Without text below, the simple form stays.
    EXPECT_EQ(render_markdown({Block::BulletList{{Blocks{t}, Blocks{text}}}}, kMarkdownDefaultExtensions, false, 72,
                              WrapMode::Auto)
                  .substr(0, 8),
              "-   a   ");
}

}  // namespace
}  // namespace varne
