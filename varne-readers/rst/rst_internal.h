// The reStructuredText reader's shared state and the operations its stages call on each other.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "varne-core/ast.h"
#include "varne-core/extensions.h"
#include "varne-core/note_budget.h"
#include "varne-core/unicode.h"
#include "varne-readers/heading_ids.h"
#include "varne-readers/table_padding.h"

namespace varne::rst {

using namespace ::varne::unicode;

// A list of lines: views into texts that outlive the parse of the list (the document's expanded
// lines, or a table cell's text held by its caller). Nested bodies are views again, so cutting a
// body out of its parent copies no characters.
using LineList = std::vector<std::string_view>;

// --- Line terms (lines.cpp) ---

// The lines of a text, split at line feeds, carriage returns and both, with tabs expanded to
// the next multiple of 8 columns, NUL bytes replaced and white space at their ends removed. A
// line that needed only the last stays a view into the text; the others are views into
// `changed`: the text must outlive the list, and the list must not be moved or copied.
struct RstLines {
    std::string changed;
    LineList lines;
};
void split_rst_lines(std::string_view text, RstLines& out);
// The same lines, each a string of its own.
std::vector<std::string> split_rst_lines(std::string_view text);
bool is_blank_rst_line(std::string_view line) noexcept;
std::size_t rst_leading_spaces(std::string_view text) noexcept;
// Whether the text starts with at least n spaces; looks at n characters at most, so deep
// indentation costs nothing per level that does not need it.
bool has_rst_indent(std::string_view text, std::size_t n) noexcept;
std::size_t char_count(std::string_view text) noexcept;
// The byte offset of character `c` (the text's size when it has fewer characters).
std::size_t byte_of_char(std::string_view text, std::size_t c) noexcept;
// The text from character `c` on (empty when shorter).
std::string_view drop_chars(std::string_view text, std::size_t c) noexcept;
std::string_view strip_rst_indent(std::string_view line, std::size_t n) noexcept;
std::string_view trim(std::string_view text) noexcept;
std::string_view trim_start(std::string_view text) noexcept;
std::string_view trim_end(std::string_view text) noexcept;
std::vector<std::string_view> split_words(std::string_view text);
std::u32string to_u32(std::string_view text);
std::string to_utf8(std::u32string_view text);
void append_to(std::string& out, std::u32string_view text);
std::string join_lines(const LineList& lines, std::size_t from = 0);
std::string lower_ascii(std::string_view text);

std::size_t rst_indented_end(const LineList& lines, std::size_t start, std::size_t width);
// The end of the explicit markup block at `start`: its indented lines, except that ".." alone
// before a blank line is an empty comment that ends there (the writers' separator between a
// construct and a block quote after it).
std::size_t rst_explicit_end(const LineList& lines, std::size_t start);
// The body of a list item or definition: (lines, index after the body).
std::pair<LineList, std::size_t> collect_rst_item_body(const LineList& lines, std::size_t index, std::size_t column);
LineList collect_rst_body_lines(const LineList& lines, std::size_t index, std::size_t end, std::size_t column);

// --- Explicit markup (blocks.cpp) ---

enum class ExplicitKind : std::uint8_t { Target, AnonymousTarget, Footnote, Citation, Substitution, Directive, Comment };
struct Explicit {
    ExplicitKind kind;
    std::string_view label;  // footnote or citation label, directive name
};
std::optional<Explicit> classify_rst_explicit_markup(std::string_view line);
std::optional<std::string_view> rst_directive_name(std::string_view text);
bool is_rst_citation_label(std::string_view label);
std::optional<char32_t> rst_adornment_char(std::string_view line);
struct FieldMarker {
    std::string_view name;
    std::size_t column;  // in characters
};
std::optional<FieldMarker> parse_rst_field_marker(std::string_view line);
std::optional<std::string> rst_reference_name(std::string_view text);
// Backslash escapes resolved: a backslash and the character after it stand for that character;
// an escaped white-space character goes with its backslash; a backslash at the very end stays.
std::string unescape_rst_text(std::string_view text);
// What a hyperlink target's text leads to: the placeholder of the name it refers to
// ("name_"), or the address with its escapes resolved and percent-encoded.
std::string rst_target_value(std::string_view text);

// --- State ---

struct RstSubstitution {
    enum class Kind : std::uint8_t { Text, Image };
    Kind kind = Kind::Text;
    std::string text;
    Attr attr;
    Inlines alt;
    std::string url;
    std::optional<std::string> target;  // an image's "target" option: the image is a link
};

struct RstPrepass {
    std::vector<std::string> anonymous_targets;
    // Where each footnote and citation is defined (the first character of its ".." line), with
    // the list its body went to: '#' auto-numbered, '*' auto-symbol, 'l' labelled, 'c' citation,
    // and its place there (the label of a labelled one).
    struct NoteDefinition {
        const char* at;
        char list;
        std::size_t index;
        std::string label;
    };
    std::vector<NoteDefinition> note_definitions;
    std::vector<LineList> auto_numbered_notes;
    std::vector<LineList> auto_symbol_notes;
    std::vector<std::pair<std::string, LineList>> citations;
    std::map<std::string, RstSubstitution, std::less<>> substitutions;
    std::map<std::string, LineList, std::less<>> labeled_notes;
};

struct RstCustomRole {
    std::vector<std::string> classes;
    std::optional<std::string> base;
    std::optional<std::string> format;
    std::optional<std::string> language;
};

// What one conversion shares across the document and every file it includes: the budgets, the
// nesting counters, the include stack and where files may be read from.
struct RstShared {
    NoteCopyBudget note_budget;
    std::uint64_t substitution_inlines = 0;
    std::uint64_t includes = 0;
    std::size_t include_bytes = 0;
    std::vector<std::string> include_stack;  // canonical paths being read
    std::uint32_t body_depth = 0;
    std::uint32_t inline_depth = 0;
    std::optional<std::string> root;  // canonical resource root
    std::function<std::int64_t()> clock;
    TablePaddingAllowance table_padding{kTablePaddingAllowance};  // for short rows of tables
};

struct RstState {
    std::vector<std::pair<char32_t, bool>> section_styles;
    std::string default_role = "title-reference";
    std::vector<std::string> substitution_stack;
    const RstPrepass* prepass = nullptr;
    Extensions extensions;
    HeadingIdRegistry heading_ids;
    std::uint64_t auto_note_index = 0;
    std::uint64_t symbol_note_index = 0;
    // Anonymous references are paired with the anonymous targets in document order once the
    // document is read. The references of the text come in reading order; those of a footnote or
    // citation stand where it is defined, however often and wherever it is referenced.
    struct AnonymousSlot {
        std::size_t note = SIZE_MAX;  // SIZE_MAX: one reference of the text
        bool definition = false;      // the note's definition; else the first time it was read
    };
    std::vector<AnonymousSlot> anonymous_order;
    // The bodies of the notes by where they are defined, the notes met by index, the number of
    // anonymous references in each, and the notes being read with the references read so far.
    std::map<const char*, const LineList*> note_bodies_at;
    std::map<const LineList*, std::size_t> anonymous_note_index;
    std::vector<std::size_t> anonymous_note_counts;
    std::vector<std::pair<std::size_t, std::size_t>> anonymous_note_stack;
    std::map<std::string, RstCustomRole, std::less<>> custom_roles;
    std::uint64_t include_depth = 0;
    std::map<std::string, std::string, std::less<>> targets;
    // Labels of the footnotes being expanded: a note never expands inside itself.
    std::vector<std::string> note_stack;
    // The directory of the text being read, relative to the resource root ("" at the root).
    std::string directory;
    RstShared* shared = nullptr;
};

// --- Blocks ---

Blocks parse_rst_blocks(RstState& state, const LineList& lines);
Block make_rst_class_div(std::vector<SmallString> classes, Blocks blocks);
Block make_rst_section_header(RstState& state, std::string_view title, char32_t adornment, bool overlined);
std::size_t parse_rst_paragraph(RstState& state, const LineList& lines, std::size_t index, Blocks& out);

// Lists (lists.cpp); each returns the index to go on at, or nothing when it declines.
std::optional<std::size_t> parse_rst_bullet_list(RstState& state, const LineList& lines, std::size_t index, Blocks& out);
std::optional<std::size_t> parse_rst_enumerated_list(RstState& state, const LineList& lines, std::size_t index,
                                                     Blocks& out);
std::optional<std::size_t> parse_rst_field_list(RstState& state, const LineList& lines, std::size_t index, Blocks& out);
std::size_t parse_rst_definition_list(RstState& state, const LineList& lines, std::size_t index, Blocks& out);
struct OptionMarker {
    std::string_view text;
    std::size_t column;
};
std::optional<OptionMarker> parse_rst_option_marker(std::string_view line);
struct RstEnumerator {
    std::int32_t value;
    ListNumberDelimiter delimiter;
    ListNumberStyle style;
    std::size_t column;
};
std::optional<RstEnumerator> parse_rst_enumerator(std::string_view line);
std::optional<std::size_t> parse_rst_bullet(std::string_view line);

// Tables (tables.cpp).
std::optional<std::size_t> parse_rst_grid_table(RstState& state, const LineList& lines, std::size_t index, Blocks& out);
std::optional<std::size_t> parse_rst_simple_table(RstState& state, const LineList& lines, std::size_t index,
                                                  Blocks& out);
Cell build_rst_table_cell(RstState& state, std::string_view text, std::int32_t row_span, std::int32_t column_span);

// Directives (directives.cpp).
struct RstOption {
    std::string_view name;
    std::string_view value;
};
struct RstDirectiveBody {
    std::string_view argument;
    std::vector<RstOption> options;
    LineList content;
};
RstDirectiveBody split_rst_directive_body(const LineList& lines);
std::optional<RstOption> parse_rst_option_line(std::string_view text);
void handle_rst_directive(RstState& state, std::string_view name, const LineList& lines, std::size_t index,
                          std::size_t end, Blocks& out);
void build_rst_csv_table(RstState& state, std::string_view argument, const std::vector<RstOption>& options,
                         const LineList& content, Blocks& out);
void build_rst_list_table(RstState& state, std::string_view argument, const std::vector<RstOption>& options,
                          const LineList& content, Blocks& out);
std::vector<std::vector<std::string>> parse_rst_csv(std::string_view text);
std::optional<std::vector<double>> rst_widths_option(const std::vector<RstOption>& options);

// Images (images.cpp).
struct RstImageSpec {
    Attr attr;
    Inlines alt;
    std::string url;
    std::optional<std::string> target;  // an image's "target" option: the image is a link
};
RstImageSpec parse_rst_image_options(std::string_view argument, const std::vector<RstOption>& options);
std::vector<SmallString> rst_option_words(const std::vector<RstOption>& options, std::string_view name);
std::vector<SmallString> rst_image_classes(const std::vector<RstOption>& options);
std::string convert_rst_length(std::string_view value, const std::vector<RstOption>& options);
void build_rst_image(RstState& state, std::string_view argument, const std::vector<RstOption>& options, Blocks& out);
// The address an image's "target" option links to: a reference name ("name_") names a target.
std::string rst_image_target_url(std::string_view value);
void build_rst_figure(RstState& state, std::string_view argument, const std::vector<RstOption>& options,
                      const LineList& content, Blocks& out);

// Include (include.cpp): the blocks of the file, or nothing when it is refused or unreadable.
std::optional<Blocks> parse_rst_include(RstState& state, std::string_view path);

// --- Inlines (inlines.cpp, references.cpp, roles.cpp) ---

Inlines parse_rst_inlines(RstState& state, std::string_view text);
Inlines parse_rst_trimmed_inlines(RstState& state, std::string_view text);
void push_rst_text_inlines(Inlines& list, std::u32string_view text);
void push_rst_text_inlines(Inlines& list, std::string_view text);
Inlines build_rst_plain_inlines(std::u32string_view text);
Inlines trim_rst_inlines(Inlines inlines);
std::string rst_percent_encode_url(std::string_view url);
std::string normalize_rst_reference_name(std::string_view text);
std::string rst_reference_placeholder(std::string_view name);
bool is_rst_reference_placeholder(std::string_view url) noexcept;
// Reading a note's body: its anonymous references are counted as the note's own.
void begin_rst_note_body(RstState& state, const LineList* body);
void end_rst_note_body(RstState& state);
// The note whose definition starts at `line` stands here in the order of anonymous references.
void mark_rst_note_definition(RstState& state, std::string_view line);
// Pairs the anonymous references of the blocks with the anonymous targets.
void resolve_rst_anonymous_references(const RstState& state, Blocks& blocks);
bool is_rst_alphanumeric(char32_t c) noexcept;
bool is_rst_punctuation(char32_t c) noexcept;
Inline apply_rst_role(RstState& state, std::string_view role, std::u32string_view text);
void register_rst_custom_role(RstState& state, std::string_view argument, const std::vector<RstOption>& options);

// --- Pre-pass, citations, resolution (prepass.cpp, reader.cpp) ---

RstPrepass collect_rst_explicit_markup(RstState& state, const LineList& lines);
// The destination of the anonymous target whose explicit markup block spans [i, end) at
// indentation `ind`: a reference name as written, or the percent-encoded URL.
std::string rst_anonymous_target_value(const LineList& lines, std::size_t i, std::size_t end, std::size_t ind);
std::string convert_rst_unicode(std::string_view text);
std::optional<char32_t> parse_rst_hex_code_point(std::string_view text);
std::optional<Block> build_rst_citations(RstState& state);
void resolve_rst_references(const RstState& state, Blocks& blocks);
// Steps of reading one text (the document or an included file) with a state set up by the caller.
Blocks read_rst_text(RstState& state, std::string_view text);

// --- Dates (dates.cpp) ---

std::string format_rst_date(std::string_view format, std::int64_t seconds);
std::pair<std::int64_t, std::int64_t> iso_week_of_date(std::int64_t year, std::int64_t weekday,
                                                       std::int64_t day_of_year);

// The marker block the "class" directive leaves for the block parser.
inline constexpr std::string_view kPendingClassMarker{"\0pending-class", 14};

}  // namespace varne::rst
