// Pipe, grid, simple and multiline tables of the Markdown-family reader's block phase.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "varne-readers/markdown/grid_tables.h"
#include "varne-readers/markdown/pipe_tables.h"
#include "varne-readers/markdown/text_tables.h"
#include "tests/work_steps.h"

namespace varne {
namespace {

using Texts = std::vector<std::string>;
using A = Alignment;

// Copies the cells into std::string, so that a whole row compares with a Texts literal in one
// EXPECT_EQ and a failure shows the row.
Texts texts(const std::vector<SmallString>& cells) {
    Texts out;
    for (const SmallString& c : cells) out.push_back(c.str());
    return out;
}

// Row lengths are kept as they are, so a row that was not padded differs from a padded one:
// {"only"} is not equal to {"only", ""}.
std::vector<Texts> texts(const std::vector<std::vector<SmallString>>& rows) {
    std::vector<Texts> out;
    for (const auto& row : rows) out.push_back(texts(row));
    return out;
}

// Splits at LF and returns views into `text`, so the caller's string has to outlive the result. A
// final LF adds no empty line: "a\nb\n" gives "a" and "b", while "a\n\nb" keeps its blank middle
// line. A CR would stay in its line.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        // On the last line `lf` is npos, and substr then takes the rest; the break below keeps
        // npos + 1 from reaching remove_prefix.
        lines.push_back(text.substr(0, lf));
        if (lf == std::string_view::npos) break;
        text.remove_prefix(lf + 1);
    }
    return lines;
}

// A line with the given texts placed at the given character columns.
std::string placed(std::initializer_list<std::pair<std::size_t, std::string_view>> pieces) {
    // Pieces must come in ascending column order, since the line can only grow. With {3, "First"}
    // and {12, "row"}, three spaces are written, "First" ends at 8, and four more spaces bring
    // "row" to 12. Columns are byte counts here, which equal character columns for ASCII pieces.
    std::string line;
    for (const auto& [column, text] : pieces) {
        if (line.size() < column) line.append(column - line.size(), ' ');
        line.append(text);
    }
    return line;
}

// --- Pipe tables ---

struct SplitCase {
    std::string_view line;
    bool markdown_family;
    Texts cells;
    // Counts the bars that act as separators, the outer ones included, so it is not simply one
    // less than the number of cells: "| a | b |" has two cells and three bars. Escaped bars and
    // bars inside a recognized code span are left out.
    std::size_t pipes;
};

// One leading and one closing bar frame the row and add no cell. In "|a||" the last bar closes the
// row, so the bar before it leaves one empty cell, giving "a" and "". Both "|" and "||" give a
// single empty cell and differ in the bar count alone.
TEST(PipeTables, SplitRow) {
    const SplitCase cases[] = {
        {"| a | b |", false, {"a", "b"}, 3},
        {"a | b", false, {"a", "b"}, 1},
        {"a |", false, {"a"}, 1},
        {"|", false, {""}, 1},
        {"||", false, {""}, 2},
        {"|a||", false, {"a", ""}, 3},
        {"no bars", false, {"no bars"}, 0},
        {"  \t| x |  ", false, {"x"}, 2},
        {"\xC2\xA0\xC3\xA9 |\xE3\x80\x80\xC3\xBC\xC2\xA0", false, {"\xC3\xA9", "\xC3\xBC"}, 1},  // NBSP, U+3000
        // An escaped bar is a literal bar, whatever precedes the backslash, and splits nothing.
        {"a \\| b | c", false, {"a | b", "c"}, 1},
        {"a \\\\| b", false, {"a \\| b"}, 0},
        {"x \\|", false, {"x |"}, 0},
        // Code spans protect bars only in the extended dialect.
        {"`a|b` | c", true, {"`a|b`", "c"}, 1},
        {"`a|b` | c", false, {"`a", "b`", "c"}, 2},
        {"``a|`b`` | c", true, {"``a|`b``", "c"}, 1},
        {"`a|b", true, {"`a", "b"}, 1},
        // "``" has no closer of two, but its second accent opens a span closed by the lone "`".
        {"``x|y` | z", true, {"``x|y`", "z"}, 1},
        {"```x|y`` | z", true, {"```x|y``", "z"}, 1},
    };
    for (const SplitCase& c : cases) {
        const PipeRowSplit split = split_pipe_row(c.line, c.markdown_family);
        EXPECT_EQ(texts(split.cells), c.cells) << c.line;
        EXPECT_EQ(split.pipe_count, c.pipes) << c.line;
    }
}

// The cells alone cannot decide this: "|" and "||" both split into one empty cell, and it is the
// second bar that makes "||" a row. One bar is enough when there is text beside it, as in "| a".
// Text without a bar does not continue the table here, although parse_pipe_table does take such a
// line as a row.
TEST(PipeTables, RowContinuesTable) {
    EXPECT_TRUE(pipe_row_continues_table(split_pipe_row("a | b", false)));
    EXPECT_TRUE(pipe_row_continues_table(split_pipe_row("| a", false)));
    EXPECT_TRUE(pipe_row_continues_table(split_pipe_row("||", false)));
    EXPECT_FALSE(pipe_row_continues_table(split_pipe_row("|", false)));
    EXPECT_FALSE(pipe_row_continues_table(split_pipe_row("| ", false)));
    EXPECT_FALSE(pipe_row_continues_table(split_pipe_row("text", false)));
}

// A cell needs at least one hyphen, with at most one colon at either end. Spaces around the marker
// are trimmed, so " :----: " is centered, but a space within it, as in ": -", makes the cell
// invalid. nullopt means invalid and is distinct from Alignment::Default, which a run of bare
// hyphens gives.
TEST(PipeTables, AlignmentCell) {
    // The case table stores a view of this string, so it has to be a named local that outlives the
    // table.
    const std::string many_hyphens(100, '-');
    const std::pair<std::string_view, std::optional<Alignment>> cases[] = {
        {":-:", A::Center},  {"--:", A::Right},  {":--", A::Left},      {"---", A::Default},
        {"-", A::Default},   {" :----: ", A::Center}, {many_hyphens, A::Default},
        {"", std::nullopt},  {":", std::nullopt}, {"::", std::nullopt}, {": -", std::nullopt},
        {"- -", std::nullopt}, {"-x-", std::nullopt}, {"=", std::nullopt}, {"-::", std::nullopt},
    };
    for (const auto& [cell, expected] : cases) EXPECT_EQ(parse_pipe_alignment_cell(cell), expected) << cell;
}

TEST(PipeTables, AlignmentRow) {
    EXPECT_EQ(parse_pipe_alignment_row("|:-:|--:|:--|---|", false),
              (std::vector<Alignment>{A::Center, A::Right, A::Left, A::Default}));
    // A single bar is enough to mark a row of one column; the same hyphens without it, in the next
    // check, could be any dashed line.
    EXPECT_EQ(parse_pipe_alignment_row("--- |", false), (std::vector<Alignment>{A::Default}));
    EXPECT_EQ(parse_pipe_alignment_row("---", false), std::nullopt);         // no bar
    EXPECT_EQ(parse_pipe_alignment_row("|", false), std::nullopt);           // a lone bar
    // The doubled bar makes an empty middle cell, and one invalid cell refuses the whole row
    // instead of being skipped or read as a default column.
    EXPECT_EQ(parse_pipe_alignment_row("|---||---|", false), std::nullopt);  // an empty cell
    EXPECT_EQ(parse_pipe_alignment_row("| : - |", false), std::nullopt);
}

// A table starts when the header has a separating bar, the next line is a valid alignment row, and
// both split into the same number of cells. A header of a lone bar is refused even though its one
// empty cell matches the one column below it.
TEST(PipeTables, TableStart) {
    struct Case {
        std::string_view line, next;
        bool start;
    };
    const Case cases[] = {
        {"| a | b |", "|---|---|", true},
        {"a | b", ":-: | --:", true},
        {"a |", "--- |", true},  // one column
        {"|", "|---|", false},
        {"a", "---", false},
        {"a \\| b", "---|---", false},  // the header's only bar is escaped
        {"a | b | c", "--|--", false},
        {"a | b", "--|--|--", false},
        {"a | b", "| --- || --- |", false},
        {"a | b", "| : - | - |", false},
        {"a | b", "just text", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_pipe_table_start(c.line, c.next, false), c.start) << c.line;
}

TEST(PipeTables, WholeTable) {
    // The text mixes CR LF with LF, has an empty line and a line of spaces between rows, and ends
    // without a line break, so the row walk meets each of these in one parse. The code span in the
    // last row needs the `true` dialect flag to keep its bar.
    const std::string_view text = "| a | b |\r\n|:--|--:|\r\n| 1 | 2 | 3 |\n\n  \nonly\n| x \\| y |\n`p|q` | r";
    // Passing the allowance lets the parser fill short rows up to the header's two columns. It is
    // taken by pointer and may be left out, as the second parse below does.
    TablePaddingAllowance padding(kTablePaddingAllowance);
    const auto table = parse_pipe_table(text, true, &padding);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->alignments, (std::vector<Alignment>{A::Left, A::Right}));
    EXPECT_EQ(texts(table->header), (Texts{"a", "b"}));
    // Extra cells dropped, blank lines skipped, a bar-less line is one cell, short rows padded.
    EXPECT_EQ(texts(table->rows), (std::vector<Texts>{{"1", "2"}, {"only", ""}, {"x | y", ""}, {"`p|q`", "r"}}));
    // Without an allowance the short rows stay as written.
    EXPECT_EQ(texts(parse_pipe_table(text, true)->rows), (std::vector<Texts>{{"1", "2"}, {"only"}, {"x | y"}, {"`p|q`", "r"}}));

    EXPECT_FALSE(parse_pipe_table("| a | b |", false));                   // no delimiter row
    EXPECT_FALSE(parse_pipe_table("| a | b | c |\n|---|---|", false));    // counts differ
    EXPECT_FALSE(parse_pipe_table("|\n|---|", false));
    EXPECT_FALSE(parse_pipe_table("plain paragraph\ntext", false));
    EXPECT_FALSE(parse_pipe_table("", false));
}

TEST(PipeTables, NextRowWalksTheLines) {
    // Every call takes its lines off the front of `rest`, so the three calls depend on their
    // order. The first cuts "a|b|c" to the limit of two cells; the second skips the blank lines
    // and returns the short row "d" without padding; the third finds nothing left.
    std::string_view rest = "a|b|c\n\n   \nd\n";
    EXPECT_EQ(texts(*next_pipe_table_row(rest, 2, false)), (Texts{"a", "b"}));
    EXPECT_EQ(texts(*next_pipe_table_row(rest, 2, false)), (Texts{"d"}));
    EXPECT_FALSE(next_pipe_table_row(rest, 2, false));
}

// Runs of grave accents of all different lengths: none has a closer, so every accent of every
// run would search the rest of the line if the search were not indexed.
TEST(PipeTables, LongRowOfUnmatchedAccentsSplitsInLinearTime) {
    // Builds "` x |`` x |``` x |" and so on until `bytes` is reached. The lengths must grow: the
    // tail of a run may open a shorter span, so a later, shorter run could close it and hide bars.
    // With growing lengths no bar is protected, and `runs` is also the number of bars. For 64 KiB
    // that makes 358 runs.
    auto accents = [](std::size_t bytes, std::size_t& runs) {
        std::string line;
        runs = 0;
        for (std::size_t length = 1; line.size() < bytes; ++length, ++runs) {
            line.append(length, '`');
            line.append(" x |");
        }
        return line;
    };
    std::size_t runs = 0;
    std::uint64_t steps[2] = {};
    for (int i = 0; i < 2; ++i) {
        // The input grows from 64 KiB to 256 KiB, a factor of four between the two measurements
        // that grows_linearly compares.
        const std::string line = accents((std::size_t{64} << 10) << (2 * i), runs);
        PipeRowSplit split;
        // Counted steps are compared instead of elapsed time, so the result does not depend on the
        // speed or load of the machine. The split is kept outside the lambda so that it can be
        // checked afterwards.
        steps[i] = steps_of([&] { split = split_pipe_row(line, true); });
        EXPECT_EQ(split.pipe_count, runs);
        // The line ends in a bar, which closes the last cell without opening another, so cells and
        // bars are equal in number.
        EXPECT_EQ(split.cells.size(), runs);
    }
    EXPECT_TRUE(grows_linearly(steps[0], steps[1]));

    // Many short matched spans, each holding a bar.
    for (int i = 0; i < 2; ++i) {
        // First 50000 spans, then 200000. The bar inside a span is protected and the one after it
        // separates, so each repetition yields exactly one cell; a missed span would yield two.
        const std::size_t count = std::size_t{50000} << (2 * i);
        std::string spans;
        for (std::size_t j = 0; j < count; ++j) spans += "`a|b` |";
        steps[i] = steps_of([&] { EXPECT_EQ(split_pipe_row(spans, true).cells.size(), count); });
    }
    EXPECT_TRUE(grows_linearly(steps[0], steps[1]));
}

// --- Grid tables ---

TEST(GridTables, HeaderAndBodyRows) {
    const auto table = parse_grid_table(
        "+----+----+\n"
        "| a  | b  |\n"
        "+====+====+\n"
        "| 1  | 2  |\n"
        "+----+----+\n"
        "| 3  | 4  |\n"
        "+----+----+");
    ASSERT_TRUE(table);
    ASSERT_EQ(table->columns.size(), 2u);
    // A column's width is the distance from one boundary to the next, borders counted once, as a
    // share of 72 characters. The plus signs stand at 0, 5 and 10, so each of the two columns gets
    // 5 / 72, about 0.069.
    EXPECT_DOUBLE_EQ(table->columns[0].relative_width, 5 / 72.0);
    EXPECT_NEAR(table->columns[1].relative_width, 0.069, 0.001);
    EXPECT_EQ(table->columns[0].alignment, A::Default);
    using R = std::vector<TableCellText>;
    // The flag beside the text is true for a cell whose text has no blank line inside; CellTexts
    // below shows it turn false. The "=" line puts the row above it into the head.
    EXPECT_EQ(table->head_rows, (std::vector<R>{{{"a", true}, {"b", true}}}));
    EXPECT_EQ(table->body_rows, (std::vector<R>{{{"1", true}, {"2", true}}, {{"3", true}, {"4", true}}}));
    EXPECT_TRUE(table->foot_rows.empty());
    EXPECT_TRUE(table->attr == Attr{});
    EXPECT_FALSE(table->caption);
}

// Rows are separated by borders and not by lines, so two text lines in succession form one row. A
// single "=" line ends the head wherever it stands, even at the bottom, where it leaves no body.
// With two or more, the head ends at the first and the foot starts at the second to last.
TEST(GridTables, Sections) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t head, body, foot;
    };
    const std::string row = "| x |\n";
    const std::string dash = "+---+\n";
    const std::string equals = "+===+\n";
    // In "header and bottom equals" the marks fall after rows 1 and 3. The second to last mark is
    // then also the first, so the body between them is empty and the two rows after it become the
    // foot.
    const Case cases[] = {
        {"hyphens only", dash + row + dash + row + dash, 0, 2, 0},
        {"equals only at the bottom", dash + row + dash + row + equals, 2, 0, 0},
        {"header, inner and bottom equals", dash + row + equals + row + row + dash + row + equals + row + equals, 1,
         2, 1},
        {"header and bottom equals", dash + row + equals + row + dash + row + equals, 1, 0, 2},
        {"inner equals only", dash + row + dash + row + equals + row + dash, 2, 1, 0},
        {"two consecutive borders", dash + dash + row + dash, 0, 2, 0},
    };
    for (const Case& c : cases) {
        const auto table = parse_grid_table(c.text);
        ASSERT_TRUE(table) << c.name;
        EXPECT_EQ(table->head_rows.size(), c.head) << c.name;
        EXPECT_EQ(table->body_rows.size(), c.body) << c.name;
        EXPECT_EQ(table->foot_rows.size(), c.foot) << c.name;
    }
    // The row between two consecutive borders has one empty cell per column.
    const auto empty = parse_grid_table("+---+---+\n+---+---+\n");
    ASSERT_TRUE(empty);
    ASSERT_EQ(empty->body_rows.size(), 1u);
    EXPECT_EQ(empty->body_rows[0], (std::vector<TableCellText>{{"", true}, {"", true}}));
}

TEST(GridTables, SplitSectionsFromMarks) {
    // Each row holds its own index as text, so the content of a row tells which input row it was.
    auto rows = [](std::size_t n) {
        std::vector<GridRow> out;
        for (std::size_t i = 0; i < n; ++i) out.push_back({TableCellText{SmallString(std::to_string(i)), true}});
        return out;
    };
    // Marks are row counts at which an "=" line stood. With 1, 3, 4 and 6 the head is row 0, the
    // body runs from the first mark to the third, rows 1 to 3, and the foot is rows 4 and 5. The
    // mark at 3 inside the body splits nothing.
    const std::size_t four_marks[] = {1, 3, 4, 6};
    const GridSections s = split_grid_sections(rows(6), four_marks);
    EXPECT_EQ(s.head.size(), 1u);
    EXPECT_EQ(s.body.size(), 3u);  // from the first mark to the second-to-last
    ASSERT_EQ(s.foot.size(), 2u);
    EXPECT_EQ(s.foot[0][0].text, "4");
}

TEST(GridTables, Alignments) {
    // The colons that count are those of the "=" line, and they belong to the column they lie in:
    // right after a plus sign they mean left, right before one they mean right, so "+:====+" is
    // left-aligned and "+====:+" right-aligned.
    const auto with_separator = parse_grid_table(
        "+-----+-----+-----+-----+\n"
        "| a   | b   | c   | d   |\n"
        "+:===:+:====+====:+=====+\n"
        "| 1   | 2   | 3   | 4   |\n"
        "+-----+-----+-----+-----+\n");
    ASSERT_TRUE(with_separator);
    std::vector<Alignment> got;
    for (const TableColumn& c : with_separator->columns) got.push_back(c.alignment);
    EXPECT_EQ(got, (std::vector<Alignment>{A::Center, A::Left, A::Right, A::Default}));

    // Without an "=" line the colons of the top border count.
    const auto from_top = parse_grid_table("+:--+--:+\n| a | b |\n+---+---+\n");
    ASSERT_TRUE(from_top);
    EXPECT_EQ(from_top->columns[0].alignment, A::Left);
    EXPECT_EQ(from_top->columns[1].alignment, A::Right);

    // A column two characters wide has one character inside: a colon there is both sides.
    const auto narrow = parse_grid_table("+:+\n|a|\n+-+\n");
    ASSERT_TRUE(narrow);
    EXPECT_EQ(narrow->columns[0].alignment, A::Center);
    EXPECT_DOUBLE_EQ(narrow->columns[0].relative_width, 2 / 72.0);
}

TEST(GridTables, CellTexts) {
    const auto table = parse_grid_table(
        "   +------+-----+\n"
        "   |      | x   |\n"
        "   | p1   |     |\n"
        "   |      | y   |\n"
        "   | p2   |     |\n"
        "   |  deep|     |\n"
        "   |      |     |\n"
        "   +------+-----+   \n");
    ASSERT_TRUE(table);  // indented: leading spaces are stripped from every line
    ASSERT_EQ(table->body_rows.size(), 1u);
    const auto& cells = table->body_rows[0];
    // Leading and trailing empty pieces dropped, one leading space removed from each piece.
    EXPECT_EQ(cells[0], (TableCellText{"p1\n\np2\n deep", false}));
    // The blank lines between "x" and "y" collapse to nothing at the ends but stay between them,
    // and that inner blank line is what clears the flag: the cell holds two paragraphs.
    EXPECT_EQ(cells[1], (TableCellText{"x\n\ny", false}));

    const auto plain = parse_grid_table("+-----+\n| a   |\n| b   |\n+-----+");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->body_rows[0][0], (TableCellText{"a\nb", true}));

    // Positions count characters: a two-byte letter takes one column; a "+" inside a cell line
    // at a boundary is a bar.
    const auto wide = parse_grid_table("+---+---+\r\n| \xC3\xA9 + b |\r\n+---+---+\r\n");
    ASSERT_TRUE(wide);
    // The accented letter is two bytes, so the inner "+" is at byte 5 but at character 4, where
    // the border has its plus sign. Positions in bytes would miss the boundary and refuse the
    // table.
    EXPECT_EQ(wide->body_rows[0], (std::vector<TableCellText>{{"\xC3\xA9", true}, {"b", true}}));
}

TEST(GridTables, Refusals) {
    // The outer boundaries may agree and the table still be refused: in "plus one off" the bottom
    // border has its signs at 0, 5 and 8 while the top has them at 0, 4 and 8. Colons are allowed
    // in the top border and in "=" lines, but not in a later hyphen border.
    const std::pair<const char*, const char*> cases[] = {
        {"plus one off", "+---+---+\n| a | b |\n+----+--+\n"},
        {"letter at a boundary", "+---+---+\n| a x b |\n+---+---+\n"},
        {"colon in an inner hyphen border", "+---+\n| a |\n+:--+\n| b |\n+---+\n"},
        {"colon in a hyphen bottom border", "+---+\n| a |\n+--:+\n"},
        {"single border line", "+---+---+"},
        {"equals in the top border", "+===+\n| a |\n+---+\n"},
        {"bottom is a cell line", "+---+\n| a |\n"},
        {"cell line without a bar", "+---+\n  a |\n+---+\n"},
        {"short cell line", "+---+---+\n| a |\n+---+---+\n"},
        {"empty line", "+---+\n| a |\n\n+---+\n"},
        {"adjacent plus signs", "+---++\n| a ||\n+---++\n"},
        {"not a border at all", "a paragraph\n+---+"},
        {"empty", ""},
    };
    for (const auto& [name, text] : cases) EXPECT_FALSE(parse_grid_table(text)) << name;
}

TEST(GridTables, HelperOperations) {
    EXPECT_EQ(grid_column_boundaries("+--+-----+"), (std::vector<std::size_t>{0, 3, 9}));
    // The second argument says whether "=" is accepted. It matters for the top border, which must
    // be made of hyphens, as the refusal of "+===+" above shows. Colons pass with either setting.
    EXPECT_TRUE(is_grid_border_line("+-:+", false));
    EXPECT_FALSE(is_grid_border_line("+=+", false));
    EXPECT_TRUE(is_grid_border_line("+=+", true));
    EXPECT_FALSE(is_grid_border_line("+-", true));
    EXPECT_EQ(strip_grid_line("   | a |\t \r"), "| a |");
    // The cell line "| = |" contains an equals sign but is no border, so it must be passed over.
    // Of the two "=" borders at the end the first is returned.
    const std::string_view lines[] = {"+---+", "| = |", "+---+", "+===+", "+=:=+"};
    EXPECT_EQ(find_grid_header_separator(lines), "+===+");
    // The span covers the first three lines and so stops before either "=" border.
    EXPECT_EQ(find_grid_header_separator(std::span(lines, 3)), std::nullopt);
}

TEST(GridTables, LargeTableParsesInLinearTime) {
    std::uint64_t steps[2] = {};
    for (int i = 0; i < 2; ++i) {
        std::string text = "+" + std::string(30, '-') + "+" + std::string(30, '-') + "+\n";
        // The line is 63 characters long with bars at 0, 31 and 62, exactly under the plus signs
        // of the border; a line off by one would be refused and nothing would be measured.
        const std::string row = "| " + std::string(28, 'a') + " | " + std::string(28, 'b') + " |\n";
        while (text.size() < (std::size_t{256} << 10) << (2 * i)) text += row;
        text += "+" + std::string(30, '-') + "+" + std::string(30, '-') + "+\n";
        std::optional<GridTable> table;
        steps[i] = steps_of([&] { table = parse_grid_table(text); });
        ASSERT_TRUE(table);
        // No border stands between the text lines, so they all belong to one row. This makes two
        // very long cells, the case in which joining the pieces of a cell has to stay linear.
        EXPECT_EQ(table->body_rows.size(), 1u);
        EXPECT_FALSE(table->body_rows[0][0].text.empty());
    }
    EXPECT_TRUE(grows_linearly(steps[0], steps[1]));
}

// --- Simple and multiline tables ---

Extensions simple_only() { return extensions_of({Extension::simple_tables}); }
// Turning the two extensions on separately shows which form accepts an input; with both on, a
// result could come from either.
Extensions multiline_only() { return extensions_of({Extension::multiline_tables}); }
Extensions both_kinds() { return extensions_of({Extension::simple_tables, Extension::multiline_tables}); }

// A text table with room to fill every short row.
std::optional<TextTable> text_table(std::span<const std::string_view> lines, const Extensions& extensions) {
    // A new allowance is made for each call, so the padding used by one case cannot affect the
    // next.
    TablePaddingAllowance padding(kTablePaddingAllowance);
    return parse_text_table(lines, extensions, padding);
}

std::vector<Alignment> alignments(const TextTable& t) {
    std::vector<Alignment> out;
    for (const TextTableColumn& c : t.columns) out.push_back(c.alignment);
    return out;
}

TEST(TextTables, DashLinesAndRuns) {
    // A dashed line holds at least one hyphen and otherwise nothing but spaces and tabs. A line of
    // blanks alone is refused, as is one with a plus or equals sign in it.
    const std::pair<std::string_view, bool> cases[] = {
        {"---", true}, {"  - -- ", true}, {"-", true},   {"", false},     {"   ", false},
        {"-+-", false}, {"--=", false},   {"\t---\t", true}, {"a---", false},
    };
    for (const auto& [line, dashed] : cases) EXPECT_EQ(is_dash_line(line), dashed) << line;

    // A run is its start column and its length, both in characters. In the next check the accented
    // letter takes two bytes but one column, so its run starts at 1. That line also shows that
    // dash_runs does not test whether the line is dashed; is_dash_line has to do that.
    EXPECT_EQ(dash_runs("  ---  --"), (std::vector<DashRun>{{2, 3}, {7, 2}}));
    EXPECT_EQ(dash_runs("\xC3\xA9--x-"), (std::vector<DashRun>{{1, 2}, {4, 1}}));
    EXPECT_TRUE(dash_runs("abc").empty());
}

TEST(TextTables, SplitLineAtColumns) {
    // A column reaches from its start to the next one, and the last takes the rest of the line. In
    // "xx ab cd  ef gh" the cut at 2 drops "xx", columns 2 to 5 hold "ab", 6 to 9 hold "cd", and
    // everything from 10 on, inner space included, is "ef gh".
    const std::size_t starts[] = {2, 6, 10};
    // Text left of the first start is dropped; a short line gives the cells it reaches (one at
    // least), and the table fills the rest.
    EXPECT_EQ(texts(split_line_at_columns("xx ab cd  ef gh", starts)), (Texts{"ab", "cd", "ef gh"}));
    EXPECT_EQ(texts(split_line_at_columns("   a", starts)), (Texts{"a"}));
    EXPECT_EQ(texts(split_line_at_columns("       x", starts)), (Texts{"", "x"}));
    EXPECT_EQ(texts(split_line_at_columns("", starts)), (Texts{""}));
    // Six two-byte letters and an "x": the first two lie left of column 2, the next four fill
    // columns 2 to 5, and "x" stands at 6. Counting bytes would put the cuts elsewhere.
    EXPECT_EQ(texts(split_line_at_columns("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9x", starts)),
              (Texts{"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "x"}));

    const std::string_view lines[] = {"  a   b", "", "      c", "  d"};
    // Empty pieces are dropped even between two texts, so "a" and "d" are joined by one line
    // break; grid cells, in contrast, keep an inner blank line. No line reaches column 10, so
    // there are two cells and not three.
    EXPECT_EQ(texts(collect_column_cells(lines, starts)), (Texts{"a\nd", "b\nc"}));
}

TEST(TextTables, SimpleTableWithHeader) {
    const std::string text =
        "  Right     Left     Center     Default\n"
        "-------     ------ ----------   -------\n"
        "     12     12        12            12\n"
        "    123     123       123          123";
    const auto lines = lines_of(text);
    const auto table = text_table(lines, simple_only());
    ASSERT_TRUE(table);
    // The header text is compared with the dashes below it. "Right" ends with its run at column 6,
    // "Left" starts with its run at 12, "Center" at 21 to 26 lies inside the run from 19 to 28,
    // and "Default" fills its run from 32 to 38.
    EXPECT_EQ(alignments(*table), (std::vector<Alignment>{A::Right, A::Left, A::Center, A::Default}));
    for (const TextTableColumn& c : table->columns) EXPECT_FALSE(c.relative_width);
    EXPECT_EQ(texts(table->header), (Texts{"Right", "Left", "Center", "Default"}));
    EXPECT_EQ(texts(table->rows), (std::vector<Texts>{{"12", "12", "12", "12"}, {"123", "123", "123", "123"}}));
    // Without a closing dashed line the table runs to the end of the input, so all four lines are
    // used.
    EXPECT_EQ(table->lines_used, 4u);

    // A closing dashed line is used; lines after it are left to the caller.
    const std::string_view closed[] = {"a   b", "--- ---", "1   2", "--- ---", "after"};
    const auto t2 = text_table(closed, simple_only());
    ASSERT_TRUE(t2);
    EXPECT_EQ(t2->lines_used, 4u);

    const std::string_view blank_inside[] = {"a   b", "--- ---", "1   2", "", "3   4"};
    // A blank line is not a row separator in the simple form. The table is refused as a whole; it
    // does not end early with the row before the blank line.
    EXPECT_FALSE(text_table(blank_inside, simple_only()));
    const std::string_view no_rows[] = {"a   b", "--- ---"};
    EXPECT_FALSE(text_table(no_rows, simple_only()));
    const std::string_view dash_first_row[] = {"a   b", "--- ---", "--- ---"};
    // The second dashed line closes the table at once, which leaves it without rows.
    EXPECT_FALSE(text_table(dash_first_row, simple_only()));
    const std::string_view not_dashed[] = {"a   b", "text", "1   2"};
    EXPECT_FALSE(text_table(not_dashed, simple_only()));
    EXPECT_FALSE(text_table(lines, multiline_only()));  // a header form needs simple_tables
}

TEST(TextTables, HeaderlessSimpleTable) {
    const std::string_view closed[] = {"----  ----", "a     b", "c     d", "----  ----", "rest"};
    const auto table = text_table(closed, simple_only());
    ASSERT_TRUE(table);
    EXPECT_TRUE(table->header.empty());
    EXPECT_EQ(texts(table->rows), (std::vector<Texts>{{"a", "b"}, {"c", "d"}}));
    EXPECT_EQ(table->lines_used, 4u);
    EXPECT_EQ(alignments(*table), (std::vector<Alignment>{A::Left, A::Left}));  // from the first row

    // With multiline tables on too, the multiline form takes both text lines as its header and
    // finds no body, so the simple form wins.
    const auto both = text_table(closed, both_kinds());
    ASSERT_TRUE(both);
    EXPECT_EQ(*both, *table);

    const std::string_view unclosed[] = {"----  ----", "a     b"};
    // Without a header the closing dashed line is required, unlike in the form with a header,
    // which may end with the input.
    EXPECT_FALSE(text_table(unclosed, simple_only()));
    const std::string_view with_blank[] = {"----  ----", "a     b", "", "c     d", "----  ----"};
    EXPECT_FALSE(text_table(with_blank, simple_only()));
    const std::string_view no_rows[] = {"----  ----", "----  ----"};
    EXPECT_FALSE(text_table(no_rows, both_kinds()));
    const std::string_view dash_only[] = {"----"};
    EXPECT_FALSE(text_table(dash_only, both_kinds()));
}

TEST(TextTables, AlignmentFromTextPosition) {
    // What counts is whether text stands at the first and at the last dash, columns 2 and 7. Text
    // at both gives Default, at one of them Left or Right, and text that touches neither gives
    // Center. A column without text is Default as well, which the last two cases cover.
    const DashRun run[] = {{2, 6}};  // dashes at columns 2 to 7
    const std::pair<std::string_view, Alignment> cases[] = {
        {"  abcdef", A::Default},  // flush on both sides
        {"  abc", A::Left},        // flush left
        {"     def", A::Right},    // flush right
        {"     defgh", A::Right},  // beyond the end
        {"   cd", A::Center},      // inside on both sides
        {"x       ", A::Default},  // text left of the column belongs to no column
        {"", A::Default},
    };
    for (const auto& [line, expected] : cases) {
        EXPECT_EQ(text_table_alignments(run, line)[0].alignment, expected) << line;
    }
}

TEST(TextTables, MultilineTable) {
    // The runs start at 0, 12, 20 and 36. "First" at 3 touches neither end of its run, "row"
    // starts with its run, "12.0" ends with its run at 34, and "Example" covers the last run from
    // 36 to 41 and goes one beyond it, hence the four alignments expected below.
    const std::string lines_text[] = {
        "----------- ------- --------------- ------",
        placed({{3, "First"}, {12, "row"}, {31, "12.0"}, {36, "Example"}}),
        placed({{36, "spans"}}),
        "",
        placed({{2, "Second"}, {12, "row"}, {32, "5.0"}, {36, "Another"}}),
        "------------------------------------------",
        "after",
    };
    const std::vector<std::string_view> lines(std::begin(lines_text), std::end(lines_text));
    const auto table = text_table(lines, both_kinds());
    ASSERT_TRUE(table);
    EXPECT_TRUE(table->header.empty());
    // The blank line separates the rows, so "spans" on the line before it continues the last cell
    // of the first row and is joined with a line break.
    EXPECT_EQ(texts(table->rows), (std::vector<Texts>{{"First", "row", "12.0", "Example\nspans"},
                                                      {"Second", "row", "5.0", "Another"}}));
    EXPECT_EQ(table->lines_used, 6u);
    // Without a header the first line of the first row aligns.
    EXPECT_EQ(alignments(*table), (std::vector<Alignment>{A::Center, A::Left, A::Right, A::Default}));
    // The last run is 6 long and 16 after its neighbour: too far, so it takes 6 + 1.
    const double widths[] = {12, 8, 16, 7};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(*table->columns[i].relative_width, widths[i] / 72.0);
}

TEST(TextTables, MultilineHeaderAndWidths) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        // A width is the distance to the next run. The last column has no next run and takes the
        // distance from its neighbour when that is between n + 1 and n + 3, n being its own
        // length; otherwise it takes n + 1. For a last run of 2, a distance of 5 is kept, while 6
        // falls back to 3.
        std::vector<double> widths;  // in characters
        Texts header;
        std::vector<Texts> rows;
        // Counts the lines taken from the input, the closing dashed line included.
        std::size_t used;
    };
    // What follows the first block of text decides its role: a dashed line makes it the header, a
    // blank line makes it the first row. That is why the one-row tables here have a blank line
    // before their closing dashes.
    const Case cases[] = {
        {"runs at 0, 12 and 20, the last 10 long",
         {"----------- ------- ----------", "a           b       c", "", "------------------------------"},
         {12, 8, 11}, {}, {{"a", "b", "c"}}, 4},
        {"last distance exceeds n + 1 by 2", {"---  --", "a    b", "", "-------"}, {5, 5}, {}, {{"a", "b"}}, 4},
        {"last distance exceeds n + 1 by 3", {"---   --", "a     b", "", "--------"}, {6, 3}, {}, {{"a", "b"}}, 4},
        {"a one-line header", {"--- ---", "h   k", "-------", "r   s", "-------"}, {4, 4}, {"h", "k"},
         {{"r", "s"}}, 5},
        {"one unbroken run is one column, whatever the header's dashed line",
         {"----------", "a     b", "---   ---", "x     y", "", "z", "----------"},
         {11},
         {"a     b"},
         {{"x     y"}, {"z"}},
         7},
        {"a header of two lines",
         {"---- ----", "h1   k", "h2", "---- ----", "r    s", "---------"},
         {5, 5},
         {"h1\nh2", "k"},
         {{"r", "s"}},
         6},
        {"text, blank, text and a closing line: no header, two rows",
         {"--- ---", "a   b", "", "c   d", "-------"}, {4, 4}, {}, {{"a", "b"}, {"c", "d"}}, 5},
    };
    for (const Case& c : cases) {
        const std::vector<std::string_view> lines(c.lines.begin(), c.lines.end());
        const auto table = text_table(lines, multiline_only());
        ASSERT_TRUE(table) << c.name;
        ASSERT_EQ(table->columns.size(), c.widths.size()) << c.name;
        for (std::size_t i = 0; i < c.widths.size(); ++i) {
            EXPECT_DOUBLE_EQ(*table->columns[i].relative_width, c.widths[i] / 72.0) << c.name;
        }
        EXPECT_EQ(texts(table->header), c.header) << c.name;
        EXPECT_EQ(texts(table->rows), c.rows) << c.name;
        EXPECT_EQ(table->lines_used, c.used) << c.name;
    }
}

TEST(TextTables, MultilineRefusals) {
    const std::string_view unclosed[] = {"--- ---", "a   b", "", "c   d"};
    EXPECT_FALSE(text_table(unclosed, multiline_only()));
    // The dashes directly under the text make both lines a header, and no body follows it.
    const std::string_view only_header[] = {"--- ---", "a   b", "c   d", "-------"};
    EXPECT_FALSE(text_table(only_header, multiline_only()));
    const std::string_view blanks_only[] = {"--- ---", "", "", "-------"};
    EXPECT_FALSE(text_table(blanks_only, both_kinds()));
    const std::string_view no_extension[] = {"--- ---", "a   b", "-------"};
    EXPECT_FALSE(text_table(no_extension, Extensions{}));
    EXPECT_FALSE(text_table({}, both_kinds()));
}

TEST(TextTables, LongInputsParseInLinearTime) {
    // A multiline table that is never closed is refused after reading every line once, by both
    // the multiline and the headerless simple form; the same lines under a header form one long
    // simple table.
    std::uint64_t refused[2] = {};
    // Refusing and reading are measured apart, since a fast success could otherwise hide a slow
    // refusal.
    std::uint64_t read[2] = {};
    for (int i = 0; i < 2; ++i) {
        std::vector<std::string> storage;
        storage.push_back(std::string(20, '-') + " " + std::string(20, '-'));
        const std::string filler = std::string(19, 'a') + "  " + std::string(19, 'b');
        for (std::size_t size = 0; size < (std::size_t{256} << 10) << (2 * i); size += filler.size() + 1)
            storage.push_back(filler);
        // These are views into `storage`, which must not grow from here on.
        std::vector<std::string_view> lines(storage.begin(), storage.end());
        refused[i] = steps_of([&] { EXPECT_FALSE(text_table(lines, both_kinds())); });

        lines[0] = "a   b";
        // The dashed line is 41 characters long and the text it replaces 40, so the view in
        // `lines` has to be taken again after the assignment; the old one would still have the
        // former length.
        storage[1] = std::string(20, '-') + " " + std::string(20, '-');
        lines[1] = storage[1];
        std::optional<TextTable> table;
        read[i] = steps_of([&] { table = text_table(lines, both_kinds()); });
        ASSERT_TRUE(table);
        // All lines but the header and its dashed line are rows, and no closing line is needed at
        // the end of the input.
        EXPECT_EQ(table->rows.size(), lines.size() - 2);
    }
    EXPECT_TRUE(grows_linearly(refused[0], refused[1]));
    EXPECT_TRUE(grows_linearly(read[0], read[1]));
}

}  // namespace
}  // namespace varne
