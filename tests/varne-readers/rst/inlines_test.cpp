// Inline markup, references, footnotes, substitutions and roles.
#include "tests/varne-readers/rst/rst_test_support.h"

namespace varne::rsttest {
namespace {

// Markup opens only at a suitable boundary, so x*a* stays text, and it closes at the first fitting
// mark: **a*** is strong a and one star. An escaped space vanishes and joins b to c, while a
// backslash at the very end is kept. The dump doubles each backslash in text and code.
TEST(RstInlines, EmphasisStrongLiterals) {
    check_cases({
        {"a *b* c\n", "Para(\"a\" sp em(\"b\") sp \"c\")"},
        {"*a* b* c\n", "Para(em(\"a\") sp \"b*\" sp \"c\")"},
        {"x*a* * a* <*a*>\n", "Para(\"x*a*\" sp \"*\" sp \"a*\" sp \"<*a*>\")"},
        {"*a **b c*\n", "Para(em(\"a\" \"b\" sp \"c\"))"},
        {"*a** b*\n", "Para(em(\"a\") \"*\" sp \"b*\")"},
        {"**a * b** c\n", "Para(strong(\"a\" sp \"*\" sp \"b\") sp \"c\")"},
        {"**a***\n", "Para(strong(\"a\") \"*\")"},
        {"**a `b` c**\n", "Para(strong(\"a\" sp \"`b`\" sp \"c\"))"},
        {"``a\nb\\*``\n", "Para(code\"a b\\\\*\")"},
        {"\\*a\\* b\\ c d\\\n", "Para(\"*a*\" sp \"bc\" sp \"d\\\\\")"},
        {"a \nb\n", "Para(\"a\" sb \"b\")"},
    });
}

TEST(RstInlines, InterpretedTextAndRoles) {
    // Roles a and b name each other, so following the bases has to stop at a role already seen,
    // with each class given once. An empty default-role restores title-ref for the text after it
    // only.
    check_cases({
        {"`t`\n", "Para(span{.title-ref}(\"t\"))"},
        {"`t`:x y\n", "Para(span{.title-ref}(\"t\") \":x\" sp \"y\")"},
        {":emphasis:`a *b*`\n", "Para(em(\"a\" sp em(\"b\")))"},
        {"x:strong:`a`\n", "Para(\"x:strong:\" span{.title-ref}(\"a\"))"},
        // An escaped backquote ends no interpreted text; the literal role resolves escapes, the
        // code role keeps its text as written.
        {":literal:`a\\`\\`b` :literal:`\\`z\\`` :literal:`x\\\\y` :code:`p\\`q`\n",
         "Para(code\"a``b\" sp code\"`z`\" sp code\"x\\\\y\" sp code\"p\\\\`q\")"},
        {"`a\\` b`\n", "Para(span{.title-ref}(\"a`\" sp \"b\"))"},
        {"`a`:sup: :sub:`b` :math:`\\frac{1}{2}` :raw:`<b>`\n",
         "Para(sup(\"a\") sp sub(\"b\") sp math\"\\\\frac{1}{2}\" sp raw:\"<b>\")"},
        {":Emphasis:`a`\n", "Para(code{.interpreted-text role=\"Emphasis\"}\"a\")"},
        {".. role:: x(emphasis)\n\n:x:`a`\n", "Para(em(\"a\"))"},
        {".. role:: x(literal)\n   :language: py\n   :class: a b\n\n:x:`a`\n", "Para(code{.a .b .py}\"a\")"},
        {".. role:: x(literal)\n   :language: py\n\n:x:`a`\n", "Para(code{.x .py}\"a\")"},
        {".. role:: y\n\n:y:`a`\n", "Para(span{.y}(\"a\"))"},
        {".. role:: h(raw)\n   :format: html\n\n:h:`<b>`\n", "Para(raw:html\"<b>\")"},
        {".. role:: a(b)\n.. role:: b(a)\n\n:a:`x`\n", "Para(span{.a .b}(\"x\"))"},
        {".. role:: (emphasis)\n\n:(emphasis):`x`\n", "Para(\":(emphasis):\" span{.title-ref}(\"x\"))"},
        {".. default-role:: math\n\n`x^2`\n\n.. default-role::\n\n`t`\n",
         "Para(math\"x^2\") Para(span{.title-ref}(\"t\"))"},
    });
}

// A final full stop stays outside the link, and so does a closing bracket without a partner inside
// the address, while f(x) keeps its own. Braces are percent-encoded in the target but not in the
// shown text. A mail address needs a dot in its domain.
TEST(RstInlines, UrisAndEmail) {
    check_cases({
        {"see http://a.org/x.\n", "Para(\"see\" sp link<http://a.org/x>(\"http://a.org/x\") \".\")"},
        {"(http://a.org/x)\n", "Para(\"(\" link<http://a.org/x>(\"http://a.org/x\") \")\")"},
        {"http://a.org/f(x)\n", "Para(link<http://a.org/f(x)>(\"http://a.org/f(x)\"))"},
        {"HTTP://a.org/{x}\n", "Para(link<HTTP://a.org/%7Bx%7D>(\"HTTP://a.org/{x}\"))"},
        {"foo://a.org http:x\n", "Para(\"foo://a.org\" sp \"http:x\")"},
        {"mail me@example.com.\n", "Para(\"mail\" sp link<mailto:me@example.com>(\"me@example.com\") \".\")"},
        {"me@localhost\n", "Para(\"me@localhost\")"},
    });
}

// Four hyphens give an em dash and one plain hyphen. A double quote without a partner still
// becomes an opening curly quote.
TEST(RstInlines, SmartPunctuation) {
    const Extensions smart = extensions_of({Extension::smart});
    check_cases({
        {"don't \"say *it*\" a--b c---d e----f...\n",
         "Para(\"don\u2019t\" sp q2(\"say\" sp em(\"it\")) sp \"a\u2013b\" sp \"c\u2014d\" sp \"e\u2014-f\u2026\")"},
        {"\"open\n", "Para(\"\u201copen\")"},
    }, smart);
    EXPECT_EQ(read("don't a--b...\n"), "Para(\"don't\" sp \"a--b...\")");
}

// A reference to an undefined name is still a link, with an empty target. Names compare without
// case and with a run of spaces as one. Anonymous references take the anonymous targets in
// document order: a gets the first, b the second, and c, with none left, an empty one. A reference
// with an embedded address also defines its text as a name.
TEST(RstInlines, References) {
    // Identifiers are shared by headings and inline targets, so the second "Target" becomes
    // target-1.
    check_cases({
        {"a-b.c_ and x--y_ and x..y_\n",
         "Para(link<>(\"a-b.c\") sp \"and\" sp \"x--\" link<>(\"y\") sp \"and\" sp \"x..y_\")"},
        {"*e*\\ ref_\n", "Para(em(\"e\") link<>(\"ref\"))"},
        {"ref_x\n", "Para(\"ref_x\")"},
        // A simple reference has no start-string: quotes or brackets around it refuse nothing.
        {"See \"sectnum_\" and 'body_' and <a_>\n\n.. _sectnum: docs/x.html#sectnum\n",
         "Para(\"See\" sp \"\\\"\" link<docs/x.html#sectnum>(\"sectnum\") \"\\\"\" sp \"and\" sp \"'\" link<>(\"body\") "
         "\"'\" sp \"and\" sp \"<\" link<>(\"a\") \">\")"},
        {"a__ b__ c__\n\n__ http://one\n.. __: http://two\n",
         "Para(link<http://one>(\"a\") sp link<http://two>(\"b\") sp link<>(\"c\"))"},
        {"`Python <http://py.org>`_ then python_\n",
         "Para(link<http://py.org>(\"Python\") sp \"then\" sp link<http://py.org>(\"python\"))"},
        {"`x <other_>`_\n\n.. _other: http://o\n\nx_\n", "Para(link<http://o>(\"x\")) Para(link<>(\"x\"))"},
        {"`<http://only>`_\n", "Para(link<http://only>(\"http://only\"))"},
        // Escapes in an address are resolved; an escaped final underscore names no target.
        {"`a <C:\\\\d\\_>`__ `<u\\_>`__ b_\n\n.. _b: http://x\\_\n",
         "Para(link<C:\\d_>(\"a\") sp link<u_>(\"u_\") sp link<http://x_>(\"b\"))"},
        {"`anon <http://a>`__ x_\n", "Para(link<http://a>(\"anon\") sp link<>(\"x\"))"},
        // An anonymous target that names another target is resolved through it.
        {"`x`__ and y__\n\n__ `Two  words`_\n__ http://z\n\n.. _two words: http://t\n",
         "Para(link<http://t>(\"x\") sp \"and\" sp link<http://z>(\"y\"))"},
        {"x__\n\n.. __: sec_\n\nSec\n===\n", "Para(link<#sec>(\"x\")) H1{#sec}(\"Sec\")"},
        {"_`Target` and target_\n", "Para(span{#target}(\"Target\") sp \"and\" sp link<#target>(\"target\"))"},
        {"Target\n======\n\n_`Target`\n", "H1{#target}(\"Target\") Para(span{#target-1}(\"Target\"))"},
        {"see [Cit]_ now\n", "Para(\"see\" sp link{.citation}<#Cit>(\"[Cit]\") sp \"now\")"},
    }, extensions_of({Extension::auto_identifiers}));
    // Input cannot forge the reader's reference marker: a NUL reads as U+FFFD.
    const std::string forged("`x <\0ref\0sec>`_\n\nSec\n===\n", 25);
    // The length 25 given to forged counts both NUL bytes; read as a plain C string it would end
    // at the first, after four characters. The link must not turn into the heading's #sec.
    EXPECT_EQ(read(forged, extensions_of({Extension::auto_identifiers})),
              "Para(link<\xEF\xBF\xBDref\xEF\xBF\xBDsec>(\"x\")) H1{#sec}(\"Sec\")");
}

// Each reference gets its own copy of the note and loses the space before it; an unresolved one
// stays as text and keeps the space. The [#] references pair with notes in order, so with two
// notes the third finds none. For a number defined twice the later body wins. The chain 1, 2, 1
// stops at the second 1.
TEST(RstInlines, Footnotes) {
    check_cases({
        {"a [1]_ b [1]_\n\n.. [1] body\n", "Para(\"a\" note[Para(\"body\")] sp \"b\" note[Para(\"body\")])"},
        {"a [#]_ [#]_ [#]_\n\n.. [#] one\n.. [#] two\n", "Para(\"a\" note[Para(\"one\")] note[Para(\"two\")] sp \"[#]_\")"},
        {"a [*]_\n\n.. [*] star\n", "Para(\"a\" note[Para(\"star\")])"},
        {"a [2]_\n", "Para(\"a\" sp \"[2]_\")"},
        {"a [1]_\n\n.. [1] b\n.. [1] c\n", "Para(\"a\" note[Para(\"c\")])"},
        // A note does not expand inside itself.
        {"x [1]_\n\n.. [1] a [1]_\n", "Para(\"x\" note[Para(\"a\" sp \"[1]_\")])"},
        {"x [1]_\n\n.. [1] a [2]_\n.. [2] b [1]_\n", "Para(\"x\" note[Para(\"a\" note[Para(\"b\" sp \"[1]_\")])])"},
        // Footnotes inside a directive body are collected too.
        {"x [1]_\n\n.. note::\n\n   .. [1] inside\n", "Para(\"x\" note[Para(\"inside\")]) Div{.note}[Div{.title}[Para(\"Note\")]]"},
    });
}

// If the example counted, a would take the wrong address and b the right one. In the list item the
// literal block starts at column 4, so the note at column 2 lies outside it and does count.
TEST(RstInlines, LiteralBlocksDefineNothing) {
    // Definitions shown in an example are text: they neither take an anonymous reference's place
    // nor give a note or a citation.
    check_cases({
        {"a__ b__\n\nExample::\n\n   __ http://wrong\n\n__ http://right\n",
         "Para(link<http://right>(\"a\") sp link<>(\"b\")) Para(\"Example:\") Code\"__ http://wrong\""},
        {"x [1]_\n\n::\n\n  .. [1] no\n", "Para(\"x\" sp \"[1]_\") Code\".. [1] no\""},
        {"x [1]_\n\nQuoted::\n\n.. [1] no\n", "Para(\"x\" sp \"[1]_\") Para(\"Quoted:\") Code\".. [1] no\""},
        {"- item::\n\n    .. [c1] no\n\n  .. [1] yes\n\nx [1]_\n",
         "Bullets[[Plain(\"item:\") Code\".. [c1] no\"]] Para(\"x\" note[Para(\"yes\")])"},
    });
}

// Names ignore case and repeated spaces. A definition that uses itself leaves the inner reference
// as text instead of looping. A replacement is its first line, or the next line when the first is
// empty. A trailing underscore links the result to the target of the same name.
TEST(RstInlines, Substitutions) {
    // U+D800 is a surrogate and U+110000 lies past the last code point, 10FFFF, so both stay as
    // typed, as does 41 without a prefix. An image address loses its spaces, and its text defaults
    // to the substitution's name.
    check_cases({
        {"|a| and |A|\n\n.. |a| replace:: *one*\n", "Para(em(\"one\") sp \"and\" sp em(\"one\"))"},
        {"|Some  Name|\n\n.. |some name| replace:: x y\n", "Para(\"x\" sp \"y\")"},
        {"|e|\n\n.. |e| replace::\n", "Para()"},
        {"|x|\n\n.. |x| replace:: a |x| b\n", "Para(\"a\" sp \"|x|\" sp \"b\")"},
        {"|u|\n\n.. |u| unicode:: U+00A9 0x41 x41 &#x42; foo .. comment\n", "Para(\"\u00a9\" sp \"A\" sp \"A\" sp \"B\" sp \"foo\")"},
        {"|u|\n\n.. |u| unicode:: U+D800 U+110000 41\n", "Para(\"U+D800\" sp \"U+110000\" sp \"41\")"},
        {"|i|\n\n.. |i| image:: a b.png\n", "Para(img<ab.png>(\"i\"))"},
        {"|i|_\n\n.. |i| image:: a.png\n   :alt: alt text\n.. _i: http://t\n",
         "Para(link<http://t>(img<a.png>(\"alt text\")))"},
        // An image with a target links to it, unless the reference is a link itself.
        {"|i| |i|_\n\n.. |i| image:: a.png\n   :target: http://t\n.. _i: http://u\n",
         "Para(link<http://t>(img<a.png>(\"i\")) sp link<http://u>(img<a.png>(\"i\")))"},
        // Styled text that is a link as a whole keeps its markup around the link.
        {"|x|_ |y|_\n\n.. |x| replace:: **bold**\n.. _x: http://b\n.. |y| replace:: *it* too\n.. _y: http://i\n",
         "Para(strong(link<http://b>(\"bold\")) sp link<http://i>(span(em(\"it\") sp \"too\")))"},
        {"|k|\n\n.. |k| code:: x\n", "Para()"},
        {"|r|\n\n.. |r| replace::\n   next line\n", "Para(\"next\" sp \"line\")"},
        {"|r|\n\n.. |r| replace:: first\n   second\n", "Para(\"first\")"},
        {"| a| |b |\n\n.. |b| replace:: B\n", "LineBlock[(\"a|\" sp \"B\")]"},
        {"x | a| |b |\n\n.. |b| replace:: B\n", "Para(\"x\" sp \"|\" sp \"a|\" sp \"B\")"},
        // A reference to no definition is its text; a bar inside a word starts none.
        {"|nope| |nope|_\n", "Para(\"|nope|\" sp \"|nope|_\")"},
        {"a|b| (c|d|e) \"|b|\"\n\n.. |b| replace:: B\n", "Para(\"a|b|\" sp \"(c|d|e)\" sp \"\\\"\" \"B\" \"\\\"\")"},
        {"|d|\n\n.. |d| date::\n", "Para(\"2024-03-05\")"},
        {"|d|\n\n.. |d| date:: %d.%m.%Y\n", "Para(\"05.03.2024\")"},
    });
}

}  // namespace
}  // namespace varne::rsttest
