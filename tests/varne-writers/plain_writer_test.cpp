// The plain-text writer: blocks, tables with captions, figures, inlines and notes.
#include <gtest/gtest.h>

#include <string>

#include "table_test_support.h"
#include "tests/work_steps.h"
#include "varne-core/block_stream.h"
#include "varne-core/stack_runner.h"
#include "varne-writers/common/writer_text.h"
#include "varne-writers/plain/plain_writer.h"

namespace varne {
namespace {

using namespace mdtest;
using tabletest::cell;
using tabletest::column;
using tabletest::row;
using tabletest::set_caption;
using tabletest::table;
using tabletest::table_block;

// Renders blocks through write_plain with the options the tests vary. Smart is the one extension
// touched, and it is set only on request, so the other extensions keep their defaults.
std::string plain_text(const Blocks& blocks, std::uint32_t columns = 72, bool smart = false,
                       WrapMode wrap = WrapMode::Auto) {
    Document doc;
    doc.blocks = blocks;
    WriterOptions options;
    options.columns = columns;
    options.wrap = wrap;
    if (smart) options.extensions.set(Extension::smart);
    return write_plain(doc, options).value();
}

// A plain block adds no spacing of its own, so the result is the text of the inlines, followed by
// any notes they hold.
std::string inline_text(Inlines inlines, bool smart = false) { return plain_text({plain(std::move(inlines))}, 72, smart); }

// Each text becomes an item of one plain block, which keeps the list tight; a test that wants a
// loose list has to put a paragraph in an item.
std::vector<Blocks> items(std::initializer_list<std::string_view> texts) {
    std::vector<Blocks> out;
    for (std::string_view t : texts) out.push_back({plain(t)});
    return out;
}

TEST(PlainBlocks, ParagraphsListsQuotesAndCode) {
    struct Case {
        const char* name;
        Blocks blocks;
        std::string expected;
    };
    // Ten items from 9 run to 18, so the markers differ in length. The shorter "9." is padded to
    // the four columns of "10. ", and the second block of item two lines up behind the same four
    // spaces.
    ListAttributes at9;
    at9.start = 9;
    // The largest 32-bit signed number: the second item has no next number to take and repeats it
    // instead of overflowing.
    ListAttributes at_max;
    at_max.start = 2147483647;
    std::vector<Blocks> ten = items({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"});
    ten[1].push_back(plain("more"));
    // One paragraph in any item makes the whole list loose, as in the loose bullets. The rule in
    // an item gets 70 dashes because the marker takes 2 of the 72 columns.
    const std::vector<Case> cases = {
        {"paragraphs", {para("a"), para("b")}, "a\n\nb"},
        {"tight bullets", {bullets(items({"a", "b"}))}, "- a\n- b"},
        {"loose bullets", {bullets({{para("a")}, {plain("b")}})}, "- a\n\n- b"},
        {"ordered from 9",
         {ordered(ten, at9)},
         "9.  a\n10. b\n    more\n11. c\n12. d\n13. e\n14. f\n15. g\n16. h\n17. i\n18. j"},
        {"numbers saturate", {ordered(items({"a", "b"}), at_max)}, "2147483647. a\n2147483647. b"},
        {"quote filled narrower", {quote({para("aaa bbb ccc")})}, "  aaa bbb\n  ccc"},
        {"code", {code("x\n")}, "    x"},
        {"empty code", {code("")}, "    "},
        {"raw plain kept, html dropped",
         {Block::Raw{SmallString("PLAIN"), SmallString("<raw>\n")}, Block::Raw{SmallString("html"), SmallString("<b>")}},
         "<raw>"},
        {"rule in an item", {bullets({{rule()}})}, "- " + std::string(70, '-')},
        {"headers are one line", {header(1, words("One two")), header(3, words("Three"))}, "One two\n\nThree"},
        {"div attributes leave no trace", {div({para("x")}, attr("d", {"c"}))}, "x"},
    };
    for (const Case& c : cases) {
        // The width is picked by the case's name, so renaming that case alone would run it at 72
        // columns and fail. At 10 columns the quote's indentation leaves 8: "aaa bbb" takes 7, and
        // " ccc" no longer fits.
        const std::uint32_t columns = std::string_view(c.name) == "quote filled narrower" ? 10 : 72;
        EXPECT_EQ(plain_text(c.blocks, columns), c.expected) << c.name;
    }
}

TEST(PlainBlocks, NestedContainersIndentEveryLineOnce) {
    // Indentation adds up from the outside in. For code in an item in a quote, the first line gets
    // 2 spaces for the quote, "- " for the item and 4 spaces for the code; later lines replace the
    // marker with 2 spaces.
    const std::vector<std::pair<Blocks, std::string>> cases = {
        // A loose list in a quote: blank lines carry no indentation.
        {{quote({bullets({{plain("a"), plain("b")}, {para("c")}})})}, "  - a\n\n    b\n\n  - c"},
        // Code in an item in a quote: the marker and the code indentation share the first line.
        {{quote({bullets({{code("x\n\ny")}})})}, "  -     x\n\n        y"},
        // An empty item and an empty quote still write their marker and indentation.
        {{bullets({{}, {plain("b")}})}, "- \n- b"},
        {{quote({}), para("after")}, "  \n\nafter"},
        // A block that writes nothing takes no blank line, also inside nested lists.
        {{quote({quote({Block::Raw{SmallString("html"), SmallString("<b>")}, para("a")}), para("b")})},
         "    a\n\n  b"},
        {{ordered({{para("a"), bullets({{plain("b")}, {plain("c")}})}})}, "1.  a\n\n    - b\n    - c"},
    };
    for (const auto& [blocks, expected] : cases) EXPECT_EQ(plain_text(blocks), expected) << expected;
}

TEST(PlainBlocks, DeepQuotesCopyTheirTextOnce) {
    // 300 quotes around a long paragraph: each line is written once behind its 600 spaces; the
    // paragraph's text reaches the line writer once, not once per level.
    constexpr int kDepth = 300;
    // 4000 words of four letters with single spaces between them make 19,999 bytes.
    std::string sentence;
    for (int i = 0; i < 4000; ++i) sentence += i == 0 ? "word" : " word";
    Block block = para(sentence);
    // Each level is moved into the next, since building the quotes from braced lists would copy
    // the whole tree once per level.
    for (int i = 0; i < kDepth; ++i) {
        Blocks inner;
        inner.push_back(std::move(block));
        block = quote(std::move(inner));
    }
    Blocks blocks;
    blocks.push_back(std::move(block));
    std::string out;
    // The width is 600 columns of indentation plus 72 for text. The limit is just under 40,000
    // steps, while handing the text on again at each of the 300 levels would take about 6 million.
    EXPECT_LT(steps_of([&] { out = plain_text(blocks, 2 * kDepth + 72); }), 2 * sentence.size());
    const std::string margin(2 * kDepth, ' ');
    std::size_t lines = 0;
    for (std::size_t at = 0; at < out.size(); at = out.find('\n', at) + 1) {
        ++lines;
        // The margin and the first word are compared together, so a line with one space too many
        // fails as surely as one with too few.
        EXPECT_EQ(out.compare(at, margin.size() + 4, margin + "word"), 0);
        // The loop has to end here after the last line: find would return npos, adding 1 wraps it
        // to 0, and the scan would start over from the top.
        if (out.find('\n', at) == std::string::npos) break;
    }
    EXPECT_EQ(lines, 4000u / 14 + 1);  // 14 words of 4 letters on a 72-column line
}

TEST(PlainDepth, DeepTreesWriteTheirText) {
    // Built and destroyed on a large stack (the tree's destructor recurses), written on a small
    // one that the writer must outgrow.
    run_on_new_stack(kLargeStackSize, [] {
        Inlines spans = words("deepest");
        // A million spans without attributes, which add nothing to the text but would exhaust a
        // stack if the writer recursed through them without growing it.
        for (int i = 0; i < 1000000; ++i) {
            Inlines level;
            level.push_back(Inline::Span{Box<Attr>(), std::move(spans)});
            spans = std::move(level);
        }
        Block quotes = para("inner");
        for (int i = 0; i < 12000; ++i) {
            Blocks level;
            level.push_back(std::move(quotes));
            quotes = quote(std::move(level));
        }
        Document doc;  // filled by moves: a copy of the tree would take as long as the write
        doc.blocks.push_back(para(std::move(spans)));
        doc.blocks.push_back(std::move(quotes));
        std::string out;
        // The document stays with the enclosing lambda and is only borrowed here, so its recursive
        // destructor runs on the large stack and not on these 512 KiB.
        run_on_new_stack(512 * 1024, [&] { out = write_plain(doc, WriterOptions{}).value(); });
        // The spans leave no trace, so the first paragraph is its 7 letters and the blank line
        // takes 2 more characters. The quoted text's indentation therefore starts at offset 9.
        EXPECT_EQ(out.substr(0, 9), "deepest\n\n");
        // Quotes nested past the cap keep their text, without the indentation of the levels
        // beyond it.
        const std::size_t inner = out.find("inner");
        // The offset is used in subtractions below, which would give a huge meaningless number for
        // npos. The assertion returns from this lambda only.
        ASSERT_NE(inner, std::string::npos);
        // Two spaces per level up to the cap; the 10 levels of slack keep the test from depending
        // on the exact level where indentation stops.
        EXPECT_GE(inner - 9, 2 * (kPlainMaxNesting - 10));
        // All 12,000 levels indented would give 24,000 spaces, so staying below that shows that
        // the cap took effect.
        EXPECT_LT(inner - 9, 2 * 12000u);
    });
}

TEST(PlainBlocks, DefinitionLists) {
    // Definitions made of plain blocks follow their term directly, while a paragraph as a
    // definition puts a blank line between the term and its text. Both are indented by 2.
    DefinitionItem tight{words("Term"), {{plain("one")}, {plain("two")}}};
    DefinitionItem loose{words("Other"), {{para("para")}}};
    EXPECT_EQ(plain_text({Block::DefinitionList{{tight, loose}}}), "Term\n  one\n  two\n\nOther\n\n  para");
}

TEST(PlainBlocks, LineBlocksKeepTheirLines) {
    // The hard break inside the second line starts a new output line just as the end of a line
    // does, so two lines of the block become three. "a b" fits the width of 3 exactly.
    EXPECT_EQ(plain_text({Block::LineBlock{{words("a b"), Inlines{text("c"), Inline::LineBreak{}, text("d")}}}}, 3),
              "a b\nc\nd");
}

TEST(PlainTables, CaptionsAndAttributes) {
    Table simple = table({column()}, {row({"a"})}, {row({"b"})});
    set_caption(simple, {para("Results")});
    EXPECT_EQ(plain_text({table_block(simple)}), "  a\n  ---\n  b\n\n  : Results");
    // Attributes are written at the end of the caption line, in the order identifier, classes,
    // then key and value pairs.
    simple.attr = attr("t1", {"c"}, {{"k", "v\"w"}});
    EXPECT_EQ(plain_text({table_block(simple)}), "  a\n  ---\n  b\n\n  : Results {#t1 .c k=\"v\"w\"}");

    // Two paragraphs in one cell need a grid table. Its caption starts at the margin, whereas the
    // caption of a simple table is indented by 2 like the table itself.
    Table grid = table({column()}, {}, {row({cell(Blocks{para("x"), para("y")})})});
    set_caption(grid, {para("Results")});
    EXPECT_EQ(plain_text({table_block(grid)}), "+---+\n| x |\n|   |\n| y |\n+---+\n\n: Results");

    // A caption of spaces, or of other blocks, writes no caption line.
    Table bare = table({column()}, {row({"a"})}, {row({"b"})});
    set_caption(bare, {para(Inlines{Inline::Space{}})});
    EXPECT_EQ(plain_text({table_block(bare)}), "  a\n  ---\n  b");
    set_caption(bare, {code("c")});
    EXPECT_EQ(plain_text({table_block(bare)}), "  a\n  ---\n  b");
    // No columns: nothing at all.
    Table empty = table({}, {}, {});
    // A table without columns takes its caption with it, and since it writes nothing, no blank
    // line precedes the paragraph after it.
    set_caption(empty, {para("Lost")});
    EXPECT_EQ(plain_text({table_block(empty), para("after")}), "after");
}

// A table whose body rows come after it from the stream, two at a time; with `restartable`
// the stream can hand them out again, as the CSV reader's can.
class DeferredRowsStream final : public BlockStream {
public:
    // The table is taken by value, so the caller's copy keeps its rows for the comparison. It must
    // have at least one body, because the rows held back are those of the last one. The clear
    // makes that body surely empty, as a moved-from vector has no guaranteed content.
    DeferredRowsStream(Block before, Table table, Block after, bool restartable)
        : before_(std::move(before)), after_(std::move(after)), restartable_(restartable) {
        rows_ = std::move(table.bodies.back().body_rows);
        table.bodies.back().body_rows.clear();
        table_ = std::move(table);
    }
    // Takes effect only if called before the table is handed out; after that its rows have already
    // gone out with it.
    void defer_table_rows() override { deferred_ = true; }
    // Hands out one block per call in a fixed order: the block before, the table, the block after.
    bool next(Blocks& out) override {
        switch (step_++) {
            case 0: out.push_back(before_); return true;
            case 1:
                // A reader that did not ask for deferred rows gets the complete table here, and
                // next_table_rows then has nothing to add.
                if (!deferred_) table_.bodies.back().body_rows = rows_;
                out.push_back(tabletest::table_block(table_));
                return true;
            case 2: out.push_back(after_); return true;
            default: return false;
        }
    }
    bool next_table_rows(std::vector<Row>& rows) override {
        // Rows are available only between the call that returned the table, which leaves step_ at
        // 2, and the next call for a block. A reader that moves on to the block after loses the
        // rows it has not read.
        if (!deferred_ || step_ != 2 || at_ >= rows_.size()) return false;
        // Seven rows come as 2, 2, 2 and 1, and the call after that returns false. The end is
        // fixed before the loop moves at_.
        for (std::size_t end = std::min(at_ + 2, rows_.size()); at_ < end; ++at_) rows.push_back(rows_[at_]);
        return true;
    }
    bool restart_table_rows() override {
        // False tells the writer that a second pass is impossible, so it must have kept the rows
        // from the first.
        if (!restartable_ || !deferred_) return false;
        at_ = 0;
        return true;
    }

private:
    Block before_;
    Table table_;
    std::vector<Row> rows_;
    Block after_;
    bool restartable_;
    bool deferred_ = false;
    // The number of calls to next so far, which also tells next_table_rows whether the table is
    // the latest block handed out.
    int step_ = 0;
    // Index of the next row to hand out; a restart sets it back to 0.
    std::size_t at_ = 0;
};

// Rows read as the layout needs them, once or twice, or taken into the table where the stream
// cannot hand them out again, give the text of the whole table, notes in their cells numbered
// once, in every form and in the compact form of a table too large to pad.
TEST(PlainTables, RowsThatFollowTheTableGiveTheWholeTablesText) {
    // A note in a cell shows whether numbering happens once: a writer that counted notes on both
    // passes over the rows would give numbers different from those of the whole table.
    auto noted = [](std::string_view word, std::string_view note_text) {
        Inlines content = words(word);
        content.push_back(Inline::Note{{para(note_text)}});
        return cell(Blocks{plain(std::move(content))});
    };
    // A hard break inside a cell rules out the simple form and leads to a multiline table.
    auto broken = [](std::string_view a, std::string_view b) {
        Inlines content = words(a);
        content.push_back(Inline::LineBreak{});
        content.push_back(text(b));
        return cell(Blocks{plain(std::move(content))});
    };
    std::vector<Row> many;
    // An odd number of rows, so that the last batch from the stream is a short one.
    for (int i = 0; i < 7; ++i) many.push_back(row({noted("n" + std::to_string(i), "note"), cell("x y")}));
    // A first row far wider than the rest: padding it over many rows does not fit.
    std::vector<Row> narrow;
    // Under a head cell 3000 wide, padding the first column of these 400 rows alone would take
    // about 1.2 million characters for one letter of text each.
    for (int i = 0; i < 400; ++i) narrow.push_back(row({noted("v", "w"), cell("")}));
    auto wide_head = [] { return std::vector<Row>{row({cell(std::string(3000, 'h')), cell("k")})}; };
    std::vector<Row> narrow_broken = narrow;
    // The row that decides the form comes last, so the writer cannot know the form from the first
    // batches. The multiline and grid tables built from the seven rows do the same.
    narrow_broken.push_back(row({broken("p", "q"), cell("r")}));
    std::vector<Row> with_break = many;
    with_break.push_back(row({broken("p", "q"), cell("r")}));
    std::vector<Row> with_grid = many;
    with_grid.push_back(row({cell(Blocks{para("g"), para("h")}), noted("z", "last")}));
    Table captioned = table({column(), column(Alignment::Right)}, {row({"a", "b"})}, many);
    set_caption(captioned, {para("Caption")});

    const std::vector<std::pair<const char*, Table>> tables = {
        {"simple", captioned},
        {"multiline", table({column(), column()}, {row({"a", "b"})}, with_break)},
        {"relative widths", table({column(Alignment::Default, 0.3), column()}, {}, many)},
        {"grid", table({column(), column()}, {row({noted("a", "head")})}, with_grid)},
        {"simple too large to pad", table({column(), column()}, wide_head(), narrow)},
        {"multiline too large to pad", table({column(), column()}, wide_head(), narrow_broken)},
        {"no rows after it", table({column()}, {row({"a"})}, {row({"b"})})},
    };
    for (const auto& [name, t] : tables) {
        SCOPED_TRACE(name);
        Document doc;
        doc.blocks = {para("before"), tabletest::table_block(t), para("after")};
        // The document written in one go is the reference: the streamed text has to match it
        // exactly, so no expected strings are spelled out for these tables.
        const std::string whole = write_plain(doc, WriterOptions{}).value();
        for (const bool restartable : {true, false}) {
            // A stream is used up by one write, so each run gets a new one built from its own copy
            // of the table.
            DeferredRowsStream stream(para("before"), t, para("after"), restartable);
            Result<OutputBuffer> streamed = kPlainWriterTable.write_streamed(stream, WriterOptions{});
            // Stops before the result is dereferenced, as a failed write has no buffer to view.
            ASSERT_TRUE(streamed.ok());
            EXPECT_EQ(streamed->view(), whole);
        }
    }
}

// Builds a figure around a single image whose address is fixed as cat.png, so a caption or
// alternative text of "cat.png" counts as the image's own address.
Block figure(Attr a, Inlines image_alt, Blocks caption) {
    Block::Figure f{Box<Attr>(std::move(a)), Box<Caption>(), {}};
    f.caption->blocks = std::move(caption);
    f.blocks.push_back(plain({image(std::move(image_alt), "cat.png")}));
    return f;
}

TEST(PlainBlocks, Figures) {
    // Without attributes the caption stands in for the image's text. An identifier on the figure
    // makes the alternative text show instead, and a caption equal to the address leaves the
    // brackets empty.
    EXPECT_EQ(plain_text({figure({}, words("alt"), {para("A cat")})}), "[A cat]");
    EXPECT_EQ(plain_text({figure(attr("f"), words("alt"), {para("A cat")})}), "[alt]");
    EXPECT_EQ(plain_text({figure({}, words("alt"), {para("cat.png")})}), "[]");
}

TEST(PlainInlines, Conversions) {
    struct Case {
        const char* name;
        Inlines inlines;
        bool smart;
        std::string expected;
    };
    // Superscripts and subscripts use Unicode characters only where the whole content converts;
    // otherwise the text goes in parentheses after ^ or _. The minus sign converts as a
    // superscript but not as a subscript, and emphasis around a digit is enough to prevent it.
    // Inline math without a plain form is trimmed inside its dollar signs, while display math
    // keeps its spaces.
    const std::vector<Case> cases = {
        {"smart folding", {text("a\u2014b \u201Cq\u201D \u2018s\u2019 x\u2026 1\u20132")}, true, "a---b \"q\" 's' x... 1--2"},
        {"no folding", {text("a\u2014b")}, false, "a\u2014b"},
        {"quoted curly", {Inline::Quoted{QuoteKind::Double, words("q")}}, false, "\u201Cq\u201D"},
        {"quoted straight", {Inline::Quoted{QuoteKind::Single, words("q")}}, true, "'q'"},
        // Plain text has no image syntax: the "!" stays as it is.
        {"bang before a link", {text("Wow!"), link(words("here"), "http://x.org")}, false, "Wow!here"},
        {"superscript digits", {text("x"), Inline::Superscript{{text("2")}}}, false, "x\u00B2"},
        {"superscript letters", {Inline::Superscript{{text("n")}}}, false, "^(n)"},
        {"superscript minus sign", {Inline::Superscript{{text("\u22121")}}}, false, "\u207B\u00B9"},
        {"subscript digits", {Inline::Subscript{{text("2")}}}, false, "\u2082"},
        {"subscript letters", {Inline::Subscript{{text("i")}}}, false, "_(i)"},
        {"subscript emphasised", {Inline::Subscript{{Inline::Emphasis{{text("2")}}}}}, false, "_(2)"},
        {"subscript minus sign", {Inline::Subscript{{text("\u2212")}}}, false, "_(\u2212)"},
        {"small caps", {Inline::SmallCaps{{text("stra\u00DFe")}}}, false, "STRASSE"},
        {"strikeout", {Inline::Strikeout{{text("x")}}}, false, "~~x~~"},
        {"markup dropped",
         {Inline::Emphasis{{text("a")}}, Inline::Space{}, Inline::Strong{{text("b")}}, Inline::Space{},
          Inline::Code{Box<Attr>(), SmallString("c*d")}},
         false,
         "a b c*d"},
        {"inline math", {Inline::Math{MathKind::Inline, SmallString(" x + y^2 ")}}, false, "x\u2005+\u2005y\u00B2"},
        {"math without an inline form", {Inline::Math{MathKind::Inline, SmallString(" \\frac12 ")}}, false, "$\\frac12$"},
        {"display math", {text("a"), Inline::Math{MathKind::Display, SmallString(" x ")}, text("b")}, false, "a\nx\nb"},
        {"display math without an inline form", {text("a"), Inline::Math{MathKind::Display, SmallString(" \\sqrt x ")}, text("b")},
         false, "a\n$$ \\sqrt x $$\nb"},
        {"link shown by its address", {link({text("http://x.org/a")}, "http://x.org/a")}, false, "http://x.org/a"},
        {"link shown by its text", {link(words("here"), "http://x.org/a")}, false, "here"},
        {"image of its own address", {image({text("i.png")}, "i.png")}, false, "[]"},
        {"raw inline", {Inline::Raw{SmallString("plain"), SmallString("*r*")}, Inline::Raw{SmallString("tex"), SmallString("\\x")}},
         false, "*r*"},
    };
    for (const Case& c : cases) EXPECT_EQ(inline_text(c.inlines, c.smart), c.expected) << c.name;
}

TEST(PlainInlines, ImagesShowTheirTextUnlessItIsTheirAddress) {
    // Its text equals its address, so on its own it shows as empty brackets.
    const Inline inner_own = image({text("u")}, "u");
    // An image compares its address with the bare text of its content, before inner images are
    // shortened. With text "u" inside an image of "w" inside an image of "u", the outer one
    // matches and drops everything within. Quotation marks and note numbers are not part of that
    // text: "x" with a note does not match the address "x[1]".
    const std::vector<std::pair<Inlines, std::string>> cases = {
        {{image({inner_own}, "v")}, "[[]]"},
        {{image({image({text("u")}, "w")}, "u")}, "[]"},
        {{image({text("a"), Inline::Space{}, Inline::Code{Box<Attr>(), SmallString("b")},
                 Inline::Math{MathKind::Inline, SmallString("c")}},
                "a bc")},
         "[]"},
        {{image({link({text("http://x.org")}, "http://x.org")}, "http://x.org")}, "[]"},
        {{image({Inline::Quoted{QuoteKind::Double, words("q")}}, "q")}, "[]"},
        // A note adds nothing to the text; one in content left out is not numbered.
        {{image({text("u"), Inline::Note{{para("lost")}}}, "u"), Inline::Note{{para("kept")}}}, "[][1]\n\n[1] kept"},
        {{image({text("x"), Inline::Note{{para({image({text("n")}, "n")})}}}, "x[1]")}, "[x[1]]\n\n[1] []"},
    };
    for (const auto& [inlines, expected] : cases) EXPECT_EQ(inline_text(inlines), expected) << expected;
}

TEST(PlainInlines, NestedImagesAreLinear) {
    // 9,000 images inside each other around a long text: each image compares its own part of
    // one collected text instead of collecting its content again.
    Inlines content = words(std::string(20000, 'x'));
    // No image's text equals "u", so every level has to make the comparison and write its
    // brackets. Collecting the text again at each level would handle 9,000 * 20,000 = 180 million
    // characters.
    for (int i = 0; i < 9000; ++i) {
        Inlines level;
        level.push_back(image(std::move(content), "u"));
        content = std::move(level);
    }
    std::string out;
    // The content is moved into a document inside the lambda, so the write and the recursive
    // destruction of the nested images both happen on the large stack.
    run_on_new_stack(kLargeStackSize, [&] {
        Document doc;
        doc.blocks.push_back(plain(std::move(content)));
        out = write_plain(doc, WriterOptions{}).value();
    });
    // The long word has no blank to break at, so it stays on one line far past the 72 columns.
    EXPECT_EQ(out, std::string(9000, '[') + std::string(20000, 'x') + std::string(9000, ']'));
}

TEST(PlainNotes, NumberedAfterTheBody) {
    Inlines first = words("Text");
    first.push_back(Inline::Note{{para("The first note is long enough to wrap once it passes the width.")}});
    first.push_back(Inline::Space{});
    first.push_back(text("and"));
    first.push_back(Inline::Note{{code("code")}});
    // At 30 columns the first line of note 1 takes 26 with its number, and " enough" would make
    // 33. Continued lines start at the margin. A note that opens with a code block has its number
    // on a line of its own, so the code keeps its indentation.
    EXPECT_EQ(plain_text({para(first)}, 30),
              "Text[1] and[2]\n\n"
              "[1] The first note is long\n"
              "enough to wrap once it passes\n"
              "the width.\n\n"
              "[2]\n    code");
}

TEST(PlainNotes, NotesInsideNotesComeAfter) {
    Inlines inner = words("inner");
    Inlines outer = words("outer");
    // This note is met only while note 1 is being written, so it takes the next number and its
    // text follows after that of note 1.
    outer.push_back(Inline::Note{{para(inner)}});
    Inlines body = words("body");
    body.push_back(Inline::Note{{para(outer)}});
    EXPECT_EQ(plain_text({para(body)}), "body[1]\n\n[1] outer[2]\n\n[2] inner");
}

TEST(PlainWriter, TableOperations) {
    WriterOptions options;
    // Calls the entries of the writer's table directly, as inlines and blocks can be written
    // without a document around them.
    EXPECT_EQ(kPlainWriterTable.write_inlines(words("a b"), options).value(), "a b");
    EXPECT_EQ(kPlainWriterTable.write_blocks({para("a"), para("b")}, options).value(), "a\n\nb");
    // Preserve keeps the source's line ends; None never wraps.
    const Inlines soft = {text("a"), Inline::SoftBreak{}, text("b")};
    EXPECT_EQ(plain_text({para(soft)}, 72, false, WrapMode::Preserve), "a\nb");
    // The text is wider than 5 columns and still stays on one line, because the width has no
    // effect without wrapping.
    EXPECT_EQ(plain_text({para("aaa bbb ccc")}, 5, false, WrapMode::None), "aaa bbb ccc");
}

}  // namespace
}  // namespace varne
