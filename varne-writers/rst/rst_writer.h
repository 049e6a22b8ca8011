// The reStructuredText writer (output `rst`): blocks as directives, sections, lists and tables,
// inline markup separated by escaped spaces where the inline-markup rules need it, footnotes and
// image substitution definitions collected in the state and written after the body.
//
// Blocks render to texts without a trailing line feed; the empty text means that a block wrote
// nothing. Inlines render to RstPiece lists, which separate_rst_pieces turns into fill pieces.
//
// No payload text (a URL, an identifier, a class, TeX, code) is written so that it starts a line
// of its own: line ends in such texts become spaces and URLs are percent-encoded where the
// syntax around them needs it, so no input can put a directive of its own into the output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "varne-core/ast.h"
#include "varne-core/error.h"
#include "varne-core/node_list.h"
#include "varne-core/options.h"
#include "varne-core/small_string.h"
#include "varne-writers/common/text_layout.h"
#include "varne-writers/writer.h"

namespace varne {

// The writer's state for one call.
struct RstState {
    std::vector<std::string> notes;                     // entry i holds footnote i + 1
    std::vector<std::string> substitution_definitions;  // one per image written inline
    std::vector<std::string> substitution_names;        // in the order they were given out
    std::uint64_t image_counter = 0;
    std::uint64_t link_counter = 0;  // for names made up for styled links
    // Whether substitutions may be defined: false where the definitions written after the body
    // are not kept (the title block), so that nothing refers to an undefined one.
    bool keep_substitutions = true;
    std::uint64_t columns = 72;
    bool in_table_cell = false;
    bool smart = false;
    WrapMode wrap = WrapMode::Auto;
    // Set while table cells are rendered only to be measured (grid_tables.h).
    bool measuring_grid_cell = false;
    // The matching keys of substitution_names (reStructuredText compares names ignoring case and
    // runs of white space).
    std::unordered_set<std::string> name_keys;
    // The explicit target names written (".. _name:" and ":name:" options), in order, and their
    // matching keys: a reader keeps one namespace for them, so a later target whose name matches
    // an earlier one is left out.
    std::vector<std::string> target_keys_written;
    std::unordered_set<std::string> target_keys;
    // The levels of the top-level sections still open, outermost first: a section is written at
    // its depth among them, so it never goes more than one level deeper than the one before it
    // and sections of one level stay siblings.
    std::vector<std::int32_t> open_sections;
    // Whether a raw LaTeX role was written, and whether its declaration, which must come before
    // the first use, was.
    bool raw_latex_role = false;
    bool raw_latex_role_declared = false;
    // Where the inline pieces being rendered begin, when they are appended to a list that holds
    // pieces before them (a styled run renders into the list of the run around it).
    const void* floor_list = nullptr;
    std::size_t floor_at = 0;
    // What cells spanning rows may cover in the rows below them, for all the grid tables.
    TablePaddingAllowance table_padding{kTablePaddingAllowance};
};

// The renderers go on on a new stack segment once less than this remains: a level's frames down
// to the next level's guard take far less (in sanitizer builds too), and a caller's small stack
// still writes a shallow document by itself.
inline constexpr std::size_t kRstStackRedZone = 0x20000;

// --- Writer entry ---

// The body, then the footnotes, then the substitution definitions.
Result<std::string> write_rst(const Document& document, const WriterOptions& options);
// The metadata "title" and "subtitle" between rules of "=" and "-".
Result<std::optional<std::string>> rst_title_block(const Document& document, const WriterOptions& options);
extern const Writer kRstWriterTable;

// --- Inline pieces ---

// A paragraph holds a piece per word and per space: 24 bytes, a short text in place.
struct RstPiece {
    enum class Kind : std::uint8_t { Word, Space, SoftBreak, LineBreak, Empty };
    // A link written as its bare address: a URI, or an e-mail address (its text without
    // "mailto:"). A reader finds one only between the right neighbours; where they are missing,
    // separation writes it as a reference instead.
    enum class Bare : std::uint8_t { None, Uri, Email };

    SmallString text;
    char32_t first_char = 0;  // of the unescaped text; 0 when there is none
    Kind kind = Kind::Word;
    bool starts_markup = false;
    bool ends_markup = false;
    Bare bare = Bare::None;

    static RstPiece word(std::string_view text, bool starts, bool ends);
    static RstPiece of(Kind kind) {
        RstPiece p;
        p.kind = kind;
        return p;
    }
};

template <>
struct moves_by_bytes<RstPiece> : std::true_type {};

using RstPieces = NodeList<RstPiece>;

void render_rst_inline(RstState& state, const Inline& inline_, bool nested, RstPieces& out);
void render_rst_inlines(RstState& state, const Inlines& inlines, bool nested, RstPieces& out);
// Escaped spaces ("\ ") where two pieces would otherwise break the inline-markup rules.
FillPieces separate_rst_pieces(std::span<const RstPiece> pieces);
// Separated and joined on one line: every space and break as one space.
std::string rst_pieces_to_text(std::span<const RstPiece> pieces);
// The inlines filled at the width, by the state's wrap mode.
std::string fill_rst_inlines(RstState& state, const Inlines& inlines, std::uint64_t width, bool keep_leading);

// --- Measuring ---
//
// Cells are measured at their natural width, and a column may then be narrowed down to the
// longest unbreakable piece of text in it. Only the spaces where filling may break a line are
// such places: while measuring, the other spaces (inside words, code, titles, directive lines,
// nested tables) are written as kUnbreakableSpaceMark and the break spaces as kBreakSpaceMark,
// both one column wide.
inline constexpr char kUnbreakableSpaceMark = '~';
inline constexpr std::string_view kBreakSpaceMark = "\u2002";
void mark_unbreakable_spaces(FillPieces& pieces);
void mark_break_spaces(std::string& text);
// A measured text with every plain space made unbreakable and the break marks made spaces; or,
// for a text drawn as it is into a table that an outer cell holds (`nested`), unbreakable too.
std::string unbreakable_for_measure(std::string text, bool nested);

// --- Text services ---

std::string escape_rst_text(std::string_view text, bool smart);
// The URL with controls, spaces, "<", ">" and "`" percent-encoded and backslashes doubled (a
// reader resolves backslash escapes in addresses).
std::string rst_url(std::string_view url);
// The key a reader matches a name by (a substitution or a target name): lower case, runs of
// white space as one space, none at the ends.
std::string rst_name_key(std::string_view name);
// The URL as the target of a reference or an image.
std::string rst_reference_url(std::string_view url);
// A value written on a directive or option line: line ends and other controls become spaces.
std::string rst_line_value(std::string_view text);
// ":width: ..." and ":height: ..." for the image attributes that hold a readable size.
std::vector<std::string> rst_image_size_options(const Attr& attr);

// --- Tables ---

std::string render_rst_table(RstState& state, const Table& table);

// A target name as written after ".. _", in backquotes where the name is not a plain word.
std::string rst_target_name(std::string_view id);
// Registers the explicit target name as written; false when a target of a matching name (case
// and runs of white space ignored) was written before, which a reader reports as a duplicate.
bool claim_rst_target(RstState& state, std::string_view name);

// What table measuring saves and restores: footnotes and images met while measuring are
// registered only by the final rendering.
struct RstSavedState {
    std::size_t notes;
    std::size_t definitions;
    std::size_t names;
    std::uint64_t image_counter;
    std::uint64_t link_counter;
    std::size_t targets;
};
RstSavedState save_rst_state(const RstState& state);
void restore_rst_state(RstState& state, const RstSavedState& saved);

// The blocks at the width, as render_rst_blocks does, with a 64-bit width.
std::string render_rst_block_list(RstState& state, const Blocks& blocks, std::uint64_t width, bool top_level,
                                  bool list_item);

}  // namespace varne
