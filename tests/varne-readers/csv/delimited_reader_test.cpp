// CSV and TSV records, their table, and the work they cost on hostile shapes.
#include <gtest/gtest.h>

#include <string>

#include "tests/varne-readers/inline_dump.h"
#include "varne-readers/csv/delimited_reader.h"
#include "varne-readers/readers.h"

namespace varne {
namespace {

std::string records_text(const std::vector<DelimitedRecord>& records) {
    std::string out;
    for (const DelimitedRecord& r : records) {
        out += '[';
        for (std::size_t i = 0; i < r.size(); ++i) {
            if (i) out += '|';
            out += r[i];
        }
        out += ']';
    }
    return out;
}

struct RecordCase {
    const char* input;
    char delimiter;
    bool quoting;
    const char* records;
};

TEST(DelimitedRecords, FollowTheDialect) {
    const RecordCase cases[] = {
        {"", ',', true, ""},
        {"\xEF\xBB\xBF", ',', true, ""},
        {"\xEF\xBB\xBF" "a,b\n", ',', true, "[a|b]"},
        {"a,\xEF\xBB\xBF" "b", ',', true, "[a|\xEF\xBB\xBF" "b]"},  // a mark elsewhere is text
        {"a,b\n\"1\"\n1,2,3", ',', true, "[a|b][1][1|2|3]"},
        {"a, b", ',', true, "[a|b]"},
        {"a ,b", ',', true, "[a |b]"},
        {"a,\t b", ',', true, "[a|b]"},
        {"\"1,5\",x", ',', true, "[1,5|x]"},
        {"\"say \"\"hi\"\"\"", ',', true, "[say \"hi\"]"},
        {"\"a\nb\",c", ',', true, "[a\nb|c]"},
        {"\"a\"b", ',', true, "[ab]"},
        {" \"a\"", ',', true, "[ \"a\"]"},          // a space first: the quote is ordinary
        {"a\"b\"", ',', true, "[a\"b\"]"},
        {"\"\"\"x\"", ',', true, "[\"x]"},
        {"\"unterminated,\nrest", ',', true, "[unterminated,\nrest]"},
        {"a\n\nb", ',', true, "[a][][b]"},
        {"a\n\n", ',', true, "[a][]"},
        {"a\n", ',', true, "[a]"},
        {"a\r\nb\rc", ',', true, "[a][b][c]"},
        {"\"\"", ',', true, ""},                    // only an empty quoted field: no record
        {"a,\"\"", ',', true, "[a|]"},
        {"\"a\"\t\" b", '\t', false, "[\"a\"|\" b]"},
        {"a\t \tb", '\t', false, "[a||b]"},
    };
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(records_text(parse_delimited_records(c.input, c.delimiter, c.quoting)), c.records);
    }
}

struct TableCase {
    const char* input;
    const char* table;
};

TEST(DelimitedTable, FirstRecordIsTheHeadAndTheWidestSetsTheWidth) {
    const TableCase cases[] = {
        {"a,b\n", "Tablecap[]cols[D D]head[(Plain(\"a\") | Plain(\"b\"))]body[]foot[]"},
        // Every record counts for the width: shorter rows, the head too, get empty cells.
        {"a,b\n1\n1,2,3\n",
         "Tablecap[]cols[D D D]head[(Plain(\"a\") | Plain(\"b\") | )]"
         "body[(Plain(\"1\") |  | ) (Plain(\"1\") | Plain(\"2\") | Plain(\"3\"))]foot[]"},
        {"h1\nx\na,b\n",
         "Tablecap[]cols[D D]head[(Plain(\"h1\") | )]body[(Plain(\"x\") | ) (Plain(\"a\") | Plain(\"b\"))]foot[]"},
        {"x  y, z \n", "Tablecap[]cols[D D]head[(Plain(\"x\" sp \"y\") | Plain(\"z\" sp))]body[]foot[]"},
        {"\"a\r\nb\"\n", "Tablecap[]cols[D]head[(Plain(\"a\" lb \"b\"))]body[]foot[]"},
        {"\"\n\"\n", "Tablecap[]cols[D]head[()]body[]foot[]"},
        {"\"a\n\n b\"\n", "Tablecap[]cols[D]head[(Plain(\"a\" lb lb \"b\"))]body[]foot[]"},
    };
    for (const TableCase& c : cases) {
        SCOPED_TRACE(c.input);
        Result<Document> doc = read_csv(c.input, ReaderOptions{});
        ASSERT_TRUE(doc.ok());
        EXPECT_EQ(inline_dump::dump(doc->blocks), c.table);
    }
    Result<Document> empty = read_tsv("", ReaderOptions{});
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->blocks.empty());
}

TEST(DelimitedTable, PaddingIsBoundedByTheTableItself) {
    // A first record of many fields before many one-field lines: each later row would need the
    // full width; the padding allowance stops that growth, later rows stay short, nothing lost.
    constexpr std::size_t kWide = 2000;
    constexpr std::size_t kLines = 1000;
    std::string text(kWide - 1, ',');
    text += '\n';
    for (std::size_t i = 0; i < kLines; ++i) text += "v\n";
    std::vector<DelimitedRecord> records = parse_delimited_records(text, ',', true);
    ASSERT_EQ(records.size(), kLines + 1);
    // With an allowance this small relative to the shape, only a few rows get padded.
    TablePaddingAllowance allowance(3 * kWide);
    TablePadding padding(allowance);
    std::size_t cells = 0;
    for (std::size_t r = 1; r < records.size(); ++r) cells += make_delimited_row(records[r], kWide, padding).cells.size();
    EXPECT_EQ(cells, kLines + 3 * kWide);
    EXPECT_EQ(allowance.left(), 0u);

    Document doc = build_table_document(parse_delimited_records(text, ',', true));
    const Table& t = *doc.blocks[0].as<Block::Table>().table;
    for (const Row& row : t.bodies[0].body_rows) {
        ASSERT_FALSE(row.cells.empty());
        EXPECT_EQ(inline_dump::dump(row.cells[0].blocks), "Plain(\"v\")");
    }
}

TEST(DelimitedTable, PaddingOfAShortFileIsBoundedByItsSize) {
    // The same shape read as CSV and TSV: beyond the fields taken, no more empty cells than the
    // input has bytes, so a few kilobytes cannot become the allowance's million cells.
    constexpr std::size_t kWide = 2000;
    constexpr std::size_t kLines = 1000;
    for (const char delimiter : {',', '\t'}) {
        std::string text(kWide - 1, delimiter);
        text += '\n';
        for (std::size_t i = 0; i < kLines; ++i) text += "v\n";
        Result<Document> doc = delimiter == ',' ? read_csv(text, {}) : read_tsv(text, {});
        ASSERT_TRUE(doc.ok());
        std::size_t cells = 0;
        for (const Row& row : doc->blocks[0].as<Block::Table>().table->bodies[0].body_rows) cells += row.cells.size();
        EXPECT_EQ(cells, kLines + (kWide + kLines) + text.size()) << delimiter;
    }
}

TEST(DelimitedTable, AWideLastRecordWidensTheTableWithinTheAllowance) {
    // One-field lines before a record of many fields: the record keeps every field, and the rows
    // before it are padded as far as the table's own cells and the input's size reach.
    constexpr std::size_t kWide = 2000;
    constexpr std::size_t kLines = 1000;
    std::string text;
    for (std::size_t i = 0; i < kLines; ++i) text += "v\n";
    for (std::size_t i = 0; i < kWide; ++i) text += i == 0 ? "w0" : ",w" + std::to_string(i);
    text += '\n';
    Result<Document> doc = read_csv(text, {});
    ASSERT_TRUE(doc.ok());
    const Table& t = *doc->blocks[0].as<Block::Table>().table;
    EXPECT_EQ(t.column_specs.size(), kWide);
    const std::vector<Row>& body = t.bodies[0].body_rows;
    ASSERT_EQ(body.size(), kLines);
    EXPECT_EQ(body.back().cells.size(), kWide);
    EXPECT_EQ(inline_dump::dump(body.back().cells.back().blocks), "Plain(\"w1999\")");
    std::size_t cells = t.head.rows[0].cells.size();
    for (const Row& row : body) cells += row.cells.size();
    EXPECT_EQ(cells, (kLines + kWide) + (kLines + kWide) + text.size());
}

}  // namespace
}  // namespace varne
