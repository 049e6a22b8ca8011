// Typst math text of a math tree: every node kind in its Typst form, scripts with Typst's
// grouping rules, and the joining of neighbouring atoms. Rendering is all or nothing; lists more
// than kMathRenderMaxDepth levels deep fail, which bounds the recursion.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "varne-core/unicode.h"
#include "varne-math/math_renderers.h"
#include "varne-math/symbols.h"
#include "varne-math/typst_names.h"

namespace varne {
namespace {

using Text = std::optional<std::string>;

// Every rendering function in this file reaches nested lists through this one, and it calls back
// into them by way of render_node, hence the forward declaration. A nullopt result means the
// formula has no Typst form here; callers hand it upwards, so no partial text escapes. Callers
// pass depth + 1 for a list inside their node.
std::optional<std::string> render_list(bool display, const MathList& nodes, bool in_delimiters, unsigned depth);

// A count of 0 gives an empty string. Primes are written this way, as in a count of 3 giving '''.
std::string repeat(std::string_view piece, unsigned count) {
    std::string out;
    out.reserve(piece.size() * count);
    for (unsigned i = 0; i < count; ++i) out += piece;
    return out;
}

// Makes a Typst string literal. Backslash and double quote are the two characters that would end
// or alter the literal, so they get a backslash: a"b becomes "a\"b". Other bytes, including UTF-8
// sequences, pass through unchanged.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// A function argument: an empty rendering becomes an empty string, since Typst refuses a missing
// argument (frac(a, ), sqrt()).
std::string arg(const std::string& text) { return text.empty() ? "\"\"" : text; }

// The four ranges are the printable ASCII characters left over once space, digits and letters are
// removed. Bytes of a multi-byte UTF-8 sequence fall outside them whether char is signed or not.
bool is_ascii_punctuation(char c) {
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

// Decides whether a script can follow ^ or _ without parentheses. It must come from at most one
// node and be non-empty; white space, a further script mark, a prime, an opening parenthesis or a
// quote also rules it out. So alpha passes, while a b, x_1 and "a" do not.
bool is_simple_script(const MathList& nodes, std::string_view text) {
    if (nodes.size() > 1 || text.empty()) return false;
    for (std::size_t i = 0; i < text.size();) {
        const unicode::Decoded d = unicode::decode_utf8(text, i);
        i += d.length;
        if (unicode::is_white_space(d.code_point)) return false;
        if (d.code_point == '^' || d.code_point == '_' || d.code_point == '\'' || d.code_point == '(' || d.code_point == '"') {
            return false;
        }
    }
    std::string_view bare = text;
    // An escaped character is judged by the character itself: \| is reduced to | and so refused. A
    // lone punctuation mark such as + gets parentheses as well, the full stop being the exception.
    if (bare.size() == 2 && bare[0] == '\\') bare.remove_prefix(1);
    if (bare.size() == 1 && is_ascii_punctuation(bare[0]) && bare[0] != '.') return false;
    return true;
}

// Accepts digits and full stops in any arrangement, without checking that they form one
// well-formed number.
bool is_number_text(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || c == '.')) return false;
    }
    return true;
}

// Puts parentheses around a script unless it can stand bare. The number test catches what the node
// count refuses: a number followed by a label is two nodes, yet renders as 12 because render_list
// skips labels, and stays bare. An empty script becomes (), so ^ and _ are not left without an
// operand.
std::string wrap_script(const MathList& nodes, std::string text) {
    if (is_simple_script(nodes, text) || is_number_text(text)) return text;
    return "(" + text + ")";
}

// True for exactly two bytes, a backslash and one of the listed characters. Longer text that
// merely begins with an escape is left to is_escaped_start.
bool is_escaped_char(std::string_view text) {
    return text.size() == 2 && text[0] == '\\' && std::string_view("#$(),/;[\\]_{|}").find(text[1]) != std::string_view::npos;
}

// Also accepts an escaped character that already carries a prime or a script, such as \(^2 or \)'.
// render_list compares whole rendered nodes, so without this a scripted bracket would be spaced
// differently from a plain one.
bool is_escaped_start(std::string_view text) {
    if (is_escaped_char(text)) return true;
    return text.size() >= 3 && is_escaped_char(text.substr(0, 2)) && (text[2] == '\'' || text[2] == '^' || text[2] == '_');
}

// Tells whether the nucleus takes its scripts as limits above and below in display style. The code
// points are the n-ary product, coproduct and sum, the n-ary and, or, intersection and union, and
// the n-ary square intersection and union. The integral sign is not among them. Commands are
// decided by the symbol tables instead.
bool is_limits_nucleus(const MathNodeKind& kind) {
    if (const auto* ch = kind.get_if<MathNodeKind::Char>()) {
        const char32_t c = ch->ch;
        return (c >= 0x220F && c <= 0x2211) || (c >= 0x22C0 && c <= 0x22C3) || c == 0x2A05 || c == 0x2A06;
    }
    if (const auto* command = kind.get_if<MathNodeKind::Command>()) {
        if (is_limits_operator(command->name)) return true;
        const auto function = lookup_math_function(command->name);
        return function && function->takes_limits;
    }
    return false;
}

// The number of primes a superscript stands for when it is a lone prime node, else 0.
unsigned prime_superscript(const MathList& script) {
    // The lone node must be plain: if the prime has scripts or a limits setting of its own,
    // writing it as a bare ' would lose them, so the result is 0 and the caller renders it as an
    // ordinary script.
    if (script.size() != 1) return 0;
    const MathNode& node = script.front();
    if (node.has_scripts() || node.limits != MathLimits::Default) return 0;
    if (const auto* primes = node.kind.get_if<MathNodeKind::Primes>()) return primes->count;
    if (const auto* command = node.kind.get_if<MathNodeKind::Command>(); command && command->name == "prime") return 1;
    return 0;
}

// Symbol names for use inside mid(...), where fence_text gives literal characters. The bars and
// corners have one name whichever side they are on, so open matters just for the paired brackets.
std::string_view typst_delimiter_name(MathDelimiter delimiter, bool open) {
    switch (delimiter) {
        case MathDelimiter::Paren: return open ? "paren.l" : "paren.r";
        case MathDelimiter::Bracket: return open ? "bracket.l" : "bracket.r";
        case MathDelimiter::Brace: return open ? "brace.l" : "brace.r";
        case MathDelimiter::Bar: return "bar.v";
        case MathDelimiter::DoubleBar: return "parallel";
        case MathDelimiter::DoubleVert: return "bar.v.double";
        case MathDelimiter::Angle: return open ? "chevron.l" : "chevron.r";
        case MathDelimiter::Floor: return open ? "floor.l" : "floor.r";
        case MathDelimiter::Ceil: return open ? "ceil.l" : "ceil.r";
        case MathDelimiter::UpperLeftCorner: return "corner.l.t";
        case MathDelimiter::UpperRightCorner: return "corner.r.t";
        case MathDelimiter::None: return "";
    }
    return "";
}

// The text of one side of a \left ... \right pair. With same set, parentheses and square brackets
// are written bare, since both halves are present and Typst can pair them. Otherwise they are
// escaped so that a single bracket does not look for a partner: \left( x with an empty right side
// gives \(x. MathDelimiter::None yields nothing.
std::string_view fence_text(MathDelimiter delimiter, bool open, bool same) {
    switch (delimiter) {
        case MathDelimiter::Paren: return same ? (open ? "(" : ")") : (open ? "\\(" : "\\)");
        case MathDelimiter::Bracket: return same ? (open ? "[" : "]") : (open ? "\\[" : "\\]");
        case MathDelimiter::Brace: return open ? "{" : "}";
        case MathDelimiter::Bar: return "\\|";
        case MathDelimiter::DoubleBar:
        case MathDelimiter::DoubleVert: return "\u2225";
        case MathDelimiter::Angle: return open ? "\u27E8" : "\u27E9";
        case MathDelimiter::Floor: return open ? "\u230A" : "\u230B";
        case MathDelimiter::Ceil: return open ? "\u2308" : "\u2309";
        case MathDelimiter::UpperLeftCorner: return "\u231C";
        case MathDelimiter::UpperRightCorner: return "\u231D";
        case MathDelimiter::None: return "";
    }
    return "";
}

using Rows = std::vector<MathNodeKind::Row>;

// Rows joined by a Typst line break, cells by alignment points.
Text aligned_rows(bool display, const Rows& rows, unsigned depth) {
    // Two rows of two cells come out as a & b, then a backslash and a newline, then c & d. Rows
    // may differ in length, since separators go between existing cells and missing ones are not
    // filled in. One failing cell fails the whole table.
    std::string out;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (r) out += "\\\n";
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            if (c) out += " & ";
            Text cell = render_list(display, rows[r][c], false, depth + 1);
            if (!cell) return std::nullopt;
            out += *cell;
        }
    }
    return out;
}

// A fenced matrix: vec(...) for a parenthesised column, mat(delim: ..., ...) otherwise.
Text delimited_matrix(bool display, const Rows& rows, std::string_view delimiter, unsigned depth) {
    // The vec form needs the parenthesis delimiter and exactly one cell in each row; one wider row
    // switches the whole matrix to mat. Rows a and b give vec(a, b), while a, b over c, d in
    // square brackets gives mat(delim: "[", a, b; c, d).
    bool column = delimiter == "(";
    for (const auto& row : rows) column = column && row.size() == 1;
    std::string out = column ? "vec(" : "mat(delim: \"" + std::string(delimiter) + "\", ";
    for (std::size_t r = 0; r < rows.size(); ++r) {
        // In mat a semicolon ends a row and a comma ends a cell. In vec each entry is a row, so
        // rows take the comma there.
        if (r) out += column ? ", " : "; ";
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            if (c) out += ", ";
            Text cell = render_list(display, rows[r][c], false, depth + 1);
            if (!cell) return std::nullopt;
            // An empty cell still needs an argument to hold its place, or the cells after it would
            // move to the left.
            out += cell->empty() ? "#none" : *cell;
        }
    }
    return out + ")";
}

// Maps the delimiter number of a matrix node to the character for mat. An empty result means no
// fence, which the Matrix case uses to choose aligned_rows over delimited_matrix.
std::string_view matrix_delimiter(std::uint8_t delimiters) {
    // Single bars are a determinant, double bars a norm. Typst takes one character as delimiter.
    switch (delimiters) {
        case 1: return "(";
        case 2: return "[";
        case 3: return "{";
        case 4: return "|";
        case 5: return "\u2016";
        default: return "";
    }
}

// Renders a negated operand by trying the most specific form first: refused operands, then fixed
// Typst names, then a single code point, then a Greek letter or symbol name. The generic forms
// append U+0338, the combining long solidus overlay, directly after the character it strikes
// through.
Text negation(std::string_view operand) {
    if (is_special_not_operand(operand)) return std::nullopt;
    if (const std::optional<std::string_view> fixed = typst_negation_name(operand)) return std::string(*fixed);
    const unicode::Decoded d = unicode::decode_utf8(operand, 0);
    // Holds when the operand is one code point. A digit or colon takes the overlay unquoted, while
    // letters, fences and non-ASCII letters or numerals go into a string with it, so a becomes "a"
    // with the overlay inside the quotes. Any other single character fails the formula.
    if (d.length == operand.size()) {
        const char32_t c = d.code_point;
        if ((c >= '0' && c <= '9') || c == ':') return std::string(operand) + "\u0338";
        const bool ascii_letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool fence = c == '(' || c == ')' || c == '[' || c == ']' || c == '|';
        const bool other = c >= 0x80 && (unicode::is_alphabetic(c) || unicode::is_numeric(c));
        if (ascii_letter || fence || other) return "\"" + std::string(operand) + "\u0338\"";
        return std::nullopt;
    }
    std::string_view text;
    // Here the operand is longer than one code point and is looked up as a name. The text from the
    // table is struck through, not the name itself, and an unknown name fails.
    if (const auto greek = lookup_greek_letter(operand)) {
        text = greek->text;
    } else if (const auto symbol = lookup_math_symbol(operand)) {
        text = symbol->text;
    } else {
        return std::nullopt;
    }
    return "\"" + std::string(text) + "\u0338\"";
}

// Applies a font or class command to its body. Only mathop gets special treatment first; all names
// then go through the kRows table, and a name without a row fails the formula.
Text font_style(bool display, const MathNodeKind::FontStyle& font, unsigned depth) {
    const std::string_view name = font.name;
    if (name == "mathop") {
        std::string letters;
        // Two or more unscripted ASCII letters are taken as an operator word. Letters m, a, x are
        // collected into max, which stays bare if it is a known function and is quoted otherwise,
        // so that it is not read as some other identifier. One letter, or any other content, falls
        // through to the mathop row and is rendered as it stands.
        bool all_letters = font.body.size() >= 2;
        for (const MathNode& node : font.body) {
            const auto* ch = node.kind.get_if<MathNodeKind::Char>();
            // The letter test must come before the cast below: it guarantees that the code point
            // fits in one char.
            if (!ch || node.has_scripts() || !((ch->ch >= 'a' && ch->ch <= 'z') || (ch->ch >= 'A' && ch->ch <= 'Z'))) {
                all_letters = false;
                break;
            }
            letters += static_cast<char>(ch->ch);
        }
        if (all_letters) return lookup_math_function(letters) ? letters : "\"" + letters + "\"";
    }
    Text body = render_list(display, font.body, false, depth + 1);
    if (!body) return std::nullopt;
    struct Row {
        std::string_view name;
        std::string_view open;
        std::string_view close;
    };
    static constexpr Row kRows[] = {
        {"bm", "bold(", ")"},           {"pmb", "bold(", ")"},          {"mathbfup", "bold(", ")"},
        {"boldsymbol", "bold(", ")"},   {"symbf", "bold(", ")"},        {"mathbf", "upright(bold(", "))"},
        {"mathbb", "bb(", ")"},         {"mathds", "bb(", ")"},         {"mathit", "italic(", ")"},
        {"mathrm", "upright(", ")"},    {"mathup", "upright(", ")"},    {"mathsf", "sans(", ")"},
        {"mathsfup", "sans(", ")"},     {"mathtt", "mono(", ")"},       {"mathcal", "cal(", ")"},
        {"mathscr", "cal(", ")"},       {"mathfrak", "frak(", ")"},     {"mathbfit", "bold(italic(", "))"},
        {"mathsfit", "italic(sans(", "))"}, {"mathbfcal", "bold(cal(", "))"}, {"mathbfscr", "bold(cal(", "))"},
        {"mathbfsfup", "bold(sans(", "))"}, {"mathbfsfit", "bold(italic(sans(", ")))"},
        {"mathbffrak", "bold(frak(", "))"}, {"overparen", "", "^paren.t"}, {"underparen", "", "_paren.b"},
        {"boxed", "#box(stroke: black, inset: 3pt, [$ ", " $])"}, {"cancel", "cancel(", ")"},
        {"bcancel", "cancel(", ", inverted: #true)"}, {"xcancel", "cancel(", ", cross: #true)"},
        {"phantom", "#hide[$", "$]"},     {"mathopen", "", ""},           {"mathclose", "", ""},
        {"mathpunct", "", ""},          {"mathord", "", ""},            {"mathrel", "", ""},
        {"mathbin", "", ""},            {"mathop", "", ""},
    };
    for (const Row& row : kRows) {
        if (row.name != name) continue;
        // Finds out whether the body needs arg when it is empty. It does as a function argument,
        // where open ends in a parenthesis, and as the base of a script, where open is empty but
        // close is not: an empty overparen gives ""^paren.t. Rows with neither part add nothing,
        // and phantom and boxed wrap content, so their body may stay empty.
        const bool call = !row.open.empty() ? row.open.back() == '(' : !row.close.empty();
        return std::string(row.open) + (call ? arg(*body) : *body) + std::string(row.close);
    }
    return std::nullopt;
}

// Operator names are joined into one word, bare if Typst knows it as a function and quoted if not.
// For the other names the style function is applied to each text piece separately, because spaces
// and embedded math between the pieces stand outside it: bold text a, a thin space and bold b give
// bold("a") thin bold("b").
Text text_node(bool display, const MathNodeKind::Text& text, unsigned depth) {
    if (text.name == "operatorname" || text.name == "operatorname*") {
        const std::string joined = math_text_pieces_to_string(text.pieces);
        return lookup_math_function(joined) ? joined : quoted(joined);
    }
    std::string_view style;
    if (text.name == "text" || text.name == "mbox" || text.name == "textrm") style = "upright";
    if (text.name == "textbf") style = "bold";
    if (text.name == "textit") style = "italic";
    if (text.name == "texttt") style = "mono";
    if (text.name == "textsf") style = "sans";
    // An empty style doubles as the mark of an unsupported text command, so a new command needs a
    // line above to be accepted.
    if (style.empty()) return std::nullopt;
    // The loop below would write nothing for an empty text, so the styled empty string is returned
    // here to leave an atom in place.
    if (text.pieces.empty()) return std::string(style) + "(\"\")";
    std::string out;
    for (std::size_t i = 0; i < text.pieces.size(); ++i) {
        if (i) out += ' ';
        const MathTextPiece& piece = text.pieces[i];
        if (const auto* t = piece.get_if<MathTextPiece::Text>()) {
            out += style;
            out += '(';
            out += quoted(t->text);
            out += ')';
        } else if (const auto* space = piece.get_if<MathTextPiece::Space>()) {
            // \, \; \: and \! in text, at TeX's widths.
            switch (space->kind) {
                case 0: out += "thin"; break;
                case 1: out += "thick"; break;
                case 2: out += "med"; break;
                default: out += "#h(-0.1667em)"; break;
            }
        } else if (const auto* math = piece.get_if<MathTextPiece::Math>()) {
            // Embedded math is rendered as a list of its own and does not inherit the surrounding
            // text style.
            Text rendered = render_list(display, math->nodes, false, depth + 1);
            if (!rendered) return std::nullopt;
            out += *rendered;
        }
    }
    return out;
}

// Looks for a delimiter node directly in the body that has the same kind as either outer fence.
// Only kinds numbered 0 to 2 count, and nodes inside groups are not searched. Which way the inner
// delimiter faces is not considered. left_right uses the answer to add an explicit lr(...).
bool holds_matching_delimiter(const MathList& body, MathDelimiter open, MathDelimiter close) {
    const auto small = [](MathDelimiter d) { return static_cast<unsigned>(d) <= 2; };
    for (const MathNode& node : body) {
        const auto* d = node.kind.get_if<MathNodeKind::Delimiter>();
        if (!d || !small(d->delimiter)) continue;
        if ((small(open) && d->delimiter == open) || (small(close) && d->delimiter == close)) return true;
    }
    return false;
}

// The matrix or table a \left ... \right body holds alone, if any.
const MathNodeKind* fenced_table(const MathList& body) {
    // Scripts on the table or on the group around it rule it out, since the matrix form built from
    // the returned node would drop them. The pointer refers into body and lives no longer than it.
    if (body.size() != 1 || body.front().has_scripts()) return nullptr;
    const MathNodeKind* kind = &body.front().kind;
    // One level of braces is looked through, so a table written inside a group is still found; a
    // second level is not.
    if (const auto* group = kind->get_if<MathNodeKind::Group>()) {
        if (group->nodes.size() != 1 || group->nodes.front().has_scripts()) return nullptr;
        kind = &group->nodes.front().kind;
    }
    // A matrix that has its own delimiters is left alone, because the outer pair would otherwise
    // replace them. Array kinds 2 and 3 are left alone too.
    if (const auto* matrix = kind->get_if<MathNodeKind::Matrix>(); matrix && matrix->delimiters == 0) return kind;
    if (const auto* array = kind->get_if<MathNodeKind::Array>(); array && array->kind != 2 && array->kind != 3) return kind;
    return nullptr;
}

// The numeric values of MathDelimiter index the tables here and bound the comparisons, so
// reordering that enum changes which fences are written. The order of tests matters as well: a
// lone table takes the fences as its own delimiter, then equal bars, then unequal simple pairs,
// and the rest goes through fence_text.
Text left_right(bool display, const MathNodeKind::LeftRight& lr, unsigned depth) {
    const unsigned open = static_cast<unsigned>(lr.open);
    const unsigned close = static_cast<unsigned>(lr.close);
    if (open == close && open <= 5) {
        if (const MathNodeKind* table = fenced_table(lr.body)) {
            static constexpr std::string_view kDelimiters[] = {"(", "[", "{", "|", "\u2016", "\u2016"};
            const Rows& rows = table->is<MathNodeKind::Matrix>() ? table->as<MathNodeKind::Matrix>().rows
                                                                 : table->as<MathNodeKind::Array>().rows;
            return delimited_matrix(display, rows, kDelimiters[open], depth);
        }
    }
    // Passing true for in_delimiters keeps a space around escaped characters in the body, which
    // render_list would otherwise join to their neighbours.
    Text body = render_list(display, lr.body, true, depth + 1);
    if (!body) return std::nullopt;
    // Opening and closing bars are the same character, so Typst cannot pair them by itself; lr
    // states where the pair begins and ends.
    if (open == 3 && close == 3) return "lr(|" + *body + "|)";
    // The spaces keep the symbol name from running into the body and being read as one longer
    // name.
    if (open == 5 && close == 5) return "lr(bar.v.double " + *body + " bar.v.double)";
    // Unequal brackets are written bare inside lr, which stretches them as a pair: a parenthesis
    // closed by a square bracket around x gives lr((x]).
    if (open != close && open <= 3 && close <= 3) {
        static constexpr std::string_view kOpen[] = {"(", "[", "{", "|"};
        static constexpr std::string_view kClose[] = {")", "]", "}", "|"};
        return "lr(" + std::string(kOpen[open]) + *body + std::string(kClose[close]) + ")";
    }
    const bool same = open == close;
    // With the table, bar and unequal cases gone, this serves equal pairs such as (x) and pairs
    // where one side is empty or one of the later kinds.
    std::string out = std::string(fence_text(lr.open, true, same)) + *body + std::string(fence_text(lr.close, false, same));
    if (holds_matching_delimiter(lr.body, lr.open, lr.close)) return "lr(" + out + ")";
    return out;
}

// Renders the nucleus of a node, without its scripts, which render_node adds afterwards. Since it
// sees just the kind, it can also serve the delimiter held by a SizedDelimiter.
Text convert_math_kind_typst(bool display, const MathNodeKind& kind, unsigned depth) {
    using K = MathNodeKind;
    switch (kind.kind()) {
        case K::Kind::Command: {
            std::optional<std::string_view> name = typst_command_name(kind.as<K::Command>().name);
            if (!name) return std::nullopt;
            return std::string(*name);
        }
        case K::Kind::Char: {
            const char32_t c = kind.as<K::Char>().ch;
            // These three characters have no rendering here and fail the whole formula. In Typst
            // math, # starts code and & is an alignment point, so passing them through would
            // change the meaning.
            if (c == '#' || c == '%' || c == '&') return std::nullopt;
            return typst_math_char(c);
        }
        case K::Kind::ColonEquals: return std::string(":=");
        case K::Kind::Number: return kind.as<K::Number>().digits;
        case K::Kind::Primes: return repeat("'", kind.as<K::Primes>().count);
        // In the normal path render_node handles the first two kinds itself and render_list skips
        // labels, so the empty text matters when this function is called directly.
        case K::Kind::ScriptBase:
        case K::Kind::EmptyGroup:
        case K::Kind::Label: return std::string();
        case K::Kind::Group: {
            const MathList& nodes = kind.as<K::Group>().nodes;
            Text body = render_list(display, nodes, false, depth + 1);
            if (!body) return std::nullopt;
            // A group that holds just a table is returned as it is. Its text usually contains
            // spaces, and the test below would put parentheses around the table.
            if (nodes.size() == 1 && !nodes.front().has_scripts() &&
                (nodes.front().kind.is<K::Matrix>() || nodes.front().kind.is<K::Array>())) {
                return body;
            }
            // A space in the text is the sign of more than one atom: a group of a and b becomes (a
            // b), while a group of x stays x.
            if (body->find(' ') != std::string::npos) return "(" + *body + ")";
            return body;
        }
        case K::Kind::Accent: {
            const auto& accent = kind.as<K::Accent>();
            Text body = render_list(display, accent.body, false, depth + 1);
            if (!body) return std::nullopt;
            if (accent.name == "overline" || accent.name == "underline") return accent.name + "(" + arg(*body) + ")";
            const std::optional<std::string_view> function = typst_accent_name(accent.name);
            // The short accent function is used for a non-empty body without spaces. Everything
            // else takes the general accent(...) call with a combining character, and fails if the
            // accent has no such character.
            if (!body->empty() && body->find(' ') == std::string::npos && function) {
                return std::string(*function) + "(" + *body + ")";
            }
            const std::optional<char32_t> mark = accent_combining_char(accent.name);
            if (!mark) return std::nullopt;
            std::string out = "accent(" + arg(*body) + ", ";
            unicode::append_utf8(out, *mark);
            return out + ")";
        }
        case K::Kind::FontStyle: return font_style(display, kind.as<K::FontStyle>(), depth);
        case K::Kind::Fraction: {
            const auto& fraction = kind.as<K::Fraction>();
            Text top = render_list(display, fraction.numerator, false, depth + 1);
            Text bottom = render_list(display, fraction.denominator, false, depth + 1);
            if (!top || !bottom) return std::nullopt;
            // The slash form depends on node counts, not on text length: one node on each side
            // gives a / b, and a numerator of two nodes gives frac(a b, c). An empty side has no
            // nodes, so it takes the frac form with "" as argument.
            if (fraction.numerator.size() == 1 && fraction.denominator.size() == 1) return arg(*top) + " / " + arg(*bottom);
            return "frac(" + arg(*top) + ", " + arg(*bottom) + ")";
        }
        case K::Kind::Root: {
            const auto& root = kind.as<K::Root>();
            Text radicand = render_list(display, root.radicand, false, depth + 1);
            if (!radicand) return std::nullopt;
            if (!root.index) return "sqrt(" + arg(*radicand) + ")";
            Text index = render_list(display, *root.index, false, depth + 1);
            if (!index) return std::nullopt;
            return "root(" + arg(*index) + ", " + arg(*radicand) + ")";
        }
        case K::Kind::Text: return text_node(display, kind.as<K::Text>(), depth);
        case K::Kind::Binomial: {
            const auto& binomial = kind.as<K::Binomial>();
            Text top = render_list(display, binomial.top, false, depth + 1);
            Text bottom = render_list(display, binomial.bottom, false, depth + 1);
            if (!top || !bottom) return std::nullopt;
            // Values 1 and 2 select braces and square brackets around a slash form; every other
            // value gives binom.
            if (binomial.delimiters == 1) return "{" + arg(*top) + " / " + arg(*bottom) + "}";
            if (binomial.delimiters == 2) return "[" + arg(*top) + " / " + arg(*bottom) + "]";
            return "binom(" + arg(*top) + ", " + arg(*bottom) + ")";
        }
        case K::Kind::Matrix: {
            const auto& matrix = kind.as<K::Matrix>();
            const std::string_view delimiter = matrix_delimiter(matrix.delimiters);
            if (delimiter.empty()) return aligned_rows(display, matrix.rows, depth);
            return delimited_matrix(display, matrix.rows, delimiter, depth);
        }
        case K::Kind::Array: {
            const auto& array = kind.as<K::Array>();
            // Kind 2 is the array with a brace on its left; other kinds become plain aligned rows.
            if (array.kind != 2) return aligned_rows(display, array.rows, depth);
            bool single = true;
            for (const auto& row : array.rows) single = single && row.size() == 1;
            if (single) {
                Text rows = aligned_rows(display, array.rows, depth);
                if (!rows) return std::nullopt;
                // With one cell per row there is nothing to align, so an opening brace is put
                // before the rows and no closing one is written. Rows with more cells go on to
                // cases(...), where commas part the rows and & parts the cells.
                return "{" + *rows;
            }
            std::string out = "cases(delim: \"{\", ";
            for (std::size_t r = 0; r < array.rows.size(); ++r) {
                if (r) out += ", ";
                for (std::size_t c = 0; c < array.rows[r].size(); ++c) {
                    if (c) out += " & ";
                    Text cell = render_list(display, array.rows[r][c], false, depth + 1);
                    if (!cell) return std::nullopt;
                    out += *cell;
                }
            }
            return out + ")";
        }
        case K::Kind::LeftRight: return left_right(display, kind.as<K::LeftRight>(), depth);
        case K::Kind::Delimiter: {
            const auto& delimiter = kind.as<K::Delimiter>();
            return "mid(" + std::string(typst_delimiter_name(delimiter.delimiter, delimiter.is_open)) + ")";
        }
        case K::Kind::Mod: {
            const auto& mod = kind.as<K::Mod>();
            Text argument;
            // The argument is rendered before the form is looked at, so one that cannot be
            // rendered fails the formula even in forms 0 and 2, which do not print it. The
            // remaining forms require it.
            if (mod.argument && !(argument = render_list(display, *mod.argument, false, depth + 1))) return std::nullopt;
            switch (mod.form) {
                case 0: return std::string("med mod med");
                case 2: return std::string("#h(0em) mod med");
                case 1: if (!argument) return std::nullopt; return "med\\(mod med " + *argument + "\\)";
                default: if (!argument) return std::nullopt; return "med\\(" + *argument + "\\)";
            }
        }
        case K::Kind::NotSymbol: return negation(kind.as<K::NotSymbol>().text);
        case K::Kind::NotGroup: {
            Text body = render_list(display, kind.as<K::NotGroup>().nodes, false, depth + 1);
            if (!body) return std::nullopt;
            return "accent(" + arg(*body) + ", \u0338)";
        }
        case K::Kind::SizedDelimiter: {
            const auto& sized = kind.as<K::SizedDelimiter>();
            const std::string percent = std::to_string(sized.percent);
            std::string scale = "#scale(x: " + percent + "%, y: " + percent + "%)[";
            // At most four primes go inside the scaled block and the others follow it at normal
            // size: a count of 6 gives four scaled primes and then two more.
            if (const auto* primes = sized.delimiter->kind.get_if<K::Primes>(); primes && primes->count > 4) {
                return scale + "'''']" + repeat("'", primes->count - 4u);
            }
            Text nucleus = convert_math_kind_typst(display, sized.delimiter->kind, depth);
            if (!nucleus) return std::nullopt;
            // The content block is markup: the delimiter stays math so that names like chevron.l
            // give their symbol, not their letters.
            return scale + "$" + *nucleus + "$]";
        }
        case K::Kind::Brace: {
            const auto& brace = kind.as<K::Brace>();
            Text body = render_list(display, brace.body, false, depth + 1);
            if (!body) return std::nullopt;
            return std::string(brace.under ? "underbrace(" : "overbrace(") + arg(*body) + ")";
        }
        case K::Kind::UnderOver: {
            const auto& uo = kind.as<K::UnderOver>();
            Text base = render_list(display, uo.base, false, depth + 1);
            Text annotation = render_list(display, uo.annotation, false, depth + 1);
            if (!base || !annotation) return std::nullopt;
            // Stricter than wrap_script: the annotation must be exactly one node, and there is no
            // separate pass for numbers, so a number accompanied by a label gets parentheses here.
            const bool bare = uo.annotation.size() == 1 && is_simple_script(uo.annotation, *annotation);
            return arg(*base) + (uo.under ? "_" : "^") + (bare ? *annotation : "(" + *annotation + ")");
        }
        case K::Kind::ExtensibleArrow: {
            const auto& arrow = kind.as<K::ExtensibleArrow>();
            std::string out(arrow.arrow);
            // The text under the arrow is optional and comes first as a subscript. The text over
            // it is written in every case, and an empty one becomes ^().
            if (arrow.under) {
                Text under = render_list(display, *arrow.under, false, depth + 1);
                if (!under) return std::nullopt;
                out += "_" + wrap_script(*arrow.under, std::move(*under));
            }
            Text over = render_list(display, arrow.over, false, depth + 1);
            if (!over) return std::nullopt;
            return out + "^" + wrap_script(arrow.over, std::move(*over));
        }
    }
    return std::nullopt;
}

// Renders a brace together with its scripts, because one of them may be the label. The label is
// the script on the brace's own side: the subscript for underbrace, the superscript for overbrace.
Text brace_node(bool display, const MathNode& node, unsigned depth) {
    const auto& brace = node.kind.as<MathNodeKind::Brace>();
    Text body = render_list(display, brace.body, false, depth + 1);
    if (!body) return std::nullopt;
    const std::string name = brace.under ? "underbrace" : "overbrace";
    const std::optional<MathList>& label = brace.under ? node.sub : node.sup;
    const std::optional<MathList>& other = brace.under ? node.sup : node.sub;
    // A label without a script on the other side becomes the second argument, as in underbrace(a +
    // b, n). If the other side is occupied, both are attached as ordinary scripts below, label
    // included.
    if (label && !other) {
        Text rendered = render_list(display, *label, false, depth + 1);
        if (!rendered) return std::nullopt;
        return name + "(" + arg(*body) + ", " + arg(*rendered) + ")";
    }
    std::string out = name + "(" + arg(*body) + ")";
    if (node.sub) {
        Text sub = render_list(display, *node.sub, false, depth + 1);
        if (!sub) return std::nullopt;
        out += "_" + wrap_script(*node.sub, std::move(*sub));
    }
    if (node.sup) {
        Text sup = render_list(display, *node.sup, false, depth + 1);
        if (!sup) return std::nullopt;
        out += "^" + wrap_script(*node.sup, std::move(*sup));
    }
    return out;
}

// Joins nucleus and scripts into the text of one node. Braces leave early since brace_node writes
// their scripts itself.
Text render_node(bool display, const MathNode& node, unsigned depth) {
    if (node.kind.is<MathNodeKind::Brace>()) return brace_node(display, node, depth);
    std::string out;
    if (node.kind.is<MathNodeKind::ScriptBase>()) {
        // Scripts need something to attach to, so a missing base is written as an empty string,
        // and an empty group as zws. An empty group without scripts leaves no text at all.
        out = "\"\"";
    } else if (node.kind.is<MathNodeKind::EmptyGroup>()) {
        if (node.has_scripts()) out = "zws";
    } else {
        Text base = convert_math_kind_typst(display, node.kind, depth);
        if (!base) return std::nullopt;
        out = std::move(*base);
    }
    if (!node.has_scripts()) return out;
    // On a nucleus with limits in display style a prime is not shortened to '. It goes through the
    // ordinary path below and gives sum^('), which keeps it in the limit position.
    const bool limits_mode = display && is_limits_nucleus(node.kind);
    bool primes_written = false;
    for (const ScriptLevel& level : collect_script_levels(node)) {
        // The empty string starts a new atom, so the scripts that follow attach to it and not to
        // the nucleus, which already has its own.
        if (level.odd_level) out += " \"\"";
        bool level_sub = false;
        for (const auto& [nodes, is_superscript] : level.scripts) {
            if (is_superscript && !limits_mode) {
                if (const unsigned primes = prime_superscript(*nodes)) {
                    out += repeat("'", primes);
                    primes_written = true;
                    continue;
                }
            }
            // A superscript after primes, or a second subscript in the same level, also needs a
            // fresh empty base. A prime followed by a superscript 2 on x gives x' ""^2.
            // primes_written lasts for the whole node, while level_sub starts again with every
            // level.
            if ((is_superscript && primes_written) || (!is_superscript && level_sub)) out += " \"\"";
            if (!is_superscript) level_sub = true;
            Text script = render_list(display, *nodes, false, depth + 1);
            if (!script) return std::nullopt;
            out += is_superscript ? '^' : '_';
            out += wrap_script(*nodes, std::move(*script));
        }
    }
    return out;
}

// Renders the nodes in order and decides the separator between neighbours. The first failing node
// fails the list. The depth test comes before any work; a list at exactly kMathRenderMaxDepth is
// still rendered.
Text render_list(bool display, const MathList& nodes, bool in_delimiters, unsigned depth) {
    if (depth > kMathRenderMaxDepth) return std::nullopt;
    std::string out;
    std::string previous;
    bool first = true;
    for (const MathNode& node : nodes) {
        // Skipping labels before the separator logic means they leave no extra space and do not
        // count as the previous atom.
        if (node.kind.is<MathNodeKind::Label>()) continue;
        Text text = render_node(display, node, depth);
        if (!text) return std::nullopt;
        if (!first) {
            bool joined = false;
            if (!previous.empty()) {
                // A leading prime must touch the atom before it, or it would no longer belong to
                // it. Outside delimiters an escaped character also joins both neighbours: x, \(
                // and y give x\(y, but x \( y when in_delimiters is set. After an empty rendering
                // a space is written regardless.
                joined = (!text->empty() && text->front() == '\'') ||
                         (!in_delimiters && (is_escaped_start(previous) || is_escaped_start(*text)));
            }
            if (!joined) out += ' ';
        }
        out += *text;
        // The text is moved from here, so it has to be appended to the output first. previous
        // holds one node's text, not the whole output, because is_escaped_start looks at the
        // beginning of an atom.
        previous = std::move(*text);
        first = false;
    }
    return out;
}

}  // namespace

// Starts the recursion at depth 0. in_delimiters affects the outermost list only; nested lists get
// their own value, which is true just for the body of a \left ... \right pair.
std::optional<std::string> render_math_typst(bool display, const MathList& nodes, bool in_delimiters) {
    return render_list(display, nodes, in_delimiters, 0);
}

}  // namespace varne
