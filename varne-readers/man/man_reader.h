// The man reader's private interface: the per-document state and the layers that share it (the
// request dispatcher, macros and conditionals, the roff text layer, tbl tables and lists).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varne-core/ast.h"
#include "varne-core/white_space_words.h"
#include "varne-readers/heading_ids.h"
#include "varne-readers/man/man_limits.h"
#include "varne-readers/table_padding.h"

namespace varne::man {

// Space or tab.
inline bool is_blank(char c) noexcept { return c == ' ' || c == '\t'; }

// --- Text layer ---

enum class ManFont : std::uint8_t { Roman, Bold, Italic, BoldItalic, Code, BoldCode, ItalicCode };

// One element of the escape interpreter's output: a character in a font, or a word break that
// keeps the blank it came from.
struct RoffChar {
    char32_t c;
    ManFont font;
    bool word_break;
};

// The strings that "\*" interpolates, with the document's expansion budget that interpolation
// draws on, and the interpreter's output buffer, reused from line to line.
struct RoffStrings {
    RoffStrings();
    std::map<std::string, std::string, std::less<>> table;
    std::uint64_t expansion_budget = kManExpansionUnitsFloor;
    std::vector<RoffChar> chars;

    // Takes `units` from the budget; false (and nothing taken) when too few are left.
    bool spend(std::uint64_t units) noexcept {
        if (units > expansion_budget) {
            expansion_budget = 0;
            return false;
        }
        expansion_budget -= units;
        return true;
    }
};

// Roff text to inlines: escapes resolved, words grouped into runs of one font.
Inlines parse_roff_text(std::string_view text, RoffStrings& strings);
// parse_roff_text, telling also whether the text begins and ends with a blank (which the inlines
// leave out).
struct RoffText {
    Inlines inlines;
    bool leading_blank = false;
    bool trailing_blank = false;
};
// The fonts of "\f" in force, as one text line leaves them for the next.
struct RoffFonts {
    ManFont current = ManFont::Roman;
    ManFont previous = ManFont::Roman;
    // The text ended inside a run of the current font (its last word and any blanks after it
    // are in that font), which the next text in that font goes on with.
    bool run_open = false;
};
// With `fonts`, the text starts in them and they are left as the text ends.
RoffText parse_roff_text_with_edges(std::string_view text, RoffStrings& strings, RoffFonts* fonts = nullptr);
// Joins `next` onto `last` when both are the inline that one run of `font` makes (the same
// wrappers around text or code), with a space between them when `space`; false (nothing
// changed) otherwise.
bool join_font_runs(Inline& last, Inline& next, ManFont font, bool space);
// The inlines inside the wrappers of `font` (bold, italic or both) when all of `inlines` is one
// run in that font, or nothing at all; none otherwise and for other fonts.
std::optional<Inlines> unwrap_font_run(Inlines& inlines, ManFont font);
// Whether the text ends with the "\c" escape: the next input line goes on the same output line,
// without the space a line end stands for.
bool ends_with_continuation(std::string_view text) noexcept;
// Roff text to plain text: fonts dropped, escaped blanks kept as the blank they stand for.
std::string roff_text_to_plain(std::string_view text, RoffStrings& strings);
// parse_roff_text wrapped in `font`; empty when the text gives nothing.
Inlines parse_text_in_font(ManFont font, std::string_view text, RoffStrings& strings);
// The arguments of `text` in the two fonts by turns, with no space between them.
Inlines parse_alternating_fonts(std::string_view text, ManFont even, ManFont odd, RoffStrings& strings);
Inlines apply_man_font(Inlines inlines, ManFont font);
// Request arguments as written: blanks separate them, double quotes group them.
std::vector<std::string> split_macro_arguments(std::string_view text);
// The arguments split and joined with single spaces.
std::string joined_arguments(std::string_view text);
// A special character by its name ("em", "u2014"); none when the name is unknown.
std::optional<char32_t> special_char_by_name(std::string_view name);

// --- Lines and state ---

struct ControlLine {
    std::string_view name;
    std::string_view arguments;
};
std::optional<ControlLine> parse_control_line(std::string_view line);
// ".\"" and ".\#" (or with "'"): a comment.
bool is_comment_line(std::string_view line);

struct ManState {
    ManState(std::vector<std::string> input_lines, std::uint64_t input_bytes);

    std::vector<std::string> lines;
    // Lines read before the next element of `lines`, the next one last, so that a macro call
    // puts its lines in front and each line read comes off the end.
    std::vector<std::string> pending_lines;
    std::size_t position = 0;
    // Bytes of the current line already cut away by a conditional: the line reads from here.
    std::size_t line_offset = 0;

    HeadingIdRegistry identifiers;
    IdentifierStyle identifier_style = IdentifierStyle::Plain;
    bool ascii_identifiers = false;
    Metadata metadata;
    RoffStrings strings;
    struct Macro {
        std::vector<std::string> body;
        bool active = false;  // being expanded: a call to it now produces nothing
    };
    std::map<std::string, Macro, std::less<>> macros;
    // The calls being expanded, innermost last; kept here so that its room is reused.
    struct MacroFrame {
        Macro* macro;
        std::vector<std::string> arguments;
        std::size_t next = 0;
    };
    std::vector<MacroFrame> macro_frames;
    // Names given to macros or requests by ".als", each to the name it stands for.
    std::map<std::string, std::string, std::less<>> aliases;
    bool else_pending = false;
    int open_rs = 0;  // ".RS" blocks being read, each waiting for its ".RE"

    int depth = 0;               // nesting of .RS blocks, item bodies and tag-only items
    std::uint64_t fed_lines = 0;  // lines fed back by macro calls so far
    TablePaddingAllowance table_padding{kTablePaddingAllowance};  // for short rows of tbl tables

    bool exhausted() const noexcept { return pending_lines.empty() && position >= lines.size(); }
    // The current line; valid until the next consume or change of the pending queue.
    std::string_view current() const noexcept;
    void consume() noexcept;
    // The current line as a copy, consumed; none at the end of the input.
    std::optional<std::string> take_next_line();
    // Reads `rest` (a suffix of the current line) as the current line, or consumes the line when
    // it is blank.
    void replace_current_line(std::string_view rest) noexcept;
    bool can_nest() const noexcept { return depth < kManNestingLimit; }
};

// Holds one nesting level for its lifetime.
class NestingLevel {
public:
    explicit NestingLevel(ManState& state) noexcept : state_(state) { ++state_.depth; }
    ~NestingLevel() { --state_.depth; }
    NestingLevel(const NestingLevel&) = delete;
    NestingLevel& operator=(const NestingLevel&) = delete;

private:
    ManState& state_;
};

// --- Layers ---

Blocks parse_man_requests(ManState& state, bool stop_at_re, bool in_list_item);
void append_with_space(Inlines& inlines, Inlines more);

// Macros, strings and conditionals. The request line is current (not consumed) for the
// definition and the conditionals; the dispatcher has consumed it for the others.
void define_man_macro(ManState& state, std::string_view arguments);
// ".als new old": `new` names what `old` names, a macro or a request.
void define_man_alias(ManState& state, std::string_view arguments);
// The macro that `name` calls, through an alias if it is one; null when there is none.
ManState::Macro* find_man_macro(ManState& state, std::string_view name);
void call_man_macro(ManState& state, std::string_view name, std::string_view arguments);
// A request line (current, not consumed) naming a macro or an alias: consumed and read as that
// macro's lines or that request; false (nothing consumed) for any other name.
bool call_man_request(ManState& state, std::string_view name, std::string_view arguments);
// ".ig" (the request line current): the lines up to the end line, ".." or the one named by the
// argument, are skipped with it.
void skip_ignored_block(ManState& state, std::string_view arguments);
std::string substitute_macro_arguments(std::string_view line, const std::vector<std::string>& arguments);
void define_man_string(ManState& state, std::string_view arguments);
// "if", "ie" and "el".
void apply_conditional(ManState& state, std::string_view name, std::string_view arguments);

Blocks parse_tbl_table(ManState& state);
Blocks parse_man_list_items(ManState& state);
// A "TP" or "IP" item past the nesting cap: its tag as a paragraph, its body left to the caller.
Blocks read_flat_list_item(ManState& state);

// Request bodies.
void read_man_title(ManState& state, std::string_view arguments);
Block read_man_code_block(ManState& state);
bool next_request_ends_link(const ManState& state);
// Appends the link (right after the last word when `glued`, else after a space) and the text of
// its closing request, both read in `fonts` (which they leave as they end); true when that text
// ends with "\c".
bool read_man_link(ManState& state, std::string url, Inlines& inlines, bool glued, RoffFonts& fonts);
Blocks read_unclosed_link_text(ManState& state);
Inlines build_option_synopsis(std::string_view arguments, RoffStrings& strings);

// The font pair of "BR", "RB", "BI", "IB", "IR" and "RI"; none for other names.
struct FontPair {
    ManFont even;
    ManFont odd;
};
std::optional<FontPair> alternating_font_pair(std::string_view name);

}  // namespace varne::man
