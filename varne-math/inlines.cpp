// TeX math trees to document inlines: atoms, their scripts and the Unicode spaces between them.
#include "varne-math/inlines.h"

#include <utility>
#include <vector>

#include "varne-core/unicode.h"
#include "varne-math/tex_math_parser.h"

namespace varne {
namespace {

// These spaces are written as ordinary Text inlines, so they can merge with neighbouring text.
// Each takes three bytes in UTF-8, and drop_trailing_thin_space cuts by that byte size, not by one
// character.
constexpr std::string_view kThinSpace = "\u2006";    // after punctuation and operator names
constexpr std::string_view kMediumSpace = "\u2005";  // around binary operators
constexpr std::string_view kThickSpace = "\u2004";   // around relations

Inline text_inline(std::string_view text) { return Inline(Inline::Text{SmallString(text)}); }
Inline code_inline(std::string_view text) { return Inline(Inline::Code{{}, SmallString(text)}); }
Inline emphasis_of(Inlines content) { return Inline(Inline::Emphasis{std::move(content)}); }
Inline strong_of(Inlines content) { return Inline(Inline::Strong{std::move(content)}); }

Inlines one(Inline inline_) {
    Inlines out;
    out.push_back(std::move(inline_));
    return out;
}

// Leaves takes_limits and is_operator_name as MathAtom sets them; a caller that needs them assigns
// them afterwards. The Ordinary default means the atom asks for no space around itself.
MathAtom atom_of(Inlines inlines, MathClass math_class = MathClass::Ordinary) {
    MathAtom atom;
    atom.inlines = std::move(inlines);
    atom.math_class = math_class;
    return atom;
}

bool is_ascii_digit(char32_t c) noexcept { return c >= U'0' && c <= U'9'; }

// An ASCII letter, or an alphabetic character from U+00AA up.
bool is_math_letter(char32_t c) noexcept {
    if ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z')) return true;
    // U+00AA is the first alphabetic code point after ASCII, so nothing lower needs the Unicode
    // lookup.
    return c >= 0xAA && unicode::is_alphabetic(c);
}

// Bold is left out, so its letters come out upright. For Italic and BoldItalic the Emphasis added
// to a letter is only provisional: convert_math_list_inlines strips it and wraps the whole atom
// again.
bool letters_are_italic(MathInlineStyle style) noexcept {
    return style == MathInlineStyle::Default || style == MathInlineStyle::Italic || style == MathInlineStyle::BoldItalic;
}

bool is_alphabet_style(MathInlineStyle style) noexcept {
    return style == MathInlineStyle::Alphabet || style == MathInlineStyle::BoldAlphabet;
}

std::string utf8_of(char32_t c) {
    std::string out;
    unicode::append_utf8(out, c);
    return out;
}

std::string alphabet_text_of(std::string_view text, MathAlphabet alphabet) {
    std::string out;
    // Walks by code point, not by byte, because the styled alphabets map whole characters. The
    // step is the decoded length, so decode_utf8 has to report at least one byte each time.
    for (std::size_t i = 0; i < text.size();) {
        const unicode::Decoded d = unicode::decode_utf8(text, i);
        out += math_alphabet_text(d.code_point, alphabet);
        i += d.length;
    }
    return out;
}

// A text mapped into the styled alphabet, upright, inside `Inline::Strong` for the bold one.
Inline alphabet_inline(std::string text, MathInlineStyle style) {
    Inline out = text_inline(text);
    if (style == MathInlineStyle::BoldAlphabet) return strong_of(one(std::move(out)));
    return out;
}

// A symbol's or a Greek letter's text in the style.
Inlines symbol_text_inlines(std::string_view text, bool letter_like, MathInlineStyle style, MathAlphabet alphabet) {
    // Only a text of exactly one character can become code or a styled letter. A longer one falls
    // through to the plain text at the end in those styles, since letters_are_italic is false for
    // them.
    if (const std::optional<char32_t> c = single_character(text)) {
        if (style == MathInlineStyle::Monospace) return one(code_inline(text));
        if (is_alphabet_style(style)) return one(alphabet_inline(math_alphabet_text(*c, alphabet), style));
    }
    if (letter_like && letters_are_italic(style)) return one(emphasis_of(one(text_inline(text))));
    return one(text_inline(text));
}

// The tables are tried in a fixed order (spaces, Greek letters, functions, symbols) and the first
// hit wins, so a name present in two of them takes its meaning from the earlier one. A name found
// in none gives nullopt, which makes the whole formula fail in convert_math_list_inlines.
std::optional<MathAtom> convert_command(std::string_view name, MathInlineStyle style, MathAlphabet alphabet) {
    if (const std::optional<std::string_view> space = math_space_text(name)) return atom_of(one(text_inline(*space)));
    if (const std::optional<GreekLetter> letter = lookup_greek_letter(name)) {
        return atom_of(symbol_text_inlines(letter->text, true, style, alphabet));
    }
    if (const std::optional<MathFunction> function = lookup_math_function(name)) {
        MathAtom atom;
        if (style == MathInlineStyle::Monospace) {
            atom.inlines = one(code_inline(function->text));
        } else if (is_alphabet_style(style)) {
            atom.inlines = one(alphabet_inline(alphabet_text_of(function->text, alphabet), style));
        } else {
            atom.inlines = one(text_inline(function->text));  // operator names stay upright
        }
        // Read together with the node's scripts in convert_math_list_inlines, which refuses a
        // default-limits atom that has both a subscript and a superscript.
        atom.takes_limits = function->takes_limits;
        // Makes convert_math_list_inlines add a thin space after the name when it carries no
        // script.
        atom.is_operator_name = true;
        return atom;
    }
    if (const std::optional<MathSymbol> symbol = lookup_math_symbol(name)) {
        MathAtom atom = atom_of(symbol_text_inlines(symbol->text, symbol->letter_like, style, alphabet), symbol->math_class);
        atom.takes_limits = is_limits_operator(name);
        return atom;
    }
    return std::nullopt;
}

MathAtom convert_char(char32_t c, MathInlineStyle style, MathAlphabet alphabet) {
    // Skipping classify_math_char loses nothing here, since it would class letters and digits as
    // Ordinary without limits anyway. Other characters in an alphabet style go on below and end as
    // plain text.
    if ((is_math_letter(c) || is_ascii_digit(c)) && is_alphabet_style(style)) {
        return atom_of(one(alphabet_inline(math_alphabet_text(c, alphabet), style)));
    }
    // The text written can differ from the character read: a hyphen becomes the minus sign U+2212
    // and a tilde becomes a no-break space. Use info.text below, not c.
    MathCharInfo info = classify_math_char(c);
    MathAtom atom;
    if (style == MathInlineStyle::Monospace) {
        atom.inlines = one(code_inline(info.text));
    } else if (is_math_letter(c) && letters_are_italic(style)) {
        atom.inlines = one(emphasis_of(one(text_inline(info.text))));
    } else {
        atom.inlines = one(text_inline(info.text));
    }
    atom.math_class = info.math_class;
    atom.takes_limits = info.takes_limits;
    return atom;
}

std::optional<std::string_view> delimiter_text(MathDelimiter delimiter, bool opening) noexcept {
    // The cases are the numeric values of MathDelimiter, so reordering that enum changes the
    // output without any compile error. Bars and corner marks ignore the opening flag because they
    // look the same on both sides.
    switch (static_cast<std::uint8_t>(delimiter)) {
        case 0: return opening ? "(" : ")";
        case 1: return opening ? "[" : "]";
        case 2: return opening ? "{" : "}";
        case 3: return "|";
        case 4: return "\u2225";
        case 5: return "\u2016";
        case 6: return opening ? "\u27E8" : "\u27E9";
        case 7: return opening ? "\u230A" : "\u230B";
        case 8: return opening ? "\u2308" : "\u2309";
        case 9: return "\u231C";
        case 10: return "\u231D";
        default: return std::nullopt;  // 255: no delimiter
    }
}

// The parenthesis opened by form 1 and by the default is closed elsewhere: the Mod case of
// convert_math_node_inlines appends it after the argument.
std::string_view mod_text(std::uint8_t form) noexcept {
    switch (form) {
        case 0: return "\u00A0mod\u2006\u00A0";
        case 1: return "\u00A0(mod\u2006\u00A0";
        case 2: return "\u2000mod\u2006\u00A0";
        default: return "\u00A0(";
    }
}

// Moves each element out, so the source list must not be read afterwards and must not be the same
// list as out.
void append_all(Inlines& out, Inlines&& more) {
    for (Inline& inline_ : more) out.push_back(std::move(inline_));
}

// The plain text of a class command's or \mathop's body: commands as their Greek or symbol
// text, characters and numbers as they stand, groups looked through; no scripts anywhere.
bool append_plain_text(const MathList& nodes, Inlines& out) {
    for (const MathNode& node : nodes) {
        // Extra scripts are refused too: the plain text would silently drop them.
        if (node.has_scripts()) return false;
        if (const auto* command = node.kind.get_if<MathNodeKind::Command>()) {
            // Greek letters come before symbols, as in convert_command. Spaces and function names
            // are not looked up here, so a command known only as one of those makes the body fail.
            if (const std::optional<GreekLetter> letter = lookup_greek_letter(command->name)) {
                out.push_back(text_inline(letter->text));
            } else if (const std::optional<MathSymbol> symbol = lookup_math_symbol(command->name)) {
                out.push_back(text_inline(symbol->text));
            } else {
                return false;
            }
        } else if (const auto* c = node.kind.get_if<MathNodeKind::Char>()) {
            // The character is not classified, so a hyphen stays a hyphen: \mathbin{-} writes "-",
            // while a bare minus in a formula becomes U+2212.
            out.push_back(text_inline(utf8_of(c->ch)));
        } else if (const auto* number = node.kind.get_if<MathNodeKind::Number>()) {
            out.push_back(text_inline(number->digits));
        } else if (const auto* group = node.kind.get_if<MathNodeKind::Group>()) {
            // A failure can leave out half filled, so the callers drop the list when this returns
            // false.
            if (!append_plain_text(group->nodes, out)) return false;
        } else {
            return false;
        }
    }
    return true;
}

// The alphabet is read only for the Alphabet and BoldAlphabet styles. The other rows hold
// DoubleStruck merely to fill the field.
struct FontCommand {
    std::string_view name;
    MathInlineStyle style;
    MathAlphabet alphabet;
};

constexpr FontCommand kFontCommands[] = {
    {"bm", MathInlineStyle::Bold, MathAlphabet::DoubleStruck},
    {"pmb", MathInlineStyle::Bold, MathAlphabet::DoubleStruck},
    {"symbf", MathInlineStyle::Bold, MathAlphabet::DoubleStruck},
    {"mathbf", MathInlineStyle::Bold, MathAlphabet::DoubleStruck},
    {"mathbfup", MathInlineStyle::Bold, MathAlphabet::DoubleStruck},
    {"boldsymbol", MathInlineStyle::Bold, MathAlphabet::DoubleStruck},
    {"mathbfsfup", MathInlineStyle::Bold, MathAlphabet::DoubleStruck},
    {"mathit", MathInlineStyle::Italic, MathAlphabet::DoubleStruck},
    {"mathsfit", MathInlineStyle::Italic, MathAlphabet::DoubleStruck},
    {"mathbfit", MathInlineStyle::BoldItalic, MathAlphabet::DoubleStruck},
    {"mathbfsfit", MathInlineStyle::BoldItalic, MathAlphabet::DoubleStruck},
    {"mathrm", MathInlineStyle::Upright, MathAlphabet::DoubleStruck},
    {"mathsf", MathInlineStyle::Upright, MathAlphabet::DoubleStruck},
    {"mathup", MathInlineStyle::Upright, MathAlphabet::DoubleStruck},
    {"mathsfup", MathInlineStyle::Upright, MathAlphabet::DoubleStruck},
    {"mathtt", MathInlineStyle::Monospace, MathAlphabet::DoubleStruck},
    {"mathbb", MathInlineStyle::Alphabet, MathAlphabet::DoubleStruck},
    {"mathds", MathInlineStyle::Alphabet, MathAlphabet::DoubleStruck},
    {"mathcal", MathInlineStyle::Alphabet, MathAlphabet::Script},
    {"mathscr", MathInlineStyle::Alphabet, MathAlphabet::Script},
    {"mathfrak", MathInlineStyle::Alphabet, MathAlphabet::Fraktur},
    {"mathbfcal", MathInlineStyle::BoldAlphabet, MathAlphabet::BoldScript},
    {"mathbfscr", MathInlineStyle::BoldAlphabet, MathAlphabet::BoldScript},
    {"mathbffrak", MathInlineStyle::BoldAlphabet, MathAlphabet::BoldFraktur},
};

// These commands leave the look of the body alone and fix the spacing class it shows to its
// neighbours.
struct ClassCommand {
    std::string_view name;
    MathClass math_class;
};

constexpr ClassCommand kClassCommands[] = {
    {"mathord", MathClass::Ordinary},   {"mathbin", MathClass::Binary},   {"mathrel", MathClass::Relation},
    {"mathopen", MathClass::Opening},   {"mathclose", MathClass::Closing}, {"mathpunct", MathClass::Punctuation},
};

// The surrounding style is not passed in, so the body is converted in the command's own style
// alone. An outer Bold, Italic or BoldItalic is applied later by the caller: \mathbf{\mathit{x}}
// first gives an emphasised x, then the outer bold strips the emphasis and leaves a strong x.
std::optional<MathAtom> convert_font_style(const MathNodeKind::FontStyle& font) {
    for (const FontCommand& command : kFontCommands) {
        if (command.name != font.name) continue;
        std::optional<Inlines> body = convert_math_list_inlines(font.body, command.style, command.alphabet);
        if (!body) return std::nullopt;
        // The result is Ordinary whatever the body holds, so a relation inside a font command no
        // longer draws thick spaces from the formula around it.
        return atom_of(std::move(*body));
    }
    for (const ClassCommand& command : kClassCommands) {
        if (command.name != font.name) continue;
        Inlines inlines;
        // One node is taken as bare text, so a single letter stays upright and a scripted node
        // fails. An empty body or one of several nodes goes through the full conversion, with
        // italic letters and its own inner spacing.
        if (font.body.size() == 1) {
            if (!append_plain_text(font.body, inlines)) return std::nullopt;
        } else {
            std::optional<Inlines> body = convert_math_list_inlines(font.body, MathInlineStyle::Default, MathAlphabet::DoubleStruck);
            if (!body) return std::nullopt;
            inlines = std::move(*body);
        }
        return atom_of(std::move(inlines), command.math_class);
    }
    if (font.name == "mathop") {
        Inlines inlines;
        if (!append_plain_text(font.body, inlines)) return std::nullopt;
        MathAtom atom = atom_of(std::move(inlines), MathClass::LargeOperator);
        // A body of several nodes is treated as a word, like a function name: it may take limits
        // and gets a thin space after it. A single node keeps just the LargeOperator class.
        if (font.body.size() != 1) {
            atom.takes_limits = true;
            atom.is_operator_name = true;
        }
        return atom;
    }
    return std::nullopt;  // \boxed, \cancel, \phantom ... have no inline form
}

// Words, spaces and embedded math are appended in source order. The adjacent texts this leaves are
// not joined here; the list that holds the atom merges them.
std::optional<MathAtom> convert_text(const MathNodeKind::Text& text) {
    enum class Shape { Plain, Strong, Emphasis, Code, None };
    Shape shape = Shape::None;
    const std::string_view name = text.name;
    if (name == "text" || name == "mbox" || name == "textrm" || name == "textsf" || name == "operatorname" ||
        name == "operatorname*") {
        shape = Shape::Plain;
    } else if (name == "textbf") {
        shape = Shape::Strong;
    } else if (name == "textit") {
        shape = Shape::Emphasis;
    } else if (name == "texttt") {
        shape = Shape::Code;
    }
    MathAtom atom;
    for (const MathTextPiece& piece : text.pieces) {
        if (const auto* words = piece.get_if<MathTextPiece::Text>()) {
            switch (shape) {
                case Shape::Plain: atom.inlines.push_back(text_inline(words->text)); break;
                case Shape::Strong: atom.inlines.push_back(strong_of(one(text_inline(words->text)))); break;
                case Shape::Emphasis: atom.inlines.push_back(emphasis_of(one(text_inline(words->text)))); break;
                case Shape::Code: atom.inlines.push_back(code_inline(words->text)); break;
                // An unlisted command fails only when it reaches a piece of words. With nothing
                // but spaces and math in it, the switch is never entered and the atom still
                // converts.
                case Shape::None: return std::nullopt;
            }
        } else if (const auto* space = piece.get_if<MathTextPiece::Space>()) {
            atom.inlines.push_back(text_inline(text_space_character(space->kind)));
        } else {
            const auto& math = piece.as<MathTextPiece::Math>();
            // Embedded math starts again in the Default style, whatever the text command is, so
            // the math inside \textbf is not made strong by it.
            std::optional<Inlines> inner = convert_math_list_inlines(math.nodes, MathInlineStyle::Default, MathAlphabet::DoubleStruck);
            if (!inner) return std::nullopt;
            append_all(atom.inlines, std::move(*inner));
        }
    }
    atom.is_operator_name = name == "operatorname" || name == "operatorname*";
    return atom;
}

std::optional<std::string_view> accent_mark(std::string_view name) noexcept {
    struct Accent {
        std::string_view name;
        std::string_view mark;
    };
    // The marks are combining characters, which Unicode places after the letter they sit on. Wide
    // and narrow forms share a mark, so \hat and \widehat give the same output.
    static constexpr Accent kAccents[] = {
        {"bar", "\u0304"},           {"hat", "\u0302"},           {"widehat", "\u0302"},   {"vec", "\u20D7"},
        {"overrightarrow", "\u20D7"}, {"overleftarrow", "\u20D6"}, {"dot", "\u0307"},       {"tilde", "\u0303"},
        {"widetilde", "\u0303"},     {"check", "\u030C"},         {"breve", "\u0306"},     {"acute", "\u0301"},
        {"grave", "\u0300"},         {"mathring", "\u030A"},
    };
    for (const Accent& accent : kAccents) {
        if (accent.name == name) return accent.mark;
    }
    return std::nullopt;
}

// Appends the mark to the text of a lone `Inline::Text`, or to what a lone `Inline::Emphasis`
// holds; false for any other shape.
bool mark_inline(Inline& inline_, std::string_view mark) {
    // Only Text and Emphasis are looked into. A Strong or Code inline returns false, and
    // convert_accent then gives up on the formula.
    if (auto* text = inline_.get_if<Inline::Text>()) {
        text->text.append(mark);
        return true;
    }
    if (auto* emphasis = inline_.get_if<Inline::Emphasis>()) {
        // The content must be a single inline, because with several the mark would land on just
        // one of them and not on the whole.
        return emphasis->content.size() == 1 && mark_inline(emphasis->content.front(), mark);
    }
    return false;
}

std::optional<MathAtom> convert_accent(const MathNodeKind::Accent& accent) {
    const std::optional<std::string_view> mark = accent_mark(accent.name);
    if (!mark) return std::nullopt;
    // A single letter-like atom, looked through groups of one node.
    if (accent.body.size() != 1 || accent.body.front().has_scripts()) return std::nullopt;
    const MathNode* inner = &accent.body.front();
    // Looks through braces, so \hat{{x}} counts as \hat{x}. Scripts are checked at each level,
    // because a mark cannot cover a letter together with its script.
    while (const auto* group = inner->kind.get_if<MathNodeKind::Group>()) {
        if (group->nodes.size() != 1 || group->nodes.front().has_scripts()) return std::nullopt;
        inner = &group->nodes.front();
    }
    bool letter_like = false;
    if (const auto* c = inner->kind.get_if<MathNodeKind::Char>()) {
        // Letters only: \hat{x} goes on to give an emphasised x followed by U+0302, while \hat{1}
        // gives nullopt.
        letter_like = is_math_letter(c->ch);
    } else if (const auto* command = inner->kind.get_if<MathNodeKind::Command>()) {
        if (lookup_greek_letter(command->name)) {
            letter_like = true;
        } else if (const std::optional<MathSymbol> symbol = lookup_math_symbol(command->name)) {
            letter_like = symbol->letter_like;
        }
    }
    if (!letter_like) return std::nullopt;
    // The accented body is converted from the original node, not from inner, and in the Default
    // style. An outer bold or italic is still applied around the finished atom by the calling
    // list.
    std::optional<Inlines> body = convert_math_list_inlines(accent.body, MathInlineStyle::Default, MathAlphabet::DoubleStruck);
    if (!body || body->size() != 1 || !mark_inline(body->front(), *mark)) return std::nullopt;
    return atom_of(std::move(*body));
}

std::optional<MathAtom> convert_negation(std::string_view operand) {
    // The special operands must be turned away before the two lookups below, which might otherwise
    // produce an answer for them.
    if (is_special_not_operand(operand)) return std::nullopt;
    if (const std::optional<std::string_view> negated = negated_symbol(operand)) {
        return atom_of(one(text_inline(*negated)), MathClass::Relation);
    }
    std::optional<NotOperand> classified = classify_not_operand(operand);
    if (!classified) return std::nullopt;
    std::string text = std::move(classified->text);
    // With no ready-made negated symbol, the combining slash U+0338 is put after the operand's
    // text, so it has to come last.
    text += "\u0338";
    switch (classified->kind) {
        case NotOperandKind::Operator: return atom_of(one(text_inline(text)), MathClass::Relation);
        case NotOperandKind::Identifier: return atom_of(one(emphasis_of(one(text_inline(text)))));
        case NotOperandKind::Number: return atom_of(one(text_inline(text)));
    }
    return std::nullopt;
}

// A converted atom with what spacing needs to know of it.
struct SpacedAtom {
    Inlines inlines;
    MathClass math_class;
    bool is_space;
};

// Decides from the source nodes, because once converted an operator name is plain text like any
// other.
bool is_operator_name_list(const MathList& nodes) {
    if (nodes.size() != 1 || nodes.front().has_scripts()) return false;
    const MathNodeKind& kind = nodes.front().kind;
    if (const auto* command = kind.get_if<MathNodeKind::Command>()) return lookup_math_function(command->name).has_value();
    if (const auto* text = kind.get_if<MathNodeKind::Text>()) return text->name == "operatorname" || text->name == "operatorname*";
    return false;
}

// An operator name as a script drops the thin space it would otherwise be followed by.
void drop_trailing_thin_space(Inlines& inlines) {
    if (inlines.empty()) return;
    // In the plain case the space has been merged into the name, so for a subscript \max the text
    // "max" plus U+2006 is cut back to "max".
    auto* text = inlines.back().get_if<Inline::Text>();
    if (text == nullptr || !text->text.ends_with(kThinSpace)) return;
    text->text.truncate(text->text.size() - kThinSpace.size());
    // After a Strong or Code name the thin space is a Text of its own. Cutting it leaves an empty
    // text, which is removed.
    if (text->text.empty()) inlines.pop_back();
}

std::optional<Inlines> convert_script(const MathList& nodes, MathInlineStyle style, MathAlphabet alphabet) {
    if (nodes.size() == 1 && !nodes.front().has_scripts()) {
        // Lone primes skip the general path, which would set the marks past four in a superscript
        // of their own inside this script. Five primes give U+2057 and U+2032 side by side.
        if (const auto* primes = nodes.front().kind.get_if<MathNodeKind::Primes>()) {
            return one(text_inline(prime_marks_text(primes->count)));
        }
    }
    std::optional<Inlines> inlines = convert_math_list_inlines(nodes, style, alphabet);
    if (inlines && is_operator_name_list(nodes)) drop_trailing_thin_space(*inlines);
    return inlines;
}

// The spacing classes the atoms take in context, TeX's rules for where a binary operator, a
// relation or a punctuation mark really acts as one.
std::vector<MathClass> effective_classes(const std::vector<SpacedAtom>& atoms) {
    const std::size_t n = atoms.size();
    std::vector<MathClass> e(n, MathClass::Ordinary);
    if (n == 0) return e;
    const MathClass c0 = atoms[0].math_class;
    // Nothing stands to the left of the first atom, so a leading plus or minus is a sign and gets
    // no medium spaces.
    if (c0 == MathClass::Binary) {
        e[0] = MathClass::Ordinary;
    } else if (n >= 2 && (c0 == MathClass::Relation || c0 == MathClass::Punctuation) && atoms[1].is_space) {
        e[0] = MathClass::Ordinary;
    } else {
        e[0] = c0;
    }
    for (std::size_t i = 1; i < n; ++i) {
        // Uses the class already settled for the left neighbour, not its raw one. In a + - b the
        // plus is Binary, so the minus after it becomes Ordinary and sits tight against b.
        const MathClass p = e[i - 1];
        const bool next_is_space = i + 1 < n && atoms[i + 1].is_space;
        const MathClass c = atoms[i].math_class;
        switch (c) {
            case MathClass::Binary:
                // A binary operator needs a real left operand, so after a relation, an opening
                // bracket or another operator it is a sign: in x = -1 the minus is Ordinary.
                e[i] = (p == MathClass::Ordinary || p == MathClass::Closing) && !next_is_space ? MathClass::Binary
                                                                                                : MathClass::Ordinary;
                break;
            // A written space after the relation replaces the automatic spacing on both sides, not
            // just on the right.
            case MathClass::Relation: e[i] = next_is_space ? MathClass::Ordinary : c; break;
            case MathClass::Punctuation:
                e[i] = p == MathClass::LargeOperator || next_is_space ? MathClass::Ordinary : c;
                break;
            default: e[i] = c; break;
        }
    }
    // Needs a second pass because it looks at the settled class to the right. In (a+) the plus
    // passed the first loop with a on its left, but the closing bracket leaves it no right
    // operand, so it turns Ordinary.
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const MathClass next = e[i + 1];
        if (e[i] == MathClass::Binary &&
            (next == MathClass::Relation || next == MathClass::Closing || next == MathClass::Punctuation)) {
            e[i] = MathClass::Ordinary;
        }
    }
    return e;
}

// Empties the atoms by moving their inlines out. For a=b the output is an emphasised a, one text
// holding thick space, equals sign and thick space, and an emphasised b.
Inlines space_atoms(std::vector<SpacedAtom>& atoms) {
    const std::vector<MathClass> e = effective_classes(atoms);
    const std::size_t n = atoms.size();
    Inlines out;
    for (std::size_t i = 0; i < n; ++i) {
        // The last atom gets no space on either side, so a= ends in a bare equals sign with
        // nothing before or after it.
        const bool last = i + 1 == n;
        if (!last && e[i] == MathClass::Relation) out.push_back(text_inline(kThickSpace));
        if (!last && e[i] == MathClass::Binary) out.push_back(text_inline(kMediumSpace));
        append_all(out, std::move(atoms[i].inlines));
        // Leaving here for the last atom is also what makes the e[i + 1] read below stay in range.
        if (last) continue;
        if (e[i] == MathClass::Relation) {
            out.push_back(text_inline(kThickSpace));
        } else if (e[i] == MathClass::Binary) {
            out.push_back(text_inline(kMediumSpace));
        } else if (e[i] == MathClass::Punctuation && e[i + 1] != MathClass::Punctuation &&
                   (i == 0 || (e[i - 1] != MathClass::Opening && e[i - 1] != MathClass::Punctuation))) {
            // In f(x,y) the comma gets its space. In a run of two commas neither does: the first
            // is followed by punctuation and the second is preceded by it. A comma right after an
            // opening bracket gets none either.
            out.push_back(text_inline(kThinSpace));
        }
    }
    // Joins the spaces with the plain texts beside them, so a run of symbols and digits becomes
    // one Text.
    return merge_adjacent_texts(std::move(out));
}

}  // namespace

// Works in two stages: each node becomes a SpacedAtom with its style and scripts applied, then
// space_atoms puts in the spaces that depend on neighbours. It is all or nothing: one node or
// script without an inline form gives nullopt for the whole list. An empty list gives an empty
// result, not nullopt.
std::optional<Inlines> convert_math_list_inlines(const MathList& nodes, MathInlineStyle style, MathAlphabet alphabet) {
    std::vector<SpacedAtom> atoms;
    atoms.reserve(nodes.size());
    for (const MathNode& node : nodes) {
        // A label writes nothing and takes no part in the spacing.
        if (node.kind.is<MathNodeKind::Label>() && !node.has_scripts()) continue;
        std::optional<MathAtom> atom = convert_math_node_inlines(node.kind, style, alphabet);
        if (!atom) return std::nullopt;
        bool is_space = false;
        // A space that carries a script is visible content, so it no longer counts as a space when
        // its neighbours are classed.
        if (!node.has_scripts()) {
            if (const auto* c = node.kind.get_if<MathNodeKind::Char>()) {
                is_space = c->ch == U'~';
            } else if (const auto* command = node.kind.get_if<MathNodeKind::Command>()) {
                is_space = math_space_text(command->name).has_value();
            }
        }
        const std::vector<ScriptLevel> levels = collect_script_levels(node);
        bool scripted = false;
        bool has_sub = false;
        bool has_sup = false;
        // The flags cover all levels together, so a subscript on one level and a superscript on
        // another count as both. The second member of a script is true for a superscript.
        for (const ScriptLevel& level : levels) {
            for (const auto& script : level.scripts) {
                scripted = true;
                (script.second ? has_sup : has_sub) = true;
            }
        }
        // Explicit limits go above and below the operator, which inlines cannot show. Without
        // scripts the setting has no effect, so the atom passes.
        if (node.limits == MathLimits::Limits && scripted) return std::nullopt;
        // A sum with only a lower index is accepted and written with a subscript. With both bounds
        // it is refused, unless the source set the limits to something other than the default.
        if (node.limits == MathLimits::Default && atom->takes_limits && has_sub && has_sup) return std::nullopt;

        Inlines inlines;
        switch (style) {
            case MathInlineStyle::Bold:
                // Even in Bold an atom can contain Emphasis, because accents, \left-\right bodies
                // and math inside text convert in the Default style. Stripping first keeps the
                // wrapper from enclosing leftover italics.
                strip_emphasis(atom->inlines);
                inlines = one(strong_of(std::move(atom->inlines)));
                break;
            case MathInlineStyle::Italic:
                strip_emphasis(atom->inlines);
                inlines = one(emphasis_of(std::move(atom->inlines)));
                break;
            case MathInlineStyle::BoldItalic:
                strip_emphasis(atom->inlines);
                inlines = one(strong_of(one(emphasis_of(std::move(atom->inlines)))));
                break;
            default: inlines = std::move(atom->inlines); break;
        }
        MathClass math_class = atom->math_class;
        if (scripted) {
            for (const ScriptLevel& level : levels) {
                for (const auto& [script_nodes, is_superscript] : level.scripts) {
                    // Scripts are converted in the same style by themselves and appended after the
                    // wrapper, so a bold base and its bold script are two separate Strong inlines.
                    std::optional<Inlines> script = convert_script(*script_nodes, style, alphabet);
                    if (!script) return std::nullopt;
                    if (is_superscript) {
                        inlines.push_back(Inline(Inline::Superscript{std::move(*script)}));
                    } else {
                        inlines.push_back(Inline(Inline::Subscript{std::move(*script)}));
                    }
                }
            }
            // Once scripted, the operator counts as an ordinary left operand: a plus after it
            // stays Binary and a comma after it stays Punctuation, which neither would after a
            // LargeOperator.
            if (math_class == MathClass::LargeOperator) math_class = MathClass::Ordinary;
        } else if (atom->is_operator_name) {
            // Only a name without scripts gets the space: \sin x has one, \sin^2 x does not. It is
            // added even at the end of a list, which is why convert_script has to take it off
            // again.
            inlines.push_back(text_inline(kThinSpace));
        }
        atoms.push_back(SpacedAtom{std::move(inlines), math_class, is_space});
    }
    return space_atoms(atoms);
}

// Converts the node's kind alone; scripts and limits are left to the list conversion. An atom with
// no inlines means there is nothing to write, while nullopt means the node has no inline form.
std::optional<MathAtom> convert_math_node_inlines(const MathNodeKind& kind, MathInlineStyle style,
                                                  MathAlphabet alphabet) {
    switch (kind.kind()) {
        case MathNodeKind::Kind::Command:
            return convert_command(kind.as<MathNodeKind::Command>().name, style, alphabet);
        case MathNodeKind::Kind::Char: {
            const char32_t c = kind.as<MathNodeKind::Char>().ch;
            if (c == U'#' || c == U'%' || c == U'&') return std::nullopt;
            return convert_char(c, style, alphabet);
        }
        // Kept as one Relation atom so the thick spaces go around the pair and never between the
        // colon and the equals sign.
        case MathNodeKind::Kind::ColonEquals: return atom_of(one(text_inline(":=")), MathClass::Relation);
        case MathNodeKind::Kind::Number: {
            const std::string& digits = kind.as<MathNodeKind::Number>().digits;
            if (style == MathInlineStyle::Monospace) return atom_of(one(code_inline(digits)));
            if (is_alphabet_style(style)) return atom_of(one(alphabet_inline(alphabet_text_of(digits, alphabet), style)));
            return atom_of(one(text_inline(digits)));
        }
        case MathNodeKind::Kind::ScriptBase:
        case MathNodeKind::Kind::EmptyGroup:
        // An empty atom still takes a place in the spacing as Ordinary: with an EmptyGroup before
        // it, a minus has a left operand and stays Binary. A label without scripts never gets this
        // far from a list.
        case MathNodeKind::Kind::Label: return atom_of({});
        case MathNodeKind::Kind::Primes: {
            const unsigned count = kind.as<MathNodeKind::Primes>().count;
            if (count < 5) return atom_of(one(text_inline(prime_marks_text(count))));
            // Five or more primes become one U+2057 and a superscript with the rest: for seven,
            // the remaining three give U+2034.
            Inlines inlines = one(text_inline("\u2057"));
            inlines.push_back(Inline(Inline::Superscript{one(text_inline(prime_marks_text(count - 4)))}));
            return atom_of(std::move(inlines));
        }
        case MathNodeKind::Kind::Group: {
            std::optional<Inlines> inlines = convert_math_list_inlines(kind.as<MathNodeKind::Group>().nodes, style, alphabet);
            if (!inlines) return std::nullopt;
            // The group's inner spacing is already settled, and outside it acts as a single
            // Ordinary atom.
            return atom_of(std::move(*inlines));
        }
        case MathNodeKind::Kind::Accent: return convert_accent(kind.as<MathNodeKind::Accent>());
        case MathNodeKind::Kind::FontStyle: return convert_font_style(kind.as<MathNodeKind::FontStyle>());
        case MathNodeKind::Kind::Text: return convert_text(kind.as<MathNodeKind::Text>());
        case MathNodeKind::Kind::LeftRight: {
            const auto& pair = kind.as<MathNodeKind::LeftRight>();
            // The body starts over in the Default style. Bold, Italic and BoldItalic still reach
            // it, since the calling list wraps the whole atom; the other styles do not.
            std::optional<Inlines> body = convert_math_list_inlines(pair.body, MathInlineStyle::Default, alphabet);
            if (!body) return std::nullopt;
            Inlines inlines;
            if (const std::optional<std::string_view> open = delimiter_text(pair.open, true)) {
                inlines.push_back(text_inline(*open));
            }
            append_all(inlines, std::move(*body));
            if (const std::optional<std::string_view> close = delimiter_text(pair.close, false)) {
                inlines.push_back(text_inline(*close));
            }
            // Merging here matters when the caller wraps the atom in Strong or Emphasis, because
            // its own merge does not look inside those.
            return atom_of(merge_adjacent_texts(std::move(inlines)));
        }
        case MathNodeKind::Kind::Delimiter: {
            const auto& delimiter = kind.as<MathNodeKind::Delimiter>();
            // An absent delimiter becomes an empty text, where the LeftRight case leaves the
            // inline out altogether.
            return atom_of(one(text_inline(delimiter_text(delimiter.delimiter, delimiter.is_open).value_or(""))));
        }
        case MathNodeKind::Kind::Mod: {
            const auto& mod = kind.as<MathNodeKind::Mod>();
            Inlines inlines = one(text_inline(mod_text(mod.form)));
            if (mod.argument) {
                std::optional<Inlines> argument = convert_math_list_inlines(*mod.argument, MathInlineStyle::Default, alphabet);
                if (!argument) return std::nullopt;
                append_all(inlines, std::move(*argument));
                inlines.push_back(text_inline(")"));
            }
            return atom_of(merge_adjacent_texts(std::move(inlines)));
        }
        case MathNodeKind::Kind::NotSymbol: return convert_negation(kind.as<MathNodeKind::NotSymbol>().text);
        case MathNodeKind::Kind::SizedDelimiter: {
            const auto& sized = kind.as<MathNodeKind::SizedDelimiter>();
            std::optional<MathAtom> inner = convert_math_node_inlines(sized.delimiter->kind, MathInlineStyle::Default, alphabet);
            if (!inner) return std::nullopt;
            // Keeps the inlines but not the inner class, so a sized bracket is spaced as Ordinary,
            // not as Opening or Closing.
            return atom_of(std::move(inner->inlines));
        }
        // Layouts in two dimensions have no inline form. The switch has no default label, so a
        // compiler that checks enum switches can point out a kind added later.
        case MathNodeKind::Kind::Fraction:
        case MathNodeKind::Kind::Root:
        case MathNodeKind::Kind::Binomial:
        case MathNodeKind::Kind::Matrix:
        case MathNodeKind::Kind::NotGroup:
        case MathNodeKind::Kind::Brace:
        case MathNodeKind::Kind::UnderOver:
        case MathNodeKind::Kind::Array:
        case MathNodeKind::Kind::ExtensibleArrow: return std::nullopt;
    }
    return std::nullopt;
}

std::optional<NotOperand> classify_not_operand(std::string_view operand) {
    // A single character is settled inside this block and never reaches the name lookups below.
    if (const std::optional<char32_t> c = single_character(operand)) {
        if (is_ascii_digit(*c)) return NotOperand{NotOperandKind::Number, std::string(operand)};
        if (is_math_letter(*c)) return NotOperand{NotOperandKind::Identifier, std::string(operand)};
        MathCharInfo info = classify_math_char(*c);
        // Brackets count as identifiers, so convert_negation writes them emphasised with the
        // slash. Binary operators and punctuation match none of these tests and give nullopt.
        if (info.math_class == MathClass::Opening || info.math_class == MathClass::Closing) {
            return NotOperand{NotOperandKind::Identifier, std::move(info.text)};
        }
        if (info.math_class == MathClass::Relation) return NotOperand{NotOperandKind::Operator, std::move(info.text)};
        return std::nullopt;
    }
    if (const std::optional<GreekLetter> letter = lookup_greek_letter(operand)) {
        return NotOperand{NotOperandKind::Identifier, std::string(letter->text)};
    }
    if (const std::optional<MathSymbol> symbol = lookup_math_symbol(operand)) {
        // The relation test comes first, so a symbol that is both a relation and letter-like is
        // negated as an operator.
        if (symbol->math_class == MathClass::Relation) return NotOperand{NotOperandKind::Operator, std::string(symbol->text)};
        if (symbol->letter_like) return NotOperand{NotOperandKind::Identifier, std::string(symbol->text)};
    }
    return std::nullopt;
}

MathCharInfo classify_math_char(char32_t c) {
    if (is_math_letter(c) || is_ascii_digit(c)) return {utf8_of(c), MathClass::Ordinary, false};
    switch (c) {
        case U'(':
        case U'[':
        // A bar cannot tell which side it is on, so it is classed as Opening wherever it stands.
        case U'|': return {utf8_of(c), MathClass::Opening, false};
        case U')':
        case U']': return {utf8_of(c), MathClass::Closing, false};
        case U'*':
        case U'+': return {utf8_of(c), MathClass::Binary, false};
        case U'-': return {"\u2212", MathClass::Binary, false};
        case U'/': return {"/", MathClass::Ordinary, false};
        case U',':
        case U';': return {utf8_of(c), MathClass::Punctuation, false};
        case U':':
        case U'<':
        case U'=':
        case U'>': return {utf8_of(c), MathClass::Relation, false};
        case U'~': return {"\u00A0", MathClass::Ordinary, false};
        case 0x220F:
        case 0x2210:
        case 0x2211:
        case 0x22C0:
        case 0x22C1:
        case 0x22C2:
        case 0x22C3:
        case 0x2A05:
        // Only the characters listed here take limits. One that the map below classes as a large
        // operator does not.
        case 0x2A06: return {utf8_of(c), MathClass::LargeOperator, true};
        default: break;
    }
    const MathClass* math_class = unicode_class_map().find(c);
    return {utf8_of(c), math_class != nullptr ? *math_class : MathClass::Ordinary, false};
}

std::string math_alphabet_text(char32_t c, MathAlphabet alphabet) {
    // Falls back in steps: the alphabet's own form, then the few double-struck extras, then the
    // character unchanged. It cannot fail, so callers check the style first to keep unstyled text
    // from being mapped.
    if (std::optional<std::string> styled = math_alphabet_char(alphabet, c)) return std::move(*styled);
    if (alphabet == MathAlphabet::DoubleStruck) {
        switch (c) {
            case 0x0393: return "\u213E";
            case 0x03A0: return "\u213F";
            case 0x03B3: return "\u213D";
            case 0x03C0: return "\u213C";
            case 0x2211: return "\u2140";
            default: break;
        }
    }
    return utf8_of(c);
}

std::string prime_marks_text(unsigned count) {
    // Zero is not an empty result: it gives one prime.
    if (count == 0) return "\u2032";
    std::string out;
    // Uses as many quadruple primes as fit, then one mark for the rest: seven gives U+2057 and
    // U+2034, eight gives U+2057 twice.
    for (unsigned i = 0; i < count / 4; ++i) out += "\u2057";
    switch (count % 4) {
        case 1: out += "\u2032"; break;
        case 2: out += "\u2033"; break;
        case 3: out += "\u2034"; break;
        default: break;
    }
    return out;
}

// Lifts the content of each Emphasis into its place, at any depth of Emphasis within Emphasis. An
// Emphasis inside a Strong or another inline is not reached.
void strip_emphasis(Inlines& inlines) {
    bool any = false;
    for (const Inline& inline_ : inlines) any = any || inline_.is<Inline::Emphasis>();
    if (!any) return;
    Inlines out;
    out.reserve(inlines.size());
    for (Inline& inline_ : inlines) {
        if (auto* emphasis = inline_.get_if<Inline::Emphasis>()) {
            // Content is moved to a local first, so the recursive call can replace that list
            // without touching the one being walked.
            Inlines content = std::move(emphasis->content);
            strip_emphasis(content);
            append_all(out, std::move(content));
        } else {
            out.push_back(std::move(inline_));
        }
    }
    inlines = std::move(out);
}

Inlines merge_adjacent_texts(Inlines inlines) {
    Inlines out;
    out.reserve(inlines.size());
    for (Inline& inline_ : inlines) {
        auto* text = inline_.get_if<Inline::Text>();
        // Looked up again on each turn, because push_back may move the elements and leave an older
        // pointer dangling.
        auto* previous = !out.empty() ? out.back().get_if<Inline::Text>() : nullptr;
        // A text that ends in a backslash is never extended, so what follows it stays a separate
        // inline. Otherwise a run of any length collapses into its first text.
        if (text != nullptr && previous != nullptr && !previous->text.ends_with("\\")) {
            previous->text.append(text->text);
            continue;
        }
        out.push_back(std::move(inline_));
    }
    return out;
}

// Entry point for TeX source. A formula that does not parse or has no inline form gives nullopt,
// and the caller has to show it some other way; an empty formula gives an empty list.
std::optional<Inlines> render_math_as_inlines(std::string_view tex) {
    const std::optional<MathList> nodes = parse_tex_math(tex);
    if (!nodes) return std::nullopt;
    const auto bare = [](const MathNode& node) { return !node.has_scripts() && node.limits == MathLimits::Default; };
    // A lone \bmod, and a formula that ends with a control space, read better as their source.
    if (nodes->size() == 1 && bare(nodes->front())) {
        if (const auto* mod = nodes->front().kind.get_if<MathNodeKind::Mod>(); mod && mod->form == 0 && !mod->argument) {
            return std::nullopt;
        }
    }
    if (!nodes->empty() && bare(nodes->back())) {
        if (const auto* command = nodes->back().kind.get_if<MathNodeKind::Command>(); command && command->name == " ") {
            return std::nullopt;
        }
    }
    return convert_math_list_inlines(*nodes, MathInlineStyle::Default, MathAlphabet::DoubleStruck);
}

}  // namespace varne
