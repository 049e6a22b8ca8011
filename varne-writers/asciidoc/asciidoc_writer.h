// The AsciiDoc writer (output `asciidoc`): sections, delimited blocks, lists marked by depth,
// tables between "|===" lines, and inline markup with passthroughs for special characters.
//
// No payload starts a line of its own or ends a macro early: line ends in URLs, identifiers,
// TeX and titles become spaces, URLs have spaces and brackets percent-encoded, "]" is escaped in
// inline TeX and footnotes, delimiters of verbatim blocks are longer than any delimiter-like
// line inside them, and the cell separator ("|", or "!" in a table inside a cell) is escaped in
// table cells.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>
#include <string_view>

#include "varne-core/ast.h"
#include "varne-core/error.h"
#include "varne-core/options.h"
#include "varne-writers/common/text_layout.h"
#include "varne-writers/writer.h"

namespace varne {

struct AsciidocState {
    std::uint64_t bullet_depth = 0;
    std::uint64_t ordered_depth = 0;
    WrapMode wrap = WrapMode::Auto;
    // The level the last section was written at: a section never goes more than one level deeper.
    std::int32_t section_level = 0;
    // Whether headings are written inside a block that holds no sections (a quote, a list item,
    // an admonition): they are discrete headings there.
    bool discrete_headings = false;
    // How many tables enclose the blocks being written: a table inside a cell needs a delimiter
    // and a cell separator of its own.
    std::uint64_t table_depth = 0;
    TablePaddingAllowance table_padding{kTablePaddingAllowance};  // what spans of cells may cover
    // The stretches [begin, end) of the text being written that are the body of a definition:
    // each of their non-empty lines is indented by two blanks per stretch it stands in, once the
    // text is complete, instead of each definition indenting a copy of everything inside it.
    std::vector<std::pair<std::size_t, std::size_t>> definition_bodies;
};

// Sections deeper than this are written at this level (a level taken from the input as it is
// could ask for gigabytes of "=").
inline constexpr std::int32_t kMaxAsciidocHeadingLevel = 6;

Result<std::string> write_asciidoc(const Document& document, const WriterOptions& options);
extern const Writer kAsciidocWriterTable;

std::string render_asciidoc_block_list(AsciidocState& state, const Blocks& blocks, std::uint64_t width);

// --- Inlines ---

void render_asciidoc_inline_pieces(const Inlines& inlines, FillPieces& out);
std::string render_asciidoc_inline_line(const Inlines& inlines);
std::string escape_asciidoc_text(std::string_view text);
// The attribute list of an image macro (without the brackets).
std::string render_asciidoc_image_attributes(const Attr& attr, const Target& target, std::string_view alt);
// A macro target: controls, spaces, brackets and double quotes percent-encoded.
std::string asciidoc_url(std::string_view url);
// Whether the "[[id]]" anchor form takes the identifier: a letter, "_" or ":" first, then
// letters, digits, "_", "-", ":" and ".".
bool is_asciidoc_anchor_id(std::string_view id);
// A text on one line: line ends and other controls become spaces.
std::string asciidoc_line_value(std::string_view text);

}  // namespace varne
