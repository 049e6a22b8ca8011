// The Markdown writer's document, blocks and lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "markdown_test_support.h"
#include "table_test_support.h"
#include "varne-core/stack_runner.h"
#include "varne/format_spec.h"
#include "varne-writers/default_templates.h"
#include "varne-writers/commonmark/commonmark_writer.h"
#include "varne-writers/markdown/markdown_writer.h"
#include "varne-writers/plain/plain_writer.h"
#include "tests/work_steps.h"

namespace varne {
namespace {

using namespace mdtest;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    for (;;) {
        std::size_t end = text.find('\n', pos);
        out.push_back(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        if (end == std::string::npos) return out;
        pos = end + 1;
    }
}

TEST(MarkdownDocument, DefaultSetsAreThoseOfTheFormatNames) {
    EXPECT_EQ(kGfmDefaultExtensions, default_extensions_for("gfm"));
    EXPECT_EQ(kMarkdownDefaultExtensions, default_extensions_for("markdown"));
}

TEST(MarkdownDocument, EntryTakesTheOptionsSetOrFallsBackToTheDefault) {
    Document doc;
    doc.blocks.push_back(para("a$b"));
    WriterOptions options;
    // No set in the options: the gfm default, which escapes "$" (tex_math_dollars).
    EXPECT_EQ(write_markdown(doc, options).value(), "a\\$b");
    options.extensions = extensions_of({Extension::smart});
    EXPECT_EQ(write_markdown(doc, options).value(), "a$b");
    options.columns = 5;
    doc.blocks = {para("aaa bbb ccc")};
    EXPECT_EQ(write_markdown(doc, options).value(), "aaa\nbbb\nccc");
}

TEST(MarkdownDocument, NotesFollowTheBodyInNumberOrder) {
    Inlines outer_note_text = words("outer");
    outer_note_text.emplace_back(Inline::Note{{para("inner")}});
    Inlines body = words("a");
    body.emplace_back(Inline::Note{{para(outer_note_text)}});
    EXPECT_EQ(gfm({para(body)}), "a[^1]\n\n[^1]: outer[^2]\n\n[^2]: inner");
    // Without the footnotes extension the labels are bracketed numbers.
    EXPECT_EQ(render_markdown({para(body)}, without(kGfmDefaultExtensions, {Extension::footnotes}), true, 72,
                              WrapMode::Auto),
              "a[1]\n\n[1] outer[2]\n\n[2] inner");
}

TEST(MarkdownDocument, WriterTablesAnswerAsTheGfmRow) {
    for (const Writer* w : {&kMarkdownWriterTable, &kInnerMarkdownWriterTable}) {
        EXPECT_EQ(w->default_template(), markdown_default_template());
        EXPECT_TRUE(w->metadata_blocks_separated());
        EXPECT_FALSE(w->metadata_uses_block_writer());
        EXPECT_FALSE(w->has_native_toc());
        EXPECT_FALSE(w->toc_entry_identifiers());
        EXPECT_FALSE(w->numbers_sections_in_template());
        EXPECT_FALSE(w->numbers_sections_in_body());
        EXPECT_EQ(w->highlight_markup(), HighlightMarkup::None);
    }
    Document doc;
    doc.meta.emplace("title", MetaValue::Text{"T"});
    EXPECT_EQ(kMarkdownWriterTable.title_block(doc, {}).value(), std::optional<std::string>("---\ntitle: T\n---"));
    EXPECT_EQ(kInnerMarkdownWriterTable.title_block(doc, {}).value(), std::nullopt);
}

TEST(MarkdownDocument, FragmentOperationsStripTrailingLineFeeds) {
    WriterOptions options;
    EXPECT_EQ(write_inner_markdown_inlines(words("a *b"), options).value(), "a \\*b");
    EXPECT_EQ(kMarkdownWriterTable.write_inlines(words("a *b"), options).value(), "a \\*b");
    // A raw block ending in line feeds would otherwise keep one.
    Blocks raw{Block::Raw{"html", "<p>\n\n\n"}};
    EXPECT_EQ(write_inner_markdown_blocks(raw, options).value(), "<p>");
    EXPECT_EQ(write_inner_markdown_blocks({}, options).value(), "");
}

// The fragment of the gfm, CommonMark and plain writers written block by block, each top-level
// block released once written, is the text of the whole list: separators look back past blocks that write nothing, the notes follow the
// body, a leading percent sign is escaped where it would open a title block.
TEST(StreamedFragments, BlockByBlockMatchesTheWholeList) {
    const auto nothing = [] { return Block(Block::Raw{"latex", "\\relax"}); };
    Inlines noted = words("see");
    noted.push_back(Inline::Note{{para("the note")}});
    // Tables whose rows a given-up document lets go once laid out, captions and notes kept.
    using tabletest::cell;
    using tabletest::row;
    Table simple = tabletest::table({tabletest::column(), tabletest::column(Alignment::Right)}, {row({"a", "b"})},
                                    {row({"1", "22"}), row({cell(Blocks{Block::Plain{noted}}), cell("x y")})});
    tabletest::set_caption(simple, {para("Simple")});
    simple.attr = attr("t", {"c"}, {});
    Inlines broken = words("one");
    broken.push_back(Inline::LineBreak{});
    broken.push_back(Inline::Text{"two"});
    Table multiline = tabletest::table({tabletest::column()}, {}, {row({cell(Blocks{Block::Plain{broken}})})});
    tabletest::set_caption(multiline, {para(noted)});
    const std::vector<std::pair<const char*, Blocks>> documents = {
        {"lists after text and nothing",
         {plain("text"), bullets({{plain("a")}}), nothing(), bullets({{plain("b")}}), plain("after"), rule()}},
        {"code parted by nothing", {bullets({{plain("a")}}), nothing(), code("x"), nothing(), code("y")}},
        {"notes", {para(noted), ordered({{para("one")}}), nothing(), ordered({{para("two")}}), para(noted)}},
        {"leading percent", {para("% no title"), para("b")}},
        {"tables with captions", {tabletest::table_block(simple), para(noted), tabletest::table_block(multiline)}},
        {"nothing written", {nothing(), nothing()}},
        {"empty", {}},
    };
    WriterOptions titled;
    titled.extensions = with(kGfmDefaultExtensions, {Extension::varne_title_block});
    for (const Writer* writer : {&kMarkdownWriterTable, &kCommonmarkWriterTable, &kPlainWriterTable}) {
        for (const WriterOptions& options : {WriterOptions{}, titled}) {
            for (const auto& [name, blocks] : documents) {
                SCOPED_TRACE(name);
                Document document;
                document.blocks = blocks;
                Result<std::string> whole = writer->write(document, options);
                Result<OutputBuffer> owned = writer->write_owned(std::move(document), options);
                ASSERT_TRUE(whole.ok() && owned.ok());
                EXPECT_EQ(owned->view(), *whole);
            }
        }
    }
}

struct SeparatorCase {
    const char* name;
    Blocks blocks;
    std::string expected;
};

TEST(MarkdownBlocks, SeparatorsBetweenBlocks) {
    const std::vector<SeparatorCase> cases = {
        {"two bullet lists", {bullets({{plain("a")}}), bullets({{plain("b")}})}, "- a\n\n<!-- -->\n\n- b"},
        {"two ordered lists", {ordered({{plain("a")}}), ordered({{plain("b")}})}, "1.  a\n\n<!-- -->\n\n1.  b"},
        {"list then bare code", {bullets({{plain("a")}}), code("x")}, "- a\n\n<!-- -->\n\n    x"},
        {"list then code with a class", {bullets({{plain("a")}}), code("x", attr("", {"c"}))},
         "- a\n\n``` c\nx\n```"},
        {"bullet then ordered", {bullets({{plain("a")}}), ordered({{plain("b")}})}, "- a\n\n1.  b"},
        {"after a plain block", {plain("a"), para("b")}, "a\nb"},
        {"empty blocks leave no trace", {para("a"), plain(Inlines{}), para("b")}, "a\n\nb"},
        {"an empty code block keeps its fences", {para("a"), code(""), para("b")}, "a\n\n```\n```\n\nb"},
    };
    for (const SeparatorCase& c : cases) EXPECT_EQ(gfm(c.blocks), c.expected) << c.name;
}

// What a reader takes for part of the block before, or what would make a tight list loose: a
// rule of hyphens under a paragraph line is its underline, an ordered list from 3 or a list
// opening with an empty item cannot interrupt a paragraph, a blank line between the blocks of an
// item makes its list loose, and a comment inside an item is a block of the item.
TEST(MarkdownBlocks, BlocksInListItemsStayWhatTheyAre) {
    const ListAttributes from3{3, ListNumberStyle::Decimal, ListNumberDelimiter::Period};
    const Block code_c = code("x", attr("", {"c"}));
    const std::vector<SeparatorCase> cases = {
        {"rule after a plain line", {bullets({{plain("a"), rule()}})}, "- a\n  ********"},
        {"list from 3 after a plain line", {bullets({{plain("a"), ordered({{plain("b")}}, from3)}})},
         "- a\n\n  3.  b"},
        {"list from 1 after a plain line", {bullets({{plain("a"), ordered({{plain("b")}})}})}, "- a\n  1.  b"},
        {"empty first item after a plain line", {plain("a"), bullets({{}, {plain("b")}})}, "a\n\n- \n- b"},
        {"heading and code in a tight item", {bullets({{plain("a"), header(1, words("h")), code_c, plain("b")}, {plain("c")}})},
         "- a\n  # h\n  ``` c\n  x\n  ```\n  b\n- c"},
        {"tight item opening with code", {bullets({{plain("a")}, {code_c}})}, "- a\n- ``` c\n  x\n  ```"},
        {"the same in a loose list", {bullets({{para("a"), header(1, words("h")), para("b")}})}, "- a\n\n  # h\n\n  b"},
        {"two bullet lists in an item", {bullets({{plain("x"), bullets({{plain("a")}}), bullets({{plain("b")}})}})},
         "- x\n  - a\n  * b"},
        {"two ordered lists in an item", {bullets({{plain("x"), ordered({{plain("a")}}), ordered({{plain("b")}})}})},
         "- x\n  1.  a\n  <!-- -->\n  1.  b"},
        {"list and bare code in an item", {bullets({{plain("x"), bullets({{plain("a")}}), code("c")}})},
         "- x\n  - a\n  ```\n  c\n  ```"},
        {"rule after a nested list", {bullets({{plain("x"), bullets({{plain("a")}}), rule()}})}, "- x\n  - a\n  ********"},
        {"paragraph after a nested list", {bullets({{plain("x"), bullets({{plain("a")}}), plain("b")}})},
         "- x\n  - a\n\n  b"},
        {"bare code behind a padded marker", {ordered({{code("x")}})}, "1.  ```\n    x\n    ```"},
        {"the comment stays outside items", {bullets({{plain("a")}}), bullets({{plain("b")}})}, "- a\n\n<!-- -->\n\n- b"},
    };
    for (const SeparatorCase& c : cases) EXPECT_EQ(gfm(c.blocks, 10), c.expected) << c.name;
    // The extended dialect reads no rule right after a paragraph line.
    EXPECT_EQ(markdown_set({bullets({{plain("a"), rule()}})}, 10), "- a\n\n  --------");
    // There a line opening an HTML element ends the paragraph of a quote or list before it and
    // leaves it Plain; elements of raw text and comments leave it a paragraph.
    const Block table_tag = Block::Raw{"html", "<table>"};
    const std::vector<SeparatorCase> extended = {
        {"quote then element", {quote({plain("a")}), table_tag}, "> a\n<table>"},
        {"quote then division", {quote({plain("a")}), div({}, {})}, "> a\n<div>\n</div>"},
        {"nested list then element", {bullets({{plain("a"), bullets({{plain("b")}}), table_tag}})},
         "- a\n  - b\n  <table>"},
        {"paragraph stays apart", {quote({para("a")}), table_tag}, "> a\n\n<table>"},
        {"raw text element stays apart", {quote({plain("a")}), Block::Raw{"html", "<pre>x</pre>"}},
         "> a\n\n<pre>x</pre>"},
        {"text below an element in a tight item", {bullets({{table_tag, plain("a")}, {plain("b")}})},
         "- <table>\n  a\n- b"},
    };
    for (const SeparatorCase& c : extended) EXPECT_EQ(markdown_set(c.blocks), c.expected) << c.name;
}

TEST(MarkdownBlocks, CodeBlockAfterPlainTextStaysACodeBlock) {
    // A tight item holding a Plain block and a bare code block: an indented block would run into
    // the item's text, so it gets a fence; without fences, a blank line.
    const Blocks doc{bullets({{plain("a"), code("x")}})};
    EXPECT_EQ(gfm(doc), "- a\n  ```\n  x\n  ```");
    EXPECT_EQ(render_markdown(doc, without(kGfmDefaultExtensions, {Extension::backtick_code_blocks}), true, 72,
                              WrapMode::Auto),
              "- a\n\n      x");
}

// A table below a line of text: a reader that has no rule for a table interrupting a paragraph
// reads its rows as more of that text, so a blank line parts them, but in a tight item of gfm,
// where it would make the list loose and the table interrupts the paragraph anyway.
TEST(MarkdownBlocks, TableAfterPlainTextStaysATable) {
    const Block table = tabletest::table_block(
        tabletest::table({tabletest::column()}, {tabletest::row({"h"})}, {tabletest::row({"c"})}));
    EXPECT_EQ(gfm({plain("Term:"), table}), "Term:\n\n| h   |\n|-----|\n| c   |");
    EXPECT_EQ(gfm({bullets({{plain("Term:"), table}, {plain("x")}})}), "- Term:\n  | h   |\n  |-----|\n  | c   |\n- x");
    EXPECT_EQ(markdown_set({plain("Term:"), table}), "Term:\n\n| h   |\n|-----|\n| c   |");
    EXPECT_EQ(markdown_set({bullets({{plain("Term:"), table}, {plain("x")}})}), "- Term:\n\n  | h   |\n  |-----|\n  | c   |\n- x");
}

struct CodeCase {
    const char* name;
    Extensions extensions;
    Block block;
    std::string expected;
};

TEST(MarkdownBlocks, CodeBlockForms) {
    const Extensions fenced_only = extensions_of({Extension::fenced_code_blocks});
    const Extensions with_attrs = with(kGfmDefaultExtensions, {Extension::fenced_code_attributes});
    const std::vector<CodeCase> cases = {
        {"one class", kGfmDefaultExtensions, code("print(1)", attr("", {"python"})), "``` python\nprint(1)\n```"},
        {"no attributes: indented", kGfmDefaultExtensions, code("a\n\nb"), "    a\n\n    b"},
        {"four backticks in the code", kGfmDefaultExtensions, code("````", attr("", {"c"})),
         "````` c\n````\n`````"},
        {"indented closing fence counts", kGfmDefaultExtensions, code("  ```\nx", attr("", {"c"})),
         "```` c\n  ```\nx\n````"},
        {"run inside a line does not count", kGfmDefaultExtensions, code("a ````", attr("", {"c"})),
         "``` c\na ````\n```"},
        {"a blank last line kept", kGfmDefaultExtensions, code("a\n", attr("", {"c"})), "``` c\na\n\n```"},
        {"tilde fence", fenced_only, code("x", attr("", {"c"})), "~~~ c\nx\n~~~"},
        {"identifier and class", with_attrs, code("x", attr("x", {"c"})), "``` {#x .c}\nx\n```"},
        {"identifier dropped without attributes", kGfmDefaultExtensions, code("x", attr("x", {"c", "d"})),
         "``` c\nx\n```"},
        {"only a pair: bare fence", kGfmDefaultExtensions, code("x", attr("", {}, {{"k", "v"}})), "```\nx\n```"},
        {"empty code in a fence", kGfmDefaultExtensions, code("", attr("", {"c"})), "``` c\n```"},
        {"no fences at all", extensions_of({}), code("x", attr("", {"c"})), "    x"},
    };
    for (const CodeCase& c : cases) {
        EXPECT_EQ(render_markdown({c.block}, c.extensions, true, 72, WrapMode::Auto), c.expected) << c.name;
    }
    // Two indented blocks with a blank line between them would read as one: the second is fenced.
    EXPECT_EQ(gfm({code("a"), code("b"), code("c")}), "    a\n\n```\nb\n```\n\n```\nc\n```");
}

TEST(MarkdownBlocks, HeadingsAreAtxWithLevelsOneToSix) {
    EXPECT_EQ(gfm({header(0, words("T"))}), "# T");
    // Seven hashes would make a paragraph.
    EXPECT_EQ(gfm({header(9, words("T"))}), "###### T");
    EXPECT_EQ(gfm({header(2, {})}), "##");
    EXPECT_EQ(gfm({header(2, words("a # b"))}), "## a \\# b");

    // The identifier the reader would make again is not written.
    EXPECT_EQ(markdown_set({header(1, words("Hello World"), attr("hello-world"))}), "# Hello World");
    EXPECT_EQ(markdown_set({header(1, words("Hello World"), attr("other", {"c"}))}), "# Hello World {#other .c}");
    EXPECT_EQ(gfm({header(1, words("Hello World"), attr("other"))}), "# Hello World");
    // White space before the attributes is dropped by the reader: a last no-break space stays.
    EXPECT_EQ(markdown_set({header(1, words("a\u00a0"), attr("x"))}), "# a&#160; {#x}");
    const Extensions mmd = extensions_of({Extension::mmd_header_identifiers, Extension::header_attributes});
    EXPECT_EQ(render_markdown({header(1, words("T"), attr("", {"c"}))}, mmd, false, 72, WrapMode::Auto), "# T []");
    EXPECT_EQ(render_markdown({header(1, words("T"), attr("x", {"c"}))}, mmd, false, 72, WrapMode::Auto), "# T [x]");
}

TEST(MarkdownBlocks, HorizontalRuleFollowsTheWidth) {
    EXPECT_EQ(gfm({rule()}), std::string(72, '-'));
    EXPECT_EQ(gfm({quote({rule()})}), "> " + std::string(70, '-'));
    // On the marker's line, in the character the marker is not made of.
    EXPECT_EQ(gfm({bullets({{rule()}})}), "- " + std::string(70, '*'));
    EXPECT_EQ(gfm({ordered({{para("a"), rule()}})}), "1.  a\n\n    " + std::string(68, '-'));
    // Never shorter than a thematic break.
    EXPECT_EQ(gfm({rule()}, 0), "---");
    EXPECT_EQ(gfm({rule()}, 1), "---");
    EXPECT_EQ(gfm({rule()}, 72, WrapMode::None), std::string(72, '-'));
}

TEST(MarkdownBlocks, RawBlocksByFormat) {
    const Block html = Block::Raw{"html", "<b>x</b>\n"};
    const Block latex = Block::Raw{"latex", "\\x\n"};
    EXPECT_EQ(gfm({html}), "<b>x</b>");
    EXPECT_EQ(gfm({latex}), "");
    EXPECT_EQ(markdown_set({latex}), "\\x");
    const Extensions attribute_only = extensions_of({Extension::raw_attribute});
    // Between fences the text keeps its last line feed, as a line of its own.
    EXPECT_EQ(render_markdown({latex}, attribute_only, false, 72, WrapMode::Auto), "```{=latex}\n\\x\n\n```");
    EXPECT_EQ(render_markdown({Block::Raw{"latex", "\\x"}}, attribute_only, false, 72, WrapMode::Auto),
              "```{=latex}\n\\x\n```");
    // HTML that would not read back as an HTML block goes between fences where they are available.
    EXPECT_EQ(markdown_set({Block::Raw{"html", "d"}}), "```{=html}\nd\n```");
    EXPECT_EQ(render_markdown({Block::Raw{"latex", "```"}}, attribute_only, false, 72, WrapMode::Auto),
              "````{=latex}\n```\n````");
    EXPECT_EQ(render_markdown({Block::Raw{"rtf", ""}}, attribute_only, false, 72, WrapMode::Auto), "```{=rtf}\n```");
}

TEST(MarkdownBlocks, BlockQuotesPrefixEveryLine) {
    EXPECT_EQ(gfm({quote({para("a"), para("b")})}), "> a\n>\n> b");
    EXPECT_EQ(gfm({quote({quote({para("a")}), para("b")})}), "> > a\n>\n> b");
    EXPECT_EQ(gfm({quote({})}), "> ");
    EXPECT_EQ(gfm({quote({para("aaa bbb")})}, 5), "> aaa\n> bbb");
}

TEST(MarkdownBlocks, DivisionForms) {
    const Block d = div({para("a")}, attr("i", {"c"}));
    EXPECT_EQ(gfm({d}), "<div id=\"i\" class=\"c\">\n\na\n\n</div>");
    EXPECT_EQ(gfm({div({}, attr("", {"c"}))}), "<div class=\"c\">\n\n\n\n</div>");
    EXPECT_EQ(markdown_set({d}), "::: {#i .c}\na\n:::");
    EXPECT_EQ(markdown_set({div({para("a")}, attr("", {"note"}))}), "::: note\na\n:::");
    EXPECT_EQ(markdown_set({div({div({para("a")}, attr("", {"x"}))}, attr("", {"y"}))}),
              ":::: y\n::: x\na\n:::\n::::");
    // "::: {}" would read back with the class "{}": without attributes the HTML element, where it
    // reads back as a division. Its content needs no blank lines there (they would make a list
    // around it loose); a last Plain keeps the closing tag on its line.
    EXPECT_EQ(markdown_set({div({}, {})}), "<div>\n</div>");
    EXPECT_EQ(markdown_set({div({para("a")}, {})}), "<div>\na\n</div>");
    EXPECT_EQ(markdown_set({div({para("a"), plain("b")}, {})}), "<div>\na\n\nb</div>");
    EXPECT_EQ(markdown_set({bullets({{div({plain("a")}, {})}, {plain("b")}})}), "- <div>\n  a</div>\n- b");
    EXPECT_EQ(render_markdown({div({}, {})}, extensions_of({Extension::fenced_divs}), false, 72, WrapMode::Auto),
              "::: {}\n:::");
    // An alert as a reader makes it: a quotation under its marker where alerts are on, the first
    // paragraph in the marker's paragraph; a title that is not the kind's own keeps the HTML form.
    const Block title = div({para("Warning")}, attr("", {"title"}));
    const Block alert = div({title, para("a"), bullets({{plain("b")}})}, attr("", {"warning"}));
    EXPECT_EQ(gfm({alert}), "> [!Warning]\n> a\n>\n> - b");
    EXPECT_EQ(gfm({div({title, bullets({{plain("b")}})}, attr("", {"warning"}))}), "> [!Warning]\n>\n> - b");
    EXPECT_EQ(gfm({div({title}, attr("", {"tip"}))}).substr(0, 4), "<div");
    EXPECT_EQ(render_markdown({alert}, {}, true, 72, WrapMode::Auto).substr(0, 4), "<div");
    // With no division syntax and no HTML form the content stands alone.
    EXPECT_EQ(render_markdown({d}, {}, false, 72, WrapMode::Auto), "a");
    const Extensions marked = extensions_of({Extension::markdown_attribute});
    EXPECT_EQ(render_markdown({d}, marked, false, 72, WrapMode::Auto),
              "<div id=\"i\" class=\"c\" data-markdown=\"1\">\n\na\n\n</div>");
}

TEST(MarkdownBlocks, FigureAsImageOrHtml) {
    Caption caption;
    caption.blocks.push_back(plain("A cat"));
    const Block figure = Block::Figure{Box<Attr>(), Box<Caption>(caption), {plain(Inlines{image(words("A cat"), "cat.png")})}};
    EXPECT_EQ(markdown_set({figure}), "![A cat](cat.png)");
    EXPECT_EQ(gfm({figure}).substr(0, 7), "<figure");

    // A different alternative text travels as an attribute.
    const Block alt = Block::Figure{Box<Attr>(), Box<Caption>(caption), {plain(Inlines{image(words("cat"), "cat.png")})}};
    EXPECT_EQ(markdown_set({alt}), "![A cat](cat.png){alt=\"cat\"}");
}

TEST(MarkdownBlocks, LineBlocks) {
    const Block lines = Block::LineBlock{{words("a b"), {}, words("- c")}};
    EXPECT_EQ(markdown_set({lines}), "| a b\n| \n| - c");
    EXPECT_EQ(gfm({lines}), "a b\\\n\\\n\\- c");
    const Extensions two_spaces = extensions_of({});
    EXPECT_EQ(render_markdown({lines}, two_spaces, false, 72, WrapMode::Auto), "a b  \n  \n\\- c");
}

struct FirstWordCase {
    const char* text;
    const char* expected;
};

TEST(MarkdownBlocks, FirstWordThatWouldStartABlockIsEscaped) {
    const std::vector<FirstWordCase> cases = {
        {"- x", "\\- x"},   {"+ x", "\\+ x"}, {"12. Items", "12\\. Items"}, {"3)", "3\\)"},
        {"1.5. x", "1.5. x"}, {"12.x y", "12.x y"}, {"---", "\\---"}, {"-x", "-x"},
    };
    for (const FirstWordCase& c : cases) EXPECT_EQ(gfm({para(c.text)}), c.expected) << c.text;
    // The extended dialect: definitions, divisions and fancy list markers too. A single capital
    // and a period start an item only where the line ends after them.
    const std::vector<FirstWordCase> extended = {
        {": x", "\\: x"},      {"::: x", "\\::: x"},   {":::", "\\:::"},         {"b. x", "b\\. x"},
        {"(iv) x", "(iv\\) x"}, {"#. x", "#\\. x"},      {"(@) x", "(@\\) x"},     {"A.", "A\\."},
        {"A. Smith", "A. Smith"}, {"e.g. x", "e.g. x"}, {"did. x", "did. x"}, {"a: x", "a: x"},
    };
    for (const FirstWordCase& c : extended) EXPECT_EQ(markdown_set({para(c.text)}), c.expected) << c.text;
    // A percent sign begins a title block only at the start of the text.
    EXPECT_EQ(markdown_set({para("% a"), para("% b")}), "\\% a\n\n% b");
    EXPECT_EQ(gfm({para("% a")}), "% a");
}

TEST(MarkdownBlocks, WrappedLinesNeverStartWithABlockMarker) {
    for (const char* risky : {"-", "+", "1.", "12)", "==", "---"}) {
        const std::string sentence = std::string("aaaa bb ") + risky + " cccc d " + risky;
        for (std::uint32_t columns = 1; columns <= 16; ++columns) {
            const std::vector<std::string> out = lines_of(gfm({para(sentence)}, columns));
            for (std::size_t i = 1; i < out.size(); ++i) {
                const std::string& line = out[i];
                EXPECT_FALSE(line == risky || line.rfind(std::string(risky) + " ", 0) == 0)
                    << risky << " at width " << columns << ": " << line;
            }
        }
    }
    for (const char* risky : {":", ":::", "b.", "(iv)", "#)"}) {
        const std::string sentence = std::string("aaaa bb ") + risky + " cccc d " + risky;
        for (std::uint32_t columns = 1; columns <= 16; ++columns) {
            const std::vector<std::string> out = lines_of(markdown_set({para(sentence)}, columns));
            for (std::size_t i = 1; i < out.size(); ++i) {
                EXPECT_FALSE(out[i] == risky || out[i].rfind(std::string(risky) + " ", 0) == 0)
                    << risky << " at width " << columns << ": " << out[i];
            }
        }
    }
    // A first line of hyphens would begin a table: the next word joins it. Under smart the hyphens
    // are escaped one by one anyway.
    EXPECT_EQ(render_markdown({para("-- -- bbbb cc")}, without(kMarkdownDefaultExtensions, {Extension::smart}), false,
                              4, WrapMode::Auto),
              "-- -- bbbb\ncc");
    EXPECT_EQ(markdown_set({para("-- -- bbbb cc")}, 4), "\\-\\-\n\\-\\-\nbbbb\ncc");
    // Where the line must break (a hard break, or a kept source line end), the word is escaped.
    const Inlines hard{text("a"), Inline::LineBreak{}, text("-"), Inline::Space{}, text("b")};
    EXPECT_EQ(gfm({para(hard)}), "a\\\n\\- b");
    const Inlines soft{text("a"), Inline::SoftBreak{}, text("1."), Inline::Space{}, text("b")};
    EXPECT_EQ(gfm({para(soft)}, 72, WrapMode::Preserve), "a\n1\\. b");
    EXPECT_EQ(gfm({para(soft)}, 72, WrapMode::None), "a 1. b");
}

// Raw HTML that opens an HTML block at a line start cannot be escaped: it stays on the line of
// the word before it. A tag alone on a block's first line opens one too.
TEST(MarkdownBlocks, HtmlThatWouldOpenABlockNeverStartsAWrappedLine) {
    for (const char* html : {"<div>", "</pre>", "<!-- c -->", "<?x?>", "<!DOCTYPE>", "<![CDATA[x]]>", "<TABLE>"}) {
        const Inlines content{text("aaaa"), Inline::Space{}, Inline(Inline::Raw{"html", html}), Inline::Space{}, text("b")};
        EXPECT_EQ(gfm({para(content)}, 4), std::string("aaaa ") + html + "\nb") << html;
        // Even a kept source line end gives way.
        const Inlines soft{text("a"), Inline::SoftBreak{}, Inline(Inline::Raw{"html", html})};
        EXPECT_EQ(gfm({para(soft)}, 72, WrapMode::Preserve), std::string("a ") + html) << html;
    }
    const Inlines inline_tag{text("aaaa"), Inline::Space{}, Inline(Inline::Raw{"html", "<span>"}), text("b")};
    EXPECT_EQ(gfm({para(inline_tag)}, 4), "aaaa\n<span>b");
    const Inlines first{Inline(Inline::Raw{"html", "<a href=\"u\">"}), Inline::Space{}, text("b")};
    EXPECT_EQ(gfm({para(first)}, 4), "<a href=\"u\"> b");
    EXPECT_EQ(gfm({bullets({{plain(first)}})}, 4), "- <a href=\"u\"> b");
}

TEST(MarkdownBlocks, EveryWidthCountsDisplayColumns) {
    // Wide characters count two columns each: three of them fill six.
    EXPECT_EQ(gfm({para("\u4e00\u4e00\u4e00 \u4e00")}, 6), "\u4e00\u4e00\u4e00\n\u4e00");
}

// --- Lists ---

TEST(MarkdownLists, TightAndLooseBulletLists) {
    EXPECT_EQ(gfm({bullets({{plain("a"), bullets({{plain("b")}})}, {plain("c")}})}), "- a\n  - b\n- c");
    EXPECT_EQ(gfm({bullets({{para("a")}, {para("b")}})}), "- a\n\n- b");
    EXPECT_EQ(gfm({bullets({{}, {plain("b")}})}), "- \n- b");
    EXPECT_EQ(gfm({bullets({})}), "");
}

TEST(MarkdownLists, SingleParagraphItemsWrapUnderTheirMarker) {
    EXPECT_EQ(gfm({bullets({{plain("aaa bbb ccc")}})}, 9), "- aaa bbb\n  ccc");
    EXPECT_EQ(gfm({bullets({{plain("aaa bbb ccc")}})}, 9, WrapMode::None), "- aaa bbb ccc");
    EXPECT_EQ(gfm({ordered({{plain("aaa bbb ccc")}})}, 9), "1.  aaa\n    bbb\n    ccc");
    EXPECT_EQ(gfm({bullets({{plain("- x")}})}), "- \\- x");
}

TEST(MarkdownLists, OrderedMarkersAndNumbering) {
    ListAttributes nine{9, ListNumberStyle::Decimal, ListNumberDelimiter::Period};
    EXPECT_EQ(gfm({ordered({{plain("a")}, {plain("b")}}, nine)}), "9.  a\n10. b");

    ListAttributes roman{3, ListNumberStyle::UpperRoman, ListNumberDelimiter::EnclosingParens};
    EXPECT_EQ(gfm({ordered({{plain("a")}}, roman)}), "3)  a");
    EXPECT_EQ(render_markdown({ordered({{plain("a")}}, roman)}, {}, false, 72, WrapMode::Auto), "1.  a");
    EXPECT_EQ(markdown_set({ordered({{plain("a")}}, roman)}), "(III) a");
    // A list without a number style is numbered by "#" where fancy lists are read.
    ListAttributes hashes{1, ListNumberStyle::Default, ListNumberDelimiter::CloseParen};
    EXPECT_EQ(markdown_set({ordered({{plain("a")}, {plain("b")}}, hashes)}), "#)  a\n#)  b");
    EXPECT_EQ(gfm({ordered({{plain("a")}}, hashes)}), "1)  a");
    const Extensions fancy = extensions_of({Extension::fancy_lists});
    EXPECT_EQ(render_markdown({ordered({{plain("a")}}, roman)}, fancy, false, 72, WrapMode::Auto), "(I) a");

    ListAttributes last{2147483647, ListNumberStyle::Decimal, ListNumberDelimiter::Period};
    EXPECT_EQ(gfm({ordered({{plain("a")}, {plain("b")}}, last)}), "2147483647. a\n2147483647. b");
    // Roman numerals past 3999 are written in decimal instead of growing without bound.
    ListAttributes huge{2000000000, ListNumberStyle::LowerRoman, ListNumberDelimiter::Period};
    EXPECT_EQ(markdown_set({ordered({{plain("a")}}, huge)}), "2000000000. a");
}

TEST(MarkdownLists, TaskLists) {
    auto item = [](const char* box, const char* rest) {
        Inlines content{text(box), Inline::Space{}};
        for (Inline& i : words(rest)) content.push_back(std::move(i));
        return Blocks{plain(content)};
    };
    EXPECT_EQ(gfm({bullets({item("\u2610", "buy"), item("\u2612", "sell")})}), "- [ ] buy\n- [x] sell");
    // Task items and plain items share a list.
    EXPECT_EQ(gfm({bullets({item("\u2610", "buy"), {plain("plain")}})}), "- [ ] buy\n- plain");
    EXPECT_EQ(render_markdown({bullets({item("\u2612", "x")})}, {}, true, 72, WrapMode::Auto), "- \u2612 x");
    // Continuation lines stand two spaces in.
    EXPECT_EQ(gfm({bullets({item("\u2610", "aaa bbb")})}, 5), "- [ ] aaa\n  bbb");
}

TEST(MarkdownLists, DefinitionLists) {
    const Block tight = Block::DefinitionList{{DefinitionItem{words("term"), {{plain("def")}}}}};
    const Block loose = Block::DefinitionList{{DefinitionItem{words("term"), {{para("one"), para("two")}}}}};
    EXPECT_EQ(markdown_set({tight}), "term\n: def");
    EXPECT_EQ(markdown_set({loose}), "term\n\n: one\n\n  two");
    // A reader makes the paragraphs of an item Plain when the definition follows the term
    // directly, whatever stands between its blocks.
    const Block plains = Block::DefinitionList{
        {DefinitionItem{words("term"), {{plain("one"), plain("two"), bullets({{plain("x")}})}}}}};
    EXPECT_EQ(markdown_set({plains}), "term\n: one\n\n  two\n  - x");
    EXPECT_EQ(gfm({tight}), "term  \ndef");
    EXPECT_EQ(gfm({Block::DefinitionList{{DefinitionItem{words("term"), {}}}}}), "term  ");
}

// --- Depth and size ---

template <class Wrap>
Blocks nest(std::size_t depth, Wrap wrap) {
    Blocks blocks{para("x")};
    for (std::size_t i = 0; i < depth; ++i) {
        Blocks outer;
        outer.push_back(wrap(std::move(blocks)));
        blocks = std::move(outer);
    }
    return blocks;
}

// Sanitizer builds take several kilobytes of stack per level; a shallower tree still crosses
// several stack segments there.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kDepth = 40000;
#else
constexpr std::size_t kDepth = 1000000;
#endif

// Each shape is rendered at a quarter of the depth and at the full depth: four times the depth
// takes no more than about four times the steps, and the full depth must not exhaust the stack.
TEST(MarkdownDepth, DeepTreesRenderInTimeProportionalToTheirOutput) {
    std::uint64_t steps[4][2] = {};
    for (int i = 0; i < 2; ++i) {
        const std::size_t depth = i == 0 ? kDepth / 4 : kDepth;
        steps[0][i] = steps_of([&] {
            const std::string quoted = gfm(nest(depth, [](Blocks b) { return quote(std::move(b)); }));
            ASSERT_EQ(quoted.size(), 2 * depth + 1);
            EXPECT_EQ(quoted.substr(0, 4), "> > ");
            EXPECT_EQ(quoted.back(), 'x');
        });

        steps[1][i] = steps_of([&] {
            const std::string listed = gfm(nest(depth, [](Blocks b) {
                std::vector<Blocks> items;
                items.push_back(std::move(b));
                return bullets(std::move(items));
            }));
            EXPECT_EQ(listed.size(), 2 * depth + 1);
        });

        steps[2][i] = steps_of([&] {
            const std::string divided = gfm(nest(depth, [](Blocks b) { return div(std::move(b)); }));
            EXPECT_EQ(divided.size(), depth * std::string("<div>\n\n\n\n</div>").size() + 1);
        });

        Inlines inner = words("x");
        for (std::size_t j = 0; j < depth; ++j) {
            Inlines outer;
            outer.emplace_back(Inline::Strong{std::move(inner)});
            inner = std::move(outer);
        }
        steps[3][i] = steps_of([&] {
            const std::string strong = gfm({para(std::move(inner))}, 72, WrapMode::None);
            EXPECT_EQ(strong.size(), 4 * depth + 1);
        });
    }
    const char* const shapes[] = {"quotes", "lists", "divs", "strong emphasis"};
    for (int k = 0; k < 4; ++k) EXPECT_TRUE(grows_linearly(steps[k][0], steps[k][1])) << shapes[k];
}

// Emphasis nested the way a nest of unclosed delimiters reads, text on both sides of every level:
// the levels are read with a list rather than a call each, so the full depth fits a small stack
// with no new segments; four times the depth takes about four times the steps, and every letter
// is written.
// A stack far smaller than the nesting would take at a frame per level (some twenty megabytes for
// 20,000 levels), with room for the writer's fixed depth of calls and the reserve its block
// levels keep.
constexpr std::size_t kSmallStack = 2048 * 1024;

TEST(MarkdownDepth, NestedEmphasisKeepsItsTextOnASmallStack) {
    std::uint64_t steps[2] = {};
    for (int i = 0; i < 2; ++i) {
        const std::size_t depth = i == 0 ? 5000 : 20000;
        const Blocks blocks = nested_styles(depth, 3);
        std::string out;
        run_on_new_stack(kSmallStack, [&] {
            refuse_new_stacks_for_testing(true);
            steps[i] = steps_of([&] { out = gfm(blocks); });
            refuse_new_stacks_for_testing(false);
        });
        EXPECT_EQ(static_cast<std::size_t>(std::count(out.begin(), out.end(), 'a')), depth);
        EXPECT_EQ(std::count(out.begin(), out.end(), 'b'), 1);
        EXPECT_EQ(static_cast<std::size_t>(std::count(out.begin(), out.end(), 'c')), depth);
        // The outermost level is emphasis (its index leaves 1 when divided by 3), the next strong.
        EXPECT_TRUE(out.starts_with("a *a **a *a *a **a")) << out.substr(0, 20);
    }
    EXPECT_TRUE(grows_linearly(steps[0], steps[1]));
}

}  // namespace
}  // namespace varne
