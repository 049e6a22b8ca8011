// Template parser: a lexical phase that cuts the text into tokens, a stand-alone pass that
// decides which directives take their line end with them, and a recursive tree builder whose
// depth is capped so that hostile templates cannot exhaust the stack.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "varne-core/template/template.h"
#include "varne-core/unicode.h"

namespace varne {

namespace {

// ---- Messages -------------------------------------------------------------------------------

constexpr std::string_view kUnterminatedDirective = "unterminated directive (missing closing `$`)";
// The trailing space matters: parse_pipe appends the offending name to this text.
constexpr std::string_view kUnknownPipe = "unknown pipe: ";
constexpr std::string_view kBlockWidth = "block pipe requires a width";
constexpr std::string_view kMalformedPartial = "malformed partial (expected `name()`)";
constexpr std::string_view kMalformedSeparator = "malformed partial separator (expected `[\u2026]`)";
constexpr std::string_view kUnterminatedIf = "unterminated `if` (missing `endif`)";
constexpr std::string_view kUnterminatedFor = "unterminated `for` (missing `endfor`)";
constexpr std::string_view kUnexpectedControl = "unexpected control directive";
constexpr std::string_view kTooDeep = "nesting too deep (more than 200 levels of `if` and `for`)";
static_assert(kTemplateMaxNesting == 200, "kTooDeep names the limit");

// The returned error converts to whatever TemplateResult or optional error the calling function
// returns, so one helper serves every step of the parser.
TemplateError fail(std::string_view message) { return TemplateError{std::string(message)}; }

// ---- White space ----------------------------------------------------------------------------

bool is_line_blank_char(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// An empty view counts as blank, so a directive directly followed by its line feed has a blank
// rest of line. The carriage return is among the blanks, so a "\r\n" line end passes this test
// too.
bool all_line_blank(std::string_view s) {
    for (char c : s)
        if (!is_line_blank_char(c)) return false;
    return true;
}

// Length in bytes of the White_Space character that starts at `pos`, or 0.
std::size_t white_space_at(std::string_view s, std::size_t pos) {
    // The caller guarantees pos < s.size(); there is no check here.
    unsigned char b = static_cast<unsigned char>(s[pos]);
    if (b < 0x80) return unicode::is_white_space(b) ? 1 : 0;
    unicode::Decoded d = unicode::decode_utf8(s, pos);
    // From 0x80 up, white space takes at least two bytes in UTF-8, so a one-byte result is refused
    // whatever code point it carries.
    if (d.length > 1 && unicode::is_white_space(d.code_point)) return d.length;
    return 0;
}

// Length in bytes of the White_Space character that ends at `end`, or 0.
std::size_t white_space_before(std::string_view s, std::size_t end) {
    // Needs end > 0, or the subtraction wraps; the loop in trim tests this before calling.
    std::size_t start = end - 1;
    // A UTF-8 sequence is at most four bytes: step back over up to three continuation bytes.
    for (int i = 0; i < 3 && start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80; ++i)
        --start;
    std::size_t len = white_space_at(s, start);
    // The sequence found must end exactly at end, which rules out stray continuation bytes after a
    // shorter character. For the no-break space, bytes C2 A0 with end 2, start steps back from 1
    // to 0, the length is 2, and 0 + 2 == 2 accepts it.
    return start + len == end ? len : 0;
}

std::string_view trim_start(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t n = white_space_at(s, i);
        if (n == 0) break;
        i += n;
    }
    return s.substr(i);
}

// The result is a view into the same bytes as s, so it lives no longer than they do. Text of
// nothing but white space comes back empty from trim_start, and the loop from the end then does
// not run.
std::string_view trim(std::string_view s) {
    s = trim_start(s);
    std::size_t end = s.size();
    while (end > 0) {
        std::size_t n = white_space_before(s, end);
        if (n == 0) break;
        end -= n;
    }
    return s.substr(0, end);
}

// ---- Tokens ---------------------------------------------------------------------------------

enum class TokenKind : std::uint8_t { Text, Variable, Partial, If, ElseIf, Else, EndIf, For, Sep, EndFor };

// Passes from the lexical phase to the tree builder, which moves the contents out, so a token is
// spent once its node exists. The kind says which fields are filled: the builder dereferences
// variable unchecked for Variable, If, ElseIf and For, and classify_directive must therefore set
// it for all four.
struct TemplateToken {
    TokenKind kind = TokenKind::Text;
    std::string text;                           // Text
    std::optional<TemplateVariable> variable;   // Variable, If, ElseIf, For; Partial with a colon
    std::string name;                           // Partial
    std::optional<std::string> separator;       // Partial
    bool standalone = false;                    // control directives and partials
};

// Relies on the order of TokenKind: Text, Variable and Partial stand before If, and everything
// from If on is a control directive. A new kind has to be placed on the right side of If.
bool is_control(TokenKind k) { return k >= TokenKind::If; }

// ---- Variables ------------------------------------------------------------------------------

struct PipeName {
    std::string_view name;
    Pipe::Kind kind;
    // Read for Pipe::Block alone; in the other rows it has no effect.
    BlockAlignment alignment;
};

// Names are matched exactly, including case. "left", "right" and "center" share the kind Block and
// differ in alignment, and they are the names that go on to read a width and borders.
constexpr PipeName kPipeNames[] = {
    {"uppercase", Pipe::Uppercase, BlockAlignment::Left},
    {"lowercase", Pipe::Lowercase, BlockAlignment::Left},
    {"length", Pipe::Length, BlockAlignment::Left},
    {"reverse", Pipe::Reverse, BlockAlignment::Left},
    {"first", Pipe::First, BlockAlignment::Left},
    {"last", Pipe::Last, BlockAlignment::Left},
    {"rest", Pipe::Rest, BlockAlignment::Left},
    {"allbutlast", Pipe::AllButLast, BlockAlignment::Left},
    {"pairs", Pipe::Pairs, BlockAlignment::Left},
    {"alpha", Pipe::Alpha, BlockAlignment::Left},
    {"roman", Pipe::Roman, BlockAlignment::Left},
    {"chomp", Pipe::Chomp, BlockAlignment::Left},
    {"nowrap", Pipe::NoWrap, BlockAlignment::Left},
    {"left", Pipe::Block, BlockAlignment::Left},
    {"right", Pipe::Block, BlockAlignment::Right},
    {"center", Pipe::Block, BlockAlignment::Center},
};

// Words of a pipe piece: runs of non-white-space, or a double-quoted word running to the next
// double quote (or the end). Quotes open only at the start of a word; there are no escapes.
std::vector<std::string_view> split_pipe_words(std::string_view s) {
    // The words are views into s and must not outlive the template text. For example, left 20 "| "
    // " |" gives four words: left, 20, a bar with a space after it, and a bar with a space before
    // it.
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (true) {
        while (i < s.size()) {
            std::size_t n = white_space_at(s, i);
            if (n == 0) break;
            i += n;
        }
        if (i >= s.size()) break;
        if (s[i] == '"') {
            std::size_t close = s.find('"', i + 1);
            if (close == std::string_view::npos) {
                words.push_back(s.substr(i + 1));
                break;
            }
            // The quotes are dropped and the inside is kept as it is, white space included. A pair
            // of quotes with nothing between them yields an empty word, which still holds its
            // position in the list, so a left border can be left empty while a right one is given.
            words.push_back(s.substr(i + 1, close - i - 1));
            i = close + 1;
            continue;
        }
        std::size_t start = i;
        while (i < s.size() && white_space_at(s, i) == 0) ++i;
        // At least one byte long, because the skipping loop above stopped at a byte that starts no
        // white space. A quote inside such a word is an ordinary character.
        words.push_back(s.substr(start, i - start));
    }
    return words;
}

std::optional<std::uint64_t> parse_block_width(std::string_view word) {
    // One leading plus sign is accepted and removed here because from_chars does not take one. A
    // lone "+" is then empty and refused, and the digit test below refuses "-5".
    if (!word.empty() && word.front() == '+') word.remove_prefix(1);
    if (word.empty()) return std::nullopt;
    for (char c : word)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    // Catches a number too large for 64 bits: 18446744073709551616 is all digits but out of range,
    // so it gives nothing and parse_pipe reports a missing width.
    if (ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
    return value;
}

TemplateResult<Pipe> parse_pipe(std::string_view piece) {
    std::vector<std::string_view> words = split_pipe_words(trim(piece));
    // A piece without words, as after the slash in "name/", gives an empty name. That matches no
    // table entry and ends as an unknown pipe instead of being skipped.
    std::string_view name = words.empty() ? std::string_view() : words[0];
    const PipeName* found = nullptr;
    for (const PipeName& p : kPipeNames)
        if (p.name == name) found = &p;
    if (!found) return fail(std::string(kUnknownPipe) + std::string(name));
    Pipe pipe;
    pipe.kind = found->kind;
    // Words after the name of any other pipe are ignored, not reported.
    if (pipe.kind != Pipe::Block) return pipe;
    pipe.alignment = found->alignment;
    std::optional<std::uint64_t> width = words.size() > 1 ? parse_block_width(words[1]) : std::nullopt;
    if (!width) return fail(kBlockWidth);
    pipe.width = *width;
    // Both borders are optional and go by position: the third word is the left one, the fourth the
    // right one. Further words are ignored.
    if (words.size() > 2) pipe.left_border = std::string(words[2]);
    if (words.size() > 3) pipe.right_border = std::string(words[3]);
    return pipe;
}

// Splits "a.b/uppercase" into the path a, b and the pipe list uppercase. Everything before the
// first slash is path; with no slash, find gives npos and substr takes the whole text.
TemplateResult<TemplateVariable> parse_template_variable(std::string_view text) {
    TemplateVariable var;
    std::size_t slash = text.find('/');
    std::string_view path = trim(text.substr(0, slash));
    while (!path.empty()) {
        std::size_t dot = path.find('.');
        std::string_view segment = trim(path.substr(0, dot));
        // Empty segments are dropped, so "a..b" reads as "a.b", and a text with no segment at all
        // gives an empty path without an error.
        if (!segment.empty()) var.path.emplace_back(segment);
        if (dot == std::string_view::npos) break;
        path.remove_prefix(dot + 1);
    }
    // At the top of the loop, slash is the one in front of the next pipe. For "x/first/chomp" it
    // is 1, then 7, then npos, which cuts out "first" and "chomp" and ends the loop. Pipes are
    // kept in the order written, and the first bad one fails the whole variable.
    while (slash != std::string_view::npos) {
        std::size_t start = slash + 1;
        slash = text.find('/', start);
        std::string_view piece =
            text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        TemplateResult<Pipe> pipe = parse_pipe(piece);
        if (!pipe) return fail(pipe.error());
        var.pipes.push_back(std::move(pipe).value());
    }
    return var;
}

// ---- Directives -----------------------------------------------------------------------------

// The trimmed argument of "keyword(...)" or "keyword (...)", or nothing.
std::optional<std::string_view> strip_directive_keyword(std::string_view directive, std::string_view keyword) {
    // Expects a trimmed directive, since the closing parenthesis is looked for in its last byte. A
    // bare keyword has no argument and gives nothing.
    if (!directive.starts_with(keyword) || directive.size() <= keyword.size()) return std::nullopt;
    std::string_view rest = trim_start(directive.substr(keyword.size()));
    // The next byte after the keyword and any white space must be the parenthesis, so "iffy" does
    // not match "if" and is later read as a variable. The size test comes first because front()
    // needs a byte and size() - 2 would wrap.
    if (rest.size() < 2 || rest.front() != '(' || directive.back() != ')') return std::nullopt;
    return trim(rest.substr(1, rest.size() - 2));
}

struct PartialDirective {
    std::string name;
    std::optional<std::string> separator;
};

TemplateResult<PartialDirective> parse_partial_directive(std::string_view text) {
    text = trim(text);
    // The first "()" ends the name, so a separator may itself contain parentheses. With "row()[,
    // ]" the name is row and the separator is a comma and a space.
    std::size_t parens = text.find("()");
    if (parens == std::string_view::npos) return fail(kMalformedPartial);
    PartialDirective d;
    d.name = std::string(trim(text.substr(0, parens)));
    std::string_view rest = trim(text.substr(parens + 2));
    // No brackets leaves the separator unset, which stays distinct from "[]", a separator that is
    // present but empty.
    if (rest.empty()) return d;
    if (rest.size() < 2 || rest.front() != '[' || rest.back() != ']') return fail(kMalformedSeparator);
    // Taken as written between the outer brackets, without trimming, since white space is often
    // part of a separator.
    d.separator = std::string(rest.substr(1, rest.size() - 2));
    return d;
}

TemplateResult<TemplateToken> classify_directive(std::string_view raw) {
    std::string_view d = trim(raw);
    TemplateToken tok;
    // These words are directives only when they are the whole trimmed text. The order of tests in
    // this function decides what a text means: bare keywords, keywords with an argument, partials,
    // and a plain variable for whatever is left.
    if (d == "sep" || d == "else" || d == "endif" || d == "endfor") {
        tok.kind = d == "sep"     ? TokenKind::Sep
                   : d == "else"  ? TokenKind::Else
                   : d == "endif" ? TokenKind::EndIf
                                  : TokenKind::EndFor;
        return tok;
    }
    constexpr std::pair<std::string_view, TokenKind> keywords[] = {
        {"if", TokenKind::If}, {"elseif", TokenKind::ElseIf}, {"for", TokenKind::For}};
    for (const auto& [keyword, kind] : keywords) {
        if (std::optional<std::string_view> arg = strip_directive_keyword(d, keyword)) {
            TemplateResult<TemplateVariable> var = parse_template_variable(*arg);
            if (!var) return fail(var.error());
            tok.kind = kind;
            tok.variable = std::move(var).value();
            return tok;
        }
    }
    // The first colon splits variable from partial: "items:row()[, ]" applies the partial row to
    // the variable items. Without a colon, "()" is what marks a partial.
    std::size_t colon = d.find(':');
    if (colon != std::string_view::npos || d.find("()") != std::string_view::npos) {
        // The partial part is checked first so that its error wins over the variable's.
        TemplateResult<PartialDirective> partial =
            parse_partial_directive(colon == std::string_view::npos ? d : d.substr(colon + 1));
        if (!partial) return fail(partial.error());
        tok.kind = TokenKind::Partial;
        tok.name = std::move(partial.value().name);
        tok.separator = std::move(partial.value().separator);
        if (colon != std::string_view::npos) {
            TemplateResult<TemplateVariable> var = parse_template_variable(trim(d.substr(0, colon)));
            if (!var) return fail(var.error());
            tok.variable = std::move(var).value();
        }
        return tok;
    }
    TemplateResult<TemplateVariable> var = parse_template_variable(d);
    if (!var) return fail(var.error());
    tok.kind = TokenKind::Variable;
    tok.variable = std::move(var).value();
    return tok;
}

// ---- Lexical phase --------------------------------------------------------------------------

TemplateResult<std::vector<TemplateToken>> lex_template(std::string_view src) {
    std::vector<TemplateToken> tokens;
    // Gathers literal bytes, escaped dollars and the text on both sides of a comment until a
    // directive or the end. Text tokens are therefore not empty as lexed, and two of them do not
    // follow one another, which lets the stand-alone pass look just one token to either side.
    std::string pending;
    bool line_start = true;
    auto flush = [&] {
        if (pending.empty()) return;
        TemplateToken t;
        t.text = std::move(pending);
        pending.clear();
        tokens.push_back(std::move(t));
    };
    std::size_t i = 0;
    const std::size_t n = src.size();
    while (i < n) {
        char c = src[i];
        if (c != '$') {
            // Copy the whole run of literal bytes at once; only its last byte sets the flag.
            std::size_t next = src.find('$', i);
            if (next == std::string_view::npos) next = n;
            pending.append(src.substr(i, next - i));
            // The run holds at least one byte, because src[i] is not a dollar sign, so next - 1 is
            // a valid index.
            line_start = src[next - 1] == '\n';
            i = next;
            continue;
        }
        // Tested before the directive scan, so that a doubled dollar sign becomes one literal
        // dollar instead of opening an empty directive.
        if (i + 1 < n && src[i + 1] == '$') {
            pending += '$';
            line_start = false;
            i += 2;
            continue;
        }
        if (i + 2 < n && src[i + 1] == '-' && src[i + 2] == '-') {
            // With line_start set, "a\n$-- note\nb" becomes "a\nb"; after text, "a $-- note\nb"
            // becomes "a \nb". The flag is left as it is, so several comment lines in a row all
            // disappear. A comment without a line feed runs to the end of the template.
            std::size_t lf = src.find('\n', i + 3);
            if (lf == std::string_view::npos) {
                i = n;
                break;
            }
            // On a line of its own the comment takes its line feed; after text it leaves it.
            i = line_start ? lf + 1 : lf;
            continue;
        }
        // The text gathered so far has to become a token before the directive does, or the two
        // would change places.
        flush();
        bool in_quote = false;
        bool in_bracket = false;
        std::size_t j = i + 1;
        for (; j < n; ++j) {
            char d = src[j];
            if (d == '\n') return fail(kUnterminatedDirective);
            // Quotes and brackets hide each other's marks and the closing dollar, so "$row()[$]$"
            // is one directive whose separator is a dollar sign. Brackets do not nest: the first
            // closing one ends the group. A line feed is an error even inside either of them.
            if (!in_quote && d == '[') in_bracket = true;
            else if (!in_quote && d == ']') in_bracket = false;
            else if (!in_bracket && d == '"') in_quote = !in_quote;
            else if (d == '$' && !in_quote && !in_bracket) break;
        }
        if (j >= n) return fail(kUnterminatedDirective);
        TemplateResult<TemplateToken> tok = classify_directive(src.substr(i + 1, j - i - 1));
        if (!tok) return fail(tok.error());
        tokens.push_back(std::move(tok).value());
        line_start = false;
        i = j + 1;
    }
    flush();
    return tokens;
}

// ---- Stand-alone pass -----------------------------------------------------------------------

bool directive_line_rest_blank(const std::vector<TemplateToken>& tokens, std::size_t index) {
    // Nothing after the directive counts as a blank rest of line.
    if (index + 1 >= tokens.size()) return true;
    const TemplateToken& next = tokens[index + 1];
    if (next.kind != TokenKind::Text) return false;
    std::size_t lf = next.text.find('\n');
    if (lf != std::string::npos) return all_line_blank(std::string_view(next.text).substr(0, lf));
    // Text without a line feed reaches the end of the line only if it is the last token. Otherwise
    // another directive shares the line, as in "$if(a)$  $b$", and the first one does not stand
    // alone.
    return index + 2 == tokens.size() && all_line_blank(next.text);
}

bool partial_stands_alone(const std::vector<TemplateToken>& tokens, std::size_t i) {
    const TemplateToken& tok = tokens[i];
    // A partial applied to a variable keeps its line end in every case.
    if (tok.variable) return false;
    bool before = i == 0;
    if (!before && tokens[i - 1].kind == TokenKind::Text) {
        std::string_view prev = tokens[i - 1].text;
        // What matters is the text after the last line feed, which is the start of the partial's
        // line. If the text has no line feed, it must be the first token for that line to begin
        // with it.
        std::size_t lf = prev.rfind('\n');
        if (lf != std::string_view::npos) before = all_line_blank(prev.substr(lf + 1));
        else before = i - 1 == 0 && all_line_blank(prev);
    }
    // Unlike a control directive, a partial needs a real line feed directly after it: trailing
    // blanks, or the end of the template, keep it from standing alone.
    if (!before || i + 1 >= tokens.size()) return false;
    const TemplateToken& next = tokens[i + 1];
    return next.kind == TokenKind::Text && !next.text.empty() && next.text.front() == '\n';
}

void apply_standalone_rules(std::vector<TemplateToken>& tokens) {
    // Decide on the tokens as lexed, then cut.
    std::vector<bool> open;  // one entry per open if/for: did it stand alone?
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        TemplateToken& tok = tokens[i];
        switch (tok.kind) {
        case TokenKind::If:
        case TokenKind::For:
            // The opening directive decides for its whole block: when it shares its line with
            // content, the middle and closing directives below keep their line ends too.
            tok.standalone = directive_line_rest_blank(tokens, i);
            open.push_back(tok.standalone);
            break;
        case TokenKind::ElseIf:
        case TokenKind::Else:
        case TokenKind::Sep:
            tok.standalone = !open.empty() && open.back() && directive_line_rest_blank(tokens, i);
            break;
        case TokenKind::EndIf:
        case TokenKind::EndFor:
            // A closing directive with nothing open keeps standalone false. Whether "endif" really
            // closes an "if" is not checked here; the tree builder reports mismatches.
            if (!open.empty()) {
                bool opened_alone = open.back();
                open.pop_back();
                tok.standalone = opened_alone && directive_line_rest_blank(tokens, i);
            }
            break;
        case TokenKind::Partial:
            tok.standalone = partial_stands_alone(tokens, i);
            break;
        default:
            break;
        }
    }
    // Cutting while deciding would change the answers: in "$if(a)$\n$p()$\n$endif$" the line feed
    // that proves the partial starts its line is the same one the "if" takes away. The bound i + 1
    // < size() also copes with an empty token list.
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
        const TemplateToken& tok = tokens[i];
        TemplateToken& next = tokens[i + 1];
        if (!tok.standalone || next.kind != TokenKind::Text) continue;
        if (is_control(tok.kind)) {
            std::size_t lf = next.text.find('\n');
            // No line feed here means blank text at the end of the template, so all of it goes.
            // The emptied token stays in the list and becomes an empty text node.
            if (lf == std::string::npos) next.text.clear();
            else next.text.erase(0, lf + 1);
        } else if (tok.kind == TokenKind::Partial) {
            // partial_stands_alone has made sure that this byte is the line feed. Indentation
            // before the partial remains in the preceding text.
            next.text.erase(0, 1);
        }
    }
}

// ---- Tree building --------------------------------------------------------------------------

struct TokenCursor {
    // A reference, not a copy: all levels of the recursion share one cursor over the caller's
    // tokens, and pos moves forward only.
    std::vector<TemplateToken>& tokens;
    std::size_t pos = 0;
};

// Null at the end of the input. The pointer stays good after pos advances, because the vector is
// not resized while the tree is built.
TemplateToken* peek_template_token(TokenCursor& cur) {
    return cur.pos < cur.tokens.size() ? &cur.tokens[cur.pos] : nullptr;
}

// An empty result means success; a value is the error to return. On a mismatch the cursor stays
// where it was.
std::optional<TemplateError> expect_template_token(TokenCursor& cur, TokenKind kind, std::string_view keyword) {
    TemplateToken* tok = peek_template_token(cur);
    if (!tok || tok->kind != kind) return fail("expected `" + std::string(keyword) + "`");
    ++cur.pos;
    return std::nullopt;
}

TemplateResult<TemplateNodes> parse_template_nodes(TokenCursor& cur, std::size_t depth);

// Parses a nested body, refusing to open more blocks than the cap allows.
TemplateResult<TemplateNodes> parse_body(TokenCursor& cur, std::size_t depth) {
    // The depth counts the blocks already open, 0 at the top level. The body of the 200th nested
    // block is asked for at depth 199 and parsed at 200; a 201st is asked for at 200 and refused.
    if (depth >= kTemplateMaxNesting) return fail(kTooDeep);
    return parse_template_nodes(cur, depth + 1);
}

// Reads nodes until the input ends or a directive appears that it cannot start a node with. That
// directive is left unconsumed, and the caller must check what it is.
TemplateResult<TemplateNodes> parse_template_nodes(TokenCursor& cur, std::size_t depth) {
    TemplateNodes nodes;
    while (TemplateToken* tok = peek_template_token(cur)) {
        switch (tok->kind) {
        case TokenKind::Text:
            nodes.emplace_back(TemplateNode::Text{std::move(tok->text)});
            ++cur.pos;
            break;
        case TokenKind::Variable:
            nodes.emplace_back(TemplateNode::Variable{std::move(*tok->variable)});
            ++cur.pos;
            break;
        case TokenKind::Partial:
            nodes.emplace_back(TemplateNode::Partial{std::move(tok->name), std::move(tok->variable),
                                                     std::move(tok->separator), tok->standalone});
            ++cur.pos;
            break;
        case TokenKind::If: {
            TemplateNode::If node;
            TemplateVariable condition = std::move(*tok->variable);
            ++cur.pos;
            // One round per branch. "$if(a)$x$elseif(b)$y$else$z$endif$" gives the branches (a, x)
            // and (b, y) and the otherwise part z. Branches are siblings, so they all get the same
            // depth.
            while (true) {
                TemplateResult<TemplateNodes> body = parse_body(cur, depth);
                if (!body) return fail(body.error());
                node.branches.push_back(IfBranch{std::move(condition), std::move(body).value()});
                TemplateToken* next = peek_template_token(cur);
                if (next && next->kind == TokenKind::ElseIf) {
                    // Refills the condition that was moved into the previous branch, before the
                    // next round uses it.
                    condition = std::move(*next->variable);
                    ++cur.pos;
                    continue;
                }
                if (next && next->kind == TokenKind::Else) {
                    ++cur.pos;
                    TemplateResult<TemplateNodes> otherwise = parse_body(cur, depth);
                    if (!otherwise) return fail(otherwise.error());
                    node.otherwise = std::move(otherwise).value();
                    // After "else" nothing but "endif" may follow, so a second "else" or a late
                    // "elseif" fails here.
                    if (auto err = expect_template_token(cur, TokenKind::EndIf, "endif")) return *err;
                    break;
                }
                if (next && next->kind == TokenKind::EndIf) {
                    ++cur.pos;
                    break;
                }
                // Reached at the end of the input and also when a "sep" or "endfor" turns up
                // inside the "if".
                return fail(kUnterminatedIf);
            }
            nodes.emplace_back(std::move(node));
            break;
        }
        case TokenKind::For: {
            TemplateNode::For node;
            node.variable = std::move(*tok->variable);
            // A path of one segment gives the loop its binding: "for(item)" binds item, while
            // "for(a.b)" leaves the binding unset.
            if (node.variable.path.size() == 1) node.binding = node.variable.path[0];
            ++cur.pos;
            TemplateResult<TemplateNodes> body = parse_body(cur, depth);
            if (!body) return fail(body.error());
            node.body = std::move(body).value();
            TemplateToken* next = peek_template_token(cur);
            if (next && next->kind == TokenKind::Sep) {
                ++cur.pos;
                TemplateResult<TemplateNodes> separator = parse_body(cur, depth);
                if (!separator) return fail(separator.error());
                node.separator = std::move(separator).value();
                // A loop takes at most one separator body; a second "sep" is reported as a missing
                // "endfor".
                if (auto err = expect_template_token(cur, TokenKind::EndFor, "endfor")) return *err;
            } else if (next && next->kind == TokenKind::EndFor) {
                ++cur.pos;
            } else {
                return fail(kUnterminatedFor);
            }
            nodes.emplace_back(std::move(node));
            break;
        }
        default:
            // A middle or closing directive belongs to the enclosing construct.
            return nodes;
        }
    }
    return nodes;
}

}  // namespace

TemplateResult<Template> parse_template(std::string_view text) {
    TemplateResult<std::vector<TemplateToken>> lexed = lex_template(text);
    if (!lexed) return fail(lexed.error());
    // Refers into lexed, which must stay alive until the tree has been built from it.
    std::vector<TemplateToken>& tokens = lexed.value();
    // Has to come between the two phases: it needs the complete token list to see the neighbours
    // of a directive, and the tree builder moves the texts away.
    apply_standalone_rules(tokens);
    TokenCursor cur{tokens};
    TemplateResult<TemplateNodes> nodes = parse_template_nodes(cur, 0);
    if (!nodes) return fail(nodes.error());
    // At the top level the builder stops early just for a middle or closing directive that no open
    // block claims, so leftover tokens mean a stray one.
    if (cur.pos < tokens.size()) return fail(kUnexpectedControl);
    return Template{std::move(nodes).value()};
}

}  // namespace varne
