// Math trees as document inlines: atoms, styles, scripts, spacing and the constructs that have no
// inline form. Trees are built by hand here, so these cases do not depend on the parser.
#include "varne-math/inlines.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace varne {
namespace {

// Inlines in a compact form: texts quoted, E[..] emphasis, S[..] strong, ^[..] superscript,
// _[..] subscript, C".." code; "none" when the conversion gives nothing.
std::string dump(const Inlines& inlines) {
    // Contents are dumped by recursion, so nesting shows as nested brackets. Every text keeps its
    // own quotes, which makes the joining of neighbours visible: "ab" is one text, "a" "b" are
    // two.
    std::string out;
    for (const Inline& inline_ : inlines) {
        // Each inline writes at least its quotes, its brackets or a question mark, so the output
        // is empty here just before the first one.
        if (!out.empty()) out += ' ';
        if (const auto* text = inline_.get_if<Inline::Text>()) {
            out += '"' + text->text.str() + '"';
        } else if (const auto* code = inline_.get_if<Inline::Code>()) {
            out += "C\"" + code->text.str() + '"';
        } else if (const auto* e = inline_.get_if<Inline::Emphasis>()) {
            out += "E[" + dump(e->content) + "]";
        } else if (const auto* s = inline_.get_if<Inline::Strong>()) {
            out += "S[" + dump(s->content) + "]";
        } else if (const auto* sup = inline_.get_if<Inline::Superscript>()) {
            out += "^[" + dump(sup->content) + "]";
        } else if (const auto* sub = inline_.get_if<Inline::Subscript>()) {
            out += "_[" + dump(sub->content) + "]";
        } else {
            // An inline of another kind gives a mark that no expected string contains, so it fails
            // the comparison instead of vanishing from it.
            out += "?";
        }
    }
    return out;
}

// Keeps an empty result apart from a refused one: an empty list converts to "", a tree without an
// inline form to "none".
std::string dump(const std::optional<Inlines>& inlines) { return inlines ? dump(*inlines) : "none"; }

MathNode ch(char32_t c) { return MathNode(MathNodeKind::Char{c}); }
MathNode cmd(std::string name) { return MathNode(MathNodeKind::Command{std::move(name)}); }
MathNode num(std::string digits) { return MathNode(MathNodeKind::Number{std::move(digits)}); }
MathNode primes(std::uint8_t count) { return MathNode(MathNodeKind::Primes{count}); }
MathNode group(MathList nodes) { return MathNode(MathNodeKind::Group{std::move(nodes)}); }
MathNode font(std::string name, MathList body) {
    return MathNode(MathNodeKind::FontStyle{std::move(name), std::move(body)});
}
MathNode accent(std::string name, MathList body) { return MathNode(MathNodeKind::Accent{std::move(name), std::move(body)}); }
MathNode negation(std::string operand) { return MathNode(MathNodeKind::NotSymbol{std::move(operand)}); }
// Takes the node by value and returns the changed copy, so it can wrap any of the builders above.
// std::nullopt means no script at all, which is not the same as an empty list.
MathNode with_scripts(MathNode node, std::optional<MathList> sub, std::optional<MathList> sup,
                      MathLimits limits = MathLimits::Default) {
    node.sub = std::move(sub);
    node.sup = std::move(sup);
    node.limits = limits;
    return node;
}

// All the tables below go through this one call, with the default style and the double-struck
// alphabet. Other fonts in the cases come from font nodes inside the trees.
std::string convert(const MathList& nodes) {
    return dump(convert_math_list_inlines(nodes, MathInlineStyle::Default, MathAlphabet::DoubleStruck));
}

// One row of a table: the label is printed on a mismatch, and the expected string is in the form
// written by dump.
struct ListCase {
    const char* what;
    MathList nodes;
    std::string expected;
};

// Uses EXPECT and not ASSERT, so one wrong row does not hide the rows after it.
void check(const std::vector<ListCase>& cases) {
    for (const ListCase& c : cases) EXPECT_EQ(convert(c.nodes), c.expected) << c.what;
}

// The spaces are part of the neighbouring text: U+2005 on both sides of a binary operator, U+2004
// around a relation, U+2006 after punctuation. They depend on the neighbours. A leading minus and
// a final equals sign get none, and a relation before a written space gives up its own trailing
// space, so x = \, y has "=" followed by U+2006 alone. In "+=" the plus loses its spaces and the
// relation keeps both.
TEST(MathInlines, AtomsAndSpacing) {
    check({
        {"empty list", {}, ""},
        {"letter", {ch('x')}, "E[\"x\"]"},
        {"number", {num("12")}, "\"12\""},
        {"binary between letters", {ch('a'), ch('+'), ch('b')}, "E[\"a\"] \"\u2005+\u2005\" E[\"b\"]"},
        {"leading binary is ordinary", {ch('-'), ch('x')}, "\"\u2212\" E[\"x\"]"},
        {"final relation", {ch('x'), ch('=')}, "E[\"x\"] \"=\""},
        {"relation", {ch('x'), ch('='), ch('y')}, "E[\"x\"] \"\u2004=\u2004\" E[\"y\"]"},
        {"punctuation", {ch('x'), ch(','), ch('y')}, "E[\"x\"] \",\u2006\" E[\"y\"]"},
        {"punctuation after an opening", {ch('('), ch(','), ch('y')}, "\"(,\" E[\"y\"]"},
        {"relation before a space", {ch('x'), ch('='), cmd(","), ch('y')}, "E[\"x\"] \"=\u2006\" E[\"y\"]"},
        {"binary before a relation", {ch('x'), ch('+'), ch('='), ch('y')}, "E[\"x\"] \"+\u2004=\u2004\" E[\"y\"]"},
        {"punctuation after a large operator", {cmd("sum"), ch(','), ch('x')}, "\"\u2211,\" E[\"x\"]"},
        {"tilde is a no-break space", {ch('a'), ch('~'), ch('b')}, "E[\"a\"] \"\u00A0\" E[\"b\"]"},
        {"colon equals", {ch('x'), MathNode(MathNodeKind::ColonEquals{}), num("1")}, "E[\"x\"] \"\u2004:=\u2004" "1\""},
        {"Greek letter", {cmd("alpha")}, "E[\"\u03B1\"]"},
        {"letter-like symbol italic", {cmd("ell")}, "E[\"\u2113\"]"},
        {"other symbol upright", {cmd("infty")}, "\"\u221E\""},
        {"non-ASCII letter italic", {ch(U'\u00E9')}, "E[\"\u00E9\"]"},
        {"unknown command", {ch('x'), cmd("nosuchcommand")}, "none"},
        {"TeX specials", {ch('#')}, "none"},
        {"ampersand", {ch('a'), ch('&')}, "none"},
        // "setminus" is the ASCII backslash, and a text ending in a backslash is never joined
        // with the next text.
        {"setminus stays apart", {cmd("setminus"), num("1")}, "\"\\\" \"1\""},
        {"backslash symbol", {ch('A'), cmd("backslash"), ch('B')}, "E[\"A\"] \"\u2005\u2216\u2005\" E[\"B\"]"},
        {"character class from the symbol map", {ch('a'), ch(U'\u2264'), ch('b')}, "E[\"a\"] \"\u2004\u2264\u2004\" E[\"b\"]"},
    });
}

// Limits decide whether scripts can be written inline. A sum or lim with both scripts under
// default limits gives "none", while a subscript alone passes, and \nolimits lets both through. A
// written \limits refuses even a single script. The integral keeps both scripts because it does
// not take limits by default. A function name also loses its thin space when it carries a script
// or stands at the end of one.
TEST(MathInlines, OperatorNamesAndLimits) {
    check({
        {"function then letter", {cmd("sin"), ch('x')}, "\"sin\u2006\" E[\"x\"]"},
        {"function with a superscript", {with_scripts(cmd("sin"), std::nullopt, MathList{num("2")}), ch('x')},
         "\"sin\" ^[\"2\"] E[\"x\"]"},
        {"function as a script drops its thin space", {with_scripts(ch('x'), std::nullopt, MathList{cmd("log")})},
         "E[\"x\"] ^[\"log\"]"},
        {"sum with both scripts under default limits", {with_scripts(cmd("sum"), MathList{ch('i')}, MathList{ch('n')})}, "none"},
        {"lim with both scripts", {with_scripts(cmd("lim"), MathList{ch('i')}, MathList{ch('n')})}, "none"},
        {"sum with a subscript", {with_scripts(cmd("sum"), MathList{ch('i')}, std::nullopt)}, "\"\u2211\" _[E[\"i\"]]"},
        {"sum with nolimits", {with_scripts(cmd("sum"), MathList{ch('i')}, MathList{ch('n')}, MathLimits::NoLimits)},
         "\"\u2211\" _[E[\"i\"]] ^[E[\"n\"]]"},
        {"sum with limits written", {with_scripts(cmd("sum"), MathList{ch('i')}, std::nullopt, MathLimits::Limits)}, "none"},
        {"int with both scripts", {with_scripts(cmd("int"), MathList{num("0")}, MathList{num("1")})},
         "\"\u222B\" _[\"0\"] ^[\"1\"]"},
        {"sum character takes limits", {with_scripts(ch(U'\u2211'), MathList{ch('i')}, MathList{ch('n')})}, "none"},
    });
}

// Primes are written with the largest marks first: five become U+2057, which stands for four, and
// U+2032 for the fifth. In a superscript both marks stay in one text. As an atom of its own the
// first mark is plain text and the rest goes into a superscript, so three primes, which fit one
// mark, need no superscript. A script that cannot be converted makes the whole list fail.
TEST(MathInlines, PrimesAndScripts) {
    check({
        {"one prime after a letter", {with_scripts(ch('x'), std::nullopt, MathList{primes(1)})}, "E[\"x\"] ^[\"\u2032\"]"},
        {"five primes after a letter", {with_scripts(ch('x'), std::nullopt, MathList{primes(5)})},
         "E[\"x\"] ^[\"\u2057\u2032\"]"},
        {"a primes atom of five", {primes(5)}, "\"\u2057\" ^[\"\u2032\"]"},
        {"a primes atom of three", {primes(3)}, "\"\u2034\""},
        {"subscript then superscript", {with_scripts(ch('x'), MathList{ch('i')}, MathList{num("2")})},
         "E[\"x\"] _[E[\"i\"]] ^[\"2\"]"},
        {"script on an empty base", {with_scripts(MathNode(MathNodeKind::ScriptBase{}), std::nullopt, MathList{ch('a')})},
         "^[E[\"a\"]]"},
        {"failing script", {with_scripts(ch('x'), MathList{cmd("nosuch")}, std::nullopt)}, "none"},
    });
    // A count of zero still gives one prime mark.
    EXPECT_EQ(prime_marks_text(0), "\u2032");
    // Eight is two full groups of four, with no smaller mark after them.
    EXPECT_EQ(prime_marks_text(8), "\u2057\u2057");
    std::string many;
    // 255 is the largest count that fits the 8-bit field: 63 groups of four make 252, and the
    // remaining three give one U+2034.
    for (int i = 0; i < 63; ++i) many += "\u2057";
    EXPECT_EQ(prime_marks_text(255), many + "\u2034");
}

// Two mechanisms meet here. Bold, italic and typewriter wrap the text in Strong, Emphasis or Code,
// atom by atom, so abc in mathbf gives three Strong inlines. The styled alphabets replace the
// characters themselves, and a character without a styled form stays as it is, like pi in mathcal.
// Spaces stay outside the wrappers, as the mathtt case shows. The class commands change the
// spacing around their content, and mathop takes limits with several nodes but not with one.
TEST(MathInlines, FontsAndAlphabets) {
    check({
        {"mathbb R", {font("mathbb", {ch('R')})}, "\"\u211D\""},
        {"mathbb pi", {font("mathbb", {cmd("pi")})}, "\"\u213C\""},
        {"mathbb digit", {font("mathbb", {num("12")})}, "\"\U0001D7D9\U0001D7DA\""},
        {"mathcal pi stays upright", {font("mathcal", {cmd("pi")})}, "\"\u03C0\""},
        {"mathbf letter", {font("mathbf", {ch('x')})}, "S[\"x\"]"},
        {"boldsymbol letter", {font("boldsymbol", {ch('x')})}, "S[\"x\"]"},
        {"each atom wrapped", {font("mathbf", {ch('a'), ch('b'), ch('c')})}, "S[\"a\"] S[\"b\"] S[\"c\"]"},
        {"mathit", {font("mathit", {ch('x')})}, "E[\"x\"]"},
        {"mathbfit", {font("mathbfit", {ch('x')})}, "S[E[\"x\"]]"},
        {"mathrm", {font("mathrm", {ch('d'), ch('x')})}, "\"dx\""},
        {"mathtt", {font("mathtt", {ch('x'), ch('-'), num("1")})}, "C\"x\" \"\u2005\" C\"\u2212\" \"\u2005\" C\"1\""},
        {"mathbfcal", {font("mathbfcal", {ch('A')})}, "S[\"\U0001D4D0\"]"},
        {"mathfrak function name", {font("mathfrak", {cmd("sin")})}, "\"\U0001D530\U0001D526\U0001D52B\u2006\""},
        {"boxed has no inline form", {font("boxed", {ch('x')})}, "none"},
        {"mathrel of one node", {ch('a'), font("mathrel", {ch('x')}), ch('b')}, "E[\"a\"] \"\u2004x\u2004\" E[\"b\"]"},
        {"mathbin of a symbol", {ch('a'), font("mathbin", {cmd("alpha")}), ch('b')},
         "E[\"a\"] \"\u2005\u03B1\u2005\" E[\"b\"]"},
        {"class command with scripts inside", {font("mathrel", {with_scripts(ch('x'), MathList{ch('i')}, std::nullopt)})}, "none"},
        {"mathop of one node takes no limits", {with_scripts(font("mathop", {ch('x')}), MathList{ch('a')}, MathList{ch('b')})},
         "\"x\" _[E[\"a\"]] ^[E[\"b\"]]"},
        {"mathop of several nodes takes limits", {with_scripts(font("mathop", {ch('l'), ch('m')}), MathList{ch('a')}, MathList{ch('b')})},
         "none"},
        {"mathop of several nodes", {font("mathop", {ch('l'), ch('m')}), ch('x')}, "\"lm\u2006\" E[\"x\"]"},
    });
}

// An accent becomes a combining mark after the letter and works for a single letter, which may sit
// inside nested groups; two letters, a digit or a scripted letter give "none". A negation uses the
// ready-made character where there is one, so "=" turns into U+2260. Otherwise U+0338 follows the
// operand, as with vdash. Operands that the classification below refuses, such as "+", give
// "none".
TEST(MathInlines, AccentsAndNegations) {
    check({
        {"hat over a letter", {accent("hat", {ch('x')})}, "E[\"x\u0302\"]"},
        {"vec through a group", {accent("vec", {group({group({cmd("alpha")})})})}, "E[\"\u03B1\u20D7\"]"},
        {"hat over two letters", {accent("hat", {ch('x'), ch('y')})}, "none"},
        {"unknown accent", {accent("ddot", {ch('x')})}, "none"},
        {"accent over a digit", {accent("bar", {num("1")})}, "none"},
        {"accent over a scripted letter", {accent("bar", {with_scripts(ch('x'), MathList{ch('i')}, std::nullopt)})}, "none"},
        {"not equals", {ch('a'), negation("="), ch('b')}, "E[\"a\"] \"\u2004\u2260\u2004\" E[\"b\"]"},
        {"not a letter", {negation("a")}, "E[\"a\u0338\"]"},
        {"not a digit", {negation("5")}, "\"5\u0338\""},
        {"not mid", {negation("mid")}, "none"},
        {"not a relation without a precomposed form", {negation("vdash")}, "\"\u22A2\u0338\""},
        {"not a Greek letter", {negation("alpha")}, "E[\"\u03B1\u0338\"]"},
        {"not a binary operator", {negation("+")}, "none"},
    });
    // An empty kind means that the operand is refused; the text of such a row is not compared.
    struct Case {
        std::string_view operand;
        std::optional<NotOperandKind> kind;
        std::string_view text;
    };
    // The operand may be a literal character or a symbol name, and the text is the character it
    // stands for: "leq" gives U+2264. The bar and the closing parenthesis count as identifiers,
    // while "<" is an operator. "sum", "+", the empty string and an unknown name are refused.
    const Case cases[] = {
        {"7", NotOperandKind::Number, "7"},     {"\u00E9", NotOperandKind::Identifier, "\u00E9"},
        {"|", NotOperandKind::Identifier, "|"}, {")", NotOperandKind::Identifier, ")"},
        {"<", NotOperandKind::Operator, "<"},   {"aleph", NotOperandKind::Identifier, "\u2135"},
        {"leq", NotOperandKind::Operator, "\u2264"}, {"sum", std::nullopt, ""},
        {"+", std::nullopt, ""},                {"", std::nullopt, ""},
        {"nosuch", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        const std::optional<NotOperand> operand = classify_not_operand(c.operand);
        // Must stop the test on a mismatch: past this point a present operand guarantees that the
        // expected kind is present too, so both can be dereferenced.
        ASSERT_EQ(operand.has_value(), c.kind.has_value()) << c.operand;
        // Both sides are empty here, which is the expected refusal, and there is nothing further
        // to compare.
        if (!operand) continue;
        EXPECT_EQ(operand->kind, *c.kind) << c.operand;
        EXPECT_EQ(operand->text, c.text) << c.operand;
    }
}

TEST(MathInlines, DelimitersModAndText) {
    // Takes the delimiters in reading order, whereas the node itself stores the body first.
    const auto left_right = [](MathDelimiter open, MathDelimiter close, MathList body) {
        return MathNode(MathNodeKind::LeftRight{std::move(body), open, close});
    };
    const auto text = [](std::string name, std::vector<MathTextPiece> pieces) {
        return MathNode(MathNodeKind::Text{std::move(name), std::move(pieces)});
    };
    // Delimiters are plain texts and join with plain neighbours: angle brackets around 1 give a
    // single text, but around an italic x they stay apart. An absent delimiter writes nothing. The
    // size of a sized delimiter leaves no trace in the output. A text command picks its wrapper by
    // name, and an unknown name fails the list even though its content is plain text. Mod brings
    // its own no-break spaces.
    check({
        {"parentheses", {left_right(MathDelimiter::Paren, MathDelimiter::Paren, {ch('x')})}, "\"(\" E[\"x\"] \")\""},
        {"no left delimiter", {left_right(MathDelimiter::None, MathDelimiter::Bar, {ch('x')})}, "E[\"x\"] \"|\""},
        {"angle brackets", {left_right(MathDelimiter::Angle, MathDelimiter::Angle, {num("1")})}, "\"\u27E8" "1\u27E9\""},
        {"pmod", {MathNode(MathNodeKind::Mod{1, MathList{ch('n')}})}, "\"\u00A0(mod\u2006\u00A0\" E[\"n\"] \")\""},
        {"bmod between letters", {ch('a'), MathNode(MathNodeKind::Mod{0, std::nullopt}), ch('b')},
         "E[\"a\"] \"\u00A0mod\u2006\u00A0\" E[\"b\"]"},
        {"sized delimiter", {MathNode(MathNodeKind::SizedDelimiter{Box<MathNode>(cmd("langle")), 180}), ch('x')},
         "\"\u27E8\" E[\"x\"]"},
        {"text pieces", {text("text", {MathTextPiece::Text{"if"}, MathTextPiece::Space{2}, MathTextPiece::Math{{ch('x')}}})},
         "\"if\u00A0\" E[\"x\"]"},
        {"textbf", {text("textbf", {MathTextPiece::Text{"w"}})}, "S[\"w\"]"},
        {"texttt", {text("texttt", {MathTextPiece::Text{"w"}})}, "C\"w\""},
        {"operatorname", {text("operatorname", {MathTextPiece::Text{"rank"}}), ch('A')}, "\"rank\u2006\" E[\"A\"]"},
        {"text under an unknown name", {text("textsc", {MathTextPiece::Text{"w"}})}, "none"},
        {"label writes nothing", {ch('x'), MathNode(MathNodeKind::Label{"eq"}), ch('=')}, "E[\"x\"] \"=\""},
    });
}

TEST(MathInlines, NoInlineForm) {
    // Built once and copied into two rows, since initializer lists copy their elements.
    const MathNode fraction(MathNodeKind::Fraction{{ch('a')}, {ch('b')}, false});
    // One node without an inline form makes the whole list fail, however deep it sits. In the
    // second row the failure has to come up from the superscript through the bold font and the
    // group. A matrix fails even without any rows.
    check({
        {"fraction", {fraction}, "none"},
        {"fraction deep inside", {ch('x'), ch('+'), group({font("mathbf", {with_scripts(ch('y'), std::nullopt, MathList{fraction})})})},
         "none"},
        {"root", {MathNode(MathNodeKind::Root{{ch('x')}, std::nullopt})}, "none"},
        {"matrix", {MathNode(MathNodeKind::Matrix{})}, "none"},
    });
}

TEST(MathInlines, InlineListOperations) {
    Inlines inlines;
    // An emphasis that holds another emphasis, to show that both layers are removed.
    inlines.push_back(Inline(Inline::Emphasis{{Inline(Inline::Text{"a"}), Inline(Inline::Emphasis{{Inline(Inline::Text{"b"})}})}}));
    // The emphasis inside Strong has to survive, because stripping does not enter other
    // containers.
    inlines.push_back(Inline(Inline::Strong{{Inline(Inline::Emphasis{{Inline(Inline::Text{"c"})}})}}));
    // Works in place: the contents of a removed emphasis take its position, so E["a" E["b"]]
    // becomes "a" "b". The two texts are left unjoined.
    strip_emphasis(inlines);
    EXPECT_EQ(dump(inlines), "\"a\" \"b\" S[E[\"c\"]]");

    Inlines texts;
    // Empty texts are dropped while their neighbours still join: "a", "" and "b\" make "ab\". The
    // backslash at its end then blocks the next join, so "c" starts a new text, which takes in "d"
    // across the second empty one.
    for (const char* t : {"a", "", "b\\", "c", "", "d"}) texts.push_back(Inline(Inline::Text{t}));
    EXPECT_EQ(dump(merge_adjacent_texts(std::move(texts))), "\"ab\\\" \"cd\"");

    // The double-struck alphabet has its own capital gamma and summation sign. The script alphabet
    // has no Greek, and there the character comes back unchanged, not as an empty text.
    EXPECT_EQ(math_alphabet_text(0x0393, MathAlphabet::DoubleStruck), "\u213E");
    EXPECT_EQ(math_alphabet_text(0x2211, MathAlphabet::DoubleStruck), "\u2140");
    EXPECT_EQ(math_alphabet_text(0x0393, MathAlphabet::Script), "\u0393");
    // The ASCII hyphen is a minus sign in math, so both the character and its class change. The
    // leading-minus case of the first table relies on the same replacement.
    const MathCharInfo minus = classify_math_char(U'-');
    EXPECT_EQ(minus.text, "\u2212");
    EXPECT_EQ(minus.math_class, MathClass::Binary);
    // The large union takes limits and the integral does not, which matches the scripted cases
    // above.
    EXPECT_TRUE(classify_math_char(0x22C3).takes_limits);
    EXPECT_FALSE(classify_math_char(0x222B).takes_limits);
    // A bare bar counts as opening, since a single character does not tell which side it stands
    // on.
    EXPECT_EQ(classify_math_char(U'|').math_class, MathClass::Opening);
    EXPECT_EQ(classify_math_char(0x2208).math_class, MathClass::Relation);
}

}  // namespace
}  // namespace varne
