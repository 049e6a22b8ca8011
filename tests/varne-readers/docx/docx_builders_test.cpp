// The DOCX inline and block builders: spaces, grouping of formats, field links, and the lists,
// quotes, code and captions the block builder holds back.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/varne-readers/inline_dump.h"
#include "varne-readers/docx/docx_reader.h"

namespace varne {
namespace {

// Feeds the DOCX inline and block builders by hand, with no package or XML, and compares what they
// produce as dumped text. Inline cases call the add and field functions on a fresh builder, and
// finish_docx_inlines turns it into the inlines to dump. Block cases put items straight into the
// builder's held groups, or add blocks, and then flush or finish it. What is checked is mostly
// order and grouping: where spaces land, which format is outermost, when a list ends, and which
// held group comes out first.
RunFormat fmt(std::initializer_list<RunFlag> flags, std::vector<SmallString> styles = {}) {
    RunFormat f;
    for (RunFlag flag : flags) f.set(flag, true);
    f.custom_styles = std::move(styles);
    return f;
}

// These stand at namespace scope so that the lambdas in the case table can use them without a
// capture.
const RunFormat kPlain;
const RunFormat kBold = fmt({RunFlag::Bold});
const RunFormat kItalic = fmt({RunFlag::Italic});
// The order of the flags here does not decide the nesting, since fmt only sets them; the case
// below expects emphasis outside strong although Bold is named first.
const RunFormat kBoldItalic = fmt({RunFlag::Bold, RunFlag::Italic});

void instruction(DocxInlineBuilder& b, std::string_view text) { add_docx_field_instruction(b, text); }

// A complex field: begin, instruction, separate, result text, end.
void field(DocxInlineBuilder& b, std::string_view instr, std::string_view result) {
    // The order of these calls matters: what arrives between begin and separate is dropped from
    // the output, and only what follows the separate mark becomes the field's result.
    begin_docx_field(b);
    instruction(b, instr);
    separate_docx_field(b);
    add_docx_text(b, kPlain, result);
    end_docx_field(b);
}

struct InlineCase {
    const char* name;
    // Gets a fresh builder for its case and leaves it unfinished, as the loop finishes it.
    std::function<void(DocxInlineBuilder&)> feed;
    const char* dump;
};

TEST(DocxInlineBuilder, Cases) {
    const InlineCase cases[] = {
        {"two spaces", [](auto& b) { add_docx_text(b, kPlain, "a  b"); }, R"("a" sp "b")"},
        {"spaces at the ends and before a break",
         [](auto& b) {
             // Spaces at both ends of the content vanish, and so does the one before the break.
             // The one after the break stays, hence sp between lb and "b".
             add_docx_text(b, kPlain, "  a ");
             add_docx_line_break(b, kPlain);
             add_docx_text(b, kPlain, " b  ");
         },
         R"("a" lb sp "b")"},
        {"tab reads as a space",
         [](auto& b) {
             add_docx_text(b, kPlain, "a");
             add_docx_space(b, kPlain);
             add_docx_text(b, kPlain, "b");
         },
         R"("a" sp "b")"},
        {"no-break space is text", [](auto& b) { add_docx_text(b, kPlain, "a\u00A0b"); }, "\"a\u00A0b\""},
        {"bold space moves out",
         [](auto& b) {
             // The space is part of the bold run but is expected outside strong, between the two
             // runs.
             add_docx_text(b, kBold, "a ");
             add_docx_text(b, kPlain, "b");
         },
         R"(strong("a") sp "b")"},
        {"bold italic: emphasis outermost", [](auto& b) { add_docx_text(b, kBoldItalic, "x"); }, R"(em(strong("x")))"},
        {"longest run wins",
         [](auto& b) {
             // Italic covers a and b, bold covers b and c. Italic already starts at a, so em takes
             // a and b whole, and bold is split into strong("b") inside it and strong("c") after
             // it.
             add_docx_text(b, kItalic, "a");
             add_docx_text(b, kBoldItalic, "b");
             add_docx_text(b, kBold, "c");
         },
         R"(em("a" strong("b")) strong("c"))"},
        {"styles are never merged",
         [](auto& b) {
             add_docx_text(b, fmt({}, {"A"}), "a");
             add_docx_text(b, fmt({}, {"B"}), "b");
         },
         R"(span{custom-style="A"}("a") span{custom-style="B"}("b"))"},
        {"every flag",
         [](auto& b) {
             // Each flag is set alone on its own letter, so a wrong wrapper shows beside the
             // letter it belongs to. Bold and italic have their own cases above.
             add_docx_text(b, fmt({RunFlag::Highlight}), "h");
             add_docx_text(b, fmt({RunFlag::SmallCaps}), "s");
             add_docx_text(b, fmt({RunFlag::Strike}), "d");
             add_docx_text(b, fmt({RunFlag::Superscript}), "p");
             add_docx_text(b, fmt({RunFlag::Subscript}), "b");
             add_docx_text(b, fmt({RunFlag::Underline}), "u");
         },
         R"(span{.mark}("h") sc("s") del("d") sup("p") sub("b") u("u"))"},
        {"hyperlink field", [](auto& b) { field(b, "HYPERLINK \"page.html\"", "site"); }, R"(link<page.html>("site"))"},
        {"command in lower case", [](auto& b) { field(b, " hyperlink page.html ", "site"); }, R"(link<page.html>("site"))"},
        {"anchor only", [](auto& b) { field(b, "HYPERLINK \\l intro", "x"); }, R"(link<#intro>("x"))"},
        {"target and anchor", [](auto& b) { field(b, "HYPERLINK a.html \\l \"b\"", "x"); }, R"(link<a.html#b>("x"))"},
        {"tooltip skipped", [](auto& b) { field(b, "HYPERLINK \\o \"tip\" a.html", "x"); }, R"(link<a.html>("x"))"},
        {"hyperlink alone", [](auto& b) { field(b, "HYPERLINK", "x"); }, R"("x")"},
        {"empty quoted target", [](auto& b) { field(b, "HYPERLINK \"\"", "x"); }, R"("x")"},
        {"pageref with switch", [](auto& b) { field(b, "PAGEREF _Toc1 \\h", "3"); }, R"(link<#_Toc1>("3"))"},
        {"pageref without switch", [](auto& b) { field(b, "PAGEREF _Toc1", "3"); }, R"("3")"},
        {"ref", [](auto& b) { field(b, "REF bm \\H", "see"); }, R"(link<#bm>("see"))"},
        {"page field keeps its result", [](auto& b) { field(b, "PAGE", "7"); }, R"("7")"},
        {"no separate mark",
         [](auto& b) {
             // Without a separate mark the field never reaches its result, so the text counts as
             // instruction and even the link target yields nothing.
             begin_docx_field(b);
             instruction(b, "HYPERLINK x");
             add_docx_text(b, kPlain, "hidden");
             end_docx_field(b);
         },
         ""},
        {"space before the end mark goes after the link",
         [](auto& b) {
             field(b, "HYPERLINK u", "x ");
             add_docx_text(b, kPlain, "y");
         },
         R"(link<u>("x") sp "y")"},
        {"instruction never output",
         [](auto& b) {
             add_docx_text(b, kPlain, "a");
             begin_docx_field(b);
             instruction(b, "PAGE");
             // Text and a ready-made inline both arrive before the separate mark and are dropped.
             // The result is empty too, which leaves only the "a" from before the field.
             add_docx_text(b, kPlain, "in instruction");
             add_docx_inline(b, kPlain, Inline::Code{Box<Attr>(), "c"});
             separate_docx_field(b);
             end_docx_field(b);
         },
         R"("a")"},
        {"field still open keeps its result",
         [](auto& b) {
             // No end mark follows, so no link is made, but the result text must survive
             // finishing.
             begin_docx_field(b);
             instruction(b, "HYPERLINK u");
             separate_docx_field(b);
             add_docx_text(b, kPlain, "r");
         },
         R"("r")"},
        {"marks without a field only flush",
         [](auto& b) {
             // Separate and end come with no field begun. They must not lose text or make a link,
             // and the space after "a" must outlast both marks.
             add_docx_text(b, kPlain, "a ");
             separate_docx_field(b);
             end_docx_field(b);
             add_docx_text(b, kPlain, "b");
         },
         R"("a" sp "b")"},
        {"empty builder", [](auto&) {}, ""},
    };
    for (const InlineCase& c : cases) {
        DocxInlineBuilder b;
        c.feed(b);
        EXPECT_EQ(inline_dump::dump(finish_docx_inlines(std::move(b))), c.dump) << c.name;
    }
}

TEST(DocxInlineBuilder, SplitFieldInstruction) {
    // Inside quotes a backslash escapes a quote or another backslash and otherwise stays, so \d is
    // kept; outside quotes it is ordinary, which keeps \l whole. A quote mark also ends the token
    // beside it, an unclosed one runs to the end, and "" still gives one empty token. The
    // ideographic space U+3000 separates tokens as well.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {R"( HYPERLINK  "a b" \l x)", {"HYPERLINK", "a b", "\\l", "x"}},
        {R"("a\"b\\c\d")", {"a\"b\\c\\d"}},
        {R"("ab"cd)", {"ab", "cd"}},
        {R"(ab"cd" e)", {"ab", "cd", "e"}},
        {R"("unclosed)", {"unclosed"}},
        {R"("")", {""}},
        {"a\u3000b", {"a", "b"}},
    };
    for (const auto& [text, tokens] : cases) EXPECT_EQ(split_field_instruction(text), tokens) << text;
}

Block para(const char* text) {
    Inlines content;
    content.push_back(Inline::Text{text});
    return Block::Paragraph{std::move(content)};
}

DocxListItem item(const char* text, std::uint32_t id, std::int32_t level, bool ordered = true) {
    DocxListItem i{para(text), id, level, std::nullopt};
    // An item that is not ordered keeps list_attributes unset, which is what makes a list dump as
    // Bullets.
    if (ordered) i.list_attributes = ListAttributes{1, ListNumberStyle::Decimal, ListNumberDelimiter::Period};
    return i;
}

std::string lists_dump(std::vector<DocxListItem> items) {
    DocxBlockBuilder b;
    // Fills the held items directly, so one flush sees them as a single run.
    b.list_items = std::move(items);
    flush_docx_list(b);
    return inline_dump::dump(b.blocks);
}

TEST(DocxBlockBuilder, Lists) {
    // Levels 0, 1, 1, 0 under one id: b and c form a list inside item a, and d returns to the
    // outer list.
    EXPECT_EQ(lists_dump({item("a", 1, 0), item("b", 1, 1), item("c", 1, 1), item("d", 1, 0)}),
              R"(Ordered:1[[Para("a") Ordered:1[[Para("b")] [Para("c")]]] [Para("d")]])");
    // A new id at the same level ends the list and starts another beside it.
    EXPECT_EQ(lists_dump({item("a", 1, 0), item("b", 2, 0)}), R"(Ordered:1[[Para("a")]] Ordered:1[[Para("b")]])");
    // A jump from level 0 to 2 nests just one list deeper, with no empty list for level 1.
    EXPECT_EQ(lists_dump({item("a", 1, 0), item("b", 1, 2)}), R"(Ordered:1[[Para("a") Ordered:1[[Para("b")]]]])");
    // Starting at level 1 adds no outer list, so the shallower b cannot join and opens a second
    // one.
    EXPECT_EQ(lists_dump({item("a", 1, 1), item("b", 1, 0)}), R"(Ordered:1[[Para("a")]] Ordered:1[[Para("b")]])");
    // The first item decides the kind of the whole run.
    EXPECT_EQ(lists_dump({item("a", 1, 0), item("b", 1, 0, false)}), R"(Ordered:1[[Para("a")] [Para("b")]])");
    EXPECT_EQ(lists_dump({item("a", 1, 0, false), item("b", 1, 0)}), R"(Bullets[[Para("a")] [Para("b")]])");
}

// Lists nest 257 deep at most (depths 0 to 256); a deeper item starts a list beside the deepest.
TEST(DocxBlockBuilder, ListDepthCap) {
    for (std::int32_t levels : {257, 258}) {
        std::vector<DocxListItem> items;
        // Every item is one level deeper than the last, so 257 items use levels 0 to 256 and stay
        // in one top-level block. With 258, level 257 passes the cap and a second block is
        // expected.
        for (std::int32_t i = 0; i < levels; ++i) items.push_back(item("x", 1, i, false));
        DocxBlockBuilder b;
        b.list_items = std::move(items);
        flush_docx_list(b);
        EXPECT_EQ(b.blocks.size(), levels == 257 ? 1u : 2u) << levels;
    }
}

TEST(DocxBlockBuilder, GroupsCloseInOrder) {
    DocxBlockBuilder b;
    add_docx_quote_block(b, para("q"));
    // Set directly, so that a quote and code lines are held at the same time; nothing may reach
    // blocks until another block arrives.
    b.code_lines = {"a", "b"};
    EXPECT_EQ(inline_dump::dump(b.blocks), "");
    // An ordinary block closes the held groups first, quote before code, with the code lines
    // joined by a newline.
    add_docx_block(b, para("p"));
    EXPECT_EQ(inline_dump::dump(b.blocks), R"(Quote[Para("q")] Code"a\nb" Para("p"))");

    DocxBlockBuilder all;
    // With all four groups held at once, finishing has to release them as list, quote, code,
    // caption.
    all.list_items.push_back(item("l", 1, 0, false));
    all.quote_blocks.push_back(para("q"));
    all.code_lines = {"c"};
    all.pending_caption = Blocks{para("cap")};
    EXPECT_EQ(inline_dump::dump(finish_docx_blocks(std::move(all))),
              R"(Bullets[[Para("l")]] Quote[Para("q")] Code"c" Para("cap"))");

    DocxBlockBuilder quote;
    // The caption is already waiting when the quote block arrives, so it comes out first, the
    // reverse of the order in which finishing releases the two.
    quote.pending_caption = Blocks{para("cap")};
    add_docx_quote_block(quote, para("q"));
    EXPECT_EQ(inline_dump::dump(finish_docx_blocks(std::move(quote))), R"(Para("cap") Quote[Para("q")])");
}

}  // namespace
}  // namespace varne
