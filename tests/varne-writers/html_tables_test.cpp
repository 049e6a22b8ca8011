// Tables of the HTML writer: structure and separators, widths, spans, row headers and cell
// alignment in the three dialects, and tables whose values are out of any sane range.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "markdown_test_support.h"
#include "varne-writers/html/html_tables.h"

namespace varne {
namespace {

using mdtest::attr;
using mdtest::plain;

// The working-text form with each break marker shown as "|".
std::string shown(std::string_view working) {
    std::string text(working);
    for (char& c : text) {
        if (c == kHtmlBreak) c = '|';
    }
    return text;
}

std::string render(const Table& table, HtmlFlavor flavor = HtmlFlavor::Html5) {
    HtmlRenderState state;
    state.flavor = flavor;
    HtmlOutput out = HtmlOutput::working();
    render_html_table(state, out, table);
    return shown(out.view());
}

Cell cell(std::string_view text, Alignment alignment = Alignment::Default, Attr a = {}) {
    Cell c;
    c.attr = std::move(a);
    c.alignment = alignment;
    if (!text.empty()) c.blocks.push_back(plain(text));
    return c;
}

Cell spanning(std::string_view text, std::int32_t rows, std::int32_t columns) {
    Cell c = cell(text);
    c.row_span = rows;
    c.column_span = columns;
    return c;
}

Row row(std::vector<Cell> cells, Attr a = {}) { return Row{std::move(a), std::move(cells)}; }

std::vector<ColumnSpec> default_columns(std::size_t n, Alignment alignment = Alignment::Default) {
    return std::vector<ColumnSpec>(n, ColumnSpec{ColumnWidth::default_width(), alignment});
}

std::vector<ColumnSpec> relative_columns(std::initializer_list<double> widths) {
    std::vector<ColumnSpec> specs;
    for (double w : widths) specs.push_back({ColumnWidth::relative(w), Alignment::Default});
    return specs;
}

Table body_table(std::vector<ColumnSpec> columns, std::vector<Row> rows, std::int32_t row_head_columns = 0) {
    Table t;
    t.column_specs = std::move(columns);
    t.bodies.push_back(TableBody{{}, row_head_columns, {}, std::move(rows)});
    return t;
}

TEST(HtmlTables, HeadBodyAndFootSeparators) {
    Table t = body_table(default_columns(2), {row({cell("c"), cell("d")})});
    t.head.rows.push_back(row({cell("a"), cell("b")}));
    EXPECT_EQ(render(t),
              "<table>\n<thead>\n<tr>\n<th>a</th>\n<th>b</th>\n</tr>\n</thead>\n"
              "<tbody>\n<tr>\n<td>c</td>\n<td>d</td>\n</tr>\n</tbody>\n</table>");

    // With a foot, tfoot follows tbody directly and two line feeds close the table.
    t.foot.rows.push_back(row({cell("e"), cell("f")}));
    EXPECT_EQ(render(t),
              "<table>\n<thead>\n<tr>\n<th>a</th>\n<th>b</th>\n</tr>\n</thead>\n"
              "<tbody>\n<tr>\n<td>c</td>\n<td>d</td>\n</tr>\n</tbody><tfoot>\n"
              "<tr>\n<td>e</td>\n<td>f</td>\n</tr>\n</tfoot>\n\n</table>");

    // A foot without bodies stands on a line of its own.
    t.bodies.clear();
    t.head.rows.clear();
    EXPECT_EQ(render(t), "<table>\n<tfoot>\n<tr>\n<td>e</td>\n<td>f</td>\n</tr>\n</tfoot>\n\n</table>");

    // Neither bodies nor foot rows.
    EXPECT_EQ(render(Table{}), "<table>\n\n</table>");
}

TEST(HtmlTables, Epub2RowGroupsFollowXhtml11) {
    Table full = body_table(default_columns(1), {row({cell("b")})});
    full.head.rows.push_back(row({cell("h")}));
    full.foot.rows.push_back(row({cell("f")}));
    Table head_only;
    head_only.head.rows.push_back(row({cell("h")}));
    head_only.bodies.push_back(TableBody{});
    Table head_and_foot = head_only;
    head_and_foot.foot.rows.push_back(row({cell("f")}));
    Table empty_body_skipped = full;
    empty_body_skipped.bodies.insert(empty_body_skipped.bodies.begin(), TableBody{});
    const struct {
        Table table;
        std::string_view expected;
    } cases[] = {
        // The foot comes before the bodies.
        {full,
         "<table>\n<thead>\n<tr>\n<th>h</th>\n</tr>\n</thead>\n<tfoot>\n<tr>\n<td>f</td>\n</tr>\n</tfoot>\n"
         "<tbody>\n<tr>\n<td>b</td>\n</tr>\n</tbody>\n</table>"},
        {empty_body_skipped,
         "<table>\n<thead>\n<tr>\n<th>h</th>\n</tr>\n</thead>\n<tfoot>\n<tr>\n<td>f</td>\n</tr>\n</tfoot>\n"
         "<tbody>\n<tr>\n<td>b</td>\n</tr>\n</tbody>\n</table>"},
        // Without body rows, the head and foot rows are the body.
        {head_only, "<table>\n<tbody>\n<tr>\n<th>h</th>\n</tr>\n</tbody>\n</table>"},
        {head_and_foot, "<table>\n<tbody>\n<tr>\n<th>h</th>\n</tr>\n<tr>\n<td>f</td>\n</tr>\n</tbody>\n</table>"},
        {Table{}, "<table>\n<tbody>\n<tr><td></td></tr>\n</tbody>\n</table>"},
        // A row without cells gets an empty one.
        {body_table(default_columns(1), {row({})}), "<table>\n<tbody>\n<tr>\n<td></td>\n</tr>\n</tbody>\n</table>"},
    };
    for (const auto& c : cases) EXPECT_EQ(render(c.table, HtmlFlavor::Epub2), c.expected);
}

TEST(HtmlTables, CaptionIntermediateHeadRowsAndEmptyRow) {
    Table t = body_table(default_columns(1), {row({cell("b")}), row({})});
    t.caption.blocks.push_back(plain("cap"));
    t.bodies[0].head_rows.push_back(row({cell("h")}));
    t.bodies[0].attr = attr("", {"x"});
    EXPECT_EQ(render(t),
              "<table>\n<caption>cap</caption>\n<tbody|class=\"x\">\n<tr>\n<th>h</th>\n</tr>\n\n"
              "<tr>\n<td>b</td>\n</tr>\n<tr>\n\n</tr>\n</tbody>\n</table>");
}

TEST(HtmlTables, RelativeWidths) {
    struct Case {
        std::vector<ColumnSpec> columns;
        HtmlFlavor flavor;
        const char* opening;  // up to the end of the column group
    };
    std::vector<ColumnSpec> mixed = relative_columns({0.333});
    mixed.push_back({ColumnWidth::default_width(), Alignment::Default});
    const Case cases[] = {
        {relative_columns({0.3, 0.3}), HtmlFlavor::Html5,
         "<table|style=\"width:60%;\">\n<colgroup>\n<col style=\"width: 30%\" />\n<col style=\"width: 30%\" />\n"
         "</colgroup>"},
        // A full width writes no table width; the columns keep theirs.
        {relative_columns({0.5, 0.5}), HtmlFlavor::Html5,
         "<table>\n<colgroup>\n<col style=\"width: 50%\" />\n<col style=\"width: 50%\" />\n</colgroup>"},
        // The table rounds to nearest, the columns round down.
        {relative_columns({0.666}), HtmlFlavor::Epub3,
         "<table|style=\"width:67%;\">\n<colgroup>\n<col style=\"width: 66%\" />\n</colgroup>"},
        {mixed, HtmlFlavor::Epub2,
         "<table|style=\"width:33%;\">\n<colgroup>\n<col width=\"33%\" />\n<col />\n</colgroup>"},
        {default_columns(2), HtmlFlavor::Html5, "<table>"},
        // Out-of-range widths are taken in [0, 1]; a width that is not a number counts as 0.
        {relative_columns({0.2, std::nan(""), -3.0}), HtmlFlavor::Html5,
         "<table|style=\"width:20%;\">\n<colgroup>\n<col style=\"width: 20%\" />\n"
         "<col style=\"width: 0%\" />\n<col style=\"width: 0%\" />\n</colgroup>"},
        {relative_columns({1e300, std::numeric_limits<double>::infinity()}), HtmlFlavor::Html5,
         "<table>\n<colgroup>\n<col style=\"width: 100%\" />\n<col style=\"width: 100%\" />\n</colgroup>"},
    };
    for (const Case& c : cases) {
        const std::string html = render(body_table(c.columns, {}), c.flavor);
        EXPECT_EQ(html.substr(0, html.find("\n<tbody")), c.opening);
    }
}

TEST(HtmlTables, TableStyleIsMergedWithItsWidth) {
    Table t = body_table(relative_columns({0.25}), {});
    t.attr = attr("t", {}, {{"style", " color: red "}, {"foo", "1"}});
    const std::string html = render(t);
    EXPECT_EQ(html.substr(0, html.find('>')), "<table|id=\"t\"|style=\"width:25%; color: red;\"|data-foo=\"1\"");

    t.attr = attr("t", {}, {{"foo", "1"}});
    const std::string appended = render(t);
    EXPECT_EQ(appended.substr(0, appended.find('>')), "<table|id=\"t\"|data-foo=\"1\"|style=\"width:25%;\"");
}

TEST(HtmlTables, RowSpansShiftLaterCellsAndTheirAlignment) {
    std::vector<ColumnSpec> columns = default_columns(2);
    columns[1].alignment = Alignment::Right;
    const Table t = body_table(columns, {row({spanning("a", 2, 1), cell("b")}), row({cell("c")})});
    EXPECT_EQ(render(t),
              "<table>\n<tbody>\n<tr>\n<td|rowspan=\"2\">a</td>\n<td|style=\"text-align: right;\">b</td>\n</tr>\n"
              "<tr>\n<td|style=\"text-align: right;\">c</td>\n</tr>\n</tbody>\n</table>");
}

TEST(HtmlTables, RowSpansEndWithTheirSection) {
    // A span of three rows covers the two rows after it and no more; the span of an
    // intermediate head row does not reach into the body rows, nor one body into the next.
    const std::vector<Row> rows = {row({spanning("a", 3, 1), cell("b")}), row({cell("c")}), row({cell("d")}),
                                   row({cell("e")})};
    // The first column holds row headers, which shows where each cell starts.
    Table t = body_table(default_columns(2), rows, 1);
    t.bodies[0].head_rows.push_back(row({spanning("h", 5, 2)}));
    t.bodies.push_back(t.bodies[0]);
    const std::string body =
        "<tr>\n<th|colspan=\"2\"|rowspan=\"5\">h</th>\n</tr>\n\n"
        "<tr>\n<th|rowspan=\"3\">a</th>\n<td>b</td>\n</tr>\n<tr>\n<td>c</td>\n</tr>\n<tr>\n<td>d</td>\n</tr>\n"
        "<tr>\n<th>e</th>\n</tr>";
    const std::string html = render(t);
    EXPECT_EQ(html, "<table>\n<tbody>\n" + body + "\n</tbody>\n<tbody>\n" + body + "\n</tbody>\n</table>");
}

TEST(HtmlTables, ColumnSpansAreCutToTheTable) {
    struct Case {
        std::vector<Cell> cells;
        std::size_t columns;
        const char* row;
    };
    const Case cases[] = {
        {{spanning("a", 1, 2), cell("b")}, 3, "<td|colspan=\"2\">a</td>\n<td>b</td>"},
        {{cell("a"), spanning("b", 1, INT32_MAX)}, 3, "<td>a</td>\n<td|colspan=\"2\">b</td>"},
        // Beyond the last column a cell takes one column.
        {{cell("a"), spanning("b", 1, 5)}, 1, "<td>a</td>\n<td>b</td>"},
        // Spans below 1 are written as they are; a huge row span costs nothing.
        {{spanning("a", INT32_MAX, 0), spanning("b", -1, 1)}, 2,
         "<td|colspan=\"0\"|rowspan=\"2147483647\">a</td>\n<td|rowspan=\"-1\">b</td>"},
    };
    for (const Case& c : cases) {
        const std::string html = render(body_table(default_columns(c.columns), {row(c.cells)}));
        EXPECT_EQ(html, std::string("<table>\n<tbody>\n<tr>\n") + c.row + "\n</tr>\n</tbody>\n</table>");
    }
}

TEST(HtmlTables, RowHeadColumns) {
    for (const auto& [head_columns, expected] : std::vector<std::pair<std::int32_t, std::string>>{
             {1, "<th>a</th>\n<td>b</td>"}, {2, "<th>a</th>\n<th>b</th>"}, {-4, "<td>a</td>\n<td>b</td>"}}) {
        const Table t = body_table(default_columns(2), {row({cell("a"), cell("b")})}, head_columns);
        EXPECT_EQ(render(t), "<table>\n<tbody>\n<tr>\n" + expected + "\n</tr>\n</tbody>\n</table>");
    }
}

TEST(HtmlTables, CellAlignmentAttributes) {
    struct Case {
        HtmlFlavor flavor;
        Alignment own;
        Attr attributes;
        const char* opening;  // the cell's start tag
    };
    const Case cases[] = {
        {HtmlFlavor::Html5, Alignment::Default, attr("i", {"c"}, {{"style", "color: red"}, {"foo", "1"}}),
         "<td|id=\"i\"|class=\"c\"|style=\"text-align: left; color: red;\"|data-foo=\"1\">"},
        // A value that already ends in ";" gets no second one; no style pair: one style of its own.
        {HtmlFlavor::Html5, Alignment::Default, attr("", {}, {{"style", " color: red; "}}),
         "<td|style=\"text-align: left; color: red;\">"},
        {HtmlFlavor::Epub3, Alignment::Default, attr("", {}, {{"foo", "1"}}),
         "<td|data-foo=\"1\"|style=\"text-align: left;\">"},
        // The cell's own alignment wins over its column's.
        {HtmlFlavor::Html5, Alignment::Center, {}, "<td|style=\"text-align: center;\">"},
        {HtmlFlavor::Epub2, Alignment::Default, attr("i", {}, {{"style", "x"}, {"foo", "1"}}),
         "<td|id=\"i\"|align=\"left\"|style=\"x\">"},
        // An align pair of the cell's own is not written twice.
        {HtmlFlavor::Epub2, Alignment::Right, attr("", {}, {{"align", "center"}}), "<td|align=\"center\">"},
    };
    for (const Case& c : cases) {
        const Table t = body_table(default_columns(1, Alignment::Left), {row({cell("a", c.own, c.attributes)})});
        const std::string html = render(t, c.flavor);
        const std::size_t start = html.find("<td");
        EXPECT_EQ(html.substr(start, html.find('>', start) + 1 - start), c.opening);
    }
}

TEST(HtmlTables, CellsHoldBlockLists) {
    Cell two;
    two.blocks.push_back(mdtest::para("x"));
    two.blocks.push_back(mdtest::para("y"));
    const Table t = body_table(default_columns(2), {row({two, cell("")})});
    EXPECT_EQ(render(t), "<table>\n<tbody>\n<tr>\n<td><p>x</p>\n<p>y</p></td>\n<td></td>\n</tr>\n</tbody>\n</table>");
}

TEST(HtmlTables, HeadAndFootRowsThroughTheirOwnEntry) {
    HtmlRenderState state;
    HtmlOutput out = HtmlOutput::working();
    const std::vector<ColumnSpec> columns = default_columns(2);
    const std::vector<Row> rows = {row({spanning("a", 2, 1), cell("b")}), row({cell("c")})};
    render_html_table_rows(state, out, rows, columns, true);
    EXPECT_EQ(shown(out.view()), "<tr>\n<th|rowspan=\"2\">a</th>\n<th>b</th>\n</tr>\n<tr>\n<th>c</th>\n</tr>");
}

TEST(HtmlTables, InAWholeBody) {
    std::vector<ColumnSpec> columns = relative_columns({0.4});
    columns[0].alignment = Alignment::Center;
    Table t = body_table(columns, {row({cell("a")})});
    t.attr = attr("t");
    Blocks blocks;
    blocks.push_back(mdtest::para("before"));
    blocks.push_back(Block::Table{Box<Table>(t)});
    EXPECT_EQ(render_html_blocks(blocks, HtmlFlavor::Html5, WrapMode::None, 72, false, nullptr),
              "<p>before</p>\n<table id=\"t\" style=\"width:40%;\">\n<colgroup>\n<col style=\"width: 40%\" />\n"
              "</colgroup>\n<tbody>\n<tr>\n<td style=\"text-align: center;\">a</td>\n</tr>\n</tbody>\n</table>");
}

TEST(HtmlTables, DeeplyNestedTablesDoNotExhaustTheStack) {
    // Built by moving each level into the next (an initializer list would copy the subtree).
    Blocks content;
    content.push_back(plain("core"));
    for (int i = 0; i < 3000; ++i) {
        Table t = body_table(default_columns(1), {});
        Row r;
        r.cells.emplace_back();
        r.cells.back().blocks = std::move(content);
        t.bodies[0].body_rows.push_back(std::move(r));
        content = Blocks{};
        content.push_back(Block::Table{Box<Table>(std::move(t))});
    }
    const std::string html = render_html_blocks(content, HtmlFlavor::Html5, WrapMode::None, 72, false, nullptr);
    EXPECT_NE(html.find("<td>core</td>"), std::string::npos);
}

}  // namespace
}  // namespace varne
