// The ODT package as a whole: its entries and their order, the metadata and style parts, the
// title block and abstract, the table of contents, and documents through the C interface.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <string>

#include "ostrelvarne.h"
#include "tests/capi/convert_support.h"
#include "tests/work_steps.h"
#include "varne-core/zip/zip_reader.h"
#include "varne-writers/odt/odt_writer.h"

namespace varne {
namespace {

// Makes whole ODT packages and looks into them as zip archives. The first tests build a package
// directly from a document in memory; the later ones convert Markdown through the C interface,
// which also covers the reader and the clock. In both cases the bytes are unpacked into entries,
// one part is picked by name, and its text is searched or compared, often after cutting it down to
// the content of office:text. The last tests feed very deep nesting and measure how the work grows
// with it.
std::vector<ZipEntry> entries_of(const Bytes& package) {
    auto entries = parse_zip_archive(std::string_view(reinterpret_cast<const char*>(package.data()), package.size()));
    EXPECT_TRUE(entries.ok());
    return entries.ok() ? entries.value() : std::vector<ZipEntry>{};
}

// Returns a copy of the named part. A missing entry is reported with ADD_FAILURE, since a function
// that returns a value cannot use the fatal assertions, and the empty string lets the test run on.
std::string entry(const std::vector<ZipEntry>& entries, std::string_view name) {
    for (const ZipEntry& e : entries) {
        if (e.name == name) return std::string(e.data.begin(), e.data.end());
    }
    ADD_FAILURE() << "no entry " << name;
    return {};
}

// The content of office:text.
std::string body_of(const std::string& content) {
    const std::size_t start = content.find("<office:text>");
    const std::size_t end = content.find("</office:text>");
    if (start == std::string::npos || end == std::string::npos) return {};
    // 13 is the length of the opening tag.
    return content.substr(start + 13, end - start - 13);
}

TEST(OdtPackage, EmptyDocumentHasTheFixedEntries) {
    const auto package = build_odt_package(Document{}, WriterOptions{});
    ASSERT_TRUE(package.ok());
    const Bytes& bytes = package.value();
    // mimetype first and stored: its name and bytes follow the local header directly.
    ASSERT_GT(bytes.size(), 30u + 8u + 39u);
    // The method field is at offset 8 of the local header, after signature, version and flags.
    EXPECT_EQ(bytes[8], 0);  // method: stored
    // The fixed part of a local header is 30 bytes, the name 8 and the media type 39. That the
    // media type follows the name directly also proves that there is no extra field, so a program
    // can recognise the format at a fixed offset.
    EXPECT_EQ(std::string(bytes.begin() + 30, bytes.begin() + 38 + 39), "mimetypeapplication/vnd.oasis.opendocument.text");
    const auto entries = entries_of(bytes);
    std::vector<std::string> names;
    for (const ZipEntry& e : entries) names.push_back(e.name);
    // The order is part of the expectation, not only the set of names.
    EXPECT_EQ(names, (std::vector<std::string>{"mimetype", "content.xml", "styles.xml", "meta.xml", "manifest.rdf",
                                               "META-INF/manifest.xml"}));
    EXPECT_EQ(body_of(entry(entries, "content.xml")), "");
    const std::string meta = entry(entries, "meta.xml");
    // These elements are written even when the document has no such metadata, as empty elements.
    for (const char* empty : {"<dc:title></dc:title>", "<dc:description></dc:description>", "<dc:subject></dc:subject>",
                              "<meta:keyword></meta:keyword>", "<meta:initial-creator></meta:initial-creator>",
                              "<dc:creator></dc:creator>"}) {
        EXPECT_NE(meta.find(empty), std::string::npos) << empty;
    }
    // The language is the exception and is left out here, although the styles fall back to en and
    // US, as checked below.
    EXPECT_EQ(meta.find("dc:language"), std::string::npos);
    // The two lengths pin constant texts, so a character lost or added in either shows up here.
    EXPECT_EQ(kOdtNamespaces.size(), 713u);
    EXPECT_EQ(kOdtManifestRdf.size(), 862u);
    EXPECT_NE(entry(entries, "styles.xml").find("fo:language=\"en\" fo:country=\"US\""), std::string::npos);
}

TEST(OdtPackage, TitleBlockAbstractAndMetadata) {
    Document doc;
    doc.meta.emplace("title", MetaValue::Text{"A <T> & b"});
    // The empty name in the middle shows a difference: the title block skips it, while the joined
    // creator keeps its place, as in "Ann; ; Bo".
    doc.meta.emplace("author", MetaValue::List{{MetaValue::Text{"Ann"}, MetaValue::Text{""}, MetaValue::Text{"Bo"}}});
    doc.meta.emplace("keywords", MetaValue::List{{MetaValue::Text{"a"}, MetaValue::Text{"b"}}});
    // A field with no element of its own in the metadata part becomes a user-defined one, and the
    // boolean is written as the word "True".
    doc.meta.emplace("final", MetaValue::Bool{true});
    doc.meta.emplace("lang", MetaValue::Text{"fr"});
    // Block content goes into the body, one Abstract paragraph for each block. In the metadata
    // part the field is still listed but its value is empty.
    doc.meta.emplace("abstract", MetaValue::Blocks{Blocks{Block::Paragraph{{Inline::Text{"one"}}},
                                                          Block::Paragraph{{Inline::Text{"two"}}}}});
    const auto package = build_odt_package(doc, WriterOptions{});
    ASSERT_TRUE(package.ok());
    const auto entries = entries_of(package.value());
    EXPECT_EQ(body_of(entry(entries, "content.xml")),
              "<text:p text:style-name=\"Title\">A &lt;T&gt; &amp; b</text:p>"
              "<text:p text:style-name=\"Author\">Ann</text:p><text:p text:style-name=\"Author\">Bo</text:p>"
              "<text:p text:style-name=\"Abstract\">one</text:p><text:p text:style-name=\"Abstract\">two</text:p>");
    const std::string meta = entry(entries, "meta.xml");
    for (const char* want : {"<dc:title>A &lt;T&gt; &amp; b</dc:title>", "<meta:keyword>a, b</meta:keyword>",
                             "<dc:creator>Ann; ; Bo</dc:creator>", "<dc:language>fr</dc:language>",
                             "<meta:user-defined meta:name=\"final\" meta:value-type=\"string\">True</meta:user-defined>",
                             "<meta:user-defined meta:name=\"abstract\" meta:value-type=\"string\"></meta:user-defined>"}) {
        EXPECT_NE(meta.find(want), std::string::npos) << want;
    }
    // No empty country attribute.
    const std::string styles = entry(entries, "styles.xml");
    // With "fr" alone the language attribute is followed directly by the end of the element, and
    // the default country US must not remain.
    EXPECT_NE(styles.find("fo:language=\"fr\" />"), std::string::npos);
    EXPECT_EQ(styles.find("fo:country"), std::string::npos);
}

// The package's dates are the time it was made; a date of the metadata is the document's own.
TEST(OdtPackage, DatesAreTheConversionTime) {
    Document doc;
    doc.meta.emplace("date", MetaValue::Text{"2001-02-03"});
    WriterOptions options;
    // This number of seconds since the epoch is 2023-11-14 at 22:13:20 UTC.
    options.timestamp = 1700000000;
    const std::string meta = entry(entries_of(build_odt_package(doc, options).value()), "meta.xml");
    // The creation date and dc:date both come from the timestamp. The document's own date survives
    // only as a user-defined field, in the form it was written.
    EXPECT_NE(meta.find("<meta:creation-date>2023-11-14T22:13:20Z</meta:creation-date>"
                        "<dc:date>2023-11-14T22:13:20Z</dc:date>"
                        "<meta:user-defined meta:name=\"date\" meta:value-type=\"string\">2001-02-03"),
              std::string::npos)
        << meta;
    // Without a clock, one second after the epoch, as the other packages take it.
    const std::string timeless = entry(entries_of(build_odt_package(Document{}, WriterOptions{}).value()), "meta.xml");
    EXPECT_NE(timeless.find("<dc:date>1970-01-01T00:00:01Z</dc:date>"), std::string::npos) << timeless;
}

TEST(OdtPackage, LanguageAndCountry) {
    // The language comes out in lower case and the region in upper case. A script such as Latn is
    // passed over, a region may be three digits, and either half may be empty when the tag lacks
    // it.
    const std::pair<const char*, std::pair<const char*, const char*>> cases[] = {
        {"de-ch", {"de", "CH"}}, {"sr-Latn-RS", {"sr", "RS"}}, {"es-419", {"es", "419"}}, {"EN", {"en", ""}},
        {"-CA", {"", "CA"}},
    };
    for (const auto& [lang, want] : cases) {
        Metadata meta;
        meta.emplace("lang", MetaValue::Text{lang});
        EXPECT_EQ(odt_language_country(meta), (std::pair<std::string, std::string>{want.first, want.second})) << lang;
    }
}

TEST(OdtPackage, TableOfContentsTemplates) {
    WriterOptions options;
    options.toc = true;
    options.toc_depth = 2;
    const auto package = build_odt_package(Document{}, options);
    ASSERT_TRUE(package.ok());
    const std::string body = body_of(entry(entries_of(package.value()), "content.xml"));
    // The depth from the options is the outline level of the source.
    EXPECT_NE(body.find("<text:table-of-content-source text:outline-level=\"2\">"), std::string::npos);
    // Entry templates are written down to level 10 even though the depth is 2.
    EXPECT_NE(body.find("text:outline-level=\"10\" text:style-name=\"Contents_20_10\""), std::string::npos);
    // The source is followed at once by the end of the table of contents: the writer puts in no
    // entries of its own.
    EXPECT_NE(body.find("</text:table-of-content-source></text:table-of-content>"), std::string::npos);
}

TEST(OdtPackage, PicturesAreListedAndStored) {
    Document doc;
    // The second address has a quote in its media type and holds three zero bytes, which are no
    // known image. It is stored all the same.
    doc.blocks.push_back(Block::Paragraph{{Inline::Image{Attr{}, {}, Target{"data:image/gif;base64,R0lGODlhAQABAAAAACw=", ""}},
                                           Inline::Image{Attr{}, {}, Target{"data:image/x\"y;base64,AAAA", ""}}}});
    const auto package = build_odt_package(doc, WriterOptions{});
    ASSERT_TRUE(package.ok());
    const auto entries = entries_of(package.value());
    // The six fixed entries come first, then the two pictures in order of use.
    ASSERT_EQ(entries.size(), 8u);
    EXPECT_EQ(entries[6].name, "Pictures/0.gif");
    // The odd subtype gives no usable file extension, so "bin" stands in for it.
    EXPECT_EQ(entries[7].name, "Pictures/1.bin");
    const std::string manifest = entry(entries, "META-INF/manifest.xml");
    // The manifest keeps the media type as given, with the quote escaped so that the attribute
    // stays well-formed.
    EXPECT_NE(manifest.find("<manifest:file-entry manifest:full-path=\"Pictures/1.bin\" "
                            "manifest:media-type=\"image/x&quot;y\" />"),
              std::string::npos);
}

using testing_support::convert_with;

// Converts Markdown to a package and returns only the content of office:text. A failed conversion
// is recorded here with its error text, and the caller goes on with what came back.
std::string convert_odt(std::string_view markdown) {
    ConvertOptions o{};
    o.from = "markdown";
    o.to = "odt";
    o.standalone = true;
    const auto c = convert_with(markdown, o);
    EXPECT_EQ(c.status, VARNE_STATUS_OK) << c.error;
    // The result's text field carries the binary package, so it is copied byte for byte.
    Bytes bytes(c.text.begin(), c.text.end());
    return body_of(entry(entries_of(bytes), "content.xml"));
}

// Through the C interface the package's dates are the clock's time of the conversion.
TEST(OdtConversion, MetadataCarriesTheTimeOfConversion) {
    ConvertOptions o{};
    o.from = "markdown";
    o.to = "odt";
    // The clock is read on both sides of the conversion. The package's date has whole seconds, so
    // it must lie between the two readings, with both ends allowed.
    const std::time_t before = std::time(nullptr);
    const auto c = convert_with("---\ndate: 2001-02-03\n---\n\nText.\n", o);
    const std::time_t after = std::time(nullptr);
    ASSERT_EQ(c.status, VARNE_STATUS_OK) << c.error;
    const std::string meta = entry(entries_of(Bytes(c.text.begin(), c.text.end())), "meta.xml");
    const std::size_t at = meta.find("<dc:date>");
    ASSERT_NE(at, std::string::npos) << meta;
    // Zeroed first, because strptime sets only the fields its format names.
    std::tm made{};
    // 9 is the length of the dc:date tag, so parsing starts at the year.
    ASSERT_NE(::strptime(meta.c_str() + at + 9, "%Y-%m-%dT%H:%M:%SZ", &made), nullptr) << meta;
    // The date is in UTC. timegm reads it so, whereas mktime would apply the local time zone and
    // shift the result.
    const std::time_t seconds = ::timegm(&made);
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, after);
    EXPECT_NE(meta.find(">2001-02-03</meta:user-defined>"), std::string::npos) << meta;
}

TEST(OdtConversion, MarkdownDocument) {
    // One document that touches an explicit identifier, a code span with a note directly after it,
    // a list and a table with a header row.
    const std::string body = convert_odt("# Title {#top}\n\nSome *text* and `code`[^1].\n\n- a\n- b\n\n"
                                         "| x | y |\n|--:|---|\n| 1 | 2 |\n\n[^1]: The note.\n");
    EXPECT_NE(body.find("<text:h text:style-name=\"Heading_20_1\" text:outline-level=\"1\"><text:bookmark-start "
                        "text:name=\"top\" />Title"),
              std::string::npos)
        << body;
    // The note must follow the code span without a space, as in the source.
    EXPECT_NE(body.find("<text:span text:style-name=\"Source_20_Text\">code</text:span><text:note"), std::string::npos);
    EXPECT_NE(body.find("<text:list text:style-name=\"List_20_1\">"), std::string::npos);
    EXPECT_NE(body.find("<table:table-header-rows>"), std::string::npos);
}

TEST(OdtConversion, FormulasBecomeObjects) {
    ConvertOptions o{};
    o.from = "markdown";
    o.to = "odt";
    // Three formulas: one inline with a character that needs escaping in XML, one displayed, and
    // one with an unclosed brace.
    const auto c = convert_with("$x<y$ and\n\n$$\\frac{a}{b}$$\n\n$\\frac{$\n", o);
    ASSERT_EQ(c.status, VARNE_STATUS_OK) << c.error;
    const auto entries = entries_of(Bytes(c.text.begin(), c.text.end()));
    const std::string body = body_of(entry(entries, "content.xml"));
    // The inline formula is anchored as a character so that it flows with the text; the displayed
    // one below is anchored to its paragraph and uses another frame style.
    EXPECT_NE(body.find("<draw:frame draw:style-name=\"fr1\" text:anchor-type=\"as-char\"><draw:object "
                        "xlink:href=\"Formula-0/\" xlink:type=\"simple\" xlink:show=\"embed\" "
                        "xlink:actuate=\"onLoad\" /></draw:frame>"),
              std::string::npos)
        << body;
    // The second formula is numbered 2, not 1, so the number in the name does not simply count
    // formulas.
    EXPECT_NE(body.find("<draw:frame draw:style-name=\"fr2\" text:anchor-type=\"paragraph\"><draw:object "
                        "xlink:href=\"Formula-2/\""),
              std::string::npos);
    // A formula that does not parse stays TeX.
    EXPECT_NE(body.find("\\frac{"), std::string::npos);
    const std::string formula = entry(entries, "Formula-0/content.xml");
    EXPECT_TRUE(formula.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<math "
                                    "xmlns=\"http://www.w3.org/1998/Math/MathML\" display=\"inline\"><mrow>"))
        << formula;
    // The setting is true for the inline formula and false for the displayed one.
    EXPECT_NE(entry(entries, "Formula-0/settings.xml").find(">true</config:config-item>"), std::string::npos);
    EXPECT_NE(entry(entries, "Formula-2/settings.xml").find(">false</config:config-item>"), std::string::npos);
    const std::string manifest = entry(entries, "META-INF/manifest.xml");
    // The formula's directory is listed with its own media type, besides the files in it.
    EXPECT_NE(manifest.find("<manifest:file-entry manifest:media-type=\"application/vnd.oasis.opendocument.formula\" "
                            "manifest:full-path=\"Formula-2/\" manifest:version=\"1.3\" />"),
              std::string::npos);
    // The frame style named in the body has to be defined in the same part.
    EXPECT_NE(entry(entries, "content.xml").find("style:name=\"fr2\""), std::string::npos);
}

TEST(OdtConversion, DeepNestingCompletes) {
    // 20000 quotes inside each other would overflow the stack if every level cost much of it. The
    // test passes when the conversion returns and the innermost word is there.
    std::string quotes(20000, '>');
    quotes += " deep\n";
    EXPECT_NE(convert_odt(quotes).find("deep"), std::string::npos);
    std::string lists;
    // Each item is indented two spaces more than the one before, which nests it one list deeper,
    // for 300 levels.
    for (int i = 0; i < 300; ++i) lists += std::string(static_cast<std::size_t>(i) * 2, ' ') + "- x\n";
    EXPECT_NE(convert_odt(lists).find("x"), std::string::npos);
}

// Emphasis and strong emphasis nested level in level (unclosed delimiters give such trees): each
// level costs the same whatever its depth, and every letter is written.
TEST(OdtConversion, NestedEmphasisCostsInProportionToItsDepth) {
    std::uint64_t steps[2] = {};
    for (int k = 0; k < 2; ++k) {
        // The second run is four times as deep, so linear work should take about four times the
        // steps and quadratic work about sixteen.
        const std::size_t depth = k == 0 ? 2000 : 8000;
        std::string markdown;
        // Each level adds one "a" before the centre and one after it, which gives the count of
        // twice the depth checked below.
        for (std::size_t i = 0; i < depth; ++i) markdown += "*a _";
        markdown += "b";
        for (std::size_t i = 0; i < depth; ++i) markdown += "_ a*";
        std::string body;
        // The steps cover the whole conversion from Markdown to package and the unpacking, not the
        // body writer alone.
        steps[k] = steps_of([&] { body = convert_odt(markdown + "\n"); });
        std::string text;  // the body without its tags
        bool in_tag = false;
        // Tag and style names contain the letters a and b themselves, so the tags must go before
        // the letters are counted.
        for (const char c : body) {
            if (c == '<' || c == '>') in_tag = c == '<';
            else if (!in_tag) text += c;
        }
        EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), 'a')), 2 * depth);
        EXPECT_EQ(std::count(text.begin(), text.end(), 'b'), 1);
    }
    EXPECT_TRUE(grows_linearly(steps[0], steps[1]));
}

}  // namespace
}  // namespace varne
