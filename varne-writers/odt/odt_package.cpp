// The ODT package: title block, abstract, table of contents and body into content.xml, then the
// other parts, the pictures and the formula objects into the zip archive.
#include <functional>

#include "varne-core/freed_memory.h"
#include "varne-core/stack_runner.h"
#include "varne-core/zip/zip_writer.h"
#include "varne-writers/odt/odt_writer.h"

namespace varne {

namespace {

// The type of the package, written as the entry "mimetype". That entry goes into the archive first
// and uncompressed, so that a reader can recognise the format from the leading bytes.
constexpr std::string_view kOdtMimeType = "application/vnd.oasis.opendocument.text";

// The paragraphs come in the order title, subtitle, authors, date, whatever order the metadata
// holds them in. A missing key writes nothing.
void write_title_block(OdtContext& context, const Metadata& meta) {
    if (const auto title = meta_inlines(meta, "title")) write_styled_paragraph(context, "Title", *title);
    if (const auto subtitle = meta_inlines(meta, "subtitle")) write_styled_paragraph(context, "Subtitle", *subtitle);
    if (const auto it = meta.find(std::string_view("author")); it != meta.end()) {
        // A list gives one paragraph for each item that has content, so two names become two
        // "Author" paragraphs; a value of another kind counts as a single author.
        if (const auto* list = it->second.get_if<MetaValue::List>()) {
            for (const MetaValue& item : list->value) {
                const Inlines author = meta_value_inlines(item);
                if (!author.empty()) write_styled_paragraph(context, "Author", author);
            }
        } else {
            const Inlines author = meta_value_inlines(it->second);
            if (!author.empty()) write_styled_paragraph(context, "Author", author);
        }
    }
    if (const auto date = meta_inlines(meta, "date")) write_styled_paragraph(context, "Date", *date);
}

// The abstract as paragraphs of its own style; its other blocks keep their usual form.
void write_abstract(OdtContext& context, const Metadata& meta) {
    const auto it = meta.find(std::string_view("abstract"));
    if (it == meta.end()) return;
    if (const auto* blocks = it->second.get_if<MetaValue::Blocks>()) {
        // An abstract can nest as deep as a body, so its blocks go through the stack guard too.
        with_stack_guard([&] { write_odt_blocks_styled(context, blocks->value, std::string_view("Abstract")); });
        return;
    }
    const Inlines inlines = meta_value_inlines(it->second);
    if (!inlines.empty()) write_styled_paragraph(context, "Abstract", inlines);
}

// The depth goes only into the outline level of the source; the entry templates do not depend on
// it. With a depth of 3 the source says 3, and the templates for levels 1 to 10 are still written.
void write_table_of_contents(OdtContext& context, std::uint32_t depth) {
    std::string& out = context.body;
    out += "<text:table-of-content text:name=\"Table of Contents1\">";
    out += "<text:table-of-content-source text:outline-level=\"" + std::to_string(depth) + "\">";
    out += "<text:index-title-template text:style-name=\"Contents_20_Heading\"></text:index-title-template>";
    for (int n = 1; n <= 10; ++n) {
        const std::string level = std::to_string(n);
        out += "<text:table-of-content-entry-template text:outline-level=\"" + level +
               "\" text:style-name=\"Contents_20_" + level + "\">";
        // An entry is the chapter number and the text in one link, a right-aligned tab filled with
        // dots, and the page number in a second link. The first link ends before the tab, which
        // keeps the dots out of both.
        out += "<text:index-entry-link-start text:style-name=\"Internet_20_link\" /><text:index-entry-chapter />"
               "<text:index-entry-text /><text:index-entry-link-end /><text:index-entry-tab-stop style:type=\"right\" "
               "style:leader-char=\".\" /><text:index-entry-link-start text:style-name=\"Internet_20_link\" />"
               "<text:index-entry-page-number /><text:index-entry-link-end />";
        out += "</text:table-of-content-entry-template>";
    }
    out += "</text:table-of-content-source>";
    // No index body: the consuming application generates the index.
    out += "</text:table-of-content>";
}

// The result already opens with the XML declaration, unlike the content of a formula, so it goes
// into the archive as it is.
std::string formula_settings(bool text_mode) {
    std::string out(kOdtXmlDeclaration);
    out += "<office:document-settings xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
           "xmlns:config=\"urn:oasis:names:tc:opendocument:xmlns:config:1.0\" office:version=\"1.3\">"
           "<office:settings><config:config-item-set config:name=\"ooo:configuration-settings\">"
           "<config:config-item config:name=\"IsTextMode\" config:type=\"boolean\">";
    out += text_mode ? "true" : "false";
    out += "</config:config-item></config:config-item-set></office:settings></office:document-settings>";
    return out;
}

// Hands each top-level block of a body to `write`, in order. A block need not outlive its call:
// a source that owns its blocks may release each once it has been written.
using OdtBodyBlocks = std::function<void(const std::function<void(const Block&)>& write)>;

// Renders the whole body into the context before any part is assembled: the styles, pictures and
// formula objects that the parts list are known only once the last block is written. The first
// entry that cannot be added ends the write with its error, and no partial package is returned.
Result<Bytes> build_package(const Metadata& meta, const OdtBodyBlocks& blocks, const WriterOptions& options) {
    OdtContext context(options);
    context.keep_empty_paragraphs = options.extensions.has(Extension::empty_paragraphs);

    write_title_block(context, meta);
    write_abstract(context, meta);
    if (options.toc) write_table_of_contents(context, options.toc_depth_or_default());
    with_stack_guard([&] {
        // One pacer lives for the whole body, because it is given the running size of the output
        // after each block and not the size of that block.
        FreedMemoryPacer pacer;
        blocks([&](const Block& block) {
            write_odt_block(context, block, std::nullopt);
            pacer.output_at(context.body.size());
        });
    });

    // The content goes to the archive in pieces: the body is never copied.
    ZipEntryStream content;
    content.append(kOdtXmlDeclaration);
    content.append("<office:document-content");
    content.append(kOdtNamespaces);
    content.append(" office:version=\"1.3\">");
    content.append("<office:scripts />");
    content.append("<office:font-face-decls><style:font-face style:name=\"Courier New\" "
                   "style:font-family-generic=\"modern\" style:font-pitch=\"fixed\" svg:font-family=\"'Courier New'\" />"
                   "</office:font-face-decls>");
    content.append("<office:automatic-styles>");
    // The automatic styles stand before the text in content.xml but are complete only after it has
    // been rendered, which is why the body is collected in a string of its own.
    content.append(write_automatic_styles(context));
    content.append("</office:automatic-styles>");
    content.append("<office:body><office:text>");
    content.append(context.body);
    content.append("</office:text></office:body></office:document-content>");
    // Assigning a new string gives up the buffer, where clear() would keep its capacity, before
    // the other parts are built. Nothing after this line may read the body.
    context.body = std::string();

    ZipWriter zip;
    if (auto s = zip_add_stored(zip, "mimetype", kOdtMimeType); !s) return s.error();
    if (auto s = zip_add_stream(zip, "content.xml", content); !s) return s.error();
    if (auto s = zip_add_deflated(zip, "styles.xml", write_odt_styles(meta, context)); !s) return s.error();
    // Without a timestamp the conversion time is the constant 1, one second after 1970-01-01 UTC,
    // and not the current time.
    const std::string meta_xml = write_odt_meta(meta, options.timestamp.value_or(1));
    if (auto s = zip_add_deflated(zip, "meta.xml", meta_xml); !s) return s.error();
    if (auto s = zip_add_deflated(zip, "manifest.rdf", kOdtManifestRdf); !s) return s.error();
    // The manifest is built from the same two registries that the loops below store, so neither
    // may change from here on: a picture added later would be stored without being listed.
    if (auto s = zip_add_deflated(zip, "META-INF/manifest.xml", write_odt_manifest(context.pictures, context.formulas));
        !s) {
        return s.error();
    }
    for (const OdtPicture& picture : context.pictures) {
        // Stored without deflating: formats such as PNG and JPEG are compressed already. The data
        // may be a view of the media bag's bytes, which must therefore live until this point.
        if (auto s = zip_add_stored(zip, "Pictures/" + picture.file_name, picture.data); !s) return s.error();
    }
    for (const OdtFormula& formula : context.formulas) {
        // Both parts of a formula share its directory: number 3 gives "Formula-3/content.xml" and
        // "Formula-3/settings.xml".
        const std::string dir = "Formula-" + std::to_string(formula.number) + "/";
        if (auto s = zip_add_deflated(zip, dir + "content.xml", with_xml_declaration(formula.content)); !s) {
            return s.error();
        }
        if (auto s = zip_add_deflated(zip, dir + "settings.xml", formula_settings(formula.text_mode)); !s) {
            return s.error();
        }
    }
    return zip_finish(std::move(zip));
}

// The blocks are released one by one once written: the tree shrinks as the body grows.
Result<Bytes> write_odt_package_owned(Document&& document, const WriterOptions& options) {
    // Only the blocks are moved out, so the metadata stays readable; it is needed before the first
    // block and again for styles.xml and meta.xml.
    Blocks blocks = std::move(document.blocks);
    return build_package(
        document.meta,
        [&](const std::function<void(const Block&)>& write) { write_each_released(blocks, write); },
        options);
}

// Each batch of blocks is built when the one before has been written, and released block by
// block: the whole tree never exists.
Result<Bytes> write_odt_package_streamed(const Metadata& meta, BlockStream& stream, const WriterOptions& options) {
    // The title block and abstract are written before the stream is asked for blocks, so the
    // metadata must be complete at the call.
    return build_package(
        meta,
        [&](const std::function<void(const Block&)>& write) { write_each_released(stream, write); },
        options);
}

}  // namespace

Result<Bytes> build_odt_package(const Document& document, const WriterOptions& options) {
    return build_package(
        document.meta,
        [&](const std::function<void(const Block&)>& write) {
            // The document is only borrowed here, so its blocks are left in place and the whole
            // tree stays in memory during the write.
            for (const Block& block : document.blocks) write(block);
        },
        options);
}

Result<Bytes> write_odt_package(const Document& document, const WriterOptions& options) {
    return build_odt_package(document, options);
}

// The entries are matched by position: borrowed document, owned document, stream. The extern
// declaration in odt_writer.h gives this constant external linkage.
const PackageWriter kOdtWriterTable{write_odt_package, write_odt_package_owned, write_odt_package_streamed};

}  // namespace varne
