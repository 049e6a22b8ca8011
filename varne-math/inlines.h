// TeX math as ordinary document inlines, for the writers that have no math markup of their own:
// Unicode text for symbols, letters in italics (`Inline::Emphasis`), bold as `Inline::Strong`,
// scripts as `Inline::Superscript` and `Inline::Subscript`, monospace as `Inline::Code`, with the
// spacing of TeX's atom classes written as Unicode spaces.
//
// The conversion is all or nothing: a construct without an inline form (a fraction, a root, a
// matrix, an unknown command, a large operator with limits on both sides ...) makes the whole
// formula give none, and the writer then writes the TeX source its own way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "varne-core/ast.h"
#include "varne-math/math_tree.h"
#include "varne-math/symbols.h"

namespace varne {

// The style a node list is converted in. Groups and scripts inherit it; font commands replace it
// for their body. Only the two alphabet styles read the accompanying `MathAlphabet`.
enum class MathInlineStyle : std::uint8_t {
    Default = 0,       // letters italic
    Bold = 1,          // letters upright, each atom inside `Inline::Strong`
    Italic = 2,        // each atom inside `Inline::Emphasis`
    BoldItalic = 3,    // each atom inside `Inline::Strong` holding one `Inline::Emphasis`
    Upright = 4,
    Monospace = 5,     // every character an `Inline::Code`
    Alphabet = 6,      // letters and digits mapped into the styled alphabet, upright
    BoldAlphabet = 7,  // as Alphabet, each inside `Inline::Strong`
};

// The nucleus of one node converted, without its scripts.
struct MathAtom {
    Inlines inlines;
    bool takes_limits = false;  // scripts would go below and above by default
    MathClass math_class = MathClass::Ordinary;
    bool is_operator_name = false;  // followed by a thin space when it carries no scripts
};

// How the operand of a negation is shown.
enum class NotOperandKind : std::uint8_t { Operator = 0, Identifier = 1, Number = 2 };

struct NotOperand {
    NotOperandKind kind;
    std::string text;  // the operand's character; renderers append U+0338 to negate it
};

// One input character as a math atom: its text, class and whether it takes limits.
struct MathCharInfo {
    std::string text;
    MathClass math_class;
    bool takes_limits;
};

// The formula's TeX source (without delimiters; inline and display math alike) as inlines; none
// when it does not parse or has no inline form.
std::optional<Inlines> render_math_as_inlines(std::string_view tex);

// A node list as inlines, atoms spaced by their classes; none when some node has no inline form.
// An empty list gives an empty inline list.
std::optional<Inlines> convert_math_list_inlines(const MathList& nodes, MathInlineStyle style, MathAlphabet alphabet);
// The nucleus of one node.
std::optional<MathAtom> convert_math_node_inlines(const MathNodeKind& kind, MathInlineStyle style,
                                                  MathAlphabet alphabet);

// The operand of \not: a name without backslash, or the text of one character.
std::optional<NotOperand> classify_not_operand(std::string_view operand);

MathCharInfo classify_math_char(char32_t c);
// The character in the alphabet where it has a styled form, else the character itself.
std::string math_alphabet_text(char32_t c, MathAlphabet alphabet);
// U+2057 for every four primes, then U+2032, U+2033 or U+2034 for the rest; U+2032 for 0.
std::string prime_marks_text(unsigned count);

// Replaces every `Inline::Emphasis` of the list by its content, emphasis stripped in turn; the
// content of other inlines is left alone.
void strip_emphasis(Inlines& inlines);
// Joins each `Inline::Text` to a directly preceding one, unless that one ends with a backslash.
Inlines merge_adjacent_texts(Inlines inlines);

}  // namespace varne
