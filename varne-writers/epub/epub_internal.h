// The steps of one EPUB write and the records passed between them: resources and their names,
// the identifier map, the metadata records, the sections and chapters, the navigation documents
// and the package document. build_epub_package (package_writers.h) drives them in order.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "varne-core/ast.h"
#include "varne-core/error.h"
#include "varne-core/media_bag.h"
#include "varne-core/options.h"
#include "varne-core/xml/xml_builder.h"

namespace varne {

// --- Records of one write ---

// A member copied into the package from bytes: an image, the cover image or a font.
struct EpubResource {
    std::string href;        // relative to the package directory: "media/file3.png"
    std::string id;          // manifest identifier
    std::string media_type;
    Bytes data;
    std::optional<std::string> properties;  // "cover-image" for the cover, else none
};

struct EpubStylesheet {
    std::string file_name;  // "stylesheet1.css", ...
    std::string content;
};

struct EpubChapter {
    std::string file_name;  // "ch001.xhtml"
    std::string id;         // "ch001_xhtml"
    Blocks blocks;
    bool has_svg = false;   // raw HTML kept in it holds an SVG drawing
    bool scripted = false;  // its page carries an event handler (EPUB 3 only)
    // The identifiers that raw HTML kept in it defines (anchors, elements with an id), in order;
    // none that an element of the tree on the same page has.
    std::vector<std::string> raw_identifiers{};
};

enum class XhtmlPageKind : std::uint8_t { FrontMatter, BodyMatter, Cover };

struct EpubPerson {
    Inlines inlines;
    std::string text;  // never empty
    std::optional<std::string> role;
    std::optional<std::string> file_as;
};

struct EpubIdentifier {
    std::string text;  // never empty
    std::optional<std::string> scheme;
};

// An element of the metadata XML that is none of the recognised Dublin Core names.
struct EpubMetaElement {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string text;
};

struct EpubMetadata {
    Inlines title;
    std::string title_text;
    std::vector<EpubPerson> creators;
    std::vector<EpubPerson> contributors;
    std::string language;
    std::vector<std::string> subjects;
    std::vector<EpubIdentifier> identifiers;  // never empty once gathered
    std::vector<EpubMetaElement> extra_elements;
    std::optional<Inlines> subtitle;
    std::optional<std::string> date;
    std::optional<std::string> description;
    std::optional<std::string> publisher;
    std::optional<Inlines> rights;
    std::optional<std::string> rights_text;
};

struct EpubTocEntry {
    std::string id;
    Inlines title;
    std::string file;  // empty when the identifier is in no chapter
    std::vector<EpubTocEntry> children;
};

// Identifier to the chapter file that holds it; the first element found decides.
using EpubIdentifierMap = std::map<std::string, std::string, std::less<>>;
using EpubIdentifierSet = std::set<std::string, std::less<>>;
// The packaged images by the reference the document names them by, each with its path as a
// chapter names it ("../media/file0.png"): a link to such a reference leads to the packaged copy.
using EpubPackagedLinks = std::map<std::string, std::string, std::less<>>;

// --- Package assembly ---

// "{package_dir}/{name}", or the name alone when the package directory is empty.
std::string package_entry_path(std::string_view package_dir, std::string_view name);

// The package directory from the settings: "EPUB" when absent, else the caller's text without
// trailing "/". A directory that could name a place outside the package (an absolute path, a
// "." or ".." component, an empty component, a backslash or a control character) is refused.
Result<std::string> epub_package_directory(const EpubSettings& settings);

// --- Media and resources ---

// ASCII letters, digits and "-" kept, everything else one "_"; "_" in front when the result is
// empty or does not begin with a letter or "_".
std::string xml_id_from_file_name(std::string_view name);
// The extension of the last path component, ASCII-lower-cased; empty when there is none.
std::string lowercase_file_extension(std::string_view path);
// The media type of an image extension; "application/octet-stream" when unknown.
std::string_view image_mime_from_extension(std::string_view extension) noexcept;
// The media type that an image's leading bytes announce (PNG, JPEG, GIF, WebP, SVG); nothing
// for anything else.
std::optional<std::string_view> sniff_image_mime(const Bytes& data) noexcept;

// The images of the sections: packaged from the media bag once per distinct reference, in order
// of first reference, and their references rewritten to the packaged copies.
class EpubImagePackager {
public:
    EpubImagePackager(const MediaBag& media, std::vector<EpubResource>& resources)
        : media_(media), resources_(resources) {}
    void collect_image_resource(const SmallString& url);
    void rewrite_image_target(SmallString& url) const;
    // Each packaged image's reference with the path of its copy as a chapter names it.
    EpubPackagedLinks packaged_links() const;

private:
    void collect_data_uri(const SmallString& url);

    const MediaBag& media_;
    std::vector<EpubResource>& resources_;
    std::map<SmallString, std::size_t, std::less<>> positions_;
};

// The cover image as the last media resource, or an error when its bytes are no image type
// that reading systems show (PNG, JPEG, GIF, WebP, SVG).
Result<EpubResource> make_cover_resource(const EpubInputFile& cover, std::size_t position);
// The font resources in settings order, with file names and manifest ids that are not empty
// and unique among themselves and against `taken_ids` (the other manifest ids).
std::vector<EpubResource> make_font_resources(const std::vector<EpubInputFile>& fonts,
                                              const std::set<std::string, std::less<>>& taken_ids);
std::vector<EpubStylesheet> make_stylesheets(const EpubSettings& settings);
std::string_view builtin_epub_stylesheet() noexcept;

// --- Identifiers and internal links ---

void record_identifier(const Attr& attr, std::string_view file_name, EpubIdentifierMap& map);
void collect_block_identifiers(const Blocks& blocks, std::string_view file_name, EpubIdentifierMap& map);
void collect_inline_identifiers(const Inlines& inlines, std::string_view file_name, EpubIdentifierMap& map);
// An XML name made from an identifier that is not empty: each character that a name may not
// hold becomes "_", and "_" goes in front when the first character may not start a name.
std::string xml_name_from_identifier(std::string_view identifier);
// The entry of the map that a link to "#fragment" reaches: the fragment's own; with `xml_names`
// (EPUB 2, whose raw HTML identifiers that are no XML names become xml_name_from_identifier),
// else the one of the XML name made from the fragment. Null when there is none.
const EpubIdentifierMap::value_type* find_link_target(const EpubIdentifierMap& map, std::string_view fragment,
                                                      bool xml_names);
// "#k" becomes "{file}#k" when the map has k (see find_link_target); every other reference stays.
void rewrite_internal_link(SmallString& url, const EpubIdentifierMap& map, bool xml_names = false);
// The identifiers that the elements of the blocks carry on the page, tables and their parts too.
EpubIdentifierSet written_identifiers(Blocks& blocks);
// A page holds an identifier once: an element that repeats one an element before it on the page
// has keeps it as a "data-id" attribute.
void set_repeated_identifiers_aside(Blocks& blocks);
// Whether an attribute's value is a list of identifiers (aria-controls and the like).
bool is_identifier_reference(std::string_view name) noexcept;
// Whether every identifier of a list separated by white space is one of `identifiers`.
bool names_only(std::string_view list, const EpubIdentifierSet& identifiers);
// The identifiers on a page: those of the elements of its blocks and of its kept raw HTML.
EpubIdentifierSet page_identifiers(Blocks& blocks, const std::vector<std::string>& raw_identifiers);
// An attribute that names elements by identifier (aria-controls and the like) must name
// elements of its own page: one naming an identifier that neither an element of the blocks nor
// the page's raw HTML (`raw_identifiers`) has keeps its value under a "data-" name.
void detach_references_out_of_page(Blocks& blocks, const std::vector<std::string>& raw_identifiers);
// EPUB 2 pages are XHTML 1.1, where an identifier must be an XML name: every identifier of the
// blocks that is not one (it starts with a digit or "-", or holds a character that no name
// may) is replaced by one that is, unused elsewhere, and the links "#old" follow it.
void make_identifiers_xml_names(Blocks& blocks);

// Prepares the references of the chapters for the package: an image that is not packaged
// becomes a span of its description (its address when it has none), and raw HTML becomes its
// text unless it is XHTML of the elements a content document allows (see parse_epub_raw_xhtml)
// standing where such elements may stand. Kept raw HTML leaves out an identifier that the page
// already has, from an element of the tree or from raw HTML before it; the others are the
// chapter's `raw_identifiers`.
void resolve_chapter_references(std::vector<EpubChapter>& chapters, const std::vector<EpubResource>& media,
                                bool epub3);
// The same for one chapter, against the paths of the packaged media as a chapter names them.
using EpubPackagedPaths = std::set<std::string, std::less<>>;
EpubPackagedPaths packaged_paths(const std::vector<EpubResource>& media);
void resolve_chapter_references(EpubChapter& chapter, const EpubPackagedPaths& packaged, bool epub3);
// Where a link of a chapter leads in the book: "#k" to the chapter that holds k (see
// rewrite_internal_link), a reference to a packaged image to its copy; every other address
// stays as written.
void resolve_link_address(SmallString& url, const EpubIdentifierMap& map, const EpubPackagedLinks& packaged,
                          bool xml_names);
// A link to a file the book does not carry (an address without a scheme that is no fragment and
// names none of the `chapters` chapters and no packaged image), of the tree or of the chapter's
// kept raw HTML, becomes a span of its content with the address in its title; call it before the
// links of the tree are resolved. The other links of the kept raw HTML are resolved as
// resolve_link_address does for the links of the tree; in EPUB 3 an ARIA attribute of it that
// names an identifier the page does not have keeps its value under a "data-" name, as
// detach_references_out_of_page does.
void resolve_raw_links(EpubChapter& chapter, const EpubIdentifierMap& map, const EpubPackagedLinks& packaged,
                       std::size_t chapters, bool epub3);
// A link address with the characters that a URI may not hold percent-encoded (a "#" after the
// first too); links keep their address even when nothing in the package answers it (a fragment
// no element has, say).
SmallString epub_link_address(std::string_view url);

// Where an element of kept raw HTML may stand is told by what its parent holds: running text
// (Phrasing), any blocks and text (Flow), blocks without text (Block: an EPUB 2 quotation), or
// only its own parts (a definition list, a list, a table and its parts).
enum class EpubContent : std::uint8_t {
    Flow,
    Phrasing,
    Block,
    Figure,
    DefinitionList,
    List,
    Table,
    TableSection,
    Row,
    ColumnGroup,
    Nothing,
};
inline constexpr unsigned kEpubContentKinds = 11;
// What the element holds (`epub3`: the HTML of EPUB 3, else XHTML 1.1).
EpubContent epub_element_content(std::string_view name, bool epub3) noexcept;
// Whether the element may stand in one that holds `content`.
bool epub_element_fits(std::string_view name, EpubContent content) noexcept;
// Whether text, and blocks of the tree other than plain text, may stand in such an element.
constexpr bool epub_content_takes_text(EpubContent content) noexcept {
    return content == EpubContent::Flow || content == EpubContent::Phrasing || content == EpubContent::Figure;
}
constexpr bool epub_content_takes_blocks(EpubContent content) noexcept {
    return content == EpubContent::Flow || content == EpubContent::Block || content == EpubContent::Figure;
}

// A piece of raw HTML read as XHTML that a content document may hold. Whole: balanced markup of
// allowed elements; Open and Close: a lone start or end tag of an allowed element, which stays
// only beside its partner; Unfit: anything else. `xhtml` is the piece written back in XHTML form:
// an attribute that may not stand on its element keeps its value under a "data-" name in EPUB 3
// and is dropped in EPUB 2, scripts, styles, event handlers and unsafe link addresses are left
// out, and a picture is written as its description. `block` allows block elements besides those
// of text.
struct EpubRawXhtml {
    enum class Shape { Unfit, Whole, Open, Close };
    // An identifier the piece defines, and where its attribute (` id="..."`) stands in `xhtml`.
    struct Identifier {
        std::string id;
        std::size_t at = 0;
        std::size_t length = 0;
    };
    Shape shape = Shape::Unfit;
    std::string xhtml;
    std::string name;
    std::vector<Identifier> identifiers;  // in the order of the elements
    // Where the address of each anchor's link begins in `xhtml`; it ends at the next quote.
    std::vector<std::size_t> links;
    // Where the name of each ARIA attribute that names identifiers begins in `xhtml`.
    std::vector<std::size_t> references;
    // A whole piece: the names of its outermost elements, and whether text other than white
    // space stands beside them.
    std::vector<std::string> roots;
    bool root_text = false;
};
EpubRawXhtml parse_epub_raw_xhtml(std::string_view html, bool epub3, bool block);

// The text of a piece of HTML (tags, comments, scripts and styles left out, character
// references decoded): raw HTML in a package becomes its text.
std::string html_text(std::string_view html);

// --- Metadata ---

Inlines epub_meta_inlines(const MetaValue& value);
void append_epub_meta_text(const Inlines& inlines, std::string& buffer);
std::string epub_meta_text(const MetaValue& value);
std::vector<const MetaValue*> epub_meta_values(const Metadata& meta, std::string_view key);
std::optional<EpubPerson> epub_meta_person(const MetaValue& value, std::optional<std::string_view> default_role);
std::optional<EpubIdentifier> epub_meta_identifier(const MetaValue& value);
EpubPerson epub_xml_person(const EpubMetaElement& element);
std::string decode_basic_xml_entities(std::string_view text);
// The elements of a metadata XML text, scanned tolerantly (no nesting, nothing reported).
std::vector<EpubMetaElement> scan_epub_metadata_xml(std::string_view xml);

struct EpubMetadataRecords {
    EpubMetadata package;   // with the metadata XML applied
    EpubMetadata document;  // the document's own values, with the package's language
};
// Without an identifier in the metadata, one is made from the digest of the chapter bodies
// joined by line feeds.
EpubMetadataRecords gather_epub_metadata(const Metadata& meta, const EpubSettings& settings,
                                         const std::vector<std::string>& chapter_bodies);

// --- Sections, chapters and pages ---

// Where the identifiers of section divisions without one of their own come from: made unique
// against `used`, or, with `deferred`, only asked for: the division then gets a placeholder
// (kDeferredSectionIdMark and the request's position) and the base is recorded, so that the
// identifiers can be made later against identifiers not known yet.
inline constexpr char kDeferredSectionIdMark = '\x01';
struct EpubSectionIds {
    EpubIdentifierSet& used;
    std::vector<std::string>* deferred = nullptr;

    std::string make(std::string_view base);
};

Block make_title_section(const Inlines& title, Blocks blocks, EpubIdentifierSet& used);
Block make_title_section(const Inlines& title, Blocks blocks, EpubSectionIds& ids);
Blocks make_section_divs(Blocks blocks, EpubIdentifierSet& used);
std::string unique_section_id(std::string_view base, EpubIdentifierSet& used);
std::optional<std::int32_t> section_level_class(const std::vector<SmallString>& classes);
// Appends the chapters (block lists) that one section division gives at the chapter level.
void split_chapters(Block section, std::int32_t chapter_level, std::vector<Blocks>& chapters);
// The top-level section divisions of a document body: the title section, then one division
// per top-level header.
Blocks make_document_sections(const Inlines& title, Blocks blocks, EpubIdentifierSet& used);
// make_document_sections for a body whose top-level blocks come one at a time: each top-level
// section division is handed out once the header that ends it, or the end, has come.
class EpubSectionStream {
public:
    EpubSectionStream(const Inlines& title, EpubSectionIds ids) : title_(title), ids_(ids) {}
    // Takes the next top-level block; appends the sections it completes to `out`.
    void add(Block block, Blocks& out);
    // Appends the sections still open (the title section of a body without headers).
    void finish(Blocks& out);

private:
    void flush(Blocks& out);

    const Inlines& title_;
    EpubSectionIds ids_;
    Blocks pending_;            // the blocks of the section being gathered
    bool in_sections_ = false;  // a header has come
    std::int32_t level_ = 0;    // the level of the pending section's header
};

// "ch001.xhtml" for n = 1; four or more digits from 1000 on.
std::string chapter_file_name(std::size_t n);

std::string wrap_xhtml_document(bool epub3, std::string_view language, std::string_view title,
                                std::string_view prefix, XhtmlPageKind kind,
                                const std::vector<std::string>& stylesheet_names, std::string_view style,
                                std::string_view body);

// --- Navigation ---

std::vector<EpubTocEntry> collect_epub_toc_entries(const Blocks& sections, const EpubIdentifierMap& map,
                                                   std::uint64_t depth);
// What collect_epub_toc_entries reads of the sections: each section division with its first
// header and, after it, its own section divisions; the rest of the text is left out.
Blocks epub_toc_outline(const Blocks& sections);
Inlines toc_label_inlines(const Inlines& inlines);
std::string render_nav_toc_list(const std::vector<EpubTocEntry>& entries, bool epub3, std::uint64_t& counter);

struct EpubNavigationInput {
    const EpubMetadata& package;
    const EpubMetadata& document;
    const std::vector<EpubTocEntry>& entries;
    const std::vector<std::string>& stylesheet_names;
    const EpubResource* cover;  // null without a cover image
    bool epub3;
    bool toc;
    std::optional<std::string_view> source_name;
};
std::string build_nav_document(const EpubNavigationInput& input);
std::string build_ncx_document(const EpubNavigationInput& input);

// --- Package document ---

struct EpubManifestItem {
    std::string id;
    std::string href;
    std::string media_type;
    std::optional<std::string> properties;
};

// "YYYY-MM-DDThh:mm:ssZ" of seconds since 1970 (UTC, proleptic Gregorian calendar).
std::string epub_modification_time(std::int64_t seconds);

// The generated pages other than the chapters that carry an event handler.
struct EpubScriptedPages {
    bool nav = false;
    bool title_page = false;
};

// Whether a start tag of the XHTML page carries an event-handler attribute (one the HTML writer
// writes under its own name, such as "onclick"): EPUB 3 declares such a page "scripted".
bool xhtml_has_event_handler(std::string_view xhtml);

std::vector<EpubManifestItem> build_manifest_items(const std::vector<EpubChapter>& chapters,
                                                   const std::vector<EpubResource>& media,
                                                   const std::vector<EpubResource>& fonts,
                                                   const std::vector<EpubStylesheet>& stylesheets, bool cover_page,
                                                   bool epub3, EpubScriptedPages scripted = {});
void add_opf_person(XmlElement& metadata, bool epub3, std::string_view element_name, std::string_view id_base,
                    std::size_t position, const EpubPerson& person);

struct EpubPackageInput {
    const EpubMetadata& package;
    const EpubMetadata& document;
    const std::vector<EpubChapter>& chapters;
    const std::vector<EpubResource>& media;
    const std::vector<EpubResource>& fonts;
    const std::vector<EpubStylesheet>& stylesheets;
    const EpubResource* cover;  // null without a cover image
    std::string_view modified;  // the modification time text
    bool epub3;
    bool toc;
    EpubScriptedPages scripted{};
};
std::string build_package_document(const EpubPackageInput& input);

// Whether one of the classes is `name`.
inline bool has_class(const std::vector<SmallString>& classes, std::string_view name) {
    for (const SmallString& c : classes)
        if (c == name) return true;
    return false;
}

}  // namespace varne
