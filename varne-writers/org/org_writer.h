// The Org writer (output `org`): headings with property drawers, blocks as #+begin/#+end pairs,
// lists, tables of "|" rows, and footnotes collected in the state and written after the body.
//
// Text is written as it is, except where it would change the structure or read as markup: a
// filled line that would start a heading, keyword, list item, table row, drawer or footnote
// definition gets a zero-width space in front (Org's escape, which Emacs counts as a blank); so
// does, beside it, a marker in the text that would open or close an emphasis or verbatim span, a
// "_" or "^" that would start a script, a backslash that would start a command, a line break or
// math, a hyphen or full stop that would make a dash or an ellipsis, and a span whose neighbour
// would keep Org from reading its markers. "|" in table cells and brackets in link paths are
// escaped, and line ends in payloads (code, TeX, identifiers, attribute values, link targets)
// become spaces.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "varne-core/ast.h"
#include "varne-core/error.h"
#include "varne-core/options.h"
#include "varne-writers/common/text_layout.h"
#include "varne-writers/writer.h"

namespace varne {

struct OrgState {
    std::vector<std::string> notes;  // entry i holds note i + 1
    std::uint64_t columns = 72;
    bool smart = false;
    bool task_lists = false;
    bool citations = false;
    WrapMode wrap = WrapMode::Auto;
    // The identifiers the output carries: those of headings (custom ids) and those of blocks
    // written as targets or names. An internal link to neither would not resolve.
    std::unordered_set<std::string> custom_ids;
    std::unordered_set<std::string> target_ids;
    // The markers of the spans whose content is being rendered, outermost first.
    std::string enclosing_markers;
    // What cells spanning rows may cover in the rows below them, for all the tables.
    TablePaddingAllowance table_padding{kTablePaddingAllowance};
};

// Headings deeper than this are written at this level: a level taken from the input as it is
// would let a few bytes ask for gigabytes of stars.
inline constexpr std::int32_t kMaxOrgHeadingLevel = 64;

Result<std::string> write_org(const Document& document, const WriterOptions& options);
extern const Writer kOrgWriterTable;

// Fills the state's custom_ids and target_ids from the blocks.
void collect_org_ids(OrgState& state, const Blocks& blocks);

// Blocks at the width; `first_in_item`: the blocks of a list item or definition. `after_marker`
// (as `first_in_item` when not given): the text follows an item marker or a note label, so a
// first block that Org reads only at a line start (a block, table, rule or list) begins with a
// line feed. `tight_item`: the blocks of an item of a tight list, kept apart by blank lines only
// where Org would otherwise run two texts together.
std::string render_org_block_list(OrgState& state, const Blocks& blocks, std::uint64_t width, bool first_in_item);
std::string render_org_block_list(OrgState& state, const Blocks& blocks, std::uint64_t width, bool first_in_item,
                                  bool after_marker, bool tight_item = false);

// --- Inlines ---

// The pieces of the inlines, with zero-width spaces where Org would otherwise read markup into
// the text or miss the markers of a span (see the protection in org_inlines.cpp).
void render_org_inlines(OrgState& state, const Inlines& inlines, FillPieces& out);
// The inlines on one line (a line break ends a line).
std::string render_org_inline_line(OrgState& state, const Inlines& inlines);
// The path of a link: a relative file name gets "file:", brackets and backslashes before them
// are escaped, line ends become spaces.
std::string org_link_target(std::string_view url);

// Code as Org verbatim: between "=", or "~" when an "=" inside would end it early; blanks at
// either end stand outside the markers.
std::string org_verbatim(std::string_view text);
// A text on one line: line ends and other controls become spaces.
std::string org_line_value(std::string_view text);
// Whether a line starting with this text would be read as something else than paragraph text.
bool org_line_needs_protection(std::string_view line) noexcept;
// Every line of a filled text that needs it gets a zero-width space in front; the first line only
// when `first_line` is set.
std::string protect_org_lines(std::string text, bool first_line);

}  // namespace varne
