// The EPUB package: container, package document (metadata, manifest, spine, cover), chapters
// read through the HTML reader, links between chapters and the chapter images.
#include <map>
#include <set>
#include <utility>

#include "varne-core/ascii.h"
#include "varne-core/media.h"
#include "varne-core/package_worker.h"
#include "varne-core/text_utils.h"
#include "varne-core/unicode.h"
#include "varne-core/white_space_words.h"
#include "varne-core/work_meter.h"
#include "varne-core/xml/xml_parser.h"
#include "varne-readers/epub/epub_reader.h"
#include "varne-readers/html/html_convert.h"
#include "varne-readers/readers.h"

namespace varne {

namespace {

constexpr std::string_view kContainerPath = "META-INF/container.xml";

ConvertError container_error(std::string text) { return ConvertError(ConvertError::Container, std::move(text)); }

// The local name: after the last ":" in general, after the first for manifest items, spine
// entries and their attributes.
std::string_view local_last(std::string_view name) noexcept {
    const std::size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}
std::string_view local_first(std::string_view name) noexcept {
    const std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

using LocalName = std::string_view (*)(std::string_view) noexcept;

const XmlDomElement* child_named(const XmlDomElement& parent, std::string_view name, LocalName local = local_last) {
    for (const XmlDomNode& n : parent.children) {
        if (const XmlDomElement* e = n.get_if<XmlDomElement>(); e != nullptr && local(e->name) == name) return e;
    }
    return nullptr;
}

std::optional<std::string_view> attribute_named(const XmlDomElement& e, std::string_view name,
                                                 LocalName local = local_last) {
    for (const auto& [key, value] : e.attributes) {
        if (local(key) == name) return std::string_view(value);
    }
    return std::nullopt;
}

std::string directory_of(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return (slash != std::string_view::npos && slash > 0) ? std::string(path.substr(0, slash)) : std::string();
}

std::string repair_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const unicode::Decoded d = unicode::decode_utf8(bytes, i);
        if (d.code_point == unicode::kReplacementCharacter && d.length == 1) {
            unicode::append_utf8(out, unicode::kReplacementCharacter);
        } else {
            out.append(bytes.substr(i, d.length));
        }
        i += d.length;
    }
    return out;
}

bool is_xml_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Whether a chapter written as XML ends before its document element does: its start tag is there
// and its end tag nowhere after it, as in a chapter cut short. Chapters are read as HTML, which
// forgives much (elements left open inside, stray end tags), and only this is asked of them; a
// chapter in HTML's own syntax, where the end tag of html may be left out, is not asked it: one
// is taken to be XML when it begins with an XML declaration or its document element declares a
// namespace.
bool chapter_cut_short(std::string_view text) {
    std::size_t pos = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    const bool declared_xml = text.substr(pos).starts_with("<?xml");
    // The document element: the first start tag past declarations, comments and stray end tags.
    while (true) {
        pos = text.find('<', pos);
        if (pos == std::string_view::npos || pos + 1 >= text.size()) return false;
        const std::string_view rest = text.substr(pos);
        std::size_t end = std::string_view::npos;
        if (rest.starts_with("<!--")) {
            end = text.find("-->", pos + 4);
            if (end != std::string_view::npos) end += 2;
        } else if (rest[1] == '!' || rest[1] == '?' || rest[1] == '/') {
            end = text.find('>', pos + 2);
        } else if (is_ascii_letter(rest[1])) {
            break;
        } else {
            end = pos;
        }
        if (end == std::string_view::npos) return false;
        pos = end + 1;
    }
    std::size_t name_end = pos + 1;
    while (name_end < text.size() && !is_xml_space(text[name_end]) && text[name_end] != '/' && text[name_end] != '>')
        ++name_end;
    const std::string_view name = text.substr(pos + 1, name_end - pos - 1);
    // The end of the start tag, quoted values passed over.
    std::size_t tag_end = name_end;
    bool declares_namespace = false;
    while (tag_end < text.size() && text[tag_end] != '>') {
        const char c = text[tag_end];
        if (c == '"' || c == '\'') {
            tag_end = text.find(c, tag_end + 1);
            if (tag_end == std::string_view::npos) return true;
        } else if (c == 'x' && text.substr(tag_end).starts_with("xmlns") && is_xml_space(text[tag_end - 1])) {
            declares_namespace = true;
        }
        ++tag_end;
    }
    if (!declared_xml && !declares_namespace) return false;
    if (tag_end >= text.size()) return true;
    if (text[tag_end - 1] == '/') return false;
    // Its end tag, looked for from the end, where it stands; one cut at its last byte still ends it.
    for (std::size_t at = text.size(); at > tag_end;) {
        at = text.rfind("</", at - 1);
        if (at == std::string_view::npos || at <= tag_end) break;
        const std::string_view tail = text.substr(at + 2);
        if (equals_ignoring_ascii_case(tail.substr(0, name.size()), name) &&
            (tail.size() == name.size() || is_xml_space(tail[name.size()]) || tail[name.size()] == '>'))
            return false;
    }
    return true;
}

// The path without the package directory, when it lies inside it.
std::string package_relative(std::string_view path, std::string_view package_dir) {
    if (!package_dir.empty() && path.size() > package_dir.size() && path.starts_with(package_dir) &&
        path[package_dir.size()] == '/')
        return std::string(path.substr(package_dir.size() + 1));
    return std::string(path);
}

struct ManifestItem {
    std::string href;
    std::optional<std::string> media_type;
};

struct SpineItem {
    std::string path;
    std::string name;
};

// The values of one conversion that the target rewriting reads.
struct Package {
    ZipParts entries;
    std::string package_dir;
    // Chapter documents by archive path, to the name of their first spine item.
    std::map<std::string, std::string, std::less<>> chapter_names;
    // Media type by the decoded path of a manifest item inside the package, the first item in
    // identifier order winning.
    std::map<std::string, std::optional<std::string>, std::less<>> media_types;
    // The identifiers of the joined document, and for each link rewritten to a place inside a
    // chapter the chapter's own anchor, for a place that no identifier names.
    std::set<std::string, std::less<>> identifiers;
    std::map<std::string, std::string, std::less<>> chapter_of_link;
    // The identifiers written in each chapter, by chapter name, and among them those that keep
    // their own form (see find_unique_ids).
    std::map<std::string, std::set<std::string, std::less<>>, std::less<>> chapter_ids;
    std::map<std::string, std::set<std::string, std::less<>>, std::less<>> unique_ids;
};

// Which identifiers can keep their own form in the joined document: those written in one chapter
// only, that are no chapter's name and do not begin with a chapter's name and "_".
void find_unique_ids(Package& package) {
    std::map<std::string_view, std::size_t, std::less<>> counts;
    for (const auto& [name, ids] : package.chapter_ids)
        for (const std::string& id : ids) ++counts[id];
    std::set<std::string_view, std::less<>> names;
    for (const auto& [path, name] : package.chapter_names) names.insert(name);
    std::set<std::string_view, std::less<>> unique;
    for (const auto& [id, count] : counts) {
        count_work(1);
        if (count != 1 || names.contains(id)) continue;
        bool prefixed = false;
        for (std::size_t cut = id.find('_'); cut != std::string_view::npos && !prefixed; cut = id.find('_', cut + 1))
            prefixed = names.contains(id.substr(0, cut));
        if (!prefixed) unique.insert(id);
    }
    for (const auto& [name, ids] : package.chapter_ids) {
        std::set<std::string, std::less<>>& kept = package.unique_ids[name];
        for (const std::string& id : ids)
            if (unique.contains(id)) kept.insert(id);
    }
}

Metadata read_metadata(const XmlDomElement& package) {
    Metadata meta;
    const XmlDomElement* metadata = child_named(package, "metadata");
    if (metadata == nullptr) return meta;
    std::map<std::string, std::vector<Inlines>, std::less<>> grouped;
    for (const XmlDomNode& n : metadata->children) {
        const XmlDomElement* e = n.get_if<XmlDomElement>();
        if (e == nullptr || !e->name.starts_with("dc:")) continue;
        std::string key = e->name.substr(3);
        if (key == "creator") key = "author";
        std::string text;
        append_text_content(*e, text);
        Inlines value;
        value.push_back(Inline::Text{SmallString(text)});
        grouped[key].push_back(std::move(value));
    }
    // Several values of one key keep their document order: the order of authors carries meaning.
    for (auto& [key, values] : grouped) {
        if (values.size() == 1) {
            meta.insert_or_assign(SmallString(key), MetaValue(MetaValue::Inlines{std::move(values.front())}));
            continue;
        }
        MetaValue::List list;
        for (Inlines& v : values) list.value.emplace_back(MetaValue::Inlines{std::move(v)});
        meta.insert_or_assign(SmallString(key), MetaValue(std::move(list)));
    }
    return meta;
}

std::map<std::string, ManifestItem, std::less<>> read_manifest(const XmlDomElement& package) {
    std::map<std::string, ManifestItem, std::less<>> manifest;
    const XmlDomElement* m = child_named(package, "manifest");
    if (m == nullptr) return manifest;
    for (const XmlDomNode& n : m->children) {
        const XmlDomElement* item = n.get_if<XmlDomElement>();
        if (item == nullptr || local_first(item->name) != "item" || item->attributes.empty()) continue;
        const std::optional<std::string_view> id = attribute_named(*item, "id", local_first);
        const std::optional<std::string_view> href = attribute_named(*item, "href", local_first);
        if (!id || !href) continue;
        ManifestItem entry{std::string(*href), std::nullopt};
        if (auto type = attribute_named(*item, "media-type", local_first)) entry.media_type = std::string(*type);
        manifest.insert_or_assign(std::string(*id), std::move(entry));
    }
    return manifest;
}

bool has_token(std::string_view text, std::string_view token) {
    bool found = false;
    unicode::for_each_white_space_word(text, [&](std::string_view word) { found = found || word == token; });
    return found;
}

std::optional<std::string> find_cover_href(const XmlDomElement& package,
                                           const std::map<std::string, ManifestItem, std::less<>>& manifest) {
    if (const XmlDomElement* m = child_named(package, "manifest")) {
        for (const XmlDomNode& n : m->children) {
            const XmlDomElement* item = n.get_if<XmlDomElement>();
            if (item == nullptr || local_last(item->name) != "item") continue;
            const std::optional<std::string_view> properties = attribute_named(*item, "properties");
            if (!properties || !has_token(*properties, "cover-image")) continue;
            if (auto href = attribute_named(*item, "href")) return std::string(*href);
        }
    }
    if (const XmlDomElement* metadata = child_named(package, "metadata")) {
        for (const XmlDomNode& n : metadata->children) {
            const XmlDomElement* meta = n.get_if<XmlDomElement>();
            if (meta == nullptr || local_last(meta->name) != "meta") continue;
            const std::optional<std::string_view> name = attribute_named(*meta, "name");
            if (!name || *name != "cover") continue;
            const std::optional<std::string_view> content = attribute_named(*meta, "content");
            if (!content) return std::nullopt;
            auto item = manifest.find(*content);
            if (item == manifest.end()) return std::nullopt;
            return item->second.href;
        }
    }
    return std::nullopt;
}

// Stores the image entry of an archive path when the bag does not hold it yet, and returns the
// address the document names it by. The bag is keyed by that address, as every writer looks its
// images up by the address they carry.
SmallString add_media(const Package& package, MediaBag& media, const std::string& path) {
    const std::string key = package_relative(path, package.package_dir);
    SmallString url = escape_link_url(key);
    if (media.contains(url.view())) return url;
    const std::optional<std::string_view> entry = package.entries.find(path);
    if (!entry) return url;
    MediaItem item{Bytes(entry->begin(), entry->end()), std::nullopt};
    if (auto type = package.media_types.find(key); type != package.media_types.end() && type->second)
        item.mime_type = SmallString(*type->second);
    media.emplace(url, std::move(item));
    return url;
}

// A chapter's name serves as an identifier and in link fragments, where white space has no
// place: each white-space character of its path becomes "_".
std::string chapter_base_name(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size();) {
        const unicode::Decoded d = unicode::decode_utf8(path, i);
        if (unicode::is_white_space(d.code_point)) out += '_';
        else out.append(path.substr(i, d.length));
        i += d.length;
    }
    return out;
}

void rewrite_link(Target& target, const SpineItem& chapter, std::string_view chapter_dir, Package& package) {
    const std::string_view url = target.url.view();
    if (url.empty() || has_url_scheme(url)) return;
    const std::size_t hash = url.find('#');
    const std::string_view file = url.substr(0, hash);
    std::optional<std::string_view> fragment;
    if (hash != std::string_view::npos) fragment = url.substr(hash + 1);
    std::string name;
    if (file.empty()) {
        name = chapter.name;
    } else {
        // Decoded like the spine's hrefs, so that "ch%201.xhtml" finds the chapter "ch 1.xhtml".
        auto found = package.chapter_names.find(resolve_package_path(chapter_dir, percent_decode_path(file)));
        if (found == package.chapter_names.end()) return;
        name = found->second;
    }
    if (fragment && file.empty()) {
        // A place in this chapter that it never names: the address stays as the author wrote it.
        const auto ids = package.chapter_ids.find(name);
        if (ids == package.chapter_ids.end() || !ids->second.contains(*fragment)) return;
    }
    std::string rewritten = "#";
    const auto unique = package.unique_ids.find(name);
    if (fragment && unique != package.unique_ids.end() && unique->second.contains(*fragment)) {
        rewritten += *fragment;
        package.chapter_of_link.emplace(rewritten, "#" + name);
    } else if (fragment) {
        rewritten += name;
        rewritten += '_';
        rewritten += *fragment;
        package.chapter_of_link.emplace(rewritten, "#" + name);
    } else {
        rewritten += name;
    }
    target.url = SmallString(rewritten);
}

void rewrite_image(Target& target, std::string_view chapter_dir, const Package& package, MediaBag& media) {
    const std::string_view url = target.url.view();
    if (url.empty() || has_url_scheme(url)) return;
    target.url = add_media(package, media, resolve_package_path(chapter_dir, percent_decode_path(url)));
}

// The names given to chapters so far, and for each base name the last number tried after it.
struct ChapterNames {
    std::set<std::string, std::less<>> used;
    std::map<std::string, std::uint64_t, std::less<>> last_number;
};

// A name for each chapter that no other chapter shares: its path inside the package, with a
// number added when the spine lists one document twice. The numbers of a base name go on from
// the last one tried, so a spine that repeats one document keeps to linear time; a candidate
// "base-N" belongs to one base name only, so skipping taken ones adds no more than a step per name.
std::string unique_chapter_name(const std::string& base, ChapterNames& names) {
    if (names.used.insert(base).second) return base;
    std::uint64_t& n = names.last_number[base];
    while (true) {
        count_work(1);
        std::string candidate = base + "-" + std::to_string(++n);
        if (names.used.insert(candidate).second) return candidate;
    }
}

}  // namespace

std::string percent_decode_path(std::string_view text) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            bytes.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
            i += 2;
        } else {
            bytes.push_back(text[i]);
        }
    }
    return repair_utf8(bytes);
}

std::string resolve_package_path(std::string_view base, std::string_view href) {
    std::string joined;
    if (!base.empty()) {
        joined = base;
        joined += '/';
    }
    joined += href;
    std::vector<std::string_view> segments;
    std::string_view rest = joined;
    while (true) {
        const std::size_t slash = rest.find('/');
        const std::string_view segment = rest.substr(0, slash);
        if (segment == "..") {
            if (!segments.empty()) segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    std::string out;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i > 0) out += '/';
        out += segments[i];
    }
    return out;
}

bool has_url_scheme(std::string_view url) noexcept {
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (url.empty() || !letter(url[0])) return false;
    for (std::size_t i = 1; i < url.size(); ++i) {
        const char c = url[i];
        if (c == ':') return true;
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
    }
    return false;
}

Result<Document> convert_epub_entries(const ZipParts& entries, const ReaderOptions& options, MediaBag& media) {
    const std::optional<std::string_view> container_entry = entries.find(kContainerPath);
    if (!container_entry) return container_error(std::string(kContainerPath) + " not found");
    // A container or package document cut short may have lost the names of chapters: it fails
    // the book.
    bool complete = false;
    const std::optional<XmlDomElement> container =
        parse_xml_dom(*container_entry, kEpubXmlMaxDepth, XmlDomFilter{}, &complete);
    if (!container || !complete) return container_error(std::string(kContainerPath) + " is not well-formed XML");
    const XmlDomElement* rootfiles = child_named(*container, "rootfiles");
    const XmlDomElement* rootfile = rootfiles != nullptr ? child_named(*rootfiles, "rootfile") : nullptr;
    const std::optional<std::string_view> full_path =
        rootfile != nullptr ? attribute_named(*rootfile, "full-path") : std::nullopt;
    if (!full_path) return container_error(std::string(kContainerPath) + " names no package document");
    const std::string package_path(*full_path);

    Package package{entries, directory_of(package_path), {}, {}, {}, {}, {}, {}};
    const std::optional<std::string_view> package_entry = entries.find(package_path);
    if (!package_entry) return container_error("package document " + package_path + " not found");
    const std::optional<XmlDomElement> opf = parse_xml_dom(*package_entry, kEpubXmlMaxDepth, XmlDomFilter{}, &complete);
    if (!opf || !complete) return container_error("package document " + package_path + " is not well-formed XML");

    Document doc;
    doc.meta = read_metadata(*opf);
    const auto manifest = read_manifest(*opf);
    for (const auto& [id, item] : manifest) {
        package.media_types.emplace(
            package_relative(resolve_package_path(package.package_dir, percent_decode_path(item.href)),
                             package.package_dir),
            item.media_type);
    }

    std::vector<SpineItem> spine;
    ChapterNames used_names;
    if (const XmlDomElement* s = child_named(*opf, "spine")) {
        for (const XmlDomNode& n : s->children) {
            const XmlDomElement* itemref = n.get_if<XmlDomElement>();
            if (itemref == nullptr || local_first(itemref->name) != "itemref") continue;
            if (auto linear = attribute_named(*itemref, "linear", local_first); linear && *linear == "no") continue;
            const std::optional<std::string_view> idref = attribute_named(*itemref, "idref", local_first);
            if (!idref) continue;
            auto item = manifest.find(*idref);
            if (item == manifest.end()) continue;
            std::string path = resolve_package_path(package.package_dir, percent_decode_path(item->second.href));
            // The spine is the book's text: a document of it missing from the archive would be a
            // chapter lost without a word.
            if (!entries.contains(path)) return container_error("chapter " + path + " not found");
            std::string name =
                unique_chapter_name(chapter_base_name(package_relative(path, package.package_dir)), used_names);
            package.chapter_names.emplace(path, name);
            spine.push_back(SpineItem{std::move(path), std::move(name)});
        }
    }

    if (std::optional<std::string> cover = find_cover_href(*opf, manifest)) {
        // Decoded like the spine's hrefs, and kept under the same key a chapter image of that
        // file gets, so that a cover named "my%20cover.jpg" is found and stored once.
        SmallString url = add_media(package, media, resolve_package_path(package.package_dir, percent_decode_path(*cover)));
        Inlines image;
        image.push_back(Inline::Image{Box<Attr>(Attr{}), Inlines{}, Box<Target>(Target{std::move(url), {}})});
        doc.blocks.push_back(Block::Paragraph{std::move(image)});
    }

    for (const SpineItem& chapter : spine) {
        // Every spine item is in the archive; one whose data does not decode fails the package.
        const std::optional<std::string_view> data = entries.find(chapter.path);
        if (!data) return entries.error().value_or(deflate_decode_error());
        if (chapter_cut_short(*data)) return container_error("chapter " + chapter.path + " is not well-formed XML");
        collect_xhtml_ids(*data, package.chapter_ids[chapter.name]);
    }
    find_unique_ids(package);

    NoteCopyBudget budget;
    for (const SpineItem& chapter : spine) {
        const std::string text = repair_utf8(*entries.find(chapter.path));
        Result<Document> html = read_html(text, options);
        if (!html) return std::move(html).error();
        Blocks blocks = std::move(std::move(html).value().blocks);
        blocks = drop_epub_toc_navs(std::move(blocks));
        EpubNotes notes;
        blocks = collect_epub_notes(std::move(blocks), notes.raw);
        const EpubChapterContext context{chapter.name, &notes, &budget, true, &package.identifiers,
                                          &package.unique_ids[chapter.name]};
        blocks = convert_epub_blocks(std::move(blocks), context);
        if (budget.exhausted()) return NoteCopyBudget::error();

        const std::string chapter_dir = directory_of(chapter.path);
        for_each_link_target(blocks, [&](Target& t) { rewrite_link(t, chapter, chapter_dir, package); });
        for_each_image_target(blocks, [&](Target& t) { rewrite_image(t, chapter_dir, package, media); });

        Attr anchor;
        anchor.identifier = SmallString(chapter.name);
        package.identifiers.insert(chapter.name);
        Inlines anchor_content;
        anchor_content.push_back(Inline::Span{Box<Attr>(std::move(anchor)), Inlines{}});
        doc.blocks.push_back(Block::Paragraph{std::move(anchor_content)});
        for (Block& b : blocks) doc.blocks.push_back(std::move(b));
    }
    // A link into a chapter whose target lost its identifier on the way (the HTML reader keeps
    // none on paragraphs, for instance) lands on the chapter's anchor rather than nowhere.
    if (!package.chapter_of_link.empty()) {
        for_each_link_target(doc.blocks, [&](Target& t) {
            const std::string_view url = t.url.view();
            if (!url.starts_with("#") || package.identifiers.contains(url.substr(1))) return;
            if (auto chapter = package.chapter_of_link.find(url); chapter != package.chapter_of_link.end())
                t.url = SmallString(chapter->second);
        });
    }
    return doc;
}

Result<ReadResult> convert_epub_package(std::string_view bytes, const ReaderOptions& options) {
    Result<LazyZipArchive> archive = LazyZipArchive::open(bytes);
    if (!archive) return std::move(archive).error();
    const ZipParts parts(archive.value());
    ReadResult out;
    Result<Document> doc = convert_epub_entries(parts, options, out.media);
    if (std::optional<ConvertError> damaged = parts.error()) return std::move(*damaged);
    if (!doc) return std::move(doc).error();
    out.document = std::move(doc).value();
    return out;
}

Result<ReadResult> read_epub_with_media(std::string_view bytes, const ReaderOptions& options) {
    return read_zip_package_on_worker(bytes, options, convert_epub_entries);
}

}  // namespace varne
