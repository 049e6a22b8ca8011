// Tables: sections, head rows, spans, widths, alignments and row-header columns.
#include <gtest/gtest.h>

#include "tests/varne-readers/html/html_test_support.h"

namespace varne {
namespace {

using html_test::expect_cases;
using html_test::read;

// The reference points into the document, so the document has to outlive its use. The table must
// be the first block, which rules out inputs with text outside the cells, since that text comes
// first.
const Table& only_table(const Document& doc) { return *doc.blocks.at(0).as<Block::Table>().table; }

// With no thead, a first row made up entirely of th cells becomes the head, and one td is enough
// to prevent it. Where a thead exists, a later row of th cells stays in the body. A tfoot written
// before the tbody still ends up as the foot, and the last caption wins.
TEST(HtmlTables, SectionsAndHeadRows) {
    expect_cases({
        {"html", "<table></table>", "Tablecap[]cols[]head[]body[]foot[]"},
        {"html", "<table><tr><th>a<th>b<tr><td>1<td>2</table>",
         "Tablecap[]cols[D D]head[(Plain(\"a\") | Plain(\"b\"))]body[(Plain(\"1\") | Plain(\"2\"))]foot[]"},
        {"html", "<table><tr><th>a<td>b</table>", "Tablecap[]cols[D D]head[]body[(Plain(\"a\") | Plain(\"b\"))]foot[]"},
        {"html", "<table><thead><tr><td>h</thead><tr><th>a</table>",
         "Tablecap[]cols[D]head[(Plain(\"h\"))]body[(Plain(\"a\"))]foot[]"},
        {"html", "<table id=t><caption>one</caption><caption>two</caption><tfoot><tr><td>f</tfoot><tbody><tr><td>b</tbody>x</table>",
         "Para(\"x\") Table{#t}cap[Plain(\"two\")]cols[D]head[]body[(Plain(\"b\"))]foot[(Plain(\"f\"))]"},
        {"html", "<table><tr><td><p>a</p>b</td></tr></table>", "Tablecap[]cols[D]head[]body[(Para(\"a\") Plain(\"b\"))]foot[]"},
    });
}

// What stands among the rows but in no cell reads before the table, in document order, as a
// browser shows it; cells written with no row around them make one.
TEST(HtmlTables, ContentOutsideCells) {
    // Loose text joins across rows and sections, so four scattered pieces make one paragraph.
    // Cells without a row share one until the next tr, and the short row with "c" is not padded to
    // two columns.
    expect_cases({
        {"html", "<table>one<tr>two<td>a</td>three</tr><tbody>four<tr><td>b</tbody></table>",
         "Para(\"onetwothreefour\") Tablecap[]cols[D]head[]body[(Plain(\"a\")) (Plain(\"b\"))]foot[]"},
        {"html", "<table><p>para</p><b>bold</b> <!-- c --><tr><td>a</table>",
         "Para(\"para\") Para(strong(\"bold\")) Tablecap[]cols[D]head[]body[(Plain(\"a\"))]foot[]"},
        {"html", "<table> <tr> <td>a</td> </tr> <script>x</script></table>",
         "Tablecap[]cols[D]head[]body[(Plain(\"a\"))]foot[]"},
        {"html", "<table><td>a<td>b<tr><td>c</table>",
         "Tablecap[]cols[D D]head[]body[(Plain(\"a\") | Plain(\"b\")) (Plain(\"c\"))]foot[]"},
        {"html", "<table><thead><th>h</thead><tbody><td>a</table>",
         "Tablecap[]cols[D]head[(Plain(\"h\"))]body[(Plain(\"a\"))]foot[]"},
    });
}

// The dump shows widths in thousandths. Starred columns share equally what the percentages leave:
// 20% leaves 800, so two stars get 400 each, while 80% and 30% leave nothing and the star gets 0.
TEST(HtmlTables, ColumnWidths) {
    // A percentage in the style gives the width where the attribute is in pixels. Of several
    // colgroups the last one counts, and a col outside them is ignored, hence a single column
    // without a width.
    expect_cases({
        {"html", "<table><colgroup><col width=20%><col width=*><col width=' * '></colgroup></table>",
         "Tablecap[]cols[D:200 D:400 D:400]head[]body[]foot[]"},
        {"html", "<table><colgroup><col width=80%><col width=30%><col width=*></colgroup></table>",
         "Tablecap[]cols[D:800 D:300 D:0]head[]body[]foot[]"},
        {"html", "<table><colgroup><col span=3></colgroup></table>", "Tablecap[]cols[D D D]head[]body[]foot[]"},
        {"html", "<table><colgroup><col width=100px style='width: 25%'></colgroup></table>",
         "Tablecap[]cols[D:250]head[]body[]foot[]"},
        {"html", "<table><colgroup><col width=10%></colgroup><colgroup><col></colgroup><col width=5%></table>",
         "Tablecap[]cols[D]head[]body[]foot[]"},
        // Only finite, positive fractions are widths.
        {"html", "<table><colgroup><col width=nan%><col width=-50%><col width=1e400%><col width=inf%><col width=*></colgroup></table>",
         "Tablecap[]cols[D D D D D:1000]head[]body[]foot[]"},
    });
}

TEST(HtmlTables, CellsSpansAndAlignment) {
    // Out-of-range spans are clamped: a colspan of 0 and a rowspan of -3 become 1, 5000 becomes
    // 1000 and 100000 becomes 65534.
    const Document doc = read(
        "<table><tr><td colspan=2 align=right>a<td>b<tr><td align='CENTER '>c<td style='color: red; TEXT-ALIGN: right'>d"
        "<td style='text-align: left' colspan=0 rowspan=100000>e<tr><td colspan=5000 rowspan=-3 x>f</table>");
    const Table& t = only_table(doc);
    // The last row sets the width: "f" starts in the first column and covers 1000.
    ASSERT_EQ(t.column_specs.size(), 1000u);
    // Columns take their alignment from the first row: "a" covers two columns and makes both
    // Right, although "c" below is centred.
    EXPECT_EQ(t.column_specs[0].alignment, Alignment::Right);
    EXPECT_EQ(t.column_specs[1].alignment, Alignment::Right);
    EXPECT_EQ(t.column_specs[2].alignment, Alignment::Default);
    const auto& rows = t.bodies.at(0).body_rows;
    EXPECT_EQ(rows[0].cells[0].column_span, 2);
    EXPECT_EQ(rows[1].cells[0].alignment, Alignment::Center);
    EXPECT_EQ(rows[1].cells[1].alignment, Alignment::Right);
    // The text-align declaration moves into the cell's alignment and only the rest of the style
    // remains; a style with nothing else disappears.
    EXPECT_EQ(rows[1].cells[1].attr.attributes, (std::vector<std::pair<SmallString, SmallString>>{{"style", "color: red"}}));
    EXPECT_EQ(rows[1].cells[2].alignment, Alignment::Left);
    EXPECT_TRUE(rows[1].cells[2].attr.attributes.empty());
    EXPECT_EQ(rows[1].cells[2].column_span, 1);
    EXPECT_EQ(rows[1].cells[2].row_span, 65534);
    EXPECT_EQ(rows[2].cells[0].column_span, 1000);
    EXPECT_EQ(rows[2].cells[0].row_span, 1);
    // The attribute x has no value but is kept, while the span attributes are used up.
    EXPECT_EQ(rows[2].cells[0].attr.attributes.size(), 1u);
}

// Counts the leading columns whose cells are th in every body row. A cell counts for all the rows
// and columns it spans, so a th with rowspan=2 also heads the second row.
TEST(HtmlTables, RowHeadColumns) {
    // In the first input the all-th row is the head and does not take part, leaving one header
    // column rather than none.
    const std::pair<std::string_view, int> cases[] = {
        {"<table><tr><th>h<th>h<tr><th>a<td>b<td>c<tr><th>a<td>b<td>c</table>", 1},
        {"<table><tr><th>a<td>b<tr><td>a<td>b</table>", 0},
        {"<table><tr><th rowspan=2>a<td>b<tr><td>c</table>", 1},
        {"<table><tr><th colspan=2>a<td>b<tr><th>a<th>x<td>b</table>", 2},
        {"<table></table>", 0},
    };
    for (const auto& [html, expected] : cases) {
        EXPECT_EQ(only_table(read(html)).bodies.at(0).row_head_columns, expected) << html;
    }
}

}  // namespace
}  // namespace varne
