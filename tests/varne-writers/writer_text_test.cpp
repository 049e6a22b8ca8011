// List markers, block joining, table forms and row placement, URI tests and the Markdown-family
// text builders.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "tests/work_steps.h"
#include "varne-writers/common/writer_text.h"

namespace varne {
namespace {

TEST(ListMarkers, StylesAndDelimiters) {
    struct Case {
        std::int32_t number;
        ListNumberStyle style;
        ListNumberDelimiter delimiter;
        const char* marker;
    };
    const Case cases[] = {
        {4, ListNumberStyle::UpperRoman, ListNumberDelimiter::EnclosingParens, "(IV)"},
        {28, ListNumberStyle::LowerAlpha, ListNumberDelimiter::CloseParen, "ab)"},
        {0, ListNumberStyle::LowerRoman, ListNumberDelimiter::Period, "0."},
        {-3, ListNumberStyle::Decimal, ListNumberDelimiter::Default, "-3."},
        {7, ListNumberStyle::Example, ListNumberDelimiter::CloseParen, "7)"},
        {12, ListNumberStyle::Default, ListNumberDelimiter::EnclosingParens, "(12)"},
        {703, ListNumberStyle::UpperAlpha, ListNumberDelimiter::Period, "AAA."},
        {3999, ListNumberStyle::LowerRoman, ListNumberDelimiter::Period, "mmmcmxcix."},
        // Beyond the classic range a numeral would grow without bound: decimal instead.
        {4000, ListNumberStyle::LowerRoman, ListNumberDelimiter::Period, "4000."},
        {INT32_MAX, ListNumberStyle::UpperRoman, ListNumberDelimiter::Period, "2147483647."},
        {INT32_MIN, ListNumberStyle::LowerAlpha, ListNumberDelimiter::Period, "-2147483648."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ordered_list_marker(c.number, c.style, c.delimiter), c.marker) << c.number;
    }
}

TEST(ListMarkers, AlphaIsBijectiveBase26) {
    const std::pair<std::int32_t, const char*> cases[] = {
        {1, "a"}, {26, "z"}, {27, "aa"}, {28, "ab"}, {52, "az"}, {53, "ba"}, {702, "zz"}, {703, "aaa"},
        {INT32_MAX, "fxshrxw"}, {0, "0"}, {-5, "-5"},
    };
    for (const auto& [n, text] : cases) EXPECT_EQ(alpha_list_number(n, false), text) << n;
    EXPECT_EQ(alpha_list_number(28, true), "AB");
}

TEST(ListMarkers, RomanSubtractiveForms) {
    const std::pair<std::int32_t, const char*> cases[] = {
        {1, "i"},     {4, "iv"},    {9, "ix"},     {14, "xiv"},      {40, "xl"},
        {90, "xc"},   {400, "cd"},  {900, "cm"},   {1994, "mcmxciv"}, {3888, "mmmdccclxxxviii"},
    };
    for (const auto& [n, text] : cases) EXPECT_EQ(roman_list_number(n, false), text) << n;
    EXPECT_EQ(roman_list_number(1994, true), "MCMXCIV");
    EXPECT_EQ(roman_list_number(-1, true), "-1");
}

TEST(BlockText, IndentLines) {
    EXPECT_EQ(indent_lines("first\n\nlast", "- ", "  "), "- first\n\n  last");
    EXPECT_EQ(indent_lines("", "- ", "  "), "- ");
    EXPECT_EQ(indent_lines("\nx", "> ", "> "), "> \n> x");  // the first prefix even on an empty line
    EXPECT_EQ(indent_lines("a\n", "1. ", "   "), "1. a\n");
}

// A random tree of texts and indentation levels, rendered two ways: as nested indent_lines
// calls over joined strings (the model), and through one IndentedLineWriter.
struct LevelNode {
    std::string text;  // a leaf when first is empty and there are no children
    bool leaf = true;
    std::string first;
    std::string following;
    bool loose = false;  // children joined by blank lines (else by line feeds); empty ones dropped
    std::vector<LevelNode> children;
};

std::string model_text(const LevelNode& node) {
    if (node.leaf) return node.text;
    std::string joined;
    for (const LevelNode& child : node.children) {
        const std::string text = model_text(child);
        if (text.empty()) continue;
        if (!joined.empty()) joined += node.loose ? "\n\n" : "\n";
        joined += text;
    }
    return indent_lines(joined, node.first, node.following);
}

void write_node(IndentedLineWriter& out, const LevelNode& node) {
    if (node.leaf) return out.text(node.text);
    out.open(node.first, node.following);
    bool wrote = false;
    for (const LevelNode& child : node.children) {
        const std::size_t before = out.line_count();
        if (wrote && node.loose) out.defer_blank_line();
        write_node(out, child);
        if (out.line_count() == before) {
            if (wrote && node.loose) out.drop_blank_line();
        } else {
            wrote = true;
        }
    }
    out.close();
}

LevelNode random_node(std::uint32_t& seed, int depth) {
    auto next = [&seed](std::uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    static const char* const kTexts[] = {"", "a", "b c", "\n", "x\n", "\ny", "p\n\nq", "\n\n"};
    static const char* const kPrefixes[] = {"", "- ", "  ", "> ", "1.  ", "    "};
    LevelNode node;
    if (depth == 0 || next(3) == 0) {
        node.text = kTexts[next(8)];
        return node;
    }
    node.leaf = false;
    node.first = kPrefixes[next(6)];
    node.following = kPrefixes[next(6)];
    node.loose = next(2) == 0;
    const std::uint32_t count = next(4);
    for (std::uint32_t i = 0; i < count; ++i) node.children.push_back(random_node(seed, depth - 1));
    return node;
}

TEST(BlockText, IndentedLineWriterMatchesNestedIndentLines) {
    for (std::uint32_t seed = 1; seed <= 3000; ++seed) {
        std::uint32_t state = seed;
        const LevelNode node = random_node(state, 5);
        std::string written;
        IndentedLineWriter out(written);
        write_node(out, node);
        ASSERT_EQ(written, model_text(node)) << "seed " << seed;
        EXPECT_EQ(out.depth(), 0u);
    }
}

TEST(BlockText, IndentedLineWriterCases) {
    auto run = [](auto&& steps) {
        std::string text;
        IndentedLineWriter out(text);
        steps(out);
        return text;
    };
    // An empty level is its first prefix; inner first prefixes stack on the same line.
    EXPECT_EQ(run([](IndentedLineWriter& o) { o.open("- ", "  "); o.close(); }), "- ");
    EXPECT_EQ(run([](IndentedLineWriter& o) {
                  o.open("- ", "  ");
                  o.open("1. ", "   ");
                  o.text("a\nb");
                  o.close();
                  o.text("c\n\nd");
                  o.close();
              }),
              "- 1. a\n     b\n  c\n\n  d");
    // A deferred blank line precedes the next line, outside the levels opened since.
    EXPECT_EQ(run([](IndentedLineWriter& o) {
                  o.text("a");
                  o.defer_blank_line();
                  o.open("> ", "> ");
                  o.text("b");
                  o.close();
              }),
              "a\n\n> b");
    // A dropped one is never written.
    EXPECT_EQ(run([](IndentedLineWriter& o) {
                  o.text("a");
                  o.defer_blank_line();
                  o.drop_blank_line();
                  o.text("b");
              }),
              "a\nb");
}

// A writer that moves its text into a buffer as it grows writes the same bytes, in order, however
// the lines fall around the moves; the room a long block asks for is taken in the buffer.
TEST(BlockText, IndentedLineWriterSpillsIntoBuffer) {
    auto write = [](IndentedLineWriter& o) {
        o.open("- ", "  ");
        o.reserve_lines(6000, 40);
        for (int i = 0; i < 6000; ++i) {
            if (i % 7 == 0) o.defer_blank_line();
            if (i % 11 == 0) o.open("> ", ">  ");
            o.text(i % 13 == 0 ? std::string_view("") : std::string_view("some words on a line\nand a second"));
            if (i % 11 == 0) o.close();
        }
        o.close();
    };
    std::string whole;
    IndentedLineWriter plain(whole);
    write(plain);
    ASSERT_GT(whole.size(), std::size_t{200000});

    OutputBuffer target;
    target.append("head:");
    std::string rest;
    IndentedLineWriter spilled(rest);
    spilled.spill_into(target);
    spilled.open("", "");
    spilled.reserve_lines(6000, 40);
    EXPECT_GE(target.capacity(), std::size_t{6000 * 40});
    EXPECT_LT(rest.capacity(), std::size_t{6000 * 40});
    spilled.close();
    write(spilled);
    EXPECT_LT(rest.size(), whole.size() / 2);
    target.append(rest);
    EXPECT_EQ(target.view(), "head:" + whole);
}

TEST(BlockText, JoinBlockTexts) {
    EXPECT_EQ(join_block_texts({{false, "a"}, {true, ""}, {true, "b"}, {false, "c"}}), "a\n\nb\n\nc");
    EXPECT_EQ(join_block_texts({{true, ""}, {false, ""}}), "");
    EXPECT_EQ(join_block_texts({}), "");
    // A Plain block's text keeps a blank line before what follows, so an indented code block
    // cannot run into it.
    EXPECT_EQ(join_block_texts({{true, "text"}, {false, "    code"}}), "text\n\n    code");
}

TEST(BlockText, JoinRenderedBlocks) {
    EXPECT_EQ(join_rendered_blocks("", {"a", "b"}), "a\n\nb");
    EXPECT_EQ(join_rendered_blocks("x\n\n", {}), "x");
    EXPECT_EQ(join_rendered_blocks("body", {"[1] one\n", "[2] two\n\n"}), "body\n\n[1] one\n\n\n[2] two");
    EXPECT_EQ(join_rendered_blocks("body", {"", "n"}), "body\n\n\n\nn");  // empty texts take their place
    EXPECT_EQ(join_rendered_blocks("", {}), "");
}

// --- Tables ---

Cell text_cell(std::string text) {
    Cell cell;
    cell.blocks.push_back(Block::Plain{{Inline::Text{SmallString(text)}}});
    return cell;
}

Cell spanning_cell(std::int32_t rows, std::int32_t columns) {
    Cell cell = text_cell("s");
    cell.row_span = rows;
    cell.column_span = columns;
    return cell;
}

Row row_of(std::vector<Cell> cells) {
    Row row;
    row.cells = std::move(cells);
    return row;
}

// Two default-width columns, a head row and one body row of plain text cells.
Table simple_table() {
    Table t;
    t.column_specs = {ColumnSpec{}, ColumnSpec{}};
    t.head.rows.push_back(row_of({text_cell("h1"), text_cell("h2")}));
    TableBody body;
    body.body_rows.push_back(row_of({text_cell("a"), text_cell("b")}));
    t.bodies.push_back(std::move(body));
    return t;
}

TEST(TableForms, Classify) {
    EXPECT_EQ(classify_table_form(simple_table()), TableForm::Simple);

    Table relative = simple_table();
    relative.column_specs[1].width = ColumnWidth::relative(0.25);
    EXPECT_EQ(classify_table_form(relative), TableForm::Multiline);
    relative.column_specs[1].width = ColumnWidth::relative(0.0);
    EXPECT_EQ(classify_table_form(relative), TableForm::Simple);

    Table footed = simple_table();
    footed.foot.rows.push_back(row_of({text_cell("f"), text_cell("g")}));
    EXPECT_EQ(classify_table_form(footed), TableForm::Grid);

    Table listed = simple_table();
    listed.bodies[0].body_rows[0].cells[1].blocks = {Block::BulletList{{{Block::Plain{}}}}};
    EXPECT_EQ(classify_table_form(listed), TableForm::Grid);

    Table two_blocks = simple_table();
    two_blocks.head.rows[0].cells[0].blocks.push_back(Block::Paragraph{});
    EXPECT_EQ(classify_table_form(two_blocks), TableForm::Grid);

    Table spanned = simple_table();
    spanned.bodies[0].head_rows.push_back(row_of({spanning_cell(1, 2)}));
    EXPECT_EQ(classify_table_form(spanned), TableForm::Grid);

    // A hard break counts only among the block's own inlines; a relative width does not stop
    // a later cell from asking for a grid.
    Table broken = simple_table();
    auto& content = broken.bodies[0].body_rows[0].cells[0].blocks[0].as<Block::Plain>().content;
    content.push_back(Inline::Emphasis{{Inline::LineBreak{}}});
    EXPECT_EQ(classify_table_form(broken), TableForm::Simple);
    content.push_back(Inline::LineBreak{});
    EXPECT_EQ(classify_table_form(broken), TableForm::Multiline);
    broken.bodies[0].body_rows.push_back(row_of({spanning_cell(2, 1)}));
    EXPECT_EQ(classify_table_form(broken), TableForm::Grid);

    Table empty_cell = simple_table();
    empty_cell.head.rows[0].cells[0].blocks.clear();
    EXPECT_EQ(classify_table_form(empty_cell), TableForm::Simple);
}

// The slots as text, a character a column: the cell's letter ("A" for the first cell of the row)
// then "=" for each further column it spans, "-" for each column of a covered run; "|" between
// slots. Each slot must start where the one before it ends.
std::string describe(const std::vector<RowSlot>& slots, const std::vector<Cell>& cells) {
    std::string out;
    std::size_t column = 0;
    for (const RowSlot& slot : slots) {
        EXPECT_EQ(slot.column, column);
        EXPECT_GE(slot.span, 1u);
        column = slot.end();
        if (!out.empty()) out += '|';
        if (slot.empty()) {
            out.append(slot.span, '-');
            continue;
        }
        const auto index = static_cast<std::size_t>(slot.cell - cells.data());
        EXPECT_LT(index, cells.size());
        out += static_cast<char>('A' + index);
        out.append(slot.span - 1, '=');
    }
    return out;
}

struct Placement {
    TablePaddingAllowance allowance{kTablePaddingAllowance};
    TablePadding padding{allowance};
};

TEST(TableRows, PlaceCellsWithSpans) {
    Placement p;
    CoveredRows covered(p.padding, 2);
    const std::vector<Cell> first{spanning_cell(2, 2), text_cell("b"), text_cell("c")};
    const std::vector<RowSlot> placed = place_row_cells(covered, first, 4);
    EXPECT_EQ(describe(placed, first), "A=|B|C");
    EXPECT_EQ(placed[0].row_span, 2);
    // The columns covered from above are one run, however wide.
    const std::vector<Cell> second{text_cell("d"), text_cell("e")};
    EXPECT_EQ(describe(place_row_cells(covered, second, 4), second), "--|A|B");

    // A row span of 3 covers the next two rows; covered columns right after the last cell come
    // as a run, those after a free column do not.
    CoveredRows tall_rows(p.padding, 4);
    const std::vector<Cell> tall{text_cell("a"), spanning_cell(3, 1)};
    const std::vector<Cell> one{text_cell("x")};
    EXPECT_EQ(describe(place_row_cells(tall_rows, tall, 2), tall), "A|B");
    EXPECT_EQ(describe(place_row_cells(tall_rows, one, 2), one), "A|-");
    EXPECT_EQ(describe(place_row_cells(tall_rows, one, 2), one), "A|-");
    EXPECT_EQ(describe(place_row_cells(tall_rows, one, 2), one), "A");

    // Cells pushed past the columns by a span from above take a column each (the grid widens).
    CoveredRows pushed(p.padding, 2);
    const std::vector<Cell> wide_tall{spanning_cell(2, 3)};
    const std::vector<Cell> beside{text_cell("b"), text_cell("c")};
    place_row_cells(pushed, wide_tall, 3);
    const std::vector<RowSlot> past = place_row_cells(pushed, beside, 3);
    EXPECT_EQ(describe(past, beside), "---|A|B");
    EXPECT_EQ(slots_end(past), 5u);

    // A cell reaching over a run from above takes its columns over.
    CoveredRows over(p.padding, 2);
    const std::vector<Cell> right_tall{text_cell("a"), spanning_cell(2, 1), text_cell("c")};
    const std::vector<Cell> wide{spanning_cell(1, 3)};
    place_row_cells(over, right_tall, 3);
    EXPECT_EQ(describe(place_row_cells(over, wide, 3), wide), "A==");
}

TEST(TableRows, SpansAreCutToTheTableAndItsPadding) {
    // A column span from the input cannot make more columns than the table has; a row span
    // reaching past the section keeps its value, as nothing was cut.
    Placement p;
    CoveredRows covered(p.padding, 1);
    const std::vector<Cell> wide{text_cell("a"), spanning_cell(INT32_MAX, INT32_MAX), text_cell("c")};
    const std::vector<RowSlot> placed = place_row_cells(covered, wide, 3);
    EXPECT_EQ(describe(placed, wide), "A|B=|C");
    EXPECT_EQ(placed[1].row_span, INT32_MAX);

    // Spans below 1 count as 1; cells past the last column take one column each.
    CoveredRows odd_rows(p.padding, 2);
    const std::vector<Cell> odd{spanning_cell(0, -4), spanning_cell(-1, 0), text_cell("c")};
    EXPECT_EQ(describe(place_row_cells(odd_rows, odd, 0), odd), "A|B|C");
    EXPECT_EQ(describe(place_row_cells(odd_rows, odd, 0), odd), "A|B|C");

    // A row span costs the padding a unit per row below that it covers: with 3 units left it
    // covers 3 rows and says so, and the rows after those are free.
    TablePaddingAllowance three(3);
    TablePadding short_padding(three);
    CoveredRows cut(short_padding, 10);
    const std::vector<Cell> tall{spanning_cell(10, 2)};
    const std::vector<Cell> one{text_cell("x")};
    const std::vector<RowSlot> first = place_row_cells(cut, tall, 2);
    EXPECT_EQ(first[0].row_span, 4);
    for (int r = 0; r < 3; ++r) EXPECT_EQ(describe(place_row_cells(cut, one, 2), one), "--|A");
    EXPECT_EQ(describe(place_row_cells(cut, one, 2), one), "A");
    EXPECT_EQ(three.left(), 0u);
}

// Each row costs its own cells and the runs it passes, never the width of the table, and all the
// runs together no more than the padding pays for: a wide first row over a long run of rows, and
// a first row of cells that each span every row below it.
TEST(TableRows, PlacingRowsCostsTheirCellsAndThePadding) {
    auto wide_first_row = [](std::size_t width) {
        std::vector<Cell> wide(width, text_cell("a"));
        wide[1] = spanning_cell(3, static_cast<std::int32_t>(width));
        const std::vector<Cell> one{text_cell("x")};
        return steps_of([&] {
            Placement p;
            CoveredRows covered(p.padding, width + 1);
            place_row_cells(covered, wide, width);
            for (std::size_t r = 0; r < width; ++r) place_row_cells(covered, one, width);
        });
    };
    EXPECT_TRUE(grows_linearly(wide_first_row(500), wide_first_row(2000)));
    auto all_spanning = [](std::size_t width) {
        const std::vector<Cell> tall(width, spanning_cell(INT32_MAX, 1));
        return steps_of([&] {
            TablePaddingAllowance allowance(width);  // as if the input had as many bytes as cells
            TablePadding padding(allowance, width);
            CoveredRows covered(padding, width + 1);
            place_row_cells(covered, tall, width);
            for (std::size_t r = 0; r < width; ++r) place_row_cells(covered, {}, width);
        });
    };
    EXPECT_TRUE(grows_linearly(all_spanning(500), all_spanning(2000)));
}

// --- URI tests ---

TEST(UriTests, SchemeSyntaxAndTable) {
    EXPECT_TRUE(is_uri_scheme_syntax("z39.50s"));
    EXPECT_TRUE(is_uri_scheme_syntax("a+b-c"));
    EXPECT_FALSE(is_uri_scheme_syntax(""));
    EXPECT_FALSE(is_uri_scheme_syntax("1abc"));
    EXPECT_FALSE(is_uri_scheme_syntax("ab_c"));
    EXPECT_FALSE(is_uri_scheme_syntax("h\xC3\xA9"));

    const auto table = known_output_uri_schemes();
    EXPECT_EQ(table.size(), 273u);
    EXPECT_TRUE(std::is_sorted(table.begin(), table.end()));
    EXPECT_EQ(table.front(), "aaa");
    EXPECT_EQ(table.back(), "z39.50s");
    for (const std::string_view name : table) EXPECT_TRUE(is_known_output_uri_scheme(name)) << name;

    EXPECT_TRUE(is_known_output_uri_scheme("HTTPS"));
    EXPECT_TRUE(is_known_output_uri_scheme("Ms-Settings-Wifi"));
    EXPECT_TRUE(is_known_output_uri_scheme("ms-secondary-screen-controller"));
    EXPECT_TRUE(is_known_output_uri_scheme("doi"));  // not among the reader's schemes
    EXPECT_FALSE(is_known_output_uri_scheme("httpx"));
    EXPECT_FALSE(is_known_output_uri_scheme(""));
    EXPECT_FALSE(is_known_output_uri_scheme("h\xC3\x80ttp"));
    EXPECT_FALSE(is_known_output_uri_scheme(std::string(100, 'a')));
}

TEST(UriTests, TextMatchesUrl) {
    EXPECT_TRUE(text_matches_url("a b", "a%20b"));
    EXPECT_TRUE(text_matches_url("ab", "a%62"));
    EXPECT_TRUE(text_matches_url("\xC3\xA9t\xC3\xA9", "%c3%A9t%C3%a9"));
    EXPECT_TRUE(text_matches_url("50%", "50%"));  // byte-equal needs no decoding
    EXPECT_FALSE(text_matches_url("a b", "a%2"));
    EXPECT_FALSE(text_matches_url("a b", "a%2x"));
    EXPECT_FALSE(text_matches_url("50% off", "50%%20off"));
    EXPECT_FALSE(text_matches_url("a bc", "a%20b"));
    EXPECT_FALSE(text_matches_url("a b", "a%20bc"));
    EXPECT_FALSE(text_matches_url("\xFF", "%FF"));  // decoded bytes must be UTF-8
    EXPECT_FALSE(text_matches_url("AB", "a%62"));
}

TEST(UriTests, UriText) {
    EXPECT_TRUE(is_uri_text("", false));
    EXPECT_TRUE(is_uri_text("http://x.org/a_(b)?q=1&r=~'*+,;$!#@", false));
    EXPECT_TRUE(is_uri_text("a%2Fb%2f", false));
    EXPECT_TRUE(is_uri_text("caf\xC3\xA9", true));
    EXPECT_FALSE(is_uri_text("caf\xC3\xA9", false));
    for (const char* bad : {"a b", "<", ">", "\"", "[", "]", "{", "}", "|", "^", "`", "\\", "%", "%2", "%2G"}) {
        EXPECT_FALSE(is_uri_text(bad, true)) << bad;
    }

    EXPECT_TRUE(is_known_scheme_uri("https://example.org/x"));
    EXPECT_TRUE(is_known_scheme_uri("MAILTO:me@example.org"));
    EXPECT_FALSE(is_known_scheme_uri("example.org"));
    EXPECT_FALSE(is_known_scheme_uri("foo:bar"));
    EXPECT_FALSE(is_known_scheme_uri("mailto:a b"));
}

// --- Markdown-family builders ---

TEST(MarkdownBuilders, CodeSpan) {
    EXPECT_EQ(code_span("x"), "`x`");
    EXPECT_EQ(code_span(""), "` `");  // two backticks alone are no code span
    EXPECT_EQ(code_span("a`b"), "`` a`b ``");
    EXPECT_EQ(code_span("`a"), "`` `a ``");
    EXPECT_EQ(code_span("a ``` b `` c"), "```` a ``` b `` c ````");
}

Inlines text_inlines(const char* text) { return {Inline::Text{SmallString(text)}}; }

Target target(const char* url, const char* title = "") { return Target{SmallString(url), SmallString(title)}; }

TEST(MarkdownBuilders, AutolinkText) {
    EXPECT_EQ(autolink_text(text_inlines("https://example.org"), target("https://example.org")),
              "<https://example.org>");
    // Text that a reader encodes into the URL stands as it is, so that it reads back unchanged;
    // text that cannot stand between angle brackets keeps the ordinary link form, for written
    // encoded it would read back as other text.
    EXPECT_EQ(autolink_text(text_inlines("http://x.org/a b"), target("http://x.org/a%20b")), std::nullopt);
    EXPECT_EQ(autolink_text(text_inlines("http://x.o>"), target("http://x.o%3E")), std::nullopt);
    EXPECT_EQ(autolink_text(text_inlines("irc:]"), target("irc:%5D")), "<irc:]>");
    EXPECT_EQ(autolink_text(text_inlines("http://x.org/\u00fc"), target("http://x.org/%C3%BC")), "<http://x.org/\u00fc>");
    EXPECT_EQ(autolink_text(text_inlines("me@example.org"), target("mailto:me@example.org")), "<me@example.org>");

    const Inlines two{Inline::Text{SmallString("https://x.org")}, Inline::Text{SmallString("")}};
    EXPECT_EQ(autolink_text(two, target("https://x.org")), std::nullopt);
    EXPECT_EQ(autolink_text(text_inlines("foo://x"), target("foo://x")), std::nullopt);
    EXPECT_EQ(autolink_text(text_inlines("http://a b"), target("http://a b")), std::nullopt);
    EXPECT_EQ(autolink_text(text_inlines("other"), target("https://x.org")), std::nullopt);
    EXPECT_EQ(autolink_text({Inline::Emphasis{text_inlines("https://x.org")}}, target("https://x.org")),
              std::nullopt);
    // An address that angle brackets would turn into raw HTML keeps the ordinary link form.
    EXPECT_EQ(autolink_text(text_inlines("x><img src=y"), target("mailto:x><img src=y")), std::nullopt);
    EXPECT_EQ(autolink_text(text_inlines("a b@c"), target("mailto:a b@c")), std::nullopt);
}

TEST(MarkdownBuilders, LinkDestination) {
    struct Case {
        Target target;
        const char* destination;
    };
    const Case cases[] = {
        {target("https://x.org/a?b=c#d"), "https://x.org/a?b=c#d"},
        {target("https://en.wikipedia.org/wiki/A_(b)"), "https://en.wikipedia.org/wiki/A_(b)"},
        {target("u", "T"), "u \"T\""},
        {target("C:\\dir\\file"), "C:\\dir\\file"},
        // A ")" that would end the link, and markup behind it, stay inside the destination.
        {target("x)<script>alert(1)</script>"), "x\\)%3Cscript%3Ealert\\(1\\)%3C/script%3E"},
        {target("a(b"), "a\\(b"},
        {target("my file.html"), "my%20file.html"},
        {target("a\nb\tc\x7F"), "a%0Ab%09c%7F"},
        {target("a\xC2\x85" "b\xC3\xA9"), "a%C2%85b\xC3\xA9"},  // a C1 control, then a letter
        {target("<x>"), "%3Cx%3E"},
        // Backslashes that would read as escapes are doubled.
        {target("a\\*b\\"), "a\\\\*b\\\\"},
        {target("u", "say \"hi\""), "u \"say \\\"hi\\\"\""},
        {target("u", "a\\"), "u \"a\\\\\""},
        {target("u", "one\n\ntwo\r\nthree"), "u \"one  two three\""},
    };
    for (const Case& c : cases) EXPECT_EQ(markdown_link_destination(c.target), c.destination) << c.target.url.view();
}

TEST(MarkdownBuilders, HtmlTitleAttribute) {
    EXPECT_EQ(html_title_attribute(""), "");
    EXPECT_EQ(html_title_attribute("a \"b\" & 'c' <d>"), " title=\"a &quot;b&quot; &amp; &#39;c&#39; &lt;d&gt;\"");
}

TEST(MarkdownBuilders, CodeAndQuoteBlocks) {
    EXPECT_EQ(indent_code_block("a\n\n  b\n\n"), "    a\n\n      b");
    EXPECT_EQ(indent_code_block(""), "");
    EXPECT_EQ(indent_code_block("\n\n"), "");
    EXPECT_EQ(indent_code_block("\nx"), "\n    x");

    EXPECT_EQ(quote_block_lines("p1\n\np2"), "> p1\n>\n> p2");
    EXPECT_EQ(quote_block_lines(""), "> ");
    EXPECT_EQ(quote_block_lines("a\n"), "> a\n>");
}

TEST(MarkdownBuilders, IndentedCodeForm) {
    EXPECT_TRUE(has_indented_code_form("a\n\nb"));
    EXPECT_FALSE(has_indented_code_form("a\n"));
    EXPECT_TRUE(has_indented_code_form("  a"));
    EXPECT_FALSE(has_indented_code_form(""));
    EXPECT_FALSE(has_indented_code_form("\n"));
    EXPECT_FALSE(has_indented_code_form("\na"));
    EXPECT_FALSE(has_indented_code_form(" \t\na"));
    EXPECT_FALSE(has_indented_code_form("a\n\n"));
    EXPECT_FALSE(has_indented_code_form("a\n  "));
}

TEST(MarkdownBuilders, RawHtmlBlockText) {
    EXPECT_EQ(raw_html_block_text("<div>\n\n</div>\n"), "<div>\n&#10;</div>");
    EXPECT_EQ(raw_html_block_text("a\n\n\nb"), "a\n&#10;\nb");
    EXPECT_EQ(raw_html_block_text("a\n\n"), "a\n&#10;");
    EXPECT_EQ(raw_html_block_text("a\n\n\n"), "a\n&#10;");
    EXPECT_EQ(raw_html_block_text(""), "");
    // Blocks that run to a closing marker keep their blank lines when the marker ends the last
    // line; otherwise a blank line would end them early or let later text join them.
    struct Case {
        const char* html;
        const char* written;
    };
    const Case cases[] = {
        {"<!-- a\n\nb -->\n", "<!-- a\n\nb -->"},
        {"  <PRE class=x>\na\n\nb</Pre>\n", "  <PRE class=x>\na\n\nb</Pre>"},
        {"<script>\n\nx\n</script> tail\n", "<script>\n\nx\n</script> tail"},
        {"<?php\n\n?>", "<?php\n\n?>"},
        {"<!DOCTYPE\n\nhtml>", "<!DOCTYPE\n\nhtml>"},
        {"<![CDATA[\n\n]]>", "<![CDATA[\n\n]]>"},
        // Without its closing marker the block runs to the end of its container however it is
        // written.
        {"<!-- open\n\nno end", "<!-- open\n\nno end"},
        {"<script>\n\nx", "<script>\n\nx"},
        {"<!-- a -->\n\nb", "<!-- a -->\n&#10;b"},
        {"<preview>\n\nx</preview>", "<preview>\n&#10;x</preview>"},
        {"<pre>\n\n</pre>\n\n", "<pre>\n&#10;</pre>\n&#10;"},
    };
    for (const Case& c : cases) EXPECT_EQ(raw_html_block_text(c.html), c.written) << c.html;
}

TEST(MarkdownBuilders, HtmlTagPieces) {
    const FillPiece S = FillPiece::space();
    auto W = [](const char* t) { return FillPiece::word(t); };

    FillPieces pieces;
    push_html_tag_pieces(pieces, "<a href=\"x\" title=\"a b c\">", true);
    EXPECT_EQ(pieces, (FillPieces{W("<a"), S, W("href=\"x\""), S, W("title=\"a b c\">")}));

    pieces.clear();
    push_html_tag_pieces(pieces, "<a  b> ", true);
    EXPECT_EQ(pieces, (FillPieces{W("<a"), S, S, W("b>"), S}));

    pieces.clear();
    push_html_tag_pieces(pieces, "", true);
    EXPECT_TRUE(pieces.empty());
    push_html_tag_pieces(pieces, "", false);
    push_html_tag_pieces(pieces, "<a b>", false);
    EXPECT_EQ(pieces, (FillPieces{W(""), W("<a b>")}));
}

}  // namespace
}  // namespace varne
