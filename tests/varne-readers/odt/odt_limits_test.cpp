// The ODT reader's caps, each at and past its value, and the bombs they defuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/varne-readers/odt/odt_test_support.h"
#include "tests/work_steps.h"
#include "varne-core/work_meter.h"
#include "varne-readers/odt/odt_limits.h"
#include "varne-readers/odt/odt_reader.h"

namespace varne {
namespace {

using odt_testing::body_blocks;
using odt_testing::content_xml;
using odt_testing::package;

std::string repeat(std::string_view piece, std::size_t n) {
    std::string out;
    out.reserve(piece.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
}

std::size_t count_spaces(const Blocks& blocks) {
    std::size_t n = 0;
    for (const Block& block : blocks)
        if (const auto* p = block.get_if<Block::Paragraph>())
            for (const Inline& i : p->content) n += i.is<Inline::Space>() ? 1 : 0;
    return n;
}

TEST(OdtLimits, SpacesPerElementAndPerDocument) {
    // A paragraph of text that makes the content part larger than a million bytes, so that the
    // document's allowance is the full million.
    const std::string large = "<text:p>" + std::string(1'100'000, 'x') + "</text:p>";
    struct Case {
        std::string body;
        std::size_t spaces;
    } cases[] = {
        {large + "<text:p><text:s text:c=\"100000\"/></text:p>", 100'000},
        {large + "<text:p><text:s text:c=\"100001\"/></text:p>", 100'000},
        {large + "<text:p><text:s text:c=\"99999999999999999999999\"/></text:p>", 100'000},
        // Ten full elements spend the document's million; each later one gives one space.
        {large + "<text:p>" + repeat("<text:s text:c=\"100000\"/>", 10) + "</text:p>", 1'000'000},
        {large + "<text:p>" + repeat("<text:s text:c=\"100000\"/>", 10) +
             "<text:s text:c=\"5\"/><text:s text:c=\"0\"/></text:p>",
         1'000'001},
        // The bomb: ten thousand elements of a hundred thousand spaces each.
        {large + "<text:p>" + repeat("<text:s text:c=\"100000\"/>", 10'000) + "</text:p>", 1'000'000 + 9'990},
        // A small document may have no more spaces than its content part has bytes: counts
        // that fit are kept whole, and ten elements of two billion give one space each.
        {"<text:p>a<text:s text:c=\"40\"/>b<text:s text:c=\"3\"/></text:p>", 43},
        {"<text:p>" + repeat("<text:s text:c=\"2000000000\"/>", 10) + "</text:p>", 10},
    };
    for (const Case& c : cases) {
        const std::string head = c.body.substr(c.body.size() > large.size() ? large.size() : 0, 80);
        EXPECT_EQ(count_spaces(body_blocks(c.body)), c.spaces) << head;
    }
}

// The spaces of the code blocks and code spans.
std::size_t count_code_spaces(const Blocks& blocks) {
    std::size_t n = 0;
    auto spaces = [](std::string_view text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), ' ')); };
    for (const Block& block : blocks) {
        if (const auto* code = block.get_if<Block::CodeBlock>()) n += spaces(code->text.view());
        if (const auto* p = block.get_if<Block::Paragraph>())
            for (const Inline& i : p->content)
                if (const auto* code = i.get_if<Inline::Code>()) n += spaces(code->text.view());
    }
    return n;
}

TEST(OdtLimits, CodeSpacesPerContentByte) {
    const std::string styles = "<style:style style:name=\"Preformatted_20_Text\" style:family=\"paragraph\"/>"
                               "<style:style style:name=\"Source_20_Text\" style:family=\"text\"/>";
    // Indentation deeper than the content part is long stays whole in code (in running text such
    // a document keeps one space per byte).
    const std::string indented = repeat("<text:p text:style-name=\"Preformatted_20_Text\"><text:s text:c=\"150\"/>x</text:p>", 100);
    EXPECT_EQ(count_code_spaces(body_blocks(indented, styles)), 15'000u);
    const std::string span = "<text:p><text:span text:style-name=\"Source_20_Text\">a<text:s text:c=\"2000\"/>b</text:span></text:p>";
    EXPECT_EQ(count_code_spaces(body_blocks(span, styles)), 2'000u);
    // The bomb: full elements until the budget would be passed, then one space each.
    for (std::size_t elements : {10u, 2'000u}) {
        const std::string body =
            "<text:p text:style-name=\"Preformatted_20_Text\">" + repeat("<text:s text:c=\"100000\"/>", elements) + "</text:p>";
        std::uint64_t left = kOdtMaxCodeSpacesPerContentByte * content_xml(body, styles).size();
        std::size_t expected = 0;
        for (std::size_t i = 0; i < elements; ++i) {
            const std::uint64_t n = 100'000 > left ? 1 : 100'000;
            left = n == 1 ? 0 : left - n;
            expected += n;
        }
        EXPECT_EQ(count_code_spaces(body_blocks(body, styles)), expected) << elements;
        if (elements == 2'000u) {
            EXPECT_LT(expected, 2'000u * 1'000u);
        }
    }
}

const Table& first_table(const Blocks& blocks) {
    static const Table empty;
    if (blocks.empty() || !blocks[0].is<Block::Table>()) {
        ADD_FAILURE() << "no table";
        return empty;
    }
    return *blocks[0].as<Block::Table>().table;
}

std::string table_with_rows(std::size_t first_row_cells, std::size_t short_rows) {
    return "<table:table><table:table-row>" + repeat("<table:table-cell/>", first_row_cells) + "</table:table-row>" +
           repeat("<table:table-row><table:table-cell/></table:table-row>", short_rows) + "</table:table>";
}

TEST(OdtLimits, TableColumns) {
    {
        const Blocks blocks = body_blocks(table_with_rows(kOdtMaxTableColumns, 1));
        const Table& t = first_table(blocks);
        EXPECT_EQ(t.column_specs.size(), 10'000u);
        EXPECT_EQ(t.bodies.at(0).body_rows.at(1).cells.size(), 10'000u);
    }
    {
        const Blocks blocks = body_blocks(table_with_rows(kOdtMaxTableColumns + 1, 1));
        const Table& t = first_table(blocks);
        EXPECT_EQ(t.column_specs.size(), 10'000u);
        EXPECT_EQ(t.bodies.at(0).body_rows.at(0).cells.size(), 10'001u);  // too long rows stay
        EXPECT_EQ(t.bodies.at(0).body_rows.at(1).cells.size(), 10'000u);
    }
    {
        // A span sum that passes the signed 32-bit range saturates.
        const Blocks blocks = body_blocks(
            "<table:table><table:table-row><table:table-cell table:number-columns-spanned=\"2147483647\"/>"
            "<table:table-cell table:number-columns-spanned=\"2147483647\"/></table:table-row></table:table>");
        const Table& t = first_table(blocks);
        EXPECT_EQ(t.column_specs.size(), 10'000u);
    }
}

TEST(OdtLimits, PaddingStopsAtTheAllowance) {
    // Ten thousand columns over ten thousand one-cell rows: padding every row would add nearly a
    // hundred million cells. The table's own 20,000 cells and the document's allowance (the size
    // of its content part, here below the million) pay for the first rows; the rest stay short.
    const std::size_t rows = 10'000;
    const std::string table = table_with_rows(10'000, rows);
    const Blocks blocks = body_blocks(table);
    const Table& t = first_table(blocks);
    const auto& body = t.bodies.at(0).body_rows;
    ASSERT_EQ(body.size(), rows + 1);
    std::size_t cells = 0;
    std::size_t full_rows = 0;
    for (const Row& row : body) {
        cells += row.cells.size();
        full_rows += row.cells.size() == 10'000 ? 1 : 0;
    }
    const std::size_t padding = 20'000 + std::min<std::size_t>(kTablePaddingAllowance, content_xml(table).size());
    EXPECT_EQ(cells, 20'000 + padding);
    EXPECT_EQ(full_rows, 1 + padding / 9'999);
    EXPECT_EQ(body.at(padding / 9'999 + 1).cells.size(), 1 + padding % 9'999);
    EXPECT_EQ(body.back().cells.size(), 1u);
}

// Converts on this thread (the work meter counts per thread; the reader's entry would convert on
// its worker) and returns the steps counted.
std::uint64_t conversion_steps(const std::string& body) {
    const std::string bytes = package({{"content.xml", content_xml(body)}});
    Result<ZipEntries> entries = read_zip_archive(bytes);
    EXPECT_TRUE(entries.ok());
    MediaBag media;
    OdtReaderState state(*entries, media);
    return steps_of([&] { EXPECT_TRUE(convert_odt_package(state).ok()); });
}

TEST(OdtLimits, RowSpanStepsAreBoundedAndLinear) {
    // One cell spanning all columns for all rows: every later cell skips ten thousand covered
    // columns, until the table's column steps are spent.
    auto bomb = [](std::size_t rows) {
        return "<table:table><table:table-row><table:table-cell table:number-columns-spanned=\"10000\" "
               "table:number-rows-spanned=\"2147483647\"/></table:table-row>" +
               repeat("<table:table-row><table:table-cell/></table:table-row>", rows) + "</table:table>";
    };
    EXPECT_TRUE(grows_linearly(conversion_steps(bomb(5'000)), conversion_steps(bomb(20'000))));
    const Blocks blocks = body_blocks(bomb(20'000));
    const Table& t = first_table(blocks);
    // Rows are covered, so none needs padding, before or after the steps run out.
    EXPECT_EQ(t.bodies.at(0).body_rows.back().cells.size(), 1u);
}

TEST(OdtLimits, DeepNestingKeepsContent) {
    // Spans, lists and text boxes nested at, and far past, the XML depth cap: the text survives.
    for (std::size_t depth : {3000u, 3072u, 10'000u}) {
        const std::string spans = "<text:p>" + repeat("<text:span>", depth) + "deep" + repeat("</text:span>", depth) + "</text:p>";
        Blocks blocks = body_blocks(spans);
        ASSERT_EQ(blocks.size(), 1u) << depth;
        EXPECT_EQ(inline_dump::dump(blocks), R"(Para("deep"))") << depth;

        const std::string lists = repeat("<text:list><text:list-item>", depth / 2) + "<text:p>deep</text:p>" +
                                  repeat("</text:list-item></text:list>", depth / 2);
        Blocks nested = body_blocks(lists);
        ASSERT_EQ(nested.size(), 1u) << depth;
        EXPECT_NE(inline_dump::dump(nested).find("\"deep\""), std::string::npos) << depth;
    }
    // Text boxes in paragraphs, past the cap (the frame deepest in the tree holds the text).
    const std::string boxes = repeat("<text:p><draw:frame><draw:text-box>", 3400) + "<text:p>deep</text:p>" +
                              repeat("</draw:text-box></draw:frame></text:p>", 3400);
    EXPECT_NE(inline_dump::dump(body_blocks(boxes)).find("\"deep\""), std::string::npos);
}

TEST(OdtLimits, ParagraphStyleChainOf64) {
    // A chain of `length` styles whose last is the preformatted one.
    auto chain = [](int length) {
        std::string styles;
        for (int i = 1; i < length; ++i) {
            const std::string parent = i + 1 == length ? "Preformatted_20_Text" : "P" + std::to_string(i + 1);
            styles += "<style:style style:name=\"P" + std::to_string(i) + "\" style:family=\"paragraph\" "
                      "style:parent-style-name=\"" + parent + "\"/>";
        }
        styles += "<style:style style:name=\"Preformatted_20_Text\" style:family=\"paragraph\"/>";
        return styles;
    };
    EXPECT_EQ(odt_testing::body_dump("<text:p text:style-name=\"P1\">x</text:p>", chain(kOdtMaxStyleChain)), R"(Code"x")");
    EXPECT_EQ(odt_testing::body_dump("<text:p text:style-name=\"P1\">x</text:p>", chain(kOdtMaxStyleChain + 1)),
              R"(Para("x"))");
}

TEST(OdtLimits, HeadingTextBudget) {
    // A bookmark named like its header is recognised while the header text fits the budget (one
    // that opens the header names it, whatever the budget, so these come after the text).
    const std::string body = "<text:h>abcd<text:bookmark text:name=\"abcd\"/></text:h>"
                             "<text:h>efgh<text:bookmark text:name=\"efgh\"/></text:h>";
    const std::string bytes = package({{"content.xml", content_xml(body)}});
    Result<ZipEntries> entries = read_zip_archive(bytes);
    ASSERT_TRUE(entries.ok());
    for (std::uint64_t budget : {8u, 7u}) {
        MediaBag media;
        OdtReaderState state(*entries, media);
        state.heading_text_budget = budget;
        Result<Blocks> blocks = convert_odt_package(state);
        ASSERT_TRUE(blocks.ok());
        // Within the budget both are the header's own bookmarks; past it the second reads as an
        // ordinary bookmark, remembered under its name.
        EXPECT_EQ(inline_dump::dump(*blocks),
                  R"(H1{#abcd}("abcd" span{#anchor}()) H1{#efgh}("efgh" span{#anchor-1}()))");
        EXPECT_EQ(state.bookmark_ids.count("efgh"), budget == 8 ? 0u : 1u);
    }
}

}  // namespace
}  // namespace varne
