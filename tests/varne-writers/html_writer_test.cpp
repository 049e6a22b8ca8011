// The HTML writer's frame and blocks: separators, raw pass-through, the notes section in the
// three dialects, note numbering, every block kind but tables and code, and deep nesting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "markdown_test_support.h"
#include "varne-writers/html/html_writer.h"

namespace varne {
namespace {

using mdtest::attr;
using mdtest::bullets;
using mdtest::code;
using mdtest::div;
using mdtest::header;
using mdtest::image;
using mdtest::link;
using mdtest::ordered;
using mdtest::para;
using mdtest::plain;
using mdtest::quote;
using mdtest::text;
using mdtest::words;

// Fixes the arguments the tests don't vary and passes no numbering, so every call through here
// numbers its notes from 1. The tests that continue a numbering call render_html_blocks directly.
std::string html(const Blocks& blocks, HtmlFlavor flavor = HtmlFlavor::Html5,
                 WrapMode wrap = WrapMode::None) {
    return render_html_blocks(blocks, flavor, wrap, 72, false, nullptr);
}

// The format goes in unchanged, since the tests depend on odd spellings such as "HTML" or "html5 "
// reaching the writer as given.
Block raw(std::string_view format, std::string_view body) {
    return Block::Raw{SmallString(format), SmallString(body)};
}

// Takes the blocks by value and moves them on, so a caller that moves its argument in hands over
// the note body without a copy.
Inline note(Blocks blocks) {
    return Inline::Note{std::move(blocks)};
}

// The note is the last inline with no space before it, which is why the expected strings have the
// reference link directly after the text, as in "a<a href=".
Inlines with_note(std::string_view sentence, Blocks blocks) {
    Inlines inlines = words(sentence);
    inlines.push_back(note(std::move(blocks)));
    return inlines;
}

// Only the caption's blocks are set. An empty caption_blocks stands for a figure without a
// caption, for which the EPUB 2 case in the Figures test expects no caption element at all.
Block figure(Blocks body, Blocks caption_blocks, Attr a = {}) {
    Caption caption;
    caption.blocks = std::move(caption_blocks);
    return Block::Figure{Box<Attr>(std::move(a)), Box<Caption>(std::move(caption)), std::move(body)};
}

// --- Frame ---

TEST(HtmlFrame, SeparatorsAndTrailingLineFeeds) {
    // No blocks give an empty string, not a lone line feed.
    EXPECT_EQ(html({}), "");
    // A paragraph without inlines writes nothing and also adds no separator, so its neighbours
    // stay one line feed apart.
    EXPECT_EQ(html({para("a"), para(Inlines{}), para("b")}), "<p>a</p>\n<p>b</p>");
    // The three line feeds that end the raw text are cut because they end the whole output.
    EXPECT_EQ(html({para("a"), raw("html", "<x>\n\n\n")}), "<p>a</p>\n<x>");
    // A raw block of another format leaves no blank line behind.
    EXPECT_EQ(html({para("a"), raw("latex", "\\x"), para("b")}), "<p>a</p>\n<p>b</p>");
}

TEST(HtmlFrame, RawFormatsAreMatchedExactly) {
    // Only the three lower-case names pass. A difference in case, a trailing space or an empty
    // name is enough to drop the block, and a dropped block leaves no text, not even an escaped
    // form.
    const struct {
        const char* format;
        bool passes;
    } cases[] = {{"html", true},    {"html4", true},  {"html5", true}, {"HTML", false},
                 {"html5 ", false}, {"latex", false}, {"", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(html({raw(c.format, "<b>x</b>")}), c.passes ? "<b>x</b>" : "") << c.format;
    }
}

TEST(HtmlFrame, DocumentControlCharactersSurviveTheMarkerPasses) {
    // The literal is split after each escape because a hex escape takes in every hex digit that
    // follows: "\x00b" would be one character, 0x0b. The length, 5 letters plus 4 control
    // characters, has to be given, as the constructor without it would stop at the zero character.
    const std::string controls(
        "a\x00"
        "b\x01"
        "c\x02"
        "d\x03"
        "e",
        9);
    // The writer keeps marks of its own, such as the break marker, in its working text, so equal
    // characters from the document must come back unchanged. Text and raw blocks are both checked
    // in each wrap mode, and the comparison of whole strings includes the zero character.
    for (WrapMode wrap : {WrapMode::Auto, WrapMode::None, WrapMode::Preserve}) {
        EXPECT_EQ(html({plain(Inlines{text(controls)})}, HtmlFlavor::Html5, wrap), controls);
        EXPECT_EQ(html({raw("html", controls)}, HtmlFlavor::Html5, wrap), controls);
    }
}

// --- Notes ---

TEST(HtmlNotes, SectionPerDialect) {
    const Blocks blocks{para(with_note("a", {para("n")}))};
    // HTML 5 puts the notes in an ordered list, with the back-link inside the note's last
    // paragraph and the reference number in a sup element.
    EXPECT_EQ(
        html(blocks),
        "<p>a<a href=\"#fn1\" class=\"footnote-ref\" id=\"fnref1\" "
        "role=\"doc-noteref\"><sup>1</sup></a></p>\n"
        "<section id=\"footnotes\" class=\"footnotes footnotes-end-of-document\" role=\"doc-endnotes\">\n"
        "<hr />\n<ol>\n<li id=\"fn1\"><p>n<a href=\"#fnref1\" class=\"footnote-back\" "
        "role=\"doc-backlink\">\u21A9\uFE0E</a></p></li>\n</ol>\n</section>");
    // EPUB 3 writes each note as an aside without a back-link, and the reference number stands in
    // the link without sup.
    EXPECT_EQ(
        html(blocks, HtmlFlavor::Epub3),
        "<p>a<a href=\"#fn1\" class=\"footnote-ref\" id=\"fnref1\" epub:type=\"noteref\" "
        "role=\"doc-noteref\">1</a></p>\n"
        "<section id=\"footnotes\" class=\"footnotes footnotes-end-of-document\" epub:type=\"footnotes\">\n"
        "<hr />\n<aside epub:type=\"footnote\" role=\"doc-footnote\" "
        "id=\"fn1\">\n<p>n</p>\n</aside>\n</section>");
    // EPUB 2 uses plain div elements with no role or epub:type. The back-link moves to the front
    // of the first paragraph and shows the note's number, followed by ". ".
    EXPECT_EQ(html(blocks, HtmlFlavor::Epub2),
              "<p>a<a href=\"#fn1\" class=\"footnote-ref\" id=\"fnref1\">1</a></p>\n"
              "<div class=\"footnotes footnotes-end-of-document\">\n<hr />\n<div id=\"fn1\">\n"
              "<p><a href=\"#fnref1\" class=\"footnote-back\">1</a>. n</p>\n</div>\n</div>");
}

TEST(HtmlNotes, BackLinkPlacement) {
    // HTML 5: after the last block when it is no paragraph.
    EXPECT_EQ(
        html({plain(with_note("a", {para("p"), code("c")}))}),
        "a<a href=\"#fn1\" class=\"footnote-ref\" id=\"fnref1\" role=\"doc-noteref\"><sup>1</sup></a>\n"
        "<section id=\"footnotes\" class=\"footnotes footnotes-end-of-document\" role=\"doc-endnotes\">\n"
        "<hr />\n<ol>\n<li id=\"fn1\"><p>p</p>\n<pre><code>c</code></pre>\n<a href=\"#fnref1\" "
        "class=\"footnote-back\" role=\"doc-backlink\">\u21A9\uFE0E</a></li>\n</ol>\n</section>");
    // EPUB 2: a note starting with a code block gets the back-link in a paragraph of its own.
    const std::string epub2 = html({plain(with_note("a", {code("c"), para("after")}))}, HtmlFlavor::Epub2);
    // The fragment runs to the end of the entry, so it also shows that the later paragraph gets no
    // second back-link. The whole output is printed on failure.
    EXPECT_NE(epub2.find("<div id=\"fn1\">\n<p><a href=\"#fnref1\" class=\"footnote-back\">1</a>. </p>\n"
                         "<pre><code>c</code></pre>\n<p>after</p>\n</div>"),
              std::string::npos)
        << epub2;
}

TEST(HtmlNotes, NoteInsideANoteGetsItsOwnNumber) {
    // The numbers follow the order in which notes are met, going into a note before moving on: "a"
    // gets 1, "inner" inside it 2, and "b" in the next paragraph 3.
    const Blocks blocks{para(with_note("a", {para(with_note("inner", {para("deep")}))})),
                        para(with_note("b", {para("second")}))};
    const std::string out = html(blocks);
    for (const char* id :
         {"id=\"fn1\"", "id=\"fn2\"", "id=\"fn3\"", "id=\"fnref1\"", "id=\"fnref2\"", "id=\"fnref3\""}) {
        const std::size_t first = out.find(id);
        // This must stop the test: with first equal to npos, first + 1 wraps to 0 and the search
        // below would find nothing again and pass. The closing quote in each id keeps "fn1" from
        // matching a longer id.
        ASSERT_NE(first, std::string::npos) << id;
        EXPECT_EQ(out.find(id, first + 1), std::string::npos) << id << " twice";
    }
    // Entries are listed by number: the outer note, the inner one, then the second note.
    EXPECT_LT(out.find("<li id=\"fn1\">"), out.find("<li id=\"fn2\"><p>deep"));
    // The body text in the needle ties the number to its note, so swapped bodies would not match.
    EXPECT_LT(out.find("<li id=\"fn2\">"), out.find("<li id=\"fn3\"><p>second"));
}

TEST(HtmlNotes, ACallContinuesTheNumberingOfTheDocument) {
    const Blocks blocks{para(with_note("a", {para(with_note("inner", {para("deep")}))}))};
    // Three notes count as taken already, so this call starts at 4. The prefix goes before each id
    // and each link target, which keeps the parts of one document from clashing.
    HtmlNoteNumbering numbering{3, "p-"};
    EXPECT_EQ(
        render_html_blocks(blocks, HtmlFlavor::Html5, WrapMode::None, 72, false, nullptr, numbering),
        "<p>a<a href=\"#p-fn4\" class=\"footnote-ref\" id=\"p-fnref4\" "
        "role=\"doc-noteref\"><sup>4</sup></a></p>\n"
        "<section id=\"p-footnotes-4\" class=\"footnotes footnotes-end-of-document\" role=\"doc-endnotes\">\n"
        "<hr />\n<ol start=\"4\">\n"
        "<li id=\"p-fn4\"><p>inner<a href=\"#p-fn5\" class=\"footnote-ref\" id=\"p-fnref5\" "
        "role=\"doc-noteref\"><sup>5</sup></a><a href=\"#p-fnref4\" class=\"footnote-back\" "
        "role=\"doc-backlink\">\u21A9\uFE0E</a></p></li>\n"
        "<li id=\"p-fn5\"><p>deep<a href=\"#p-fnref5\" class=\"footnote-back\" "
        "role=\"doc-backlink\">\u21A9\uFE0E</a></p></li>\n</ol>\n</section>");
    // The call writes the count back into the object: 3 taken plus the outer and the inner note
    // makes 5. The section id ends in the call's first number, 4, and the list starts there too.
    EXPECT_EQ(numbering.taken, 5u);
    // Without notes the numbering stays where it was; EPUB 3 sections carry the same ids.
    EXPECT_EQ(
        render_html_blocks({para("x")}, HtmlFlavor::Html5, WrapMode::None, 72, false, nullptr, numbering),
        "<p>x</p>");
    EXPECT_EQ(numbering.taken, 5u);
    // Going on from 5, the same two notes now get 6 and 7, so the section id ends in 6 and the
    // inner note is p-fn7.
    const std::string epub3 =
        render_html_blocks(blocks, HtmlFlavor::Epub3, WrapMode::None, 72, false, nullptr, numbering);
    EXPECT_NE(epub3.find("<section id=\"p-footnotes-6\""), std::string::npos) << epub3;
    EXPECT_NE(epub3.find("id=\"p-fn7\">\n<p>deep"), std::string::npos) << epub3;
    EXPECT_EQ(numbering.taken, 7u);
}

TEST(HtmlNotes, LinksInANoteInsideALinkStayLinks) {
    // The note body is written in the notes section, not inside the link around the reference.
    Inlines content = words("t");
    // HTML does not allow one link inside another, so this checks that being within link u1 does
    // not carry over to the note body, where u2 must still be written as a link.
    content.push_back(note({para(Inlines{link(words("in"), "u2")})}));
    const std::string out = html({para(Inlines{link(std::move(content), "u1")})});
    EXPECT_NE(out.find("<a href=\"u2\">in</a>"), std::string::npos) << out;
}

// --- Blocks ---

TEST(HtmlBlocks, HeadersClampLevelsAndWriteClassesFirst) {
    // Level 0 is raised to 1 and level 9 lowered to 6, the ends of the range HTML has elements
    // for.
    EXPECT_EQ(html({header(0, words("a")), header(9, words("b"))}), "<h1>a</h1>\n<h6>b</h6>");
    // For headers the id comes last, unlike divisions and figures, which write it first. The pair
    // "k" is no HTML attribute and gets the "data-" prefix.
    EXPECT_EQ(html({header(2, words("t"), attr("x", {"c"}, {{"k", "v"}}))}),
              "<h2 class=\"c\" data-k=\"v\" id=\"x\">t</h2>");
    // EPUB 2 keeps only the allow-listed pairs.
    EXPECT_EQ(html({header(2, words("t"), attr("x", {}, {{"k", "v"}, {"lang", "en"}}))}, HtmlFlavor::Epub2),
              "<h2 lang=\"en\" id=\"x\">t</h2>");
}

TEST(HtmlBlocks, TaskLists) {
    // Builds the shape the writer recognises as a task: the box character as a text of its own, a
    // space, then the content. Box and space are replaced by the input element.
    auto task = [](std::string_view box, std::string_view word) {
        return Blocks{plain(Inlines{text(box), Inline::Space{}, text(word)})};
    };
    EXPECT_EQ(html({bullets({task("\u2610", "a"), task("\u2612", "b")})}),
              "<ul class=\"task-list\">\n<li><label><input type=\"checkbox\" />a</label></li>\n"
              "<li><label><input type=\"checkbox\" checked=\"\" />b</label></li>\n</ul>");
    // The "task-list" class needs every item to be a task. With one ordinary item the list loses
    // the class, while the task item keeps its checkbox.
    EXPECT_EQ(html({bullets({task("\u2610", "a"), {plain("c")}})}),
              "<ul>\n<li><label><input type=\"checkbox\" />a</label></li>\n<li>c</li>\n</ul>");
    // A list without items does not count as a task list, and an empty line stands where the items
    // would be.
    EXPECT_EQ(html({bullets({})}), "<ul>\n\n</ul>");
    // A task may also start with a paragraph. The label then goes inside that paragraph and the
    // item's later blocks stay outside it.
    EXPECT_EQ(
        html({bullets({Blocks{para(Inlines{text("\u2612"), Inline::Space{}, text("p")}), para("q")}})}),
        "<ul class=\"task-list\">\n<li><p><label><input type=\"checkbox\" checked=\"\" />p</label></p>\n"
        "<p>q</p></li>\n</ul>");
}

TEST(HtmlBlocks, OrderedListNumbering) {
    const Block roman = ordered({{plain("a")}}, ListAttributes{3, ListNumberStyle::LowerRoman});
    EXPECT_EQ(html({roman}), "<ol start=\"3\" type=\"i\">\n<li>a</li>\n</ol>");
    // EPUB 2 gets the start and the style as CSS. The counter is reset to one less than the start,
    // 3 - 1 = 2, because each item adds one before its number is shown.
    EXPECT_EQ(html({roman}, HtmlFlavor::Epub2),
              "<ol style=\"list-style-type: lower-roman; counter-reset: list-item 2\">\n<li>a</li>\n</ol>");
    // A start of 1 is the HTML default and is left out. The example style is written as decimal
    // plus a class that tells it apart.
    EXPECT_EQ(html({ordered({{plain("a")}}, ListAttributes{1, ListNumberStyle::Example})}),
              "<ol class=\"example\" type=\"1\">\n<li>a</li>\n</ol>");
    // Any other start is written, negative ones included, and the default style writes no type.
    EXPECT_EQ(html({ordered({{plain("a")}}, ListAttributes{-2, ListNumberStyle::Default})}),
              "<ol start=\"-2\">\n<li>a</li>\n</ol>");
}

TEST(HtmlBlocks, ItemsDefinitionsAndLineBlocks) {
    EXPECT_EQ(html({bullets({{plain("tight")}, {para("loose")}, {para("a"), para("b")}})}),
              "<ul>\n<li>tight</li>\n<li><p>loose</p></li>\n<li><p>a</p>\n<p>b</p></li>\n</ul>");
    // One term with a single definition of two paragraphs: both go into the same dd element.
    const Block definitions = Block::DefinitionList{{DefinitionItem{words("t"), {{para("a"), para("b")}}}}};
    EXPECT_EQ(html({definitions}), "<dl>\n<dt>t</dt>\n<dd>\n<p>a</p>\n<p>b</p>\n</dd>\n</dl>");
    EXPECT_EQ(html({Block::DefinitionList{}}), "<dl>\n</dl>");
    // The break stands between lines only, so the last line has none.
    EXPECT_EQ(html({Block::LineBlock{{words("a"), words("b")}}}),
              "<div class=\"line-block\">a<br />\nb</div>");
    EXPECT_EQ(html({Block::LineBlock{}}), "<div class=\"line-block\"></div>");
    EXPECT_EQ(html({quote({para("q")}), Block::HorizontalRule{}}),
              "<blockquote>\n<p>q</p>\n</blockquote>\n<hr />");
}

TEST(HtmlBlocks, Figures) {
    // The caption has the same text as the image's alt text, so the caption is hidden from screen
    // readers, which would otherwise read it twice.
    const Block implicit = figure({plain(Inlines{image(words("a cat"), "c.png")})}, {plain("a cat")});
    EXPECT_EQ(
        html({implicit}),
        "<figure>\n<img src=\"c.png\" alt=\"a cat\" />\n<figcaption aria-hidden=\"true\">a cat</figcaption>\n"
        "</figure>");
    const Block other =
        figure({plain(Inlines{image(words("a cat"), "c.png")})}, {plain("a cap")}, attr("f", {"w"}));
    EXPECT_EQ(
        html({other}),
        "<figure id=\"f\" class=\"w\">\n<img src=\"c.png\" alt=\"a cat\" />\n<figcaption>a cap</figcaption>\n"
        "</figure>");
    // EPUB 2: the figure's own classes join "float" in one class attribute.
    EXPECT_EQ(html({other}, HtmlFlavor::Epub2),
              "<div class=\"float w\" id=\"f\">\n<img src=\"c.png\" alt=\"a cat\" />\n"
              "<div class=\"figcaption\">a cap</div>\n</div>");
    // The body need not be an image, and an empty caption leaves out the caption division.
    EXPECT_EQ(html({figure({plain("x")}, {})}, HtmlFlavor::Epub2), "<div class=\"float\">\nx\n</div>");
}

TEST(HtmlBlocks, SectionDivisions) {
    // Only EPUB 3 turns the "section" class into a section element, and then drops it from the
    // class list. HTML 5 and EPUB 2 keep the div with both classes.
    const Block section = div({para("x")}, attr("s", {"section", "x"}, {{"lang", "en"}}));
    EXPECT_EQ(html({section}, HtmlFlavor::Epub3),
              "<section id=\"s\" class=\"x\" lang=\"en\">\n<p>x</p>\n</section>");
    EXPECT_EQ(html({section}), "<div id=\"s\" class=\"section x\" lang=\"en\">\n<p>x</p>\n</div>");
    EXPECT_EQ(html({section}, HtmlFlavor::Epub2),
              "<div id=\"s\" class=\"section x\" lang=\"en\">\n<p>x</p>\n</div>");
}

// --- Depth ---

TEST(HtmlDepth, DeepBlockNestingKeepsItsText) {
    constexpr int kDepth = 12000;  // past the nesting cap
    Block inner = para("deepest");
    for (int i = 0; i < kDepth; ++i) {
        Blocks level;  // built by moves: an initializer list would copy the subtree
        level.push_back(para("x"));
        level.push_back(std::move(inner));
        // Each round wraps the previous tree in a quote after a short paragraph, so the text
        // "deepest" ends up below 12000 quotes.
        inner = Block::BlockQuote{std::move(level)};
    }
    std::string out;
    // A small stack: the writer must grow its own.
    Blocks blocks;
    blocks.push_back(std::move(inner));
    // The output is captured by reference and outlives the call, so it can be checked back on the
    // test's own stack.
    run_on_new_stack(512 * 1024, [&] { out = html(blocks); });
    EXPECT_NE(out.find("deepest"), std::string::npos);
    std::size_t quotes = 0;
    for (std::size_t p = out.find("<blockquote>"); p != std::string::npos;
         p = out.find("<blockquote>", p + 1))
        ++quotes;
    // The two bounds show that the cap took effect, but not too early: at least half of
    // kHtmlMaxNesting quotes are written, yet fewer than the document holds.
    EXPECT_GE(quotes, kHtmlMaxNesting / 2);
    EXPECT_LT(quotes, static_cast<std::size_t>(kDepth));
}

TEST(HtmlDepth, DeepInlineNestingKeepsItsText) {
    Inlines inner = words("deepest");
    for (int i = 0; i < 12000; ++i) {
        Inlines level;
        // The inner list is moved, not copied, so building the 12000 levels stays linear in the
        // depth.
        level.push_back(Inline::Emphasis{std::move(inner)});
        inner = std::move(level);
    }
    std::string out;
    Blocks blocks;
    blocks.push_back(para(std::move(inner)));
    run_on_new_stack(512 * 1024, [&] { out = html(blocks); });
    EXPECT_NE(out.find("deepest"), std::string::npos);
    // Only the opening is compared, 3 characters of "<p>" and 4 of "<em>". The text check above
    // covers what lies past the cap.
    EXPECT_EQ(out.substr(0, 7), "<p><em>");
}

// Emphasis and its like are walked without calls per level: what follows a nested element is
// written after its end tag, also across elements that are written by calls (links, spans).
TEST(HtmlDepth, NestedWrappersCloseInOrder) {
    // The cases cover text after a nested element, a link between wrappers with a wrapper inside
    // it, an empty wrapper, which still writes both of its tags, and three end tags in a row
    // before more text.
    const struct {
        Inlines inlines;
        const char* expected;
    } cases[] = {
        {Inlines{Inline::Emphasis{Inlines{text("a"), Inline::Strong{words("b c")}, text("d")}}, text("e")},
         "<p><em>a<strong>b c</strong>d</em>e</p>"},
        {Inlines{Inline::Strikeout{Inlines{link(Inlines{Inline::Superscript{words("x")}, text("y")}, "u"),
                                           Inline::Subscript{Inlines{}}, text("z")}}},
         "<p><del><a href=\"u\"><sup>x</sup>y</a><sub></sub>z</del></p>"},
        {Inlines{Inline::Emphasis{Inlines{Inline::Emphasis{Inlines{Inline::Emphasis{words("a")}}}}}, text("b")},
         "<p><em><em><em>a</em></em></em>b</p>"},
    };
    for (const auto& c : cases) EXPECT_EQ(html({para(c.inlines)}), c.expected);
}

TEST(HtmlDepth, DeepMixedWrappersStayBalanced) {
    // Every level holds text before and after the next one, and the kinds alternate; past the
    // nesting cap the rest is text, and every tag opened is closed.
    constexpr int kDepth = 12000;
    Inlines inner = words("deepest");
    for (int i = 0; i < kDepth; ++i) {
        Inlines content;
        content.push_back(text("x"));
        // Even rounds wrap in strong and odd ones in emphasis. The last round, 11999, is odd, so
        // the outermost element is an emphasis with a strong inside it.
        if (i % 2 == 0) {
            content.push_back(Inline::Strong{std::move(inner)});
        } else {
            content.push_back(Inline::Emphasis{std::move(inner)});
        }
        content.push_back(text("y"));
        inner = std::move(content);
    }
    Blocks blocks;
    blocks.push_back(para(std::move(inner)));
    std::string out;
    run_on_new_stack(512 * 1024, [&] { out = html(blocks); });
    // Reads the output by reference. An opening tag such as "<em>" does not match its end tag, so
    // the two can be counted apart.
    const auto count = [&](std::string_view needle) {
        std::size_t n = 0;
        for (std::size_t p = out.find(needle); p != std::string::npos; p = out.find(needle, p + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("<em>"), count("</em>"));
    EXPECT_EQ(count("<strong>"), count("</strong>"));
    EXPECT_GE(count("<em>") + count("<strong>"), kHtmlMaxNesting / 2);
    EXPECT_LT(count("<em>") + count("<strong>"), static_cast<std::size_t>(kDepth));
    // Neither "x" nor "y" occurs in a tag written here or in "deepest", so these counts are
    // exactly the texts of the 12000 levels, and none was lost or doubled past the cap.
    EXPECT_EQ(count("x"), static_cast<std::size_t>(kDepth));
    EXPECT_EQ(count("y"), static_cast<std::size_t>(kDepth));
    EXPECT_NE(out.find("deepest"), std::string::npos);
    // The last "y" belongs to the paragraph itself, the one before it to the outermost emphasis
    // and the first to the strong inside that, so the end tags come in reverse order of opening.
    EXPECT_TRUE(out.ends_with("y</strong>y</em>y</p>"));
}

}  // namespace
}  // namespace varne
