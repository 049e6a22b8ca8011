// The DOCX writer's entry: builds the body, then assembles the package (content types,
// relationships, the parts in their fixed order) in one zip archive.
#include "varne-writers/docx/docx_writer.h"

#include <functional>
#include <string>

#include "varne-core/zip/zip_reader.h"
#include "varne-core/zip/zip_writer.h"
#include "varne-writers/common/package_writers.h"
#include "varne-writers/docx/docx_internal.h"

namespace varne {

namespace {

// Produces a DOCX file as one zip archive. Three writer functions take a borrowed document, an
// owned one or a stream of blocks; each wraps its source in a callback and ends in build_package.
// That renders the body first, because rendering fills the DocxContext with the notes, comments,
// media, links, numberings and styles the other parts are made from. Notes and comments follow,
// and only when all content exists are the parts added to the archive. The first failure ends the
// work and is returned to the caller.
constexpr std::string_view kRelationshipsNs = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr std::string_view kOfficeRelationships = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kWordprocessingType = "application/vnd.openxmlformats-officedocument.wordprocessingml";

// The parts a reference document may replace, in the order they are added.
constexpr std::string_view kReferenceParts[] = {"word/styles.xml", "word/settings.xml", "word/webSettings.xml",
                                                "word/fontTable.xml", "word/theme/theme1.xml"};

// Serves as the filter for parse_zip_archive. Names must match exactly, including case, so an
// entry stored under another spelling is ignored and the built-in part is used.
bool is_reference_part(std::string_view name) {
    for (std::string_view part : kReferenceParts) {
        if (part == name) return true;
    }
    return false;
}

std::string office_type(std::string_view kind) { return std::string(kOfficeRelationships) + "/" + std::string(kind); }

// Has no TargetMode, so the target is read as a part inside the package. Links to the outside are
// written separately in stream_relationships.
XmlElement relationship(std::string_view id, std::string_view type, std::string_view target) {
    return xml_el("Relationship", {{"Id", id}, {"Type", type}, {"Target", target}});
}

// Lists the content type of each part. It reads context.media, so it must run after the body,
// notes and comments have been rendered.
std::string build_content_types(const DocxContext& context) {
    XmlElement root = xml_el("Types", {{"xmlns", "http://schemas.openxmlformats.org/package/2006/content-types"}});
    xml_add(root, xml_el("Default", {{"Extension", "xml"}, {"ContentType", "application/xml"}}));
    xml_add(root, xml_el("Default", {{"Extension", "rels"},
                                     {"ContentType", "application/vnd.openxmlformats-package.relationships+xml"}}));
    xml_add(root, xml_el("Default", {{"Extension", "odttf"},
                                     {"ContentType", "application/vnd.openxmlformats-officedocument.obfuscatedFont"}}));
    const std::string w(kWordprocessingType);
    // Part names here begin with a slash, while the entry names in the archive do not. A part
    // added to the package needs an entry here too, or it falls back to the plain XML type given
    // for its extension.
    const std::pair<std::string_view, std::string> overrides[] = {
        {"/word/webSettings.xml", w + ".webSettings+xml"},
        {"/word/numbering.xml", w + ".numbering+xml"},
        {"/word/settings.xml", w + ".settings+xml"},
        {"/word/theme/theme1.xml", "application/vnd.openxmlformats-officedocument.theme+xml"},
        {"/word/fontTable.xml", w + ".fontTable+xml"},
        {"/docProps/app.xml", "application/vnd.openxmlformats-officedocument.extended-properties+xml"},
        {"/docProps/core.xml", "application/vnd.openxmlformats-package.core-properties+xml"},
        {"/docProps/custom.xml", "application/vnd.openxmlformats-officedocument.custom-properties+xml"},
        {"/word/styles.xml", w + ".styles+xml"},
        {"/word/document.xml", w + ".document.main+xml"},
        {"/word/comments.xml", w + ".comments+xml"},
        {"/word/footnotes.xml", w + ".footnotes+xml"},
    };
    for (const auto& [part, type] : overrides) {
        xml_add(root, xml_el("Override", {{"PartName", part}, {"ContentType", type}}));
    }
    // No default is declared for image extensions, so each media item carries its own type, under
    // the same name it gets in the archive.
    for (const DocxMediaItem& item : context.media) {
        xml_add(root, xml_el("Override", {{"PartName", "/word/media/" + item.name}, {"ContentType", item.mime_type}}));
    }
    return serialize_xml_document(root);
}

// The package's top-level relationships, through which a reader finds the main document and the
// property parts. The ids need only be unique within this part; their order has no meaning.
std::string build_package_relationships() {
    XmlElement root = xml_el("Relationships", {{"xmlns", kRelationshipsNs}});
    xml_add(root, relationship("rId1", office_type("officeDocument"), "word/document.xml"));
    xml_add(root, relationship("rId4", office_type("extended-properties"), "docProps/app.xml"));
    // The core properties relationship belongs to the package namespace, not the office one, so
    // office_type cannot build it.
    xml_add(root, relationship("rId3", std::string(kRelationshipsNs) + "/metadata/core-properties", "docProps/core.xml"));
    xml_add(root, relationship("rId5", office_type("custom-properties"), "docProps/custom.xml"));
    return serialize_xml_document(root);
}

}  // namespace

// Splits a serialized part at kDocxFrameMark into the text before and after it, so that content
// can be streamed in between without building a whole tree. The root must already contain the
// mark, which itself appears in neither half.
std::pair<std::string, std::string> docx_part_frame(const XmlElement& root) {
    std::string text = serialize_xml_document(root);
    const std::size_t mark = text.find(kDocxFrameMark);
    // The suffix is copied out first, as the resize below cuts it off.
    std::string suffix = text.substr(mark + kDocxFrameMark.size());
    text.resize(mark);
    return {std::move(text), std::move(suffix)};
}

namespace {

// The document's relationships, and those of the footnotes and comments: these may hold links
// and images too, so their parts carry every image and hyperlink relationship of the document
// under the same ids. Written in pieces as they come: a document may have many links.
void stream_relationships(const DocxContext& context, ZipEntryStream& document, ZipEntryStream& notes) {
    XmlElement root = xml_el("Relationships", {{"xmlns", kRelationshipsNs}});
    // Copied while the root is still empty, so the notes get the shared links and images but not
    // the document's fixed relationships.
    XmlElement notes_root = root;
    push_xml_raw(notes_root, kDocxFrameMark);
    // Both parts have the same root element, so this one closing text ends them both.
    const auto [notes_start, end] = docx_part_frame(notes_root);
    const std::pair<std::string_view, std::string_view> fixed[] = {
        {"numbering", "numbering.xml"}, {"styles", "styles.xml"},     {"settings", "settings.xml"},
        {"webSettings", "webSettings.xml"}, {"fontTable", "fontTable.xml"}, {"theme", "theme/theme1.xml"},
        {"footnotes", "footnotes.xml"}, {"comments", "comments.xml"}};
    // Ids count down over the eight fixed parts, from rId8 for numbering to rId1 for comments. The
    // start must equal the length of the list, and the ids the context gives to media and links
    // must stay clear of this range.
    std::uint32_t id = 8;
    for (const auto& [kind, target] : fixed) xml_add(root, relationship("rId" + u32_text(id--), office_type(kind), target));
    push_xml_raw(root, kDocxFrameMark);
    document.append(docx_part_frame(root).first);
    notes.append(notes_start);

    std::string markup;
    // Appends one relationship as text and hands the buffer to both streams when it reaches 64
    // KiB, so memory stays bounded however many links there are. Type and target are escaped
    // because a link address may contain characters such as & or quotes.
    auto add = [&](std::uint32_t number, std::string_view kind, std::string_view target, bool external) {
        markup += "<Relationship Id=\"rId";
        markup += u32_text(number);
        markup += "\" Type=\"";
        escape_xml_attribute(office_type(kind), markup);
        markup += "\" Target=\"";
        escape_xml_attribute(target, markup);
        // Without the External mode a link address would be taken for a part inside the package.
        markup += external ? "\" TargetMode=\"External\" />" : "\" />";
        if (markup.size() >= 64 * 1024) {
            document.append(markup);
            notes.append(markup);
            markup.clear();
        }
    };
    for (const DocxMediaItem& item : context.media) add(item.relationship_id, "image", "media/" + item.name, false);
    for (const auto& [target, number] : context.hyperlinks) add(number, "hyperlink", target, true);
    // The closing tag joins whatever is left in the buffer, so the last write happens even when no
    // link or image was added.
    markup += end;
    document.append(markup);
    notes.append(markup);
}

// Takes the part from the reference document if it was found there, else the fallback. With
// duplicate names the first entry wins, and with no reference document the list is empty.
Status add_reference_part(ZipWriter& writer, const std::vector<ZipEntry>& reference, std::string_view name,
                          std::string_view fallback) {
    for (const ZipEntry& entry : reference) {
        if (entry.name == name) return zip_add_deflated(writer, name, entry.data);
    }
    return zip_add_deflated(writer, name, fallback);
}

// Declared ahead because the writer functions below call it, while its body comes after
// build_docx_package.
Result<Bytes> build_package(const Metadata& meta, const DocxBodyBlocks& blocks, const WriterOptions& options);

Result<Bytes> write_docx_package(const Document& document, const WriterOptions& options) {
    return build_docx_package(document, options);
}

// The blocks are released one by one once written: the tree shrinks as the part grows.
Result<Bytes> write_docx_package_owned(Document&& document, const WriterOptions& options) {
    // Only the blocks are moved out; the metadata stays in document, which outlives the call and
    // can be passed by reference.
    Blocks blocks = std::move(document.blocks);
    return build_package(
        document.meta,
        [&](const std::function<void(const Block&)>& render) { write_each_released(blocks, render); },
        options);
}

// Each batch of blocks is built when the one before has been written, and released block by
// block: the whole tree never exists.
Result<Bytes> write_docx_package_streamed(const Metadata& meta, BlockStream& stream, const WriterOptions& options) {
    return build_package(
        meta,
        [&](const std::function<void(const Block&)>& render) { write_each_released(stream, render); },
        options);
}

}  // namespace

// Declares all the namespace prefixes on the root of a part, so that fragments rendered elsewhere
// can use w:, m:, r: and the rest without declaring them. A prefix that is used but not declared
// makes the XML malformed.
XmlElement create_docx_part_root(std::string_view name) {
    return xml_el(name, {{"xmlns:w", "http://schemas.openxmlformats.org/wordprocessingml/2006/main"},
                         {"xmlns:m", "http://schemas.openxmlformats.org/officeDocument/2006/math"},
                         {"xmlns:r", kOfficeRelationships},
                         {"xmlns:o", "urn:schemas-microsoft-com:office:office"},
                         {"xmlns:v", "urn:schemas-microsoft-com:vml"},
                         {"xmlns:w10", "urn:schemas-microsoft-com:office:word"},
                         {"xmlns:a", "http://schemas.openxmlformats.org/drawingml/2006/main"},
                         {"xmlns:pic", "http://schemas.openxmlformats.org/drawingml/2006/picture"},
                         {"xmlns:wp", "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing"}});
}

// Leaves the document as it was: the blocks are only read, so unlike the owned variant the whole
// tree stays in memory until the package is done.
Result<Bytes> build_docx_package(const Document& document, const WriterOptions& options) {
    return build_package(
        document.meta,
        [&](const std::function<void(const Block&)>& render) {
            for (const Block& block : document.blocks) render(block);
        },
        options);
}

namespace {

Result<Bytes> build_package(const Metadata& meta, const DocxBodyBlocks& blocks, const WriterOptions& options) {
    // A missing timestamp becomes the fixed value 1 rather than the current time, so the core
    // properties do not change from run to run.
    const std::int64_t time = options.timestamp.value_or(1);

    // Only the parts a reference document can replace are inflated.
    std::vector<ZipEntry> reference;
    if (options.reference_doc) {
        // A view over the caller's bytes, not a copy; options must stay alive while it is parsed.
        const std::string_view bytes(reinterpret_cast<const char*>(options.reference_doc->data()),
                                     options.reference_doc->size());
        Result<std::vector<ZipEntry>> parsed = parse_zip_archive(bytes, is_reference_part);
        // A reference document that cannot be parsed fails the whole conversion; the built-in
        // parts do not silently take its place.
        if (!parsed) return std::move(parsed).error();
        reference = std::move(parsed).value();
    }

    DocxContext context;
    // An empty bag stands in when no media is given, so the context's pointer is never null.
    context.media_bag = options.media ? options.media : std::make_shared<const MediaBag>();
    context.highlighter = options.highlighter;
    context.empty_paragraphs = options.extensions.has(Extension::empty_paragraphs);
    context.native_numbering = options.extensions.has(Extension::native_numbering);
    // One allowance serves the whole document, and each table draws on it when its rows are
    // placed.
    context.table_padding = TablePaddingAllowance(options.table_padding_allowance);

    // The main part is written into its own entry now, though it joins the archive later: the
    // content types and relationships that precede it depend on what rendering finds.
    ZipEntryStream document_entry;
    DocxDocumentStream document_part(document_entry);
    build_document_part(meta, blocks, context, document_part);
    std::vector<XmlElement> footnotes;
    std::vector<XmlElement> comments;
    // Notes may hold comments and comments notes: both are written until neither list grows.
    while (!context.comments.empty() || footnotes.size() < context.notes.size()) {
        for (XmlElement& comment : build_comment_elements(context)) comments.push_back(std::move(comment));
        // The count of notes already built is the index to go on from, so each is rendered once.
        // Say the body has two notes and the second holds a comment: round one builds both notes,
        // round two builds the comment, and a third note inside that comment is built in the same
        // round.
        for (XmlElement& note : build_footnote_elements(context, footnotes.size())) footnotes.push_back(std::move(note));
    }
    // The document's bookmarks were collected as it was written.
    if (!context.link_anchors.empty()) {
        for (const XmlElement& note : footnotes) collect_docx_bookmarks(note, context);
        for (const XmlElement& comment : comments) collect_docx_bookmarks(comment, context);
    }
    // Finishing the body waits until here because the bookmarks found in notes and comments must
    // be in the context first. The comments and notes are finished after it for the same reason.
    document_part.finish(context);
    for (XmlElement& comment : comments) finish_docx_part(comment, context);
    for (XmlElement& note : footnotes) finish_docx_part(note, context);

    ZipWriter writer;
    auto add = [&](std::string_view name, std::string_view data) { return zip_add_deflated(writer, name, data); };
    const std::pair<std::string_view, std::string> leading[] = {
        {"[Content_Types].xml", build_content_types(context)},
        {"_rels/.rels", build_package_relationships()},
    };
    for (const auto& [name, data] : leading) {
        if (Status status = add(name, data); !status) return std::move(status).error();
    }
    {
        // The inner scope frees both streams as soon as they are in the archive.
        ZipEntryStream document_relationships;
        ZipEntryStream note_relationships;
        stream_relationships(context, document_relationships, note_relationships);
        if (Status status = zip_add_stream(writer, "word/_rels/document.xml.rels", document_relationships); !status) {
            return std::move(status).error();
        }
        // Must stay directly before the copy below, which repeats whichever entry was added last.
        if (Status status = zip_add_stream(writer, "word/_rels/footnotes.xml.rels", note_relationships); !status) {
            return std::move(status).error();
        }
    }
    // The comments' relationships are the footnotes' (long with many links): compressed once.
    if (Status status = zip_add_copy_of_last(writer, "word/_rels/comments.xml.rels"); !status) {
        return std::move(status).error();
    }
    if (Status status = zip_add_stream(writer, "word/document.xml", document_entry); !status) {
        return std::move(status).error();
    }
    if (Status status = add("word/footnotes.xml", build_footnotes_part(std::move(footnotes))); !status) {
        return std::move(status).error();
    }
    if (Status status = add("word/comments.xml", build_comments_part(std::move(comments))); !status) {
        return std::move(status).error();
    }
    // Read only now, when the body, notes and comments have all passed through the context that
    // collects the numberings.
    if (Status status = add("word/numbering.xml", build_numbering_part(context.num_instances, context.abstract_numberings));
        !status) {
        return std::move(status).error();
    }
    for (const DocxMediaItem& item : context.media) {
        // Stored without compression, as common image formats are already compressed. The name
        // must agree with the content types and the relationship targets.
        if (Status status = zip_add_stored(writer, "word/media/" + item.name, *item.data); !status) {
            return std::move(status).error();
        }
    }
    // Built after rendering because the custom styles are gathered in the context. It is only a
    // fallback: a styles part in the reference document takes its place.
    const std::string styles =
        build_styles_part(options.highlight_theme.get(), options.highlighter != nullptr, context.custom_styles);
    // Matched by index with kReferenceParts, so both lists must keep the same order and length, or
    // a part would be saved under another's name.
    const std::string_view defaults[] = {styles, stored_settings_part(), stored_web_settings_part(),
                                         stored_font_table_part(), stored_theme_part()};
    for (std::size_t i = 0; i < std::size(kReferenceParts); ++i) {
        if (Status status = add_reference_part(writer, reference, kReferenceParts[i], defaults[i]); !status) {
            return std::move(status).error();
        }
    }
    const std::pair<std::string_view, std::string> properties[] = {
        {"docProps/core.xml", build_core_properties_part(meta, time)},
        {"docProps/app.xml", build_app_properties_part()},
        {"docProps/custom.xml", build_custom_properties_part(meta)},
    };
    for (const auto& [name, data] : properties) {
        if (Status status = add(name, data); !status) return std::move(status).error();
    }
    // Closes the archive and uses up the writer, so nothing can be added after it.
    return zip_finish(std::move(writer));
}

}  // namespace

// The functions are assigned by position, so they must keep the order of PackageWriter's fields:
// borrowed, owned, streamed.
const PackageWriter kDocxWriterTable{write_docx_package, write_docx_package_owned, write_docx_package_streamed};

}  // namespace varne
