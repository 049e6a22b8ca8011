// The RTF writer (output `rtf`): the body of a Rich Text Format document. One paragraph group
// per paragraph-like block, list items as indented paragraphs with the marker before a tab,
// tables as rows of cells, links as hyperlink fields, PNG and JPEG images embedded as pictures,
// footnotes, and math as text.
//
// The body relies on the default template's tables: font 0 Helvetica, font 1 Courier, colour 1
// red. All lengths are twips.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varne-core/ast.h"
#include "varne-core/error.h"
#include "varne-core/media_bag.h"
#include "varne-core/options.h"
#include "varne-writers/writer.h"

namespace varne {

// One list of the document as the list table declares it: "\ls" N selects the N-th.
struct RtfListDefinition {
    std::optional<ListAttributes> numbering;  // none: a bullet list
    std::uint32_t level = 0;                  // "\ilvl" of its items
};

// The state of one writer call; changed around nested content and restored after it.
struct RtfState {
    // A list marker waiting for the next paragraph, which writes it and its first-line indent,
    // and the list and level of its item.
    std::optional<std::string> pending_marker;
    std::int32_t marker_indent = -360;
    std::uint32_t marker_list = 0;
    std::uint32_t marker_level = 0;
    // Every list written so far, in order; never restored.
    std::vector<RtfListDefinition> lists;
    std::string alignment = "\\ql";
    std::shared_ptr<const MediaBag> media;
    std::int32_t left_indent = 0;
    std::uint32_t list_level = 0;
    bool in_table = false;
    // A paragraph took the quote style, which the output's stylesheet then defines.
    bool quote_style_used = false;
    TablePaddingAllowance table_padding{kTablePaddingAllowance};  // what spans of cells may cover
};

// --- Writer entry ---

Result<std::string> write_rtf(const Document& document, const WriterOptions& options);
// write_rtf for blocks that come from a stream, each destroyed once written.
Result<OutputBuffer> write_rtf_streamed(BlockStream& blocks, const WriterOptions& options);
Result<std::string> write_rtf_inlines(const Inlines& inlines, const WriterOptions& options);
extern const Writer kRtfWriterTable;

// --- Blocks ---

std::string render_rtf_blocks(RtfState& state, const Blocks& blocks);
std::string render_rtf_block(RtfState& state, const Block& block);
// "{\pard" ... "\par}" with the state's alignment, indents and any pending marker.
std::string rtf_paragraph(RtfState& state, std::int32_t space_after, std::string_view text);

// --- Inlines ---

std::string render_rtf_inlines(RtfState& state, const Inlines& inlines);
// Braces and backslashes escaped, tab as "\tab ", non-ASCII as "\uN ?" (N an unsigned UTF-16
// unit; characters above U+FFFF as their two surrogates).
std::string escape_rtf_text(std::string_view text);
// A width or height attribute in inches: pixels at 96 per inch, lengths by their unit; none for
// percentages and unreadable values.
std::optional<double> image_attribute_inches(const Attr& attr, std::string_view name);

}  // namespace varne
