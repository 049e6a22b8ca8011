// The LaTeX reader's private interface: the parser state every part shares, the input stack and
// argument readers, macros, the block and inline levels.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "varne-core/ast.h"
#include "varne-core/extensions.h"
#include "varne-core/options.h"
#include "varne-readers/heading_ids.h"
#include "varne-readers/latex/latex_limits.h"
#include "varne-readers/table_padding.h"

namespace varne::latex {

inline constexpr char32_t kNoChar = 0xFFFFFFFF;

// A run of characters of shared text: the whole document, a macro expansion, or a piece of
// either that a sub-parser reads in place (a note's text is not copied for its parser).
struct LatexInputBuffer {
    std::shared_ptr<const std::u32string> storage;
    std::size_t pos = 0;  // the next unread character
    std::size_t end = 0;  // one past the last character

    static LatexInputBuffer of(std::u32string text) {
        const std::size_t size = text.size();
        return LatexInputBuffer{std::make_shared<const std::u32string>(std::move(text)), 0, size};
    }
    char32_t at(std::size_t i) const noexcept { return (*storage)[i]; }
    bool exhausted() const noexcept { return pos >= end; }
    std::u32string_view view() const noexcept {
        return storage ? std::u32string_view(*storage).substr(pos, end - pos) : std::u32string_view();
    }
};

struct LatexMacro {
    std::u32string body;
    std::optional<std::u32string> default_arg;
    std::uint32_t arg_count = 0;
};
// Looked up by name for every control word read, so hashed, and by string_view without a copy.
struct MacroNameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>{}(name); }
};
using MacroTable = std::unordered_map<std::string, LatexMacro, MacroNameHash, std::equal_to<>>;

// The macros a state sees: its own definitions over those of the state it was made from. A
// sub-parser shares its parent's scope until it defines a macro; it then gets a scope of its own
// on top, so a definition inside a note or cell never reaches the parent, and the parent's table is
// never copied.
struct MacroScope {
    std::shared_ptr<const MacroScope> parent;
    MacroTable table;

    const LatexMacro* find(std::string_view name) const {
        for (const MacroScope* s = this; s != nullptr; s = s->parent.get()) {
            if (const auto it = s->table.find(name); it != s->table.end()) return &it->second;
        }
        return nullptr;
    }
};

// What the document and all its sub-parsers share: the nesting counter and the budgets of
// expanded text and of table text.
struct LatexShared {
    int depth = 0;
    std::uint64_t expansion_bytes_left = kLatexExpansionByteBudget;
    std::uint64_t citation_source_bytes_left = kLatexCitationSourceBudget;
    TablePaddingAllowance table_padding{kTablePaddingAllowance};
    // Characters of table bodies still to be read (see kLatexTableTextPerInputChar).
    std::uint64_t table_text_left = kLatexTableTextPerInputChar * (kLatexExpansionByteBudget / 4);
};

// Where the document body lies: after the first "\begin{document}" and before the first
// "\end{document}" after it, neither counted inside a comment, an inline verbatim or the text
// of a filecontents environment. Without a begin marker the whole text is the body.
struct DocumentBounds {
    std::optional<std::size_t> begin;  // offset of "\begin{document}"
    std::size_t body_start = 0;
    std::optional<std::size_t> end;    // offset of "\end{document}"
};
DocumentBounds find_document_bounds(std::string_view text);

// The reader with the document's limits given: read_latex with the default ones.
Document read_latex_document(std::string_view text, const ReaderOptions& options, LatexShared& shared);

// What a macro call's argument reading took off the input stack, so that a refused expansion
// can put the stack back as it was without copying it first: the buffers popped, in order, and
// where each buffer that became the top had stood when it did.
struct LatexInputJournal {
    std::size_t top_pos = 0;  // the position of the top buffer when reading began
    std::vector<LatexInputBuffer> popped;
    std::vector<std::size_t> exposed_pos;
};

struct LatexParserState {
    std::vector<LatexInputBuffer> inputs;
    LatexInputJournal* input_journal = nullptr;  // set while a macro call's arguments are read
    std::shared_ptr<MacroScope> macros;
    bool owns_macros = true;  // false while a sub-parser still shares its parent's scope
    Extensions extensions;
    Metadata meta;
    HeadingIdRegistry heading_ids;
    int division_offset = 1;
    std::uint32_t expansion_depth = 0;
    std::uint32_t expansion_count = 0;
    bool smart = false;
    bool in_figure = false;
    bool in_float_body = false;
    LatexShared* shared = nullptr;
    // A smart quote opened inside a paragraph ends where the paragraph ends: the quote's parser
    // reads the first flag, and sets the second when it stopped at the paragraph's end.
    bool paragraph_quote = false;
    bool paragraph_ended = false;
    // A smart quote opened inside a group or a bracket ends before the "}" or "]" that closes it,
    // left for the group: the character a quote's parser reads as such an end (0 when none).
    char32_t quote_closer = 0;
    // Groups read as blocks around the current position: a paragraph inside one ends at its "}".
    int block_groups = 0;

    bool has(Extension e) const noexcept { return extensions.has(e); }
    bool can_nest() const noexcept { return shared->depth < kLatexNestingLimit; }
};

// Holds one level of the nesting counter for its lifetime.
class Nest {
public:
    explicit Nest(LatexParserState& state) noexcept : shared_(*state.shared) { ++shared_.depth; }
    ~Nest() { --shared_.depth; }
    Nest(const Nest&) = delete;
    Nest& operator=(const Nest&) = delete;

private:
    LatexShared& shared_;
};

// A fresh state for one piece of text: shares the macro table and the document's limits.
LatexParserState make_sub_parser(const LatexParserState& parent, LatexInputBuffer piece, std::uint32_t expansion_depth);
LatexParserState make_sub_parser(const LatexParserState& parent, std::u32string text, std::uint32_t expansion_depth);

// --- Text conversions ---

std::u32string to_u32(std::string_view utf8);
std::string to_utf8(std::u32string_view text);
void append_utf8(std::string& out, std::u32string_view text);
void append_char32(std::string& out, char32_t c);
std::u32string_view trim_u32(std::u32string_view text) noexcept;
bool is_ascii_letter(char32_t c) noexcept;

// --- Input stack (latex_input.cpp) ---

void set_latex_input(LatexParserState& state, std::u32string text);
char32_t peek_char(const LatexParserState& state, std::size_t k);
inline char32_t current(const LatexParserState& state) { return peek_char(state, 0); }
bool input_starts_with(const LatexParserState& state, std::u32string_view literal);
bool input_starts_with(const LatexParserState& state, std::string_view ascii_literal);
std::optional<std::string> peek_control_word(const LatexParserState& state);
bool at_control_word(const LatexParserState& state, std::string_view name);
std::optional<std::string> peek_begin_end(const LatexParserState& state, std::string_view literal);
void advance_input(LatexParserState& state);
void skip_whitespace_and_comments(LatexParserState& state);
void skip_spaces_and_tabs(LatexParserState& state);
std::string read_control_word(LatexParserState& state);
void skip_begin_end_marker(LatexParserState& state, std::string_view literal);
std::optional<std::u32string> read_braced_argument(LatexParserState& state);
std::optional<std::u32string> read_optional_argument(LatexParserState& state);
// The same two readers giving the argument as a piece of the input: read in place when it lies
// within one buffer, copied otherwise.
std::optional<LatexInputBuffer> read_braced_argument_piece(LatexParserState& state);
std::optional<LatexInputBuffer> read_optional_argument_piece(LatexParserState& state);
void skip_command_arguments(LatexParserState& state, std::string_view name);
std::u32string read_environment_body(LatexParserState& state, std::string_view name);
std::vector<std::u32string> split_top_level(std::u32string_view text, char32_t separator);
// Split at every separator, braces or not.
std::vector<std::u32string> split_top_level_plain(std::u32string_view text, char32_t separator);
std::vector<std::pair<std::string, std::string>> parse_key_value_options(std::u32string_view text);
bool contains_control_word(std::string_view text, std::string_view name);

// --- Macros (latex_input.cpp) ---

// "def", "let", "newcommand" and the other commands define_latex_macro reads.
bool is_definition_command(std::string_view name) noexcept;
Blocks define_latex_macro(LatexParserState& state, std::string_view name);
std::optional<std::string> read_defined_macro_name(LatexParserState& state);
bool expand_latex_macro(LatexParserState& state);

// --- Blocks (latex_blocks.cpp) ---

enum class BlockStopKind : std::uint8_t { EndOfInput, End, EndOrItem, GroupEnd };
struct BlockStop {
    BlockStopKind kind = BlockStopKind::EndOfInput;
    std::string_view name;
};

Blocks parse_latex_blocks(LatexParserState& state, BlockStop stop);
std::optional<Blocks> handle_latex_block_command(LatexParserState& state);
Inlines read_heading_title(LatexParserState& state, std::optional<std::string>& label);
bool skip_unparsable(LatexParserState& state);
Blocks handle_latex_environment(LatexParserState& state, const std::string& name);
SmallString auto_heading_identifier(LatexParserState& state, std::string_view text);

// --- Tables (latex_tables.cpp) ---

Block read_latex_tabular(LatexParserState& state, const std::string& name);
std::vector<Alignment> parse_column_spec(std::u32string_view text);
void attach_table_caption(Blocks& blocks, const Blocks& caption, const std::optional<std::string>& label);

// --- Inlines (latex_inlines.cpp) ---

enum class InlineContext : std::uint8_t { Group = 0, Bracket = 1, Paragraph = 2, SingleQuote = 3, DoubleQuote = 4 };

Inlines parse_latex_inlines(LatexParserState& state, InlineContext context);
void flush_pending_text(std::string& pending, Inlines& out);
void push_inline_after_text(Inlines& out, std::string& pending, Inline inline_node);
void append_inlines_after_text(Inlines& out, std::string& pending, Inlines inlines);
std::u32string read_math_until(LatexParserState& state, std::u32string_view delimiter);
std::optional<int> sectioning_level(std::string_view name) noexcept;
bool is_math_environment(std::string_view name) noexcept;

// --- Inline commands, accents, symbols (latex_commands.cpp) ---

void handle_latex_inline_command(LatexParserState& state, const std::string& name, Inlines& out,
                                 std::string& pending);
Inlines parse_inline_argument(LatexParserState& state);

// The inlines with a leading Space or SoftBreak and then a trailing one taken out: the lead, the
// inline `make` builds from the rest, the trail.
template <class Make>
Inlines wrap_with_outer_spaces(Inlines inlines, Make make) {
    const auto is_break = [](const Inline& in) { return in.is<Inline::Space>() || in.is<Inline::SoftBreak>(); };
    Inlines out;
    std::size_t from = 0;
    std::size_t to = inlines.size();
    if (to > 0 && is_break(inlines[0])) {
        out.push_back(std::move(inlines[0]));
        from = 1;
    }
    const bool trail = to > from && is_break(inlines[to - 1]);
    if (trail) --to;
    Inlines inner;
    for (std::size_t i = from; i < to; ++i) inner.push_back(std::move(inlines[i]));
    out.push_back(make(std::move(inner)));
    if (trail) out.push_back(std::move(inlines[to]));
    return out;
}

enum class AccentKind : std::uint8_t {
    Acute, Grave, Circumflex, Tilde, Diaeresis, Macron, DotAbove, Cedilla, Caron, Breve, DoubleAcute, Ring, Ogonek,
};
void apply_latex_accent(LatexParserState& state, AccentKind kind, std::string& pending);
std::optional<std::string_view> lookup_text_symbol(std::string_view name);
// The precomposed form of base with the accent, when the table lists it.
std::optional<char32_t> compose_accent(AccentKind kind, char32_t base) noexcept;
char32_t accent_mark(AccentKind kind) noexcept;

}  // namespace varne::latex
