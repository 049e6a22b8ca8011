// The package document "content.opf": metadata, manifest, spine and guide.
#include "varne-writers/common/package_common.h"
#include "varne-writers/epub/epub_internal.h"

namespace varne {

namespace {

bool digits(std::string_view text, std::size_t from, std::size_t count) {
    // A range running past the end is simply false, so callers can ask for digits without checking
    // the length first.
    if (from + count > text.size()) return false;
    for (std::size_t i = from; i < from + count; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

// A date EPUB 2 accepts: W3C's profile of ISO 8601 ("2024", "2024-03", "2024-03-05", or a day
// with "T", hours and minutes, optional seconds and fraction, and "Z" or an offset).
bool is_w3c_date(std::string_view d) {
    // Tests the form piece by piece, from year to time. At each precision the text may end exactly
    // there, as "2024-03" does at length 7; anything longer must go on to the next complete piece.
    if (!digits(d, 0, 4)) return false;
    if (d.size() == 4) return true;
    // The length test comes before the index, so a cut-off "2024" plus one character is refused
    // without reading beyond the text. The later steps keep the same order.
    if (d.size() < 7 || d[4] != '-' || !digits(d, 5, 2)) return false;
    if (d.size() == 7) return true;
    if (d.size() < 10 || d[7] != '-' || !digits(d, 8, 2)) return false;
    if (d.size() == 10) return true;
    if (d[10] != 'T' || !digits(d, 11, 2) || d.size() < 16 || d[13] != ':' || !digits(d, 14, 2)) return false;
    // Index 16 is the first character after "2024-03-05T10:20". Seconds move it to 19, and a
    // fraction is looked for only after seconds.
    std::size_t i = 16;
    if (i < d.size() && d[i] == ':') {
        if (!digits(d, i + 1, 2)) return false;
        i += 3;
        if (i < d.size() && d[i] == '.') {
            const std::size_t start = ++i;
            while (i < d.size() && d[i] >= '0' && d[i] <= '9') ++i;
            // The dot needs at least one digit after it, so "10:20:30.Z" is refused.
            if (i == start) return false;
        }
    }
    // A time must carry a zone: "2024-03-05T10:20" ends at index 16 and fails both tests. "Z" must
    // be the last character, and an offset such as "+01:00" takes exactly six. Comparing the total
    // length first keeps the reads of d[i] and d[i + 3] within the text and rules out trailing
    // characters.
    if (i < d.size() && d[i] == 'Z') return i + 1 == d.size();
    return i + 6 == d.size() && (d[i] == '+' || d[i] == '-') && digits(d, i + 1, 2) && d[i + 3] == ':' &&
           digits(d, i + 4, 2);
}

// The package's date: the document's, or the modification time when it has none. EPUB 2 refuses
// a date in any other form than W3C's (a title block's "2022/11/11"): that one is treated as
// absent here, and the title page still shows it as written.
std::string_view dc_date(const EpubMetadata& m, std::string_view modified, bool epub3) {
    // EPUB 3 gets the date as written, whatever its form. The result is a view into m.date or into
    // modified, so both must outlive its use.
    if (!m.date || (!epub3 && !is_w3c_date(*m.date))) return modified;
    return *m.date;
}

constexpr std::string_view kOpfNamespace = "http://www.idpf.org/2007/opf";

// Maps a scheme name to its code in ONIX code list 5. The comparison is exact, so "ISBN-13" gives
// "15" but "isbn-13" falls through to "01", the list's code for proprietary identifiers. The codes
// are literals, so the returned view stays valid.
std::string_view onix_scheme_code(std::string_view scheme) {
    struct Row {
        std::string_view scheme;
        std::string_view code;
    };
    static constexpr Row rows[] = {
        {"ISBN-10", "02"}, {"GTIN-13", "03"}, {"UPC", "04"},  {"ISMN-10", "05"}, {"DOI", "06"},    {"LCCN", "13"},
        {"GTIN-14", "14"}, {"ISBN-13", "15"}, {"URN", "22"}, {"ISMN-13", "25"}, {"ISBN-A", "26"},
    };
    for (const Row& row : rows)
        if (row.scheme == scheme) return row.code;
    return "01";
}

// Dublin Core elements must not be empty: a subject or rights text of white space only is left out.
bool is_blank(std::string_view text) {
    // An empty string counts as blank too, since the search finds nothing in it.
    return text.find_first_not_of(" \t\n\r") == std::string_view::npos;
}

XmlElement text_element(std::string_view name, std::string_view text) {
    return add_xml_text(create_xml_element(name), text);
}

// EPUB 3 states details about an element in a separate meta whose "refines" points at the
// element's id. The id passed here must be the one written on that element, without the "#".
XmlElement refining_meta(std::string_view id, std::string_view property, std::string_view text) {
    XmlElement meta = add_xml_attribute(create_xml_element("meta"), "refines", "#" + std::string(id));
    meta = add_xml_attribute(std::move(meta), "property", property);
    return add_xml_text(std::move(meta), text);
}

XmlElement property_meta(std::string_view property, std::string_view text) {
    return add_xml_text(add_xml_attribute(create_xml_element("meta"), "property", property), text);
}

// Tells whether the extra elements already hold a meta with exactly this attribute and value.
// build_metadata_element asks before adding its own cover and modification metas, so a supplied
// one wins and is not doubled.
bool has_extra_meta(const EpubMetadata& metadata, std::string_view attribute, std::string_view value) {
    for (const EpubMetaElement& element : metadata.extra_elements) {
        if (element.name != "meta") continue;
        for (const auto& [name, v] : element.attributes)
            if (name == attribute && v == value) return true;
    }
    return false;
}

// Fills the metadata element for both EPUB versions. The main difference is where details go: EPUB
// 2 takes them as opf: attributes on the Dublin Core element, EPUB 3 as refining metas that follow
// it.
XmlElement build_metadata_element(const EpubPackageInput& input) {
    const EpubMetadata& m = input.package;
    const bool epub3 = input.epub3;
    XmlElement metadata = create_xml_element("metadata");
    metadata = add_xml_attribute(std::move(metadata), "xmlns:dc", "http://purl.org/dc/elements/1.1/");
    metadata = add_xml_attribute(std::move(metadata), "xmlns:opf", kOpfNamespace);

    for (std::size_t i = 0; i < m.identifiers.size(); ++i) {
        const EpubIdentifier& identifier = m.identifiers[i];
        // Ids count from 1, so the first identifier is "epub-id-1", the one that the package's
        // unique-identifier attribute names. Changing the scheme or the order of the list changes
        // which identifier the book is known by.
        const std::string id = "epub-id-" + std::to_string(i + 1);
        XmlElement element = add_xml_attribute(create_xml_element("dc:identifier"), "id", id);
        if (!epub3 && identifier.scheme) element = add_xml_attribute(std::move(element), "opf:scheme", *identifier.scheme);
        push_xml_child(metadata, add_xml_text(std::move(element), identifier.text));
        if (epub3 && identifier.scheme) {
            // For EPUB 3 the scheme is written as its code: an "ISBN-13" identifier gets a meta
            // with the text "15".
            XmlElement meta = refining_meta(id, "identifier-type", onix_scheme_code(*identifier.scheme));
            // The scheme attribute goes after "property", before the text.
            meta.attributes.emplace_back("scheme", "onix:codelist5");
            push_xml_child(metadata, std::move(meta));
        }
    }
    // A package must have a title with text in it, so a missing one is replaced instead of leaving
    // the element empty.
    const std::string title = m.title_text.empty() ? std::string("UNTITLED") : m.title_text;
    push_xml_child(metadata, add_xml_text(add_xml_attribute(create_xml_element("dc:title"), "id", "epub-title-1"), title));
    push_xml_child(metadata, add_xml_text(add_xml_attribute(create_xml_element("dc:date"), "id",
                                                            epub3 ? "epub-date" : "epub-date-1"),
                                          dc_date(m, input.modified, epub3)));
    push_xml_child(metadata, text_element("dc:language", m.language));
    for (std::size_t i = 0; i < m.creators.size(); ++i)
        add_opf_person(metadata, epub3, "dc:creator", "epub-creator", i, m.creators[i]);
    for (std::size_t i = 0; i < m.contributors.size(); ++i)
        add_opf_person(metadata, epub3, "dc:contributor", "epub-contributor", i, m.contributors[i]);
    // Counts the subjects that are written, not their place in the list, so the ids have no gaps:
    // "A", a blank one and "B" give subject-1 and subject-2.
    std::size_t subject_number = 0;
    for (const std::string& subject : m.subjects) {
        if (is_blank(subject)) continue;
        push_xml_child(metadata, add_xml_text(add_xml_attribute(create_xml_element("dc:subject"), "id",
                                                                "subject-" + std::to_string(++subject_number)),
                                              subject));
    }
    if (m.description) push_xml_child(metadata, text_element("dc:description", *m.description));
    if (m.publisher) push_xml_child(metadata, text_element("dc:publisher", *m.publisher));
    // Extra elements are copied with their names, attributes and text as given, in list order, for
    // both versions.
    for (const EpubMetaElement& extra : m.extra_elements) {
        XmlElement element = create_xml_element(extra.name);
        for (const auto& [name, value] : extra.attributes) element = add_xml_attribute(std::move(element), name, value);
        push_xml_child(metadata, add_xml_text(std::move(element), extra.text));
    }
    if (m.rights_text && !is_blank(*m.rights_text)) push_xml_child(metadata, text_element("dc:rights", *m.rights_text));
    // The content is the manifest id of the cover picture, not its path. This meta is the EPUB 2
    // way to mark a cover, and it is written for EPUB 3 as well, next to the manifest's
    // properties.
    if (input.cover != nullptr && !has_extra_meta(m, "name", "cover")) {
        XmlElement meta = add_xml_attribute(create_xml_element("meta"), "name", "cover");
        push_xml_child(metadata, add_xml_attribute(std::move(meta), "content", input.cover->id));
    }
    if (epub3) {
        // EPUB 3 requires one modification time for the package, so the generated value gives way
        // when the extra elements bring their own.
        if (!has_extra_meta(m, "property", "dcterms:modified"))
            push_xml_child(metadata, property_meta("dcterms:modified", input.modified));
        // These accessibility values are constants; nothing in the book's content is consulted for
        // them.
        push_xml_child(metadata, property_meta("schema:accessMode", "textual"));
        push_xml_child(metadata, property_meta("schema:accessModeSufficient", "textual"));
        push_xml_child(metadata, property_meta("schema:accessibilityFeature", "alternativeText"));
        push_xml_child(metadata, property_meta("schema:accessibilityFeature", "readingOrder"));
        push_xml_child(metadata, property_meta("schema:accessibilityFeature", "structuralNavigation"));
        push_xml_child(metadata, property_meta("schema:accessibilityFeature", "tableOfContents"));
        push_xml_child(metadata, property_meta("schema:accessibilityHazard", "none"));
    }
    return metadata;
}

// The title page leaves the linear reading order when it has nothing to show and something else
// can be read. A bare page with one chapter and no cover gives false. With neither chapters nor
// contents page it stays linear, because the spine needs at least one linear item. The document's
// metadata is tested, not the package's.
bool title_page_is_linear(const EpubPackageInput& input) {
    const EpubMetadata& d = input.document;
    const bool bare = d.title.empty() && !d.subtitle && d.creators.empty() && !d.date && !d.publisher && !d.rights;
    return !(input.cover == nullptr && (!input.chapters.empty() || input.toc) && bare);
}

}  // namespace

std::string epub_modification_time(std::int64_t seconds) { return w3cdtf_time_text(seconds); }

// Lists the files of the package in manifest order. The fixed ids "ncx", "nav", "cover_xhtml" and
// "title_page_xhtml" are repeated by the spine in build_package_document, and the chapter ids are
// used there too, so a change to one must be made in both places.
std::vector<EpubManifestItem> build_manifest_items(const std::vector<EpubChapter>& chapters,
                                                   const std::vector<EpubResource>& media,
                                                   const std::vector<EpubResource>& fonts,
                                                   const std::vector<EpubStylesheet>& stylesheets, bool cover_page,
                                                   bool epub3, EpubScriptedPages scripted) {
    std::vector<EpubManifestItem> items;
    // The 4 covers the fixed items: NCX, navigation document, cover page and title page. Without a
    // cover page one slot is left over.
    items.reserve(chapters.size() + media.size() + fonts.size() + stylesheets.size() + 4);
    // The properties attribute of a manifest item exists only in EPUB 3, so EPUB 2 gets no value
    // at all.
    const auto only_epub3 = [&](std::string_view properties) {
        return epub3 ? std::optional<std::string>(properties) : std::nullopt;
    };
    // The properties of a page: the given one and "scripted", space-separated.
    const auto page_properties = [&](std::string_view properties, bool page_scripted) -> std::optional<std::string> {
        // "svg" on a scripted page gives "svg scripted", and no property on a scripted page gives
        // "scripted". An empty list becomes nullopt, so that no empty attribute is written.
        std::string list(properties);
        if (page_scripted) list += list.empty() ? "scripted" : " scripted";
        if (!epub3 || list.empty()) return std::nullopt;
        return list;
    };
    items.push_back({"ncx", "toc.ncx", "application/x-dtbncx+xml", std::nullopt});
    items.push_back({"nav", "nav.xhtml", "application/xhtml+xml", page_properties("nav", scripted.nav)});
    for (std::size_t i = 0; i < stylesheets.size(); ++i)
        items.push_back({"stylesheet" + std::to_string(i + 1), "styles/" + stylesheets[i].file_name, "text/css", std::nullopt});
    if (cover_page) items.push_back({"cover_xhtml", "text/cover.xhtml", "application/xhtml+xml", only_epub3("svg")});
    items.push_back({"title_page_xhtml", "text/title_page.xhtml", "application/xhtml+xml",
                     page_properties({}, scripted.title_page)});
    for (const EpubChapter& chapter : chapters)
        items.push_back({chapter.id, "text/" + chapter.file_name, "application/xhtml+xml",
                         page_properties(chapter.has_svg ? "svg" : "", chapter.scripted)});
    // Media go in two passes, those with properties first, each pass keeping the input order. The
    // grouping looks at the resource itself, so the order is the same for EPUB 2, where the
    // properties are then dropped.
    for (const EpubResource& r : media)
        if (r.properties) items.push_back({r.id, r.href, r.media_type, epub3 ? r.properties : std::nullopt});
    for (const EpubResource& r : media)
        if (!r.properties) items.push_back({r.id, r.href, r.media_type, std::nullopt});
    for (const EpubResource& r : fonts) items.push_back({r.id, r.href, r.media_type, std::nullopt});
    return items;
}

// Writes one creator or contributor. The position counts from 0 and the id from 1, so position 0
// with base "epub-creator" gives "epub-creator-1".
void add_opf_person(XmlElement& metadata, bool epub3, std::string_view element_name, std::string_view id_base,
                    std::size_t position, const EpubPerson& person) {
    const std::string id = std::string(id_base) + "-" + std::to_string(position + 1);
    XmlElement element = add_xml_attribute(create_xml_element(element_name), "id", id);
    if (epub3) {
        // The person's element goes in first and its refinements follow as siblings that point
        // back to its id.
        push_xml_child(metadata, add_xml_text(std::move(element), person.text));
        if (person.file_as) push_xml_child(metadata, refining_meta(id, "file-as", *person.file_as));
        if (person.role) {
            // The scheme says that the role's text is a MARC relator code, such as "aut" for an
            // author.
            XmlElement meta = add_xml_attribute(create_xml_element("meta"), "refines", "#" + id);
            meta = add_xml_attribute(std::move(meta), "property", "role");
            meta = add_xml_attribute(std::move(meta), "scheme", "marc:relators");
            push_xml_child(metadata, add_xml_text(std::move(meta), *person.role));
        }
        return;
    }
    // In EPUB 2 the same details are attributes of the element itself, so they have to be set
    // before it is moved into the metadata.
    if (person.file_as) element = add_xml_attribute(std::move(element), "opf:file-as", *person.file_as);
    if (person.role) element = add_xml_attribute(std::move(element), "opf:role", *person.role);
    push_xml_child(metadata, add_xml_text(std::move(element), person.text));
}

// Builds the parts in the order the package format prescribes: metadata, manifest, spine, guide.
// They are tied together by ids, so at least one identifier must exist for "epub-id-1" to point at
// something, and every idref in the spine must match a manifest item.
std::string build_package_document(const EpubPackageInput& input) {
    const bool epub3 = input.epub3;
    XmlElement package = create_xml_element("package");
    package = add_xml_attribute(std::move(package), "version", epub3 ? "3.0" : "2.0");
    package = add_xml_attribute(std::move(package), "xmlns", kOpfNamespace);
    if (epub3) package = add_xml_attribute(std::move(package), "xml:lang", input.package.language);
    package = add_xml_attribute(std::move(package), "unique-identifier", "epub-id-1");
    // The prefix attribute is an EPUB 3 feature; it declares the vocabulary behind property names
    // that begin with "ibooks:".
    if (epub3)
        package = add_xml_attribute(std::move(package), "prefix",
                                    "ibooks: http://vocabulary.itunes.apple.com/rdf/ibooks/vocabulary-extensions-1.0/");
    push_xml_child(package, build_metadata_element(input));

    XmlElement manifest = create_xml_element("manifest");
    for (const EpubManifestItem& item :
         build_manifest_items(input.chapters, input.media, input.fonts, input.stylesheets, input.cover != nullptr, epub3,
                              input.scripted)) {
        XmlElement element = create_xml_element("item");
        // The two tests of this flag exclude each other, so properties are written at most once:
        // in front for an item whose value is exactly "cover-image", at the end for the others.
        // XML gives attribute order no meaning, so this affects the look of the output only.
        const bool cover_image = item.properties && *item.properties == "cover-image";
        if (cover_image) element = add_xml_attribute(std::move(element), "properties", *item.properties);
        element = add_xml_attribute(std::move(element), "id", item.id);
        element = add_xml_attribute(std::move(element), "href", item.href);
        element = add_xml_attribute(std::move(element), "media-type", item.media_type);
        if (item.properties && !cover_image) element = add_xml_attribute(std::move(element), "properties", *item.properties);
        push_xml_child(manifest, std::move(element));
    }
    push_xml_child(package, std::move(manifest));

    // The toc attribute holds the manifest id of the NCX, not its file name.
    XmlElement spine = add_xml_attribute(create_xml_element("spine"), "toc", "ncx");
    // Appends to spine by reference, so all calls must come before the spine is moved into the
    // package. Leaving linear out means "yes" by the format's default.
    auto itemref = [&](std::string_view idref, std::optional<std::string_view> linear) {
        XmlElement element = add_xml_attribute(create_xml_element("itemref"), "idref", idref);
        if (linear) element = add_xml_attribute(std::move(element), "linear", *linear);
        push_xml_child(spine, std::move(element));
    };
    // The same condition was passed to build_manifest_items as cover_page. If the two came apart,
    // the spine would refer to an item the manifest does not list.
    if (input.cover != nullptr) itemref("cover_xhtml", std::nullopt);
    itemref("title_page_xhtml", title_page_is_linear(input) ? "yes" : "no");
    // The navigation document is in the manifest either way; this decides whether it is also a
    // page in the reading order.
    if (input.toc) itemref("nav", std::nullopt);
    for (const EpubChapter& chapter : input.chapters) itemref(chapter.id, std::nullopt);
    push_xml_child(package, std::move(spine));

    // The guide refers to pages by path, unlike the spine, so these hrefs must match the ones in
    // the manifest. The contents reference carries the book's title as its own.
    const std::string title = input.package.title_text.empty() ? std::string("UNTITLED") : input.package.title_text;
    XmlElement guide = create_xml_element("guide");
    XmlElement toc_reference = add_xml_attribute(create_xml_element("reference"), "type", "toc");
    toc_reference = add_xml_attribute(std::move(toc_reference), "title", title);
    push_xml_child(guide, add_xml_attribute(std::move(toc_reference), "href", "nav.xhtml"));
    if (input.cover != nullptr) {
        XmlElement cover_reference = add_xml_attribute(create_xml_element("reference"), "type", "cover");
        cover_reference = add_xml_attribute(std::move(cover_reference), "title", "Cover");
        push_xml_child(guide, add_xml_attribute(std::move(cover_reference), "href", "text/cover.xhtml"));
    }
    push_xml_child(package, std::move(guide));
    return serialize_xml_document_pretty(package);
}

}  // namespace varne
