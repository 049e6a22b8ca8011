// EPUB output through the C interface: the three output names, the version each writes, images
// from the resource directory, and links between chapters.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "epub_test_support.h"
#include "tests/capi/convert_support.h"

namespace varne {
namespace {

using namespace epubtest;

Package convert(std::string_view input, const char* to, const char* resource_root = nullptr,
                const char* from = "markdown") {
    ConvertOptions options{};
    options.from = from;
    options.to = to;
    options.standalone = 1;
    options.resource_root = resource_root;
    const testing_support::Converted c = testing_support::convert_with(input, options);
    EXPECT_EQ(c.status, VARNE_STATUS_OK) << c.error;
    Package package;
    Result<std::vector<ZipEntry>> entries = parse_zip_archive(c.text);
    EXPECT_TRUE(entries);
    if (entries) package.entries = std::move(entries).value();
    return package;
}

TEST(EpubConversion, OutputNamesAndVersions) {
    const std::string input = "---\ntitle: Book\n---\n\n# One\n\nSee [two](#two).\n\n# Two\n\nBack to [one](#one).\n";
    for (const char* to : {"epub", "epub3", "epub2"}) {
        const Package p = convert(input, to);
        ASSERT_FALSE(p.entries.empty()) << to;
        EXPECT_EQ(p.entries[0].name, "mimetype");
        const bool three = std::string_view(to) != "epub2";
        EXPECT_NE(p.text("EPUB/content.opf").find(three ? "version=\"3.0\"" : "version=\"2.0\""), std::string::npos)
            << to;
        EXPECT_NE(p.text("EPUB/text/ch001.xhtml").find("href=\"ch002.xhtml#two\""), std::string::npos) << to;
        EXPECT_NE(p.text("EPUB/text/ch002.xhtml").find("href=\"ch001.xhtml#one\""), std::string::npos) << to;
        EXPECT_NE(p.text("EPUB/text/title_page.xhtml").find("<h1 class=\"title\">Book</h1>"), std::string::npos);
    }
}

TEST(EpubConversion, ImagesFromTheResourceDirectory) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "varne-epub-images";
    std::filesystem::create_directories(dir);
    {
        std::ofstream f(dir / "pic.png", std::ios::binary);
        f << "\x89PNG\r\n\x1A\n";
    }
    const Package p = convert("![a picture](pic.png)\n\n![gone](missing.png)\n", "epub3", dir.c_str());
    std::filesystem::remove_all(dir);
    EXPECT_TRUE(p.has("EPUB/media/file0.png"));
    const std::string ch = p.text("EPUB/text/ch001.xhtml");
    EXPECT_NE(ch.find("src=\"../media/file0.png\""), std::string::npos);
    EXPECT_NE(p.text("EPUB/content.opf").find("href=\"media/file0.png\" media-type=\"image/png\""), std::string::npos);
}

// A page whose elements carry event handlers is declared "scripted" in EPUB 3, whichever page it
// is and only that page; a name the writer prefixes with "data-" is no handler. EPUB 2 has no
// scripting: the handlers are left out and the text stays.
TEST(EpubConversion, EventHandlersMakeTheirPageScripted) {
    const std::string input = "---\ntitle: A [t]{onclick=\"f()\"} title\n---\n\n# One [h]{onmouseover=\"g()\"}\n\n"
                              "# Two\n\n[x]{onfoo=\"a\"} on=\"x\" <!-- onclick=\"no\" -->\n\n"
                              "# Three\n\n::: {onload=\"b()\"}\nkept text\n:::\n";
    const std::string opf = convert(input, "epub3").text("EPUB/content.opf");
    const auto item = [&](std::string_view href) {
        const std::size_t at = opf.find(std::string("href=\"") + std::string(href) + "\"");
        return at == std::string::npos ? std::string() : opf.substr(at, opf.find("/>", at) - at);
    };
    EXPECT_NE(item("nav.xhtml").find("properties=\"nav scripted\""), std::string::npos) << opf;
    EXPECT_NE(item("text/title_page.xhtml").find("properties=\"scripted\""), std::string::npos) << opf;
    EXPECT_NE(item("text/ch001.xhtml").find("properties=\"scripted\""), std::string::npos) << opf;
    EXPECT_EQ(item("text/ch002.xhtml").find("properties"), std::string::npos) << opf;
    EXPECT_NE(item("text/ch003.xhtml").find("properties=\"scripted\""), std::string::npos) << opf;

    const Package two = convert(input, "epub2");
    EXPECT_EQ(two.text("EPUB/content.opf").find("scripted"), std::string::npos);
    const std::string ch3 = two.text("EPUB/text/ch003.xhtml");
    EXPECT_EQ(ch3.find("onload"), std::string::npos) << ch3;
    EXPECT_NE(ch3.find("kept text"), std::string::npos) << ch3;
}

// XHTML 1.1 identifiers are XML names: in EPUB 2 one that starts with a digit gets a "_" in
// front, the links and the table of contents follow it; EPUB 3 (HTML) keeps it as it is.
TEST(EpubConversion, Epub2IdentifiersAreXmlNames) {
    const std::string input = "# Setup {#1-setup}\n\nSee [access](#2-access) and [setup](#1-setup).\n\n"
                              "# Access {#2-access}\n\nAn [anchor]{#x/y} and [it](#x/y).\n\n# More {#_2-access}\n";
    const Package two = convert(input, "epub2");
    const std::string ch1 = two.text("EPUB/text/ch001.xhtml");
    EXPECT_NE(ch1.find("id=\"_1-setup\""), std::string::npos) << ch1;
    EXPECT_NE(ch1.find("href=\"ch002.xhtml#_2-access-1\""), std::string::npos) << ch1;
    EXPECT_NE(ch1.find("href=\"ch001.xhtml#_1-setup\""), std::string::npos) << ch1;
    const std::string ch2 = two.text("EPUB/text/ch002.xhtml");
    EXPECT_NE(ch2.find("id=\"x_y\""), std::string::npos) << ch2;
    EXPECT_NE(ch2.find("href=\"ch002.xhtml#x_y\""), std::string::npos) << ch2;
    // The heading that already had the name keeps it.
    EXPECT_NE(two.text("EPUB/text/ch003.xhtml").find("id=\"_2-access\""), std::string::npos);
    EXPECT_NE(two.text("EPUB/toc.ncx").find("src=\"text/ch002.xhtml#_2-access-1\""), std::string::npos);

    const std::string three = convert(input, "epub3").text("EPUB/text/ch001.xhtml");
    EXPECT_NE(three.find("id=\"1-setup\""), std::string::npos) << three;
    EXPECT_NE(three.find("href=\"ch002.xhtml#2-access\""), std::string::npos) << three;
}

// Anchors that raw HTML defines (an "a" with a name or an id, a division with an id) are link
// targets like the elements of the tree: links name the chapter that holds them.
TEST(EpubConversion, AnchorsInRawHtmlAreLinkTargets) {
    const std::string input = "# One\n\nSee [opts](#opts), [later](#later), <a href=\"#box\">box</a>, "
                              "[dotted](#v1.2).\n\n"
                              "# Two\n\n#### <a name=\"opts\"></a> Options\n\n<a id=\"later\"></a>\n\n"
                              "<div id=\"box\">\n\nboxed <a href=\"#later\" title=\"a &amp; b\">up</a>\n\n</div>\n\n"
                              "A <a id=\"v1.2\"></a> version. <p><a href=\"#nowhere\">x</a></p>\n";
    for (const char* to : {"epub3", "epub2"}) {
        const Package p = convert(input, to);
        const std::string ch1 = p.text("EPUB/text/ch001.xhtml");
        const std::string ch2 = p.text("EPUB/text/ch002.xhtml");
        // Links in raw HTML as well.
        EXPECT_NE(ch2.find("<a href=\"ch002.xhtml#later\" title=\"a &amp; b\">up</a>"), std::string::npos) << to << ch2;
        EXPECT_NE(ch2.find("<a href=\"#nowhere\">x</a>"), std::string::npos) << to << ch2;
        for (const char* id : {"opts", "later", "box"}) {
            EXPECT_NE(ch1.find(std::string("href=\"ch002.xhtml#") + id + "\""), std::string::npos) << to << id << ch1;
            EXPECT_NE(ch2.find(std::string("id=\"") + id + "\""), std::string::npos) << to << id << ch2;
        }
        EXPECT_NE(ch2.find("<a id=\"opts\"></a>"), std::string::npos) << to << ch2;
        EXPECT_EQ(ch2.find("<a name="), std::string::npos) << to << ch2;
    }
    // An HTML identifier need not be an XML name.
    const Package three = convert(input, "epub3");
    EXPECT_NE(three.text("EPUB/text/ch001.xhtml").find("href=\"ch002.xhtml#v1.2\""), std::string::npos);
    EXPECT_NE(three.text("EPUB/text/ch002.xhtml").find("<a id=\"v1.2\"></a>"), std::string::npos);
}

// A link to a place in the book names the chapter that holds it, one to a packaged picture its
// copy, and one with a scheme stays as written. A link to a file the book does not carry (an
// address without a scheme that is no fragment) could lead nowhere, and epubcheck refuses the
// book: it becomes a span of its content that keeps the address in its title, in the tree and in
// raw HTML alike; reading the book back gives every address.
TEST(EpubConversion, LinksLeadIntoTheBookOrOut) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "varne-epub-local-links";
    std::filesystem::create_directories(dir);
    {
        std::ofstream f(dir / "pic.png", std::ios::binary);
        f << "\x89PNG\r\n\x1A\n";
    }
    const std::string input =
        "# One\n\nGo [two](ch002.xhtml), [rel](docs/a.md), <a href=\"notes.html\">raw</a>, [abs](https://e.org/x).\n\n"
        "[lic](LICENSE) [doc](docs/a.md#x \"Doc\"){#kept .c} [root](/abs.md) [net](//host/x) [up](#kept) [two](#two) "
        "[mail](mailto:a@e.org) <a href=\"NOTES\" title=\"t\">n</a> [![badge](pic.png)](pic.png) "
        "<a href=\"pic.png\">see</a> [none](ch003.xhtml)[^n]\n\n"
        "<a href=\"a b.html#x#y\">sp</a> <a href=\"ftp://h/x\">ftp</a> <a href=\"#two\">in</a>\n\n"
        "<p>A <a href=\"x.md\"><em>block</em></a> and <a href=\"https://e.org/y\">web</a>.</p>\n\n"
        "[^n]: See [the guide](guide.md).\n\n# Two {#two}\n\nEnd.\n";
    for (const char* to : {"epub3", "epub2"}) {
        const Package p = convert(input, to, dir.c_str());
        const std::string ch = p.text("EPUB/text/ch001.xhtml");
        for (const char* part :
             {"Go <a href=\"ch002.xhtml\">two</a>, <span title=\"docs/a.md\">rel</span>, "
              "<span title=\"notes.html\">raw</span>, <a href=\"https://e.org/x\">abs</a>.",
              "<span title=\"LICENSE\">lic</span> "
              "<span id=\"kept\" class=\"c\" title=\"docs/a.md#x (Doc)\">doc</span> "
              "<span title=\"/abs.md\">root</span> <span title=\"//host/x\">net</span> "
              "<a href=\"ch001.xhtml#kept\">up</a> <a href=\"ch002.xhtml#two\">two</a> "
              "<a href=\"mailto:a@e.org\">mail</a> <span title=\"NOTES (t)\">n</span> "
              "<a href=\"../media/file0.png\"><img src=\"../media/file0.png\"",
              // The book has no third chapter.
              "<a href=\"../media/file0.png\">see</a> <span title=\"ch003.xhtml\">none</span>",
              "<span title=\"guide.md\">the guide</span>",
              "<span title=\"a b.html#x#y\">sp</span> <a href=\"ftp://h/x\">ftp</a> "
              "<a href=\"ch002.xhtml#two\">in</a>",
              "A <span title=\"x.md\"><em>block</em></span> and <a href=\"https://e.org/y\">web</a>."})
            EXPECT_NE(ch.find(part), std::string::npos) << to << "\n" << part << "\n" << ch;
    }
    std::filesystem::remove_all(dir);

    ConvertOptions options{};
    options.from = "markdown";
    options.to = "epub";
    const testing_support::Converted book = testing_support::convert_with(input, options);
    ASSERT_EQ(book.status, VARNE_STATUS_OK) << book.error;
    const testing_support::Converted back = testing_support::convert(book.text, "epub", "html");
    ASSERT_EQ(back.status, VARNE_STATUS_OK) << back.error;
    for (const char* address : {"title=\"docs/a.md\"", "href=\"https://e.org/x\"", "title=\"LICENSE\"",
                                "title=\"//host/x\"", "title=\"guide.md\"", "title=\"notes.html\""})
        EXPECT_NE(back.text.find(address), std::string::npos) << address << "\n" << back.text;
}

// Raw HTML goes on the page, or becomes its text, in the form the EPUB version takes, after the
// input was read as `from`.
struct RawHtmlCase {
    const char* from;
    const char* to;
    std::string input;
    std::vector<std::string> present;
    std::vector<std::string> absent;
};

void check_first_chapter(const RawHtmlCase& c) {
    const Package p = convert(c.input, c.to, nullptr, c.from);
    const std::string ch = p.text("EPUB/text/ch001.xhtml");
    for (const std::string& part : c.present)
        EXPECT_NE(ch.find(part), std::string::npos) << c.to << " " << c.input << "\n" << part << "\n" << ch;
    for (const std::string& part : c.absent)
        EXPECT_EQ(ch.find(part), std::string::npos) << c.to << " " << c.input << "\n" << part << "\n" << ch;
}

// A reader that splits raw HTML at its tags (or a block of it at blank lines) leaves an SVG
// drawing, a script or a style in pieces: the pieces are read as one, and a drawing stays without
// its scripts and styles. EPUB 2 has no drawings in its pages: the drawing's text stays, never a script's.
TEST(EpubConversion, DrawingsSplitByTheReaderStay) {
    const std::string drawing =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"><circle cx=\"5\" cy=\"5\" r=\"4\"/></svg>";
    const std::string kept =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"><circle cx=\"5\" cy=\"5\" r=\"4\" /></svg>";
    const std::string unsafe = "A <svg viewBox=\"0 0 2 2\"><script>alert(1)</script><style>rect{fill:red}</style>"
                               "<text x=\"0\">a &lt; b</text></svg> z\n";
    const RawHtmlCase cases[] = {
        {"gfm", "epub3", "Inline " + drawing + " end\n", {"<p>Inline " + kept + " end</p>"}, {}},
        {"gfm", "epub3", unsafe,
         {"<p>A <svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 2 2\"><text x=\"0\">a &lt; b</text></svg> z</p>"},
         {"alert", "rect{"}},
        {"gfm", "epub2", unsafe, {"<p>A a &lt; b z</p>"}, {"<svg", "alert", "rect{"}},
        {"markdown", "epub3", "<p>Inline " + drawing + " end</p>\n", {"<p>\nInline " + kept + " end\n</p>"}, {}},
        {"gfm", "epub3", "<svg viewBox=\"0 0 2 2\">\n\n<script>alert(1)</script>\n\n<rect width=\"1\"/>\n</svg>\n",
         {"<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 2 2\">", "<rect width=\"1\" />\n</svg>"},
         {"alert"}},
        // A script or a style split the same way goes with its content, in both kinds of page.
        {"gfm", "epub3", "a <script>var x;</script> b <style>p{}</style> c\n", {"<p>a b c</p>"}, {"var x", "p{}"}},
        {"gfm", "epub2", "a <script>var x;</script> b <style>p{}</style> c\n", {"<p>a b c</p>"}, {"var x", "p{}"}},
        // Markup inside that is no part of a drawing leaves the pieces as they are.
        {"gfm", "epub3", "A <svg viewBox=\"0 0 2 2\"><rect width=\"1\"> *x* </svg> z\n", {"<p>A <em>x</em> z</p>"},
         {"<svg"}},
    };
    for (const RawHtmlCase& c : cases) check_first_chapter(c);
    const Package p = convert("Inline " + drawing + " end\n", "epub3", nullptr, "gfm");
    EXPECT_NE(p.text("EPUB/content.opf").find("href=\"text/ch001.xhtml\" media-type=\"application/xhtml+xml\" "
                                              "properties=\"svg\""),
              std::string::npos);
}

// A reader that splits raw HTML at its tags gives start and end tags apart, with the text and
// blocks between them read as Markdown. A pair stays where its element may stand and holds what
// it may hold; otherwise its tags go and what lies between stays in its place. So an item or a
// definition stays only in its list, a row only in its table, a paragraph holds only text.
TEST(EpubConversion, RawHtmlPairsStayWhereTheirElementsMay) {
    const RawHtmlCase cases[] = {
        {"markdown", "epub3", "# R\n\n<dl><dt>T</dt><dd>D</dd></dl>\n\n<p>para <em>e</em></p>\n",
         {"<dl>\n<dt>\nT\n</dt>\n<dd>\nD\n</dd>\n</dl>", "<p>\npara <em>e</em>\n</p>"},
         {}},
        {"markdown", "epub2", "<ul>\n<li>one</li>\n<li>\n\n*two*\n\n</li>\n</ul>\n",
         {"<ul>\n<li>\none\n</li>\n<li>\n<p><em>two</em></p>\n</li>\n</ul>"},
         {}},
        {"markdown", "epub3", "<table>\n<tr>\n<td>\n\n**cell**\n\n</td>\n</tr>\n</table>\n",
         {"<table>\n<tr>\n<td>\n<p><strong>cell</strong></p>\n</td>\n</tr>\n</table>"},
         {}},
        // Parts without their whole, and a whole holding what it may not.
        {"markdown", "epub3", "<dd>alone</dd>\n\n<li>item</li>\n\n<div>\n<li>x</li>\n</div>\n",
         {"alone\nitem\n<div>\nx\n</div>"},
         {"<dd>", "<li>"}},
        {"gfm", "epub3", "<li>item</li>\n\n<dd>alone</dd>\n", {"item\nalone"}, {"<dd>", "<li>"}},
        {"markdown", "epub3", "<table>\n<tr><td>a</td></tr>\nstray\n</table>\n", {"a\nstray"}, {"<table", "<td"}},
        {"markdown", "epub3", "<p>\n\nA paragraph.\n\n</p>\n", {"<p>A paragraph.</p>"}, {"<p>\n"}},
        // An EPUB 2 quotation holds blocks only; an EPUB 3 one text as well.
        {"markdown", "epub2", "<blockquote>\nquoted\n</blockquote>\n\n<blockquote>\n\nparagraph\n\n</blockquote>\n",
         {"quoted\n<blockquote>\n<p>paragraph</p>\n</blockquote>"},
         {"<blockquote>\nquoted"}},
        {"markdown", "epub3", "<blockquote>\nquoted\n</blockquote>\n", {"<blockquote>\nquoted\n</blockquote>"}, {}},
    };
    for (const RawHtmlCase& c : cases) check_first_chapter(c);
}

// The attributes of raw HTML are treated as those of the tree: one that may not stand on its
// element keeps its value under a "data-" name in EPUB 3 and goes in EPUB 2, where XHTML 1.1 has
// it there it stays, and an ARIA reference to an identifier the page lacks is kept aside. What
// could run or restyle the page never stays. A picture that is not packaged shows its description.
TEST(EpubConversion, RawAttributesAndPicturesAsInTheTree) {
    const std::string table = "<table width=\"50%\" aria-describedby=\"nope\"><tr><td width=\"3\" "
                              "aria-controls=\"c1\" id=\"c1\" onclick=\"x()\" style=\"color:red\">x</td></tr></table>\n\n";
    const RawHtmlCase cases[] = {
        {"gfm", "epub3", table,
         {"<table data-width=\"50%\" data-aria-describedby=\"nope\"><tr><td data-width=\"3\" aria-controls=\"c1\" "
          "id=\"c1\">x</td></tr></table>"},
         {"onclick", "style="}},
        {"gfm", "epub2", table, {"<table width=\"50%\"><tr><td id=\"c1\">x</td></tr></table>"}, {"aria", "data-"}},
        {"markdown", "epub3", "<p align=\"center\">\n<em width=\"3\" aria-labelledby=\"c\" id=\"c\">s</em>\n</p>\n",
         {"<p data-align=\"center\">", "<em data-width=\"3\" aria-labelledby=\"c\" id=\"c\">s</em>"},
         {}},
        {"gfm", "epub3", "A <img src=\"q.png\" alt=\"the q\" width=\"9\"> and <img src=\"r.png\" id=\"r\" class=\"k\">.\n",
         {"<p>A <span>the q</span> and <span id=\"r\" class=\"k\">r.png</span>.</p>"},
         {"<img"}},
        {"gfm", "epub2", "<details><summary><img src=\"s.png\" alt=\"Shot\"> more</summary></details>\n",
         {"Shot more"},
         {"<img", "<details"}},
        {"gfm", "epub3", "<a href=\"LICENSE\"><img src=\"https://e.org/b.svg\" alt=\"License\"></a>\n",
         {"<span title=\"LICENSE\"><span>License</span></span>"},
         {"<a "}},
    };
    for (const RawHtmlCase& c : cases) check_first_chapter(c);
}

// Raw HTML anchors stay link targets whatever they are named: in EPUB 2 an identifier or anchor
// name that is no XML name becomes one and the links follow it, and an anchor with both a name
// and another identifier keeps the name on an empty span just before it.
TEST(EpubConversion, RawAnchorNamesStayLinkTargets) {
    const std::string input = "# One\n\nSee [v](#12.2), [n](#3x), [both](#nm), [id](#other) and "
                              "<a href=\"#12.2\">raw</a>.\n\n# Two\n\n<a id=\"12.2\"></a>\n\n"
                              "<a name=\"3x\"></a> <a name=\"nm\" id=\"other\">x</a>\n";
    const Package two = convert(input, "epub2");
    const std::string two1 = two.text("EPUB/text/ch001.xhtml");
    const std::string two2 = two.text("EPUB/text/ch002.xhtml");
    for (const char* part : {"<a href=\"ch002.xhtml#_12.2\">v</a>", "<a href=\"ch002.xhtml#_3x\">n</a>",
                             "<a href=\"ch002.xhtml#nm\">both</a>", "<a href=\"ch002.xhtml#other\">id</a>",
                             "<a href=\"ch002.xhtml#_12.2\">raw</a>"})
        EXPECT_NE(two1.find(part), std::string::npos) << part << "\n" << two1;
    for (const char* part :
         {"<a id=\"_12.2\"></a>", "<a id=\"_3x\"></a>", "<span id=\"nm\"></span><a id=\"other\">x</a>"})
        EXPECT_NE(two2.find(part), std::string::npos) << part << "\n" << two2;

    const Package three = convert(input, "epub3");
    EXPECT_NE(three.text("EPUB/text/ch001.xhtml").find("<a href=\"ch002.xhtml#12.2\">raw</a>"), std::string::npos);
    EXPECT_NE(three.text("EPUB/text/ch002.xhtml").find("<span id=\"nm\"></span><a id=\"other\">x</a>"),
              std::string::npos);
}

// A page defines each identifier once: raw HTML leaves out one that an element of the tree or
// earlier raw HTML on the same page has, and links reach that element. Another page may repeat
// it; there the element of the tree decides where links go.
TEST(EpubConversion, RawHtmlRepeatsNoIdentifierOfItsPage) {
    const std::string input = "# Intro\n\n<a id=\"overview\"></a>\n\n## Overview\n\nText <a id=\"twice\"></a> and "
                              "<a id=\"twice\">again</a>, <a id=\"sp\"></a><span id=\"sp\">here</span> and "
                              "<a id=\"two\">early</a>.\n\n[up](#overview) [t](#twice) [s](#sp) [2](#two)\n\n"
                              "# Two\n\nEnd.\n";
    for (const char* to : {"epub3", "epub2"}) {
        const Package p = convert(input, to);
        const std::string ch1 = p.text("EPUB/text/ch001.xhtml");
        EXPECT_EQ(count(ch1, "id=\"overview\""), 1u) << to << ch1;
        EXPECT_NE(ch1.find(std::string(std::string_view(to) == "epub3" ? "<section" : "<div") + " id=\"overview\""),
                  std::string::npos)
            << to << ch1;
        for (const char* part : {"<a id=\"twice\"></a> and <a>again</a>", "<a></a><span id=\"sp\">here</span>",
                                 "<a id=\"two\">early</a>", "href=\"ch001.xhtml#overview\"",
                                 "href=\"ch001.xhtml#twice\"", "href=\"ch001.xhtml#sp\"", "href=\"ch002.xhtml#two\""})
            EXPECT_NE(ch1.find(part), std::string::npos) << to << part << ch1;
    }
}

// Nor does raw HTML repeat an identifier that the renderer writes on the page itself: those of
// its notes, of its notes section and of highlighted code and its lines. Numbers beyond the
// page's notes and code blocks are free.
TEST(EpubConversion, RawHtmlRepeatsNoIdentifierTheRendererWrites) {
    const std::string input = "Text[^1] <a id=\"fn1\"></a><a id=\"fnref1\"></a><a id=\"fn2\"></a>"
                              "<a id=\"footnotes\"></a><a id=\"cb1\"></a><a id=\"cb1-1\"></a>"
                              "<a id=\"cb2\"></a>\n\n```python\nx = 1\n```\n\n[^1]: A note.\n";
    for (const char* to : {"epub3", "epub2"}) {
        const std::string ch = convert(input, to).text("EPUB/text/ch001.xhtml");
        const bool three = std::string_view(to) == "epub3";
        for (const char* id : {"fn1", "fnref1", "cb1", "cb1-1", "footnotes"})
            EXPECT_EQ(count(ch, std::string("id=\"") + id + "\""), 1u) << to << id << ch;
        EXPECT_NE(ch.find(three ? "<section id=\"footnotes\"" : "<a id=\"footnotes\"></a>"), std::string::npos)
            << to << ch;
        EXPECT_NE(ch.find("<a id=\"fn2\"></a>"), std::string::npos) << to << ch;
        EXPECT_NE(ch.find("<a id=\"cb2\"></a>"), std::string::npos) << to << ch;
    }
}

}  // namespace
}  // namespace varne
