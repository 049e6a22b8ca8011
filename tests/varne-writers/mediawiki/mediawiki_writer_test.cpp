// The MediaWiki writer: blocks, lists, inlines, links, images, tables and the wiki-markup probes.
#include <gtest/gtest.h>

#include <string>

#include "tests/varne-writers/markdown_test_support.h"
#include "tests/varne-writers/table_test_support.h"
#include "varne-writers/mediawiki/mediawiki_writer.h"

namespace varne {
namespace {

using namespace mdtest;
using tabletest::cell;
using tabletest::column;
using tabletest::row;
using tabletest::table;
using tabletest::table_block;

std::string wiki(const Blocks& blocks, WrapMode wrap = WrapMode::Auto) {
    Document doc;
    doc.blocks = blocks;
    WriterOptions options;
    options.wrap = wrap;
    return write_mediawiki(doc, options).value();
}

Inline note(Blocks blocks) { return Inline::Note{SharedBlocks(std::move(blocks))}; }

TEST(MediawikiBlocks, Rendering) {
    struct Case {
        const char* name;
        Blocks blocks;
        std::string expected;
    };
    ListAttributes at3;
    at3.start = 3;
    ListAttributes roman;
    roman.style = ListNumberStyle::LowerRoman;
    Attr numbered = attr("", {"python", "numberLines"}, {{"startFrom", "5"}});
    const Case cases[] = {
        {"raw of other formats dropped", {Block::Raw{"latex", "x"}, Block::Raw{"HTML", "y"}}, ""},
        {"separation", {para("a"), para("b"), code("c"), para("d"), code("e"), rule()},
         "a\n\nb\n\n<pre>c</pre>\nd\n\n<pre>e</pre>\n\n-----"},
        {"paragraph starting with #", {para("#x")}, "<nowiki></nowiki>#x"},
        {"wiki lists", {bullets({{plain("a")}, {plain("b"), bullets({{plain("c")}})}, {bullets({{plain("d")}})}})},
         "* a\n* b\n** c\n* ** d"},
        {"html lists", {ordered({{plain("a")}}, at3), ordered({{plain("b")}}, roman), bullets({{code("x")}})},
         "<ol start=\"3\">\n<li>a</li></ol>\n\n<ol style=\"list-style-type: lower-roman;\">\n<li>b</li></ol>\n\n"
         "<ul>\n<li><pre>x</pre></li></ul>"},
        {"empty bullet list vanishes", {para("a"), bullets({}), para("b")}, "a\n\nb"},
        // An identifier the wiki would not make of the text is an anchor opening the heading's text.
        {"header levels and anchor", {header(0, words("a b"), attr("a_b")), header(9, words("c"), attr("other"))},
         "= a b =\n\n====== <span id=\"other\"></span>c ======"},
        {"syntaxhighlight options", {code("x", numbered)},
         "<syntaxhighlight lang=\"python\" line start=\"5\">x</syntaxhighlight>"},
        {"unknown language", {code("a\rb", attr("", {"Python"}))}, "<pre class=\"Python\">ab</pre>"},
        {"definition list", {Block::DefinitionList{{DefinitionItem{{}, {{plain("x")}}}}}}, ";\n: x"},
        {"raw html block", {Block::Raw{"html", "<div align=\"center\"><img src=\"a.png\"><?x?>\na < b <p>c</p></div>"}},
         "<div align=\"center\">\na &lt; b <p>c</p></div>"},
        // Leading blanks, which the wiki takes for preformatted text, go; a line that would start
        // wiki markup is protected; inside a pre both stay.
        {"raw html lines", {Block::Raw{"html", "  <table>\n  <tr>\n    <td>x</td>\n  </tr>\n</table>\n<div>\n* y\n</div>\n<pre>\n  z\n</pre>"}},
         "<table>\n<tr>\n<td>x</td>\n</tr>\n</table>\n<div>\n<nowiki/>* y\n</div>\n<pre>\n  z\n</pre>"},
        {"division trailer", {div({plain("a")}), div({para("b")})}, "<div>\na\n</div>\n\n<div>\nb\n\n</div>"},
        {"tabindex", {div({plain("a")}, attr("", {}, {{"tabindex", "-1"}})), div({plain("b")}, attr("", {}, {{"tabindex", "0"}}))},
         "<div tabindex=\"-1\">\na\n</div>\n\n<div tabindex=\"0\">\nb\n</div>"},
    };
    for (const Case& c : cases) EXPECT_EQ(wiki(c.blocks), c.expected) << c.name;
}

TEST(MediawikiInlines, Rendering) {
    struct Case {
        const char* name;
        Inlines inlines;
        std::string expected;
    };
    Inlines spaced = {Inline::Space{}, text("a"), Inline::Space{}, text("b"), Inline::Space{}};
    Inline fig = image(words("A cat"), "cat.png", attr("", {"photo"}));
    fig.as<Inline::Image>().target->title = "fig:";
    const Case cases[] = {
        {"top-level spaces trimmed", spaced, "a b"},
        {"spaces inside emphasis kept", {Inline::Emphasis{spaced}}, "'' a b ''"},
        {"bare address", {link(words("https://x.org"), "https://x.org")}, "https://x.org"},
        {"external link", {link(words("here"), "https://x.org")}, "[https://x.org here]"},
        {"page link", {link(words("Main"), "/Main")}, "[[Main|Main]]"},
        {"page link by name", {link(words("/Main"), "/Main")}, "[[Main]]"},
        // Code in a link's text stays code, even when the text reads as the address.
        {"code page link", {link({Inline::Code{Box<Attr>(), "Main"}}, "Main")}, "[[Main|<code>Main</code>]]"},
        {"code address", {link({Inline::Code{Box<Attr>(), "https://x.org"}}, "https://x.org")},
         "[https://x.org <code><nowiki>https://x.org</nowiki></code>]"},
        {"emphasis around nothing", {text("a"), Inline::Emphasis{}, Inline::Space{}, Inline::Strong{}, text("b")}, "a b"},
        {"address that would not stand bare", {link(words("https://x.org/\u00e4"), "https://x.org/\u00e4")},
         "[https://x.org/\u00e4 <nowiki>https://x.org/\u00e4</nowiki>]"},
        {"code in link text", {link({text("the"), Inline::Space{}, Inline::Code{Box<Attr>(), "opt"}}, "https://x.org")},
         "[https://x.org the <code>opt</code>]"},
        {"figure image", {fig}, "[[File:cat.png|thumb|none|class=photo|alt=A cat|A cat]]"},
        {"image width", {image({}, "a.png", attr("", {}, {{"width", "2in"}}))}, "[[File:a.png|192px]]"},
        // A picture the wiki holds no file for: its description, and its address as text.
        {"absolute image", {image({}, "https://x.org/a.png")}, "<nowiki>https://x.org/a.png</nowiki>"},
        {"absolute image with text", {image(words("A cat"), "https://x.org/a.png")},
         "A cat (<nowiki>https://x.org/a.png</nowiki>)"},
        {"footnote", {text("a"), note({para("n")})}, "a<ref>n</ref>\n\n<references />"},
        {"math", {Inline::Math{MathKind::Display, "x^2"}}, "<math display=\"block\">x^2</math>"},
        // Relative addresses become page names the wiki takes, or text when there is none.
        {"sibling document", {link(words("the guide"), "./INSTALL.md")}, "[[INSTALL.md|the guide]]"},
        {"escaped space", {link(words("t"), "./a%20b.md#Part%201")}, "[[a b.md#Part 1|t]]"},
        {"fragment only", {link(words("t"), "#usage")}, "[[#usage|t]]"},
        {"namespace-like name", {link(words("t"), "Category:X")}, "[[:Category:X|t]]"},
        {"parent folder", {link(words("t"), "../x.md")}, "t (../x.md)"},
        {"unknown scheme", {link(words("URL:http://e.org/"), "URL:http://e.org/")}, "<nowiki>URL:http://e.org/</nowiki>"},
        {"title characters", {link(words("t"), "a%7Bb")}, "t (a%7Bb)"},
        {"linked image", {link({image(words("logo"), "doc/logo.svg")}, "https://x.org")},
         "[[File:doc/logo.svg|link=https://x.org|logo]]"},
        {"linked image to a page", {link({image({}, "./a.png")}, "./b.md#c")}, "[[File:a.png|link=b.md#c]]"},
        {"image in this folder", {image({}, "./img/a.png")}, "[[File:img/a.png]]"},
        {"image of no file name", {image({}, "../a.png")}, "../a.png"},
        // Raw HTML keeps the tags a wiki page may hold; the wiki would show others as text.
        {"raw anchor dropped", {text("a"), Inline::Raw{"html", "<a name=\"x\" />"}, text("b")}, "ab"},
        {"raw tags kept", {Inline::Raw{"html", "<b>"}, text("x"), Inline::Raw{"html", "</b>"}}, "<b>x</b>"},
        {"raw comment kept", {Inline::Raw{"html", "<!-- c -->"}}, "<!-- c -->"},
        {"tabindex", {Inline::Span{Box<Attr>(attr("", {}, {{"tabindex", "2"}})), words("x")}}, "<span tabindex=\"2\">x</span>"},
        {"raw text protected", {Inline::Raw{"html", "<td>RFC 1 [[x]]</td>"}}, "<td><nowiki>RFC 1 [[x]]</nowiki></td>"},
        // A word made of a known scheme and a colon reads as an address; other colons stay.
        {"address-like words", {text("about:blank"), Inline::Space{}, text("note:"), Inline::Space{}, text("a:b")},
         "<nowiki>about:blank</nowiki> note: a:b"},
    };
    for (const Case& c : cases) EXPECT_EQ(wiki({plain(c.inlines)}), c.expected) << c.name;

    EXPECT_EQ(wiki({para({text("a"), Inline::SoftBreak{}, text("b")})}, WrapMode::Preserve), "a\nb");
    DefinitionItem term{{text("a:b")}, {}};
    EXPECT_EQ(wiki({Block::DefinitionList{{term}}}), "; a<nowiki>:</nowiki>b");
    // A line break inside a heading or a wiki list item stays on its line, which would otherwise
    // end the heading or the item; an "=" of a heading's text would end the heading there.
    EXPECT_EQ(wiki({header(1, {text("a"), Inline::LineBreak{}, text("b"), Inline::SoftBreak{}, text("c =")})},
                   WrapMode::Preserve),
              "= a<br />b c &#61; =");
    EXPECT_EQ(wiki({header(2, {Inline::Code{Attr{}, SmallString("--c=x")}, text(",")})}), "== <code>--c&#61;x</code>, ==");
    EXPECT_EQ(wiki({para({text("a = b")})}), "a = b");
    EXPECT_EQ(wiki({bullets({{plain({text("a"), Inline::LineBreak{}, text("b")})}, {plain("c")}})}), "* a<br />b\n* c");
}

TEST(MediawikiTables, Rendering) {
    Table t = table({column(), column(Alignment::Right)}, {row({"a", "b"})}, {row({"1", "2"})});
    EXPECT_EQ(wiki({table_block(t)}),
              "{| class=\"wikitable\"\n|-\n! a\n! style=\"text-align: right;\"| b\n|-\n| 1\n"
              "| style=\"text-align: right;\"| 2\n|}");
    Table spans = table({column(), column()}, {}, {row(std::vector<Cell>{cell("x", 2, 1), cell("")}), row({"y"})});
    EXPECT_EQ(wiki({table_block(spans)}), "{| class=\"wikitable\"\n|-\n| rowspan=\"2\"| x\n|\n|-\n| y\n|}");
}

// Text that the wiki would read as markup stays text: templates, links, formatting, signatures,
// magic words, rules and table syntax in cells; code and TeX holding their own closing tags.
TEST(MediawikiSafety, WikiMarkupProbes) {
    const char* probes[] = {"{{Template}}", "{{#invoke:x|y}}", "[[Category:X]]", "''x''", "'''b'''",
                            "~~~~", "__NOTOC__", "----", "[https://e.org x]", "a||b", "a!!b", "|}", "{|",
                            "http://", "RFC", "ISBN", "rfc"};
    for (const char* p : probes) {
        const std::string out = wiki({para({text("t"), Inline::Space{}, text(p)})});
        EXPECT_EQ(out, std::string("t <nowiki>") + p + "</nowiki>") << p;
    }
    // Line starts after a line break and in table cells.
    EXPECT_EQ(wiki({para({text("a"), Inline::LineBreak{}, text("* b")})}), "a<br />\n<nowiki/>* b");
    Table t = table({column()}, {}, {row({"!x"})});
    EXPECT_EQ(wiki({table_block(t)}), "{| class=\"wikitable\"\n|-\n| <nowiki></nowiki>!x\n|}");
    EXPECT_EQ(wiki({para({Inline::Code{Box<Attr>(), "''x'' {{y}}"}})}), "<code><nowiki>''x'' {{y}}</nowiki></code>");
    EXPECT_EQ(wiki({code("</syntaxhighlight>{{x}}", attr("", {"python"}))}),
              "<pre class=\"python\">&lt;/syntaxhighlight&gt;{{x}}</pre>");
    EXPECT_EQ(wiki({plain({Inline::Math{MathKind::Inline, "x</math>{{y}}"}})}),
              "<code><nowiki>x&lt;/math&gt;{{y}}</nowiki></code>");
    EXPECT_EQ(wiki({plain({link(words("t"), "https://e.org/a]b|{{d}}")})}), "[https://e.org/a%5Db%7C%7B%7Bd%7D%7D t]");
}

}  // namespace
}  // namespace varne
