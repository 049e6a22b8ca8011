// The EPUB reader: package errors, paths, metadata, cover, chapters, links, images and the
// chapter passes (navigation, notes, sections, identifiers).
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/capi/convert_support.h"
#include "tests/varne-readers/damaged_package.h"
#include "tests/varne-readers/inline_dump.h"
#include "tests/work_steps.h"
#include "varne-core/note_budget.h"
#include "varne-core/zip/zip_writer.h"
#include "varne-readers/epub/epub_reader.h"
#include "varne-readers/readers.h"
#include "varne/format_spec.h"

namespace varne {
namespace {

using Entries = std::map<std::string, std::string>;

// Packs the entries into an archive held in memory. The map is sorted, so entries are written in
// name order and not in the order a test lists them. The checks are EXPECT and not ASSERT because
// a fatal assertion can only return from a void function; the failing entry's name is printed
// instead.
std::string zip(const Entries& entries) {
    ZipWriter writer;
    for (const auto& [name, data] : entries) EXPECT_TRUE(zip_add_deflated(writer, name, data).ok()) << name;
    Result<Bytes> bytes = zip_finish(std::move(writer));
    EXPECT_TRUE(bytes.ok());
    return std::string(bytes->begin(), bytes->end());
}

// The package document is named as OEBPS/content.opf, so a test using this container must store
// its package under exactly that path. Manifest hrefs are then relative to OEBPS: "ch1.xhtml" is
// the entry "OEBPS/ch1.xhtml".
const std::string kContainer =
    "<?xml version='1.0'?><container xmlns='urn:oasis:names:tc:opendocument:xmlns:container'><rootfiles>"
    "<rootfile full-path='OEBPS/content.opf' media-type='application/oebps-package+xml'/></rootfiles></container>";

// A package in OEBPS with the given metadata, manifest items and spine item references.
std::string opf(std::string_view metadata, std::string_view manifest, std::string_view spine) {
    // The three parts are pasted in without escaping, so callers pass finished markup. Empty
    // strings are allowed and give a package with no metadata, items or spine references.
    return "<?xml version='1.0'?><package xmlns='http://www.idpf.org/2007/opf' version='3.0'>"
           "<metadata xmlns:dc='http://purl.org/dc/elements/1.1/'>" +
           std::string(metadata) + "</metadata><manifest>" + std::string(manifest) + "</manifest><spine>" +
           std::string(spine) + "</spine></package>";
}

// Wraps a body as a chapter document and binds the epub prefix, which bodies need for epub:type.
// The body is neither checked nor balanced, so broken markup reaches the reader as the test wrote
// it.
std::string xhtml(std::string_view body) {
    return "<?xml version='1.0'?><html xmlns='http://www.w3.org/1999/xhtml' xmlns:epub='http://www.idpf.org/2007/ops'>"
           "<head><title>t</title></head><body>" +
           std::string(body) + "</body></html>";
}

// Zips the entries and reads them with the extensions of the given format. The parsed format is
// dereferenced unchecked, so the name must be one that parses.
Result<ReadResult> read(const Entries& entries, std::string_view spec = "epub") {
    ReaderOptions options;
    options.extensions = parse_input_format_spec(spec)->extensions;
    return read_epub_with_media(zip(entries), options);
}

// One chapter "OEBPS/ch1.xhtml" holding the body, read into dumped blocks.
std::string chapter(std::string_view body) {
    // Manifest and spine hold just this chapter, so what is dumped comes from its body and the
    // reader's own anchor. A failed read comes back as "error: ..." text, which makes a comparison
    // fail with the reason visible instead of ending the test.
    Result<ReadResult> r = read({{"META-INF/container.xml", kContainer},
                                 {"OEBPS/content.opf", opf("", "<item id='c1' href='ch1.xhtml'/>", "<itemref idref='c1'/>")},
                                 {"OEBPS/ch1.xhtml", xhtml(body)}});
    if (!r) return "error: " + convert_error_message(r.error());
    return inline_dump::dump(r->document.blocks);
}

// A chapter's output starts with an empty span in a paragraph of its own, named by the chapter's
// path relative to the package document; links to the whole chapter land there. The trailing space
// separates it from the next dumped block, so a test that expects no further block has to remove
// it.
constexpr std::string_view kAnchor = R"(Para(span{#ch1.xhtml}()) )";

TEST(EpubPackage, Errors) {
    const std::string good_opf = opf("", "", "");
    // The cases follow the reader's path through the package: find the container, parse it, take
    // the package path from it, then find and parse that document. A rootfile without a full-path
    // gives the same message as a container with no rootfile at all.
    const struct {
        Entries entries;
        std::string_view message;
    } cases[] = {
        {{{"x", "y"}}, "container error: META-INF/container.xml not found"},
        {{{"META-INF/container.xml", "no markup"}}, "container error: META-INF/container.xml is not well-formed XML"},
        {{{"META-INF/container.xml", "<container><rootfiles/></container>"}},
         "container error: META-INF/container.xml names no package document"},
        {{{"META-INF/container.xml", "<container><rootfiles><rootfile/></rootfiles></container>"}},
         "container error: META-INF/container.xml names no package document"},
        {{{"META-INF/container.xml", kContainer}}, "container error: package document OEBPS/content.opf not found"},
        {{{"META-INF/container.xml", kContainer}, {"OEBPS/content.opf", "text"}},
         "container error: package document OEBPS/content.opf is not well-formed XML"},
    };
    for (const auto& c : cases) {
        Result<ReadResult> r = read(c.entries);
        // This has to be fatal, since the next line takes the error out of the result and a
        // successful read holds none.
        ASSERT_FALSE(r.ok()) << c.message;
        EXPECT_EQ(convert_error_message(r.error()), c.message);
    }
    ReaderOptions options;
    Result<ReadResult> not_zip = read_epub_with_media("not a zip", options);
    ASSERT_FALSE(not_zip.ok());
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // The text after the prefix is left open, as it is the detail given for the archive.
    EXPECT_EQ(convert_error_message(not_zip.error()).rfind("container error: corrupt zip archive: ", 0), 0u);
    // An empty spine is no error.
    Result<ReadResult> empty = read({{"META-INF/container.xml", kContainer}, {"OEBPS/content.opf", good_opf}});
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->document.blocks.empty());
}

// Parts are inflated only when the reader looks them up, through the C interface: a damaged
// entry the book never uses is no error, a damaged part it reads fails the package.
TEST(EpubPackage, DamagedEntriesFailOnlyWhenRead) {
    // The first two names are in neither the manifest nor the chapter, so nothing leads the reader
    // to them. The other four lie on the path from container to package to chapter to image, and
    // damage to one of them must surface.
    const struct {
        const char* damaged;
        std::string_view error;  // empty: the book reads as usual
    } cases[] = {
        {"OEBPS/unused.css", ""},
        {"OEBPS/unlisted.xhtml", ""},
        {"META-INF/container.xml", package_testing::kDamagedEntryError},
        {"OEBPS/content.opf", package_testing::kDamagedEntryError},
        {"OEBPS/ch1.xhtml", package_testing::kDamagedEntryError},
        {"OEBPS/a.png", package_testing::kDamagedEntryError},
    };
    for (const auto& c : cases) {
        // The image is not listed in the manifest; only the chapter's img element leads to it.
        // That reference alone is enough to make the reader load a.png, and so to make damage to
        // it fail the conversion.
        const Entries entries = {
            {"META-INF/container.xml", kContainer},
            {"OEBPS/content.opf", opf("", "<item id='c1' href='ch1.xhtml'/>", "<itemref idref='c1'/>")},
            {"OEBPS/ch1.xhtml", xhtml("<p>one <img src='a.png' alt=''/></p>")},
            {"OEBPS/a.png", "\x89PNG\r\n\x1a\nbytes"},
        };
        const testing_support::Converted r =
            testing_support::convert_with(package_testing::package_with_damaged_entry(entries, c.damaged),
                                          testing_support::unwrapped_options("epub", "gfm"));
        if (c.error.empty()) {
            EXPECT_EQ(r.status, VARNE_STATUS_OK) << c.damaged << ": " << r.error;
            // The image address in the output is relative to the package document, so "OEBPS/"
            // does not appear in it.
            EXPECT_NE(r.text.find("one ![](a.png)"), std::string::npos) << c.damaged << ": " << r.text;
        } else {
            EXPECT_EQ(r.status, VARNE_STATUS_READ_ERROR) << c.damaged;
            EXPECT_EQ(r.error, c.error) << c.damaged;
        }
    }
}

TEST(EpubPackage, Paths) {
    // Valid escapes are decoded, including %2F, which becomes a real slash. "%zz" has no hex
    // digits and "%4" is cut short, so both stay as written instead of failing.
    EXPECT_EQ(percent_decode_path("a%20b%2Fc%zz%4"), "a b/c%zz%4");
    // The escape is valid but byte FF cannot occur in UTF-8, so the decoded path holds the
    // replacement character.
    EXPECT_EQ(percent_decode_path("%ff"), "\uFFFD");
    // The ".." removes the "text" segment before it, leaving ch1.xhtml directly under the base
    // folder.
    EXPECT_EQ(resolve_package_path("OEBPS", "text/../ch1.xhtml"), "OEBPS/ch1.xhtml");
    // A leading slash does not restart at the archive root: the path is still joined to the base.
    // The empty segment and the "." are dropped, which leaves x/y.
    EXPECT_EQ(resolve_package_path("OEBPS", "/x//./y"), "OEBPS/x/y");
    // A ".." with no segment left to remove is dropped, so a path cannot climb above the package
    // root.
    EXPECT_EQ(resolve_package_path("", "../../a"), "a");
    EXPECT_TRUE(has_url_scheme("mailto:x"));
    // After the first letter a scheme may hold letters, digits, "+", "-" and ".", and nothing
    // needs to follow the colon.
    EXPECT_TRUE(has_url_scheme("a+b-c.d:"));
    EXPECT_FALSE(has_url_scheme("a"));
    // A scheme must start with a letter. In the next case the slash comes before the colon, so
    // "a/b:c" is a relative path with a colon in a file name.
    EXPECT_FALSE(has_url_scheme("1a:"));
    EXPECT_FALSE(has_url_scheme("a/b:c"));
}

TEST(EpubPackage, SpineMetadataAndAnchors) {
    // The spine has one entry of each kind: linear='no' is skipped, linear='No' is read because
    // the value is compared with its case, "zz" names no manifest item and is passed over, and the
    // second "b" is read again. Four chapters result, in spine order: a, b, c, b. The href
    // "ch%201.xhtml" has to be decoded to find the entry "ch 1.xhtml".
    Result<ReadResult> r = read({
        {"META-INF/container.xml", kContainer},
        {"OEBPS/content.opf",
         opf("<dc:title> T </dc:title><dc:creator>A</dc:creator><dc:creator>B</dc:creator><meta name='x'/>"
             "<dcterms:modified>m</dcterms:modified>",
             "<item id='a' href='text/ch%201.xhtml'/><item id='b' href='b/ch.xhtml'/><item id='c' href='c/ch.xhtml'/>"
             "<item id='n' href='nonlinear.xhtml'/>",
             "<itemref idref='a'/><itemref idref='n' linear='no'/><itemref idref='b'/>"
             "<itemref idref='c' linear='No'/><itemref idref='zz'/><itemref idref='b'/>")},
        {"OEBPS/text/ch 1.xhtml", xhtml("<p>one</p>")},
        {"OEBPS/b/ch.xhtml", xhtml("<p>two</p>")},
        {"OEBPS/c/ch.xhtml", xhtml("<p>three</p>")},
        {"OEBPS/nonlinear.xhtml", xhtml("<p>skipped</p>")},
    });
    ASSERT_TRUE(r.ok()) << convert_error_message(r.error());
    // Chapters are named by their path in the package, so files of one name in two folders (and
    // a document the spine lists twice) keep apart; white space in a path becomes "_", as the
    // names are identifiers.
    EXPECT_EQ(inline_dump::dump(r->document.blocks),
              R"(Para(span{#text/ch_1.xhtml}()) Para("one") Para(span{#b/ch.xhtml}()) Para("two"))"
              R"( Para(span{#c/ch.xhtml}()) Para("three") Para(span{#b/ch.xhtml-1}()) Para("two"))");
    const Metadata& meta = r->document.meta;
    // The spaces around the title are kept, not trimmed.
    EXPECT_EQ(inline_dump::dump(std::get<MetaValue::Inlines>(meta.at("title").value).value), R"(" T ")");
    // Repeated creators become a list in the order of the package, so neither replaces the other.
    const auto& authors = std::get<MetaValue::List>(meta.at("author").value).value;
    ASSERT_EQ(authors.size(), 2u);
    EXPECT_EQ(inline_dump::dump(std::get<MetaValue::Inlines>(authors[0].value).value), R"("A")");
    EXPECT_EQ(inline_dump::dump(std::get<MetaValue::Inlines>(authors[1].value).value), R"("B")");
    EXPECT_FALSE(meta.contains("modified"));
}

TEST(EpubPackage, Cover) {
    const std::string png = "\x89PNG\r\n\x1a\nbytes";
    // The spine is empty, so a block in the result can only come from the cover. The flag decides
    // whether the archive really holds the image, whose entry name has a plain space where the
    // hrefs have %20.
    auto with_cover = [&](std::string_view metadata, std::string_view manifest, bool present) {
        Entries e{{"META-INF/container.xml", kContainer}, {"OEBPS/content.opf", opf(metadata, manifest, "")}};
        if (present) e["OEBPS/images/my cover.png"] = png;
        return read(e);
    };
    // Declared by a property, or by a meta naming a manifest item; the href is percent-decoded
    // to find the entry, and the image is stored under the address the document names it by.
    for (const auto& [metadata, manifest] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
             {"", "<item id='i' href='images/my%20cover.png' media-type='image/png' properties='x cover-image'/>"},
             {"<meta name='cover' content='i'/>", "<item id='i' href='images/my%20cover.png' media-type='image/png'/>"}}) {
        // In the first pair the property is the second word of "x cover-image", so the value has
        // to be split into words and not compared whole. Both pairs must give the same document
        // and media.
        Result<ReadResult> r = with_cover(metadata, manifest, true);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(inline_dump::dump(r->document.blocks), R"(Para(img<images/my%20cover.png>()))");
        ASSERT_TRUE(r->media.contains(std::string_view("images/my%20cover.png")));
        EXPECT_EQ(r->media.at(std::string_view("images/my%20cover.png")).mime_type, SmallString("image/png"));
    }
    // A declared cover whose file is absent is no error: the image paragraph is still written, but
    // no media is stored for it.
    Result<ReadResult> missing =
        with_cover("", "<item id='i' href='images/my%20cover.png' properties='cover-image'/>", false);
    ASSERT_TRUE(missing.ok());
    EXPECT_EQ(inline_dump::dump(missing->document.blocks), R"(Para(img<images/my%20cover.png>()))");
    EXPECT_TRUE(missing->media.empty());
    // The meta names an identifier that no manifest item has, so there is no cover, even though
    // the archive holds an image file.
    Result<ReadResult> none = with_cover("<meta name='cover' content='nothing'/>", "", true);
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->document.blocks.empty());
}

TEST(EpubPackage, LinksAndImages) {
    Result<ReadResult> r = read({
        {"META-INF/container.xml", kContainer},
        {"OEBPS/content.opf", opf("",
                                  "<item id='a' href='text/ch1.xhtml'/><item id='b' href='text/ch%202.xhtml'/>"
                                  "<item id='n' href='notes.xhtml'/><item id='p' href='img/a%20b.png' media-type='image/png'/>",
                                  "<itemref idref='a'/><itemref idref='b'/>")},
        {"OEBPS/text/ch1.xhtml",
         xhtml("<p><a href='#s'>1</a> <a href='ch%202.xhtml'>2</a> <a href='ch%202.xhtml#x'>3</a> "
               "<a href='../notes.xhtml#n'>4</a> <a href='mailto:m'>5</a> <a href='http://h/ch1.xhtml'>6</a>"
               " <img src='../img/a%20b.png'/> <img src='data:image/png;base64,AA=='/> <img src='../img/none.png'/></p>")},
        {"OEBPS/text/ch 2.xhtml", xhtml("<h1 id='x'>Two</h1><p><img src='../img/a b.png'/></p>")},
        {"OEBPS/img/a b.png", "png"},
    });
    ASSERT_TRUE(r.ok());
    // "#s" names no identifier of the chapter, so it stays as written; "#x" keeps its place inside
    // the second chapter, under its own name, which no other chapter uses.
    EXPECT_EQ(inline_dump::dump(r->document.blocks),
              R"(Para(span{#text/ch1.xhtml}()) Para(link<#s>("1") sp link<#text/ch_2.xhtml>("2"))"
              R"( sp link<#x>("3") sp link<../notes.xhtml#n>("4") sp link<mailto:m>("5") sp)"
              R"( link<http://h/ch1.xhtml>("6") sp img<img/a%20b.png>() sp img<data:image/png;base64,AA==>() sp)"
              R"( img<img/none.png>()) Para(span{#text/ch_2.xhtml}()) H1{#x}("Two"))"
              R"( Para(img<img/a%20b.png>()))");
    // Two chapters use the same picture, once with %20 and once with a plain space, and both must
    // end at one stored entry. The data address and the absent file add none.
    ASSERT_EQ(r->media.size(), 1u);
    // Keyed by the address the images carry; the manifest's encoded href names the same file.
    EXPECT_EQ(r->media.begin()->first, SmallString("img/a%20b.png"));
    // The stored bytes are just the text "png", so the type cannot have been found by looking at
    // the content.
    EXPECT_EQ(r->media.begin()->second.mime_type, SmallString("image/png"));
}

// An identifier keeps its own form when one chapter alone holds it and it cannot be taken for a
// chapter's; the others get the chapter's name in front, and links follow either form. A place
// that an identifier named before the chapter was read, and that lost it, is the chapter's anchor.
TEST(EpubPackage, IdentifiersAcrossChapters) {
    // "same" is in both chapters, so both copies get a prefix. "b.xhtml_x" occurs once but looks
    // like a prefixed name of the second chapter, and "b.xhtml" equals that chapter's anchor, so
    // they are prefixed too. The paragraph's "lost" is not kept in the output, so its link falls
    // back to the anchor "a.xhtml". One link points forward to a chapter that comes later and one
    // points back; both must arrive at the final names.
    Result<ReadResult> r = read({
        {"META-INF/container.xml", kContainer},
        {"OEBPS/content.opf", opf("", "<item id='a' href='a.xhtml'/><item id='b' href='b.xhtml'/>",
                                  "<itemref idref='a'/><itemref idref='b'/>")},
        {"OEBPS/a.xhtml", xhtml("<h1 id='same'>A</h1><h2 id='own'>O</h2><h2 id='b.xhtml_x'>P</h2>"
                                "<p id='lost'><a href='b.xhtml#same'>1</a> <a href='#own'>2</a> <a href='#lost'>3</a></p>")},
        {"OEBPS/b.xhtml", xhtml("<h1 id=\"same\">B</h1><h2 id='b.xhtml'>C</h2><p><a href='a.xhtml#same'>4</a></p>")},
    });
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(inline_dump::dump(r->document.blocks),
              R"(Para(span{#a.xhtml}()) H1{#a.xhtml_same}("A") H2{#own}("O") H2{#a.xhtml_b.xhtml_x}("P"))"
              R"( Para(link<#b.xhtml_same>("1") sp link<#own>("2") sp link<#a.xhtml>("3")))"
              R"( Para(span{#b.xhtml}()) H1{#b.xhtml_same}("B") H2{#b.xhtml_b.xhtml}("C") Para(link<#a.xhtml_same>("4")))");
}

TEST(EpubChapters, NavigationSectionsAndIdentifiers) {
    // The toc nav is dropped with all it holds, and a nested nav does not end it early: "still"
    // comes after the inner close and is dropped too. Other kinds of nav pass through as raw HTML.
    // What a type does also depends on the element: a titlepage section disappears while a
    // titlepage aside stays, and a chapter section leaves only an anchor where a chapter div keeps
    // its type as a class.
    const struct {
        std::string_view body;
        std::string_view expected;
    } cases[] = {
        {"<nav epub:type='toc'><ol><li>x</li></ol></nav><p>after</p>", R"(Para("after"))"},
        {"<nav epub:type=\"toc\"><nav><p>in</p></nav><p>still</p>< /NAV ></nav><p>after</p>", R"(Para("after"))"},
        {"<nav epub:type=\"landmarks\"><p>x</p></nav>", R"(Raw:html"<nav epub:type=\"landmarks\">" Para("x") Raw:html"</nav>")"},
        {"<section epub:type='chapter' id='c1'><h1 id='h'>H</h1></section>",
         R"(Para(span{#c1}()) H1{#h}("H"))"},
        {"<div epub:type='chapter' id='d'>x</div>", R"(Div{#d .chapter}[Plain("x")])"},
        {"<section epub:type='titlepage'><p>t</p></section><aside epub:type='titlepage'><p>a</p></aside>",
         R"(Div{.aside .titlepage}[Para("a")])"},
        {"<div epub:type='toc'><p>x</p></div>", ""},
        {"<p><span epub:type='pagebreak' id='p7'>x</span></p>", R"(Para(span{#p7 .pagebreak}("x")))"},
        {"<pre id='c' epub:type='code'>x</pre>", R"(Code{#c .code}"x")"},
    };
    for (const auto& c : cases) {
        std::string expected(kAnchor);
        // The toc div yields no block, so the anchor is the last one and the separating space at
        // its end must go.
        if (c.expected.empty()) expected.pop_back();
        expected += c.expected;
        EXPECT_EQ(chapter(c.body), expected) << c.body;
    }
}

TEST(EpubChapters, Notes) {
    // Two references to one note each get a full copy, and the aside itself leaves its place, so
    // its list item ends up empty. A reference inside a note is not expanded but kept as a raw
    // marker, while one in the text whose note does not exist gives an empty note. For a repeated
    // identifier the first aside wins. A reference into another file is kept as a link with the
    // class noteref.
    const struct {
        std::string_view body;
        std::string_view expected;
    } cases[] = {
        {"<p>a<a epub:type='noteref' href='#fn1'>1</a> b<a epub:type='noteref' role='doc-noteref' href='#fn1'>1</a></p>"
         "<ul><li><aside epub:type='footnote' id='fn1'><p>N<a epub:type='noteref' href='#fn2'>2</a></p></aside></li></ul>",
         R"(Para("a" note[Para("N" raw:noteref"fn2")] sp "b" note[Para("N" raw:noteref"fn2")]) Bullets[[]])"},
        {"<p>x<a epub:type='noteref' href='#none'>1</a></p>", R"(Para("x" note[]))"},
        {"<aside epub:type='rearnote' id='r'><p>first</p></aside><aside epub:type='rearnote' id='r'><p>second</p></aside>"
         "<aside epub:type='footnote'><p>no id</p></aside><p><a epub:type='noteref' href='#r'>r</a></p>",
         R"(Para(note[Para("first")]))"},
        {"<p><a epub:type='noteref' href='other.xhtml#n'>o</a></p>", R"(Para(link{.noteref}<other.xhtml#n>("o")))"},
    };
    for (const auto& c : cases) EXPECT_EQ(chapter(c.body), std::string(kAnchor) + std::string(c.expected)) << c.body;
}

std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

TEST(EpubChapters, NoteCopiesShareTheDocumentBudget) {
    // A note referenced many times is converted once; every copy counts against the budget. The
    // work is counted on this thread, so the package is converted here rather than on the worker.
    auto package = [](std::size_t references, std::size_t note_words) {
        // The references stand side by side with no space between them, so the paragraph holds one
        // inline for each. The note comes after them, so it has to be found before they can be
        // replaced.
        return Entries{{"META-INF/container.xml", kContainer},
                       {"OEBPS/content.opf", opf("", "<item id='c1' href='ch1.xhtml'/>", "<itemref idref='c1'/>")},
                       {"OEBPS/ch1.xhtml", xhtml("<p>" + repeat("<a epub:type='noteref' href='#n'>1</a>", references) +
                                                 "</p><aside epub:type='footnote' id='n'><p>" +
                                                 repeat("w ", note_words) + "</p></aside>")}};
    };
    // A one-word note keeps the copies small, so even 100,000 of them stay within the budget and
    // the growth in steps comes from the number of references.
    const Entries small = package(25'000, 1);
    const Entries large = package(100'000, 1);
    std::size_t notes = 0;
    ReaderOptions options;
    options.extensions = parse_input_format_spec("epub")->extensions;
    // The archives are built before counting starts, so the work of compressing them is not part
    // of the measured steps.
    const std::string small_zip = zip(small);
    const std::string large_zip = zip(large);
    const std::uint64_t small_steps = steps_of([&] { (void)convert_epub_package(small_zip, options); });
    // A failed ASSERT in here leaves only the lambda. The count then stays at 0, and the check
    // after it still fails the test.
    const std::uint64_t large_steps = steps_of([&] {
        Result<ReadResult> r = convert_epub_package(large_zip, options);
        ASSERT_TRUE(r.ok());
        // Block 0 is the chapter's anchor, so the paragraph with the references is block 1.
        notes = r->document.blocks[1].as<Block::Paragraph>().content.size();
    });
    EXPECT_EQ(notes, 100'000u);
    // The input grows fourfold. Converting the note anew or searching for it again at each
    // reference would still be linear with so small a note, so what this guards against is work
    // that rises with the references already handled.
    EXPECT_TRUE(grows_linearly(small_steps, large_steps));
    // 10,000 copies of a note of about 2,000 nodes pass the ten-million-node budget.
    Result<ReadResult> over = read(package(10'000, 1'000));
    // Going over the budget fails the whole read; the document is not cut short. A thousand words
    // with the spaces between them are about 2,000 nodes, and 10,000 copies make some 20 million,
    // twice the limit. No steps are counted here, so the ordinary read will do.
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(convert_error_message(over.error()), "container error: " + std::string(kNoteCopyLimitText));
}

TEST(EpubPackage, RepeatedSpineItemsAreNamedInLinearTime) {
    // The spine lists one document many times after a document whose own name is that
    // document's second numbered name: every reference gets a name of its own, and the numbers
    // go on from the last one given instead of being tried again from 1.
    auto package = [](std::size_t repeats) {
        return Entries{{"META-INF/container.xml", kContainer},
                       {"OEBPS/content.opf",
                        opf("", "<item id='t' href='ch1.xhtml-2'/><item id='c1' href='ch1.xhtml'/>",
                            "<itemref idref='t'/>" + repeat("<itemref idref='c1'/>", repeats))},
                       {"OEBPS/ch1.xhtml-2", xhtml("<p>t</p>")},
                       {"OEBPS/ch1.xhtml", xhtml("<p>a</p>")}};
    };
    // The first "c1" takes the plain name and the second gets "-1". "-2" already belongs to the
    // document listed first, so the third must step over it to "-3".
    Result<ReadResult> few = read(package(3));
    ASSERT_TRUE(few.ok());
    EXPECT_EQ(inline_dump::dump(few->document.blocks),
              R"(Para(span{#ch1.xhtml-2}()) Para("t") Para(span{#ch1.xhtml}()) Para("a"))"
              R"( Para(span{#ch1.xhtml-1}()) Para("a") Para(span{#ch1.xhtml-3}()) Para("a"))");
    ReaderOptions options;
    options.extensions = parse_input_format_spec("epub")->extensions;
    // Trying numbers from 1 for each reference would cost about n*n/2 tries: some 500,000 for
    // 1,000 references but 8 million for 4,000, sixteen times the work for four times the input.
    const std::string small_zip = zip(package(1'000));
    const std::string large_zip = zip(package(4'000));
    // Steps are counted on the calling thread, so the package is converted directly here and not
    // through the helper used above.
    const std::uint64_t small_steps = steps_of([&] { ASSERT_TRUE(convert_epub_package(small_zip, options).ok()); });
    const std::uint64_t large_steps = steps_of([&] { ASSERT_TRUE(convert_epub_package(large_zip, options).ok()); });
    EXPECT_TRUE(grows_linearly(small_steps, large_steps));
}

TEST(EpubPackage, MalformedChaptersNeverFail) {
    // Mixes wrong closing tags, closing tags with no opening one, and a table, row and cell left
    // open at the end of the input.
    const std::string tangled = chapter("<p>a<b>c</i></div></p></span><table><tr><td>x");
    // The expected prefix stops right after "c", so how the reader closes the strong text and what
    // it makes of the stray tags is left open.
    EXPECT_EQ(tangled.rfind(std::string(kAnchor) + R"(Para("a" strong("c")", 0), 0u) << tangled;
    // Text in a cell that is not closed must survive as the cell's content.
    EXPECT_NE(tangled.find(R"(Plain("x"))"), std::string::npos) << tangled;
    // Bytes that are not UTF-8 are read with replacement characters.
    Result<ReadResult> r = read({{"META-INF/container.xml", kContainer},
                                 {"OEBPS/content.opf", opf("", "<item id='c1' href='ch1.xhtml'/>", "<itemref idref='c1'/>")},
                                 {"OEBPS/ch1.xhtml", "<p>a\xff</p>"}});
    // This chapter is a bare paragraph with no html element or XML declaration around it, and that
    // too must not fail the read.
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(inline_dump::dump(r->document.blocks), std::string(kAnchor) + "Para(\"a\uFFFD\")");
}

}  // namespace
}  // namespace varne
