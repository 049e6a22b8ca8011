// meta.xml, META-INF/manifest.xml, manifest.rdf and the metadata as inlines for the title block.
#include "varne-core/stack_runner.h"
#include "varne-core/text_utils.h"
#include "varne-core/xml/xml_builder.h"
#include "varne-writers/common/package_common.h"
#include "varne-writers/odt/odt_writer.h"

namespace varne {

// Starts with a space so that it can follow an element name directly, as it does in
// write_odt_meta.
const std::string_view kOdtNamespaces =
    " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
    " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
    " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
    " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
    " xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\""
    " xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\""
    " xmlns:xlink=\"http://www.w3.org/1999/xlink\""
    " xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
    " xmlns:meta=\"urn:oasis:names:tc:opendocument:xmlns:meta:1.0\""
    " xmlns:number=\"urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0\""
    " xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\""
    " xmlns:math=\"http://www.w3.org/1998/Math/MathML\"";

// Declares styles.xml and content.xml as parts of the document and gives their roles. The names
// have to agree with the entries in write_odt_manifest.
const std::string_view kOdtManifestRdf =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "<rdf:Description rdf:about=\"styles.xml\"><rdf:type "
    "rdf:resource=\"http://docs.oasis-open.org/ns/office/1.2/meta/odf#StylesFile\" /></rdf:Description>"
    "<rdf:Description rdf:about=\"\"><ns0:hasPart xmlns:ns0=\"http://docs.oasis-open.org/ns/office/1.2/meta/pkg#\" "
    "rdf:resource=\"styles.xml\" /></rdf:Description>"
    "<rdf:Description rdf:about=\"content.xml\"><rdf:type "
    "rdf:resource=\"http://docs.oasis-open.org/ns/office/1.2/meta/odf#ContentFile\" /></rdf:Description>"
    "<rdf:Description rdf:about=\"\"><ns0:hasPart xmlns:ns0=\"http://docs.oasis-open.org/ns/office/1.2/meta/pkg#\" "
    "rdf:resource=\"content.xml\" /><rdf:type xmlns:ns0=\"http://docs.oasis-open.org/ns/office/1.2/meta/pkg#\" "
    "rdf:resource=\"http://docs.oasis-open.org/ns/office/1.2/meta/pkg#Document\" /></rdf:Description>"
    "</rdf:RDF>";

// The result is already escaped for element content, so it must go out as it is; escaping it again
// would turn "&amp;" into "&amp;amp;". A missing key gives the same empty text as an empty value.
std::string meta_text_escaped(const Metadata& meta, std::string_view key) {
    const auto it = meta.find(key);
    if (it == meta.end()) return {};
    std::string out;
    escape_xml_text(meta_value_text(it->second), out);
    return out;
}

// Flattens a value into one run of inlines. Lists are joined with spaces, while maps and booleans
// give nothing.
Inlines meta_value_inlines(const MetaValue& value) {
    Inlines out;
    switch (value.kind()) {
        case MetaValue::Kind::List:
            for (const MetaValue& item : value.as<MetaValue::List>().value) {
                // Testing the output instead of the item's index keeps a space from leading when
                // the first items give nothing.
                if (!out.empty()) out.push_back(Inline::Space{});
                Inlines part = with_stack_guard([&] { return meta_value_inlines(item); });
                for (Inline& inline_ : part) out.push_back(std::move(inline_));
            }
            break;
        case MetaValue::Kind::Text:
            // Empty text adds no inline, so that meta_inlines can treat it like a missing value.
            if (!value.as<MetaValue::Text>().value.empty()) out.push_back(Inline::Text{value.as<MetaValue::Text>().value});
            break;
        case MetaValue::Kind::Inlines:
            out = value.as<MetaValue::Inlines>().value;
            break;
        case MetaValue::Kind::Blocks: {
            const Blocks& blocks = value.as<MetaValue::Blocks>().value;
            // Just a single plain block or paragraph can be taken over as inlines. Several blocks,
            // or one of another kind, leave the result empty.
            if (blocks.size() == 1) {
                if (const auto* plain = blocks[0].get_if<Block::Plain>()) out = plain->content;
                if (const auto* para = blocks[0].get_if<Block::Paragraph>()) out = para->content;
            }
            break;
        }
        case MetaValue::Kind::Map:
        case MetaValue::Kind::Bool:
            break;
    }
    return out;
}

// A missing key and a value without inlines both give nullopt, so a result that is present has at
// least one inline.
std::optional<Inlines> meta_inlines(const Metadata& meta, std::string_view key) {
    const auto it = meta.find(key);
    if (it == meta.end()) return std::nullopt;
    Inlines inlines = meta_value_inlines(it->second);
    if (inlines.empty()) return std::nullopt;
    return inlines;
}

namespace {

// Inserts the content unchanged, so the caller must have escaped it. Empty content still gives a
// start and an end tag.
void element(std::string& out, std::string_view name, std::string_view escaped_content) {
    out += '<';
    out += name;
    out += '>';
    out += escaped_content;
    out += "</";
    out += name;
    out += '>';
}

// Returns plain text that the caller has to escape. Lists and maps give empty text here, unlike
// the keywords, where the items of a list are joined.
std::string user_defined_value(const MetaValue& value) {
    switch (value.kind()) {
        case MetaValue::Kind::Map:
        case MetaValue::Kind::List:
            return {};
        case MetaValue::Kind::Bool:
            return value.as<MetaValue::Bool>().value ? "True" : "False";
        case MetaValue::Kind::Text:
            return value.as<MetaValue::Text>().value.str();
        case MetaValue::Kind::Inlines:
            return stringify_inlines(value.as<MetaValue::Inlines>().value).str();
        case MetaValue::Kind::Blocks:
            return meta_value_text(value);
    }
    return {};
}

}  // namespace

// Writes the fields that ODF has elements for, then the remaining metadata as user-defined fields.
// The time comes in as an argument, so the caller decides which moment is recorded.
std::string write_odt_meta(const Metadata& meta, std::int64_t conversion_time) {
    std::string out;
    out.reserve(2048);
    out += kOdtXmlDeclaration;
    out += "<office:document-meta";
    out += kOdtNamespaces;
    out += " office:version=\"1.3\"><office:meta>";
    out += "<meta:generator>varne</meta:generator>";
    element(out, "dc:title", meta_text_escaped(meta, "title"));
    element(out, "dc:description", meta_text_escaped(meta, "description"));
    element(out, "dc:subject", meta_text_escaped(meta, "subject"));

    // The keywords go into one element: a list of "a" and "b" becomes "a, b", and another kind of
    // value is used as its text. They are collected unescaped and escaped once as a whole.
    std::string keywords;
    if (const auto it = meta.find(std::string_view("keywords")); it != meta.end()) {
        if (const auto* list = it->second.get_if<MetaValue::List>()) {
            bool first = true;
            for (const MetaValue& item : list->value) {
                if (!first) keywords += ", ";
                first = false;
                keywords += meta_value_text(item);
            }
        } else {
            keywords = meta_value_text(it->second);
        }
    }
    std::string escaped;
    escape_xml_text(keywords, escaped);
    element(out, "meta:keyword", escaped);

    const std::string lang = meta_text_escaped(meta, "lang");
    // Unlike the title, description and subject, which are written even when empty, the language
    // element is left out when there is no value.
    if (!lang.empty()) element(out, "dc:language", lang);
    // One text serves both elements below, so the first and the latest creator are the same; it is
    // escaped already.
    const std::string author = meta_text_escaped(meta, "author");
    element(out, "meta:initial-creator", author);
    element(out, "dc:creator", author);
    // The package is made now, as DOCX and EPUB output say too; a "date" of the metadata is the
    // document's own and goes with the user-defined fields below.
    const std::string made = w3cdtf_time_text(conversion_time);
    element(out, "meta:creation-date", made);
    element(out, "dc:date", made);

    // Skips the keys that have been given elements above, which would otherwise appear twice. A
    // key that gets an element of its own must be added to this test as well.
    for (const auto& [key, value] : meta) {
        const std::string_view k = key;
        if (k == "lang" || k == "title" || k == "author" || k == "subject" || k == "keywords" || k == "description") {
            continue;
        }
        out += "<meta:user-defined meta:name=\"";
        escape_xml_attribute(k, out);
        out += "\" meta:value-type=\"string\">";
        // Lists and maps still get a field with their name, though its content is empty.
        escape_xml_text(user_defined_value(value), out);
        out += "</meta:user-defined>";
    }
    out += "</office:meta></office:document-meta>";
    return out;
}

// Declares the files of the package with their media types. The paths have to match the names
// under which the files are stored, or a reader cannot relate the entries to them.
std::string write_odt_manifest(const std::vector<OdtPicture>& pictures, const std::vector<OdtFormula>& formulas) {
    std::string out;
    out += kOdtXmlDeclaration;
    out += "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" "
           "manifest:version=\"1.3\">";
    // The entry "/" stands for the package as a whole and says that it is a text document.
    out += "<manifest:file-entry manifest:full-path=\"/\" manifest:version=\"1.3\" "
           "manifest:media-type=\"application/vnd.oasis.opendocument.text\" />";
    out += "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"application/xml\" />";
    out += "<manifest:file-entry manifest:full-path=\"styles.xml\" manifest:media-type=\"application/xml\" />";
    out += "<manifest:file-entry manifest:full-path=\"meta.xml\" manifest:media-type=\"application/xml\" />";
    out += "<manifest:file-entry manifest:full-path=\"manifest.rdf\" manifest:media-type=\"application/rdf+xml\" />";
    for (const OdtPicture& picture : pictures) {
        out += "<manifest:file-entry manifest:full-path=\"Pictures/";
        out += picture.file_name;
        out += "\" manifest:media-type=\"";
        escape_xml_attribute(picture.media_type, out);
        out += "\" />";
    }
    for (const OdtFormula& formula : formulas) {
        // A formula is a small document in a folder of its own, so it needs three entries. Number
        // 3 gives "Formula-3/" with the formula media type, then "Formula-3/content.xml" and
        // "Formula-3/settings.xml". The slash at the end marks the first as a folder.
        const std::string n = std::to_string(formula.number);
        out += "<manifest:file-entry manifest:media-type=\"application/vnd.oasis.opendocument.formula\" "
               "manifest:full-path=\"Formula-" + n + "/\" manifest:version=\"1.3\" />";
        out += "<manifest:file-entry manifest:full-path=\"Formula-" + n +
               "/content.xml\" manifest:media-type=\"text/xml\" />";
        out += "<manifest:file-entry manifest:full-path=\"Formula-" + n +
               "/settings.xml\" manifest:media-type=\"text/xml\" />";
    }
    out += "</manifest:manifest>";
    return out;
}

}  // namespace varne
