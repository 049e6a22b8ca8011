// Grid and simple tables, csv-table and list-table.
#include "tests/varne-readers/rst/rst_test_support.h"
#include "varne-readers/rst/rst_internal.h"

namespace varne::rsttest {
namespace {

// Checks that grid tables, simple tables, csv-table and list-table all end up as the same table
// block, with caption, column widths, head, body and foot. Inputs run through check_cases, which
// compares the dump of the whole document, so text that fails to form a table shows up as the
// paragraph it falls back to. Two places go below the dump: exact width fractions are read from
// the Table, and the CSV splitter is called directly to see fields before they become cells.
TEST(RstTables, GridTables) {
    // Widths are dumped in thousandths. "+---+" has 3 inner characters plus one border, and 4 / 72
    // = 0.0556 gives D:56; six inner characters give 7 / 72, or D:97. A "===" rule makes a head
    // only when rows stand above it, and without a closing rule the text is a paragraph.
    check_cases({
        {"+---+\n| a |\n+---+\n", "Tablecap[]cols[D:56]head[]body[(Plain(\"a\"))]foot[]"},
        {"+---+\n| a |\n", "Para(\"+---+\" sb \"|\" sp \"a\" sp \"|\")"},
        {"+===+\n| a |\n+---+\n", "Tablecap[]cols[D:56]head[]body[(Plain(\"a\"))]foot[]"},
        {"+---+\n| a |\n+===+\n", "Tablecap[]cols[D:56]head[(Plain(\"a\"))]body[]foot[]"},
        {"+---+---+\n| h | i |\n+===+===+\n| a | b |\n+---+---+\n| wide  |\n+-------+\n",
         "Tablecap[]cols[D:56 D:56]head[(Plain(\"h\") | Plain(\"i\"))]body[(Plain(\"a\") | Plain(\"b\")) "
         "(Plain(\"wide\"))]foot[]"},
        {"+---+---+\n| a | b |\n+   +---+\n|   | c |\n+---+---+\n",
         "Tablecap[]cols[D:56 D:56]head[]body[(Plain(\"a\") | Plain(\"b\")) (Plain(\"c\"))]foot[]"},
        {"+---+---+\n| a | b |\n+---+---+\n| c |\n+---+\n", "Para(\"+---+---+\" sb \"|\" sp \"a\" sp \"|\" sp \"b\" sp \"|\" sb "
                                                          "\"+---+---+\" sb \"|\" sp \"c\" sp \"|\" sb \"+---+\")"},
        {"+---+---+\n| a | b |\n+---+-+-+\n| c | d |\n+---+---+\n",
         "Tablecap[]cols[D:56 D:56]head[]body[(Plain(\"a\") | Plain(\"b\")) (Plain(\"c\") | Plain(\"d\"))]foot[]"},
        {"+------+\n| a    |\n|      |\n| b    |\n+------+\n",
         "Tablecap[]cols[D:97]head[]body[(Para(\"a\") Para(\"b\"))]foot[]"},
        {"+---+\n| - x |\n| - y |\n+---+\n", "Para(\"+---+\" sb \"|\" sp \"-\" sp \"x\" sp \"|\" sb \"|\" sp \"-\" sp \"y\" sp \"|\" sb \"+---+\")"},
        {"+-----+\n| - x |\n| - y |\n+-----+\n", "Tablecap[]cols[D:83]head[]body[(Bullets[[Plain(\"x\")] [Plain(\"y\")]])]foot[]"},
        {"+---+\n|   |\n+---+\n", "Tablecap[]cols[D:56]head[]body[()]foot[]"},
    });
    // A column's share counts its border; columns of 40 inner characters in a table wider than
    // 72 count their inner characters only, so that the shares add up to 1.
    const std::string rule = "+" + std::string(40, '-') + "+" + std::string(40, '-') + "+\n";
    // The cells are blank because only the rules set the widths; an empty cell still counts as a
    // column.
    const std::string row = "|" + std::string(40, ' ') + "|" + std::string(40, ' ') + "|\n";
    const Document doc = read_doc(rule + row + rule);
    // The size checks are asserts because the lines after them index into the blocks and the
    // column specs.
    ASSERT_EQ(doc.blocks.size(), 1u);
    const Table& t = *doc.blocks[0].as<Block::Table>().table;
    ASSERT_EQ(t.column_specs.size(), 2u);
    // With borders counted over 72, each column would get 41 / 72, about 0.57, and the two
    // together would exceed 1. Dividing by the 80 inner characters gives one half each.
    EXPECT_DOUBLE_EQ(t.column_specs[0].width.fraction, 40.0 / 80.0);
    EXPECT_DOUBLE_EQ(t.column_specs[0].width.fraction + t.column_specs[1].width.fraction, 1.0);
}

// Simple tables have default widths, dumped as a bare D. A middle "===" rule makes a head only if
// another rule closes the table; with two rules in all, the rows between them are body.
TEST(RstTables, SimpleTables) {
    // A line whose first column is blank continues the row above, as "more" does. The 12 dashes
    // cover 5 + 2 + 5 characters, so the first two columns and their gap become one cell. Text in
    // the last column may run past its rule, as in "b wide".
    check_cases({
        {"=====  =====\nA      B\n=====  =====\n1      2\n3      4\n=====  =====\n",
         "Tablecap[]cols[D D]head[(Plain(\"A\") | Plain(\"B\"))]body[(Plain(\"1\") | Plain(\"2\")) "
         "(Plain(\"3\") | Plain(\"4\"))]foot[]"},
        {"===  ===\na    b\n     more\nc    d\n===  ===\n",
         "Tablecap[]cols[D D]head[]body[(Plain(\"a\") | Plain(\"b\" sb \"more\")) (Plain(\"c\") | Plain(\"d\"))]foot[]"},
        {"=====  =====  =====\na      b      c\n------------  -----\n=====  =====  =====\n",
         "Tablecap[]cols[D D D]head[]body[(Plain(\"a\" sp \"b\") | Plain(\"c\"))]foot[]"},
        {"===  ===\na    b\n===  ===\nc    d\n", "Para(\"===\" sp \"===\" sb \"a\" sp \"b\" sb \"===\" sp \"===\" sb \"c\" sp \"d\")"},
        {"===  ===\na    b wide\n\nc    d\n===  ===\n",
         "Tablecap[]cols[D D]head[]body[(Plain(\"a\") | Plain(\"b\" sp \"wide\")) (Plain(\"c\") | Plain(\"d\"))]foot[]"},
    });
}

// Widths are shares of their sum: 1 and 3 become 250 and 750 thousandths. One unusable entry, such
// as nan or a negative number, returns every column to the default width.
TEST(RstTables, CsvTables) {
    // header-rows is held to the rows there are: 5 with a single row moves that row to the head,
    // and -1 leaves the head empty. Text between a closing quote and the next comma is dropped,
    // and a doubled quote stands for one. A directive without rows yields no block.
    check_cases({
        {".. csv-table:: Results\n   :header-rows: 1\n\n   a, b, c\n   1, \"x, y\", 3\n",
         "Tablecap[Plain(\"Results\")]cols[D D D]head[(Plain(\"a\") | Plain(\"b\") | Plain(\"c\"))]"
         "body[(Plain(\"1\") | Plain(\"x,\" sp \"y\") | Plain(\"3\"))]foot[]"},
        {".. csv-table::\n   :header: \"h1\", h2\n   :widths: 1 3\n\n   a,\n\n   \"q \"\"x\"\" \" junk, z\n",
         "Tablecap[]cols[D:250 D:750]head[(Plain(\"h1\") | Plain(\"h2\"))]body[(Plain(\"a\") | ) "
         "(Plain(\"q\" sp \"\\\"x\\\"\") | Plain(\"z\"))]foot[]"},
        {".. csv-table::\n   :widths: 1 nan\n\n   a,b\n", "Tablecap[]cols[D D]head[]body[(Plain(\"a\") | Plain(\"b\"))]foot[]"},
        {".. csv-table::\n   :widths: 2 -1\n\n   a,b\n", "Tablecap[]cols[D D]head[]body[(Plain(\"a\") | Plain(\"b\"))]foot[]"},
        {".. csv-table::\n   :header-rows: 5\n\n   a\n", "Tablecap[]cols[D]head[(Plain(\"a\"))]body[]foot[]"},
        {".. csv-table::\n   :header-rows: -1\n\n   a\n", "Tablecap[]cols[D]head[]body[(Plain(\"a\"))]foot[]"},
        {".. csv-table::\n", ""},
        {".. csv-table::\n\n   a,b,\n", "Tablecap[]cols[D D]head[]body[(Plain(\"a\") | Plain(\"b\"))]foot[]"},
    });
    // The splitter keeps the empty field after a trailing comma, though the table built from
    // "a,b," above has only two columns.
    EXPECT_EQ(rst::parse_rst_csv("a,b,\nc"), (std::vector<std::vector<std::string>>{{"a", "b", ""}, {"c"}}));
    // A line break inside quotes belongs to the field and does not end the record.
    EXPECT_EQ(rst::parse_rst_csv("\"a\nb\",c"), (std::vector<std::vector<std::string>>{{"a\nb", "c"}}));
}

// In a list-table the outer items are rows and the inner items are cells. Text outside the inner
// lists, like "dropped" and "x", is left out, and a short row is filled with empty cells up to the
// widest row. For the table directive, the caption goes to the first table only and the second
// keeps an empty one.
TEST(RstTables, ListTablesAndTableDirective) {
    check_cases({
        {".. list-table:: T\n   :header-rows: 1\n\n   * - a\n     - b\n   * - c\n\n       c2\n     - d\n",
         "Tablecap[Plain(\"T\")]cols[D D]head[(Plain(\"a\") | Plain(\"b\"))]body[(Para(\"c\") Para(\"c2\") | Plain(\"d\"))]foot[]"},
        {".. list-table::\n\n   dropped\n\n   * x\n\n     - a\n   * - b\n     - c\n",
         "Tablecap[]cols[D D]head[]body[(Plain(\"a\") | ) (Plain(\"b\") | Plain(\"c\"))]foot[]"},
        {".. list-table::\n", ""},
        {".. table:: Cap\n\n   +---+\n   | a |\n   +---+\n\n   +---+\n   | b |\n   +---+\n",
         "Tablecap[Plain(\"Cap\")]cols[D:56]head[]body[(Plain(\"a\"))]foot[] Tablecap[]cols[D:56]head[]body[(Plain(\"b\"))]foot[]"},
    });
}

}  // namespace
}  // namespace varne::rsttest
