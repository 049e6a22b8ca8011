/*
 * Turns TeX math source into a tree of nodes, or refuses the formula as a whole. The source is
 * tokenized and its macros are expanded, a recursive-descent parser walks the token array, and a
 * last pass replaces \lVert ... \rVert pairs by delimiter nodes. Failure travels up as an empty
 * optional or false; optional arguments and \sqrt can rewind and go on. The parsing methods share
 * the position, the end of the current range and a work counter, while nesting depth is passed
 * down as an argument. A small script state beside each sequence records where the next subscript,
 * superscript or prime attaches.
 */
#include "varne-math/tex_math_parser.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "varne-core/unicode.h"
#include "varne-math/symbols.h"
#include "varne-math/tex_tokens.h"

namespace varne {

using unicode::append_utf8;
using unicode::decode_utf8;
using unicode::Decoded;
using unicode::is_white_space;
using unicode::trim_white_space;

namespace {

using Kind = MathTokenKind;
using Node = MathNodeKind;
using Pieces = std::vector<MathTextPiece>;

// Marks "no such token" in the index tables. As the largest size_t it also fails every `< end_`
// test, so a range check alone rejects it.
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// A chain of scripts nested in one another (x_a_b_c ...) grows the tree one level per script
// without a group around it; past this many levels the formula is refused, as deeper nesting of
// groups is.
constexpr std::size_t kMaxScriptPath = 64;

// Failed optional arguments and a \sqrt whose argument fails are read again, so nested ones could
// take time exponential in their depth. Every step of the parser counts against this many steps
// per token (plus a fixed allowance); past it the formula does not parse.
constexpr std::uint64_t kWorkPerToken = 32;
// A formula of 10 tokens may take 4096 + 32 * 10 = 4416 steps; the fixed part keeps very short
// formulas from running out early.
constexpr std::uint64_t kWorkAllowance = 4096;

// One link in a chain of nested scripts. A Path of these says how to get from a start node to the
// node that the next script of the same kind is nested on.
enum class Step : std::uint8_t { Sub, Sup };
using Path = std::vector<Step>;

// Returns the optional itself, so a caller can both test whether the slot is taken and fill it.
std::optional<MathList>& slot(MathNode& node, Step step) { return step == Step::Sub ? node.sub : node.sup; }

// Each step enters the named script and goes on from the last node of its list. No steps give the
// start node back; a null start, a missing script or an empty list gives null, which callers must
// test.
MathNode* walk(MathNode* node, const Step* steps, std::size_t count) {
    for (std::size_t i = 0; node && i < count; ++i) {
        auto& list = slot(*node, steps[i]);
        node = list && !list->empty() ? &list->back() : nullptr;
    }
    return node;
}

// The steps that lead into a script list made of nested script bases (the argument of ^_x).
Path script_path(const MathList& list) {
    Path path;
    const MathList* current = &list;
    while (current->size() == 1) {
        const MathNode& node = current->front();
        if (!node.kind.is<Node::ScriptBase>()) break;
        if (node.sub) {
            path.push_back(Step::Sub);
            current = &*node.sub;
        } else if (node.sup) {
            path.push_back(Step::Sup);
            current = &*node.sup;
        } else {
            break;
        }
    }
    return path;
}

// Where the next script of a sequence goes.
struct ScriptState {
    // The state describes the last node of a list, so it has to be reset whenever a new node
    // becomes the last one. `path` starts at that node, or in extra mode at the last node of extra
    // script `index`; `last` is empty until a script has been attached.
    bool extra_mode = false;  // the start node is the last node of extra script `index`
    std::size_t index = 0;
    Path path;
    bool after_group = false;
    std::optional<Step> last;

    void reset() {
        extra_mode = false;
        index = 0;
        path.clear();
        after_group = false;
        last.reset();
    }
};

// Gives null when the extra script is absent or empty, so that a stale index ends in a refused
// script rather than an access out of range.
MathNode* start_node(MathNode& base, const ScriptState& state) {
    if (!state.extra_mode) return &base;
    if (state.index >= base.extra_scripts.size()) return nullptr;
    auto& nodes = base.extra_scripts[state.index].nodes;
    return nodes.empty() ? nullptr : &nodes.back();
}

// Places a script in one of three ways. The first one on a fresh base fills its slot. One of the
// other kind than the last goes beside it, as in x_a^b, or becomes an extra script if that slot is
// taken. One of the same kind nests inside the last, so in x_a_b the b is the subscript of a.
// False means there is no place for it, and the formula fails.
bool attach_script(MathNode& base, ScriptState& state, Step kind, MathList script) {
    if (!state.last && !state.after_group && !slot(base, kind)) {
        Path inner = script_path(script);
        slot(base, kind) = std::move(script);
        // The path covers the new script and the chain inside it, so `last` is the innermost kind,
        // not necessarily `kind`: after x^_a it is Sub.
        state.path.assign(1, kind);
        state.path.insert(state.path.end(), inner.begin(), inner.end());
        state.last = state.path.back();
        return true;
    }
    const std::size_t n = state.path.size();
    bool rule_a = false;
    // A path of 64 or more steps leaves rule_a false whatever the kind, and the length check
    // further down then refuses the script.
    if (n <= 63) {
        if (!state.last || *state.last != kind) {
            rule_a = true;
        } else {
            MathNode* start = start_node(base, state);
            if (!start) return false;
            MathNode* end = walk(start, state.path.data(), n);
            // Primes do not take a nested superscript. In x'^a the last script is a prime of the
            // same kind, so the a is placed by the sibling rule and, the superscript slot being
            // full, becomes an extra script.
            rule_a = end && end->kind.is<Node::Primes>();
        }
    }
    if (rule_a) {
        if (!state.after_group && n > 0) {
            // One step fewer than the path leads to the node that owns the last script. In x_a^b
            // that is x, whose free superscript slot takes b.
            MathNode* reached = walk(start_node(base, state), state.path.data(), n - 1);
            if (!reached) return false;
            if (!slot(*reached, kind)) {
                slot(*reached, kind) = std::move(script);
                state.path.back() = kind;
                state.last = kind;
                return true;
            }
        }
        // Taken when the sibling slot is full, when the base is a finished group with scripts, or
        // when an extra script was just added. For x_a^b_c the c arrives here, since x already has
        // both scripts.
        base.extra_scripts.push_back(MathScript{std::move(script), kind == Step::Sup, state.after_group});
        state.extra_mode = true;
        state.index = base.extra_scripts.size() - 1;
        // From here the start node is the last node of the new extra script, so an empty path
        // already points at it and a following script of the same kind nests there. `after_group`
        // is left as it was.
        state.path.clear();
        state.last = kind;
        return true;
    }
    MathNode* start = start_node(base, state);
    MathNode* reached = start ? walk(start, state.path.data(), n) : nullptr;
    if (!reached || slot(*reached, kind)) return false;
    Path inner = script_path(script);
    // Counts the existing path, this script and the chain inside it. It is tested before anything
    // is moved into the tree.
    if (n + 1 + inner.size() > kMaxScriptPath) return false;
    slot(*reached, kind) = std::move(script);
    state.path.push_back(kind);
    state.path.insert(state.path.end(), inner.begin(), inner.end());
    state.last = state.path.back();
    return true;
}

MathNode primes_node(std::uint8_t count = 1) { return MathNode(Node::Primes{count}); }

// Stops at 255. The count is one byte wide, and a further increment would wrap it to zero primes.
void bump(std::uint8_t& count) {
    if (count < 255) ++count;
}

// The prime rule of \left ... \right bodies and environment cells.
void add_simple_prime(MathNode& node) {
    if (!node.extra_scripts.empty()) {
        MathScript& last = node.extra_scripts.back();
        if (last.is_superscript && !last.nodes.empty() && last.nodes.back().kind.is<Node::Primes>()) {
            bump(last.nodes.back().kind.as<Node::Primes>().count);
        } else {
            node.extra_scripts.push_back(MathScript{MathList{primes_node()}, true, false});
        }
    } else if (!node.sup) {
        node.sup = MathList{primes_node()};
    } else {
        node.extra_scripts.push_back(MathScript{MathList{primes_node()}, true, false});
    }
}

// Both halves of a pair map to the same value, because the side follows from whether the token
// came after \left or \right. A dot is the empty delimiter; nullopt means the token is no
// delimiter and \left or \right fails.
std::optional<MathDelimiter> left_right_delimiter(const MathToken& token) {
    if (token.kind == Kind::Character) {
        switch (token.ch) {
            case U'(': case U')': return MathDelimiter::Paren;
            case U'[': case U']': return MathDelimiter::Bracket;
            case U'|': return MathDelimiter::Bar;
            case U'<': case U'>': return MathDelimiter::Angle;
            case U'.': return MathDelimiter::None;
            default: return std::nullopt;
        }
    }
    if (token.kind != Kind::ControlSequence) return std::nullopt;
    // Token texts carry no backslash, so the entry "{" stands for \{ and "|" for \|.
    static constexpr std::pair<std::string_view, MathDelimiter> kNames[] = {
        {"{", MathDelimiter::Brace},         {"}", MathDelimiter::Brace},
        {"lbrace", MathDelimiter::Brace},    {"rbrace", MathDelimiter::Brace},
        {"|", MathDelimiter::DoubleBar},     {"lVert", MathDelimiter::DoubleBar},
        {"rVert", MathDelimiter::DoubleBar}, {"Vert", MathDelimiter::DoubleVert},
        {"lvert", MathDelimiter::Bar},       {"rvert", MathDelimiter::Bar},
        {"langle", MathDelimiter::Angle},    {"rangle", MathDelimiter::Angle},
        {"lfloor", MathDelimiter::Floor},    {"rfloor", MathDelimiter::Floor},
        {"lceil", MathDelimiter::Ceil},      {"rceil", MathDelimiter::Ceil},
        {"ulcorner", MathDelimiter::UpperLeftCorner}, {"urcorner", MathDelimiter::UpperRightCorner},
    };
    for (const auto& [name, delimiter] : kNames) {
        if (token.text == name) return delimiter;
    }
    return std::nullopt;
}

// The delimiter after \middle, with whether it opens.
std::optional<std::pair<MathDelimiter, bool>> middle_delimiter(const MathToken& token) {
    using D = MathDelimiter;
    // After \middle the position does not tell the side, so it is returned beside the delimiter.
    // The '|' and '.' characters count as opening.
    if (token.kind == Kind::Character) {
        switch (token.ch) {
            case U'(': return std::pair{D::Paren, true};
            case U')': return std::pair{D::Paren, false};
            case U'[': return std::pair{D::Bracket, true};
            case U']': return std::pair{D::Bracket, false};
            case U'|': return std::pair{D::Bar, true};
            case U'<': return std::pair{D::Angle, true};
            case U'>': return std::pair{D::Angle, false};
            case U'.': return std::pair{D::None, true};
            default: return std::nullopt;
        }
    }
    if (token.kind != Kind::ControlSequence) return std::nullopt;
    static constexpr std::pair<std::string_view, std::pair<D, bool>> kNames[] = {
        {"{", {D::Brace, true}},       {"}", {D::Brace, false}},      {"|", {D::DoubleBar, true}},
        {"vert", {D::Bar, true}},      {"Vert", {D::DoubleVert, true}}, {"lVert", {D::DoubleBar, true}},
        {"rVert", {D::DoubleBar, true}}, {"lvert", {D::Bar, true}},   {"rvert", {D::Bar, false}},
        {"lceil", {D::Ceil, true}},    {"rceil", {D::Ceil, false}},   {"lbrace", {D::Brace, true}},
        {"rbrace", {D::Brace, false}}, {"langle", {D::Angle, true}},  {"rangle", {D::Angle, false}},
        {"lfloor", {D::Floor, true}},  {"rfloor", {D::Floor, false}}, {"ulcorner", {D::UpperLeftCorner, true}},
        {"urcorner", {D::UpperRightCorner, false}},
    };
    for (const auto& [name, delimiter] : kNames) {
        if (token.text == name) return delimiter;
    }
    return std::nullopt;
}

bool name_in(std::string_view name, std::initializer_list<std::string_view> names) {
    for (std::string_view candidate : names) {
        if (name == candidate) return true;
    }
    return false;
}

// The l and r forms give the same percentage as the plain one, so the side is not kept in the
// tree. An empty result tells parse_command to try the other command families.
std::optional<std::uint16_t> sized_delimiter_percent(std::string_view name) {
    if (name_in(name, {"big", "bigl", "bigr"})) return 120;
    if (name_in(name, {"Big", "Bigl", "Bigr"})) return 180;
    if (name_in(name, {"bigg", "biggl", "biggr"})) return 240;
    if (name_in(name, {"Bigg", "Biggl", "Biggr"})) return 300;
    return std::nullopt;
}

bool is_accent_command(std::string_view name) {
    return name_in(name, {"bar", "hat", "vec", "dot", "ddot", "dddot", "ddddot", "tilde", "check", "breve",
                          "acute", "grave", "widehat", "widetilde", "mathring", "overline", "underline",
                          "overleftarrow", "overrightarrow", "underleftarrow", "underrightarrow",
                          "overleftrightarrow"});
}

bool is_text_command(std::string_view name) {
    return name_in(name, {"text", "mbox", "textrm", "textbf", "textit", "texttt", "textsf", "operatorname"});
}

// Fonts, spacing classes, boxes and strikes are handled together because each takes one argument.
// The name is stored in the FontStyle node, which is how a renderer tells them apart.
bool is_font_command(std::string_view name) {
    return name_in(name, {"bm", "pmb", "symbf", "boxed", "mathbb", "mathbf", "mathit", "mathrm", "mathsf",
                          "mathtt", "mathds", "mathup", "mathop", "cancel", "mathcal", "mathscr", "mathord",
                          "mathrel", "mathbin", "phantom", "xcancel", "bcancel", "mathfrak", "mathbfit",
                          "mathsfit", "mathsfup", "mathbfup", "mathopen", "mathbfcal", "mathbfscr",
                          "mathclose", "mathpunct", "overparen", "boldsymbol", "mathbfsfit", "mathbffrak",
                          "mathbfsfup", "underparen"});
}

bool is_sized_delimiter_command(std::string_view name) {
    return name_in(name, {"{", "}", "|", "vert", "Vert", "lVert", "rVert", "lvert", "rvert", "lceil", "rceil",
                          "lbrace", "rbrace", "langle", "rangle", "lfloor", "rfloor", "lbrack", "rbrack"});
}

// Letters are not in the set and digits arrive as Number tokens, so \big x and \big 2 both fail.
bool is_sized_delimiter_char(char32_t c) {
    switch (c) {
        case U'!': case U'(': case U')': case U'*': case U'+': case U',': case U'-': case U'.': case U'/':
        case U';': case U'<': case U'=': case U'>': case U'?': case U'@': case U'[': case U']': case U'|':
        case U'~': case U':':
            return true;
        default:
            return false;
    }
}

// What an environment name builds.
struct EnvironmentKind {
    // Chooses which node parse_environment builds at the end. Matrix and Array pass `code` on into
    // their node; Equation has no node of its own and ignores it.
    enum Result : std::uint8_t { Matrix, Array, Equation } result;
    std::uint8_t code;  // matrix delimiters or array kind
};

std::optional<EnvironmentKind> environment_kind(std::string_view name) {
    using E = EnvironmentKind;
    // The stars are part of the names, and \end must repeat them. Array code 3 does not appear
    // here because parse_substack uses it for its own rows. `smallmatrix` is built as an Array and
    // shares its code with `gather`.
    static constexpr std::pair<std::string_view, E> kNames[] = {
        {"matrix", {E::Matrix, 0}},     {"matrix*", {E::Matrix, 0}},     {"pmatrix", {E::Matrix, 1}},
        {"pmatrix*", {E::Matrix, 1}},   {"bmatrix", {E::Matrix, 2}},     {"bmatrix*", {E::Matrix, 2}},
        {"Bmatrix", {E::Matrix, 3}},    {"Bmatrix*", {E::Matrix, 3}},    {"vmatrix", {E::Matrix, 4}},
        {"vmatrix*", {E::Matrix, 4}},   {"Vmatrix", {E::Matrix, 5}},     {"Vmatrix*", {E::Matrix, 5}},
        {"align", {E::Array, 0}},       {"align*", {E::Array, 0}},       {"aligned", {E::Array, 0}},
        {"aligned*", {E::Array, 0}},    {"split", {E::Array, 0}},        {"alignat", {E::Array, 0}},
        {"alignat*", {E::Array, 0}},    {"alignedat", {E::Array, 0}},    {"alignedat*", {E::Array, 0}},
        {"array", {E::Array, 1}},       {"cases", {E::Array, 2}},        {"cases*", {E::Array, 2}},
        {"gather", {E::Array, 4}},      {"gather*", {E::Array, 4}},      {"gathered", {E::Array, 4}},
        {"multline", {E::Array, 4}},    {"multline*", {E::Array, 4}},    {"multlined", {E::Array, 4}},
        {"multlined*", {E::Array, 4}},  {"smallmatrix", {E::Array, 4}},  {"smallmatrix*", {E::Array, 4}},
        {"eqnarray", {E::Array, 5}},    {"eqnarray*", {E::Array, 5}},    {"flalign", {E::Array, 6}},
        {"flalign*", {E::Array, 6}},    {"flaligned", {E::Array, 6}},    {"flaligned*", {E::Array, 6}},
        {"equation", {E::Equation, 0}}, {"equation*", {E::Equation, 0}},
    };
    for (const auto& [candidate, kind] : kNames) {
        if (name == candidate) return kind;
    }
    return std::nullopt;
}

// Typographic ligatures of text inside math: runs of hyphens become dashes, pairs of apostrophes
// and backticks become double quotes.
std::string apply_text_ligatures(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        // Copying byte by byte keeps UTF-8 intact, since the bytes of a multi-byte character are
        // all 0x80 or above and cannot match these three.
        if (c != '-' && c != '\'' && c != '`') {
            out += c;
            ++i;
            continue;
        }
        std::size_t run = 0;
        while (i < text.size() && text[i] == c) {
            ++run;
            ++i;
        }
        if (c == '-') {
            // Each three hyphens give an em dash, and the remainder gives a hyphen or an en dash:
            // five hyphens become one em dash and one en dash.
            for (std::size_t k = 0; k < run / 3; ++k) out += "\u2014";
            if (run % 3 == 1) out += '-';
            if (run % 3 == 2) out += "\u2013";
        } else {
            const std::string_view pair = c == '\'' ? "\u201D" : "\u201C";
            // Quotes pair up from the left and an odd one stays single: three apostrophes give a
            // double closing quote followed by a single one.
            for (std::size_t k = 0; k < run / 2; ++k) out += pair;
            if (run % 2 == 1) out += c == '\'' ? "\u2019" : "\u2018";
        }
    }
    return out;
}

// An accent command of text mode: its combining mark and the ASCII letters it has a precomposed
// (or, for the cedilla on o and O, a combined) form for.
struct TextAccent {
    // Written without the backslash, as token texts are. `bases` decides in text_accent whether
    // the mark is applied to a letter at all.
    std::string_view command;
    char32_t mark;
    std::string_view bases;
};

constexpr TextAccent kTextAccents[] = {
    {"\"", 0x0308, "aeiouAEIOU"},
    {"=", 0x0304, "aeiouAEIOU"},
    {".", 0x0307, "cegzCEGIZ"},
    {"'", 0x0301, "aceilnorsuyzACEILNORSUYZ"},
    {"^", 0x0302, "aceghijosuwyACEGHIJOSUWY"},
    {"v", 0x030C, "acdeghijklnorstuzACDEGHIKLNORSTUZ"},
    {"c", 0x0327, "cehostCEHOST"},
    {"~", 0x0303, "ainouAINOU"},
    {"`", 0x0300, "aeiouAEIOU"},
    {"u", 0x0306, "aegiouAEGIOU"},
};

const TextAccent* find_text_accent(std::string_view command) {
    for (const auto& accent : kTextAccents) {
        if (accent.command == command) return &accent;
    }
    return nullptr;
}

// The base letter with the accent's mark, composed where Unicode has one character for it.
std::string compose_accent(char base, char32_t mark) {
    std::string decomposed(1, base);
    append_utf8(decomposed, mark);
    utf8proc_uint8_t* composed = nullptr;
    const utf8proc_ssize_t length =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(decomposed.data()),
                     static_cast<utf8proc_ssize_t>(decomposed.size()), &composed,
                     static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
    // The library allocates the result, so it is copied out here before the free below. The length
    // is passed because no terminator was asked for; on an error the pointer is still null, which
    // std::free accepts.
    std::string out = length > 0 ? std::string(reinterpret_cast<const char*>(composed),
                                               static_cast<std::size_t>(length))
                                 : decomposed;
    std::free(composed);
    return out;
}

std::string_view text_letter(std::string_view name) {
    static constexpr std::pair<std::string_view, std::string_view> kLetters[] = {
        {"oe", "\u0153"}, {"OE", "\u0152"}, {"ae", "\u00E6"}, {"AE", "\u00C6"}, {"ss", "\u00DF"},
        {"aa", "\u00E5"}, {"AA", "\u00C5"}, {"o", "\u00F8"},  {"O", "\u00D8"},  {"l", "\u0142"},
        {"L", "\u0141"},
    };
    for (const auto& [candidate, letter] : kLetters) {
        if (name == candidate) return letter;
    }
    // An empty view means no such letter, which is what text_command tests before it tries the
    // accents.
    return {};
}

// Parses one token array once. It keeps a reference to the tokens, which must outlive it. A method
// that fails generally leaves the position where it stopped, so a caller that wants to go on must
// restore it, as the optional argument and \sqrt do.
class Parser {
public:
    // Pairs the braces and indexes the ']' characters in advance, so that skipping a group or
    // finding the next bracket is a single lookup. An unclosed '{' keeps kNone, and a stray '}' is
    // passed over here and refused later by parse_sequence.
    explicit Parser(const MathTokens& tokens) : tokens_(tokens), end_(tokens.size()) {
        close_.assign(tokens.size(), kNone);
        // One entry more than there are tokens, so that the backward loop can read `i + 1` at the
        // last token and find kNone there.
        next_bracket_.assign(tokens.size() + 1, kNone);
        std::vector<std::size_t> open;
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            if (tokens[i].kind == Kind::BeginGroup) {
                open.push_back(i);
            } else if (tokens[i].kind == Kind::EndGroup && !open.empty()) {
                close_[open.back()] = i;
                open.pop_back();
            }
        }
        // Runs from the end so each entry can take over its right neighbour's answer. For the
        // tokens a ] b ] the entries are 1, 1, 3, 3 and kNone.
        for (std::size_t i = tokens.size(); i-- > 0;) {
            next_bracket_[i] = tokens[i].is_char(U']') ? i : next_bracket_[i + 1];
        }
        work_limit_ = kWorkAllowance + kWorkPerToken * tokens.size();
    }

    std::optional<MathList> parse_formula() {
        auto nodes = parse_sequence(0, false);
        // A failure from running out of steps can be swallowed by an optional argument that
        // rewinds, so the flag is checked as well as the result.
        if (!nodes || exhausted_ || pos_ != end_) return std::nullopt;
        return nodes;
    }

private:
    const MathTokens& tokens_;
    std::size_t pos_ = 0;
    // Exclusive end of the range being parsed, not of the array: math inside text narrows it for a
    // while. Lookahead has to compare with this rather than with the token count.
    std::size_t end_;
    std::vector<std::size_t> close_;
    std::vector<std::size_t> next_bracket_;
    std::uint64_t work_ = 0;
    std::uint64_t work_limit_ = 0;
    // Once set it is not cleared, so every later step fails and the recursion unwinds quickly.
    bool exhausted_ = false;

    bool at_end() const { return pos_ >= end_; }
    const MathToken& peek() const { return tokens_[pos_]; }
    bool peek_is(Kind kind) const { return !at_end() && peek().kind == kind; }
    bool peek_char(char32_t c) const { return !at_end() && peek().is_char(c); }
    bool peek_command(std::string_view name) const { return !at_end() && peek().is_command(name); }
    void skip_spaces() {
        while (peek_is(Kind::Space)) ++pos_;
    }
    // One step of work; false once the parse has used up its allowance.
    bool step() {
        if (++work_ > work_limit_) exhausted_ = true;
        return !exhausted_;
    }
    // The first ']' character at or after `from` within the current range.
    std::size_t bracket_after(std::size_t from) const {
        // A bracket at or past the end of the range belongs to what follows the embedded math, and
        // counts as not found.
        const std::size_t found = from < tokens_.size() ? next_bracket_[from] : kNone;
        return found < end_ ? found : kNone;
    }

    static void push_pending(MathList& list, std::string_view pending) {
        // `pending` is the rest of a number whose leading digits served as arguments. After
        // \frac123 it is "3", and it becomes a Number node of its own behind the fraction.
        if (!pending.empty()) list.push_back(MathNode(Node::Number{std::string(pending)}));
    }

    // --- Sequences ---

    std::optional<MathList> parse_sequence(int depth, bool in_group) {
        // Every nested group, argument and script passes a larger depth down, so this check bounds
        // both the recursion and the height of the tree.
        if (depth > kMathMaxDepth) return std::nullopt;
        MathList list;
        ScriptState state;
        for (;;) {
            if (!step()) return std::nullopt;
            if (at_end()) {
                // A group must be ended by its '}'. A whole formula and math inside text are ended
                // by the range instead.
                if (in_group) return std::nullopt;
                return list;
            }
            const MathToken& token = peek();
            switch (token.kind) {
                case Kind::EndGroup:
                    // A '}' with no group open refuses the formula.
                    if (!in_group) return std::nullopt;
                    ++pos_;
                    return list;
                case Kind::Space:
                    // The script state is left alone, so in "x _a" the subscript still belongs to
                    // x.
                    ++pos_;
                    continue;
                case Kind::Subscript:
                case Kind::Superscript: {
                    ++pos_;
                    // A script that goes into a chain of scripts (x_a_b ...) sits as deep in the
                    // tree as the chain is long, and counts so against the depth limit.
                    auto script = parse_script_argument(depth + 1 + static_cast<int>(state.path.size()));
                    if (!script) return std::nullopt;
                    // A script with nothing before it gets a ScriptBase as an empty base, because
                    // scripts are stored on nodes. The state is reset since it now describes that
                    // new node.
                    if (list.empty()) {
                        list.push_back(MathNode(Node::ScriptBase{}));
                        state.reset();
                    }
                    const Step kind = token.kind == Kind::Subscript ? Step::Sub : Step::Sup;
                    if (!attach_script(list.back(), state, kind, std::move(*script))) return std::nullopt;
                    continue;
                }
                case Kind::BeginGroup: {
                    ++pos_;
                    auto group = parse_sequence(depth + 1, true);
                    if (!group) return std::nullopt;
                    // The nodes of a group are spliced into the list without a wrapper, so in
                    // {ab}^2 the superscript lands on b.
                    append_group(list, std::move(*group));
                    set_after_group(list, state);
                    continue;
                }
                default:
                    break;
            }
            if (token.is_char(U'\'')) {
                ++pos_;
                if (!add_sequence_prime(list, state)) return std::nullopt;
                continue;
            }
            if (token.kind == Kind::ControlSequence) {
                const std::string_view name = token.text;
                if (name == "limits" || name == "nolimits") {
                    ++pos_;
                    // \limits changes the node before it, so it is refused at the start of a
                    // sequence. The script state is kept, which lets scripts stand on either side
                    // of the command.
                    if (list.empty()) return std::nullopt;
                    list.back().limits = name == "limits" ? MathLimits::Limits : MathLimits::NoLimits;
                    continue;
                }
                // The style commands are dropped without a trace in the tree. \nonumber is dropped
                // outside braces; inside a group it goes on to parse_atom and becomes a Command
                // node.
                if ((name == "nonumber" && !in_group) ||
                    name_in(name, {"displaystyle", "textstyle", "scriptstyle", "scriptscriptstyle"})) {
                    ++pos_;
                    continue;
                }
                if ((name == "tag" || name == "label") && !in_group) {
                    ++pos_;
                    std::optional<std::string> text;
                    if (!read_label_text(text)) return std::nullopt;
                    // The text of \tag is read and discarded, while \label leaves a node if its
                    // text is not empty.
                    if (name == "label" && text) list.push_back(MathNode(Node::Label{std::move(*text)}));
                    continue;
                }
                if (name == "color") {
                    ++pos_;
                    std::string_view pending;
                    // The colour argument is parsed and thrown away, and what follows stays in
                    // this sequence uncoloured. If the argument was the first digit of a longer
                    // number, the other digits are kept and become the new last node, hence the
                    // reset.
                    if (!parse_argument(depth, pending)) return std::nullopt;
                    if (!pending.empty()) {
                        push_pending(list, pending);
                        state.reset();
                    }
                    continue;
                }
                if (name == "choose" || name == "brace" || name == "brack") {
                    ++pos_;
                    // All that was read so far is the top and the rest of the sequence is the
                    // bottom, so {n \choose k} gives n over k. The inner call gets the same
                    // `in_group` and therefore consumes the closing '}' itself, which is why this
                    // one returns at once.
                    auto bottom = parse_sequence(depth + 1, in_group);
                    if (!bottom) return std::nullopt;
                    // The same codes as in parse_genfrac: 0 for parentheses, 1 for braces, 2 for
                    // brackets.
                    const std::uint8_t delimiters = name == "choose" ? 0 : name == "brace" ? 1 : 2;
                    MathList result;
                    result.push_back(MathNode(Node::Binomial{std::move(list), std::move(*bottom), delimiters}));
                    return result;
                }
                if (name == "begin") {
                    ++pos_;
                    auto nodes = parse_environment(depth);
                    if (!nodes) return std::nullopt;
                    // An environment in a sequence is spliced in like a group; parse_command wraps
                    // it in a Group because it must return a single node.
                    for (auto& node : *nodes) list.push_back(std::move(node));
                    set_after_group(list, state);
                    continue;
                }
                if (name == "DeclareMathOperator") {
                    ++pos_;
                    if (peek_char(U'*')) ++pos_;
                    // The definition is skipped, not recorded: the two braced arguments are jumped
                    // over through the table of matching braces. A group that closes beyond the
                    // current range fails.
                    for (int k = 0; k < 2; ++k) {
                        skip_spaces();
                        if (!peek_is(Kind::BeginGroup)) return std::nullopt;
                        const std::size_t close = close_[pos_];
                        if (close == kNone || close >= end_) return std::nullopt;
                        pos_ = close + 1;
                    }
                    continue;
                }
                if (name == "not") {
                    // Looks ahead without moving the position, so that anything but a number falls
                    // through to parse_command. A number is handled here because it can give two
                    // nodes: \not12 becomes a negated 1 followed by the number 2.
                    std::size_t next = pos_ + 1;
                    while (next < end_ && tokens_[next].kind == Kind::Space) ++next;
                    if (next < end_ && tokens_[next].kind == Kind::Number) {
                        const std::string_view digits = tokens_[next].text;
                        pos_ = next + 1;
                        list.push_back(MathNode(Node::NotSymbol{std::string(digits.substr(0, 1))}));
                        push_pending(list, digits.substr(1));
                        state.reset();
                        continue;
                    }
                }
            }
            std::string_view pending;
            auto atom = parse_atom(depth, pending);
            if (!atom) return std::nullopt;
            list.push_back(std::move(*atom));
            push_pending(list, pending);
            // The atom or its leftover digits are now the last node, so the old path no longer
            // applies and the next script starts afresh.
            state.reset();
        }
    }

    static void append_group(MathList& list, MathList group) {
        // An empty group leaves a node behind, which gives a following script something to attach
        // to, as in {}^2.
        if (group.empty()) {
            list.push_back(MathNode(Node::EmptyGroup{}));
        } else {
            for (auto& node : group) list.push_back(std::move(node));
        }
    }

    static void set_after_group(const MathList& list, ScriptState& state) {
        state.reset();
        // If the group ended in a node that already has scripts, later ones must not mix with
        // them: in {x_a}^b the b becomes an extra script though the superscript slot of x is free.
        state.after_group = !list.empty() && list.back().has_scripts();
    }

    // A prime written in a sequence, attached to what the script state points at.
    bool add_sequence_prime(MathList& list, ScriptState& state) {
        if (list.empty()) {
            // A prime with nothing before it becomes a node of its own.
            list.push_back(primes_node());
            state.reset();
            return true;
        }
        MathNode& base = list.back();
        auto attach = [&] { return attach_script(base, state, Step::Sup, MathList{primes_node()}); };
        auto increment_or_attach = [&] {
            // A run of primes shares one node: the second prime of f'' finds the first at the end
            // of the path and raises its count to 2. When the path does not end in primes, the
            // mark is attached as a new superscript.
            if (state.last == Step::Sup) {
                MathNode* start = start_node(base, state);
                MathNode* end = start ? walk(start, state.path.data(), state.path.size()) : nullptr;
                if (end && end->kind.is<Node::Primes>()) {
                    bump(end->kind.as<Node::Primes>().count);
                    return true;
                }
            }
            return attach();
        };
        auto append_new = [&] {
            list.push_back(primes_node());
            state.reset();
            return true;
        };
        // Covers primes that stand as a base of their own, so '' at the start of a formula is one
        // node with a count of 2.
        if (base.kind.is<Node::Primes>() && !state.last) {
            bump(base.kind.as<Node::Primes>().count);
            return true;
        }
        if (state.extra_mode || state.after_group) return increment_or_attach();
        if (!state.last) return attach();
        MathNode* reached = walk(&base, state.path.data(), state.path.size());
        if (!reached || reached->kind.is<Node::Primes>()) return increment_or_attach();
        // With both slots filled, as in f_a^b', the prime becomes a separate node after f instead
        // of an extra script.
        if (state.path.size() == 1 && base.sub && base.sup) return append_new();
        // After a superscript the prime belongs to what that superscript holds: in f^a' it is
        // placed on the a. If that node already has a superscript, the prime becomes a separate
        // node.
        if (*state.last == Step::Sup) return reached->sup ? append_new() : attach();
        // After a subscript the prime goes to the node that owns it, one step back on the path:
        // f_a' gives f both a subscript and a prime.
        MathNode* parent = walk(&base, state.path.data(), state.path.size() - 1);
        return parent && !parent->sup ? attach() : append_new();
    }

    // The argument of _ or ^.
    std::optional<MathList> parse_script_argument(int depth) {
        if (depth > kMathMaxDepth) return std::nullopt;
        skip_spaces();
        if (at_end()) return std::nullopt;
        const MathToken& token = peek();
        if (token.kind == Kind::Subscript || token.kind == Kind::Superscript) {
            ++pos_;
            auto inner = parse_script_argument(depth + 1);
            if (!inner) return std::nullopt;
            // A script mark directly after another, as in x^_a, makes an empty base that carries
            // the inner script. script_path later recognises this shape.
            MathNode base(Node::ScriptBase{});
            (token.kind == Kind::Subscript ? base.sub : base.sup) = std::move(*inner);
            MathList list;
            list.push_back(std::move(base));
            return list;
        }
        if (token.kind == Kind::BeginGroup) {
            ++pos_;
            auto group = parse_sequence(depth + 1, true);
            if (!group) return std::nullopt;
            MathList list;
            // The returned list must not be empty, since walk and start_node treat an empty script
            // as a place where nothing can attach.
            if (group->empty()) {
                list.push_back(MathNode(Node::EmptyGroup{}));
            } else if (group->size() == 1 && group->front().kind.is<Node::Primes>() &&
                       !group->front().has_scripts() && group->front().limits == MathLimits::Default) {
                // A lone prime in braces is wrapped, so the tests for a Primes node at the end of
                // a path do not match it: the prime after x^{'} is then not added to its count.
                list.push_back(MathNode(Node::Group{std::move(*group)}));
            } else {
                return group;
            }
            return list;
        }
        std::string_view pending;
        auto atom = parse_atom(depth, pending);
        if (!atom) return std::nullopt;
        MathList list;
        list.push_back(std::move(*atom));
        // Digits left over by a command stay in the script: x^\frac123 puts both the fraction 1/2
        // and the number 3 in it.
        push_pending(list, pending);
        return list;
    }

    // \tag and \label: the braced text, or none. False when the braces hold a group or are not
    // closed.
    bool read_label_text(std::optional<std::string>& text) {
        skip_spaces();
        if (peek_char(U'*')) {
            ++pos_;
            skip_spaces();
        }
        // Without braces the command counts as having no text and parsing goes on; `text` stays
        // unset.
        if (!peek_is(Kind::BeginGroup)) return true;
        ++pos_;
        std::string out;
        for (;;) {
            if (at_end()) return false;
            const MathToken& token = tokens_[pos_++];
            switch (token.kind) {
                case Kind::EndGroup:
                    // Empty braces also leave `text` unset, so no Label node is made for them.
                    if (!out.empty()) text = std::move(out);
                    return true;
                case Kind::Character: append_utf8(out, token.ch); break;
                case Kind::Number: out += token.text; break;
                case Kind::Subscript: out += '_'; break;
                case Kind::Superscript: out += '^'; break;
                case Kind::Space: out += ' '; break;
                case Kind::ControlSequence:
                    // Tokens hold command names without their backslash, so it is put back to keep
                    // the label as it was written.
                    out += '\\';
                    out += token.text;
                    break;
                default: return false;
            }
        }
    }

    // --- \left ... \right ---

    std::optional<MathNode> parse_left_right(int depth) {
        if (depth > kMathMaxDepth) return std::nullopt;
        // Moves past the delimiter only if it is a supported one. After both \left and \right a
        // failure here ends the whole construct.
        auto read_delimiter = [&]() -> std::optional<MathDelimiter> {
            skip_spaces();
            if (at_end()) return std::nullopt;
            auto delimiter = left_right_delimiter(peek());
            if (delimiter) ++pos_;
            return delimiter;
        };
        const auto open = read_delimiter();
        if (!open) return std::nullopt;
        MathList body;
        for (;;) {
            // Reaching the end of the range before \right refuses the construct. Counting a step
            // for each token also charges spaces and scripts that build no atom.
            if (!step() || at_end()) return std::nullopt;
            const MathToken& token = peek();
            // Must be tested before the atoms, because parse_atom would turn \right into an
            // ordinary Command node and the body would run on.
            if (token.is_command("right")) {
                ++pos_;
                const auto close = read_delimiter();
                if (!close) return std::nullopt;
                return MathNode(Node::LeftRight{std::move(body), *open, *close});
            }
            if (token.is_command("middle")) {
                ++pos_;
                skip_spaces();
                if (at_end()) return std::nullopt;
                const auto middle = middle_delimiter(peek());
                if (!middle) return std::nullopt;
                ++pos_;
                // The node takes the side first and the delimiter second, the reverse of the
                // returned pair.
                body.push_back(MathNode(Node::Delimiter{middle->second, middle->first}));
                continue;
            }
            if (token.is_char(U'\'')) {
                ++pos_;
                if (body.empty()) return std::nullopt;
                add_simple_prime(body.back());
                continue;
            }
            switch (token.kind) {
                case Kind::ControlSequence:
                case Kind::Number:
                case Kind::Character: {
                    std::string_view pending;
                    auto atom = parse_atom(depth + 1, pending);
                    if (!atom) return std::nullopt;
                    body.push_back(std::move(*atom));
                    push_pending(body, pending);
                    break;
                }
                case Kind::BeginGroup: {
                    ++pos_;
                    auto group = parse_sequence(depth + 1, true);
                    if (!group) return std::nullopt;
                    // Spliced in as in a sequence, so a script after the group attaches to its
                    // last node.
                    append_group(body, std::move(*group));
                    break;
                }
                case Kind::Subscript:
                case Kind::Superscript: {
                    ++pos_;
                    if (body.empty()) return std::nullopt;
                    auto script = parse_script_argument(depth + 1);
                    if (!script) return std::nullopt;
                    auto& target = token.kind == Kind::Subscript ? body.back().sub : body.back().sup;
                    // No ScriptState is kept here: each node takes one subscript and one
                    // superscript. So \left(x_a_b\right) is refused, while x_a_b in a plain
                    // sequence nests.
                    if (target) return std::nullopt;
                    target = std::move(*script);
                    break;
                }
                case Kind::Space:
                    ++pos_;
                    break;
                default:
                    return std::nullopt;
            }
        }
    }

    // --- Atoms and arguments ---

    std::optional<MathList> parse_argument(int depth, std::string_view& pending) {
        if (depth > kMathMaxDepth) return std::nullopt;
        MathList list;
        // Digits left over from the previous argument come before any new token, one for each
        // argument. In \frac12 the numerator takes 1 from the token and the denominator finds 2
        // here.
        if (!pending.empty()) {
            list.push_back(MathNode(Node::Number{std::string(pending.substr(0, 1))}));
            pending.remove_prefix(1);
            return list;
        }
        skip_spaces();
        if (at_end()) return std::nullopt;
        const MathToken& token = peek();
        switch (token.kind) {
            case Kind::ControlSequence:
            case Kind::Character: {
                std::string_view inner;
                auto atom = parse_atom(depth + 1, inner);
                if (!atom) return std::nullopt;
                list.push_back(std::move(*atom));
                // A command used as an argument has leftovers of its own, and they stay inside
                // this argument: \sqrt\frac123 puts the fraction and the 3 under the root.
                push_pending(list, inner);
                return list;
            }
            case Kind::Number:
                ++pos_;
                // Without braces an argument is a single digit; the rest of the number goes back
                // to the caller through `pending`.
                list.push_back(MathNode(Node::Number{std::string(token.text.substr(0, 1))}));
                pending = token.text.substr(1);
                return list;
            case Kind::BeginGroup:
                ++pos_;
                return parse_sequence(depth + 1, true);
            // An argument cannot begin with a script mark or a closing brace. \sqrt relies on this
            // failure to fall back to a bare sign.
            default:
                return std::nullopt;
        }
    }

    // An optional [...] argument; none leaves the position at the '['.
    std::optional<MathList> parse_optional_argument(int depth) {
        skip_spaces();
        if (!peek_char(U'[')) return std::nullopt;
        const std::size_t start = pos_;
        ++pos_;
        MathList list;
        for (;;) {
            if (at_end() || exhausted_) break;
            if (peek_char(U']')) {
                ++pos_;
                return list;
            }
            std::string_view pending;
            auto atom = parse_atom(depth + 1, pending);
            if (!atom) break;
            list.push_back(std::move(*atom));
            push_pending(list, pending);
        }
        // The rewind lets the '[' be read again as an ordinary character. For \sqrt[x with no ']'
        // the radicand becomes the '[' itself and x follows the root.
        pos_ = start;
        return std::nullopt;
    }

    // Reads exactly one node. Spaces, script marks and '}' are refused, so callers deal with those
    // tokens themselves before calling. `pending` receives digits that a command did not use, and
    // the caller must put them after the atom.
    std::optional<MathNode> parse_atom(int depth, std::string_view& pending) {
        if (depth > kMathMaxDepth || at_end() || !step()) return std::nullopt;
        const MathToken& token = peek();
        switch (token.kind) {
            case Kind::Character:
                // These characters have no meaning as math atoms here, and meeting one makes the
                // atom fail.
                if (token.ch == U'"' || token.ch == U'$' || token.ch == U'\\' || token.ch == U'`') {
                    return std::nullopt;
                }
                ++pos_;
                // Joined only when the '=' is the very next token; with a space between them the
                // two stay separate characters.
                if (token.ch == U':' && peek_char(U'=')) {
                    ++pos_;
                    return MathNode(Node::ColonEquals{});
                }
                return MathNode(Node::Char{token.ch});
            case Kind::Number:
                ++pos_;
                return MathNode(Node::Number{std::string(token.text)});
            case Kind::BeginGroup: {
                ++pos_;
                auto group = parse_sequence(depth + 1, true);
                if (!group) return std::nullopt;
                // Reached from [...] arguments and \substack rows, which do not treat braces
                // themselves. The group stays a node here instead of being spliced, as one atom
                // must be one node.
                return MathNode(Node::Group{std::move(*group)});
            }
            case Kind::ControlSequence:
                ++pos_;
                return parse_command(token.text, depth, pending);
            default:
                return std::nullopt;
        }
    }

    // The control sequence `name`, already consumed, with its arguments.
    std::optional<MathNode> parse_command(std::string_view name, int depth, std::string_view& pending) {
        // Successive calls share `pending`, which is how several arguments can be cut from one
        // number token.
        auto argument = [&]() { return parse_argument(depth, pending); };
        if (const auto percent = sized_delimiter_percent(name)) {
            auto delimiter = parse_sized_delimiter();
            if (!delimiter) return std::nullopt;
            return MathNode(Node::SizedDelimiter{Box<MathNode>(std::move(*delimiter)), *percent});
        }
        if (is_accent_command(name)) {
            auto body = argument();
            if (!body) return std::nullopt;
            return MathNode(Node::Accent{std::string(name), std::move(*body)});
        }
        if (is_text_command(name)) {
            std::string command(name);
            const bool is_operator = name == "operatorname";
            if (is_operator && peek_char(U'*')) {
                ++pos_;
                // The star is kept in the stored command name, as the node has no separate flag
                // for it.
                command += '*';
            }
            auto pieces = parse_text(is_operator, depth + 1);
            if (!pieces) return std::nullopt;
            return MathNode(Node::Text{std::move(command), std::move(*pieces)});
        }
        if (is_font_command(name)) {
            auto body = argument();
            if (!body) return std::nullopt;
            return MathNode(Node::FontStyle{std::string(name), std::move(*body)});
        }
        if (name == "mod") {
            skip_spaces();
            // \mod takes no argument of its own but must be followed by something. The next token
            // is only looked at and stays for the caller.
            if (at_end() || peek_is(Kind::Subscript) || peek_is(Kind::Superscript) || peek_is(Kind::EndGroup)) {
                return std::nullopt;
            }
            return MathNode(Node::Mod{2, std::nullopt});
        }
        if (name == "pod" || name == "pmod") {
            auto arg = argument();
            if (!arg) return std::nullopt;
            // The number records the command: 0 for \bmod, 1 for \pmod, 2 for \mod and 3 for \pod.
            return MathNode(Node::Mod{static_cast<std::uint8_t>(name == "pod" ? 3 : 1), std::move(*arg)});
        }
        if (name == "not") {
            skip_spaces();
            if (at_end()) return std::nullopt;
            const MathToken& next = peek();
            if (next.kind == Kind::BeginGroup) {
                ++pos_;
                auto nodes = parse_sequence(depth + 1, true);
                if (!nodes) return std::nullopt;
                return MathNode(Node::NotGroup{std::move(*nodes)});
            }
            // The name is stored and its negated form is not looked up here. A command that
            // is_known_math_symbol turns down, such as \cup, makes this \not fail.
            if (next.kind == Kind::ControlSequence && is_known_math_symbol(next.text)) {
                ++pos_;
                return MathNode(Node::NotSymbol{std::string(next.text)});
            }
            if (next.kind == Kind::Character) {
                ++pos_;
                std::string text;
                append_utf8(text, next.ch);
                return MathNode(Node::NotSymbol{std::move(text)});
            }
            return std::nullopt;
        }
        if (name == "frac" || name == "dfrac" || name == "tfrac") {
            auto numerator = argument();
            if (!numerator) return std::nullopt;
            auto denominator = argument();
            if (!denominator) return std::nullopt;
            // \frac and \dfrac give the same node; the flag sets \tfrac apart.
            return MathNode(Node::Fraction{std::move(*numerator), std::move(*denominator), name == "tfrac"});
        }
        if (name == "sqrt") {
            auto index = parse_optional_argument(depth);
            const std::size_t after_index = pos_;
            const std::string_view pending_before = pending;
            auto radicand = argument();
            if (!radicand) {
                // Falls back to a bare root sign when no radicand can be read, as in \sqrt^2,
                // where the script then attaches to the sign. With an index already read there is
                // no fallback, and none once the steps are used up.
                if (index || exhausted_) return std::nullopt;
                pos_ = after_index;
                pending = pending_before;
                return MathNode(Node::Char{U'\u221A'});
            }
            return MathNode(Node::Root{std::move(*radicand), std::move(index)});
        }
        if (name == "surd") {
            auto radicand = argument();
            if (!radicand) return std::nullopt;
            return MathNode(Node::Root{std::move(*radicand), std::nullopt});
        }
        if (name == "left") return parse_left_right(depth);
        if (name == "bmod") {
            std::size_t next = pos_;
            while (next < end_ && tokens_[next].kind == Kind::Space) ++next;
            // Looks past the spaces without consuming them. Something must follow, though unlike
            // \mod it may be a script mark.
            if (next >= end_ || tokens_[next].kind == Kind::EndGroup) return std::nullopt;
            return MathNode(Node::Mod{0, std::nullopt});
        }
        if (name == "binom") {
            auto top = argument();
            if (!top) return std::nullopt;
            auto bottom = argument();
            if (!bottom) return std::nullopt;
            return MathNode(Node::Binomial{std::move(*top), std::move(*bottom), 0});
        }
        if (name == "begin") {
            auto nodes = parse_environment(depth);
            if (!nodes) return std::nullopt;
            return MathNode(Node::Group{std::move(*nodes)});
        }
        if (name == "genfrac") return parse_genfrac(depth, pending);
        if (name == "overset" || name == "stackrel" || name == "underset") {
            auto annotation = argument();
            if (!annotation) return std::nullopt;
            auto base = argument();
            if (!base) return std::nullopt;
            return MathNode(Node::UnderOver{std::move(*annotation), std::move(*base), name == "underset"});
        }
        if (name == "substack") return parse_substack(depth);
        if (name == "overbrace" || name == "underbrace") {
            auto body = argument();
            if (!body) return std::nullopt;
            return MathNode(Node::Brace{std::move(*body), name == "underbrace"});
        }
        if (name == "xleftarrow" || name == "xrightarrow") {
            // The text in brackets goes below the arrow and the required argument above it;
            // without brackets `under` stays empty.
            auto under = parse_optional_argument(depth);
            auto over = argument();
            if (!over) return std::nullopt;
            return MathNode(Node::ExtensibleArrow{std::move(*over), std::move(under),
                                                  name == "xleftarrow" ? "arrow.l" : "arrow.r"});
        }
        // A name that no branch knows is not an error: it is kept for the renderer. Symbols and
        // function names come through here, and so do \lVert and \rVert, which join_norm_pairs
        // looks for afterwards.
        return MathNode(Node::Command{std::string(name)});
    }

    std::optional<MathNode> parse_sized_delimiter() {
        skip_spaces();
        if (at_end()) return std::nullopt;
        const MathToken& token = peek();
        if (token.kind == Kind::ControlSequence) {
            if (!is_sized_delimiter_command(token.text)) return std::nullopt;
            ++pos_;
            return MathNode(Node::Command{std::string(token.text)});
        }
        if (token.is_char(U'\'')) {
            std::size_t count = 0;
            while (peek_char(U'\'')) {
                ++count;
                ++pos_;
            }
            // The count must fit one byte. A longer run is refused here, whereas primes in a
            // sequence stop counting at 255.
            if (count > 255) return std::nullopt;
            return primes_node(static_cast<std::uint8_t>(count));
        }
        if (token.kind != Kind::Character || !is_sized_delimiter_char(token.ch)) return std::nullopt;
        ++pos_;
        if (token.ch == U':' && peek_char(U'=')) {
            ++pos_;
            return MathNode(Node::ColonEquals{});
        }
        return MathNode(Node::Char{token.ch});
    }

    std::optional<MathNode> parse_genfrac(int depth, std::string_view& pending) {
        // The first of six arguments is the left delimiter, read as a plain name. It alone decides
        // the pair, and anything but a parenthesis, bracket or brace fails.
        auto left = parse_text(true, depth + 1);
        if (!left) return std::nullopt;
        const std::string text = math_text_pieces_to_string(*left);
        const std::string_view delimiter = trim_white_space(text);
        std::uint8_t delimiters = 0;
        if (delimiter == "(") delimiters = 0;
        else if (delimiter == "[") delimiters = 2;
        else if (delimiter == "{" || delimiter == "\\{") delimiters = 1;
        else return std::nullopt;
        // The right delimiter, the line thickness and the style are parsed so that the position
        // moves past them, and then dropped. Each must still be a valid argument; an empty {} is.
        for (int k = 0; k < 3; ++k) {
            if (!parse_argument(depth, pending)) return std::nullopt;
        }
        auto top = parse_argument(depth, pending);
        if (!top) return std::nullopt;
        auto bottom = parse_argument(depth, pending);
        if (!bottom) return std::nullopt;
        return MathNode(Node::Binomial{std::move(*top), std::move(*bottom), delimiters});
    }

    std::optional<MathNode> parse_substack(int depth) {
        skip_spaces();
        if (!peek_is(Kind::BeginGroup)) return std::nullopt;
        ++pos_;
        std::vector<MathNodeKind::Row> rows;
        MathList row;
        for (;;) {
            if (!step() || at_end()) return std::nullopt;
            const MathToken& token = peek();
            if (token.kind == Kind::Space) {
                ++pos_;
                continue;
            }
            if (token.kind == Kind::EndGroup) {
                ++pos_;
                rows.push_back(MathNodeKind::Row{std::move(row)});
                return MathNode(Node::Array{{}, std::move(rows), 3});
            }
            if (token.is_command("\\")) {
                ++pos_;
                rows.push_back(MathNodeKind::Row{std::move(row)});
                // A moved-from list has unspecified contents, so a fresh one is assigned before
                // the next row begins.
                row = MathList{};
                skip_optional_brackets();
                continue;
            }
            std::string_view pending;
            auto atom = parse_atom(depth + 1, pending);
            if (!atom) return std::nullopt;
            row.push_back(std::move(*atom));
            push_pending(row, pending);
        }
    }

    // After \\: a [...] right after it is skipped up to the first ']'; without a ']' nothing is.
    void skip_optional_brackets() {
        if (!peek_char(U'[')) return;
        const std::size_t close = bracket_after(pos_ + 1);
        if (close != kNone) pos_ = close + 1;
    }

    // --- Environments ---

    std::optional<std::string> read_name_argument(int depth) {
        // Serves the names after \begin and \end and the column count of `alignat`. Name mode
        // refuses nested braces and most commands.
        auto pieces = parse_text(true, depth + 1);
        if (!pieces) return std::nullopt;
        return math_text_pieces_to_string(*pieces);
    }

    std::optional<MathList> parse_environment(int depth) {
        // Uses >= rather than >, because the cells are parsed at depth + 1, which must still be
        // within the limit.
        if (depth >= kMathMaxDepth) return std::nullopt;
        const auto name = read_name_argument(depth);
        if (!name) return std::nullopt;
        const auto kind = environment_kind(*name);
        if (!kind) return std::nullopt;
        std::vector<std::uint8_t> columns;
        if (*name == "array") {
            // `array` alone has a column specification. The `alignat` family takes one argument
            // too, which is read and discarded.
            if (!read_column_spec(columns)) return std::nullopt;
        } else if (name_in(*name, {"alignat", "alignat*", "alignedat", "alignedat*"})) {
            if (!read_name_argument(depth)) return std::nullopt;
        }
        MathList prefix;
        if (name_in(*name, {"cases*", "matrix*", "pmatrix*", "bmatrix*", "Bmatrix*", "vmatrix*", "Vmatrix*",
                            "smallmatrix*"}) &&
            peek_char(U'[')) {
            // Must happen before the cells are read. If the bracket cannot be taken as a prefix,
            // the position has not moved and the '[' is parsed as part of the first cell.
            read_bracket_prefix(prefix);
        }
        const int inner = depth + 1;
        std::vector<MathNodeKind::Row> rows;
        MathNodeKind::Row row;
        MathList cell;
        for (;;) {
            if (!step() || at_end()) return std::nullopt;
            const MathToken& token = peek();
            if (token.is_char(U'&')) {
                ++pos_;
                row.push_back(std::move(cell));
                cell = MathList{};
                continue;
            }
            if (token.is_command("\\")) {
                ++pos_;
                row.push_back(std::move(cell));
                cell = MathList{};
                rows.push_back(std::move(row));
                row = MathNodeKind::Row{};
                skip_optional_brackets();
                continue;
            }
            if (token.is_command("end")) {
                ++pos_;
                const auto end_name = read_name_argument(depth);
                // The names must agree exactly, star included, so \begin{align} is not closed by
                // \end{align*}.
                if (!end_name || *end_name != *name) return std::nullopt;
                row.push_back(std::move(cell));
                rows.push_back(std::move(row));
                break;
            }
            if (token.is_command("begin")) {
                ++pos_;
                auto nodes = parse_environment(inner);
                if (!nodes) return std::nullopt;
                // A nested environment is spliced into the cell. Without this branch parse_atom
                // would wrap it in a Group.
                for (auto& node : *nodes) cell.push_back(std::move(node));
                continue;
            }
            if (token.is_command("label") || token.is_command("tag")) {
                const bool is_label = token.is_command("label");
                ++pos_;
                std::optional<std::string> text;
                if (!read_label_text(text)) return std::nullopt;
                if (is_label && text) cell.push_back(MathNode(Node::Label{std::move(*text)}));
                continue;
            }
            // Rules between rows and \nonumber leave nothing in the tree.
            if (token.is_command("hline") || token.is_command("hdashline") || token.is_command("nonumber")) {
                ++pos_;
                continue;
            }
            if (token.kind == Kind::Subscript || token.kind == Kind::Superscript) {
                ++pos_;
                if (cell.empty()) return std::nullopt;
                auto script = parse_script_argument(inner);
                if (!script) return std::nullopt;
                auto& target = token.kind == Kind::Subscript ? cell.back().sub : cell.back().sup;
                // As in \left bodies, a cell's node takes one script of each kind, and a cell
                // cannot begin with a script or a prime.
                if (target) return std::nullopt;
                target = std::move(*script);
                continue;
            }
            if (token.is_char(U'\'')) {
                ++pos_;
                if (cell.empty()) return std::nullopt;
                add_simple_prime(cell.back());
                continue;
            }
            if (token.kind == Kind::BeginGroup) {
                ++pos_;
                auto group = parse_sequence(inner, true);
                if (!group) return std::nullopt;
                for (auto& node : *group) cell.push_back(std::move(node));
                continue;
            }
            if (token.kind == Kind::Space) {
                ++pos_;
                continue;
            }
            std::string_view pending;
            auto atom = parse_atom(inner, pending);
            if (!atom) return std::nullopt;
            cell.push_back(std::move(*atom));
            push_pending(cell, pending);
        }
        if (!prefix.empty() && !rows.empty() && !rows.front().empty()) {
            MathList& first = rows.front().front();
            // The bracket text is put in front of the first cell once the rows exist, so
            // \begin{pmatrix*}[r] shows [r] there as literal characters.
            first.insert(first.begin(), std::make_move_iterator(prefix.begin()), std::make_move_iterator(prefix.end()));
        }
        MathList result;
        switch (kind->result) {
            case EnvironmentKind::Equation:
                if (rows.size() != 1 || rows.front().size() != 1) return std::nullopt;
                return std::move(rows.front().front());
            case EnvironmentKind::Matrix:
                result.push_back(MathNode(Node::Matrix{std::move(rows), kind->code}));
                return result;
            case EnvironmentKind::Array:
                result.push_back(MathNode(Node::Array{std::move(columns), std::move(rows), kind->code}));
                return result;
        }
        return std::nullopt;
    }

    // The column specification of an array: l, b, m and p give left, c centre, r right; braces
    // are counted and what stands inside them, such as the width of a p{...} column, is ignored,
    // as are control sequences and every other character.
    bool read_column_spec(std::vector<std::uint8_t>& columns) {
        skip_spaces();
        if (!peek_is(Kind::BeginGroup)) return false;
        const std::size_t close = close_[pos_];
        if (close == kNone || close >= end_) return false;
        // For l|cp{2cm} the result is 0, 1, 0: the bar is ignored, and the letters inside the
        // inner braces are passed over because `depth` is 1 there.
        int depth = 0;
        for (std::size_t i = pos_ + 1; i < close; ++i) {
            const MathToken& token = tokens_[i];
            if (token.kind == Kind::BeginGroup) {
                ++depth;
            } else if (token.kind == Kind::EndGroup) {
                --depth;
            } else if (depth == 0 && token.kind == Kind::Character) {
                switch (token.ch) {
                    case U'l': case U'b': case U'm': case U'p': columns.push_back(0); break;
                    case U'c': columns.push_back(1); break;
                    case U'r': columns.push_back(2); break;
                    default: break;
                }
            }
        }
        pos_ = close + 1;
        return true;
    }

    // The [...] after a starred matrix or cases name, as literal nodes; nothing when something
    // other than spaces, numbers and characters comes before the ']'.
    void read_bracket_prefix(MathList& prefix) {
        // Collected apart from `prefix`, so that giving up half-way leaves both the caller's list
        // and the position unchanged.
        MathList nodes;
        nodes.push_back(MathNode(Node::Char{U'['}));
        for (std::size_t i = pos_ + 1; i < end_; ++i) {
            const MathToken& token = tokens_[i];
            if (token.is_char(U']')) {
                nodes.push_back(MathNode(Node::Char{U']'}));
                prefix = std::move(nodes);
                pos_ = i + 1;
                return;
            }
            if (token.kind == Kind::Space) {
                nodes.push_back(MathNode(Node::Char{U' '}));
            } else if (token.kind == Kind::Number) {
                nodes.push_back(MathNode(Node::Number{std::string(token.text)}));
            } else if (token.kind == Kind::Character) {
                nodes.push_back(MathNode(Node::Char{token.ch}));
            } else {
                return;
            }
        }
    }

    // --- Text ---

    std::optional<Pieces> parse_text(bool name_mode, int depth) {
        // In name mode the text is an identifier: spaces are dropped, ligatures are not applied,
        // and inner groups and math are refused. Otherwise it is running text, which may contain
        // both.
        if (depth > kMathMaxDepth) return std::nullopt;
        skip_spaces();
        if (!peek_is(Kind::BeginGroup)) return std::nullopt;
        ++pos_;
        Pieces pieces;
        if (!read_text_body(name_mode, depth, pieces)) return std::nullopt;
        return pieces;
    }

    // The text up to the '}' that closes a text argument or a group inside it.
    bool read_text_body(bool name_mode, int depth, Pieces& pieces) {
        std::string buffer;
        // Must run before any piece that is not plain text is added, or the pieces would come out
        // of order. Ligatures are applied to each buffer separately, so a run of hyphens broken by
        // a group does not join up.
        auto close_buffer = [&] {
            if (buffer.empty()) return;
            pieces.push_back(MathTextPiece::Text{name_mode ? std::move(buffer) : apply_text_ligatures(buffer)});
            buffer.clear();
        };
        for (;;) {
            if (!step() || at_end()) return false;
            // The token is consumed at once, so text_command and read_text_math start at the token
            // after it.
            const MathToken& token = tokens_[pos_++];
            switch (token.kind) {
                case Kind::EndGroup:
                    close_buffer();
                    return true;
                case Kind::Space:
                    if (!name_mode) buffer += ' ';
                    continue;
                case Kind::Number:
                    buffer += token.text;
                    continue;
                case Kind::Subscript:
                    buffer += '_';
                    continue;
                case Kind::Superscript:
                    buffer += '^';
                    continue;
                case Kind::BeginGroup: {
                    // This method calls itself directly for inner groups, past the check in
                    // parse_text, so it has to test the depth here.
                    if (name_mode || depth + 1 > kMathMaxDepth) return false;
                    close_buffer();
                    Pieces inner;
                    if (!read_text_body(name_mode, depth + 1, inner)) return false;
                    if (inner.empty()) {
                        pieces.push_back(MathTextPiece::Text{});
                    } else {
                        // Pieces of an inner group are spliced into the outer list, so the braces
                        // leave no level in the result; an empty group leaves an empty text piece.
                        for (auto& piece : inner) pieces.push_back(std::move(piece));
                    }
                    continue;
                }
                case Kind::Character:
                    if (token.ch == U'~') {
                        buffer += "\u00A0";
                    } else if (token.ch == U'$') {
                        if (name_mode) return false;
                        close_buffer();
                        // The math runs to the next '$' token, and text continues behind it in a
                        // new buffer.
                        if (!read_text_math(depth, [](const MathToken& t) { return t.is_char(U'$'); }, pieces)) {
                            return false;
                        }
                    } else if (name_mode && (token.ch == U'"' || token.ch == U'`')) {
                        return false;
                    } else {
                        append_utf8(buffer, token.ch);
                    }
                    continue;
                case Kind::ControlSequence:
                    // Gets the buffer and the function that closes it, because some commands add
                    // characters and others add a piece of their own.
                    if (!text_command(token.text, name_mode, depth, buffer, pieces, close_buffer)) return false;
                    continue;
                default:
                    return false;
            }
        }
    }

    // Math inside text, up to the first token `is_end` accepts: a formula of its own, one level
    // deeper than the text.
    template <class IsEnd>
    bool read_text_math(int depth, IsEnd is_end, Pieces& pieces) {
        // Takes the first matching token without regard to braces, so a closing mark inside a
        // group ends the math early and the group is then left unclosed.
        std::size_t close = pos_;
        while (close < end_ && !is_end(tokens_[close])) ++close;
        if (close >= end_) return false;
        const std::size_t saved_end = end_;
        // Narrowing the range makes parse_sequence and all its lookahead stop at the closing mark.
        // It has to be put back before either return, or the text behind would be cut off.
        end_ = close;
        auto nodes = parse_sequence(depth + 1, false);
        // The sequence must have used the whole range; stopping short counts as a failure even if
        // it returned nodes.
        const bool complete = nodes && pos_ == close;
        end_ = saved_end;
        if (!complete) return false;
        pos_ = close + 1;
        pieces.push_back(MathTextPiece::Math{std::move(*nodes)});
        return true;
    }

    template <class CloseBuffer>
    bool text_command(std::string_view name, bool name_mode, int depth, std::string& buffer, Pieces& pieces,
                      CloseBuffer& close_buffer) {
        if (!name_mode && (name == "(" || name == "[")) {
            close_buffer();
            // Each opening form must be closed by its own partner, \( by \) and \[ by \].
            const std::string_view end_name = name == "(" ? ")" : "]";
            return read_text_math(depth, [end_name](const MathToken& t) { return t.is_command(end_name); }, pieces);
        }
        if (name == " ") {
            buffer += name_mode ? "\u00A0" : " ";
            return true;
        }
        if (name_in(name, {"{", "}", "&", "#", "$", "_", "%"})) {
            buffer += name;
            return true;
        }
        if (name_in(name, {",", ";", ":", "!"})) {
            // The kinds are 0 for \, 1 for \; 2 for \: and 3 for \!. Running text keeps the space
            // as a separate piece; a name has to stay one string and gets a character instead.
            const std::uint8_t kind = name == "," ? 0 : name == ";" ? 1 : name == ":" ? 2 : 3;
            if (name_mode) {
                buffer += text_space_character(kind);
            } else {
                close_buffer();
                pieces.push_back(MathTextPiece::Space{kind});
            }
            return true;
        }
        if (name == "ldots") {
            buffer += "\u2026";
            return true;
        }
        // What follows applies to running text only. In a name, any command not handled above
        // makes the argument fail.
        if (name_mode) return false;
        if (name == "quad") {
            buffer += "\u2000";
            return true;
        }
        if (name == "textbackslash") {
            buffer += '\\';
            return true;
        }
        if (name == "textasciitilde") {
            buffer += '~';
            return true;
        }
        if (name == "textasciicircum") {
            buffer += '^';
            return true;
        }
        if (const std::string_view letter = text_letter(name); !letter.empty()) {
            buffer += letter;
            return true;
        }
        if (const TextAccent* accent = find_text_accent(name)) return text_accent(*accent, buffer);
        // Unlike in math, an unknown command is an error here, because no node could carry it.
        return false;
    }

    bool text_accent(const TextAccent& accent, std::string& buffer) {
        if (peek_is(Kind::Space)) ++pos_;
        if (at_end()) return false;
        char32_t base = 0;
        const MathToken& token = peek();
        if (token.kind == Kind::Character) {
            base = token.ch;
            ++pos_;
        } else if (token.kind == Kind::BeginGroup && pos_ + 2 < end_ &&
                   tokens_[pos_ + 1].kind == Kind::Character && tokens_[pos_ + 2].kind == Kind::EndGroup) {
            base = tokens_[pos_ + 1].ch;
            pos_ += 3;
        } else if (token.is_command("i") || token.is_command("j")) {
            ++pos_;
            buffer += '\\';
            buffer += token.text;
            return true;
        } else {
            return false;
        }
        // Accents apply to ASCII letters alone; a digit, a sign or a non-ASCII letter makes the
        // text fail. The cast to char below depends on this.
        if (base >= 0x80 || !((base >= U'a' && base <= U'z') || (base >= U'A' && base <= U'Z'))) return false;
        const char letter = static_cast<char>(base);
        if (accent.bases.find(letter) != std::string_view::npos) {
            buffer += compose_accent(letter, accent.mark);
        } else {
            // A letter the table does not list for this accent is kept without the mark, so \=b
            // gives a plain b.
            buffer += letter;
        }
        return true;
    }
};

// --- Joining \lVert ... \rVert ---

bool join_norm_pairs(MathList& list, int level);

bool join_in_node(MathNode& node, int level) {
    bool ok = true;
    // After the first failure the remaining calls do nothing, so every branch below can call it
    // without checking. Each list lies one level deeper than its node.
    auto join = [&ok, level](MathList& list) {
        if (ok) ok = join_norm_pairs(list, level + 1);
    };
    if (node.sub) join(*node.sub);
    if (node.sup) join(*node.sup);
    auto rows = [&join](std::vector<MathNodeKind::Row>& all) {
        for (auto& row : all) {
            for (auto& cell : row) join(cell);
        }
    };
    // Finds the lists held by each kind of node. A payload not named in the chain is left
    // untouched, so a new node kind with lists needs a branch here for its norms to be joined.
    std::visit(
        [&](auto& payload) {
            using T = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<T, Node::Group>) {
                join(payload.nodes);
            } else if constexpr (std::is_same_v<T, Node::LeftRight> || std::is_same_v<T, Node::Brace> ||
                                 std::is_same_v<T, Node::Accent> || std::is_same_v<T, Node::FontStyle>) {
                join(payload.body);
            } else if constexpr (std::is_same_v<T, Node::Fraction>) {
                join(payload.numerator);
                join(payload.denominator);
            } else if constexpr (std::is_same_v<T, Node::Binomial>) {
                join(payload.top);
                join(payload.bottom);
            } else if constexpr (std::is_same_v<T, Node::UnderOver>) {
                join(payload.annotation);
                join(payload.base);
            } else if constexpr (std::is_same_v<T, Node::Root>) {
                join(payload.radicand);
                if (payload.index) join(*payload.index);
            } else if constexpr (std::is_same_v<T, Node::Mod>) {
                if (payload.argument) join(*payload.argument);
            } else if constexpr (std::is_same_v<T, Node::ExtensibleArrow>) {
                join(payload.over);
                if (payload.under) join(*payload.under);
            } else if constexpr (std::is_same_v<T, Node::Matrix> || std::is_same_v<T, Node::Array>) {
                rows(payload.rows);
            }
        },
        node.kind.value);
    return ok;
}

bool is_command_named(const MathNode& node, std::string_view name) {
    const auto* command = node.kind.get_if<Node::Command>();
    return command && command->name == name;
}

// Hands the scripts of a removed \rVert to the norm that replaces the pair: a slot the norm
// already fills keeps its script, and the other one follows as an extra script.
void merge_closing_scripts(MathNode& norm, MathNode& closing) {
    // With \lVert_c x \rVert_a the norm keeps c and a follows as an extra subscript; without c the
    // a moves into the free slot. Subscript, superscript and extra scripts are handed over in that
    // order.
    auto move_slot = [&](std::optional<MathList>& from, std::optional<MathList>& to, bool is_superscript) {
        if (!from) return;
        if (!to) {
            to = std::move(from);
        } else {
            norm.extra_scripts.push_back(MathScript{std::move(*from), is_superscript, false});
        }
    };
    move_slot(closing.sub, norm.sub, false);
    move_slot(closing.sup, norm.sup, true);
    for (auto& script : closing.extra_scripts) norm.extra_scripts.push_back(std::move(script));
}

// One pass with a stack of open \lVert nodes gives what repeated scans from the start would:
// a pair closes around nodes already final, and the nodes before it do not change. Pairs nested
// in one another deeper than the parser's depth limit make the formula fail, as deeper groups do,
// and so does a list nested more than kMathMaxTreeDepth node levels deep.
bool join_norm_pairs(MathList& list, int level) {
    if (level > kMathMaxTreeDepth) return false;
    // Inner lists are finished first, so a pair joined below already encloses final nodes.
    for (auto& node : list) {
        if (!join_in_node(node, level)) return false;
    }
    bool any_open = false;
    for (const auto& node : list) {
        if (is_command_named(node, "lVert")) {
            any_open = true;
            break;
        }
    }
    // Without an opening command nothing can pair, so the list is left in place and not rebuilt.
    if (!any_open) return true;
    MathList out;
    out.reserve(list.size());
    std::vector<int> nesting;  // of each node of `out`: the pairs joined around and inside it
    nesting.reserve(list.size());
    std::vector<std::size_t> open;
    for (auto& node : list) {
        if (is_command_named(node, "rVert") && !open.empty()) {
            // For \lVert a \lVert b \rVert \rVert the stack holds 0 and 2. The first close turns
            // index 2 into a norm around b, and the second turns index 0 into one around a and
            // that norm, with nesting 2.
            const std::size_t at = open.back();
            open.pop_back();
            int inner = 0;
            for (std::size_t k = at + 1; k < out.size(); ++k) inner = std::max(inner, nesting[k]);
            // Joining adds a level that the parser did not count, so both limits are tested again
            // before the nodes are moved.
            if (inner + 1 > kMathMaxDepth || level + inner + 1 > kMathMaxTreeDepth) return false;
            MathList body(std::make_move_iterator(out.begin() + static_cast<std::ptrdiff_t>(at) + 1),
                          std::make_move_iterator(out.end()));
            // Removes the moved-from nodes but keeps the \lVert itself, which becomes the norm in
            // place and so retains its own scripts. `nesting` is cut to the same length because
            // both are indexed alike.
            out.erase(out.begin() + static_cast<std::ptrdiff_t>(at) + 1, out.end());
            nesting.resize(at + 1);
            nesting[at] = inner + 1;
            // Taken after the erase and used before the next push_back, either of which could
            // invalidate a reference into the list.
            MathNode& norm = out[at];
            norm.kind = MathNodeKind(Node::LeftRight{std::move(body), MathDelimiter::DoubleVert, MathDelimiter::DoubleVert});
            merge_closing_scripts(norm, node);
            continue;
        }
        // Records the index before the node is added. An opening command that finds no partner,
        // and a closing one met with no pair open, stay ordinary Command nodes.
        if (is_command_named(node, "lVert")) open.push_back(out.size());
        out.push_back(std::move(node));
        nesting.push_back(0);
    }
    list = std::move(out);
    return true;
}

}  // namespace

std::optional<MathList> parse_tex_math(std::string_view source) {
    // Kept in a named variable because the parser holds a reference to the tokens. The nodes copy
    // the texts they need, so the tree outlives both.
    const MathTokens tokens = expand_tex_macros(tokenize_tex_math(source));
    Parser parser(tokens);
    auto nodes = parser.parse_formula();
    // The joining pass runs only on a complete tree and can still refuse it, when the norms make
    // it too deep.
    if (!nodes || !join_norm_pairs(*nodes, 0)) return std::nullopt;
    return nodes;
}

}  // namespace varne
