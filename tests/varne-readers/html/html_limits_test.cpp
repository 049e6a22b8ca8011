// The caps of the HTML reader, each at and past its value, and the linear-time bombs.
#include <gtest/gtest.h>

#include <string>

#include "tests/varne-readers/html/html_test_support.h"
#include "tests/work_steps.h"
#include "varne-core/note_budget.h"
#include "varne-readers/html/html_limits.h"

namespace varne {
namespace {

using html_test::read;

std::string repeat(std::string_view unit, std::size_t n) {
    std::string out;
    out.reserve(unit.size() * n);
    for (std::size_t i = 0; i < n; ++i) out.append(unit);
    return out;
}

std::size_t blockquote_depth(const Blocks& blocks) {
    std::size_t depth = 0;
    const Blocks* level = &blocks;
    while (!level->empty() && level->front().is<Block::BlockQuote>()) {
        ++depth;
        level = &level->front().as<Block::BlockQuote>().blocks;
    }
    return depth;
}

// Nested elements past the cap are read flat: their content stays, in the innermost element.
TEST(HtmlLimits, NestingDepth) {
    const std::size_t cap = kHtmlMaxNestingDepth;
    for (std::size_t depth : {cap, cap + 1}) {
        const std::string html = repeat("<blockquote>", depth) + "x" + repeat("</blockquote>", depth) + "<p>y</p>";
        const Document doc = read(html);
        ASSERT_EQ(doc.blocks.size(), 2u) << depth;
        EXPECT_EQ(blockquote_depth(doc.blocks), cap) << depth;
        EXPECT_EQ(inline_dump::dump(doc.blocks.back().as<Block::Paragraph>().content), "\"y\"");
    }
}

TEST(HtmlLimits, MillionNestedDivisions) {
    const std::size_t n = 1'000'000;
    const Document doc = read(repeat("<div>", n) + "deep" + repeat("</div>", n) + "<p>after</p>");
    ASSERT_EQ(doc.blocks.size(), 2u);
    EXPECT_EQ(inline_dump::dump(doc.blocks.back().as<Block::Paragraph>().content), "\"after\"");
    auto run = [&](std::size_t k) {
        return steps_of([&] { read(repeat("<div>", k) + "x" + repeat("</div>", k)); });
    };
    EXPECT_TRUE(grows_linearly(run(50'000), run(200'000)));
}

TEST(HtmlLimits, OpenElementsThenStrayEndTags) {
    auto run = [](std::size_t k) {
        return steps_of([&] { read(repeat("<span>", k) + repeat("</em>", k)); });
    };
    EXPECT_TRUE(grows_linearly(run(25'000), run(100'000)));
    const Document doc = read(repeat("<span>", 100'000) + repeat("</em>", 100'000));
    EXPECT_EQ(doc.blocks.size(), 1u);
}

TEST(HtmlLimits, MegabyteOfApostrophesUnderSmart) {
    const Document doc = read("<p>" + repeat("'", 1'000'000) + "</p>", "html+smart");
    ASSERT_EQ(doc.blocks.size(), 1u);
    // Each pair opens and closes an empty quotation.
    const Inlines& content = doc.blocks[0].as<Block::Paragraph>().content;
    ASSERT_EQ(content.size(), 500'000u);
    EXPECT_EQ(inline_dump::dump(Inlines{content.back()}), "q1()");
    auto run = [](std::size_t n) { return steps_of([&] { read("<p>" + repeat("'", n) + "</p>", "html+smart"); }); };
    EXPECT_TRUE(grows_linearly(run(250'000), run(1'000'000)));
}

// Spans narrow so that a table stays within the column cap; every cell is kept.
TEST(HtmlLimits, TableColumns) {
    const std::size_t cap = kHtmlMaxTableColumns;
    auto columns = [](std::string_view html) { return read(html).blocks.at(0).as<Block::Table>().table->column_specs.size(); };
    EXPECT_EQ(columns("<table><tr>" + repeat("<td colspan=1000>", cap / 1000) + "</table>"), cap);
    const Document past = read("<table><tr>" + repeat("<td colspan=1000>", cap / 1000 + 1) + "</table>");
    const Table& t = *past.blocks.at(0).as<Block::Table>().table;
    EXPECT_EQ(t.column_specs.size(), cap);
    const Row& row = t.bodies.at(0).body_rows.at(0);
    ASSERT_EQ(row.cells.size(), cap / 1000 + 1);
    EXPECT_EQ(row.cells.back().column_span, 1);
    EXPECT_EQ(columns("<table><colgroup>" + repeat("<col span=1000>", cap / 1000) + "</colgroup></table>"), cap);
    EXPECT_EQ(columns("<table><colgroup>" + repeat("<col span=1000>", cap / 1000 + 1) + "</colgroup></table>"), cap);
    // A row of more cells than the cap is as wide as its cells.
    EXPECT_EQ(columns("<table><tr>" + repeat("<td>", cap + 1) + "</table>"), cap + 1);
}

TEST(HtmlLimits, RowOfWideCells) {
    const std::size_t n = 100'000;
    const Document doc = read("<table><tr>" + repeat("<td colspan=1000>x", n) + "</table>");
    const Table& t = *doc.blocks.at(0).as<Block::Table>().table;
    EXPECT_EQ(t.column_specs.size(), n);
    EXPECT_EQ(t.bodies.at(0).body_rows.at(0).cells.size(), n);
    auto run = [](std::size_t k) {
        return steps_of([&] { read("<table><tr>" + repeat("<td colspan=1000 rowspan=3>", k) + "</table>"); });
    };
    EXPECT_TRUE(grows_linearly(run(20'000), run(80'000)));
}

TEST(HtmlLimits, SpanValues) {
    const Table t = *read("<table><tr><td rowspan=65534 colspan=1000>a<td rowspan=65535 colspan=1001>b</table>")
                         .blocks.at(0).as<Block::Table>().table;
    const Row& row = t.bodies.at(0).body_rows.at(0);
    EXPECT_EQ(row.cells[0].row_span, kHtmlMaxRowSpan);
    EXPECT_EQ(row.cells[0].column_span, kHtmlMaxColumnSpan);
    EXPECT_EQ(row.cells[1].row_span, kHtmlMaxRowSpan);
    EXPECT_EQ(row.cells[1].column_span, kHtmlMaxColumnSpan);
}

// Row-header columns are sought within a bounded number of steps; past it the table has none.
TEST(HtmlLimits, RowHeadSearch) {
    auto html = [](std::size_t rows) {
        return "<table><tr>" + repeat("<th colspan=1000 rowspan=65534>", 10) + "<td>x" + repeat("<tr><td>y", rows) +
               "</table>";
    };
    auto head_columns = [&](std::size_t rows) {
        return read(html(rows)).blocks.at(0).as<Block::Table>().table->bodies.at(0).row_head_columns;
    };
    // Every row walks the ten thousand columns covered from the first one.
    EXPECT_EQ(head_columns(10), 10'000);
    EXPECT_EQ(head_columns(2'000), 0);
    EXPECT_TRUE(grows_linearly(steps_of([&] { read(html(2'000)); }), steps_of([&] { read(html(8'000)); })));
}

// Notes that copy earlier notes many times hit the document's budget and fail with its text.
TEST(HtmlLimits, NoteCopyBudget) {
    auto notes = [](std::size_t levels, std::size_t refs) {
        std::string html = "<p><a role=doc-noteref href=#n" + std::to_string(levels) + ">r</a></p>";
        html.append("<section role=doc-endnotes><ol><li id=n0><p>x</p></li>");
        for (std::size_t i = 1; i <= levels; ++i) {
            html.append("<li id=n").append(std::to_string(i)).append("><p>");
            html.append(repeat("<a role=doc-noteref href=#n" + std::to_string(i - 1) + ">r</a>", refs));
            html.append("</p></li>");
        }
        return html.append("</ol></section>");
    };
    ReaderOptions options;
    // n1..n4 hold 10, 100, 1000, 10000 copies of the first note: far below the budget.
    EXPECT_TRUE(read_html(notes(4, 10), options).ok());
    Result<Document> past = read_html(notes(8, 10), options);
    ASSERT_FALSE(past.ok());
    EXPECT_EQ(convert_error_message(past.error()), "container error: " + std::string(kNoteCopyLimitText));
}

}  // namespace
}  // namespace varne
