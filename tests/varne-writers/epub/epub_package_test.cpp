// The EPUB package as a whole, through the writer's internal entry: entry list and order, the
// package directory, title and cover pages, chapter files, highlighting CSS, links between
// chapters, settings the C interface cannot reach, and deep input.
#include <string>
#include <vector>

#include "epub_test_support.h"
#include "varne-writers/epub/epub_writer.h"
#include "varne-highlight/highlight_output.h"
#include "varne-highlight/syntax_registry.h"
#include "varne-highlight/theme.h"

namespace varne {
namespace {

using namespace epubtest;

// A PNG header of the given size (signature and IHDR).
Bytes png(std::uint32_t w, std::uint32_t h) {
    Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    // Width and height go in big-endian, high byte first, which is how PNG stores them: 600 is
    // 0x258 and becomes 00 00 02 58. Tests that read a size back, such as the cover page, depend
    // on this order.
    for (std::uint32_t v : {w, h})
        for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(v >> shift));
    // The first five values complete the 13 bytes of header data announced above (four for the
    // width, four for the height, then these). The last four zeros only hold the place of the
    // chunk checksum, and no pixel data follows, so the result serves code that reads type and
    // size, not code that decodes a picture.
    b.insert(b.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});
    return b;
}

// Takes the characters without a terminating zero. A literal passed here ends at its first zero
// byte, so binary data needs a byte list as in png().
Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// With no blocks there is no chapter file, but the title page and a stylesheet are still written.
// The whole list is compared, so a new, missing or moved entry fails here; the counts and offsets
// in later tests build on these eight entries.
TEST(EpubPackage, EmptyDocumentEntries) {
    const Package p = build(Document{});
    EXPECT_EQ(p.names(), (std::vector<std::string>{"mimetype", "META-INF/container.xml",
                                                   "META-INF/com.apple.ibooks.display-options.xml",
                                                   "EPUB/content.opf", "EPUB/toc.ncx", "EPUB/nav.xhtml",
                                                   "EPUB/text/title_page.xhtml", "EPUB/styles/stylesheet1.css"}));
    // An exact comparison, unlike the searches below: a trailing newline in the mimetype entry
    // would fail.
    EXPECT_EQ(p.text("mimetype"), "application/epub+zip");
    EXPECT_NE(p.text("EPUB/text/title_page.xhtml")
                  .find("<body epub:type=\"frontmatter\">\n<section epub:type=\"titlepage\" class=\"titlepage\">\n"
                        "</section>\n</body>"),
              std::string::npos);
    EXPECT_NE(p.text("META-INF/container.xml")
                  .find("<rootfile full-path=\"EPUB/content.opf\" media-type=\"application/oebps-package+xml\" />"),
              std::string::npos);

    // The second argument false asks for EPUB 2, where the title page has a plain div and no
    // epub:type attributes.
    const Package p2 = build(Document{}, false);
    EXPECT_NE(p2.text("EPUB/text/title_page.xhtml").find("<body>\n<div class=\"titlepage\"></div>\n</body>"),
              std::string::npos);
    EXPECT_NE(p2.text("EPUB/content.opf").find("version=\"2.0\""), std::string::npos);
}

TEST(EpubPackage, MimetypeIsFirstAndStored) {
    // Calls the writer directly because the raw archive bytes matter here, not the unpacked
    // entries.
    const Result<Bytes> bytes = build_epub_package(doc({para("x")}), options_with({}), true);
    ASSERT_TRUE(bytes);
    const Bytes& b = bytes.value();
    // 58 is 30 bytes of fixed ZIP header, 8 of name and 20 of content. The assertion stops the
    // test before the reads below could run past the end. Since the content must start right after
    // the name, an extra field in this header would also fail the comparison.
    ASSERT_GT(b.size(), 58u);
    // Local header: method (offset 8) 0, name "mimetype" at 30, then the 20 bytes uncompressed.
    EXPECT_EQ(b[8], 0);
    EXPECT_EQ(std::string(b.begin() + 30, b.begin() + 58), "mimetypeapplication/epub+zip");
}

TEST(EpubPackage, PackageDirectory) {
    struct Case {
        std::string dir;
        std::string opf;
    };
    // Slashes at the end are dropped, so "a/b//" means "a/b", and both the empty string and a lone
    // "/" put the package at the archive root.
    for (const Case& c : {Case{"book/", "book/content.opf"}, Case{"", "content.opf"}, Case{"/", "content.opf"},
                          Case{"a/b//", "a/b/content.opf"}}) {
        EpubSettings s;
        s.package_dir = c.dir;
        const Package p = build(doc({header(1, words("One")), para("x")}), true, options_with(s));
        EXPECT_TRUE(p.has(c.opf)) << c.dir;
        // A reading system finds the package document through this path, so it has to change
        // together with the entry name.
        EXPECT_NE(p.text("META-INF/container.xml").find("full-path=\"" + c.opf + "\""), std::string::npos) << c.dir;
    }
    // At the root the other entries lose the prefix as well, not just the package document;
    // "toc.ncx" must not become "/toc.ncx".
    EpubSettings root;
    root.package_dir = "";
    const Package p = build(doc({header(1, words("One"))}), true, options_with(root));
    EXPECT_TRUE(p.has("toc.ncx"));
    EXPECT_TRUE(p.has("text/ch001.xhtml"));

    // A directory that could reach outside the package is refused.
    for (const char* bad : {"/abs", "..", "a/../b", "./a", "a//b", "a\\b", "c:/x", "a\x01"}) {
        EpubSettings s;
        s.package_dir = bad;
        // The refused forms are an absolute path, ".." alone or inside, a "." segment, an empty
        // segment in the middle, a backslash, a colon and a control character. An empty segment is
        // accepted only at the end, as the cases above show. The writer reports an error and does
        // not repair the name.
        const Result<Bytes> r = build_epub_package(Document{}, options_with(s), true);
        // This has to be an ASSERT: error() on the next line is meaningful only for a failed
        // result.
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().kind(), ConvertError::Container) << bad;
    }
}

TEST(EpubPackage, TitlePageAndChapters) {
    // Neither header is given an identifier, so the writer derives one from the text: "Two"
    // becomes "two", which the section check below relies on.
    Document d = doc({header(1, words("One")), para("first"), header(1, words("Two")), para("second")}, "My Book");
    d.meta.emplace("author", meta_text("Ann Author"));
    d.meta.emplace("date", meta_text("2024-05-01"));
    const Package p = build(d);
    const std::vector<std::string> names = p.names();
    // Eight entries as for an empty document plus one for each level 1 header. The assertion also
    // guards the indexes 8 and 9 below.
    ASSERT_EQ(names.size(), 10u);
    EXPECT_EQ(names[8], "EPUB/text/ch001.xhtml");
    EXPECT_EQ(names[9], "EPUB/text/ch002.xhtml");
    EXPECT_NE(p.text("EPUB/text/title_page.xhtml")
                  .find("  <h1 class=\"title\">My Book</h1>\n  <p class=\"author\">Ann Author</p>\n"
                        "  <p class=\"date\">2024-05-01</p>\n</section>"),
              std::string::npos);
    const std::string ch2 = p.text("EPUB/text/ch002.xhtml");
    // The title element of a chapter holds its file name, not the text of its heading.
    EXPECT_NE(ch2.find("<title>ch002.xhtml</title>"), std::string::npos);
    EXPECT_NE(ch2.find("<section id=\"two\" class=\"level1\">"), std::string::npos);
    EXPECT_NE(ch2.find("<p>second</p>"), std::string::npos);

    // EPUB 2: the lines without a wrapper.
    const Package p2 = build(d, false);
    EXPECT_NE(p2.text("EPUB/text/title_page.xhtml")
                  .find("<body>\n  <h1 class=\"title\">My Book</h1>\n  <p class=\"author\">Ann Author</p>\n"
                        "  <p class=\"date\">2024-05-01</p>\n</body>"),
              std::string::npos);
}

TEST(EpubPackage, BlocksBeforeTheFirstHeaderFormTheFirstChapter) {
    // The paragraph has no header to belong to, so it gets a section of its own with the
    // identifier "section" and the class "unnumbered". The header that follows then opens ch002,
    // not ch001.
    const Package p = build(doc({para("intro"), header(1, words("One"))}));
    const std::string ch1 = p.text("EPUB/text/ch001.xhtml");
    EXPECT_NE(ch1.find("<section id=\"section\" class=\"level1 unnumbered\">"), std::string::npos);
    EXPECT_NE(ch1.find("<p>intro</p>"), std::string::npos);
    EXPECT_TRUE(p.has("EPUB/text/ch002.xhtml"));
}

TEST(EpubPackage, LinksBetweenChaptersResolve) {
    // One link points forward and one back. The forward one can be written only if the chapter of
    // "later" is known before ch001 is finished. "#intro" names an identifier derived from the
    // heading text, "#later" one given by the document.
    const Package p = build(doc({header(1, words("Intro")), para(Inlines{link(words("see"), "#later")}),
                                 header(1, words("Later"), attr("later")), para(Inlines{link(words("back"), "#intro")}),
                                 para(Inlines{link(words("nowhere"), "#missing")})}));
    // Chapters share a directory, so the link needs only the file name. The navigation document
    // lies one level higher, which is why its link further down starts with "text/".
    EXPECT_NE(p.text("EPUB/text/ch001.xhtml").find("href=\"ch002.xhtml#later\""), std::string::npos);
    const std::string ch2 = p.text("EPUB/text/ch002.xhtml");
    EXPECT_NE(ch2.find("href=\"ch001.xhtml#intro\""), std::string::npos);
    // A link to no element of the book stays as written.
    EXPECT_NE(ch2.find("<a href=\"#missing\">nowhere</a>"), std::string::npos) << ch2;
    EXPECT_NE(p.text("EPUB/nav.xhtml").find("<a href=\"text/ch002.xhtml#later\">Later</a>"), std::string::npos);
}

// An attribute that names elements by identifier must find them on its own page: one naming an
// element of another chapter, or one the book does not have, keeps its value under "data-".
TEST(EpubPackage, IdentifierReferencesStayOnTheirPage) {
    const auto span = [](std::string_view word, Attr a) { return Inline::Span{Box<Attr>(std::move(a)), words(word)}; };
    // Spans a to d probe one rule each: an element on the same page, one in another chapter, a
    // list separated by space and tab whose second name comes from raw HTML, and a list with one
    // unknown name. One bad name moves the whole attribute under "data-", while title="two" is no
    // reference and stays.
    const Package p = build(doc({
        header(1, words("One")),
        para(Inlines{span("a", attr("", {}, {{"aria-controls", "here"}})), Inline::Space{},
                     span("b", attr("", {}, {{"aria-controls", "two"}})), Inline::Space{},
                     span("c", attr("", {}, {{"aria-describedby", " here\traw "}})), Inline::Space{},
                     span("d", attr("", {}, {{"aria-owns", "here gone"}, {"title", "two"}}))}),
        para(Inlines{span("e", attr("here"))}),
        Block::Raw{"html", "<a id=\"raw\"></a>"},
        header(1, words("Two"), attr("two")),
        para(Inlines{span("f", attr("", {}, {{"aria-labelledby", "here"}}))}),
    }));
    // The references to "here" and "raw" come before the elements that carry them, so the
    // identifiers of a page have to be collected before its attributes are judged.
    const std::string ch1 = p.text("EPUB/text/ch001.xhtml");
    for (const char* kept : {"<span aria-controls=\"here\">a</span>", "<span data-aria-controls=\"two\">b</span>",
                             "<span aria-describedby=\" here\traw \">c</span>",
                             "<span data-aria-owns=\"here gone\" title=\"two\">d</span>"})
        EXPECT_NE(ch1.find(kept), std::string::npos) << kept << "\n" << ch1;
    EXPECT_NE(p.text("EPUB/text/ch002.xhtml").find("<span data-aria-labelledby=\"here\">f</span>"), std::string::npos);
}

// An identifier repeated on a page is kept by its first element; a later page may have it again.
TEST(EpubPackage, OneElementPerIdentifierOnAPage) {
    // The identifier "one" occurs three times in the first chapter: on the header, on the link
    // inside that header and on a later span. The section made from the header comes first and
    // keeps it.
    const Package p = build(doc({
        header(1, {text("One"), link(words("#"), "#one", attr("one"))}, attr("one")),
        para(Inlines{Inline::Span{Box<Attr>(attr("one")), words("again")}}),
        header(1, words("Two")),
        para(Inlines{Inline::Span{Box<Attr>(attr("one")), words("later")}}),
    }));
    // Counts by moving one character past each match, so overlapping matches would count too. The
    // searched strings begin with a space, which keeps " id=" from matching inside " data-id=".
    const auto count = [](const std::string& text, std::string_view what) {
        std::size_t n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    const std::string ch1 = p.text("EPUB/text/ch001.xhtml");
    EXPECT_EQ(count(ch1, " id=\"one\""), 1u) << ch1;
    // The link in the heading and the span both lose the identifier but keep its value in data-id,
    // so nothing is dropped without trace.
    EXPECT_EQ(count(ch1, " data-id=\"one\""), 2u) << ch1;
    EXPECT_NE(ch1.find("<span data-id=\"one\">again</span>"), std::string::npos) << ch1;
    EXPECT_NE(p.text("EPUB/text/ch002.xhtml").find("<span id=\"one\">later</span>"), std::string::npos);
}

TEST(EpubPackage, ReferencesOutsideThePackage) {
    // The images and links here lead to things the package does not hold. A picture becomes a span
    // with its description, or with its address if the description is empty. A relative link
    // becomes a span with the address as its title, while an https link stays a link.
    const Package p = build(doc({
        para(Inlines{image(words("remote badge"), "https://ci.example/badge.svg"), Inline::Space{},
                     image({}, "local/missing.png"), Inline::Space{}, link(words("install notes"), "INSTALL.md"),
                     Inline::Space{}, link(words("chat"), "https://m.example/#/#room a")}),
        Block::Raw{"html", "<p align=\"center\">Raw &amp; <b>bold</b><br>text<script>x()</script></p>"},
        para(Inlines{text("a"), Inline::Raw{"html", "<br>"}, text("b"), Inline::Raw{"html", "<kbd>"}, text("c"),
                     Inline::Raw{"html", "</kbd>"}}),
        para(Inlines{image({}, "data:image/png;base64,iVBORw0KGgo="), image({}, "data:text/plain;base64,QUJD")}),
    }));
    const std::string ch = p.text("EPUB/text/ch001.xhtml");
    // A "data:" image is packaged when its bytes are an image, and otherwise keeps its address.
    EXPECT_TRUE(p.has("EPUB/media/file0.png"));
    EXPECT_NE(ch.find("<img src=\"../media/file0.png\""), std::string::npos) << ch;
    EXPECT_NE(ch.find("<img src=\"data:text/plain;base64,QUJD\""), std::string::npos) << ch;
    // In the last address the first "#" starts the fragment, so a second one may not appear as
    // such: it is written %23 and the space %20.
    EXPECT_NE(ch.find("<span>remote badge</span> <span>local/missing.png</span> <span title=\"INSTALL.md\">install "
                      "notes</span> <a href=\"https://m.example/#/%23room%20a\">chat</a>"),
              std::string::npos)
        << ch;
    // The align attribute does not fit, so the block is reduced to text. The line break turns into
    // a space there, otherwise "bold" and "text" would run together.
    EXPECT_NE(ch.find("Raw &amp; bold text"), std::string::npos);
    // The content of a script element goes with its tags; dropping only the tags would print the
    // code as prose.
    EXPECT_EQ(ch.find("x()"), std::string::npos);
    // The kbd tags are separate raw inlines with ordinary text between them, so the writer has to
    // pair them across siblings before it can keep them. The lone br is closed the XHTML way.
    EXPECT_NE(ch.find("<p>a<br />b<kbd>c</kbd></p>"), std::string::npos) << ch;
}

// Raw HTML stays when it is XHTML of the elements a content document allows, written back in
// XHTML form without the attributes that are not kept; the rest is reduced to its text.
TEST(EpubPackage, RawHtmlThatFitsStays) {
    // The start and end tags are separate elements of the tree, so the cases below can place them
    // apart, leave one out or let them cross another pair.
    const Inline sup = Inline::Raw{"html", "<sup>"};
    const Inline sup_end = Inline::Raw{"html", "</sup>"};
    // Each case gives blocks, the EPUB version, fragments the first chapter must contain and
    // fragments it must not contain.
    const struct {
        Blocks blocks;
        bool epub3;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    } cases[] = {
        {{para(Inlines{text("10"), sup, text("6"), sup_end, text("J")})}, true, {"<p>10<sup>6</sup>J</p>"}, {}},
        // A tag without its partner is dropped; so is one whose partner would cross another.
        {{para(Inlines{text("a"), sup, text("b"), Inline::Raw{"html", "<b>"}, text("c"), sup_end})},
         true,
         {"<p>a<sup>bc</sup></p>"},
         {"<b>"}},
        {{Block::Raw{"html", "<table>\n<tr><TD colspan=2 onclick=\"x()\">a &amp; &nbsp;b</td></tr>\n</table>\n"}},
         true,
         {"<table>\n<tr><td colspan=\"2\">a &amp; \u00A0b</td></tr>\n</table>"},
         {"onclick"}},
        // An attribute without value is written the XHTML way; a repeated one is not well-formed.
        {{Block::Raw{"html", "<ol reversed><li>x</li></ol>\n"}}, true, {"<ol reversed=\"reversed\"><li>x</li></ol>"}, {}},
        {{Block::Raw{"html", "<div class=\"a\" class=\"b\">d</div>\n"}}, true, {"d"}, {"<div"}},
        // An identifier without a value is none.
        {{Block::Raw{"html", "<div id>d</div>\n"}}, true, {"<div>d</div>"}, {"<div id"}},
        // Scripts, styles, embedded content and unknown markup are never kept.
        {{Block::Raw{"html", "<div>a<script>alert(1)</script></div>"}}, true, {"a"}, {"<div>", "alert"}},
        // A picture that is not packaged shows its description, as one of the tree does.
        {{Block::Raw{"html", "<div style=\"color:red\"><img src=\"x.png\" onerror=\"y()\"/></div>"}},
         true,
         {"<div><span>x.png</span></div>"},
         {"<img", "onerror", "style=", "color"}},
        // A link keeps its address whatever it holds, as one of the tree does.
        {{para(Inlines{Inline::Raw{"html", "<a href=\"javascript:x()\" title=\"t\">"}, text("j"),
                       Inline::Raw{"html", "</a>"}})},
         true,
         {"<a href=\"javascript:x()\" title=\"t\">j</a>"},
         {}},
        // A division around blocks stays; a paragraph around a paragraph would nest them and goes.
        {{Block::Raw{"html", "<div class=\"note\">"}, para(words("inside")), Block::Raw{"html", "</div>"},
          Block::Raw{"html", "<p>"}, para(words("twice")), Block::Raw{"html", "</p>"}},
         true,
         {"<div class=\"note\">\n<p>inside</p>\n</div>", "<p>twice</p>"},
         {"<p>\n"}},
        // XHTML 1.1 knows neither "mark" nor "lang".
        {{para(Inlines{Inline::Raw{"html", "<mark>"}, text("m"), Inline::Raw{"html", "</mark>"},
                       Inline::Raw{"html", "<span lang=\"de\">"}, text("s"), Inline::Raw{"html", "</span>"}})},
         false,
         {"<p>m<span>s</span></p>"},
         {"<mark>", "<span lang"}},
    };
    // The fragments are searched in the whole page, head included. An absent fragment must
    // therefore not be a string that the page frame itself writes, such as the start of a style or
    // link element.
    for (const auto& c : cases) {
        const std::string ch = build(doc(c.blocks), c.epub3).text("EPUB/text/ch001.xhtml");
        for (const std::string& part : c.present) EXPECT_NE(ch.find(part), std::string::npos) << part << "\n" << ch;
        for (const std::string& part : c.absent) EXPECT_EQ(ch.find(part), std::string::npos) << part << "\n" << ch;
    }
}

// An SVG drawing in raw HTML stays, in the SVG namespace and without what could run or fetch;
// the chapter that holds one says so in the manifest. An attribute without value goes; a drawing
// cut short or not well-formed, or in EPUB 2, goes whole.
TEST(EpubPackage, InlineSvg) {
    // The drawing mixes parts that stay with parts that go: an event handler, a script, a style
    // sheet, foreign content, an attribute without value and references that leave the page. It
    // uses the xlink prefix without declaring it, so the writer has to add the declaration.
    const std::string drawing =
        "<svg width=\"20\" viewBox=\"0 0 20 20\" xmlns=\"http://www.w3.org/2000/svg\" onload=\"x()\">\n"
        "<defs><linearGradient id=\"g\"><stop offset=\"0\" /></linearGradient></defs>\n"
        "<script>alert(1)</script><style>rect{}</style><foreignObject><p>f</p></foreignObject>\n"
        "<rect fill=\"url(#g)\" style=\"x\" hidden width=\"10\" /><circle fill=\"url(http://e/x)\" r=\"2\" />"
        "<use xlink:href=\"#g\" /><use xlink:href=\"http://e/y#z\" /><text x=\"1\">a &lt; b</text>\n</svg>\n";
    const Package p = build(doc({Block::Raw{"html", drawing}, header(1, words("Two")), para(words("plain"))}), true);
    const std::string ch = p.text("EPUB/text/ch001.xhtml");
    // Both namespaces come first and the one from the input is not written twice. url(#g) and "#g"
    // stay because they point into the page; the http ones go, which leaves an empty use element.
    // The blank line is what remains around the removed script, style and foreignObject.
    EXPECT_NE(ch.find("<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"20\" "
                      "viewBox=\"0 0 20 20\">\n<defs><linearGradient id=\"g\"><stop offset=\"0\" /></linearGradient></defs>\n"
                      "\n<rect fill=\"url(#g)\" width=\"10\" /><circle r=\"2\" /><use xlink:href=\"#g\" /><use /><text x=\"1\">"
                      "a &lt; b</text>\n</svg>"),
              std::string::npos)
        << ch;
    const std::string opf = p.text("EPUB/content.opf");
    EXPECT_NE(opf.find("href=\"text/ch001.xhtml\" media-type=\"application/xhtml+xml\" properties=\"svg\""), std::string::npos)
        << opf;
    // The second chapter shows that the property is set for each chapter by its own content, not
    // for the whole book.
    EXPECT_NE(opf.find("href=\"text/ch002.xhtml\" media-type=\"application/xhtml+xml\" />"), std::string::npos) << opf;
    // The three cases are a drawing that is never closed, one with a repeated attribute, and the
    // well-formed drawing from above written as EPUB 2.
    for (const auto& [blocks, epub3] : {std::pair{Blocks{Block::Raw{"html", "<svg><rect>\n"}}, true},
                                        std::pair{Blocks{Block::Raw{"html", "<svg x=\"1\" x=\"2\"></svg>\n"}}, true},
                                        std::pair{Blocks{Block::Raw{"html", drawing}}, false}}) {
        const Package q = build(doc(blocks), epub3);
        EXPECT_EQ(q.text("EPUB/text/ch001.xhtml").find("<svg"), std::string::npos);
        // The quotes are part of the search, so it finds the manifest property and not the letters
        // svg in some file name.
        EXPECT_EQ(q.text("EPUB/content.opf").find("\"svg\""), std::string::npos);
    }
}

TEST(EpubPackage, NavigationLabelsAreText) {
    // Pictures show as their description, raw HTML tags (an anchor in a heading) as their text.
    const Package p = build(doc({header(1, Inlines{text("Tool"), Inline::Space{},
                                                   link(Inlines{image(words("build status"), "https://ci.example/b.svg")},
                                                        "https://ci.example/")},
                                        attr("tool")),
                                 header(2, Inlines{Inline::Raw{"html", "<a id=\"intro\">"}, text("1."),
                                                   Inline::Raw{"html", "</a>"}, Inline::Space{}, text("Start"),
                                                   Inline::Raw{"tex", "\\relax"}},
                                        attr("start"))}));
    // A label already stands inside the anchor of the navigation entry, and XHTML does not allow
    // an anchor within another. That is why the link in the heading disappears and only its text
    // remains. The raw TeX leaves nothing, so the second label ends at "Start".
    const std::string nav = p.text("EPUB/nav.xhtml");
    EXPECT_NE(nav.find("<a href=\"text/ch001.xhtml#tool\">Tool build status</a>"), std::string::npos) << nav;
    EXPECT_NE(nav.find("<a href=\"text/ch001.xhtml#start\">1. Start</a>"), std::string::npos) << nav;
    EXPECT_EQ(nav.find("<img"), std::string::npos);
}

TEST(EpubPackage, Epub2TaskListsHaveNoFormControls) {
    // The ballot box character at the start of the item marks an open task. EPUB 3 output replaces
    // it with a checkbox, while EPUB 2 output leaves the character in place.
    const Block tasks = bullets({{plain(Inlines{text("\u2610"), Inline::Space{}, text("open")})}});
    EXPECT_NE(build(doc({tasks}), false).text("EPUB/text/ch001.xhtml").find("<li>\u2610 open</li>"), std::string::npos);
    EXPECT_NE(build(doc({tasks}), true).text("EPUB/text/ch001.xhtml").find("<input type=\"checkbox\" />"),
              std::string::npos);
}

TEST(EpubPackage, ChapterLevelSplitsSubsections) {
    const Document d = doc({header(1, words("A")), para("a"), header(2, words("B")), para("b"), header(1, words("C"))});
    // Eight fixed entries and the chapters A and C; B stays inside the chapter of A because
    // splitting stops at level 1 by default.
    EXPECT_EQ(build(d).names().size(), 10u);  // two chapters
    EpubSettings s;
    // With level 2 the split gives A, B and C as ch001, ch002 and ch003, so the paragraph "b"
    // moves into ch002.
    s.chapter_level = 2;
    const Package p = build(d, true, options_with(s));
    EXPECT_TRUE(p.has("EPUB/text/ch003.xhtml"));
    EXPECT_NE(p.text("EPUB/text/ch002.xhtml").find("<p>b</p>"), std::string::npos);
    // This is the largest 32-bit unsigned value. Converted to a signed int it would become -1, and
    // adding one would wrap to 0; with either, no header would start a chapter and ch003 would be
    // missing.
    s.chapter_level = 4294967295u;  // counts as the largest level
    EXPECT_TRUE(build(d, true, options_with(s)).has("EPUB/text/ch003.xhtml"));
}

TEST(EpubPackage, CoverPage) {
    EpubSettings s;
    // The space and the capital extension check that the packaged name does not come from the
    // input name: the cover ends up as file1.png.
    s.cover_image = EpubInputFile{"My Cover.PNG", png(600, 800)};
    const Package p = build(doc({para(Inlines{image(words("pic"), "a.png")})}), true,
                            [&] {
                                // The options are built in a lambda called on the spot, since the
                                // media bag has to be filled before it is attached. The key
                                // "a.png" must equal the image address in the paragraph, or the
                                // picture would not be packaged.
                                WriterOptions o = options_with(s);
                                auto media = std::make_shared<MediaBag>();
                                media->emplace("a.png", MediaItem{png(1, 1), std::nullopt});
                                o.media = media;
                                return o;
                            }());
    const std::vector<std::string> names = p.names();
    // Skips the seven entries before the stylesheet, the same as in the empty document. The
    // picture of the text takes file0 and the cover the next number, yet the cover page comes
    // before the chapters.
    const std::vector<std::string> tail(names.begin() + 7, names.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"EPUB/styles/stylesheet1.css", "EPUB/media/file0.png",
                                              "EPUB/media/file1.png", "EPUB/text/cover.xhtml",
                                              "EPUB/text/ch001.xhtml"}));
    const std::string cover = p.text("EPUB/text/cover.xhtml");
    EXPECT_NE(cover.find("<body id=\"cover\">"), std::string::npos);
    // Width and height are read from the PNG header built above and appear twice, as the view box
    // and as the image size, so the picture fills the box without distortion.
    EXPECT_NE(cover.find("viewBox=\"0 0 600 800\" preserveAspectRatio=\"xMidYMid\">\n"
                         "<image width=\"600\" height=\"800\" xlink:href=\"../media/file1.png\" />"),
              std::string::npos);
    const std::string opf = p.text("EPUB/content.opf");
    // The cover is marked in two ways: by the cover-image property of EPUB 3 and by the older meta
    // element. Both rest on the item id file1_png, the file name with its dot replaced.
    EXPECT_NE(opf.find("<item properties=\"cover-image\" id=\"file1_png\" href=\"media/file1.png\" "
                       "media-type=\"image/png\" />"),
              std::string::npos);
    EXPECT_NE(opf.find("<meta name=\"cover\" content=\"file1_png\" />"), std::string::npos);
    EXPECT_NE(p.text("EPUB/text/ch001.xhtml").find("src=\"../media/file0.png\""), std::string::npos);
    EXPECT_NE(p.text("EPUB/toc.ncx").find("<meta name=\"cover\" content=\"file1_png\" />"), std::string::npos);
    EXPECT_NE(p.text("EPUB/nav.xhtml").find("epub:type=\"cover\""), std::string::npos);
}

TEST(EpubPackage, CoverTypeComesFromTheBytes) {
    // An SVG cover has no readable pixel size: the page scales it whole.
    EpubSettings s;
    // The quote in the name would break an attribute if it were copied into the markup; the
    // packaged name file0.svg does not carry it.
    s.cover_image = EpubInputFile{"cover\"x.svg", bytes_of("<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"/>")};
    Package p = build(Document{}, true, options_with(s));
    EXPECT_TRUE(p.has("EPUB/media/file0.svg"));
    EXPECT_NE(p.text("EPUB/text/cover.xhtml")
                  .find("<image width=\"100%\" height=\"100%\" preserveAspectRatio=\"xMidYMid meet\" "
                        "xlink:href=\"../media/file0.svg\" />"),
              std::string::npos);

    // A name without extension, or one that claims another type, gets the type of the bytes.
    s.cover_image = EpubInputFile{"cover", png(2, 3)};
    p = build(Document{}, true, options_with(s));
    EXPECT_TRUE(p.has("EPUB/media/file0.png"));
    // The bytes win over the name: the extension, the address and the media type in the manifest
    // say PNG although the file is called cover.jpg.
    s.cover_image = EpubInputFile{"cover.jpg", png(2, 3)};
    p = build(Document{}, true, options_with(s));
    EXPECT_NE(p.text("EPUB/content.opf").find("href=\"media/file0.png\" media-type=\"image/png\""), std::string::npos);

    // Bytes of no image type are refused rather than packaged as an unreadable cover.
    s.cover_image = EpubInputFile{"cover.png", bytes_of("not an image")};
    const Result<Bytes> r = build_epub_package(Document{}, options_with(s), true);
    ASSERT_FALSE(r);
    // Only a part of the message is checked, enough to show that the error names the setting at
    // fault.
    EXPECT_NE(convert_error_message(r.error()).find("cover image"), std::string::npos);
}

TEST(EpubPackage, FontsAndStylesheetsFromTheSettings) {
    EpubSettings s;
    // Font names are reduced to the part after the last slash, and a space becomes an underscore.
    // The second "My Font.TTF" then collides and gets "-1" before its extension, and "trailing/"
    // leaves an empty name, for which "font" is used.
    s.fonts = {{"/usr/share/fonts/My Font.TTF", bytes_of("f1")}, {"dir/My Font.TTF", bytes_of("f2")},
               {"trailing/", bytes_of("f3")}, {"ncx", bytes_of("f4")}};
    s.stylesheets = {"body { color: red; }", "p { margin: 0; }"};
    const Package p = build(doc({para("x")}), false, options_with(s));
    const std::vector<std::string> names = p.names();
    // Fonts are the last entries of the package, in the order of the settings, so the final four
    // names are enough here.
    const std::vector<std::string> tail(names.end() - 4, names.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"EPUB/fonts/My_Font.TTF", "EPUB/fonts/My_Font-1.TTF", "EPUB/fonts/font",
                                              "EPUB/fonts/ncx-1"}));
    const std::string opf = p.text("EPUB/content.opf");
    // The item id is the file name with the dot turned into an underscore. The extension is in
    // capitals and still has to give the type font/ttf.
    EXPECT_NE(opf.find("<item id=\"My_Font_TTF\" href=\"fonts/My_Font.TTF\" media-type=\"font/ttf\" />"),
              std::string::npos);
    EXPECT_NE(opf.find("<item id=\"My_Font-1_TTF\" href=\"fonts/My_Font-1.TTF\""), std::string::npos);
    // The font named "ncx" does not take the id of the NCX item.
    EXPECT_NE(opf.find("<item id=\"ncx-1\" href=\"fonts/ncx-1\""), std::string::npos);
    EXPECT_EQ(p.text("EPUB/styles/stylesheet2.css"), "p { margin: 0; }");
    const std::string chapter = p.text("EPUB/text/ch001.xhtml");
    // The order of the links matters, because in CSS a later sheet overrides an earlier one of
    // equal weight. It follows the order of the settings.
    EXPECT_NE(chapter.find("href=\"../styles/stylesheet1.css\" />\n  <link rel=\"stylesheet\" type=\"text/css\" "
                           "href=\"../styles/stylesheet2.css\" />\n</head>"),
              std::string::npos);
}

TEST(EpubPackage, MetadataXmlOverridesThePackageRecordOnly) {
    EpubSettings s;
    // The language is given twice on purpose: "fr" in the metadata must win over the one the
    // locale would supply. The title holds an entity to show that it is not escaped a second time.
    s.metadata_xml = "<dc:title>A &amp; B</dc:title><dc:language>fr</dc:language>";
    s.locale = "de_DE.UTF-8";
    const Package p = build(doc({para("x")}, "Doc Title"), true, options_with(s));
    const std::string opf = p.text("EPUB/content.opf");
    EXPECT_NE(opf.find("<dc:title id=\"epub-title-1\">A &amp; B</dc:title>"), std::string::npos);
    EXPECT_NE(opf.find("<dc:language>fr</dc:language>"), std::string::npos);
    // The title page shows the document's title, in the final language.
    const std::string title_page = p.text("EPUB/text/title_page.xhtml");
    EXPECT_NE(title_page.find("<h1 class=\"title\">Doc Title</h1>"), std::string::npos);
    EXPECT_NE(title_page.find("xml:lang=\"fr\""), std::string::npos);
    // The two titles of this page differ: the title element in the head takes the one from the
    // metadata, the visible heading keeps the one from the document.
    EXPECT_NE(title_page.find("<title>A &amp; B</title>"), std::string::npos);
}

TEST(EpubPackage, HighlightingCssOnlyWhereCodeIsHighlighted) {
    Result<std::optional<Theme>> theme = theme_by_name("pygments");
    // There are two layers to check: the lookup can fail, or succeed without finding a theme of
    // that name. Both must hold before the double dereference below.
    ASSERT_TRUE(theme && theme->has_value());
    WriterOptions o = options_with({});
    // Moves the theme out of the result, so the local variable must not be read again; the check
    // further down renders from the options instead.
    o.highlight_theme = std::make_shared<const HighlightTheme>(std::move(**theme));
    o.highlighter = std::make_shared<SyntaxRegistry>();
    // Raw HTML that merely uses the highlighter's class names does not count.
    const Document d = doc({header(1, words("Code")), code("int x = 1;", attr("", {"cpp"})),
                            header(1, words("Prose")), para("text"),
                            Block::Raw{"html", "<div class=\"sourceCode\"><code class=\"sourceCode\">x</code></div>"}});
    const Package p = build(d, true, o);
    // The expected CSS is rendered from the same theme object, so a change of its colours does not
    // break this test.
    const std::string css = render_highlight_css(*o.highlight_theme.get());
    EXPECT_NE(p.text("EPUB/text/ch001.xhtml").find("<style>\n" + css + "\n  </style>"), std::string::npos);
    // The style element is part of each page; without highlighted code it is just empty.
    EXPECT_NE(p.text("EPUB/text/ch002.xhtml").find("<style>\n  </style>"), std::string::npos);
    // Shows that the raw block kept its class, so the empty style element above is not merely the
    // result of the markup being dropped.
    EXPECT_NE(p.text("EPUB/text/ch002.xhtml").find("class=\"sourceCode\""), std::string::npos);
    // Without a theme no chapter gets any.
    EXPECT_NE(build(d).text("EPUB/text/ch001.xhtml").find("<style>\n  </style>"), std::string::npos);
}

TEST(EpubPackage, ChapterBodiesIgnoreTheWrapMode) {
    WriterOptions o = options_with({});
    // Either setting alone would show in the output: Preserve would keep the soft break as a line
    // break, and ten columns would break the long line. The chapter must have the words on one
    // line with a space for the soft break.
    o.wrap = WrapMode::Preserve;
    o.columns = 10;
    Inlines long_line = words("one two three four five six");
    long_line.push_back(Inline::SoftBreak{});
    long_line.push_back(text("seven"));
    const Package p = build(doc({para(long_line)}), true, o);
    EXPECT_NE(p.text("EPUB/text/ch001.xhtml").find("<p>one two three four five six seven</p>"), std::string::npos);
}

TEST(EpubPackage, NumberedSections) {
    WriterOptions o = options_with({});
    o.number_sections = true;
    const Package p = build(doc({header(1, words("One")), header(2, words("Sub"))}), true, o);
    const std::string nav = p.text("EPUB/nav.xhtml");
    // The number and the heading text are joined by a no-break space, so a search with an ordinary
    // space would not match.
    EXPECT_NE(nav.find("<span class=\"section-header-number\">1.1</span>\u00A0Sub"), std::string::npos);
}

TEST(EpubPackage, DeepInputCompletes) {
    // Deeply nested quotes and spans, and headers of ever deeper levels.
    Block nested = para("core");
    // Builds from the inside out, wrapping the previous result each time. The block is moved in
    // with push_back because a braced list would copy it, and with it the whole nest, on each
    // round. A writer that recursed once per level could exhaust the stack at this depth, and so
    // could freeing the document.
    for (int i = 0; i < 20000; ++i) {
        Blocks inner;
        inner.push_back(std::move(nested));
        nested = quote(std::move(inner));
    }
    Inlines span = words("deep");
    for (int i = 0; i < 20000; ++i) {
        Inlines outer;
        // Each span gets its own identifier, s0 to s19999, so the bookkeeping of identifiers is
        // loaded as well and none is dropped as a repeat.
        outer.push_back(Inline::Span{Box<Attr>(attr("s" + std::to_string(i))), std::move(span)});
        span = std::move(outer);
    }
    Blocks blocks;
    // Levels go far beyond the six that HTML headings have. Each header is one deeper than the
    // last, so the sections nest 3000 deep in one chapter.
    for (int level = 1; level <= 3000; ++level) blocks.push_back(header(level, words("h")));
    blocks.push_back(std::move(nested));
    // This is the second level 1 header, so it opens ch002 and the quotes before it stay in ch001.
    // The deep span is the heading itself, which also sends it through the making of navigation
    // labels.
    blocks.push_back(header(1, span));
    const Package p = build(doc(std::move(blocks)));
    EXPECT_TRUE(p.has("EPUB/text/ch002.xhtml"));
    EXPECT_NE(p.text("EPUB/text/ch001.xhtml").find("core"), std::string::npos);
}

// The blocks of a document handed out one at a time, and again after a rewind.
class CopiedBlocks final : public BlockStream {
public:
    // Keeps a reference and copies nothing here, so the blocks must outlive the stream and must
    // not change while it is read.
    explicit CopiedBlocks(const Blocks& blocks) : blocks_(blocks) {}
    // Adds one block to the end of out without clearing it. At the end it returns false and leaves
    // out as it was, which also covers an empty list.
    bool next(Blocks& out) override {
        if (position_ == blocks_.size()) return false;
        // Copies the block instead of moving it: the source has to stay whole for a second pass
        // and for the comparison build in the test below.
        out.push_back(blocks_[position_++]);
        return true;
    }
    // Starting over cannot fail here, as it only resets the position; true tells the caller that
    // another pass is possible.
    bool rewind() override {
        position_ = 0;
        return true;
    }

private:
    const Blocks& blocks_;
    std::size_t position_ = 0;
};

// The settings the C interface never sets: deeper chapter levels, a contents list, a cover, and
// images whose packaged paths a link or image names before they are packaged.
TEST(EpubPackage, StreamedBlocksMakeTheSamePackage) {
    // The first paragraph refers to things that come later: a given identifier, one derived from
    // the heading "Made", and a packaged image path. A writer that sees one block at a time cannot
    // know them yet, which makes this the hard case for streaming.
    const Blocks sections = {
        para(Inlines{link(words("to c"), "#c"), image(words("cover"), "../media/file1.png"),
                     link(words("made"), "#made")}),
        header(1, words("A"), attr("a")),
        header(2, words("B"), attr("b")),
        para(Inlines{image(words("pic"), "a.png")}),
        header(3, words("Made")),
        header(2, words("C"), attr("c")),
        header(1, words("D"), attr("d")),
        para(Inlines{image(words("dot"), "data:image/png;base64,iVBORw0KGgo="), link(words("back"), "#b")}),
    };
    struct Case {
        std::string name;
        Document document;
        EpubSettings settings;
    };
    // The settings are changed through back() right after each push, so that line must stay next
    // to the case it belongs to.
    std::vector<Case> cases;
    cases.push_back({"default", doc(sections, "Title"), {}});
    cases.push_back({"chapter level 2", doc(sections), {}});
    cases.back().settings.chapter_level = 2;
    cases.push_back({"chapter level 3 and a cover", doc(sections, "T"), {}});
    cases.back().settings.chapter_level = 3;
    cases.back().settings.cover_image = EpubInputFile{"c.png", png(2, 3)};
    cases.push_back({"a title alone", doc({}, "Only"), {}});
    cases.push_back({"nothing", doc({}), {}});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriterOptions options = options_with(c.settings);
        // The contents list needs the headings of the whole book, another thing the stream does
        // not yield up front.
        options.toc = true;
        auto media = std::make_shared<MediaBag>();
        media->emplace("a.png", MediaItem{png(1, 1), std::nullopt});
        options.media = media;
        // Borrows the blocks of the case, which is alive until the end of the loop body and is
        // used again by the build below.
        CopiedBlocks stream(c.document.blocks);
        const Package streamed = unpack(kEpub3WriterTable.write_package_streamed(c.document.meta, stream, options));
        // The package built from the whole document is the reference. Comparing the entries and
        // not the archive bytes leaves aside how the archive itself is laid out.
        EXPECT_EQ(streamed.entries, build(c.document, true, options).entries);
    }
}

}  // namespace
}  // namespace varne
