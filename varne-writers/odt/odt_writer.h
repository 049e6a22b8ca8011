// The ODT writer: a document as an OpenDocument 1.3 text package.
//
// The parts are written as text, fixed pieces joined with escaped values, into one OdtContext
// per package. The body renderers (blocks, inlines, lists and tables, frames) append to the
// context's body and fill its registries of automatic styles, pictures and formula objects; the
// package assembly then writes content.xml, styles.xml, meta.xml and the manifests around them
// and packs everything with the zip writer.
//
// Recursion over the tree goes through the stack guard, so documents nested to any depth render.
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
#include "varne-writers/writer.h"

namespace varne {

// The driver's entry: the package of the document.
Result<Bytes> write_odt_package(const Document& document, const WriterOptions& options);
extern const PackageWriter kOdtWriterTable;

// --- State of one write ---

// A picture stored under Pictures/. The bytes are those of the media bag entry or of the decoded
// data URI (then held in `owned`).
struct OdtPicture {
    std::string file_name;
    std::string media_type;
    std::string_view data;
    Bytes owned;
};

// A formula object stored as the sub-document Formula-{number}/.
struct OdtFormula {
    std::string content;  // the MathML document without XML declaration
    std::uint64_t number = 0;
    bool text_mode = false;  // true for inline math
};

// One list level the body is inside of right now: the list's style, and whether its current
// item was reopened as a list header after the list was interrupted (by a table or section,
// which may not stand inside a list item).
struct OdtOpenList {
    std::string style;
    bool header = false;
};

// A style the document names itself (the "custom-style" attribute): its name in the package and
// the name as the document gives it.
struct OdtCustomStyle {
    std::string name;
    std::string display_name;
};

using OdtCodes = std::vector<std::uint8_t>;

struct OdtContext {
    explicit OdtContext(const WriterOptions& writer_options)
        : options(writer_options), table_padding(writer_options.table_padding_allowance) {}

    std::string body;
    std::vector<OdtCodes> text_styles;                                 // T1, T2 ...
    std::vector<std::pair<std::uint8_t, std::uint8_t>> cell_paragraph_styles;  // P1, P2 ...
    std::string list_styles;
    std::string table_styles;
    std::vector<OdtPicture> pictures;
    std::vector<OdtFormula> formulas;
    const WriterOptions& options;
    TablePaddingAllowance table_padding;  // what spans of cells may cover in the rows below them
    std::uint64_t note_count = 0;
    std::uint64_t object_count = 0;
    std::uint64_t image_count = 0;
    std::uint64_t list_style_count = 0;
    std::uint64_t table_count = 0;
    // Sections that hold a list inside a block quote, so far.
    std::uint64_t quotation_sections = 0;
    bool first_paragraph_pending = false;
    bool keep_empty_paragraphs = false;
    // Set while a note's body is written.
    bool in_note = false;
    // Set while a link's content is written: a link holds no other.
    bool in_link = false;
    // Where the body ended after the last code block, so that a code block written right after
    // it is kept apart (readers join neighbouring preformatted paragraphs into one block).
    std::size_t code_block_end = 0;

    // The lists the body is inside of, outermost first.
    std::vector<OdtOpenList> open_lists;
    // Styles named by "custom-style", in first use, per family.
    std::vector<OdtCustomStyle> custom_paragraph_styles;
    std::vector<OdtCustomStyle> custom_text_styles;
    // The picture already stored for an image address, so that an image used again is stored once.
    std::map<std::string, std::size_t, std::less<>> picture_by_url;
};

// Text-property codes of the character formats.
inline constexpr std::uint8_t kOdtEmphasis = 0;
inline constexpr std::uint8_t kOdtStrong = 1;
inline constexpr std::uint8_t kOdtUnderline = 2;
inline constexpr std::uint8_t kOdtSmallCaps = 3;
inline constexpr std::uint8_t kOdtStrikeout = 4;
inline constexpr std::uint8_t kOdtSuperscript = 5;
inline constexpr std::uint8_t kOdtSubscript = 6;

// --- Package assembly ---

Result<Bytes> build_odt_package(const Document& document, const WriterOptions& options);

// The namespace declarations shared by the roots of content.xml, styles.xml and meta.xml.
extern const std::string_view kOdtNamespaces;
// The XML declaration line that opens the XML parts.
inline constexpr std::string_view kOdtXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
std::string with_xml_declaration(std::string_view text);

// --- Styles ---

// styles.xml: the fixed styles, the default style's language from "lang", and the styles the
// document named itself.
std::string write_odt_styles(const Metadata& meta, const OdtContext& context);
// The elements of content.xml's automatic styles.
std::string write_automatic_styles(const OdtContext& context);
// The (language, country) of the default style; either may be empty.
std::pair<std::string, std::string> odt_language_country(const Metadata& meta);
// The package name of a style the document names: a valid style name that shows as the given
// name (spaces as "_20_" like the fixed styles). Registers it under the family's styles unless
// it names one of the fixed styles.
std::string odt_custom_paragraph_style(OdtContext& context, std::string_view display_name);
std::string odt_custom_text_style(OdtContext& context, std::string_view display_name);
std::string encode_odt_style_name(std::string_view display_name);

// --- Metadata and manifests ---

std::string meta_text_escaped(const Metadata& meta, std::string_view key);
Inlines meta_value_inlines(const MetaValue& value);
std::optional<Inlines> meta_inlines(const Metadata& meta, std::string_view key);
// The creation date and dc:date are the conversion time (seconds since 1970-01-01 UTC).
std::string write_odt_meta(const Metadata& meta, std::int64_t conversion_time);
std::string write_odt_manifest(const std::vector<OdtPicture>& pictures, const std::vector<OdtFormula>& formulas);
extern const std::string_view kOdtManifestRdf;

// --- Measurement and text utilities ---

struct ParsedLength {
    enum class Kind : std::uint8_t { Percent, Inches, Invalid };
    Kind kind = Kind::Invalid;
    double value = 0;

    bool operator==(const ParsedLength&) const = default;
};

// The length with exactly four decimals and "in" ("0.2500in").
std::string format_inches4(double value);
// Shortest round-trip decimal; positional between 0.1 and 10^7, else d.ddd "e" exponent.
std::string format_float_general(double x);
// A width or height attribute as a percentage or in inches. Negative and non-finite values are
// Invalid.
ParsedLength parse_length_inches(std::string_view text);
std::optional<std::uint32_t> parse_svg_length_px(std::string_view text);
std::optional<std::uint32_t> parse_svg_number(std::string_view text);
std::optional<std::string_view> svg_attribute_value(std::string_view start_tag, std::string_view name);
// The pieces between "," and Unicode white space; empty pieces included.
std::vector<std::string_view> split_on_space_or_comma(std::string_view text);
std::size_t authority_end(std::string_view reference) noexcept;
bool is_odt_raw_format(std::string_view format) noexcept;
void collect_paragraph_inlines(const Blocks& blocks, std::vector<const Inlines*>& out);

// --- Body ---

void write_odt_block(OdtContext& context, const Block& block, std::optional<std::string_view> style);
void write_odt_blocks_styled(OdtContext& context, const Blocks& blocks, std::optional<std::string_view> style);
void write_odt_paragraph(OdtContext& context, const Inlines& inlines);
void write_styled_paragraph(OdtContext& context, std::string_view style, const Inlines& inlines);
void write_odt_caption(OdtContext& context, std::string_view style, const Blocks& blocks);

void write_odt_inlines(OdtContext& context, const Inlines& inlines, const OdtCodes& active);
void write_odt_text(OdtContext& context, std::string_view text);
std::string odt_link_address(std::string_view url);

void write_odt_bullet_list(OdtContext& context, const std::vector<Blocks>& items);
void write_odt_ordered_list(OdtContext& context, const ListAttributes& attributes, const std::vector<Blocks>& items);
void write_odt_table(OdtContext& context, const Table& table);
// Runs `write` outside the lists the body is inside of: the lists are closed first and continued
// afterwards (their open items as list headers, their numbering carried on).
template <class F>
void write_outside_lists(OdtContext& context, F&& write);
// Runs `write` with no list open, as a note body or table cell starts afresh; the lists are
// restored afterwards without closing them.
template <class F>
void write_in_fresh_list_scope(OdtContext& context, F&& write);

// Frames.
struct OdtImageSize {
    std::uint32_t width = 100;
    std::uint32_t height = 100;
    double dpi_x = 72;
    double dpi_y = 72;

    bool operator==(const OdtImageSize&) const = default;
};
OdtImageSize detect_odt_image_size(std::string_view data);
// The frame of an image whose picture is in the media or a data URI; false, writing nothing, for
// one whose picture the writer cannot load.
bool write_odt_image(OdtContext& context, const Inline::Image& image);
void write_odt_formula(OdtContext& context, MathKind kind, std::string_view tex);

// --- Template definitions ---

void close_open_lists(OdtContext& context, std::vector<OdtOpenList>& saved);
void reopen_lists(OdtContext& context, std::vector<OdtOpenList> saved);

template <class F>
void write_outside_lists(OdtContext& context, F&& write) {
    if (context.open_lists.empty()) {
        write();
        return;
    }
    std::vector<OdtOpenList> saved;
    close_open_lists(context, saved);
    write();
    reopen_lists(context, std::move(saved));
}

template <class F>
void write_in_fresh_list_scope(OdtContext& context, F&& write) {
    std::vector<OdtOpenList> saved = std::move(context.open_lists);
    context.open_lists.clear();
    write();
    context.open_lists = std::move(saved);
}

}  // namespace varne
