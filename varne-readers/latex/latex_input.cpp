// The input stack of the LaTeX reader, the readers of command arguments, and the macro processor.
#include <charconv>

#include "varne-core/unicode.h"
#include "varne-core/work_meter.h"
#include "varne-readers/latex/latex_internal.h"

namespace varne::latex {

// --- Text conversions ---

std::u32string to_u32(std::string_view utf8) {
    std::u32string out;
    // A character takes at least one byte, so the byte count is enough room for the code points.
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const unsigned char b = static_cast<unsigned char>(utf8[i]);
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        const unicode::Decoded d = unicode::decode_utf8(utf8, i);
        out.push_back(d.code_point);
        i += d.length;
    }
    return out;
}

void append_char32(std::string& out, char32_t c) {
    if (c < 0x80) out.push_back(static_cast<char>(c));
    else unicode::append_utf8(out, c);
}

void append_utf8(std::string& out, std::u32string_view text) {
    for (char32_t c : text) append_char32(out, c);
}

std::string to_utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    append_utf8(out, text);
    return out;
}

// The result is a view into `text`, which must outlive it. Text of white space alone gives an
// empty view.
std::u32string_view trim_u32(std::u32string_view text) noexcept {
    std::size_t b = 0, e = text.size();
    while (b < e && unicode::is_white_space(text[b])) ++b;
    while (e > b && unicode::is_white_space(text[e - 1])) --e;
    return text.substr(b, e - b);
}

// This test decides where a control word ends, so in "\a1" the name is "a" and the digit is text.
bool is_ascii_letter(char32_t c) noexcept { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

LatexParserState make_sub_parser(const LatexParserState& parent, std::u32string text, std::uint32_t expansion_depth) {
    return make_sub_parser(parent, LatexInputBuffer::of(std::move(text)), expansion_depth);
}

// Reads a piece of input apart from the parent. The macro scope is shared but not owned, so a
// definition made in the piece goes into a new scope and does not reach the parent. `shared`
// points to the same object in both, which makes them draw on one expansion budget. Fields not set
// here start at their defaults.
LatexParserState make_sub_parser(const LatexParserState& parent, LatexInputBuffer piece, std::uint32_t expansion_depth) {
    LatexParserState sub;
    sub.inputs.push_back(std::move(piece));
    sub.macros = parent.macros;
    sub.owns_macros = false;
    sub.extensions = parent.extensions;
    sub.heading_ids.style = parent.heading_ids.style;
    sub.division_offset = parent.division_offset;
    sub.expansion_depth = expansion_depth;
    sub.smart = parent.smart;
    sub.shared = parent.shared;
    return sub;
}

// --- Input stack ---

void set_latex_input(LatexParserState& state, std::u32string text) {
    // From here on the stack holds at least one buffer, which advance_input() relies on when it
    // takes the last one.
    state.inputs.clear();
    state.inputs.push_back(LatexInputBuffer::of(std::move(text)));
    state.expansion_depth = 0;
}

// Counts k over the unread characters from the top buffer down. With "b" left on top and "cd"
// below, k = 1 uses up the one character of the top buffer and gives "c". Exhausted buffers have
// no rest and are passed over.
char32_t peek_char(const LatexParserState& state, std::size_t k) {
    for (std::size_t i = state.inputs.size(); i-- > 0;) {
        const LatexInputBuffer& b = state.inputs[i];
        const std::size_t rest = b.end - b.pos;
        if (k < rest) return b.at(b.pos + k);
        k -= rest;
    }
    return kNoChar;
}

namespace {

// Walks the logical input from offset 0 without consuming it.
class Lookahead {
public:
    // Settling at once makes get() valid even when the buffers on top are exhausted.
    explicit Lookahead(const LatexParserState& state) : state_(state), buffer_(state.inputs.size()) { settle(); }
    char32_t get() const noexcept {
        if (buffer_ == 0) return kNoChar;
        return state_.inputs[buffer_ - 1].at(pos_);
    }
    // The buffer of the current character (0 at the end of the input).
    std::size_t buffer() const noexcept { return buffer_; }
    void next() noexcept {
        if (buffer_ == 0) return;
        ++pos_;
        if (pos_ >= state_.inputs[buffer_ - 1].end) {
            --buffer_;
            entered_ = false;
            settle();
        }
    }

private:
    // Moves down to the next buffer with unread characters. A buffer is entered at its own pos and
    // not at 0, because its beginning may have been read already; entered_ tells whether pos_
    // belongs to the current buffer yet.
    void settle() noexcept {
        while (buffer_ > 0) {
            const LatexInputBuffer& b = state_.inputs[buffer_ - 1];
            if (!entered_) {
                pos_ = b.pos;
                entered_ = true;
            }
            if (pos_ < b.end) return;
            --buffer_;
            entered_ = false;
        }
    }

    const LatexParserState& state_;
    // One more than the index in the stack, so that 0 can stand for the end of the input.
    std::size_t buffer_;
    std::size_t pos_ = 0;
    bool entered_ = false;
};

}  // namespace

// The literal may begin in one buffer and end in a lower one. At the end of the input the
// comparison fails, as no literal holds kNoChar.
bool input_starts_with(const LatexParserState& state, std::u32string_view literal) {
    Lookahead look(state);
    for (char32_t c : literal) {
        if (look.get() != c) return false;
        look.next();
    }
    return true;
}

bool input_starts_with(const LatexParserState& state, std::string_view ascii_literal) {
    Lookahead look(state);
    for (char c : ascii_literal) {
        if (look.get() != static_cast<char32_t>(static_cast<unsigned char>(c))) return false;
        look.next();
    }
    return true;
}

// The letters of a control word come from the buffer that holds its backslash: a macro's text is
// complete in itself, so a name at its end does not run on into the letters after the call.
std::optional<std::string> peek_control_word(const LatexParserState& state) {
    Lookahead look(state);
    if (look.get() != U'\\') return std::nullopt;
    const std::size_t buffer = look.buffer();
    look.next();
    std::string name;
    while (look.buffer() == buffer && is_ascii_letter(look.get())) {
        name.push_back(static_cast<char>(look.get()));
        look.next();
    }
    // An empty name means a control symbol such as "\%" or a lone backslash.
    if (name.empty()) return std::nullopt;
    return name;
}

bool at_control_word(const LatexParserState& state, std::string_view name) {
    Lookahead look(state);
    if (look.get() != U'\\') return false;
    const std::size_t buffer = look.buffer();
    look.next();
    for (char c : name) {
        if (look.buffer() != buffer || look.get() != static_cast<char32_t>(static_cast<unsigned char>(c))) return false;
        look.next();
    }
    // The name has to end here: "in" does not match "\input". Leaving the buffer ends the name
    // too, as in peek_control_word().
    return look.buffer() != buffer || !is_ascii_letter(look.get());
}

// Gives the name in "\begin{name}" or "\end{name}" and consumes nothing. The spaces allowed before
// the brace are the ones skip_begin_end_marker() skips, so a marker found here can be consumed
// there.
std::optional<std::string> peek_begin_end(const LatexParserState& state, std::string_view literal) {
    Lookahead look(state);
    for (char c : literal) {
        if (look.get() != static_cast<char32_t>(static_cast<unsigned char>(c))) return std::nullopt;
        look.next();
    }
    while (look.get() == U' ') look.next();
    if (look.get() != U'{') return std::nullopt;
    look.next();
    std::u32string name;
    for (;;) {
        const char32_t c = look.get();
        // The length limit keeps a brace that is not closed from sending the lookahead through the
        // rest of the input.
        if (c == kNoChar || name.size() > kLatexMaxEnvironmentName) return std::nullopt;
        if (c == U'}') break;
        name.push_back(c);
        look.next();
    }
    return to_utf8(name);
}

// An exhausted buffer stays on the stack until the next call, which pops it before it moves on.
// Code that looks at the current character must therefore look past exhausted buffers. The bottom
// buffer is not popped, and at the end of the input the position stays put.
void advance_input(LatexParserState& state) {
    count_work(1);
    while (state.inputs.size() > 1 && state.inputs.back().exhausted()) {
        // While the arguments of a macro are read, a popped buffer is kept together with the
        // position the buffer beneath it had at that moment. expand_latex_macro() needs both to
        // undo the reading.
        if (LatexInputJournal* journal = state.input_journal) {
            journal->popped.push_back(std::move(state.inputs.back()));
            journal->exposed_pos.push_back(state.inputs[state.inputs.size() - 2].pos);
        }
        state.inputs.pop_back();
        // The depth counts expansions still on the stack, so it falls when one of them is used up.
        if (state.expansion_depth > 0) --state.expansion_depth;
    }
    LatexInputBuffer& top = state.inputs.back();
    if (!top.exhausted()) ++top.pos;
}

// A comment is skipped up to its line feed, which the next round takes as white space. Blank lines
// are skipped as well, so a paragraph break cannot be seen afterwards.
void skip_whitespace_and_comments(LatexParserState& state) {
    for (;;) {
        const char32_t c = current(state);
        if (c == kNoChar) return;
        if (c == U'%') {
            while (current(state) != kNoChar && current(state) != U'\n') advance_input(state);
            continue;
        }
        if (!unicode::is_white_space(c)) return;
        advance_input(state);
    }
}

// Line feeds stay in the input, so a blank line after a command can still end the paragraph.
void skip_spaces_and_tabs(LatexParserState& state) {
    while (current(state) == U' ' || current(state) == U'\t') advance_input(state);
}

namespace {

// The index of the buffer holding the current character, or the stack's size at the end.
std::size_t current_buffer_index(const LatexParserState& state) {
    for (std::size_t i = state.inputs.size(); i-- > 0;)
        if (!state.inputs[i].exhausted()) return i;
    return state.inputs.size();
}

}  // namespace

// The current character must be the backslash; it is consumed unchecked. The buffer index is taken
// first because the letters must come from the same buffer, and it stays valid as pops remove only
// buffers above it. Spaces and tabs after the name are consumed too.
std::string read_control_word(LatexParserState& state) {
    const std::size_t buffer = current_buffer_index(state);
    advance_input(state);
    std::string name;
    while (current_buffer_index(state) == buffer && is_ascii_letter(current(state))) {
        name.push_back(static_cast<char>(current(state)));
        advance_input(state);
    }
    skip_spaces_and_tabs(state);
    return name;
}

// Each part is skipped only where it is present, so at the end of the input the call does nothing.
// That matters after read_environment_body(), which may return without having met an end marker.
void skip_begin_end_marker(LatexParserState& state, std::string_view literal) {
    if (input_starts_with(state, literal)) {
        for (std::size_t i = 0; i < literal.size(); ++i) advance_input(state);
    }
    while (current(state) == U' ') advance_input(state);
    if (current(state) == U'{') {
        while (current(state) != kNoChar && current(state) != U'}') advance_input(state);
        if (current(state) == U'}') advance_input(state);
    }
}

// Returns the text without its outer braces, or nothing when no "{" follows; then at most spaces
// and tabs are consumed. "{a{b}c}" gives "a{b}c", with the depth going 1, 2, 1, 0. An argument
// left open runs to the end of the input.
std::optional<std::u32string> read_braced_argument(LatexParserState& state) {
    skip_spaces_and_tabs(state);
    if (current(state) != U'{') return std::nullopt;
    advance_input(state);
    std::u32string text;
    int depth = 1;
    for (;;) {
        const char32_t c = current(state);
        if (c == kNoChar) return text;
        advance_input(state);
        // The escaped character is copied unexamined, so "{a\}b}" gives "a\}b".
        if (c == U'\\') {
            text.push_back(c);
            const char32_t next = current(state);
            if (next != kNoChar) {
                text.push_back(next);
                advance_input(state);
            }
            continue;
        }
        if (c == U'{') {
            ++depth;
        } else if (c == U'}') {
            if (--depth == 0) return text;
        }
        text.push_back(c);
    }
}

// Unlike the braced reader, this one skips no blanks first. A "]" inside braces does not close, so
// "[{]}]" gives "{]}". Inner "[" are not counted: "[a[b]" gives "a[b".
std::optional<std::u32string> read_optional_argument(LatexParserState& state) {
    if (current(state) != U'[') return std::nullopt;
    advance_input(state);
    std::u32string text;
    int depth = 0;
    for (;;) {
        const char32_t c = current(state);
        if (c == kNoChar) return text;
        advance_input(state);
        if (c == U']' && depth == 0) return text;
        if (c == U'{') ++depth;
        else if (c == U'}' && depth > 0) --depth;
        text.push_back(c);
    }
}

namespace {

// The buffer that holds the current character, if any.
LatexInputBuffer* current_buffer(LatexParserState& state) {
    // The pointer leads into state.inputs, so it is good only until a buffer is pushed or popped.
    for (std::size_t i = state.inputs.size(); i-- > 0;)
        if (!state.inputs[i].exhausted()) return &state.inputs[i];
    return nullptr;
}

// The end of the argument that opens at `open` in the buffer, by the rules of the argument's
// reader: the index of its closer, or nothing when the buffer ends first.
std::optional<std::size_t> braced_end_in(const LatexInputBuffer& b, std::size_t open) {
    // The scan must follow the rules of read_braced_argument(), or the piece would end elsewhere
    // than the copied text does. The depth starts at 1 for the brace at `open`.
    int depth = 1;
    for (std::size_t i = open + 1; i < b.end; ++i) {
        const char32_t c = b.at(i);
        if (c == U'\\') {
            ++i;
        } else if (c == U'{') {
            ++depth;
        } else if (c == U'}' && --depth == 0) {
            return i;
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> bracket_end_in(const LatexInputBuffer& b, std::size_t open) {
    // Follows read_optional_argument(): the depth counts braces and not brackets, so it starts at
    // 0.
    int depth = 0;
    for (std::size_t i = open + 1; i < b.end; ++i) {
        const char32_t c = b.at(i);
        if (c == U']' && depth == 0) return i;
        if (c == U'{') ++depth;
        else if (c == U'}' && depth > 0) --depth;
    }
    return std::nullopt;
}

// The piece refers to the same storage, so no characters are copied, and it leaves out both
// delimiters. With b.pos and open at 4 and close at 9, the piece covers 5 to 8, six characters are
// counted as work, and reading goes on at 10.
LatexInputBuffer take_piece(LatexInputBuffer& b, std::size_t open, std::size_t close) {
    count_work(close + 1 - b.pos);
    LatexInputBuffer piece{b.storage, open + 1, close};
    b.pos = close + 1;
    return piece;
}

// An argument left open in the last buffer that has characters takes the rest of the input.
std::optional<LatexInputBuffer> take_rest(LatexParserState& state, LatexInputBuffer& b) {
    // The stack is walked from the bottom up to `b`. Unread characters below it mean that the
    // argument goes on there, and one piece cannot span two buffers.
    for (const LatexInputBuffer& other : state.inputs) {
        if (&other == &b) break;
        if (!other.exhausted()) return std::nullopt;
    }
    count_work(b.end - b.pos);
    LatexInputBuffer piece{b.storage, b.pos + 1, b.end};
    b.pos = b.end;
    return piece;
}

}  // namespace

// Tries the cheap ways first. If the closer is in the same buffer, or nothing unread follows that
// buffer, the result is a range of the existing storage. Only an argument that runs on into
// another buffer is copied, by read_braced_argument().
std::optional<LatexInputBuffer> read_braced_argument_piece(LatexParserState& state) {
    skip_spaces_and_tabs(state);
    if (current(state) != U'{') return std::nullopt;
    LatexInputBuffer* b = current_buffer(state);
    if (const auto close = braced_end_in(*b, b->pos)) return take_piece(*b, b->pos, *close);
    if (auto rest = take_rest(state, *b)) return rest;
    return LatexInputBuffer::of(read_braced_argument(state).value_or(std::u32string()));
}

// Works as the braced version does, but skips no blanks before the bracket.
std::optional<LatexInputBuffer> read_optional_argument_piece(LatexParserState& state) {
    if (current(state) != U'[') return std::nullopt;
    LatexInputBuffer* b = current_buffer(state);
    if (const auto close = bracket_end_in(*b, b->pos)) return take_piece(*b, b->pos, *close);
    if (auto rest = take_rest(state, *b)) return rest;
    return LatexInputBuffer::of(read_optional_argument(state).value_or(std::u32string()));
}

namespace {

// For a name not listed the count is 0, so skip_command_arguments() leaves its braces in the
// input.
int braced_argument_count(std::string_view name) noexcept {
    static constexpr std::string_view kTwo[] = {"rule",         "setlength",   "addtolength", "setcounter",
                                                "addtocounter", "settowidth", "newtheorem"};
    static constexpr std::string_view kOne[] = {
        "hskip",         "vskip",         "hspace",        "vspace",         "phantom",      "hphantom",
        "vphantom",      "raisebox",      "input",         "include",        "geometry",     "pagestyle",
        "thispagestyle", "pagenumbering", "usepackage",    "RequirePackage", "documentclass", "hypersetup",
        "graphicspath",  "theoremstyle",  "captionsetup", "bibliography",   "bibliographystyle"};
    if (name == "definecolor") return 3;
    for (std::string_view n : kTwo)
        if (n == name) return 2;
    for (std::string_view n : kOne)
        if (n == name) return 1;
    return 0;
}

void drop_optional_arguments(LatexParserState& state) {
    while (current(state) == U'[') read_optional_argument(state);
}

}  // namespace

// Optional arguments are dropped before each braced one, so for "\newtheorem{a}[b]{c}" all three
// go. A missing braced argument ends the skipping, and what follows stays in the input.
void skip_command_arguments(LatexParserState& state, std::string_view name) {
    drop_optional_arguments(state);
    const int n = braced_argument_count(name);
    for (int i = 0; i < n; ++i) {
        drop_optional_arguments(state);
        if (!read_braced_argument(state)) return;
    }
}

// The text is raw, with comments and commands left in, and the end marker stays in the input for
// skip_begin_end_marker().
std::u32string read_environment_body(LatexParserState& state, std::string_view name) {
    std::u32string marker = U"\\end{";
    marker += to_u32(name);
    marker += U'}';
    std::u32string text;
    for (;;) {
        const char32_t c = current(state);
        if (c == kNoChar) return text;
        // Testing for the backslash first saves a lookahead at each ordinary character.
        if (c == U'\\' && input_starts_with(state, std::u32string_view(marker))) return text;
        text.push_back(c);
        advance_input(state);
    }
}

// There is at least one piece, even for empty text. A separator inside braces does not split, and
// the braces stay in the piece: "a,{b,c},d" gives "a", "{b,c}" and "d".
std::vector<std::u32string> split_top_level(std::u32string_view text, char32_t separator) {
    std::vector<std::u32string> pieces(1);
    int depth = 0;
    for (char32_t c : text) {
        if (c == separator && depth == 0) {
            pieces.emplace_back();
            continue;
        }
        if (c == U'{') ++depth;
        else if (c == U'}' && depth > 0) --depth;
        pieces.back().push_back(c);
    }
    return pieces;
}

// Here braces mean nothing, so "a,{b,c},d" gives four pieces: "a", "{b", "c}" and "d".
std::vector<std::u32string> split_top_level_plain(std::u32string_view text, char32_t separator) {
    std::vector<std::u32string> pieces(1);
    for (char32_t c : text) {
        if (c == separator) pieces.emplace_back();
        else pieces.back().push_back(c);
    }
    return pieces;
}

// "width={a,b}, draft" gives "width" with "{a,b}" and "draft" with an empty value. Only the first
// "=" splits, so a value may hold more of them. Repeated keys are all kept, in their order, and
// empty pieces are left out.
std::vector<std::pair<std::string, std::string>> parse_key_value_options(std::u32string_view text) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const std::u32string& piece : split_top_level(text, U',')) {
        const std::u32string_view p = trim_u32(piece);
        if (p.empty()) continue;
        const std::size_t eq = p.find(U'=');
        if (eq == std::u32string_view::npos) {
            out.emplace_back(to_utf8(p), std::string());
        } else {
            out.emplace_back(to_utf8(trim_u32(p.substr(0, eq))), to_utf8(trim_u32(p.substr(eq + 1))));
        }
    }
    return out;
}

bool contains_control_word(std::string_view text, std::string_view name) {
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = text.find('\\', from);
        if (at == std::string_view::npos) return false;
        from = at + 1;
        if (text.substr(at + 1, name.size()) != name) continue;
        // The name must end here, so "in" is not found in "\input". A byte of a character beyond
        // ASCII ends the name as well.
        const std::size_t after = at + 1 + name.size();
        if (after >= text.size() || !is_ascii_letter(static_cast<unsigned char>(text[after]))) return true;
    }
}

// --- Macros ---

std::optional<std::string> read_defined_macro_name(LatexParserState& state) {
    // The name may stand in braces or bare. Either way it is returned without its backslash, the
    // form in which peek_control_word() gives the names that are looked up.
    skip_spaces_and_tabs(state);
    if (current(state) == U'{') {
        const std::u32string arg = read_braced_argument(state).value_or(std::u32string());
        std::u32string_view name = trim_u32(arg);
        while (!name.empty() && name.front() == U'\\') name.remove_prefix(1);
        return to_utf8(name);
    }
    if (current(state) == U'\\') return read_control_word(state);
    return std::nullopt;
}

namespace {

// The first definition made in a state that does not own its scope puts a new scope on top, with
// the shared one as its parent. The shared table stays unchanged for the other parsers that use
// it, and later definitions go straight into the new table.
MacroTable& writable_macros(LatexParserState& state) {
    if (!state.owns_macros) {
        auto scope = std::make_shared<MacroScope>();
        scope->parent = std::move(state.macros);
        state.macros = std::move(scope);
        state.owns_macros = true;
    }
    return state.macros->table;
}

std::uint32_t parse_count(std::u32string_view text) {
    text = trim_u32(text);
    if (!text.empty() && text.front() == U'+') text.remove_prefix(1);
    // Nine digits fit in 32 bits: the largest value is 999999999. Longer or malformed text counts
    // as 0.
    if (text.empty() || text.size() > 9) return 0;
    std::uint32_t n = 0;
    for (char32_t c : text) {
        if (c < U'0' || c > U'9') return 0;
        n = n * 10 + static_cast<std::uint32_t>(c - U'0');
    }
    return n;
}

}  // namespace

// A name added here is read by the last branch of define_latex_macro(), in the form of
// \newcommand, unless it gets a branch of its own.
bool is_definition_command(std::string_view name) noexcept {
    return name == "def" || name == "let" || name == "newcommand" || name == "renewcommand" ||
           name == "providecommand" || name == "DeclareRobustCommand";
}

// To be called with the command still unread, as the name is consumed here. The result is empty
// with the latex_macros extension and otherwise one Raw block with the source of the definition.
Blocks define_latex_macro(LatexParserState& state, std::string_view name) {
    const std::size_t buffer_index = state.inputs.size() - 1;
    // The command starts in the topmost buffer that still has characters.
    std::size_t start_buffer = state.inputs.size();
    while (start_buffer > 1 && state.inputs[start_buffer - 1].exhausted()) --start_buffer;
    // Kept so that the source can be cut out of the buffer after the definition has been read.
    const std::size_t start = state.inputs[start_buffer - 1].pos;
    (void)buffer_index;

    read_control_word(state);
    if (current(state) == U'*') advance_input(state);

    if (name == "def") {
        if (auto macro_name = read_defined_macro_name(state)) {
            std::uint32_t count = 0;
            // Reads the parameter text up to the body. A "#" counts as one parameter and takes its
            // digit along, so "\def\x#1#2{...}" has a count of 2. Other characters before the body
            // are skipped.
            for (;;) {
                const char32_t c = current(state);
                // If the input ends before a body comes, the macro is still defined, with an empty
                // one.
                if (c == kNoChar) {
                    writable_macros(state).insert_or_assign(*macro_name, LatexMacro{{}, std::nullopt, count});
                    break;
                }
                if (c == U'#') {
                    if (count < UINT32_MAX) ++count;
                    advance_input(state);
                    advance_input(state);
                    continue;
                }
                if (c == U'{') {
                    std::u32string body = read_braced_argument(state).value_or(std::u32string());
                    writable_macros(state).insert_or_assign(*macro_name,
                                                            LatexMacro{std::move(body), std::nullopt, count});
                    break;
                }
                advance_input(state);
            }
        }
    } else if (name == "let") {
        read_defined_macro_name(state);
        if (current(state) == U'=') advance_input(state);
        if (peek_control_word(state)) read_control_word(state);
    } else {
        if (auto macro_name = read_defined_macro_name(state)) {
            // The parts must be read in this order: "\newcommand{\x}[2][a]{#1#2}" has the count 2,
            // the default "a" and the body "#1#2". With a default present, the count includes the
            // optional argument.
            const auto count_text = read_optional_argument(state);
            const std::uint32_t count = count_text ? parse_count(*count_text) : 0;
            std::optional<std::u32string> default_arg = read_optional_argument(state);
            std::u32string body = read_braced_argument(state).value_or(std::u32string());
            writable_macros(state).insert_or_assign(*macro_name,
                                                    LatexMacro{std::move(body), std::move(default_arg), count});
        }
    }

    if (state.has(Extension::latex_macros)) return {};
    std::string source;
    // start_buffer is a position counted from 1. If reading the definition popped that buffer, the
    // position lies past the stack and there is nothing to cut from.
    if (start_buffer <= state.inputs.size()) {
        const LatexInputBuffer& b = state.inputs[start_buffer - 1];
        if (b.pos > start) append_utf8(source, std::u32string_view(*b.storage).substr(start, b.pos - start));
    }
    return Blocks{Block::Raw{SmallString("latex"), SmallString(source)}};
}

namespace {

// Frees the characters of the exhausted buffers on top of the stack: they stay on the stack (the
// expansion depth counts them) but hold no memory.
void release_exhausted_buffers(LatexParserState& state) {
    // The loop ends before index 0, so the bottom buffer keeps its text. It stops early at a
    // buffer with unread characters or at one freed by an earlier call.
    for (std::size_t i = state.inputs.size(); i-- > 1;) {
        LatexInputBuffer& b = state.inputs[i];
        if (!b.exhausted() || !b.storage) return;
        b.storage.reset();
        // With both positions at 0 the buffer has no rest, so peek_char() passes over it without
        // touching the freed storage.
        b.pos = 0;
        b.end = 0;
    }
}

// Without braces the argument is a single character or a whole control word: after "\x ab" it is
// "a", and after "\x\y z" it is "\y". At the end of the input it is empty.
std::u32string read_macro_argument(LatexParserState& state) {
    while (current(state) == U' ' || current(state) == U'\t' || current(state) == U'\n') advance_input(state);
    const char32_t c = current(state);
    if (c == kNoChar) return {};
    if (c == U'{') return read_braced_argument(state).value_or(std::u32string());
    if (c == U'\\') {
        if (!is_ascii_letter(peek_char(state, 1))) {
            advance_input(state);
            return U"\\";
        }
        std::u32string arg = U"\\";
        arg += to_u32(read_control_word(state));
        return arg;
    }
    advance_input(state);
    return std::u32string(1, c);
}

}  // namespace

// True means that the call was consumed, even when it expands to nothing, and that the caller
// should read on. False means that the input stands as before. The result goes on the stack as a
// new buffer, so macro calls inside it are expanded when the reader reaches them.
bool expand_latex_macro(LatexParserState& state) {
    if (!state.has(Extension::latex_macros) || state.expansion_depth >= kLatexMaxExpansionDepth ||
        state.expansion_count >= kLatexMaxExpansions) {
        return false;
    }
    const auto name = peek_control_word(state);
    if (!name) return false;
    const LatexMacro* found = state.macros->find(*name);
    if (found == nullptr) return false;
    const LatexMacro& macro = *found;  // reading the arguments defines nothing

    // The arguments are read only once the expansion is known to fit the budget; until then
    // nothing is consumed, so a refused expansion leaves the call to the command handlers.
    const std::uint64_t bytes_left = state.shared->expansion_bytes_left;
    // A cheap test before any reading. The factor 4 is the size of a char32_t in bytes.
    if (static_cast<std::uint64_t>(macro.body.size()) * 4 > bytes_left) return false;

    // Reading the arguments only moves positions and pops exhausted buffers; the journal keeps
    // what an expansion past the budget needs to be refused without a trace.
    LatexInputJournal journal;
    // The position before the call, kept for the undo below, since reading the name will move it.
    journal.top_pos = state.inputs.back().pos;
    const std::uint32_t saved_depth = state.expansion_depth;
    state.input_journal = &journal;
    // The journal is a local object, so the pointer to it in the state must be cleared even when
    // an exception leaves the function while the arguments are read.
    struct JournalOff {
        LatexParserState& state;
        ~JournalOff() { state.input_journal = nullptr; }
    } journal_off{state};

    read_control_word(state);
    std::vector<std::u32string> args;
    std::uint32_t further = macro.arg_count;
    // A default makes the first argument optional. For a count of 2 and the default "a",
    // "\x[b]{c}" gives "b" and "c", and "\x{c}" gives "a" and "c". The test of arg_count below
    // keeps the subtraction from wrapping around at 0.
    if (macro.default_arg) {
        if (current(state) == U'[') args.push_back(read_optional_argument(state).value_or(std::u32string()));
        else args.push_back(*macro.default_arg);
        further = macro.arg_count > 0 ? macro.arg_count - 1 : 0;
    }
    for (std::uint32_t i = 0; i < further; ++i) {
        // A body can refer to no more than nine arguments, so at the end of the input further
        // empty ones are useless. Without this stop a huge declared count would fill the list with
        // them.
        if (i >= 9 && current(state) == kNoChar) break;
        args.push_back(read_macro_argument(state));
    }

    state.input_journal = nullptr;  // arguments read: nothing more to journal

    // The size of the result first, so that nothing is built past the budget.
    const std::u32string_view body = macro.body;
    std::uint64_t size = 0;
    // This pass must follow the same rules as the one that builds the result. The body "a#1b" with
    // the argument "xyz" counts 1 + 3 + 1 = 5 characters, or 20 bytes. A reference to an argument
    // that was not read adds nothing, and a "#" without a digit from 1 to 9 counts as itself.
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] == U'#' && i + 1 < body.size() && body[i + 1] >= U'1' && body[i + 1] <= U'9') {
            const std::size_t k = static_cast<std::size_t>(body[i + 1] - U'0');
            if (k <= args.size()) size += args[k - 1].size();
            ++i;
            continue;
        }
        ++size;
    }
    if (size * 4 > bytes_left) {
        // Refused: the input as it was before the call was read.
        state.inputs.back().pos = journal.exposed_pos.empty() ? journal.top_pos : journal.exposed_pos.back();
        // Buffers were popped from the top down, so they go back in reverse. With two popped, the
        // buffer left on the stack gets exposed_pos[1], popped[1] gets exposed_pos[0], and
        // popped[0], the old top, gets top_pos.
        for (std::size_t j = journal.popped.size(); j-- > 0;) {
            journal.popped[j].pos = j == 0 ? journal.top_pos : journal.exposed_pos[j - 1];
            state.inputs.push_back(std::move(journal.popped[j]));
        }
        // The pops lowered the depth, and putting buffers back does not raise it.
        state.expansion_depth = saved_depth;
        return false;
    }
    // The budget lies in the shared object, so what one parser spends is gone for its sub parsers
    // too.
    state.shared->expansion_bytes_left -= size * 4;
    // Expanded text may end up in tables as well as the input does.
    state.shared->table_text_left += kLatexTableTextPerInputChar * size;
    count_work(static_cast<std::size_t>(size));

    std::u32string result;
    if (size > 0) {
        result.reserve(static_cast<std::size_t>(size));
        for (std::size_t i = 0; i < body.size(); ++i) {
            const char32_t c = body[i];
            if (c == U'#' && i + 1 < body.size() && body[i + 1] >= U'1' && body[i + 1] <= U'9') {
                const std::size_t k = static_cast<std::size_t>(body[i + 1] - U'0');
                if (k <= args.size()) result += args[k - 1];
                ++i;
                continue;
            }
            result.push_back(c);
        }
    }
    // An empty result needs no buffer and adds no depth.
    if (!result.empty()) {
        // Matters for a macro whose body ends in a call of itself, such as "a\x" for \x. The old
        // buffer is exhausted but not yet popped when the next one comes, so its text is freed
        // here and does not pile up until the depth limit ends the loop.
        release_exhausted_buffers(state);
        state.inputs.push_back(LatexInputBuffer::of(std::move(result)));
        ++state.expansion_depth;
    }
    // Empty expansions count too, so kLatexMaxExpansions also bounds calls that add no depth.
    ++state.expansion_count;
    return true;
}

}  // namespace varne::latex
