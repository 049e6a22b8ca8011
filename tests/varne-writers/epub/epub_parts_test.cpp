// The steps of an EPUB write one at a time: names and media types, image packaging, the
// identifier map, sections and chapters, the page wrapper, metadata, navigation and the
// package document.
#include <string>
#include <vector>

#include "epub_test_support.h"

namespace varne {
namespace {

using namespace epubtest;

// --- Names ---

TEST(EpubNames, XmlIdsExtensionsAndMediaTypes) {
    // An underscore stands in for what an XML id cannot hold, one per character and not per byte:
    // both accented letters of the last row take two bytes in UTF-8, yet each gives a single "_".
    // A hyphen stays. A leading digit keeps its place behind an added "_", so "2.png" becomes
    // "_2_png", and an empty name still yields a usable "_".
    const std::pair<std::string_view, std::string_view> ids[] = {
        {"file0.png", "file0_png"}, {"ch001.xhtml", "ch001_xhtml"}, {"2.png", "_2_png"},
        {"", "_"},                  {"a-b c", "a-b_c"},             {"\u00E9t\u00E9.otf", "_t__otf"},
    };
    for (const auto& [in, out] : ids) EXPECT_EQ(xml_id_from_file_name(in), out) << in;

    // The text after the last dot counts, without the dot: "archive.tar.gz" gives "gz". A name
    // that starts with its only dot still has an extension, while a missing dot and a trailing one
    // both give the empty string.
    const std::pair<std::string_view, std::string_view> extensions[] = {
        {"dir.v2/photo.JPG", "jpg"}, {"archive.tar.gz", "gz"}, {".cover", "cover"},
        {"README", ""},              {"a\\b.PnG", "png"},      {"x.", ""},
    };
    for (const auto& [in, out] : extensions) EXPECT_EQ(lowercase_file_extension(in), out) << in;

    EXPECT_EQ(image_mime_from_extension("jpeg"), "image/jpeg");
    EXPECT_EQ(image_mime_from_extension("svg"), "image/svg+xml");
    // The lookup is case-sensitive and falls back to the generic type, so a caller has to pass the
    // extension through lowercase_file_extension first.
    EXPECT_EQ(image_mime_from_extension("PNG"), "application/octet-stream");
    // The number is padded to three digits but not cut to them, so chapter 1000 simply gets a
    // longer name.
    EXPECT_EQ(chapter_file_name(1), "ch001.xhtml");
    EXPECT_EQ(chapter_file_name(1000), "ch1000.xhtml");
}

// --- Images ---

struct PackagedImages {
    std::vector<EpubResource> resources;
    std::vector<std::string> urls;
};

// Runs the packager the way a whole document would: first collect every reference, then rewrite
// each one. The rewrite happens in place and depends on what the first pass recorded. The result
// keeps one URL per input, in input order, so a test can compare the two lists position by
// position.
PackagedImages package_images(const MediaBag& media, std::vector<std::string> urls) {
    PackagedImages out;
    EpubImagePackager packager(media, out.resources);
    for (const std::string& u : urls) packager.collect_image_resource(SmallString(u));
    for (const std::string& u : urls) {
        SmallString s(u);
        packager.rewrite_image_target(s);
        out.urls.push_back(s.str());
    }
    return out;
}

TEST(EpubImages, PackagedOncePerReference) {
    // Each item holds its bytes and an optional media type, and the items differ in how a file
    // extension can be found. "a.png" and "img/photo.JPG" rely on their own names, "chart?v=2"
    // needs its declared type, "raw" has neither, and "odd" declares a type that is unfit for a
    // file name.
    MediaBag media;
    media.emplace("a.png", MediaItem{{1}, std::nullopt});
    media.emplace("img/photo.JPG", MediaItem{{2}, std::nullopt});
    media.emplace("chart?v=2", MediaItem{{3}, SmallString("image/png")});
    media.emplace("raw", MediaItem{{4}, std::nullopt});
    media.emplace("odd", MediaItem{{5}, SmallString("image/x\"y")});
    // Three groups of references: six that name items in the bag, with "a.png" twice; then nine
    // that must not be packaged, because they are absent from the bag, remote, absolute, a
    // fragment, a drive path, empty or not image data; and last a data address that is packaged.
    const PackagedImages p =
        package_images(media, {"a.png", "img/photo.JPG", "a.png", "chart?v=2", "raw", "odd", "images/b.png",
                               "http://x/y.png", "data:image/png;base64,AA", "//host/a.png", "/abs.png", "#frag",
                               "C:\\pics\\a.png", "c:/pics/a.png", "", "data:image/png;base64,iVBORw0KGgo="});
    // Five distinct bag items plus one data address make six. The second "a.png" adds no resource
    // and does not use up a number, which is why "chart?v=2" becomes file2 and not file3. The
    // assertion stops the test here, since the lines below index into the vector.
    ASSERT_EQ(p.resources.size(), 6u);
    // The href is relative to the package root, while the rewritten URLs further down start with
    // "../" because chapter pages lie one folder deeper, in "text/".
    EXPECT_EQ(p.resources[0].href, "media/file0.png");
    EXPECT_EQ(p.resources[1].href, "media/file1.jpg");
    EXPECT_EQ(p.resources[1].id, "file1_jpg");
    // The source name ends in "JPG", so this holds only if the extension is lowercased before the
    // type lookup.
    EXPECT_EQ(p.resources[1].media_type, "image/jpeg");
    EXPECT_EQ(p.resources[2].href, "media/file2.png");
    EXPECT_EQ(p.resources[2].media_type, "image/png");
    // With neither an extension nor a declared type, the item is still packaged, under "bin" and
    // the generic type.
    EXPECT_EQ(p.resources[3].href, "media/file3.bin");
    EXPECT_EQ(p.resources[3].media_type, "application/octet-stream");
    // An extension taken from a media type never carries path steps or quotes.
    EXPECT_EQ(p.resources[4].href, "media/file4.bin");
    // A "data:" address whose bytes are an image is packaged; one whose bytes are not stays.
    EXPECT_EQ(p.resources[5].href, "media/file5.png");
    EXPECT_EQ(p.resources[5].media_type, "image/png");
    // References that are not packaged stay as written.
    EXPECT_EQ(p.urls, (std::vector<std::string>{"../media/file0.png", "../media/file1.jpg", "../media/file0.png",
                                                "../media/file2.png", "../media/file3.bin", "../media/file4.bin",
                                                "images/b.png", "http://x/y.png", "data:image/png;base64,AA",
                                                "//host/a.png", "/abs.png", "#frag", "C:\\pics\\a.png",
                                                "c:/pics/a.png", "", "../media/file5.png"}));
}

TEST(EpubImages, StylesheetList) {
    // An empty list of user stylesheets still gives one entry, the built-in sheet, so pages made
    // without any setting have a style to link to.
    EXPECT_EQ(make_stylesheets({}).size(), 1u);
    EXPECT_EQ(make_stylesheets({})[0].content, builtin_epub_stylesheet());
    EXPECT_TRUE(builtin_epub_stylesheet().starts_with("/* Built-in stylesheet for a generated publication. */"));
    EXPECT_TRUE(builtin_epub_stylesheet().ends_with("\n"));
}

// --- Identifiers ---

TEST(EpubIdentifiers, MapAndLinks) {
    // The map takes an identifier to the chapter file that holds it. The blocks below place
    // identifiers on a header, a code block, a div and a table, and also deeper, inside a table
    // cell and inside a note, so the walk has to descend into all of these.
    EpubIdentifierMap map;
    Table table;
    table.attr.identifier = "tbl";
    Cell cell;
    cell.blocks = {para(Inlines{Inline::Span{Box<Attr>(attr("incell")), words("c")}})};
    Row row;
    row.cells.push_back(cell);
    table.bodies.push_back(TableBody{{}, 0, {}, {row}});
    // This identifier sits on a span in a paragraph in a note in another paragraph, so it is found
    // only if the walk goes from blocks to inlines and back to blocks.
    Blocks note_body = {para(Inlines{Inline::Span{Box<Attr>(attr("innote")), words("n")}})};
    const Blocks chapter1 = {header(1, words("x"), attr("x")), code("c", attr("codeid")),
                             para(Inlines{Inline::Note{note_body}})};
    const Blocks chapter2 = {div({para("y")}, attr("x")), Block::Table{Box<Table>(table)}};
    // Both calls fill the same map, and their order matters: "x" occurs in both chapters, and the
    // later call must leave the earlier entry alone.
    collect_block_identifiers(chapter1, "ch001.xhtml", map);
    collect_block_identifiers(chapter2, "ch002.xhtml", map);
    EXPECT_EQ(map.at("x"), "ch001.xhtml");  // the first element decides
    EXPECT_EQ(map.at("codeid"), "ch001.xhtml");
    EXPECT_EQ(map.at("innote"), "ch001.xhtml");
    EXPECT_EQ(map.at("incell"), "ch002.xhtml");
    EXPECT_EQ(map.at("tbl"), "ch002.xhtml");
    // Most blocks here carry no identifier. They must not leave an entry under the empty key, or a
    // bare "#" would look like a known target.
    EXPECT_EQ(map.count(""), 0u);

    // Only a link that starts with "#" and names a known identifier gets a file name in front.
    // "other.xhtml#x" stays as it is although "x" is in the map, and so does a fragment that the
    // map does not know.
    const std::pair<std::string_view, std::string_view> links[] = {
        {"#x", "ch001.xhtml#x"}, {"#tbl", "ch002.xhtml#tbl"}, {"#", "#"}, {"#nowhere", "#nowhere"},
        {"other.xhtml#x", "other.xhtml#x"}, {"http://a/#x", "http://a/#x"},
    };
    for (const auto& [in, out] : links) {
        SmallString url(in);
        rewrite_internal_link(url, map);
        EXPECT_EQ(url.view(), out) << in;
    }
}

// --- Sections and chapters ---

std::string ids_and_classes(const Block& block) {
    // The block has to be a div, as the section builder makes them. The identifier comes first and
    // the classes follow in stored order, so the expected strings also pin the class order.
    const auto& d = block.as<Block::Div>();
    std::string out = d.attr->identifier.str();
    for (const SmallString& c : d.attr->classes) out += " " + c.str();
    return out;
}

TEST(EpubSections, TitleSectionAndNesting) {
    // The set of used identifiers is passed to each call and grows with it, so what one call
    // assigns is taken for the next.
    EpubIdentifierSet used;
    // The paragraph comes before any heading, so it needs a section of its own. That section takes
    // the document title as its heading, and the two level-1 headings add one section each, which
    // makes three.
    Blocks s = make_document_sections(words("My Book"), {para("p"), header(1, words("A")), header(2, words("B")),
                                                         header(2, words("B")), header(1, words("A"))},
                                      used);
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(ids_and_classes(s[0]), "my-book section level1 unnumbered");
    const auto& title_header = s[0].as<Block::Div>().blocks[0].as<Block::Header>();
    // The made-up title heading is marked as unnumbered itself, as well as the section around it.
    EXPECT_EQ(title_header.attr->classes, std::vector<SmallString>{"unnumbered"});
    EXPECT_EQ(stringify_inlines(title_header.content), "My Book");
    EXPECT_EQ(ids_and_classes(s[1]), "a section level1");
    const Blocks& inner = s[1].as<Block::Div>().blocks;
    // The section keeps its own heading as the first block, followed by the two nested level-2
    // sections.
    ASSERT_EQ(inner.size(), 3u);
    EXPECT_EQ(ids_and_classes(inner[1]), "b section level2");
    EXPECT_EQ(ids_and_classes(inner[2]), "b-1 section level2");
    // Identifiers are unique across the whole document and not just among siblings. The second "A"
    // finds "a" taken and gets the first free suffix, as the second "B" did one level down.
    EXPECT_EQ(ids_and_classes(s[2]), "a-1 section level1");

    // Levels 2 then 1 stand side by side; a taken identifier is skipped.
    used = {"intro"};
    // Without a title and with a heading first, no leading section is added. "intro" is already in
    // the set, so the two headings get "intro-1" and "intro-2" in document order.
    s = make_document_sections({}, {header(2, words("Intro")), header(1, words("Intro"))}, used);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(ids_and_classes(s[0]), "intro-1 section level2");
    EXPECT_EQ(ids_and_classes(s[1]), "intro-2 section level1");

    // No title and blocks: "section"; only a title: one section; nothing: none.
    used.clear();
    // There is no text to build an identifier from, so the fixed word "section" is used.
    EXPECT_EQ(ids_and_classes(make_document_sections({}, {para("p")}, used)[0]), "section section level1 unnumbered");
    EXPECT_EQ(make_document_sections(words("T"), {}, used).size(), 1u);
    EXPECT_TRUE(make_document_sections({}, {}, used).empty());
    // Blocks that open with a level-1 heading get no title section, even though a title is given.
    // Compare the first case, where a paragraph came first.
    EXPECT_EQ(make_document_sections(words("T"), {header(1, words("H"))}, used).size(), 1u);
}

TEST(EpubSections, ExplicitIdentifierMovesToTheSection) {
    // "x" is already taken, yet the section below still gets it: an identifier written by hand is
    // kept as it is, and only generated ones receive a suffix.
    EpubIdentifierSet used = {"x"};
    const Blocks s = make_section_divs({header(1, words("H"), attr("x", {"c"}, {{"k", "v"}}))}, used);
    const auto& d = s[0].as<Block::Div>();
    EXPECT_EQ(ids_and_classes(s[0]), "x section level1 c");
    EXPECT_EQ(d.attr->attributes.size(), 1u);
    const auto& h = d.blocks[0].as<Block::Header>();
    // The identifier moves and is not copied, because the same id on the section and on its
    // heading would appear twice in one page. Classes and attributes carry no such limit and stay
    // on both.
    EXPECT_TRUE(h.attr->identifier.empty());
    EXPECT_EQ(h.attr->classes, std::vector<SmallString>{"c"});
    EXPECT_EQ(h.attr->attributes.size(), 1u);
}

TEST(EpubSections, SectionLevelClass) {
    // The first class that reads as "level" and a whole number decides. One sign is allowed, so
    // "level+3" gives 3, but "level+-1" does not parse and the search goes on to "level4". A
    // number too large for 32 bits counts as no level and is not cut down to fit.
    const std::pair<std::vector<SmallString>, std::optional<std::int32_t>> cases[] = {
        {{"section", "level2"}, 2},     {{"levelx", "level+3"}, 3}, {{"level-1"}, -1},
        {{"level+-1", "level4"}, 4},    {{"level99999999999"}, {}},  {{"level"}, {}},
        {{"unnumbered"}, {}},
    };
    for (const auto& [classes, level] : cases) EXPECT_EQ(section_level_class(classes), level);
}

// Splits the sections and names each chapter by its first block. The chapters vector is shared by
// all calls, so chapters of later sections follow those of earlier ones. Each chapter must be
// non-empty and begin with a section div, or front() and ids_and_classes() would not apply.
std::vector<std::string> chapter_heads(const Blocks& sections, std::int32_t level) {
    std::vector<Blocks> chapters;
    for (const Block& s : sections) split_chapters(s, level, chapters);
    std::vector<std::string> out;
    for (const Blocks& c : chapters) out.push_back(ids_and_classes(c.front()));
    return out;
}

TEST(EpubSections, ChapterSplit) {
    EpubIdentifierSet used;
    // The headings form the tree A(B(C)) and D(E), where E skips level 2. This gap is what sets
    // the split at level 2 apart from the one at level 3.
    const Blocks s = make_section_divs({header(1, words("A")), para("a"), header(2, words("B")), header(3, words("C")),
                                        header(1, words("D")), header(3, words("E"))},
                                       used);
    EXPECT_EQ(chapter_heads(s, 1), (std::vector<std::string>{"a section level1", "d section level1"}));
    // A level-3 section directly inside a level-1 section stays in the level-1 chapter.
    EXPECT_EQ(chapter_heads(s, 2),
              (std::vector<std::string>{"a section level1", "b section level2", "d section level1"}));
    // At level 3 every section starts a chapter, E included, because its own level now lies within
    // the split level.
    EXPECT_EQ(chapter_heads(s, 3), (std::vector<std::string>{"a section level1", "b section level2",
                                                             "c section level3", "d section level1",
                                                             "e section level3"}));
}

// --- Page wrapper ---

TEST(EpubPages, Wrapper) {
    // The language contains a quote and the title a "<", so both have to be escaped, while the
    // body is markup already and goes in unchanged. The "../" is put in front of the stylesheet
    // folder.
    const std::string three = wrap_xhtml_document(true, "en\"x", "a<b", "../", XhtmlPageKind::BodyMatter,
                                                  {"s1.css"}, "", "<p>x</p>");
    // The whole page is compared, so spaces and line breaks count as well. A change to the
    // wrapper's layout has to be made here too.
    EXPECT_EQ(three,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n"
              "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\" "
              "lang=\"en&quot;x\" xml:lang=\"en&quot;x\">\n<head>\n  <meta charset=\"utf-8\" />\n"
              "  <meta name=\"generator\" content=\"varne\" />\n  <title>a&lt;b</title>\n  <style>\n  </style>\n"
              "  <link rel=\"stylesheet\" type=\"text/css\" href=\"../styles/s1.css\" />\n</head>\n"
              "<body epub:type=\"bodymatter\">\n<p>x</p>\n</body>\n</html>\n");
    // The EPUB 2 form has the XHTML 1.1 document type and neither the epub namespace nor an
    // epub:type on the body, even though a page kind is passed. An empty body adds no blank line
    // between the body tags.
    const std::string two = wrap_xhtml_document(false, "en", "t", "", XhtmlPageKind::FrontMatter, {}, "", "");
    EXPECT_EQ(two,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" \"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">\n"
              "<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\" xml:lang=\"en\">\n<head>\n"
              "  <meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />\n"
              "  <meta http-equiv=\"Content-Style-Type\" content=\"text/css\" />\n"
              "  <meta name=\"generator\" content=\"varne\" />\n  <title>t</title>\n"
              "  <style type=\"text/css\">\n  </style>\n</head>\n<body>\n</body>\n</html>\n");
    // The search text includes the closing ">", so the cover's body tag must carry the id and no
    // further attribute.
    EXPECT_NE(wrap_xhtml_document(true, "en", "t", "", XhtmlPageKind::Cover, {}, "", "x").find("<body id=\"cover\">"),
              std::string::npos);
}

// --- Metadata ---

MetaValue meta_map(std::initializer_list<std::pair<std::string_view, MetaValue>> entries) {
    // The values in an initializer list are const and are copied into the map; only the finished
    // map is moved.
    Metadata m;
    for (const auto& [k, v] : entries) m.emplace(k, v);
    return MetaValue(MetaValue::Map{Box<Metadata>(std::move(m))});
}

MetaValue meta_list(std::vector<MetaValue> values) { return MetaValue(MetaValue::List{std::move(values)}); }

TEST(EpubMetadataGathering, DocumentWithoutMetadata) {
    // With no metadata and no settings, only the required fields are filled: a default language
    // and an identifier made with the help of the chapter text.
    const EpubMetadataRecords r = gather_epub_metadata({}, {}, {"chapter text"});
    const EpubMetadata& m = r.package;
    EXPECT_TRUE(m.title.empty());
    EXPECT_EQ(m.language, "en-US");
    ASSERT_EQ(m.identifiers.size(), 1u);
    const std::string& id = m.identifiers[0].text;
    // "urn:uuid:" has 9 characters and a UUID in text form has 36. Its hyphens stand at offsets 8,
    // 13, 18 and 23, which become 17, 22, 27 and 32 behind the prefix.
    ASSERT_EQ(id.size(), 9u + 36u);
    EXPECT_TRUE(id.starts_with("urn:uuid:"));
    EXPECT_EQ(id[17], '-');
    EXPECT_EQ(id[22], '-');
    EXPECT_EQ(id[27], '-');
    EXPECT_EQ(id[32], '-');
    EXPECT_NE(gather_epub_metadata({}, {}, {"other text"}).package.identifiers[0].text, id);
    // These are unset and not merely empty, so a writer can tell a field that was not given from
    // one given as empty text.
    EXPECT_FALSE(m.date || m.subtitle || m.rights || m.rights_text || m.publisher || m.description);
}

TEST(EpubMetadataGathering, PeopleIdentifiersAndFields) {
    Metadata meta;
    // "author" takes plain text entries, and the map among them is skipped. "creator" takes maps,
    // and the one without "text" is dropped. Together they give A, B, C, E and F, with the authors
    // first.
    meta.emplace("author", meta_list({meta_text("A"), meta_text("B"), meta_map({{"text", meta_text("ignored")}}),
                                      meta_text("C")}));
    meta.emplace("creator", meta_list({meta_map({{"text", meta_text("E")}, {"role", meta_text("edt")},
                                                 {"file-as", meta_text("E, X")}}),
                                       meta_map({{"text", meta_text("F")}, {"role", meta_text("")}}),
                                       meta_map({{"role", meta_text("edt")}})}));
    meta.emplace("contributor", meta_map({{"text", meta_text("G")}}));
    meta.emplace("identifier", meta_list({meta_map({{"text", meta_text("978")}, {"scheme", meta_text("ISBN-13")}}),
                                          meta_text("")}));
    // An empty "lang" counts as not given, so the locale from the settings decides. "pt_BR@latin"
    // becomes "pt-BR": the modifier after "@" is dropped and the underscore turns into a hyphen.
    meta.emplace("lang", meta_text(""));
    meta.emplace("date", meta_text(""));
    meta.emplace("subject", meta_list({meta_text(""), meta_text("s")}));
    meta.emplace("rights", meta_text(""));
    Inlines title = words("a");
    // The plain title text should keep the quotation marks, as typographic characters, and drop
    // the note, so that a footnote does not end up in the book's title.
    title.push_back(Inline::Quoted{QuoteKind::Double, words("q")});
    title.push_back(Inline::Note{Blocks{para("note")}});
    meta.emplace("title", MetaValue(MetaValue::Inlines{title}));
    EpubSettings settings;
    settings.locale = "pt_BR@latin";
    const EpubMetadata m = gather_epub_metadata(meta, settings, {}).package;

    ASSERT_EQ(m.creators.size(), 5u);
    EXPECT_EQ(m.creators[0].text, "A");
    EXPECT_EQ(m.creators[0].role, "aut");
    EXPECT_EQ(m.creators[2].text, "C");
    EXPECT_EQ(m.creators[3].role, "edt");
    EXPECT_EQ(m.creators[3].file_as, "E, X");
    // F has an empty role, which counts as none and falls back to the "aut" default for creators.
    // A contributor without a role has no such default and stays unset.
    EXPECT_EQ(m.creators[4].role, "aut");
    ASSERT_EQ(m.contributors.size(), 1u);
    EXPECT_FALSE(m.contributors[0].role);
    ASSERT_EQ(m.identifiers.size(), 1u);
    EXPECT_EQ(m.identifiers[0].scheme, "ISBN-13");
    EXPECT_EQ(m.language, "pt-BR");
    EXPECT_FALSE(m.date);
    // Empty subjects and empty rights survive gathering, whereas an empty date does not. The
    // package document is the step that leaves them out.
    EXPECT_EQ(m.subjects, (std::vector<std::string>{"", "s"}));
    EXPECT_TRUE(m.rights && stringify_inlines(*m.rights).empty() && m.rights_text == "");
    EXPECT_EQ(m.title_text, "a\u201Cq\u201D");

    // A locale that is no language tag is passed on unchanged; the "en-US" default applies only
    // when there is no locale.
    settings.locale = "C";
    EXPECT_EQ(gather_epub_metadata({}, settings, {}).package.language, "C");
}

TEST(EpubMetadataGathering, MetadataXml) {
    Metadata meta;
    meta.emplace("title", meta_text("Doc"));
    meta.emplace("author", meta_text("Doc Author"));
    EpubSettings settings;
    // The text mixes valid elements with awkward ones: a prolog and a comment to skip, single
    // quotes around an attribute, a self-closing and an empty element, doubtful references, and a
    // last element that is not closed.
    settings.metadata_xml =
        "<?xml version=\"1.0\"?><!-- note --><dc:title>A &amp; B</dc:title>\n"
        "<dc:creator opf:role=\"trl\" opf:file-as='Z, Y'>Y Z</dc:creator>"
        "<meta property=\"dcterms:modified\">2020-01-01T00:00:00Z</meta>"
        "<dc:identifier opf:scheme=\"\">id-1</dc:identifier><dc:publisher/>"
        "<dc:date></dc:date><x:empty/><dc:description>&#65; &bogus; &amp</dc:description>"
        "<dc:language>fr</dc:language><dc:rights>open";
    const EpubMetadataRecords r = gather_epub_metadata(meta, settings, {});
    EXPECT_EQ(r.package.title_text, "A & B");
    // The creator from the XML replaces the author from the metadata and is not added to it;
    // otherwise there would be two.
    ASSERT_EQ(r.package.creators.size(), 1u);
    EXPECT_EQ(r.package.creators[0].role, "trl");
    EXPECT_EQ(r.package.creators[0].file_as, "Z, Y");
    ASSERT_EQ(r.package.identifiers.size(), 1u);
    // An empty scheme attribute is kept as an empty value, unlike a missing one, which would leave
    // the field unset.
    EXPECT_EQ(r.package.identifiers[0].scheme, "");
    EXPECT_FALSE(r.package.publisher);
    EXPECT_FALSE(r.package.date);
    // The "&amp;" in the title was decoded, but a numeric reference, an unknown name and one
    // without its semicolon all stay as written.
    EXPECT_EQ(r.package.description, "&#65; &bogus; &amp");
    // The element lacks an end tag, so its text runs to the end of the input and is still used.
    EXPECT_EQ(r.package.rights_text, "open");
    // Elements that match no known field are kept in their order, with their full name and
    // attributes, so that the package document can write them out again.
    ASSERT_EQ(r.package.extra_elements.size(), 2u);
    EXPECT_EQ(r.package.extra_elements[0].name, "meta");
    EXPECT_EQ(r.package.extra_elements[0].attributes,
              (std::vector<std::pair<std::string, std::string>>{{"property", "dcterms:modified"}}));
    EXPECT_EQ(r.package.extra_elements[1].name, "x:empty");
    // The document record keeps its own values but takes the language.
    EXPECT_EQ(r.document.title_text, "Doc");
    EXPECT_EQ(r.document.creators[0].text, "Doc Author");
    EXPECT_TRUE(r.document.extra_elements.empty());
    EXPECT_EQ(r.document.language, "fr");
}

TEST(EpubMetadataGathering, ScannerNeverStalls) {
    // Malformed texts end the scan without a loop.
    for (const char* xml : {"<", "<a", "<a =", "<a b=\"", "<a ===>x</a>", "<<<>>>", "</", "<a/", "<a b c/>"})
        scan_epub_metadata_xml(xml);
    // An attribute without a value still counts, and the slash before ">" must not be taken for a
    // third one.
    EXPECT_EQ(scan_epub_metadata_xml("<a b c/>")[0].attributes.size(), 2u);
}

// --- Navigation ---

TEST(EpubNavigation, EntriesAndLists) {
    EpubIdentifierSet used;
    // The heading holds plain text, a link and a note. A table-of-contents label is itself placed
    // inside a link, so it should keep the words of the inner link without its target and drop the
    // note: "Word two words".
    Inlines heading = words("Word");
    heading.push_back(Inline::Space{});
    heading.push_back(link(words("two words"), "#x"));
    heading.push_back(Inline::Note{Blocks{para("n")}});
    // The second level-1 heading consists of a note alone, so its label is empty and its
    // identifier falls back to "section".
    const Blocks sections = make_section_divs({header(1, heading), header(2, words("S1")), header(4, words("Deep")),
                                               header(1, Inlines{Inline::Note{Blocks{para("n")}}}),
                                               header(2, words("S3 & co"), attr("a&b"))},
                                              used);
    EpubIdentifierMap map;
    // The map has to be filled before the entries are collected, as it supplies the file name in
    // front of each "#".
    collect_block_identifiers(sections, "ch001.xhtml", map);
    const std::vector<EpubTocEntry> entries = collect_epub_toc_entries(sections, map, 3);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries[0].children[0].children.empty());  // level 4 is below the depth
    // The counter is passed by reference through the nested lists, so ids stay unique in the page.
    // They follow reading order: the first entry is 1, its child 2, the second entry 3 and its
    // child 4.
    std::uint64_t counter = 0;
    const std::string list = render_nav_toc_list(entries, true, counter);
    EXPECT_EQ(counter, 4u);
    // An entry without children gets no empty inner list, an empty label shows as "UNTITLED", and
    // the identifier "a&b" is escaped within the href.
    EXPECT_EQ(list,
              "<ol class=\"toc\"><li id=\"toc-li-1\"><a href=\"text/ch001.xhtml#word-two-words\">Word two words</a>"
              "<ol class=\"toc\"><li id=\"toc-li-2\"><a href=\"text/ch001.xhtml#s1\">S1</a></li></ol></li>"
              "<li id=\"toc-li-3\"><a href=\"text/ch001.xhtml#section\">UNTITLED</a>"
              "<ol class=\"toc\"><li id=\"toc-li-4\"><a href=\"text/ch001.xhtml#a&amp;b\">S3 &amp; co</a></li></ol>"
              "</li></ol>");

    EpubMetadata meta;
    meta.identifiers.push_back({"uid", std::nullopt});
    meta.language = "en";
    const std::vector<std::string> sheets = {"stylesheet1.css"};
    const std::string ncx = build_ncx_document({meta, meta, entries, sheets, nullptr, true, false, std::nullopt});
    EXPECT_NE(ncx.find("<meta name=\"dtb:depth\" content=\"1\" />"), std::string::npos);
    // Point 0 is the title page, whose text is empty here because the metadata has no title. The
    // entries count on from 1 in reading order, so the last one is navPoint-4.
    EXPECT_NE(ncx.find("<navPoint id=\"navPoint-0\">\n      <navLabel>\n        <text></text>"),
              std::string::npos);
    EXPECT_NE(ncx.find("<navPoint id=\"navPoint-4\">\n        <navLabel>\n          "
                       "<text>S3 &amp; co</text>"),
              std::string::npos);
    EXPECT_NE(ncx.find("<text>Word two words</text>"), std::string::npos);
    EXPECT_NE(ncx.find("<content src=\"text/ch001.xhtml#section\" />"), std::string::npos);
}

TEST(EpubNavigation, NavigationDocument) {
    EpubMetadata meta;
    meta.identifiers.push_back({"uid", std::nullopt});
    meta.language = "en";
    const std::vector<EpubTocEntry> none;
    const std::vector<std::string> sheets = {"stylesheet1.css"};
    // A source name of "-" does not serve as a title, so the page falls back to "UNTITLED". With
    // no entries, the list holds one link to the title page, as a navigation list may not be
    // empty.
    std::string nav = build_nav_document({meta, meta, none, sheets, nullptr, true, false, std::string_view("-")});
    EXPECT_NE(nav.find("<title>UNTITLED</title>"), std::string::npos);
    EXPECT_NE(nav.find("<nav epub:type=\"toc\" role=\"doc-toc\" id=\"toc\"><h1 id=\"toc-title\">UNTITLED</h1>"
                       "<ol class=\"toc\"><li id=\"toc-li-1\"><a href=\"text/title_page.xhtml\">UNTITLED</a></li></ol>"
                       "</nav>\n<nav epub:type=\"landmarks\" id=\"landmarks\" hidden=\"hidden\">\n  <ol>\n    <li>\n"
                       "      <a href=\"text/title_page.xhtml\" epub:type=\"titlepage\">Title Page</a>\n    </li>\n"
                       "  </ol>\n</nav>\n</body>"),
              std::string::npos);
    // The navigation page lies at the package root, so its stylesheet path has no "../".
    EXPECT_NE(nav.find("href=\"styles/stylesheet1.css\""), std::string::npos);
    // A real source name is used as the title when the metadata has none. The flag before it adds
    // a landmark for the table of contents itself.
    nav = build_nav_document({meta, meta, none, sheets, nullptr, true, true, std::string_view("in.md")});
    EXPECT_NE(nav.find("<title>in.md</title>"), std::string::npos);
    EXPECT_NE(nav.find("epub:type=\"toc\">Table of Contents</a>"), std::string::npos);
    // EPUB 2 knows neither the nav element nor epub:type, so the same list is wrapped in a plain
    // div and the landmarks are gone.
    nav = build_nav_document({meta, meta, none, sheets, nullptr, false, true, std::nullopt});
    EXPECT_EQ(nav.find("epub:type"), std::string::npos);
    EXPECT_NE(nav.find("<body>\n<div id=\"toc\"><h1 id=\"toc-title\">UNTITLED</h1>"), std::string::npos);
}

// --- Package document ---

EpubPerson person(std::string_view name, std::optional<std::string> role, std::optional<std::string> file_as) {
    // The same name fills both the formatted and the plain text form, so a test can check either.
    return EpubPerson{words(name), std::string(name), std::move(role), std::move(file_as)};
}

TEST(EpubPackageDocument, ModificationTime) {
    EXPECT_EQ(epub_modification_time(1), "1970-01-01T00:00:01Z");
    // 2000 is divisible by 400 and so has a February 29, unlike most century years.
    EXPECT_EQ(epub_modification_time(951782400), "2000-02-29T00:00:00Z");
    EXPECT_EQ(epub_modification_time(1700000000), "2023-11-14T22:13:20Z");
    // Times before 1970 need division that rounds down: second -1 belongs to day -1 at second
    // 86399 of that day. Rounding toward zero would put it on day 0.
    EXPECT_EQ(epub_modification_time(-1), "1969-12-31T23:59:59Z");
    // This is the first second after the year 9999, and the year grows to five digits instead of
    // being cut or wrapping round.
    EXPECT_EQ(epub_modification_time(253402300800), "10000-01-01T00:00:00Z");
}

TEST(EpubPackageDocument, MetadataInBothVersions) {
    EpubMetadata m;
    m.language = "en";
    // The schemes differ only in case. The exact "ISBN-13" gives the code 15, while "isbn-13" is
    // not recognised and falls back to 01.
    m.identifiers = {{"978", "ISBN-13"}, {"x", "isbn-13"}};
    m.creators = {person("C1", "aut", "One, C"), person("C2", std::nullopt, std::nullopt)};
    m.contributors = {person("K", "edt", std::nullopt)};
    // Only "s1" has visible text. It is second in the list but is written as subject-1, so the
    // numbering counts what is written and not the position in the input.
    m.subjects = {"", "s1", " \n"};
    m.rights_text = "";
    // The caller supplies a modification date of its own, and this must take the place of the
    // generated one.
    m.extra_elements.push_back({"meta", {{"property", "dcterms:modified"}}, "2020"});
    const std::vector<EpubChapter> chapters;
    const std::vector<EpubResource> none;
    const std::vector<EpubStylesheet> sheets = make_stylesheets({});
    const std::string three =
        build_package_document({m, m, chapters, none, none, sheets, nullptr, "2023-11-14T22:13:20Z", true, false});
    // Each part is searched for on its own, so the order of the parts is not checked, except where
    // one string spans several lines. The missing title and date show up as "UNTITLED" and the
    // modification time.
    for (const char* part : {
             "<package version=\"3.0\" xmlns=\"http://www.idpf.org/2007/opf\" xml:lang=\"en\" "
             "unique-identifier=\"epub-id-1\" prefix=\"ibooks: ",
             "<dc:identifier id=\"epub-id-1\">978</dc:identifier>\n"
             "    <meta refines=\"#epub-id-1\" property=\"identifier-type\" scheme=\"onix:codelist5\">15</meta>",
             "<meta refines=\"#epub-id-2\" property=\"identifier-type\" scheme=\"onix:codelist5\">01</meta>",
             "<dc:title id=\"epub-title-1\">UNTITLED</dc:title>",
             "<dc:date id=\"epub-date\">2023-11-14T22:13:20Z</dc:date>",
             "<dc:creator id=\"epub-creator-1\">C1</dc:creator>\n"
             "    <meta refines=\"#epub-creator-1\" property=\"file-as\">One, C</meta>\n"
             "    <meta refines=\"#epub-creator-1\" property=\"role\" scheme=\"marc:relators\">aut</meta>",
             "<dc:creator id=\"epub-creator-2\">C2</dc:creator>",
             "<dc:contributor id=\"epub-contributor-1\">K</dc:contributor>",
             "<dc:subject id=\"subject-1\">s1</dc:subject>",
             "<meta property=\"dcterms:modified\">2020</meta>\n"
             "    <meta property=\"schema:accessMode\">textual</meta>",
             "<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\" />",
             "<itemref idref=\"title_page_xhtml\" linear=\"yes\" />",
             "<reference type=\"toc\" title=\"UNTITLED\" href=\"nav.xhtml\" />",
         })
        EXPECT_NE(three.find(part), std::string::npos) << part;
    // One occurrence means that the caller's element suppressed the generated one; a package with
    // both would state two modification times.
    EXPECT_EQ(count(three, "dcterms:modified"), 1u);
    // Empty subjects and empty rights are left out.
    EXPECT_EQ(count(three, "<dc:subject"), 1u);
    EXPECT_EQ(three.find("dc:rights"), std::string::npos);

    const std::string two =
        build_package_document({m, m, chapters, none, none, sheets, nullptr, "2023-11-14T22:13:20Z", false, false});
    // EPUB 2 puts the scheme, role and sort name in opf: attributes on the element itself, where
    // EPUB 3 uses separate meta elements that refer back to its id.
    for (const char* part : {
             "<package version=\"2.0\" xmlns=\"http://www.idpf.org/2007/opf\" unique-identifier=\"epub-id-1\">",
             "<dc:identifier id=\"epub-id-1\" opf:scheme=\"ISBN-13\">978</dc:identifier>",
             "<dc:date id=\"epub-date-1\">",
             "<dc:creator id=\"epub-creator-1\" opf:file-as=\"One, C\" opf:role=\"aut\">C1</dc:creator>",
         })
        EXPECT_NE(two.find(part), std::string::npos) << part;
    for (const char* absent : {"properties=", "identifier-type", "schema:", "xml:lang", "refines"})
        EXPECT_EQ(two.find(absent), std::string::npos) << absent;
}

TEST(EpubPackageDocument, Epub2DatesAreW3cDates) {
    // EPUB 2 accepts only W3C dates; another form counts as no date there (the title page still
    // shows it), while EPUB 3 keeps the text.
    const std::vector<EpubChapter> chapters;
    const std::vector<EpubResource> none;
    const std::vector<EpubStylesheet> sheets = make_stylesheets({});
    // The flag tells whether EPUB 2 keeps the date. A time needs minutes as well as hours, so
    // "T08Z" fails, and it must be joined with "T" and not a space. Slashes, month names and a
    // two-digit year fail too.
    const std::pair<std::string, bool> cases[] = {
        {"2022", true},
        {"2022-11", true},
        {"2022-11-11", true},
        {"2022-11-11T08:30Z", true},
        {"2022-11-11T08:30:05.25+01:00", true},
        {"2022/11/11", false},
        {"November 11, 2022", false},
        {"2022-11-11T08Z", false},
        {"2022-11-11 08:30", false},
        {"22-11-11", false},
    };
    for (const auto& [date, kept] : cases) {
        EpubMetadata m;
        m.language = "en";
        m.identifiers = {{"id", std::nullopt}};
        m.date = date;
        const std::string two =
            build_package_document({m, m, chapters, none, none, sheets, nullptr, "2023-11-14T22:13:20Z", false, false});
        // A rejected date is handled like a missing one: the modification time takes its place, so
        // the package still has a date.
        const std::string expected = kept ? date : "2023-11-14T22:13:20Z";
        EXPECT_NE(two.find("<dc:date id=\"epub-date-1\">" + expected + "</dc:date>"), std::string::npos) << date;
        const std::string three =
            build_package_document({m, m, chapters, none, none, sheets, nullptr, "2023-11-14T22:13:20Z", true, false});
        EXPECT_NE(three.find("<dc:date id=\"epub-date\">" + date + "</dc:date>"), std::string::npos)
            << date;
    }
}

TEST(EpubPackageDocument, ManifestAndSpine) {
    EpubMetadata m;
    m.language = "en";
    m.identifiers = {{"id", std::nullopt}};
    std::vector<EpubChapter> chapters;
    chapters.push_back({"ch001.xhtml", "ch001_xhtml", {}});
    std::vector<EpubResource> media(2);
    media[0] = {"media/file0.png", "file0_png", "image/png", {}, std::nullopt};
    // The last field holds the manifest property that marks this image as the cover. It is put
    // second on purpose, to show that the manifest moves it ahead of the other image.
    media[1] = {"media/file1.jpg", "file1_jpg", "image/jpeg", {}, "cover-image"};
    std::vector<EpubResource> fonts(1);
    fonts[0] = {"fonts/a.ttf", "a_ttf", "font/ttf", {}, std::nullopt};
    const std::vector<EpubStylesheet> sheets = make_stylesheets({});
    std::vector<std::string> ids;
    for (const EpubManifestItem& item : build_manifest_items(chapters, media, fonts, sheets, true, true))
        ids.push_back(item.id);
    // The order is fixed: navigation files, stylesheets, cover page, title page, chapters, then
    // images with the cover first, and fonts last.
    EXPECT_EQ(ids, (std::vector<std::string>{"ncx", "nav", "stylesheet1", "cover_xhtml", "title_page_xhtml",
                                             "ch001_xhtml", "file1_jpg", "file0_png", "a_ttf"}));

    // Without any title-page metadata and without a cover, the title page is out of the reading order.
    const std::vector<EpubResource> no_media;
    std::string opf =
        build_package_document({m, m, chapters, no_media, fonts, sheets, nullptr, "t", true, true});
    // The last flag puts the navigation page into the reading order, between the title page and
    // the chapters.
    EXPECT_NE(opf.find("<spine toc=\"ncx\">\n    <itemref idref=\"title_page_xhtml\" linear=\"no\" />\n"
                       "    <itemref idref=\"nav\" />\n    <itemref idref=\"ch001_xhtml\" />\n  </spine>"),
              std::string::npos);
    // The cover is passed as a pointer into the media vector, so that vector must not grow while
    // it is in use. Apart from the cover the metadata is as bare as before, yet its presence is
    // enough to make the title page linear.
    opf = build_package_document({m, m, chapters, media, fonts, sheets, &media[1], "t", true, false});
    EXPECT_NE(opf.find("<itemref idref=\"cover_xhtml\" />\n    <itemref idref=\"title_page_xhtml\" linear=\"yes\" />"),
              std::string::npos);
    EXPECT_NE(opf.find("<reference type=\"cover\" title=\"Cover\" href=\"text/cover.xhtml\" />"), std::string::npos);
    // The cover page carries the "svg" property, which EPUB 3 requires in the manifest for a page
    // with embedded SVG.
    EXPECT_NE(opf.find("<item id=\"cover_xhtml\" href=\"text/cover.xhtml\" media-type=\"application/xhtml+xml\" "
                       "properties=\"svg\" />"),
              std::string::npos);
}

}  // namespace
}  // namespace varne
