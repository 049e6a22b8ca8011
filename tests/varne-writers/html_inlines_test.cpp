// The HTML writer's inlines: escaping, links inside links, math, images, citations, spans with
// element classes, code and raw inlines, in the three dialects.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "markdown_test_support.h"
#include "varne-highlight/syntax_registry.h"
#include "varne-writers/html/html_writer.h"

namespace varne {
namespace {

using mdtest::attr;
using mdtest::image;
using mdtest::link;
using mdtest::text;
using mdtest::words;

// A Plain block adds no paragraph tags, so the result is the inlines alone. With WrapMode::None
// breaks become spaces and the 72 columns have no effect. There is no highlighter, so code stays
// in its plain form.
std::string inlines_html(const Inlines& inlines, HtmlFlavor flavor = HtmlFlavor::Html5, bool katex = false) {
    Blocks blocks;
    blocks.emplace_back(Block::Plain{inlines});
    return render_html_blocks(blocks, flavor, WrapMode::None, 72, katex, nullptr);
}

std::string one(Inline inline_, HtmlFlavor flavor = HtmlFlavor::Html5) {
    return inlines_html(Inlines{std::move(inline_)}, flavor);
}

Inline span(Inlines content, Attr a) {
    return Inline::Span{Box<Attr>(std::move(a)), std::move(content)};
}

// In running text only the angle brackets and the ampersand are escaped; quotes stay, unlike in
// attribute values. A line break also writes a line feed after its tag, and quoted text gets curly
// quote characters.
TEST(HtmlInlines, TextAndSimpleWrappers) {
    EXPECT_EQ(one(text("<a & \"b\" 'c'>")), "&lt;a &amp; \"b\" 'c'&gt;");
    EXPECT_EQ(inlines_html({Inline(Inline::Strong{words("s")}), Inline(Inline::Strikeout{words("d")}),
                            Inline(Inline::SmallCaps{words("c")}), Inline(Inline::LineBreak{}),
                            Inline(Inline::Quoted{QuoteKind::Single, words("q")}),
                            Inline(Inline::Quoted{QuoteKind::Double, words("r")})}),
              "<strong>s</strong><del>d</del><span class=\"smallcaps\">c</span><br />\n"
              "\u2018q\u2019\u201Cr\u201D");
}

// HTML does not allow an anchor inside an anchor, so the inner link loses its target and becomes a
// span that keeps its identifier.
TEST(HtmlInlines, LinkInsideALinkBecomesASpan) {
    Inlines content{text("a"), link(words("b"), "inner", attr("i")), text("c")};
    EXPECT_EQ(one(link(std::move(content), "outer", {}, "T 'x'")),
              "<a href=\"outer\" title=\"T &#39;x&#39;\">a<span id=\"i\">b</span>c</a>");
    // In an attribute value the ampersand and the double quotes of the URL are escaped.
    EXPECT_EQ(one(link(words("a"), "u?a=1&b=\"2\"", attr("", {"c"}))),
              "<a href=\"u?a=1&amp;b=&quot;2&quot;\" class=\"c\">a</a>");
}

// The two spaces in the formula come out as one. The \( and \) delimiters are written only when
// the katex flag is off.
TEST(HtmlInlines, Math) {
    const Inline formula = Inline::Math{MathKind::Inline, SmallString("x +  y<z")};
    EXPECT_EQ(one(formula), "<span class=\"math inline\">\\(x + y&lt;z\\)</span>");
    EXPECT_EQ(inlines_html({formula}, HtmlFlavor::Html5, true),
              "<span class=\"math inline\">x + y&lt;z</span>");
    // Math escapes the apostrophe, which ordinary text leaves alone.
    EXPECT_EQ(one(Inline::Math{MathKind::Display, SmallString("a'")}),
              "<span class=\"math display\">\\[a&#39;\\]</span>");
    // Spaces inside math are breakable.
    const std::string wide =
        render_html_blocks({Block::Plain{{Inline::Math{MathKind::Inline, SmallString("a b")}}}},
                           HtmlFlavor::Html5, WrapMode::Auto, 10, false, nullptr);
    // The space inside "math inline" is a literal one and cannot break. The word from "class" to
    // "\(a" takes 23 columns, more than the 10 allowed, so there is a line feed before it and
    // another at the space in the formula.
    EXPECT_EQ(wide, "<span\nclass=\"math inline\">\\(a\nb\\)</span>");
}

// With no description at all HTML5 omits alt, while both EPUB dialects write an empty one. A
// description that holds an empty text counts as present, so HTML5 writes alt="" for it.
TEST(HtmlInlines, ImagesAltTextByDialect) {
    const Inline bare = image({}, "i.png");
    EXPECT_EQ(one(bare), "<img src=\"i.png\" />");
    EXPECT_EQ(one(bare, HtmlFlavor::Epub3), "<img src=\"i.png\" alt=\"\" />");
    EXPECT_EQ(one(bare, HtmlFlavor::Epub2), "<img src=\"i.png\" alt=\"\" />");
    EXPECT_EQ(one(image(Inlines{text("")}, "i.png")), "<img src=\"i.png\" alt=\"\" />");
    // The alt text is the description without its markup, escaped as an attribute value, and the
    // width attribute turns into a style.
    EXPECT_EQ(one(image(Inlines{Inline(Inline::Emphasis{words("a \"b\"")})}, "i.png",
                        attr("", {}, {{"width", "50%"}}))),
              "<img src=\"i.png\" style=\"width:50%\" alt=\"a &quot;b&quot;\" />");
}

// The citation identifiers are joined by a space in data-cites, which EPUB 2 does not get. Inline
// code leaves double quotes unescaped, whereas code blocks escape them.
TEST(HtmlInlines, CitationsAndCode) {
    Citation a;
    a.id = "doe";
    Citation b;
    b.id = "x&y";
    const Inline cites = Inline::Citations{{a, b}, words("[@doe]")};
    EXPECT_EQ(one(cites), "<span class=\"citation\" data-cites=\"doe x&amp;y\">[@doe]</span>");
    EXPECT_EQ(one(cites, HtmlFlavor::Epub2), "<span class=\"citation\">[@doe]</span>");
    EXPECT_EQ(one(Inline::Code{Box<Attr>(attr("", {"python"})), SmallString("a<\"b\">")}),
              "<code class=\"python\">a&lt;\"b\"&gt;</code>");
    // The format name is matched by exact case: "HTML" writes nothing, "html" passes its text
    // through unescaped.
    EXPECT_EQ(one(Inline::Raw{SmallString("HTML"), SmallString("<b>")}), "");
    EXPECT_EQ(one(Inline::Raw{SmallString("html"), SmallString("<b>")}), "<b>");
}

TEST(HtmlInlines, HighlightedCode) {
    auto registry = std::make_shared<SyntaxRegistry>();
    if (!is_language_supported(*registry, "python")) GTEST_SKIP() << "no stored syntax definitions";
    // A renderer of its own is needed here because inlines_html passes no highlighter.
    auto render = [&](const Inline& code, HtmlFlavor flavor) {
        Blocks blocks;
        blocks.emplace_back(Block::Plain{Inlines{code}});
        return render_html_blocks(blocks, flavor, WrapMode::None, 72, false, registry);
    };
    // The language leads the classes, the identifier follows them.
    const Inline code = Inline::Code{Box<Attr>(attr("i", {"", "nosuchlanguage", "python", "x"}, {{"k", "v"}})), SmallString("def")};
    // The python class moves to the front from third place, the empty class is dropped, and the
    // others keep their order.
    EXPECT_EQ(render(code, HtmlFlavor::Html5),
              "<code class=\"sourceCode python nosuchlanguage x\" id=\"i\" data-k=\"v\"><span class=\"kw\">def</span></code>");
    // Without a known language the plain form stays, highlighter or not.
    const Inline plain = Inline::Code{Box<Attr>(attr("", {"numberLines"})), SmallString("def")};
    // Unlike in a code block, numberLines alone does not bring about the source form.
    EXPECT_EQ(render(plain, HtmlFlavor::Epub3), "<code class=\"numberLines\">def</code>");
}

// A lone underline class replaces the span, but with other classes left the span stays around the
// <u>. Classes such as kbd and mark become nested elements in class order, and the outermost takes
// the remaining attributes. A "class" key is merged after the listed classes.
TEST(HtmlInlines, SpansWithUnderlineAndElementClasses) {
    EXPECT_EQ(one(span(words("u"), attr("", {"underline"}))), "<u>u</u>");
    EXPECT_EQ(one(span(words("u"), attr("", {"underline", "x"}))), "<span class=\"x\"><u>u</u></span>");
    EXPECT_EQ(one(span(words("m"), attr("", {"mark"}))), "<mark>m</mark>");
    EXPECT_EQ(one(span(words("k"), attr("i", {"kbd", "y", "mark"}, {{"k", "v"}}))),
              "<kbd id=\"i\" class=\"y\" data-k=\"v\"><mark>k</mark></kbd>");
    EXPECT_EQ(one(span(words("p"), attr("", {"a"}, {{"class", "b"}}))), "<span class=\"a b\">p</span>");
}

// The soft break becomes a space and the zero character, which XML refuses, is dropped. The note
// leaves only its numbered reference, not its body. The flag adds the epub:type and role
// attributes and changes nothing else here.
TEST(HtmlInlines, XhtmlInlineTexts) {
    Inlines title{text("A"), Inline(Inline::SoftBreak{}), text("B"), text(std::string_view("\x00", 1)),
                  Inline(Inline::Note{{Block::Paragraph{words("n")}}})};
    EXPECT_EQ(render_xhtml_inlines(title, true),
              "A B<a href=\"#fn1\" class=\"footnote-ref\" id=\"fnref1\" epub:type=\"noteref\" "
              "role=\"doc-noteref\">1</a>");
    EXPECT_EQ(render_xhtml_inlines(title, false),
              "A B<a href=\"#fn1\" class=\"footnote-ref\" id=\"fnref1\">1</a>");
}

}  // namespace
}  // namespace varne
