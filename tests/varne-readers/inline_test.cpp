// The inline parser in both dialects: text, breaks and escapes, delimiter pairing, links and
// references, notes and spans, as whole trees through a compact dump.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/varne-readers/inline_cases.h"
#include "tests/varne-readers/inline_dump.h"
#include "varne-core/text_utils.h"
#include "varne-readers/markdown/attribute_blocks.h"
#include "varne-readers/markdown/inline_parser.h"

namespace varne {
namespace {

using inline_dump::dump;

using namespace inline_cases;

void run_cases(std::initializer_list<Case> cases, Scope& scope) {
    for (const Case& c : cases) check_case(c, scope);
}

void run_cases(std::initializer_list<Case> cases) {
    Scope scope;
    run_cases(cases, scope);
}

using E = Extension;

TEST(InlineText, SpacesAndLineEnds) {
    run_cases({
        {"", CM, {}, ""},
        {"a  b", CM, {}, R"x("a" sp "b")x"},
        {" a ", CM, {}, R"x(sp "a" sp)x"},
        {"a  \nb", CM, {}, R"x("a" lb "b")x"},
        {"a   \n", CM, {}, R"x("a" lb)x"},
        {"a \nb", CM, {}, R"x("a" sb "b")x"},
        {"a\n \t b", CM, {}, R"x("a" sb "b")x"},
        {"a\t\nb", CM, {}, "\"a\t\" sb \"b\""},
        {"a\nb", CM, {E::hard_line_breaks}, R"x("a" lb "b")x"},
        // Non-ASCII white space stays inside a text; only U+0020 separates words.
        {"a\u00A0b\u3000c", MD, {}, "\"a\u00A0b\u3000c\""},
    });
}

TEST(InlineText, BackslashesByDialect) {
    run_cases({
        {"a\\\nb", CM, {}, R"x("a" lb "b")x"},
        {"a\\\nb", MD, {}, R"x("a\\" sb "b")x"},
        {"a\\\nb", MD, {E::escaped_line_breaks}, R"x("a" lb "b")x"},
        {"\\<x\\>", MD, {}, R"x("\\<x>")x"},
        {"\\$\\|", MD, {}, R"x("\\$\\|")x"},
        {"\\$\\|", CM, {}, R"x("$|")x"},
        {"\\$", MD, {E::all_symbols_escapable}, R"x("$")x"},
        {"a\\ b", MD, {E::all_symbols_escapable}, "\"a\u00A0b\""},
        {"a\\ b", CM, {E::all_symbols_escapable}, R"x("a\\" sp "b")x"},
        {"\\*a\\* \\[b\\]", CM, {}, R"x("*a*" sp "[b]")x"},
        {"\\a\\", CM, {}, R"x("\\a\\")x"},
        // An escaped or entity-made delimiter never pairs.
        {"&#42;a&#42; &amp; &copy; &bogus;", CM, {}, R"x("*a*" sp "&" sp "©" sp "&bogus;")x"},
    });
}

TEST(InlineEmphasis, CommonMarkDialect) {
    run_cases({
        {"*a* _a_", CM, {}, R"x(em("a") sp em("a"))x"},
        {"**a**", CM, {}, R"x(strong("a"))x"},
        {"***a***", CM, {}, R"x(em(strong("a")))x"},
        {"**a*", CM, {}, R"x("*" em("a"))x"},
        {"*a**b*", CM, {}, R"x(em("a**b"))x"},
        {"a*b*c a_b_c", CM, {}, R"x("a" em("b") "c" sp "a_b_c")x"},
        {"*a _b* c_", CM, {}, R"x(em("a" sp "_b") sp "c_")x"},
        {"*(*a*)*", CM, {}, R"x(em("(" em("a") ")"))x"},
        {"*a *b c* d*", CM, {}, R"x(em("a" sp em("b" sp "c") sp "d"))x"},
        {"_a__b_", CM, {}, R"x(em("a__b"))x"},
        // The rule of three and the openers-bottom table look at whole runs as written, not at
        // the characters earlier pairs left.
        {"*a***a*", CM, {}, R"x(em("a") "*" em("a"))x"},
        {"**a***a**", CM, {}, R"x(strong("a") em("a") "*")x"},
        {"*a**b***c*", CM, {}, R"x(em("a" strong("b")) "c*")x"},
        // A run left over keeps its characters, merged with the text around it.
        {"a*b", CM, {}, R"x("a*b")x"},
        {"* a *", CM, {}, R"x("*" sp "a" sp "*")x"},
    });
}

TEST(InlineEmphasis, MarkdownDialect) {
    run_cases({
        {"***a***", MD, {}, R"x(strong(em("a")))x"},
        {"**a*", MD, {}, R"x("**a*")x"},
        {"*a**", MD, {}, R"x("*a**")x"},
        {"****a****", MD, {}, R"x("****a****")x"},
        {"*a**b*", MD, {}, R"x(em("a**b"))x"},
        {"***a* b**", MD, {}, R"x(strong(em("a") sp "b"))x"},
        {"a_b_c", MD, {E::intraword_underscores}, R"x("a_b_c")x"},
        {"a_b_c", MD, {}, R"x("a" em("b") "c")x"},
        {"__a__", MD, {}, R"x(strong("a"))x"},
    });
}

TEST(InlineEmphasis, StrikeoutScriptsAndMarks) {
    run_cases({
        {"~~a~~", CM, {E::strikeout}, R"x(del("a"))x"},
        {"~a~", CM, {E::subscript}, R"x(sub("a"))x"},
        {"~a~", CM, {E::strikeout}, R"x("~a~")x"},
        {"~a b~", CM, {E::subscript}, R"x(sub("a" sp "b"))x"},
        {"~a b~", MD, {E::subscript}, R"x("~a" sp "b~")x"},
        {"~~a b~~", MD, {E::subscript, E::strikeout}, R"x(del("a" sp "b"))x"},
        {"~~~a~~~", MD, {E::subscript, E::strikeout}, R"x(sub("a"))x"},
        {"^a^", MD, {E::superscript}, R"x(sup("a"))x"},
        {"^a b^", MD, {E::superscript}, R"x("^a" sp "b^")x"},
        {"^a b^", CM, {E::superscript}, R"x(sup("a" sp "b"))x"},
        // White space anywhere inside, nested elements included, stops a markdown script.
        {"^a*b c*^", MD, {E::superscript}, R"x("^a" em("b" sp "c") "^")x"},
        {"^a*bc*^", MD, {E::superscript}, R"x(sup("a" em("bc")))x"},
        {"==a==", CM, {E::mark}, R"x(span{.mark}("a"))x"},
        {"===a===", CM, {E::mark}, R"x("=" span{.mark}("a") "=")x"},
        {"=a= ==a", CM, {E::mark}, R"x("=a=" sp "==a")x"},
        {"==*a* b==", MD, {E::mark}, R"x(span{.mark}(em("a") sp "b"))x"},
        {"x^2 y~i", MD, {E::superscript, E::subscript, E::short_subsuperscripts}, R"x("x" sup("2") sp "y" sub("i"))x"},
        {"x^2^", MD, {E::superscript, E::short_subsuperscripts}, R"x("x" sup("2"))x"},
        {"a^b^c^d", MD, {E::superscript, E::short_subsuperscripts}, R"x("a" sup("b") "c" sup("d"))x"},
    });
}

TEST(InlineText, SmartPunctuation) {
    run_cases({
        {"a-b a--b a---b a----b a-----b a-------b", CM, {E::smart},
         "\"a-b\" sp \"a\u2013b\" sp \"a\u2014b\" sp \"a\u2013\u2013b\" sp \"a\u2014\u2013b\" sp "
         "\"a\u2014\u2013\u2013b\""},
        {"a.... b..", CM, {E::smart}, "\"a\u2026.\" sp \"b..\""},
        {"\"a\" 'b'", CM, {E::smart}, R"x(q2("a") sp q1("b"))x"},
        {"don't \"a", CM, {E::smart}, "\"don\u2019t\" sp \"\u201Ca\""},
        {"a\"", CM, {E::smart}, "\"a\u201C\""},
        {"\"a --\"", MD, {E::smart}, "q2(\"a\" sp \"\u2013\")"},
        {"a--b", CM, {}, R"x("a--b")x"},
    });
}

TEST(InlineLinks, InlineLinksAndImages) {
    run_cases({
        {"[a](b) ![a](b)", CM, {}, R"x(link<b>("a") sp img<b>("a"))x"},
        {"[a](b \"t\")", CM, {}, R"x(link<b|t>("a"))x"},
        {"[a](b \"t\")", MD, {}, R"x(link<b|t>("a"))x"},
        {"[a [b](u) d](v)", CM, {}, R"x("[a" sp link<u>("b") sp "d](v)")x"},
        {"![a [b](u)](v)", CM, {}, R"x(img<v>("a" sp link<u>("b")))x"},
        {"[![a](i)](u)", CM, {}, R"x(link<u>(img<i>("a")))x"},
        {"*a [b*](c)", CM, {}, R"x("*a" sp link<c>("b*"))x"},
        {"] [a", CM, {}, R"x("]" sp "[a")x"},
        {"![a", CM, {}, R"x("![a")x"},
        {"[a](my file.html)", MD, {}, R"x(link<my%20file.html>("a"))x"},
        {"[a](b   c)", MD, {}, R"x(link<b%20c>("a"))x"},
        {"[a](\"t\")", MD, {}, R"x(link<%22t%22>("a"))x"},
        {"[a](<my file>)", MD, {}, R"x(link<my%20file>("a"))x"},
        {"[a](b(c)d) [e](f\\)g)", MD, {}, R"x(link<b(c)d>("a") sp link<f)g>("e"))x"},
        {"[a](b (c)", MD, {}, R"x("[a](b" sp "(c)")x"},
        {"[a](b 'c' x)", MD, {}, R"x("[a](b" sp "'c'" sp "x)")x"},
        {"[a](<b c>)", CM, {}, R"x(link<b c>("a"))x"},
        {"[a](b c)", CM, {}, R"x("[a](b" sp "c)")x"},
        {"[a](b){.c #i k=v}", CM, {E::link_attributes}, R"x(link{#i .c k="v"}<b>("a"))x"},
        {"[a](b){.c}{#i}{.d}", MD, {E::attributes}, R"x(link{#i .c .d}<b>("a"))x"},
        {"[a](b){}", CM, {E::link_attributes}, R"x(link<b>("a") "{}")x"},
        {"[a](b){.c}", CM, {}, R"x(link<b>("a") "{.c}")x"},
    });
}

TEST(InlineLinks, References) {
    Scope scope;
    scope.references.emplace("foo", LinkDefinition{"/f", "F"});
    scope.references.emplace("bar", LinkDefinition{"/b", ""});
    scope.references.emplace("t", LinkDefinition{"/t", ""});
    scope.references.emplace("a b", LinkDefinition{"/ab", ""});
    run_cases(
        {
            {"[foo] [Foo][] [x][foo] ![BAR]", CM, {}, R"x(link</f|F>("foo") sp link</f|F>("Foo") sp link</f|F>("x") sp img</b>("BAR"))x"},
            {"[A\n  b]", CM, {}, R"x(link</ab>("A" sb "b"))x"},
            {"[foo][nope]", CM, {}, R"x("[foo][nope]")x"},
            {"[foo] [bar]", CM, {E::spaced_reference_links}, R"x(link</b>("foo"))x"},
            {"[foo] [bar]", CM, {}, R"x(link</f|F>("foo") sp link</b>("bar"))x"},
            {"[t]{.c}", MD, {E::bracketed_spans, E::link_attributes}, R"x(span{.c}("t"))x"},
            {"[t]{.c}", MD, {E::link_attributes}, R"x(link{.c}</t>("t"))x"},
            {"[*x*]{#s}", MD, {E::bracketed_spans}, R"x(span{#s}(em("x")))x"},
            {"![t]{#x}", MD, {E::bracketed_spans}, R"x(img</t>("t") "{#x}")x"},
            {"![u]{#x}", MD, {E::bracketed_spans}, R"x("![u]{#x}")x"},
            // A link made inside a pair keeps that pair from becoming a link, not a span.
            {"[a [b](c)]{.s}", MD, {E::bracketed_spans}, R"x(span{.s}("a" sp link<c>("b")))x"},
            {"[a [b](c)][foo]", CM, {}, R"x("[a" sp link<c>("b") "]" link</f|F>("foo"))x"},
            {"[foo](/x)", MD, {}, R"x(link</x>("foo"))x"},
        },
        scope);
    // Contents longer than 3996 bytes are never collapsed or shortcut labels.
    const std::string long_label(4000, 'x');
    scope.references.emplace(long_label, LinkDefinition{"/long", ""});
    EXPECT_EQ(parse("[" + long_label + "]", CM, {}, scope), "\"[" + long_label + "]\"");
    EXPECT_EQ(parse("[" + long_label + "][]", CM, {}, scope), "\"[" + long_label + "][]\"");
    EXPECT_EQ(parse("[a][" + long_label + "]", CM, {}, scope), "link</long>(\"a\")");

    // Without any definition, even the collapsed form stays text.
    Scope empty;
    run_cases({{"[foo][] [foo]", CM, {}, R"x("[foo][]" sp "[foo]")x"}}, empty);
}

TEST(InlineLinks, NoteReferences) {
    Scope scope;
    scope.labels.insert("n");
    scope.labels.insert("empty");
    Blocks note;
    note.emplace_back(Block::Paragraph{Inlines{Inline::Text{"N"}}});
    scope.notes.emplace("n", note);
    run_cases(
        {
            {"a[^n] ![^N]", CM, {E::footnotes}, R"x("a" note[Para("N")] sp "!" note[Para("N")])x"},
            {"[^empty]", CM, {E::footnotes}, "note[]"},
            {"[^x] [^n]", CM, {}, R"x("[^x]" sp "[^n]")x"},
            {"[^x]", CM, {E::footnotes}, R"x("[^x]")x"},
        },
        scope);
    // Inside a definition, a scope whose notes are already built (a grid-table cell's own) lends
    // them like the body's.
    scope.in_note_definition = true;
    run_cases({{"a[^n]b", CM, {E::footnotes}, R"x("a" note[Para("N")] "b")x"}}, scope);
}

TEST(InlineNotes, InlineNotesNestAndFallBack) {
    run_cases({
        {"a^[b *c*]", MD, {E::inline_notes}, R"x("a" note[Para("b" sp em("c"))])x"},
        {"^[a [b] c]", MD, {E::inline_notes}, R"x(note[Para("a" sp "[b]" sp "c")])x"},
        {"^[a \\] b]", MD, {E::inline_notes}, R"x(note[Para("a" sp "]" sp "b")])x"},
        {"^[]", MD, {E::inline_notes}, "note[Para()]"},
        {"^[a", MD, {E::inline_notes}, R"x("^[a")x"},
        {"^[a^", MD, {E::inline_notes, E::superscript}, R"x(sup("[a"))x"},
        {"x^[a](b)", MD, {E::superscript}, R"x("x^" link<b>("a"))x"},
    });
}

TEST(InlineText, ExampleReferences) {
    Scope scope;
    scope.examples.emplace("good", 2);
    scope.examples.emplace("neg", -3);
    run_cases(
        {
            {"(@good) @neg", MD, {E::example_lists}, R"x("(2)" sp "-3")x"},
            {"@bad a@good", MD, {E::example_lists}, R"x("@bad" sp "a2")x"},
            {"@good", MD, {}, R"x("@good")x"},
        },
        scope);
}

// The inline-note and nested-parse limit: past it a note stays literal, and the text around it
// is kept.
TEST(InlineNotes, NestingStopsAtTheLimit) {
    std::string text;
    const std::size_t levels = kMaxInlineNesting + 10;
    for (std::size_t i = 0; i < levels; ++i) text += "^[";
    text += "x";
    for (std::size_t i = 0; i < levels; ++i) text += "]";
    Scope scope;
    Inlines inlines = parse_markdown_inlines(text, scope.references, scope.context(true),
                                             extensions_of({E::inline_notes}));
    std::size_t depth = 0;
    const Inlines* level = &inlines;
    while (level->size() == 1 && (*level)[0].is<Inline::Note>()) {
        ++depth;
        const Blocks& blocks = (*level)[0].as<Inline::Note>().blocks;
        ASSERT_EQ(blocks.size(), 1u);
        level = &blocks[0].as<Block::Paragraph>().content;
    }
    EXPECT_EQ(depth, kMaxInlineNesting - 1);
    std::string rest = dump(*level);
    EXPECT_NE(rest.find("^[^[^["), std::string::npos);
    EXPECT_NE(rest.find("x]]"), std::string::npos);
}

// How deep links, images and spans nest in the list, walked without recursion.
std::size_t bracket_element_depth(const Inlines& inlines) {
    std::size_t deepest = 0;
    std::vector<std::pair<const Inlines*, std::size_t>> todo{{&inlines, 0}};
    while (!todo.empty()) {
        const auto [list, depth] = todo.back();
        todo.pop_back();
        for (const Inline& x : *list) {
            const Inlines* inner = nullptr;
            if (const auto* span = x.get_if<Inline::Span>()) inner = &span->content;
            if (const auto* link = x.get_if<Inline::Link>()) inner = &link->content;
            if (const auto* image = x.get_if<Inline::Image>()) inner = &image->content;
            if (!inner) continue;
            deepest = std::max(deepest, depth + 1);
            todo.emplace_back(inner, depth + 1);
        }
    }
    return deepest;
}

// Bracket pairs nest into elements only so deep: the innermost pairs become elements, the pairs
// around them stay text with everything that follows their "]", and long inputs stay linear.
TEST(InlineLinks, BracketNestingIsBounded) {
    struct Nested {
        std::string_view open;
        std::string_view close;
        std::initializer_list<Extension> extensions;
    };
    const Nested cases[] = {
        {"[", "]{.c}", {E::bracketed_spans}},
        {"![", "](u)", {}},
        {"[", "](u)", {}},  // links in links never form: only the innermost is a link
    };
    for (const std::size_t levels : {std::size_t{kMaxBracketNesting} + 3, std::size_t{200000}}) {
        for (const Nested& n : cases) {
            SCOPED_TRACE(testing::Message() << n.open << "a" << n.close << " x " << levels);
            std::string text;
            for (std::size_t i = 0; i < levels; ++i) text += n.open;
            text += "a";
            for (std::size_t i = 0; i < levels; ++i) text += n.close;
            Scope scope;
            Inlines inlines = parse_markdown_inlines(text, scope.references, scope.context(false),
                                                     extensions_of(n.extensions));
            const bool links = n.open == "[";
            const std::size_t made = links && n.close == "](u)" ? 1 : kMaxBracketNesting;
            EXPECT_EQ(bracket_element_depth(inlines), made);
            // Nothing is lost: the pairs left over are still there as text around the elements.
            std::string expected;
            for (std::size_t i = made; i < levels; ++i) expected += n.open;
            expected += "a";
            for (std::size_t i = made; i < levels; ++i) expected += n.close;
            EXPECT_EQ(stringify_inlines(inlines).view(), expected);
        }
    }
}

TEST(InlineAttributes, Blocks) {
    struct AttrCase {
        std::string_view text;
        bool replace;
        std::string_view want;  // dumped Attr and end, or "none"
    };
    const AttrCase cases[] = {
        {"{}", true, "{}@2"},
        {"{ }", true, "{}@3"},
        {"{#a #b}", true, "{#b}@7"},
        {"{#a #b}", false, "{#a}@7"},
        {"{.a.b}", true, "{.a.b}@6"},
        {"{#a.b}", true, "{#a.b}@6"},
        {"{.a .b}", true, "{.a .b}@7"},
        {"{key=}", true, "{key=\"\"}@6"},
        {"{key}", true, "none"},
        {"{=v}", true, "none"},
        {"{k=\"a }\"}", true, "{k=\"a }\"}@9"},
        {"{k='it\\'s \"x\"'}", true, "{k=\"it's \\\"x\\\"\"}@15"},
        {"{k=\"v\"#id}", true, "{#id k=\"v\"}@10"},
        {"{k=v#x}", true, "{k=\"v#x\"}@7"},
        {"{#a=b}", true, "{#a=b}@6"},
        {"{a={b}}", true, "{a=\"{b\"}@6"},
        {"{k=\"v} x", true, "none"},
        {"{.a\tb}", true, "none"},
        {"{.a\t.b}", true, "{.a .b}@7"},
        {"{.a\r.b}", true, "{.a\r.b}@7"},
        {"{#}", true, "none"},
        {"{.a", true, "none"},
        {"x{.a}", true, "none"},
    };
    for (const AttrCase& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        auto result = parse_attribute_block(c.text, 0, c.replace ? 1 : 0);
        std::string got = "none";
        if (result) {
            got.clear();
            inline_dump::dump_attr(got, result->first);
            if (result->first.empty()) got = "{}";
            got += "@" + std::to_string(result->second);
        }
        EXPECT_EQ(got, c.want);
    }
}

// Items that nothing can pair with any more are finished while the text is still being read;
// the tree is the same as when everything is finished at the end: a word is not cut where a
// lone run stood, a run that can open keeps what follows pending, and a link still takes the
// runs inside it.
TEST(InlineFinish, SettledItemsKeepTheTree) {
    run_cases({
        {"a_b c", CM, {}, R"x("a_b" sp "c")x"},
        {"x_ y", CM, {}, R"x("x_" sp "y")x"},
        {"a*b c*", CM, {}, R"x("a" em("b" sp "c"))x"},
        {"x* `c` *y*", CM, {}, R"x("x*" sp code"c" sp em("y"))x"},
        {"x** y `z` **w**", CM, {}, R"x("x**" sp "y" sp code"z" sp strong("w"))x"},
        {"*a `b` c*", CM, {}, R"x(em("a" sp code"b" sp "c"))x"},
        {"*a\nb* c  \nd `e`\\\nf", CM, {}, R"x(em("a" sb "b") sp "c" lb "d" sp code"e" lb "f")x"},
        {"*a [b* c](u) d*", CM, {}, R"x(em("a" sp link<u>("b*" sp "c") sp "d"))x"},
        {"[a `b`](u) *c* d", CM, {}, R"x(link<u>("a" sp code"b") sp em("c") sp "d")x"},
        {"\"a\" 'b' c's \"d", MD, {E::smart}, "q2(\"a\") sp q1(\"b\") sp \"c\u2019s\" sp \"\u201Cd\""},
        {"==a *b== c* d==", MD, {E::mark}, R"x(span{.mark}("a" sp "*b") sp "c*" sp "d==")x"},
    });
}

// Only words that hold "://", "@" or "www." are searched for addresses, wherever the pieces of
// the word came from (escapes, entities) and however deep the word sits.
TEST(InlineExtBareUris, FoundInWordsMadeOfSeveralPieces) {
    const std::initializer_list<Extension> bare{E::autolink_bare_uris};
    run_cases({
        {"a&#64;b.com `x` http://a.com/_x_ *y*", CM, bare,
         R"x(link<mailto:a@b.com>("a@b.com") sp code"x" sp link<http://a.com/>("http://a.com/") em("x") sp em("y"))x"},
        {"www\\.a.com and x&#58;//y.z", CM, bare, R"x(link<http://www.a.com>("www.a.com") sp "and" sp "x://y.z")x"},
        {"see *www.b.org* or _c@d.ee_\nand http://e.f", CM, bare,
         R"x("see" sp em(link<http://www.b.org>("www.b.org")) sp "or" sp em(link<mailto:c@d.ee>("c@d.ee")) sb "and" sp link<http://e.f>("http://e.f"))x"},
        {"ww w. a:/ /b @", CM, bare, R"x("ww" sp "w." sp "a:/" sp "/b" sp "@")x"},
    });
}

// The scans that pass over plain text many bytes at a time must stop at every byte they look
// for, wherever it falls: near the start, across the middle, among the last bytes of a text.
TEST(InlineText, ScansStopAtEveryOffset) {
    // Letters, digits, spaces, punctuation that stops nothing, and a two-byte character.
    const std::string filler = "ab1 ,(x) \xC3\xA9z";
    auto plain = [&](std::size_t n) {
        std::string out;
        while (out.size() < n) out += filler;
        out.resize(n);
        if (n > 0 && (static_cast<unsigned char>(out.back()) == 0xC3)) out.back() = 'y';
        return out;
    };
    // Words split at spaces, with the words that hold an address sign counted.
    auto expected_words = [](std::string_view text, std::uint64_t& hints) {
        std::string out;
        std::size_t i = 0;
        while (i < text.size()) {
            if (!out.empty()) out += ' ';
            if (text[i] == ' ') {
                while (i < text.size() && text[i] == ' ') ++i;
                out += "sp";
                continue;
            }
            const std::size_t start = i;
            while (i < text.size() && text[i] != ' ') ++i;
            const std::string_view word = text.substr(start, i - start);
            if (may_hold_bare_address(word)) ++hints;
            out += '"' + std::string(word) + '"';
        }
        return out;
    };
    for (std::size_t n = 1; n <= 40; ++n) {
        for (std::size_t k = 0; k < n; ++k) {
            SCOPED_TRACE(testing::Message() << "length " << n << ", at " << k);
            const std::string base = plain(n);
            if (k > 0 && static_cast<unsigned char>(base[k - 1]) == 0xC3) continue;  // inside a character
            for (std::string_view sign : {"@", "://", "www.", " "}) {
                std::string text = base;
                text.insert(k, sign);
                std::uint64_t want_hints = 0;
                const std::string want = expected_words(text, want_hints);
                Inlines out;
                const std::uint64_t before = bare_address_hints();
                split_text_at_spaces(out, text);
                EXPECT_EQ(dump(out), want) << text;
                EXPECT_EQ(bare_address_hints() - before, want_hints) << text;
            }
            // An escaped star anywhere in plain text is found: the backslash goes.
            std::string text = base;
            text.insert(k, "\\*");
            std::string unescaped = text;
            unescaped.erase(k, 1);
            Scope scope;
            std::uint64_t hints = 0;
            EXPECT_EQ(inline_cases::parse(text, CM, {}, scope), expected_words(unescaped, hints)) << text;
        }
    }
}

TEST(InlineFinish, PendingItemsToInlines) {
    PendingItems items;
    items.emplace_back(PendingItem::Text{std::string("a  b ")});
    PendingItem::Delimiter image_opener;
    image_opener.count = 1;
    image_opener.ch = '[';
    image_opener.is_image = true;
    items.emplace_back(image_opener);
    PendingItem::Delimiter quotes;
    quotes.count = 2;
    quotes.ch = '"';
    items.emplace_back(quotes);
    items.emplace_back(PendingItem::Empty{});
    items.emplace_back(PendingItem::SoftBreak{});
    items.emplace_back(PendingItem::Text{std::string("c")});
    items.emplace_back(PendingItem::Inline{Inline(Inline::Code{Box<Attr>(), "x"})});
    items.emplace_back(PendingItem::LineBreak{});
    EXPECT_EQ(dump(pending_items_to_inlines(items)), "\"a\" sp \"b\" sp \"![\u201C\u201C\" sb \"c\" code\"x\" lb");

    // Only pairing characters turn into text; a bracket opener or an index past the end is left.
    PendingItems more;
    more.emplace_back(image_opener);
    delimiter_item_to_text(more, 0);
    delimiter_item_to_text(more, 7);
    EXPECT_TRUE(more[0].is<PendingItem::Delimiter>());
}

}  // namespace
}  // namespace varne
