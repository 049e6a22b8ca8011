// The EPUB writer: one routine assembles EPUB 3 and EPUB 2 packages from the sections, chapters,
// resources, metadata and navigation that the other steps make.
#include "varne-writers/epub/epub_writer.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "varne-core/media.h"
#include "varne-core/sections.h"
#include "varne-core/text_utils.h"
#include "varne-core/zip/zip_writer.h"
#include "varne-highlight/highlight_output.h"
#include "varne-writers/common/image_size.h"
#include "varne-writers/common/package_writers.h"
#include "varne-writers/epub/epub_internal.h"
#include "varne-writers/html/html_writer.h"

namespace varne {

namespace {

std::string render_inlines_line(const Inlines& inlines, bool epub3) { return render_xhtml_inlines(inlines, epub3); }

std::string escaped_text(std::string_view text) {
    std::string out;
    escape_xml_text(text, out);
    return out;
}

std::string title_page_body(const EpubMetadata& doc, bool epub3) {
    std::vector<std::string> lines;
    if (!doc.title.empty()) lines.push_back("<h1 class=\"title\">" + render_inlines_line(doc.title, epub3) + "</h1>");
    if (doc.subtitle) lines.push_back("<p class=\"subtitle\">" + render_inlines_line(*doc.subtitle, epub3) + "</p>");
    for (const EpubPerson& person : doc.creators)
        lines.push_back("<p class=\"author\">" + render_inlines_line(person.inlines, epub3) + "</p>");
    if (doc.publisher) lines.push_back("<p class=\"publisher\">" + escaped_text(*doc.publisher) + "</p>");
    if (doc.date) lines.push_back("<p class=\"date\">" + escaped_text(*doc.date) + "</p>");
    if (doc.rights) lines.push_back("<div class=\"rights\">" + render_inlines_line(*doc.rights, epub3) + "</div>");
    std::string body;
    if (epub3) {
        body = "<section epub:type=\"titlepage\" class=\"titlepage\">\n";
        for (const std::string& line : lines) body += "  " + line + "\n";
        body += "</section>";
        return body;
    }
    if (lines.empty()) return "<div class=\"titlepage\"></div>";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) body += '\n';
        body += "  " + lines[i];
    }
    return body;
}

std::string cover_page_body(const EpubResource& cover) {
    std::string href;
    escape_xml_attribute("../" + cover.href, href);
    const auto [w, h] = read_image_pixel_size(std::string_view(reinterpret_cast<const char*>(cover.data.data()), cover.data.size()));
    const std::string ws = std::to_string(w);
    const std::string hs = std::to_string(h);
    std::string body = "<div id=\"cover-image\">\n";
    body += "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" ";
    if (w != 0 && h != 0) {
        body += "version=\"1.1\" width=\"100%\" height=\"100%\" viewBox=\"0 0 " + ws + " " + hs +
                "\" preserveAspectRatio=\"xMidYMid\">\n";
        body += "<image width=\"" + ws + "\" height=\"" + hs + "\" xlink:href=\"" + href + "\" />\n";
    } else {
        body += "version=\"1.1\" width=\"100%\" height=\"100%\" preserveAspectRatio=\"xMidYMid meet\">\n";
        body += "<image width=\"100%\" height=\"100%\" preserveAspectRatio=\"xMidYMid meet\" xlink:href=\"" + href +
                "\" />\n";
    }
    body += "</svg>\n</div>";
    return body;
}

std::string container_document(std::string_view package_dir) {
    XmlElement rootfile = create_xml_element("rootfile");
    rootfile = add_xml_attribute(std::move(rootfile), "full-path", package_entry_path(package_dir, "content.opf"));
    rootfile = add_xml_attribute(std::move(rootfile), "media-type", "application/oebps-package+xml");
    XmlElement container = create_xml_element("container");
    container = add_xml_attribute(std::move(container), "version", "1.0");
    container = add_xml_attribute(std::move(container), "xmlns", "urn:oasis:names:tc:opendocument:xmlns:container");
    container = add_xml_child(std::move(container), add_xml_child(create_xml_element("rootfiles"), std::move(rootfile)));
    return serialize_xml_document_pretty(container);
}

std::string display_options_document() {
    XmlElement option = add_xml_attribute(create_xml_element("option"), "name", "specified-fonts");
    XmlElement platform = add_xml_attribute(create_xml_element("platform"), "name", "*");
    platform = add_xml_child(std::move(platform), add_xml_text(std::move(option), "true"));
    return serialize_xml_document_pretty(add_xml_child(create_xml_element("display_options"), std::move(platform)));
}

bool is_control_or_separator(char c) noexcept {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F || c == '\\' || c == ':';
}

}  // namespace

std::string package_entry_path(std::string_view package_dir, std::string_view name) {
    if (package_dir.empty()) return std::string(name);
    std::string path(package_dir);
    path += '/';
    path += name;
    return path;
}

Result<std::string> epub_package_directory(const EpubSettings& settings) {
    if (!settings.package_dir) return std::string("EPUB");
    std::string_view dir = *settings.package_dir;
    while (dir.ends_with('/')) dir.remove_suffix(1);
    // Every entry name and the container's full-path begin with the directory: it must stay a
    // plain relative path inside the package.
    bool safe = !dir.starts_with('/');
    for (std::size_t start = 0; safe && start < dir.size();) {
        std::size_t end = dir.find('/', start);
        if (end == std::string_view::npos) end = dir.size();
        const std::string_view component = dir.substr(start, end - start);
        safe = !component.empty() && component != "." && component != ".." &&
               std::none_of(component.begin(), component.end(), is_control_or_separator);
        start = end + 1;
    }
    if (!safe) {
        return ConvertError(ConvertError::Container,
                            "the EPUB package directory '" + *settings.package_dir + "' is not a relative path");
    }
    return std::string(dir);
}

namespace {

// What every way of building the package reads of the settings.
struct EpubLayout {
    std::string package_dir;
    std::int32_t chapter_level = 1;
};

Result<EpubLayout> epub_layout(const EpubSettings& settings) {
    Result<std::string> package_dir = epub_package_directory(settings);
    if (!package_dir) return package_dir.error();
    EpubLayout layout;
    layout.package_dir = std::move(package_dir).value();
    if (settings.chapter_level)
        layout.chapter_level = static_cast<std::int32_t>(
            std::min<std::uint64_t>(*settings.chapter_level, std::numeric_limits<std::int32_t>::max()));
    return layout;
}

Inlines document_title(const Metadata& meta) {
    if (const auto found = meta.find(std::string_view("title")); found != meta.end())
        return epub_meta_inlines(found->second);
    return {};
}

// The chapters written, and what the rest of the package needs of them and of the sections.
struct EpubBody {
    std::vector<EpubChapter> chapters;  // their blocks released once written
    std::vector<std::string> bodies;
    std::vector<bool> highlighted_bodies;  // the chapter holds highlighted code
    std::vector<EpubResource> media;       // the cover image last
    bool has_cover = false;
    Blocks toc_outline;
    EpubIdentifierMap identifiers;
};

// 12. The body of a chapter whose references are resolved; its blocks are released.
void write_chapter_body(EpubChapter& chapter, EpubBody& body, const WriterOptions& options, bool epub3) {
    HtmlNoteNumbering numbering;
    body.bodies.push_back(strip_invalid_xml_chars(render_html_blocks(
        chapter.blocks, epub3 ? HtmlFlavor::Epub3 : HtmlFlavor::Epub2, WrapMode::None, options.columns_or_default(),
        options.html_math.kind == HtmlMathMethod::Kind::Katex, options.highlighter, numbering)));
    body.highlighted_bodies.push_back(numbering.highlighted_code);
    chapter.blocks = Blocks();
    chapter.raw_identifiers = std::vector<std::string>();
}

// The identifiers that the kept raw HTML of a chapter defines name its file when no element of
// the tree has them: add them once the tree's identifiers are all in the map.
void add_raw_identifiers(const EpubChapter& chapter, EpubIdentifierMap& identifiers) {
    for (const std::string& id : chapter.raw_identifiers) identifiers.emplace(id, chapter.file_name);
}

// 11. The links of a chapter whose raw HTML is settled, against the complete map and the
// packaged images; link addresses are percent-encoded once resolved.
void link_chapter(EpubChapter& chapter, const EpubIdentifierMap& identifiers, const EpubPackagedLinks& packaged,
                  std::size_t chapters, bool epub3) {
    // First, while the links of the tree still hold the addresses written: those to files the
    // book does not carry become spans.
    resolve_raw_links(chapter, identifiers, packaged, chapters, epub3);
    for_each_link_target(chapter.blocks, [&](Target& target) {
        resolve_link_address(target.url, identifiers, packaged, !epub3);
        target.url = epub_link_address(target.url.view());
    });
    set_repeated_identifiers_aside(chapter.blocks);
    detach_references_out_of_page(chapter.blocks, chapter.raw_identifiers);
}

// 7. The cover image, always the last media resource.
Status add_cover(const EpubSettings& settings, EpubBody& body) {
    if (!settings.cover_image) return Unit{};
    Result<EpubResource> resource = make_cover_resource(*settings.cover_image, body.media.size());
    if (!resource) return resource.error();
    body.media.push_back(std::move(resource).value());
    body.has_cover = true;
    return Unit{};
}

// 13 to 21: metadata, stylesheets, fonts, pages, navigation, the package document and the
// archive around the chapter bodies.
Result<Bytes> assemble_epub(const Metadata& meta, EpubBody body, const EpubLayout& layout,
                            const WriterOptions& options, bool epub3) {
    const EpubSettings& settings = *options.epub_settings;
    std::vector<EpubChapter>& chapters = body.chapters;
    std::vector<std::string>& bodies = body.bodies;
    const std::vector<EpubResource>& media = body.media;
    const EpubResource* cover = body.has_cover ? &media.back() : nullptr;

    // 13. Metadata; the generated identifier hashes the chapter text.
    const EpubMetadataRecords records = gather_epub_metadata(meta, settings, bodies);

    // 14. Stylesheets; 8. fonts, named apart from every other manifest item.
    const std::vector<EpubStylesheet> stylesheets = make_stylesheets(settings);
    std::vector<std::string> stylesheet_names;
    for (const EpubStylesheet& sheet : stylesheets) stylesheet_names.push_back(sheet.file_name);
    std::vector<EpubResource> fonts;
    if (!settings.fonts.empty()) {
        std::set<std::string, std::less<>> taken;
        for (const EpubManifestItem& item : build_manifest_items(chapters, media, {}, stylesheets, cover != nullptr, epub3))
            taken.insert(item.id);
        fonts = make_font_resources(settings.fonts, taken);
    }

    // 15 to 17. Pages.
    const std::string page_title = records.package.title_text.empty() ? "UNTITLED" : records.package.title_text;
    std::string highlight_css;
    // The theme is fetched only when some page shows highlighted code.
    const std::vector<bool>& highlighted_bodies = body.highlighted_bodies;
    const bool any_highlighted = std::find(highlighted_bodies.begin(), highlighted_bodies.end(), true) != highlighted_bodies.end();
    if (const HighlightTheme* theme = any_highlighted ? options.highlight_theme.get() : nullptr)
        highlight_css = render_highlight_css(*theme) + "\n";
    std::vector<std::string> chapter_documents;
    chapter_documents.reserve(chapters.size());
    for (std::size_t i = 0; i < chapters.size(); ++i) {
        const bool highlighted = !highlight_css.empty() && highlighted_bodies[i];
        chapter_documents.push_back(wrap_xhtml_document(epub3, records.package.language, chapters[i].file_name, "../",
                                                        XhtmlPageKind::BodyMatter, stylesheet_names,
                                                        highlighted ? std::string_view(highlight_css) : "", bodies[i]));
        std::string().swap(bodies[i]);
        chapters[i].scripted = epub3 && xhtml_has_event_handler(chapter_documents[i]);
    }
    const std::string title_page =
        wrap_xhtml_document(epub3, records.document.language, page_title, "../", XhtmlPageKind::FrontMatter,
                            stylesheet_names, "", title_page_body(records.document, epub3));
    std::string cover_page;
    if (cover != nullptr) {
        cover_page = wrap_xhtml_document(epub3, records.package.language, page_title, "../", XhtmlPageKind::Cover,
                                         stylesheet_names, "", cover_page_body(*cover));
    }

    // 18. Navigation, from the sections (not the chapters).
    const std::vector<EpubTocEntry> entries =
        collect_epub_toc_entries(body.toc_outline, body.identifiers, options.toc_depth_or_default());
    const EpubNavigationInput navigation{records.package,
                                         records.document,
                                         entries,
                                         stylesheet_names,
                                         cover,
                                         epub3,
                                         options.toc,
                                         options.source_name ? std::optional<std::string_view>(*options.source_name)
                                                             : std::nullopt};
    const std::string nav_document = build_nav_document(navigation);
    const std::string ncx_document = build_ncx_document(navigation);

    // 19. Package document.
    const std::string modified = epub_modification_time(settings.timestamp.value_or(1));
    // Event handlers come with the document's attributes; EPUB 2 writes none.
    const EpubScriptedPages scripted{epub3 && xhtml_has_event_handler(nav_document),
                                     epub3 && xhtml_has_event_handler(title_page)};
    const std::string package_document = build_package_document({records.package, records.document, chapters, media,
                                                                 fonts, stylesheets, cover, modified, epub3, options.toc,
                                                                 scripted});

    // 20 and 21. The archive.
    ZipWriter zip;
    const auto path = [&](std::string_view name) { return package_entry_path(layout.package_dir, name); };
    Status status = zip_add_stored(zip, "mimetype", std::string_view("application/epub+zip"));
    const auto add = [&](const std::string& name, std::string_view data) {
        if (status) status = zip_add_deflated(zip, name, data);
    };
    add("META-INF/container.xml", container_document(layout.package_dir));
    add("META-INF/com.apple.ibooks.display-options.xml", display_options_document());
    add(path("content.opf"), package_document);
    add(path("toc.ncx"), ncx_document);
    add(path("nav.xhtml"), nav_document);
    add(path("text/title_page.xhtml"), title_page);
    for (const EpubStylesheet& sheet : stylesheets) add(path("styles/" + sheet.file_name), sheet.content);
    for (const EpubResource& resource : media) add(path(resource.href), byte_view(resource.data));
    if (cover != nullptr) add(path("text/cover.xhtml"), cover_page);
    for (std::size_t i = 0; i < chapters.size(); ++i) add(path("text/" + chapters[i].file_name), chapter_documents[i]);
    for (const EpubResource& resource : fonts) add(path(resource.href), byte_view(resource.data));
    if (!status) return status.error();
    return zip_finish(std::move(zip));
}

// The package of the document whose blocks are `working` (taken apart on the way); only the
// document's metadata is read.
Result<Bytes> build_epub_from(const Document& document, Blocks working, const WriterOptions& options, bool epub3) {
    const EpubSettings& settings = *options.epub_settings;

    // 1. Settings.
    Result<EpubLayout> layout = epub_layout(settings);
    if (!layout) return layout.error();

    // 2. Title.
    const Inlines title = document_title(document.meta);

    // 3 to 5. Sections of the numbered working blocks; identifiers already in use are not reused.
    Blocks sections;
    {
        if (options.number_sections) number_sections(working);
        EpubIdentifierMap in_use;
        collect_block_identifiers(working, "", in_use);
        EpubIdentifierSet used;
        for (auto& entry : in_use) used.insert(entry.first);
        sections = make_document_sections(title, std::move(working), used);
    }
    if (!epub3) make_identifiers_xml_names(sections);

    // 6. Images of the sections.
    EpubBody body;
    EpubPackagedLinks packaged_links;
    {
        EpubImagePackager images(*options.media, body.media);
        for_each_image_target(sections, [&](Target& target) { images.collect_image_resource(target.url); });
        for_each_image_target(sections, [&](Target& target) { images.rewrite_image_target(target.url); });
        packaged_links = images.packaged_links();
    }

    // 7. Cover image.
    if (Status status = add_cover(settings, body); !status) return status.error();

    // 9 to 11. Chapters, the identifier map and internal links.
    // The chapters take the sections apart; the contents list keeps their outline.
    body.toc_outline = epub_toc_outline(sections);
    std::vector<EpubChapter>& chapters = body.chapters;
    {
        std::vector<Blocks> pieces;
        for (Block& section : sections) split_chapters(std::move(section), layout->chapter_level, pieces);
        sections = Blocks();
        chapters.reserve(pieces.size());
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            std::string file_name = chapter_file_name(i + 1);
            std::string id = xml_id_from_file_name(file_name);
            chapters.push_back({std::move(file_name), std::move(id), std::move(pieces[i])});
        }
    }
    // Raw HTML is settled first: the anchors it keeps are link targets as well.
    resolve_chapter_references(chapters, body.media, epub3);
    for (const EpubChapter& chapter : chapters)
        collect_block_identifiers(chapter.blocks, chapter.file_name, body.identifiers);
    // The elements of the tree decide first; raw HTML names the file of an identifier none has.
    for (const EpubChapter& chapter : chapters) add_raw_identifiers(chapter, body.identifiers);
    for (EpubChapter& chapter : chapters)
        link_chapter(chapter, body.identifiers, packaged_links, chapters.size(), epub3);

    // 12. Chapter bodies.
    body.bodies.reserve(chapters.size());
    for (EpubChapter& chapter : chapters) write_chapter_body(chapter, body, options, epub3);

    return assemble_epub(document.meta, std::move(body), *layout, options, epub3);
}

// Hands the section divisions of a streamed body to `take`, one top-level section at a time
// (the only block of the list it is given, which it may take apart).
template <class Take>
void for_each_streamed_section(BlockStream& stream, const Inlines& title, EpubSectionIds ids, Take&& take) {
    EpubSectionStream sections(title, ids);
    Blocks batch;
    Blocks done;
    Blocks one;
    const auto hand_out = [&] {
        for (Block& section : done) {
            one.push_back(std::move(section));
            take(one);
            one.clear();
        }
        done.clear();
    };
    while (stream.next(batch)) {
        for (Block& block : batch) {
            sections.add(std::move(block), done);
            hand_out();
        }
        batch.clear();
    }
    sections.finish(done);
    hand_out();
}

// Each top-level section is built when its last block has come and released once written, so
// the whole tree never exists; the package holds the chapter bodies. Links may point at any
// chapter, and a section made an identifier must not take one used further on: a first reading
// of the blocks finds every identifier, the chapter it falls in and the packaged images, then a
// second one writes the chapters.
Result<Bytes> write_epub3_package_streamed(const Metadata& meta, BlockStream& stream, const WriterOptions& options) {
    constexpr bool epub3 = true;
    const EpubSettings& settings = *options.epub_settings;
    Result<EpubLayout> layout = epub_layout(settings);
    if (!layout) return layout.error();
    const Inlines title = document_title(meta);

    // The first reading. Sections that need an identifier of their own only get a placeholder
    // here: theirs are made once every identifier of the document is known.
    EpubBody body;
    EpubIdentifierSet used;
    EpubPackagedPaths packaged;
    EpubPackagedLinks packaged_links;
    std::size_t chapters = 0;
    {
        EpubIdentifierSet scratch;
        std::vector<std::string> deferred;
        std::vector<EpubResource> images;
        EpubImagePackager packager(*options.media, images);
        std::vector<Blocks> pieces;
        // Each chapter's raw HTML is settled as the second reading will (the packaged images
        // change no identifier), for the identifiers it keeps.
        const EpubPackagedPaths none;
        std::vector<EpubChapter> raw_identifiers;  // the chapters whose raw HTML defines some
        for_each_streamed_section(stream, title, EpubSectionIds{scratch, &deferred}, [&](Blocks& section) {
            for_each_image_target(section, [&](Target& target) { packager.collect_image_resource(target.url); });
            split_chapters(std::move(section[0]), layout->chapter_level, pieces);
            for (Blocks& piece : pieces) {
                EpubChapter chapter{chapter_file_name(++chapters), {}, std::move(piece)};
                collect_block_identifiers(chapter.blocks, chapter.file_name, body.identifiers);
                resolve_chapter_references(chapter, none, epub3);
                chapter.blocks = Blocks();
                if (!chapter.raw_identifiers.empty()) raw_identifiers.push_back(std::move(chapter));
            }
            pieces.clear();
        });
        // The placeholders sort first: each gives way to the identifier made for its section.
        std::vector<std::string> placeholder_files(deferred.size());
        auto it = body.identifiers.lower_bound(std::string_view(&kDeferredSectionIdMark, 1));
        while (it != body.identifiers.end() && it->first.starts_with(kDeferredSectionIdMark)) {
            const char* end = it->first.data() + it->first.size();
            std::size_t n = 0;
            const auto [last, ec] = std::from_chars(it->first.data() + 1, end, n);
            if (ec != std::errc() || last != end || n >= placeholder_files.size()) {
                ++it;
                continue;
            }
            placeholder_files[n] = std::move(it->second);
            it = body.identifiers.erase(it);
        }
        for (const auto& entry : body.identifiers) used.insert(entry.first);
        EpubIdentifierSet made = used;
        for (std::size_t n = 0; n < deferred.size(); ++n)
            body.identifiers.emplace(unique_section_id(deferred[n], made), std::move(placeholder_files[n]));
        // A made identifier is the tree's as well: raw HTML fills only the gaps the tree leaves.
        // In this reading a page's made identifiers are placeholders, so raw HTML may repeat one
        // of them here; the map holds that identifier already.
        for (const EpubChapter& chapter : raw_identifiers) add_raw_identifiers(chapter, body.identifiers);
        packaged = packaged_paths(images);
        packaged_links = packager.packaged_links();
        if (settings.cover_image) {
            Result<EpubResource> cover = make_cover_resource(*settings.cover_image, images.size());
            if (!cover) return cover.error();
            packaged.insert("../" + cover->href);
        }
    }
    if (!stream.rewind())
        return ConvertError(ConvertError::CannotRepresent, "the document could not be read a second time");

    // The second reading writes the chapters.
    {
        EpubImagePackager images(*options.media, body.media);
        std::vector<Blocks> pieces;
        for_each_streamed_section(stream, title, EpubSectionIds{used}, [&](Blocks& section) {
            for_each_image_target(section, [&](Target& target) { images.collect_image_resource(target.url); });
            for_each_image_target(section, [&](Target& target) { images.rewrite_image_target(target.url); });
            for (Block& outline : epub_toc_outline(section)) body.toc_outline.push_back(std::move(outline));
            split_chapters(std::move(section[0]), layout->chapter_level, pieces);
            for (Blocks& piece : pieces) {
                std::string file_name = chapter_file_name(body.chapters.size() + 1);
                std::string id = xml_id_from_file_name(file_name);
                EpubChapter chapter{std::move(file_name), std::move(id), std::move(piece)};
                resolve_chapter_references(chapter, packaged, epub3);
                link_chapter(chapter, body.identifiers, packaged_links, chapters, epub3);
                write_chapter_body(chapter, body, options, epub3);
                body.chapters.push_back(std::move(chapter));
            }
            pieces.clear();
        });
    }
    if (Status status = add_cover(settings, body); !status) return status.error();
    return assemble_epub(meta, std::move(body), *layout, options, epub3);
}

}  // namespace

Result<Bytes> build_epub_package(const Document& document, const WriterOptions& options, bool epub3) {
    return build_epub_from(document, document.blocks, options, epub3);
}

namespace {

Result<Bytes> write_epub3_package(const Document& document, const WriterOptions& options) {
    return build_epub_package(document, options, true);
}

Result<Bytes> write_epub2_package(const Document& document, const WriterOptions& options) {
    return build_epub_package(document, options, false);
}

// A document the caller gives up lends its blocks as the working copy.
Result<Bytes> write_owned(Document&& document, const WriterOptions& options, bool epub3) {
    Blocks blocks = std::move(document.blocks);
    return build_epub_from(document, std::move(blocks), options, epub3);
}

Result<Bytes> write_epub3_package_owned(Document&& document, const WriterOptions& options) {
    return write_owned(std::move(document), options, true);
}

Result<Bytes> write_epub2_package_owned(Document&& document, const WriterOptions& options) {
    return write_owned(std::move(document), options, false);
}

}  // namespace

// EPUB 2 pages make every identifier an XML name, which needs the whole tree.
const PackageWriter kEpub3WriterTable{write_epub3_package, write_epub3_package_owned, write_epub3_package_streamed};
const PackageWriter kEpub2WriterTable{write_epub2_package, write_epub2_package_owned};

}  // namespace varne
