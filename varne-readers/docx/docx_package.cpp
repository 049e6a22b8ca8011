// DOCX reader entry: the package's parts (main document, relationships, styles, numbering,
// footnotes, endnotes), the body conversion over them, and the metadata of front-matter
// paragraphs. A package without a main document is refused; the other parts may be missing, but
// one that is there and is no complete XML document (cut short, say) fails the package, as the
// main document does. The package itself is read on the worker thread of the packaged readers.
#include "varne-core/media.h"
#include "varne-core/package_worker.h"
#include "varne-core/text_utils.h"
#include "varne-core/unicode.h"
#include "varne-readers/docx/docx_reader.h"
#include "varne-readers/readers.h"

namespace varne {

namespace {

struct LoadedPart {
    XmlDomElement root;
    std::string name;
};

// Of the relationships, numbering and styles parts only elements are read, never text; of the
// styles only what read_styles looks at (a style's name, base, run properties and numbering).
constexpr XmlDomFilter kElementsOnly{false, nullptr};
constexpr XmlDomFilter kStylesRead{false, [](std::size_t depth, std::string_view parent, std::string_view name) {
    switch (depth) {
    case 1: return true;
    case 2: return name == "style";
    case 3: return name == "name" || name == "basedOn" || name == "rPr" || name == "pPr";
    case 4: return parent == "rPr" || (parent == "pPr" && name == "numPr");
    case 5: return parent == "numPr" && (name == "numId" || name == "ilvl");
    default: return false;
    }
}};

// Of the numbering, what read_numbering_part looks at: the abstract numberings' levels with their
// format, text, start and indentation, and the instances with their abstract numbering and start
// overrides.
constexpr XmlDomFilter kNumberingRead{false, [](std::size_t depth, std::string_view parent, std::string_view name) {
    switch (depth) {
    case 1: return true;
    case 2: return name == "abstractNum" || name == "num";
    case 3: return parent == "abstractNum" ? name == "lvl" : name == "abstractNumId" || name == "lvlOverride";
    case 4:
        if (parent == "lvl") return name == "numFmt" || name == "lvlText" || name == "start" || name == "pPr";
        return parent == "lvlOverride" && name == "startOverride";
    case 5: return parent == "pPr" && name == "ind";
    default: return false;
    }
}};

ConvertError not_well_formed(std::string_view part) {
    return ConvertError(ConvertError::Container, std::string(part) + " is not well-formed XML");
}

// Notes a part that was read but is no complete XML document; the first one fails the package.
void note_damaged_part(DocxReaderState& state, std::string_view name) {
    if (!state.damaged_part) state.damaged_part = not_well_formed(name);
}

// The document element of the named part; nothing when the package lacks the part, or when it is
// damaged (which is noted).
std::optional<XmlDomElement> parse_part(DocxReaderState& state, std::string_view name,
                                        const XmlDomFilter& filter = XmlDomFilter{}) {
    const std::optional<std::string_view> bytes = state.find_part(name);
    if (!bytes) return std::nullopt;
    bool complete = false;
    std::optional<XmlDomElement> root = parse_xml_dom(*bytes, kOfficeXmlMaxDepth, filter, &complete);
    if (complete) return root;
    note_damaged_part(state, name);
    return std::nullopt;
}

// "word/" for "word/document.xml": the folder relative targets of a part start from.
std::string folder_of(std::string_view part) {
    const std::size_t slash = part.rfind('/');
    return slash == std::string_view::npos ? std::string{} : std::string(part.substr(0, slash + 1));
}

// The relationships part of a part: "word/_rels/document.xml.rels" for "word/document.xml".
std::string relationships_name_of(std::string_view part) {
    const std::size_t slash = part.rfind('/');
    const std::size_t file = slash == std::string_view::npos ? 0 : slash + 1;
    std::string out(part.substr(0, file));
    out.append("_rels/").append(part.substr(file)).append(".rels");
    return out;
}

// The relationships part is read element by element: a long document links thousands of targets,
// and only the map of them is kept.
DocxPartContext read_part_context(DocxReaderState& state, std::string_view part) {
    DocxPartContext context;
    context.folder = folder_of(part);
    const std::string name = relationships_name_of(part);
    const std::optional<std::string_view> bytes = state.find_part(name);
    if (!bytes) return context;
    bool complete = false;
    stream_xml_document_children(*bytes, kOfficeXmlMaxDepth, kElementsOnly, [&](const XmlDomElement& rel) {
        if (docx_local_name(rel.name) != "Relationship") return;
        auto id = docx_attribute(rel, "Id");
        auto target = docx_attribute(rel, "Target");
        if (!id || !target) return;
        context.relationships.insert_or_assign(
            std::string(*id),
            DocxRelationship{std::string(*target), docx_attribute(rel, "TargetMode") == "External"});
    }, &complete);
    if (!complete) note_damaged_part(state, name);
    return context;
}

bool part_has_element(const DocxReaderState& state, std::string_view name) {
    const std::optional<std::string_view> bytes = state.find_part(name);
    return bytes && xml_has_element(*bytes);
}

// The main document's name: the officeDocument relationship of the package, else the usual name.
// A package without either part, or whose main document is there but holds no element (it is no
// XML), is refused: read as empty, the document would be lost without a word.
Result<std::string> find_main_document(DocxReaderState& state) {
    std::optional<std::string> unreadable;
    std::string named = "word/document.xml";
    const auto try_part = [&](std::string name) -> std::optional<std::string> {
        if (!state.parts.contains(name)) return std::nullopt;
        if (part_has_element(state, name)) return name;
        if (!unreadable) unreadable = std::move(name);
        return std::nullopt;
    };
    if (std::optional<XmlDomElement> rels = parse_part(state, "_rels/.rels", kElementsOnly)) {
        for (const XmlDomNode& node : rels->children) {
            const XmlDomElement* rel = node.get_if<XmlDomElement>();
            if (rel == nullptr || docx_local_name(rel->name) != "Relationship") continue;
            auto type = docx_attribute(*rel, "Type");
            auto target = docx_attribute(*rel, "Target");
            if (!type || type->size() < 14 || !type->ends_with("officeDocument") || !target) continue;
            named = resolve_docx_target(*target, "");
            if (std::optional<std::string> name = try_part(named)) return std::move(*name);
            break;
        }
    }
    if (std::optional<std::string> name = try_part("word/document.xml")) return std::move(*name);
    if (std::optional<ConvertError> damaged = state.parts.error()) return std::move(*damaged);
    if (unreadable) return not_well_formed(*unreadable);
    return ConvertError(ConvertError::Container, "could not find " + named);
}

// Tries `read` on the parts the main document's relationships name, each internal one in Id
// order whose target passes the test, then on the default name, until one reads.
template <class Test, class Read>
bool read_related_part(const DocxReaderState& state, Test matches, std::string_view default_name, Read read) {
    for (const auto& [id, rel] : state.document.relationships) {
        if (rel.external || !matches(std::string_view(rel.target))) continue;
        if (read(resolve_docx_target(rel.target, state.document.folder))) return true;
    }
    return read(std::string(default_name));
}

// A part that the main document's relationships name: the first internal one, in Id order,
// whose target passes the test and that reads; else the default name.
template <class Test>
std::optional<LoadedPart> load_related_part(DocxReaderState& state, Test matches, std::string_view default_name,
                                            const XmlDomFilter& filter = XmlDomFilter{}) {
    std::optional<LoadedPart> out;
    read_related_part(state, matches, default_name, [&](std::string name) {
        std::optional<XmlDomElement> root = parse_part(state, name, filter);
        if (root) out = LoadedPart{std::move(*root), std::move(name)};
        return root.has_value();
    });
    return out;
}

std::optional<std::string_view> child_value(const XmlDomElement& element, std::string_view name) {
    const XmlDomElement* c = docx_child(element, name);
    return c != nullptr ? docx_attribute(*c, "val") : std::nullopt;
}

std::optional<std::int32_t> child_number(const XmlDomElement* element, std::string_view name) {
    if (element == nullptr) return std::nullopt;
    auto value = child_value(*element, name);
    return value ? parse_docx_int(*value) : std::nullopt;
}

void read_styles(DocxReaderState& state, const XmlDomElement& root) {
    for (const XmlDomNode& node : root.children) {
        const XmlDomElement* element = node.get_if<XmlDomElement>();
        if (element == nullptr || docx_local_name(element->name) != "style") continue;
        auto id = docx_attribute(*element, "styleId");
        if (!id) continue;
        DocxStyle style;
        style.name = SmallString(child_value(*element, "name").value_or(""));
        style.compared_name = compared_style_name(style.name.view());
        if (auto based_on = child_value(*element, "basedOn")) style.based_on = std::string(*based_on);
        if (const XmlDomElement* run = docx_child(*element, "rPr")) style.run = read_docx_run_props(run->children);
        if (const XmlDomElement* paragraph = docx_child(*element, "pPr")) {
            const XmlDomElement* numbering = docx_child(*paragraph, "numPr");
            style.num_id = child_number(numbering, "numId");
            style.num_level = child_number(numbering, "ilvl");
        }
        state.styles.insert_or_assign(std::string(*id), std::move(style));
    }
}

// A part as the archive stores it, kept by a cache of what was read from it: documents made from
// one template share such parts, and reading them is much of the cost of a short document. What
// is read follows from those bytes alone.
class StoredPartKey {
public:
    bool matches(const ZipLocatedEntry& entry) const {
        return key_ && key_->method == entry.method && key_->uncompressed_size == entry.uncompressed_size &&
               key_->stored == entry.stored;
    }
    void forget() { key_.reset(); }
    void remember(const ZipLocatedEntry& entry) {
        key_.reset();
        stored_.assign(entry.stored);
        key_ = ZipLocatedEntry{{}, stored_, entry.method, entry.uncompressed_size};
    }

private:
    std::optional<ZipLocatedEntry> key_;  // its stored bytes point into stored_
    std::string stored_;
};
// Parts stored in more bytes than this are not kept.
constexpr std::size_t kPartCacheMaxBytes = std::size_t{256} << 10;

// The styles of the last styles part this thread read.
struct StylesCache {
    StoredPartKey key;
    // The styles with their names kept apart, in the map's order: a name is a tree text, which
    // lives only as long as its conversion.
    std::map<std::string, DocxStyle, std::less<>> styles;
    std::vector<std::string> names;
};

thread_local StylesCache styles_cache;

// Reads the styles part of that name; false when it does not read (no such part, or no element).
bool read_styles_part(DocxReaderState& state, const std::string& name) {
    const std::optional<ZipLocatedEntry> stored = state.parts.stored(name);
    if (!stored) return false;
    StylesCache& cache = styles_cache;
    if (cache.key.matches(*stored)) {
        state.styles = cache.styles;
        auto name = cache.names.begin();
        for (auto& [id, style] : state.styles) style.name = SmallString(*name++);
        return true;
    }
    std::optional<XmlDomElement> root = parse_part(state, name, kStylesRead);
    if (!root) return false;
    read_styles(state, *root);
    if (stored->stored.size() <= kPartCacheMaxBytes) {
        cache.key.forget();
        cache.styles = state.styles;
        cache.names.clear();
        for (auto& [id, style] : cache.styles) {
            cache.names.emplace_back(style.name.view());
            style.name = SmallString();
        }
        cache.key.remember(*stored);
    }
    return true;
}

std::optional<ListNumberStyle> number_style_for(std::string_view format) {
    if (format == "decimal" || format == "decimalZero") return ListNumberStyle::Decimal;
    if (format == "lowerRoman") return ListNumberStyle::LowerRoman;
    if (format == "upperRoman") return ListNumberStyle::UpperRoman;
    if (format == "lowerLetter") return ListNumberStyle::LowerAlpha;
    if (format == "upperLetter") return ListNumberStyle::UpperAlpha;
    if (format == "bullet" || format == "none") return std::nullopt;
    return ListNumberStyle::Default;
}

ListNumberDelimiter delimiter_for(std::string_view level_text) {
    level_text = unicode::trim_white_space(level_text);
    if (level_text.ends_with(")"))
        return level_text.starts_with("(") ? ListNumberDelimiter::EnclosingParens : ListNumberDelimiter::CloseParen;
    return ListNumberDelimiter::Period;
}

// A numbering instance as the part states it, resolved once every abstract numbering is known.
struct StatedNumbering {
    std::int32_t num_id = 0;
    std::string abstract_id;
    std::vector<std::pair<std::int32_t, std::int32_t>> start_overrides;
};

void read_abstract_numbering(DocxReaderState& state, const XmlDomElement& element) {
    auto id = docx_attribute(element, "abstractNumId");
    if (!id) return;
    DocxListLevels levels;
    for (const XmlDomNode& level_node : element.children) {
        const XmlDomElement* lvl = level_node.get_if<XmlDomElement>();
        if (lvl == nullptr || docx_local_name(lvl->name) != "lvl") continue;
        auto ilvl = docx_attribute(*lvl, "ilvl");
        const std::int32_t number = ilvl ? parse_docx_int(*ilvl).value_or(0) : 0;
        DocxListLevel level;
        level.style = number_style_for(child_value(*lvl, "numFmt").value_or("decimal"));
        const std::optional<std::string_view> level_text = child_value(*lvl, "lvlText");
        const std::string_view text = level_text.value_or("");
        level.delimiter = delimiter_for(text);
        level.blank = !level.style && level_text && unicode::trim_white_space(text).empty();
        const std::string_view mark = unicode::trim_white_space(text);
        if (!level.style && (mark == "\u2610" || mark == "\u2612")) level.box = std::string(mark);
        level.start = child_number(lvl, "start").value_or(1);
        level.left = docx_left_indent(docx_child(*lvl, "pPr"));
        levels.insert_or_assign(number, level);
    }
    state.abstract_numbering.insert_or_assign(std::string(*id), std::move(levels));
}

std::optional<StatedNumbering> read_stated_numbering(const XmlDomElement& element) {
    auto num_attr = docx_attribute(element, "numId");
    auto num_id = num_attr ? parse_docx_int(*num_attr) : std::nullopt;
    auto abstract_id = child_value(element, "abstractNumId");
    if (!num_id || !abstract_id) return std::nullopt;
    StatedNumbering stated{*num_id, std::string(*abstract_id), {}};
    for (const XmlDomNode& override_node : element.children) {
        const XmlDomElement* override_element = override_node.get_if<XmlDomElement>();
        if (override_element == nullptr || docx_local_name(override_element->name) != "lvlOverride") continue;
        const auto ilvl = docx_attribute(*override_element, "ilvl");
        if (!ilvl) continue;
        const std::optional<std::int32_t> level = parse_docx_int(*ilvl);
        const std::optional<std::int32_t> start = child_number(override_element, "startOverride");
        if (!level.has_value() || !start.has_value()) continue;
        stated.start_overrides.emplace_back(*level, *start);
    }
    return stated;
}

// What the last numbering part this thread read states: its abstract numberings, and the
// instances over them as the part gives them.
struct NumberingCache {
    StoredPartKey key;
    std::map<std::string, DocxListLevels, std::less<>> abstract_numbering;
    std::vector<StatedNumbering> stated;
};

thread_local NumberingCache numbering_cache;

// The instances over the abstract numberings that are known.
void resolve_numbering(DocxReaderState& state, std::vector<StatedNumbering> stated) {
    for (StatedNumbering& one : stated) {
        auto abstract = state.abstract_numbering.find(one.abstract_id);
        if (abstract == state.abstract_numbering.end()) continue;
        state.numbering.insert_or_assign(one.num_id,
                                         DocxNumbering{&abstract->second, std::move(one.start_overrides)});
    }
}

// The numbering part is read element by element, its abstract numberings first and then the
// instances over them, wherever each stands in the part. False when the part does not read.
bool read_numbering_part(DocxReaderState& state, const std::string& name) {
    const std::optional<ZipLocatedEntry> stored = state.parts.stored(name);
    if (!stored) return false;
    NumberingCache& cache = numbering_cache;
    // A part that reads is the first to hold an element, so nothing was read before it.
    if (cache.key.matches(*stored)) {
        state.abstract_numbering = cache.abstract_numbering;
        resolve_numbering(state, cache.stated);
        return true;
    }
    const std::optional<std::string_view> bytes = state.find_part(name);
    if (!bytes) return false;
    std::vector<StatedNumbering> stated;
    bool complete = false;
    const bool read = stream_xml_document_children(
        *bytes, kOfficeXmlMaxDepth, kNumberingRead, [&](const XmlDomElement& element) {
            const std::string_view local = docx_local_name(element.name);
            if (local == "abstractNum") {
                read_abstract_numbering(state, element);
            } else if (local == "num") {
                if (std::optional<StatedNumbering> one = read_stated_numbering(element))
                    stated.push_back(std::move(*one));
            }
        }, &complete);
    if (!complete) note_damaged_part(state, name);
    if (read && complete && stored->stored.size() <= kPartCacheMaxBytes) {
        cache.key.forget();
        cache.abstract_numbering = state.abstract_numbering;
        cache.stated = stated;
        cache.key.remember(*stored);
    }
    resolve_numbering(state, std::move(stated));
    return read;
}

void read_notes(DocxReaderState& state, std::string_view keyword, std::string_view default_name,
                std::string_view note_name, DocxNotesPart& out) {
    auto part = load_related_part(
        state, [&](std::string_view target) { return target.find(keyword) != std::string_view::npos; }, default_name);
    if (!part) return;
    collect_docx_notes(part->root.children, note_name, out.notes);
    // The part's relationships serve only its notes.
    if (!out.notes.empty()) out.part = read_part_context(state, part->name);
}

}  // namespace

DocxReaderState::DocxReaderState(ZipParts parts_, MediaBag& media_, const ReaderOptions& options)
    : parts(parts_), media(media_) {
    gfm_identifiers = options.extensions.has(Extension::gfm_auto_identifiers);
    ascii_identifiers = options.extensions.has(Extension::ascii_identifiers);
    styles_extension = options.extensions.has(Extension::styles);
    keep_empty_paragraphs = options.extensions.has(Extension::empty_paragraphs);
}

Result<Document> convert_docx_package(DocxReaderState& state) {
    Result<std::string> found = find_main_document(state);
    if (!found.ok()) return std::move(found).error();
    const std::string main = std::move(*found);
    state.document = read_part_context(state, main);
    read_related_part(
        state, [](std::string_view target) { return target.ends_with("styles.xml"); }, "word/styles.xml",
        [&](const std::string& name) { return read_styles_part(state, name); });
    read_related_part(
        state, [](std::string_view target) { return target.find("numbering") != std::string_view::npos; },
        "word/numbering.xml", [&](const std::string& name) { return read_numbering_part(state, name); });
    read_notes(state, "footnotes", "word/footnotes.xml", "footnote", state.footnotes);
    read_notes(state, "endnotes", "word/endnotes.xml", "endnote", state.endnotes);

    if (std::optional<ConvertError> damaged = state.parts.error()) return std::move(*damaged);
    if (state.damaged_part) return std::move(*state.damaged_part);

    Document document;
    const std::optional<std::string_view> main_bytes = state.find_part(main);
    if (main_bytes) {
        // The body's blocks are converted as the parse completes them, so that the tree of the
        // whole document never exists at once.
        DocxBodyConverter converter(state);
        const std::function<void(const XmlDomElement&)> take = [&](const XmlDomElement& child) { converter.add(child); };
        bool complete = false;
        const bool has_body = stream_xml_children(*main_bytes, kOfficeXmlMaxDepth, "body", take, &complete);
        // A main document cut short would give the first part of its text as the whole.
        if (!complete) note_damaged_part(state, main);
        if (has_body && complete) {
            document.blocks = std::move(converter).finish();
            // Links name a heading by its bookmark; the heading's identifier is made from its
            // text, so links to a bookmark of another name follow it there.
            if (!state.bookmark_targets.empty()) {
                for_each_link_target(document.blocks, [&](Target& target) {
                    const std::string_view url = target.url.view();
                    if (!url.starts_with('#')) return;
                    const auto found = state.bookmark_targets.find(url.substr(1));
                    if (found != state.bookmark_targets.end()) target.url = SmallString("#" + found->second);
                });
            }
        }
    }
    // A part that was read but whose data does not decode fails the package, as a damaged archive.
    if (std::optional<ConvertError> damaged = state.parts.error()) return std::move(*damaged);
    if (state.damaged_part) return std::move(*state.damaged_part);
    if (state.note_budget.exhausted()) return NoteCopyBudget::error();

    if (!state.authors.empty()) {
        std::vector<Inlines> authors = std::move(state.authors);
        state.authors.clear();
        if (authors.size() == 1) {
            state.meta.insert_or_assign(SmallString("author"), MetaValue::Inlines{std::move(authors.front())});
        } else {
            MetaValue::List list;
            for (Inlines& author : authors) list.value.push_back(MetaValue::Inlines{std::move(author)});
            state.meta.insert_or_assign(SmallString("author"), std::move(list));
        }
    }
    if (!state.abstract.empty()) {
        std::vector<Inlines> abstract = std::move(state.abstract);
        state.abstract.clear();
        if (abstract.size() == 1) {
            state.meta.insert_or_assign(SmallString("abstract"), MetaValue::Inlines{std::move(abstract.front())});
        } else {
            MetaValue::Blocks blocks;
            for (Inlines& paragraph : abstract) blocks.value.push_back(Block::Paragraph{std::move(paragraph)});
            state.meta.insert_or_assign(SmallString("abstract"), std::move(blocks));
        }
    }
    document.meta = std::move(state.meta);
    return document;
}

Result<Document> convert_docx_package(const ZipParts& parts, const ReaderOptions& options, MediaBag& media) {
    DocxReaderState state(parts, media, options);
    return convert_docx_package(state);
}

Result<ReadResult> read_docx_with_media(std::string_view bytes, const ReaderOptions& options) {
    return read_zip_package_on_worker(bytes, options,
                                      [](const ZipParts& parts, const ReaderOptions& opts, MediaBag& media) {
                                          return convert_docx_package(parts, opts, media);
                                      });
}

}  // namespace varne
