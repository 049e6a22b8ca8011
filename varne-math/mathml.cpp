// MathML presentation elements of a math tree: one element per node, scripts and limits, symbols
// and characters as mi/mo/mn leaves, fractions, roots, fences, tables, font variants and
// enclosures. The walk recurses once per list level and stops descending below
// kMathRenderMaxDepth; restyling for font commands walks the built elements with a work list.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "varne-core/unicode.h"
#include "varne-math/inlines.h"
#include "varne-math/math_renderers.h"
#include "varne-math/render_common.h"
#include "varne-math/symbols.h"

namespace varne {
namespace {

using math_render::math_element;

using Nodes = std::vector<MathXmlNode>;

// The text becomes the single child of the element. restyle_leaf depends on that shape: it leaves
// an element with zero or several children as it is.
MathXmlElement leaf(std::string_view name, std::string text) {
    MathXmlElement e(name);
    e.children.emplace_back(MathXmlNode::Text{std::move(text)});
    return e;
}

MathXmlElement with_attribute(MathXmlElement e, std::string_view name, std::string_view value) {
    return add_math_attribute(std::move(e), name, value);
}

// Child order matters to the callers, because MathML tells base, script and limit apart by
// position alone. The elements are moved out of the vector one by one.
MathXmlElement element_of(std::string_view name, std::vector<MathXmlElement> children) {
    MathXmlElement e(name);
    e.children.reserve(children.size());
    for (MathXmlElement& child : children) e.children.emplace_back(std::move(child));
    return e;
}

std::string utf8_of(char32_t c) {
    std::string out;
    unicode::append_utf8(out, c);
    return out;
}

// The element itself when the list holds exactly one element, else an mrow of all of them.
MathXmlElement wrap_mathml_row(Nodes nodes) {
    // A lone text node fails the get_if and is wrapped as well, so the result is an element in
    // every case. An empty list becomes an empty mrow, which still fills a slot in parents with a
    // fixed number of children, such as mfrac or msub.
    if (nodes.size() == 1) {
        if (auto* e = nodes.front().get_if<MathXmlElement>()) return std::move(*e);
    }
    MathXmlElement row("mrow");
    row.children = std::move(nodes);
    return row;
}

// Callers pass their own depth and the step down by one level happens here. Code that calls
// render_math_mathml directly for a nested list has to add the 1 itself, or the depth bound no
// longer counts that level.
MathXmlElement render_mathml_group(const MathList& nodes, bool display, unsigned depth) {
    return wrap_mathml_row(render_math_mathml(nodes, display, depth + 1));
}

// The form is written out because the same character can stand on both sides, as with | or U+2016,
// and then the text alone does not tell an opening fence from a closing one.
MathXmlElement stretchy_mathml_delimiter(std::string_view text, bool prefix) {
    MathXmlElement mo = with_attribute(leaf("mo", std::string(text)), "stretchy", "true");
    return with_attribute(std::move(mo), "form", prefix ? "prefix" : "postfix");
}

// An empty string for one side leaves out that mo, so a fence can be one-sided. The result is an
// mrow even when both sides are empty.
MathXmlElement fence_mathml_row(std::string_view open, std::string_view close, Nodes elements) {
    MathXmlElement row("mrow");
    row.children.reserve(elements.size() + 2);
    if (!open.empty()) row.children.emplace_back(stretchy_mathml_delimiter(open, true));
    for (MathXmlNode& node : elements) row.children.push_back(std::move(node));
    if (!close.empty()) row.children.emplace_back(stretchy_mathml_delimiter(close, false));
    return row;
}

struct ClassifiedChar {
    std::string text;
    MathClass math_class;
};

// The class decides between mi and mo in mathml_char and the form attribute in
// mathml_sized_delimiter. A vertical bar counts as Closing, so a sized | is given the postfix
// form. The ASCII hyphen is the one character whose text changes, to U+2212 MINUS SIGN.
ClassifiedChar classify_mathml_char(char32_t c) {
    switch (c) {
        case '(': case '[': return {utf8_of(c), MathClass::Opening};
        case ')': case ']': case '|': return {utf8_of(c), MathClass::Closing};
        case '*': case '+': return {utf8_of(c), MathClass::Binary};
        case '-': return {"\u2212", MathClass::Binary};
        case ',': case ';': return {utf8_of(c), MathClass::Punctuation};
        case ':': case '<': case '=': case '>': return {utf8_of(c), MathClass::Relation};
        default: return {utf8_of(c), MathClass::Ordinary};
    }
}

// Digits and letters are settled before the class is asked for. Of the rest, just the characters
// that classify_mathml_char puts in a class other than Ordinary become mo: '+' gives an mo, while
// '/' falls to the default class and gives an mi.
MathXmlElement mathml_char(char32_t c) {
    if (c >= '0' && c <= '9') return leaf("mn", utf8_of(c));
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return leaf("mi", utf8_of(c));
    if (c >= 0xAA && unicode::is_alphabetic(c)) return leaf("mi", utf8_of(c));
    ClassifiedChar classified = classify_mathml_char(c);
    return leaf(classified.math_class == MathClass::Ordinary ? "mi" : "mo", std::move(classified.text));
}

// The widths are TeX's spacing in eighteenths of an em: thin 3/18 = 0.167, medium 4/18 = 0.222,
// thick 5/18 = 0.278. Names arrive without their backslash, so "," stands for the control symbol
// \, here. None means the name is not a space and mathml_command goes on to its other lookups.
std::optional<std::string_view> mathml_space_width(std::string_view name) {
    if (name == "!" || name == "negthinspace") return "-0.167em";
    if (name == "," || name == "thinspace") return "0.167em";
    if (name == ":" || name == ">" || name == "medspace") return "0.222em";
    if (name == ";" || name == "thickspace") return "0.278em";
    if (name == "enspace") return "0.5em";
    if (name == "quad") return "1em";
    if (name == "qquad") return "2em";
    return std::nullopt;
}

// The first lookup that knows the name wins: space, Greek letter, symbol, function. A name none of
// them knows is shown as its own text in an mi, so a command never makes the conversion fail.
MathXmlElement mathml_command(std::string_view name) {
    if (const auto width = mathml_space_width(name)) return with_attribute(MathXmlElement("mspace"), "width", *width);
    if (const auto greek = lookup_greek_letter(name)) return leaf("mi", std::string(greek->text));
    if (const auto symbol = lookup_math_symbol(name)) {
        // A letter-like symbol stays an identifier even when its class is not Ordinary. Besides
        // the element name this also decides whether a surrounding font command can restyle it,
        // since mo elements are passed over there.
        const bool identifier = symbol->letter_like || symbol->math_class == MathClass::Ordinary;
        return leaf(identifier ? "mi" : "mo", std::string(symbol->text));
    }
    if (const auto function = lookup_math_function(name)) return leaf("mi", std::string(function->text));
    return leaf("mi", std::string(name));
}

// Tells which nuclei move their scripts below and above in display math when the source does not
// say. The code points are the n-ary signs for the same eight operators as the names below: U+220F
// to U+2211 for product, coproduct and sum, U+22C0 to U+22C3 for and, or, intersection and union,
// U+2A06 for square union. The integral sign U+222B lies outside these ranges, so as a character
// it keeps its scripts at the side.
bool is_large_operator(const MathNodeKind& kind) {
    if (const auto* ch = kind.get_if<MathNodeKind::Char>()) {
        const char32_t c = ch->ch;
        return (c >= 0x220F && c <= 0x2211) || (c >= 0x22C0 && c <= 0x22C3) || c == 0x2A06;
    }
    if (const auto* command = kind.get_if<MathNodeKind::Command>()) {
        const std::string_view name = command->name;
        for (std::string_view op : {"sum", "prod", "coprod", "bigcup", "bigcap", "bigvee", "bigwedge", "bigsqcup"}) {
            if (name == op) return true;
        }
        // Function names have no fixed list here; the lookup's takes_limits flag answers for them,
        // and an unknown name gives false.
        const auto function = lookup_math_function(name);
        return function && function->takes_limits;
    }
    return false;
}

// An explicit \limits or \nolimits wins in both display and inline math. Without one, a sum with a
// subscript becomes munder in display math and msub inline.
bool under_over_flag(const MathNode& node, bool display) {
    switch (node.limits) {
        case MathLimits::NoLimits: return false;
        case MathLimits::Limits: return true;
        case MathLimits::Default: break;
    }
    return display && is_large_operator(node.kind);
}

// The order base, lower script, upper script is the one both msubsup and munderover read, so it
// must not depend on the order in the source. Scripts are rendered with the same display flag as
// their base, so a sum inside a script of a display formula also gets limits below and above. With
// no script the base comes back unwrapped.
MathXmlElement attach_mathml_scripts(MathXmlElement base, const MathList* sub, const MathList* sup, bool under_over,
                                     bool display, unsigned depth) {
    if (!sub && !sup) return base;
    std::vector<MathXmlElement> children;
    children.push_back(std::move(base));
    if (sub) children.push_back(render_mathml_group(*sub, display, depth));
    if (sup) children.push_back(render_mathml_group(*sup, display, depth));
    std::string_view name;
    if (sub && sup) {
        name = under_over ? "munderover" : "msubsup";
    } else if (sub) {
        name = under_over ? "munder" : "msub";
    } else {
        name = under_over ? "mover" : "msup";
    }
    return element_of(name, std::move(children));
}

// Each extra script wraps everything built so far, in input order, so {x^2}^3 becomes an msup
// whose base is the msup of x and 2. Subscripts and superscripts are not paired into one msubsup
// here, unlike the levels of collect_script_levels.
MathXmlElement attach_extra_scripts(MathXmlElement element, const MathNode& node, bool flag, bool display,
                                    unsigned depth) {
    for (const MathScript& script : node.extra_scripts) {
        const MathList* sub = script.is_superscript ? nullptr : &script.nodes;
        const MathList* sup = script.is_superscript ? &script.nodes : nullptr;
        element = attach_mathml_scripts(std::move(element), sub, sup, flag, display, depth);
    }
    return element;
}

MathXmlElement mathml_accent(const MathNodeKind::Accent& accent, bool display, unsigned depth) {
    MathXmlElement body = render_mathml_group(accent.body, display, depth);
    // The underline is settled before the mark lookup, so it never reaches the overline fallback
    // below.
    if (accent.name == "underline") {
        return with_attribute(math_element("munder", std::move(body), leaf("mo", "\u0332")), "accentunder", "true");
    }
    // Names without a mark of their own (bar, overline ...) get an overline.
    const math_render::AccentMark mark =
        math_render::accent_mark(accent.name).value_or(math_render::AccentMark{"\u203E", false});
    // A mark below the body needs munder with accentunder, one above it mover with accent. The
    // fallback mark has `under` false and therefore goes above.
    if (mark.under) {
        return with_attribute(math_element("munder", std::move(body), leaf("mo", std::string(mark.mark))),
                              "accentunder", "true");
    }
    MathXmlElement mo = with_attribute(leaf("mo", std::string(mark.mark)), "accent", "true");
    return with_attribute(math_element("mover", std::move(body), std::move(mo)), "accent", "true");
}

// Text and space pieces collect in `pending` so that neighbours share one mtext, and the run is
// written out before each math piece to keep the source order. The pieces "if ", math x, " holds"
// give an mrow of mtext, mi and mtext.
MathXmlElement mathml_text(const MathNodeKind::Text& text, unsigned depth) {
    // Names other than emph and textit ask for mathvariant="normal", which includes textbf and
    // texttt.
    const bool normal = text.name != "emph" && text.name != "textit";
    Nodes output;
    std::string pending;
    for (const MathTextPiece& piece : text.pieces) {
        if (const auto* t = piece.get_if<MathTextPiece::Text>()) {
            pending += t->text;
        } else if (const auto* space = piece.get_if<MathTextPiece::Space>()) {
            pending += text_space_character(space->kind);
        } else if (const auto* math = piece.get_if<MathTextPiece::Math>()) {
            // The exchange hands the run over and leaves `pending` as a known empty string for the
            // text that follows; a plain move would leave its content unspecified.
            if (!pending.empty()) output.emplace_back(mathml_mtext(std::exchange(pending, {}), normal));
            // Math inside text is inline math whatever the outer formula is, hence display is
            // false. A list beyond the depth bound adds no nodes.
            for (MathXmlNode& node : render_math_mathml(math->nodes, false, depth + 1)) output.push_back(std::move(node));
        }
    }
    // The first condition covers a text without pieces, or with math that rendered to nothing: it
    // still gives one empty mtext instead of an empty row.
    if (output.empty() || !pending.empty()) output.emplace_back(mathml_mtext(std::move(pending), normal));
    return wrap_mathml_row(std::move(output));
}

// Forms 1 and 3 (\pmod, \pod) put parentheses around the content, and form 3 leaves out the word
// "mod". For \pmod{n} the row is a 0.222em space, "(", the word, another 0.222em space, n and ")".
// Form 2 starts with twice the usual space.
MathXmlElement mathml_mod(const MathNodeKind::Mod& mod, bool display, unsigned depth) {
    MathXmlElement row("mrow");
    const bool parenthesized = mod.form == 1 || mod.form == 3;
    row.children.emplace_back(with_attribute(MathXmlElement("mspace"), "width", mod.form == 2 ? "0.444em" : "0.222em"));
    if (parenthesized) row.children.emplace_back(stretchy_mathml_delimiter("(", true));
    if (mod.form != 3) {
        // The explicit variant also shields the word from an enclosing font command, because
        // restyle_leaf leaves a leaf alone once it has a mathvariant.
        MathXmlElement name = with_attribute(leaf("mi", "mod"), "mathvariant", "normal");
        // U+2061 is the invisible FUNCTION APPLICATION operator; it marks the word as a function
        // name without drawing anything.
        row.children.emplace_back(math_element("mrow", std::move(name), leaf("mo", "\u2061")));
        row.children.emplace_back(with_attribute(MathXmlElement("mspace"), "width", "0.222em"));
    }
    if (mod.argument) {
        for (MathXmlNode& node : render_math_mathml(*mod.argument, display, depth + 1)) row.children.push_back(std::move(node));
    }
    if (parenthesized) row.children.emplace_back(stretchy_mathml_delimiter(")", false));
    return row;
}

// A ready-made negated character is preferred. Otherwise the operand's own character gets the
// combining stroke, and the operand's kind picks mo, mi or mn so that it keeps its role. An
// operand that cannot be classified is written as its bare text.
MathXmlElement mathml_not(const MathNodeKind::NotSymbol& negation) {
    if (const auto negated = negated_symbol(negation.text)) return leaf("mo", std::string(*negated));
    std::optional<NotOperand> operand = classify_not_operand(negation.text);
    if (!operand) return leaf("mi", negation.text);
    std::string text = std::move(operand->text);
    // U+0338 COMBINING LONG SOLIDUS OVERLAY applies to the character before it, so it has to be
    // appended after the operand's text.
    text += "\u0338";
    switch (operand->kind) {
        case NotOperandKind::Operator: return leaf("mo", std::move(text));
        case NotOperandKind::Identifier: return leaf("mi", std::move(text));
        case NotOperandKind::Number: return leaf("mn", std::move(text));
    }
    return leaf("mi", std::move(text));
}

// Declared ahead because the two functions call each other: a sized delimiter converts its inner
// nucleus through the general conversion, which in turn handles sized delimiters.
std::optional<MathXmlElement> convert_math_kind_mathml(const MathNodeKind& kind, bool display, unsigned depth);

std::optional<MathXmlElement> mathml_sized_delimiter(const MathNodeKind::SizedDelimiter& sized, bool display,
                                                     unsigned depth) {
    char digits[8];
    // The percentage is a 16-bit value, at most five digits, so eight characters suffice. to_chars
    // writes no terminating zero, which is why the string is built from the returned end pointer.
    const auto end = std::to_chars(digits, digits + sizeof digits, sized.percent).ptr;
    std::string size(digits, end);
    size += '%';
    const MathNodeKind& inner = sized.delimiter->kind;
    // Stays empty for a nucleus that is neither a character nor a known symbol, and then no form
    // attribute is written.
    std::optional<MathClass> math_class;
    if (const auto* ch = inner.get_if<MathNodeKind::Char>()) {
        math_class = classify_mathml_char(ch->ch).math_class;
    } else if (const auto* command = inner.get_if<MathNodeKind::Command>()) {
        if (const auto symbol = lookup_math_symbol(command->name)) math_class = symbol->math_class;
    }
    std::string_view form;
    if (math_class == MathClass::Closing) form = "postfix";
    if (math_class == MathClass::Opening) form = "prefix";
    std::optional<MathXmlElement> element = convert_math_kind_mathml(inner, display, depth);
    // Just mo and mi take the size; another element, such as the mn of a digit, passes through
    // unchanged. Equal minsize and maxsize pin a stretchy delimiter to one height, for example
    // 120% of normal, whatever stands beside it.
    if (element && (element->name == "mo" || element->name == "mi")) {
        const bool is_mo = element->name == "mo";
        *element = with_attribute(std::move(*element), "minsize", size);
        *element = with_attribute(std::move(*element), "maxsize", size);
        *element = with_attribute(std::move(*element), "stretchy", "true");
        // The form attribute belongs to mo, so an mi goes without it even when its class is
        // Opening or Closing.
        if (is_mo && !form.empty()) *element = with_attribute(std::move(*element), "form", form);
    }
    return element;
}

// --- Tables ---

enum class ColumnRule : std::uint8_t { Uniform, PerColumn, RightLeftPairs, RightCenterLeft, LeftRightPairs };

// The codes are those of the Array node's columns. Any other number is centred, as 1 is.
std::string_view alignment_name(std::uint8_t code) {
    switch (code) {
        case 0: return "left";
        case 2: return "right";
        default: return "center";
    }
}

// `uniform` is read for the Uniform rule alone and `columns` for PerColumn alone; the other rules
// work out the alignment from the column index. Rows are not filled up to the longest one, so a
// short row simply has fewer cells.
MathXmlElement build_mathml_table(ColumnRule rule, std::uint8_t uniform, const std::vector<std::uint8_t>& columns,
                                  bool wrap_cells, const std::vector<MathNodeKind::Row>& rows, bool display,
                                  unsigned depth) {
    std::size_t longest = 0;
    for (const auto& row : rows) longest = std::max(longest, row.size());
    // In right-left pairs the padding is removed on the sides that face each other, so that "a &=
    // b" closes up at the ampersand while the gap between one pair and the next remains. A table
    // whose longest row has one cell has no such join and keeps its padding.
    const bool pairs_padding = rule == ColumnRule::RightLeftPairs && longest >= 2;
    MathXmlElement table("mtable");
    table.children.reserve(rows.size());
    for (const auto& row : rows) {
        MathXmlElement tr("mtr");
        tr.children.reserve(row.size());
        for (std::size_t i = 0; i < row.size(); ++i) {
            std::string_view align;
            switch (rule) {
                case ColumnRule::Uniform: align = alignment_name(uniform); break;
                // A cell beyond the declared columns is centred instead of reading past the end of
                // the vector.
                case ColumnRule::PerColumn: align = alignment_name(i < columns.size() ? columns[i] : 1); break;
                case ColumnRule::RightLeftPairs: align = i % 2 == 0 ? "right" : "left"; break;
                // Columns repeat in threes: 0 is right, 1 centre, 2 left, and 3 is right again.
                case ColumnRule::RightCenterLeft: align = i % 3 == 0 ? "right" : i % 3 == 1 ? "center" : "left"; break;
                case ColumnRule::LeftRightPairs: align = i % 2 == 0 ? "left" : "right"; break;
            }
            // The alignment is given twice, as CSS here and as the columnalign attribute below, so
            // a renderer that honours just one of them still aligns the cell.
            std::string style = "text-align: ";
            style += align;
            if (pairs_padding) style += align == "right" ? "; padding-right: 0" : "; padding-left: 0";
            MathXmlElement td = with_attribute(MathXmlElement("mtd"), "columnalign", align);
            td = with_attribute(std::move(td), "style", style);
            Nodes content = render_math_mathml(row[i], display, depth + 1);
            // A wrapped cell holds exactly one element. Otherwise the nodes go straight into the
            // mtd, which MathML treats as an implied row.
            if (wrap_cells) {
                td.children.emplace_back(wrap_mathml_row(std::move(content)));
            } else {
                td.children = std::move(content);
            }
            tr.children.emplace_back(std::move(td));
        }
        table.children.emplace_back(std::move(tr));
    }
    return table;
}

MathXmlElement mathml_matrix(const MathNodeKind::Matrix& matrix, bool display, unsigned depth) {
    MathXmlElement table = build_mathml_table(ColumnRule::Uniform, 1, {}, false, matrix.rows, display, depth);
    static constexpr std::string_view kFences[][2] = {
        {"(", ")"}, {"[", "]"}, {"{", "}"}, {"|", "|"}, {"\u2016", "\u2016"},
    };
    // This test also guards the index below: 0 means no fence, and a number above 5 has no entry
    // in the table. The entries are shifted by one, so 1 picks parentheses and 5 the double bars.
    if (matrix.delimiters == 0 || matrix.delimiters > 5) return table;
    const auto& fence = kFences[matrix.delimiters - 1];
    Nodes inner;
    inner.emplace_back(std::move(table));
    return fence_mathml_row(fence[0], fence[1], std::move(inner));
}

// The node's kind selects how columns align: pairs for the align family and flalign (in opposite
// order), triples for eqnarray, the declared columns for array. The gather family (4) and unknown
// numbers take the default and are centred.
MathXmlElement mathml_array(const MathNodeKind::Array& array, bool display, unsigned depth) {
    switch (array.kind) {
        case 0: return build_mathml_table(ColumnRule::RightLeftPairs, 1, {}, false, array.rows, display, depth);
        case 1: return build_mathml_table(ColumnRule::PerColumn, 1, array.columns, false, array.rows, display, depth);
        case 2: {
            MathXmlElement table = build_mathml_table(ColumnRule::Uniform, 0, {}, false, array.rows, display, depth);
            // A cases environment has an opening brace and no closing one, so the row is built by
            // hand around a left-aligned table.
            return math_element("mrow", stretchy_mathml_delimiter("{", true), std::move(table));
        }
        case 3: return build_mathml_table(ColumnRule::Uniform, 1, {}, true, array.rows, display, depth);
        case 5: return build_mathml_table(ColumnRule::RightCenterLeft, 1, {}, false, array.rows, display, depth);
        case 6: return build_mathml_table(ColumnRule::LeftRightPairs, 1, {}, false, array.rows, display, depth);
        default: return build_mathml_table(ColumnRule::Uniform, 1, {}, false, array.rows, display, depth);
    }
}

// --- Font variants ---

enum class VariantStyle : std::uint8_t {
    DoubleStruck = 0, Script = 1, Fraktur = 2, Bold = 3, SansSerif = 4, Monospace = 5, Italic = 6, Upright = 7,
};

// Works for alphabets that lie in one unbroken run of code points: with a capital base of 0x1D468,
// 'B' gives 0x1D469. The double-struck, script and fraktur alphabets have letters placed elsewhere
// in Unicode and go through math_alphabet_char instead. The digit base is read just when digits
// are allowed.
std::optional<std::string> shift_to_math_alphanumeric(char32_t c, char32_t capital_base, char32_t small_base,
                                                      bool digits_allowed, char32_t digit_base) {
    if (c >= 'A' && c <= 'Z') return utf8_of(capital_base + (c - 'A'));
    if (c >= 'a' && c <= 'z') return utf8_of(small_base + (c - 'a'));
    if (digits_allowed && c >= '0' && c <= '9') return utf8_of(digit_base + (c - '0'));
    return std::nullopt;
}

// The variant is a view, which holds up because map_variant_char fills it from string literals.
struct MappedChar {
    std::string text;
    std::string_view variant;
};

bool is_ascii_letter(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

// None means the character has no form in this style, and restyle_leaf then leaves the whole leaf
// as it was.
std::optional<MappedChar> map_variant_char(VariantStyle style, char32_t c) {
    switch (style) {
        case VariantStyle::DoubleStruck:
            if (!is_ascii_letter(c) && !is_ascii_digit(c)) return std::nullopt;
            if (auto text = math_alphabet_char(MathAlphabet::DoubleStruck, c)) return MappedChar{std::move(*text), "double-struck"};
            return std::nullopt;
        case VariantStyle::Script:
        case VariantStyle::Fraktur: {
            const std::string_view name = style == VariantStyle::Script ? "script" : "fraktur";
            // Unicode has no script or fraktur digits, so the digit keeps its character and the
            // variant name alone carries the style.
            if (is_ascii_digit(c)) return MappedChar{utf8_of(c), name};
            if (!is_ascii_letter(c)) return std::nullopt;
            const MathAlphabet alphabet = style == VariantStyle::Script ? MathAlphabet::Script : MathAlphabet::Fraktur;
            if (auto text = math_alphabet_char(alphabet, c)) return MappedChar{std::move(*text), name};
            return std::nullopt;
        }
        case VariantStyle::Bold:
            // Bold letters are mapped to bold italic, while digits and Greek letters below are
            // mapped to upright bold; a leaf that mixes the two therefore stays unstyled. The
            // dereference relies on the letter test before it, since the shift has a result for
            // each ASCII letter.
            if (is_ascii_letter(c)) return MappedChar{*shift_to_math_alphanumeric(c, 0x1D468, 0x1D482, false, 0), "bold-italic"};
            if (is_ascii_digit(c)) return MappedChar{utf8_of(0x1D7CE + (c - '0')), "bold"};
            // The offset takes U+0391 to U+1D6A8, the first bold Greek capital. The small letters
            // need their own offset, which takes U+03B1 to U+1D6C2.
            if (c >= 0x391 && c <= 0x3A9) return MappedChar{utf8_of(c + 0x1D317), "bold"};
            if (c >= 0x3B1 && c <= 0x3C9) return MappedChar{utf8_of(c + 0x1D311), "bold"};
            return std::nullopt;
        case VariantStyle::SansSerif:
            if (auto text = shift_to_math_alphanumeric(c, 0x1D5A0, 0x1D5BA, true, 0x1D7E2)) return MappedChar{std::move(*text), "sans-serif"};
            return std::nullopt;
        case VariantStyle::Monospace:
            if (auto text = shift_to_math_alphanumeric(c, 0x1D670, 0x1D68A, true, 0x1D7F6)) return MappedChar{std::move(*text), "monospace"};
            return std::nullopt;
        case VariantStyle::Italic:
            // The slot that the shift would give for h, 0x1D44E + 7 = 0x1D455, is reserved in
            // Unicode; the italic h is U+210E PLANCK CONSTANT. The test must come before the
            // shift.
            if (c == 'h') return MappedChar{"\u210E", "italic"};
            if (auto text = shift_to_math_alphanumeric(c, 0x1D434, 0x1D44E, false, 0)) return MappedChar{std::move(*text), "italic"};
            return std::nullopt;
        // No character is refused here and the text stays the same; the variant "normal" is what
        // keeps a one-letter mi from being shown in italics.
        case VariantStyle::Upright: return MappedChar{utf8_of(c), "normal"};
    }
    return std::nullopt;
}

// A leaf is restyled as a whole or not at all. Under Bold the number 35 is mapped, but 3.5 stays
// plain because the '.' has no bold form.
void restyle_leaf(MathXmlElement& leaf_element, VariantStyle style) {
    for (const auto& attribute : leaf_element.attributes) {
        if (attribute.first == "mathvariant") return;  // an inner font command wins
    }
    if (leaf_element.children.size() != 1) return;
    const auto* text = leaf_element.children.front().get_if<MathXmlNode::Text>();
    if (!text || text->text.empty()) return;
    std::string mapped;
    std::string_view variant;
    for (std::size_t i = 0; i < text->text.size();) {
        const unicode::Decoded d = unicode::decode_utf8(text->text, i);
        i += d.length;
        std::optional<MappedChar> m = map_variant_char(style, d.code_point);
        // One mathvariant has to describe the whole leaf, so characters that ask for different
        // variants leave it untouched as well.
        if (!m || (!variant.empty() && m->variant != variant)) return;
        variant = m->variant;
        mapped += m->text;
    }
    // `text` points into the child being replaced and must not be read after this assignment.
    leaf_element.children.front() = MathXmlNode::Text{std::move(mapped)};
    leaf_element = add_math_attribute(std::move(leaf_element), "mathvariant", variant);
}

// Restyles every mi and mn leaf below the element, at any depth, through a work list.
void apply_mathml_variant(MathXmlElement& element, VariantStyle style) {
    // The pointers stay valid during the walk because no child list changes its size; a leaf is
    // altered in place.
    std::vector<MathXmlElement*> pending{&element};
    while (!pending.empty()) {
        MathXmlElement* current = pending.back();
        pending.pop_back();
        // The mo and mtext elements are not restyled, so operators and text keep their look inside
        // a font command.
        if (current->name == "mi" || current->name == "mn") {
            restyle_leaf(*current, style);
            continue;
        }
        // Children are pushed in reverse so that they are popped in document order.
        for (auto it = current->children.rbegin(); it != current->children.rend(); ++it) {
            if (auto* child = it->get_if<MathXmlElement>()) pending.push_back(child);
        }
    }
}

// The body is built first and restyled afterwards, so an inner font command has already marked its
// leaves when the outer one walks them, and the inner style is kept. A name with neither a
// notation nor a style gives the body unchanged.
MathXmlElement mathml_font_style(const MathNodeKind::FontStyle& font, bool display, unsigned depth) {
    const std::string_view name = font.name;
    std::string_view notation;
    if (name == "boxed") notation = "box";
    if (name == "cancel") notation = "updiagonalstrike";
    if (name == "bcancel") notation = "downdiagonalstrike";
    if (name == "xcancel") notation = "updiagonalstrike downdiagonalstrike";
    MathXmlElement body = render_mathml_group(font.body, display, depth);
    if (!notation.empty()) return with_attribute(math_element("menclose", std::move(body)), "notation", notation);
    std::optional<VariantStyle> style;
    if (name == "mathbb" || name == "mathds") style = VariantStyle::DoubleStruck;
    if (name == "mathcal" || name == "mathscr") style = VariantStyle::Script;
    if (name == "mathfrak") style = VariantStyle::Fraktur;
    if (name == "mathbf") style = VariantStyle::Bold;
    if (name == "mathsf") style = VariantStyle::SansSerif;
    if (name == "mathtt") style = VariantStyle::Monospace;
    if (name == "mathit") style = VariantStyle::Italic;
    if (name == "mathrm" || name == "mathup") style = VariantStyle::Upright;
    if (style) apply_mathml_variant(body, *style);
    return body;
}

// --- Nuclei ---

std::optional<MathXmlElement> convert_math_kind_mathml(const MathNodeKind& kind, bool display, unsigned depth) {
    using K = MathNodeKind;
    // None stands for a nucleus that draws nothing. Conversions that build child lists pass the
    // current depth on to render_mathml_group or add 1 themselves.
    switch (kind.kind()) {
        case K::Kind::Command: return mathml_command(kind.as<K::Command>().name);
        case K::Kind::Char: return mathml_char(kind.as<K::Char>().ch);
        case K::Kind::ColonEquals: return leaf("mo", ":=");
        case K::Kind::Number: return leaf("mn", kind.as<K::Number>().digits);
        // Scripts on an empty nucleus still need a base, and render_math_mathml supplies an empty
        // mrow for it.
        case K::Kind::ScriptBase:
        case K::Kind::EmptyGroup:
        case K::Kind::Label: return std::nullopt;
        case K::Kind::Primes: return leaf("mo", math_render::primes_text(kind.as<K::Primes>().count));
        case K::Kind::Group: return render_mathml_group(kind.as<K::Group>().nodes, display, depth);
        case K::Kind::Accent: return mathml_accent(kind.as<K::Accent>(), display, depth);
        case K::Kind::FontStyle: return mathml_font_style(kind.as<K::FontStyle>(), display, depth);
        case K::Kind::Fraction: {
            // \tfrac keeps its bar: a zero line thickness would read as a binomial.
            const auto& fraction = kind.as<K::Fraction>();
            return math_element("mfrac", render_mathml_group(fraction.numerator, display, depth),
                                        render_mathml_group(fraction.denominator, display, depth));
        }
        case K::Kind::Root: {
            const auto& root = kind.as<K::Root>();
            // A present index turns msqrt into mroot, which reads the radicand first and the index
            // second, the reverse of the order in \sqrt[n]{x}.
            if (!root.index) return math_element("msqrt", render_mathml_group(root.radicand, display, depth));
            return math_element("mroot", render_mathml_group(root.radicand, display, depth),
                                        render_mathml_group(*root.index, display, depth));
        }
        case K::Kind::Text: return mathml_text(kind.as<K::Text>(), depth);
        case K::Kind::Binomial: {
            // Braces and brackets as \brace and \brack ask, parentheses otherwise.
            const auto& binomial = kind.as<K::Binomial>();
            MathXmlElement fraction = math_element("mfrac", render_mathml_group(binomial.top, display, depth),
                                                           render_mathml_group(binomial.bottom, display, depth));
            // A line thickness of zero hides the fraction bar, which makes the stacked pair a
            // binomial.
            fraction = with_attribute(std::move(fraction), "linethickness", "0");
            Nodes inner;
            inner.emplace_back(std::move(fraction));
            if (binomial.delimiters == 1) return fence_mathml_row("{", "}", std::move(inner));
            if (binomial.delimiters == 2) return fence_mathml_row("[", "]", std::move(inner));
            return fence_mathml_row("(", ")", std::move(inner));
        }
        case K::Kind::Matrix: return mathml_matrix(kind.as<K::Matrix>(), display, depth);
        case K::Kind::Array: return mathml_array(kind.as<K::Array>(), display, depth);
        case K::Kind::LeftRight: {
            const auto& lr = kind.as<K::LeftRight>();
            // The body's nodes go directly between the fences, in the same mrow, so the stretchy
            // delimiters grow with that content. This bypasses render_mathml_group, hence the
            // explicit depth + 1.
            return fence_mathml_row(math_render::delimiter_text(lr.open, true), math_render::delimiter_text(lr.close, false),
                                    render_math_mathml(lr.body, display, depth + 1));
        }
        case K::Kind::Delimiter: {
            const auto& delimiter = kind.as<K::Delimiter>();
            const std::string_view text = math_render::delimiter_text(delimiter.delimiter, delimiter.is_open);
            // A delimiter without text gives no nucleus, not an empty mo.
            if (text.empty()) return std::nullopt;
            return leaf("mo", std::string(text));
        }
        case K::Kind::Mod: return mathml_mod(kind.as<K::Mod>(), display, depth);
        case K::Kind::NotSymbol: return mathml_not(kind.as<K::NotSymbol>());
        case K::Kind::NotGroup: {
            // A combining character can strike just one preceding character, so for a whole group
            // the stroke is laid over it as an accent.
            MathXmlElement mark = with_attribute(leaf("mo", "\u0338"), "accent", "true");
            return with_attribute(
                math_element("mover", render_mathml_group(kind.as<K::NotGroup>().nodes, display, depth), std::move(mark)),
                "accent", "true");
        }
        case K::Kind::SizedDelimiter: return mathml_sized_delimiter(kind.as<K::SizedDelimiter>(), display, depth);
        case K::Kind::Brace: {
            // Reached only through a sized delimiter's nucleus; lists handle braces with their scripts.
            const auto& brace = kind.as<K::Brace>();
            MathXmlElement mark = with_attribute(leaf("mo", brace.under ? "\u23DF" : "\u23DE"), "accent", "true");
            return element_of(brace.under ? "munder" : "mover",
                              {render_mathml_group(brace.body, display, depth), std::move(mark)});
        }
        case K::Kind::UnderOver: {
            const auto& uo = kind.as<K::UnderOver>();
            // The base comes first in MathML, although the node stores the annotation first.
            return element_of(uo.under ? "munder" : "mover", {render_mathml_group(uo.base, display, depth),
                                                             render_mathml_group(uo.annotation, display, depth)});
        }
        case K::Kind::ExtensibleArrow: {
            const auto& arrow = kind.as<K::ExtensibleArrow>();
            // Any arrow name other than "arrow.l" points right. The arrow is the base here and the
            // texts are its limits.
            MathXmlElement mo = leaf("mo", arrow.arrow == "arrow.l" ? "\u2190" : "\u2192");
            if (!arrow.under) return math_element("mover", std::move(mo), render_mathml_group(arrow.over, display, depth));
            // munderover reads the lower part before the upper one, so `under` goes ahead of
            // `over`.
            return math_element("munderover", std::move(mo), render_mathml_group(*arrow.under, display, depth),
                                             render_mathml_group(arrow.over, display, depth));
        }
    }
    return std::nullopt;
}

MathXmlElement mathml_brace_node(const MathNode& node, bool display, unsigned depth) {
    const auto& brace = node.kind.as<MathNodeKind::Brace>();
    MathXmlElement mark = with_attribute(leaf("mo", brace.under ? "\u23DF" : "\u23DE"), "accent", "true");
    const std::string_view name = brace.under ? "munder" : "mover";
    MathXmlElement inner = math_element(name, render_mathml_group(brace.body, display, depth), std::move(mark));
    const MathList* sub = node.sub ? &*node.sub : nullptr;
    const MathList* sup = node.sup ? &*node.sup : nullptr;
    if (brace.under && sub) {
        inner = math_element("munder", std::move(inner), render_mathml_group(*sub, display, depth));
        // The label is already placed; clearing the pointer keeps attach_mathml_scripts from
        // writing it a second time.
        sub = nullptr;
    } else if (!brace.under && sup) {
        inner = math_element("mover", std::move(inner), render_mathml_group(*sup, display, depth));
        sup = nullptr;
    }
    inner = attach_mathml_scripts(std::move(inner), sub, sup, false, display, depth);
    return attach_extra_scripts(std::move(inner), node, false, display, depth);
}

}  // namespace

std::vector<MathXmlNode> render_math_mathml(const MathList& nodes, bool display, unsigned depth) {
    Nodes out;
    // Depth 256 is still rendered and 257 gives an empty list. This check is what ends the
    // recursion, so each nested call must pass a larger depth.
    if (depth > kMathRenderMaxDepth) return out;
    out.reserve(nodes.size());
    for (const MathNode& node : nodes) {
        // Braces are taken out before the general conversion because that one sees the nucleus
        // without the scripts, and a brace needs its label script to build its shape.
        if (node.kind.is<MathNodeKind::Brace>()) {
            out.emplace_back(mathml_brace_node(node, display, depth));
            continue;
        }
        Nodes nucleus;
        if (std::optional<MathXmlElement> e = convert_math_kind_mathml(node.kind, display, depth)) {
            nucleus.emplace_back(std::move(*e));
        }
        // An absent nucleus becomes an empty mrow, so each node still yields one element and
        // scripts have a base to attach to.
        MathXmlElement base = wrap_mathml_row(std::move(nucleus));
        if (!node.has_scripts()) {
            out.emplace_back(std::move(base));
            continue;
        }
        // Decided once from the node and used for the extra scripts too, so a second subscript
        // under a display sum also goes below it.
        const bool flag = under_over_flag(node, display);
        MathXmlElement element = attach_mathml_scripts(std::move(base), node.sub ? &*node.sub : nullptr,
                                                       node.sup ? &*node.sup : nullptr, flag, display, depth);
        out.emplace_back(attach_extra_scripts(std::move(element), node, flag, display, depth));
    }
    return out;
}

// The mathvariant is set just for upright text. Since font commands restyle mi and mn alone, this
// choice is final for the element.
MathXmlElement mathml_mtext(std::string text, bool upright) {
    MathXmlElement e("mtext");
    if (upright) e = add_math_attribute(std::move(e), "mathvariant", "normal");
    e.children.emplace_back(MathXmlNode::Text{std::move(text)});
    return e;
}

}  // namespace varne
