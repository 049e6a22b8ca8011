// The ODT reader's shared state, style records and the converters of its three stages: the
// package and styles, block content, inline content.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "varne-core/ast.h"
#include "varne-core/error.h"
#include "varne-core/media_bag.h"
#include "varne-core/xml/xml_parser.h"
#include "varne-core/zip/zip_reader.h"
#include "varne-readers/heading_ids.h"
#include "varne-readers/odt/odt_limits.h"
#include "varne-readers/table_padding.h"

namespace varne {

enum class OdtTextPosition : std::uint8_t { Normal = 0, Superscript = 1, Subscript = 2 };

struct OdtTextStyle {
    bool bold = false;
    bool emphasis = false;  // italic, oblique or underlined
    bool strikeout = false;
    bool code = false;
    OdtTextPosition position = OdtTextPosition::Normal;
};

struct OdtParagraphStyle {
    std::optional<double> margin_left;  // inches
    std::optional<std::string> parent;  // raw name
    bool preformatted = false;
};

struct OdtListLevel {
    std::optional<ListNumberStyle> number_style;  // none for a bullet or picture level
    ListNumberDelimiter delimiter = ListNumberDelimiter::Default;
    std::int32_t start = 0;
};

struct OdtListStyle {
    std::map<std::int32_t, OdtListLevel> levels;
};

using OdtNameMap = std::map<std::string, SmallString, std::less<>>;

// One per conversion; the style maps are keyed by the raw style name as written.
struct OdtReaderState {
    OdtReaderState(ZipParts parts_, MediaBag& media_) : parts(parts_), media(media_) {}
    OdtReaderState(const OdtReaderState&) = delete;
    OdtReaderState& operator=(const OdtReaderState&) = delete;

    // The header whose inline content is being converted, and the identifier form of all text
    // below it once a bookmark inside has asked for it.
    const XmlDomElement* current_heading = nullptr;
    std::optional<SmallString> current_heading_id;
    // The name of the bookmark that opens the current header and marks the header itself, and
    // the names that have marked a header so far.
    std::optional<std::string_view> heading_bookmark;
    std::set<std::string, std::less<>> heading_bookmarks;
    // The package's parts, inflated as they are first looked up.
    ZipParts parts;
    MediaBag& media;
    // The first part read that is there but is no complete XML document (cut short, say): it
    // fails the package.
    std::optional<ConvertError> damaged_part;
    std::map<std::string, OdtTextStyle, std::less<>> text_styles;
    std::map<std::string, OdtParagraphStyle, std::less<>> paragraph_styles;
    std::map<std::string, OdtListStyle, std::less<>> list_styles;
    // The left margins (inches) of the section styles that state one.
    std::map<std::string, double, std::less<>> section_margins;
    HeadingIdRegistry identifiers;
    OdtNameMap bookmark_ids;
    OdtNameMap reference_ids;
    // Spaces that space elements may still give in running text (the conversion lowers it to the
    // size of the content part) and in code (the conversion sets it from that size).
    std::uint64_t spaces_left = kOdtMaxSpacesPerDocument;
    std::uint64_t code_spaces_left = kOdtMaxSpacesPerDocument;
    // The inline content being converted is that of a preformatted paragraph, whose plain text
    // is a line of code.
    bool in_code_line = false;
    // The blocks of the text boxes met in the paragraph or header being converted, which follow
    // it.
    Blocks anchored_blocks;
    // The TeX of each formula object read so far, by entry name: many frames may show one object.
    std::map<std::string, std::optional<std::string>, std::less<>> formula_objects;
    // Bytes of header text still to be read for comparing bookmark names with headers: the
    // conversion lowers it to the size of the content part.
    std::uint64_t heading_text_budget = kOdtMaxHeadingTextBytes;
    // What filling short table rows may add beyond the tables' own cells: the conversion sets it
    // from the size of the content part.
    TablePaddingAllowance table_padding{0};
    // Inside a span in a code style: the outer code span takes the plain text of everything
    // below it, so nested spans add their content unwrapped.
    int code_depth = 0;
};

// The local name: the part after the last ":".
std::string_view odt_local_name(std::string_view name) noexcept;
// The first attribute with that local name.
std::optional<std::string_view> odt_attribute(const XmlDomElement& element, std::string_view local_name);
// The first child element with that local name, or null.
const XmlDomElement* odt_child(const XmlDomElement& element, std::string_view local_name);
// A signed 32-bit decimal number with an optional sign; none for anything else.
std::optional<std::int32_t> parse_odt_int32(std::string_view text);

// Package and styles.
Result<Blocks> run_odt_reader(const ZipParts& parts, MediaBag& media);
Result<Blocks> convert_odt_package(OdtReaderState& state);
// The error of a part that is there but is no complete XML document: "<name> is not well-formed XML".
ConvertError odt_part_not_well_formed(std::string_view name);
void parse_odt_styles(OdtReaderState& state, const std::vector<XmlDomNode>& nodes);
std::pair<std::optional<double>, bool> resolve_odt_paragraph_style(const OdtReaderState& state, std::string_view name);
std::optional<OdtListLevel> resolve_odt_list_level(const OdtReaderState& state,
                                                   const std::optional<std::string>& list_style, std::int32_t level);

// Block content.
Blocks convert_odt_block_content(OdtReaderState& state, const XmlDomElement& element, std::int32_t level,
                                 const std::optional<std::string>& list_style, bool in_list_item);
Block convert_odt_table(OdtReaderState& state, const XmlDomElement& table);
Row convert_odt_table_row(OdtReaderState& state, const XmlDomElement& row);
struct OdtTextBoxFigure {
    const XmlDomElement* frame;
    Inlines caption;
};
std::optional<OdtTextBoxFigure> find_odt_text_box_figure(OdtReaderState& state, const XmlDomElement& text_box);

// Inline content.
void convert_odt_inline_content(OdtReaderState& state, const XmlDomElement& element, Inlines& out);
Inline convert_odt_link(OdtReaderState& state, const XmlDomElement& element);
Inlines convert_odt_node_inlines(OdtReaderState& state, std::span<const XmlDomNode> nodes);
// Appends the inlines of the nodes without joining neighbouring texts.
void append_odt_node_inlines(OdtReaderState& state, std::span<const XmlDomNode> nodes, Inlines& out);
std::optional<Inline> convert_odt_frame_image(const ZipParts& parts, MediaBag& media, const XmlDomElement& frame,
                                              Inlines alternative, SmallString title);

// The TeX of a formula: the children of its MathML "math" element. None when nothing came of it.
std::optional<std::string> odt_math_to_tex(const XmlDomElement& math, TablePaddingAllowance& padding);

}  // namespace varne
