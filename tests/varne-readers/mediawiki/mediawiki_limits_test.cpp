// The MediaWiki reader's caps, each at and just past its limit, and the work of the hostile
// shapes at two sizes.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/work_steps.h"
#include "varne-core/text_utils.h"
#include "varne-readers/mediawiki/mediawiki_limits.h"
#include "varne-readers/mediawiki/mediawiki_reader.h"
#include "varne-readers/readers.h"

namespace varne {
namespace {

using namespace mediawiki;

std::string repeat(std::string_view piece, std::size_t n) {
    std::string out;
    out.reserve(piece.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
}

Document read(std::string_view text, Extensions extensions = {}) {
    ReaderOptions options;
    options.extensions = extensions;
    auto result = read_mediawiki(text, options);
    EXPECT_TRUE(result);
    return result ? std::move(result).value() : Document{};
}

TEST(MediaWikiLimits, BlockQuotesNestToTheCapThenReadAsText) {
    for (const std::uint32_t n : {kMaxBlockDepth - 1, kMaxBlockDepth, kMaxBlockDepth + 6}) {
        const Document doc = read(repeat("<blockquote>", n) + "''x''" + repeat("</blockquote>", n));
        std::uint32_t depth = 0;
        const Blocks* blocks = &doc.blocks;
        while (blocks->size() == 1 && blocks->front().is<Block::BlockQuote>()) {
            blocks = &blocks->front().as<Block::BlockQuote>().blocks;
            ++depth;
        }
        EXPECT_EQ(depth, std::min(n, kMaxBlockDepth)) << n;
        ASSERT_EQ(blocks->size(), 1u) << n;
        const Inlines& inner = blocks->front().as<Block::Paragraph>().content;
        if (n < kMaxBlockDepth) {
            EXPECT_TRUE(inner.front().is<Inline::Emphasis>()) << n;
        } else {
            // The text inside the deepest quote is kept as it stands, deeper tags included.
            ASSERT_EQ(inner.size(), 1u);
            const std::string text(inner.front().as<Inline::Text>().text.view());
            EXPECT_EQ(text.find("<blockquote>") != std::string::npos, n > kMaxBlockDepth) << text;
            EXPECT_NE(text.find("''x''"), std::string::npos);
        }
    }
}

TEST(MediaWikiLimits, ListLevelsNestToTheCapThenReadAsPlainText) {
    for (const std::size_t markers : {kMaxListLevel + 1, kMaxListLevel + 2}) {
        const Document doc = read(repeat("*", markers) + " leaf");
        std::size_t depth = 0;
        const Blocks* blocks = &doc.blocks;
        while (blocks->size() == 1 && blocks->front().is<Block::BulletList>()) {
            blocks = &blocks->front().as<Block::BulletList>().items.front();
            ++depth;
        }
        EXPECT_EQ(depth, kMaxListLevel + 1) << markers;
        ASSERT_EQ(blocks->size(), 1u);
        EXPECT_EQ(std::string(stringify_inlines(blocks->front().as<Block::Plain>().content)), "leaf");
    }
}

TEST(MediaWikiLimits, TagContentsNestToTheCapThenStayText) {
    for (const std::uint32_t n : {kMaxInlineDepth, kMaxInlineDepth + 1}) {
        const Document doc = read(repeat("<sub>", n) + "x" + repeat("</sub>", n));
        std::uint32_t depth = 0;
        const Inlines* inlines = &doc.blocks.front().as<Block::Paragraph>().content;
        while (inlines->size() == 1 && inlines->front().is<Inline::Subscript>()) {
            inlines = &inlines->front().as<Inline::Subscript>().content;
            ++depth;
        }
        EXPECT_EQ(depth, kMaxInlineDepth) << n;
        EXPECT_EQ(std::string(stringify_inlines(*inlines)), n > kMaxInlineDepth ? "<sub>x</sub>" : "x");
    }
    // Link labels count too: past the cap the brackets stay text.
    const Document doc = read(repeat("<sub>", kMaxInlineDepth) + "[[a|b]]" + repeat("</sub>", kMaxInlineDepth));
    const Inlines* inlines = &doc.blocks.front().as<Block::Paragraph>().content;
    while (inlines->size() == 1 && inlines->front().is<Inline::Subscript>()) {
        inlines = &inlines->front().as<Inline::Subscript>().content;
    }
    EXPECT_EQ(std::string(stringify_inlines(*inlines)), "[[a|b]]");
}

const Table& first_table(const Document& doc) { return *doc.blocks.front().as<Block::Table>().table; }

TEST(MediaWikiLimits, SpansNeverMakeATableWiderThanTheCap) {
    // Ten cells of 1,000 columns reach the cap exactly; an eleventh still gets a column of its own.
    for (const std::size_t cells : {10, 11}) {
        const Document doc = read("{|\n|" + repeat("colspan=1000|x||", cells - 1) + "colspan=1000|x\n|}");
        const Table& table = first_table(doc);
        EXPECT_EQ(table.column_specs.size(), kMaxTableColumns);
        const Row& row = table.bodies[0].body_rows[0];
        ASSERT_EQ(row.cells.size(), cells);
        EXPECT_EQ(row.cells.back().column_span, cells == 10 ? 1000 : 1);
    }
    // A first row of more cells than the cap is as wide as its cell count.
    const Document wide = read("{|\n|" + repeat("a||", kMaxTableColumns) + "a\n|}");
    EXPECT_EQ(first_table(wide).column_specs.size(), kMaxTableColumns + 1);
}

TEST(MediaWikiLimits, PaddingStopsAtTheAllowance) {
    // 2,000 columns; every later row has one cell and asks for 1,999 empty ones.
    const std::size_t columns = 2'000;
    const std::size_t rows = 600;
    // Beyond the table's own cell count the rows are padded by no more cells than the input has
    // characters (the allowance's cap being larger), shared by all tables: the second table of
    // the same shape gets its own count only.
    const std::string one = "{|\n|" + repeat("a||", columns - 1) + "a\n" + repeat("|-\n|x\n", rows) + "|}\n";
    const std::string input = one + "\n" + one;
    const Document doc = read(input);
    const std::size_t own = columns + rows;
    const std::size_t allowance = std::min<std::size_t>(kTablePaddingAllowance, input.size());
    for (std::size_t t = 0; t < 2; ++t) {
        const Table& table = *doc.blocks.at(t).as<Block::Table>().table;
        std::size_t cells = 0;
        for (const Row& row : table.bodies[0].body_rows) cells += row.cells.size();
        EXPECT_EQ(cells, own + own + (t == 0 ? allowance : 0)) << t;
        EXPECT_EQ(table.bodies[0].body_rows.back().cells.size(), 1u);  // the last rows stay short
        EXPECT_EQ(table.bodies[0].body_rows[1].cells.size(), columns);
    }
}

struct Shape {
    const char* name;
    std::function<std::string(std::size_t)> make;
    std::size_t size;
    Extensions extensions;
};

Extensions smart() {
    Extensions e;
    e.set(Extension::smart);
    return e;
}

TEST(MediaWikiLimits, HostileShapesTakeLinearWork) {
    const Shape shapes[] = {
        {"italic and bold runs", [](std::size_t n) { return repeat("''a'''", n); }, 2'000, {}},
        {"alternating runs", [](std::size_t n) { return repeat("''a'''b", n); }, 2'000, {}},
        {"long runs", [](std::size_t n) { return repeat("'''''''", n) + "a" + repeat("''", n); }, 500, {}},
        {"nested spans", [](std::size_t n) { return repeat("<span>", n) + "x" + repeat("</span>", n); }, 1'000, {}},
        {"unclosed sub", [](std::size_t n) { return repeat("<sub>", n) + "</x>"; }, 5'000, {}},
        {"notes", [](std::size_t n) { return repeat("a<ref>note ''x''</ref>\n", n); }, 1'000, {}},
        {"open notes", [](std::size_t n) { return "x" + repeat("<ref>", n) + "\n" + repeat("</ref>", n); }, 1'000, {}},
        {"wide row", [](std::size_t n) { return "{|\n|" + repeat("colspan=5000|x||", n) + "x\n|}"; }, 1'000, {}},
        {"row spans", [](std::size_t n) { return "{|\n" + repeat("|rowspan=65534|a\n", 50) + repeat("|-\n|x\n", n) + "|}"; },
         1'000, {}},
        {"unclosed labels", [](std::size_t n) { return repeat("[[a|", n); }, 5'000, {}},
        {"unclosed templates", [](std::size_t n) { return repeat("{{a", n); }, 5'000, {}},
        {"unclosed links", [](std::size_t n) { return repeat("[http://a.b ", n); }, 5'000, {}},
        {"heading-like lines", [](std::size_t n) { return repeat("=a\n", n); }, 5'000, {}},
        {"heading over constructs", [](std::size_t n) { return "=" + repeat("<a {{b [[c [d ", n) + "\n=x="; }, 2'000, {}},
        {"unclosed comments", [](std::size_t n) { return repeat("<!--", n) + ">"; }, 5'000, {}},
        {"nested html lists", [](std::size_t n) { return repeat("<ul><li>", n); }, 2'000, {}},
        {"unclosed tags with quotes", [](std::size_t n) { return repeat("<ref \"", n) + ">"; }, 5'000, {}},
        {"image options", [](std::size_t n) { return "[[File:x|" + repeat("a|", n) + "]]"; }, 5'000, {}},
        {"quotes", [](std::size_t n) { return repeat("\"a ", n); }, 5'000, smart()},
        {"bare url brackets", [](std::size_t n) { return "http://x" + repeat(")", n); }, 5'000, {}},
        {"definition terms", [](std::size_t n) { return "; " + repeat("[a ", n) + ": b"; }, 5'000, {}},
        {"preformatted", [](std::size_t n) { return repeat(" ''a'' b\n", n); }, 2'000, {}},
        {"tables left open", [](std::size_t n) { return repeat("{|\nx\n", n) + "|}\n"; }, 2'000, {}},
        {"code of open nowiki tags", [](std::size_t n) { return "<code>" + repeat("<nowiki a&amp;", n) + "></code>"; },
         5'000, {}},
        {"pre of nowiki tags", [](std::size_t n) { return "<pre>" + repeat("<nowiki>a</nowiki>&lt;", n) + "</pre>"; },
         5'000, {}},
        {"links around protected elements", [](std::size_t n) { return repeat("[[a|<nowiki>]]</nowiki> <math>|</math>", n); },
         2'000, {}},
    };
    for (const Shape& shape : shapes) {
        const std::string small = shape.make(shape.size);
        const std::string large = shape.make(4 * shape.size);
        const std::uint64_t a = steps_of([&] { read(small, shape.extensions); });
        const std::uint64_t b = steps_of([&] { read(large, shape.extensions); });
        EXPECT_TRUE(grows_linearly(a, b)) << shape.name;
    }
}

// Tables nested to the depth cap around a long text: every level reads the text again, so past a
// budget in proportion to the document the cells are read as plain text. The whole costs a few
// times what the text costs in one table, not once per level.
TEST(MediaWikiLimits, NestedTablesReadTheirTextAFewTimes) {
    const std::string words = repeat("word ", 300'000);
    const std::string flat = "{|\n|\n" + words + "\n|}\n";
    const std::string nested = repeat("{|\n|\n", kMaxBlockDepth) + words + repeat("\n|}", kMaxBlockDepth) + "\n";
    const std::uint64_t once = steps_of([&] { read(flat); });
    const std::uint64_t steps = steps_of([&] { read(nested); });
    EXPECT_LT(steps, 8 * once) << once;
}

// Past its cap the attempt budget no longer grows with the text: the matcher's steps stay within
// a fixed share of the items plus the capped budget.
TEST(MediaWikiLimits, EmphasisWorkPastTheAttemptCap) {
    const std::size_t n = 8'000;
    const std::string text = repeat("'''''''", n) + "a" + repeat("''", n);
    const std::uint64_t steps = steps_of([&] { read(text); });
    EXPECT_LT(steps, 8 * (9 * n + kEmphasisAttemptCap + kEmphasisAttemptAllowance));
}

// Apostrophes the spent budget leaves literal join the text beside them as the matcher builds its
// result, so a long stretch of them is one text and not one inline per apostrophe.
TEST(MediaWikiLimits, LiteralApostrophesPastTheAttemptCapJoinOneText) {
    const std::size_t n = 40'000;
    InlineTokens tokens;
    tokens.push_back(InlineToken{InlineToken::Apostrophes{7 * n}});
    tokens.push_back(InlineToken{Inline::Text{"a"}});
    tokens.push_back(InlineToken{InlineToken::Apostrophes{2 * n}});
    const Inlines out = resolve_mediawiki_emphasis(std::move(tokens));
    std::size_t nodes = 0;
    std::size_t text_bytes = 0;
    std::vector<const Inlines*> work{&out};
    while (!work.empty()) {
        const Inlines* list = work.back();
        work.pop_back();
        for (const Inline& x : *list) {
            ++nodes;
            if (const auto* t = x.get_if<Inline::Text>()) text_bytes += t->text.size();
            if (const Inlines* children = x.content()) work.push_back(children);
        }
    }
    EXPECT_LT(nodes, 16u) << nodes;
    EXPECT_EQ(text_bytes, 9 * n + 1);  // every apostrophe is kept
}

}  // namespace
}  // namespace varne
