// Character references, escapes, labels, destinations, titles, inline link tails, link reference
// definitions and abbreviation lines.
#include "varne-readers/markdown/link_scanners.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tests/work_steps.h"

namespace varne {
namespace {

using namespace std::string_view_literals;

// Checks the link scanners against tables of literal Markdown: each row gives an input and either
// the expected text and end position or nullopt for a refusal. The early tests cover single pieces
// such as references, labels, destinations and titles, and the later ones cover inline tails and
// definitions, whose expected results combine those pieces. The helpers expect_scan and
// check_definitions hold the comparison that several tables share. The last two tests turn to
// LinkScanCache: one compares cached with uncached results on random texts, the other counts steps
// as the text grows fourfold.
TEST(CharacterReference, NamedAndNumericForms) {
    struct Case {
        std::string_view text;
        // nullopt means the text must not be recognised at all, and `end` is then ignored.
        // Otherwise `end` is the index just past the semicolon, so "&AMP;x" gives 5 and leaves the
        // "x" unread.
        std::optional<std::string_view> replacement;
        std::size_t end;
    };
    const Case cases[] = {
        {"&amp;", "&", 5},
        {"&AMP;x", "&", 5},
        {"&NotEqualTilde;", "\u2242\u0338", 15},
        {"&CounterClockwiseContourIntegral;", "\u2233", 33},  // the longest name: a 31-byte body
        {"&#35;", "#", 5},
        {"&#0035;", "#", 7},
        {"&#x22;", "\"", 6},
        {"&#X22;", "\"", 6},
        {"&#1234567;", "\uFFFD", 10},  // 7 digits, but above U+10FFFF
        {"&#0;", "\uFFFD", 4},
        {"&#x0;", "\uFFFD", 5},
        {"&#xD800;", "\uFFFD", 8},
        {"&#55296;", "\uFFFD", 8},
        {"&#x110000;", "\uFFFD", 10},
        {"&#xFFFFFF;", "\uFFFD", 10},
        {"&#12345678;", std::nullopt, 0},  // 8 decimal digits
        {"&#x1234567;", std::nullopt, 0},  // 7 hexadecimal digits
        {"&#;", std::nullopt, 0},
        {"&#x;", std::nullopt, 0},
        {"&#-1;", std::nullopt, 0},
        {"&#+1;", std::nullopt, 0},
        {"&#1a;", std::nullopt, 0},
        {"&;", std::nullopt, 0},
        {"&amp", std::nullopt, 0},
        {"&nosuchentity;", std::nullopt, 0},
        {"&amp x;", std::nullopt, 0},
        {"amp;", std::nullopt, 0},
        {"", std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        auto ref = scan_character_reference(c.text, 0);
        if (!c.replacement) {
            EXPECT_FALSE(ref.has_value());
            // An expected refusal stops here, because the checks below dereference the result.
            continue;
        }
        ASSERT_TRUE(ref.has_value());
        EXPECT_EQ(ref->text, *c.replacement);
        EXPECT_EQ(ref->end, c.end);
    }
    // 1114111 is 0x10FFFF, the last code point, so it is produced as it stands. One more is still
    // a well-formed seven-digit reference, so it yields U+FFFD instead of a refusal.
    EXPECT_EQ(scan_character_reference("&#1114111;", 0)->text, "\U0010FFFF");
    EXPECT_EQ(scan_character_reference("&#1114112;", 0)->text, "\uFFFD");
}

TEST(CharacterReference, SemicolonMustComeWithin32Characters) {
    // A 31-character body is the longest that can be recognised; the search for ";" stops there.
    std::string long_name = "&" + std::string(32, 'a') + ";";
    // The body here is 32 bytes, one past the limit, so the semicolon lies outside the search.
    EXPECT_FALSE(scan_character_reference(long_name, 0));
    EXPECT_FALSE(scan_character_reference("&#" + std::string(40, '1') + ";", 0));
    // Positions: past the end, and not at the ampersand.
    EXPECT_FALSE(scan_character_reference("&amp;", 5));
    EXPECT_FALSE(scan_character_reference("&amp;", 99));
    // `end` counts from the start of the whole text and not from the ampersand: position 1 plus
    // the four bytes of "&lt;" gives 5.
    auto ref = scan_character_reference("x&lt;y", 1);
    ASSERT_TRUE(ref);
    EXPECT_EQ(ref->text, "<");
    EXPECT_EQ(ref->end, 5u);
}

TEST(Unescape, EscapesAndReferencesResolvedOnce) {
    struct Case {
        std::string_view in, out;
    };
    // The C++ literals double each backslash, so "\\*a\\b" is the six characters \*a\b. Only the
    // backslash before the "*" is dropped. The last row shows that a backslash before a non-ASCII
    // letter stays too.
    const Case cases[] = {
        {"plain", "plain"},
        {"\\*a\\b", "*a\\b"},          // a backslash before a letter stays
        {"a\\", "a\\"},                // a trailing backslash stays
        {"\\\\*", "\\*"},              // an escaped backslash does not escape the next one
        {"&amp; &copy; &bogus; &", "& \u00A9 &bogus; &"},
        {"&amp;amp;", "&amp;"},        // a replacement is not read again
        {"\\&amp;", "&amp;"},          // an escaped ampersand starts no reference
        {"&#92;*", "\\*"},             // nor does a backslash produced by a reference escape
        {"\\\u00E9", "\\\u00E9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.in));
        EXPECT_EQ(unescape_markdown_text(c.in), c.out);
    }
}

TEST(NormalizeLabel, CollapsesWhiteSpaceAndFoldsCase) {
    struct Case {
        std::string_view in, out;
    };
    // Folding can lengthen a label: U+1E9E and U+00DF each become "ss", so mapping one character
    // to one lower-case character would fail here. White space includes U+00A0, U+3000, U+2028 and
    // U+0085, and a mixed run of it becomes a single space. A label of white space alone becomes
    // the empty string.
    const Case cases[] = {
        {"  Foo\tBAR  ", "foo bar"},
        {"\u1E9E", "ss"},
        {"Stra\u00DFe", "strasse"},
        {"\u0391\u0392\u0393", "\u03B1\u03B2\u03B3"},
        {"a\u00A0\u3000\nb", "a b"},
        {"a\u2028b\u0085c", "a b c"},
        {" \t\n ", ""},
        {"", ""},
        {"\\[X\\]", "\\[x\\]"},  // backslashes stay
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.in));
        EXPECT_EQ(normalize_link_label(c.in), c.out);
    }
}

// The expected result of a scan that succeeds. `text` is the raw slice, with backslashes still in
// it and the delimiters left out, and `end` is an index into the whole input.
struct Scan {
    std::string_view text;
    std::size_t end;
};

void expect_scan(const std::optional<ScannedText>& got, const std::optional<Scan>& want) {
    if (!want) {
        // The streamed message is evaluated only when the expectation fails, which is when `got`
        // holds a value, so the dereference in it never meets an empty optional.
        EXPECT_FALSE(got.has_value()) << "found \"" << got->text << "\"";
        return;
    }
    // A failure here returns from this helper only, so the calling loop goes on to its next row.
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->text, want->text);
    EXPECT_EQ(got->end, want->end);
}

TEST(LinkDestination, AngleAndBareForms) {
    struct Case {
        std::string_view text;
        // The scan starts at this index. Starting at the end of the text is a refusal, while
        // starting on a ")" succeeds with an empty destination and consumes nothing.
        std::size_t pos;
        std::optional<Scan> want;
    };
    // Bare destinations track parenthesis depth: in "a(b)c d" the depth is back to 0 when the
    // space is met, so the scan succeeds with end 5, while "a(b c)" meets the space at depth 1 and
    // is refused. At depth 0 a ")" ends the destination without being consumed. Literals such as
    // "\x7f" "b" are split because "b" is a hexadecimal digit and would otherwise be read as part
    // of the escape.
    const Case cases[] = {
        {"<a b>", 0, Scan{"a b", 5}},
        {"<>x", 0, Scan{"", 2}},
        {"<a\\>b>", 0, Scan{"a\\>b", 6}},
        {"<a\nb>", 0, std::nullopt},
        {"<a<b>", 0, std::nullopt},
        {"<ab", 0, std::nullopt},
        {"a(b)c d", 0, Scan{"a(b)c", 5}},
        {"a((b))", 0, Scan{"a((b))", 6}},
        {"a(b c)", 0, std::nullopt},  // the space stops it at depth 1
        {"a(b", 0, std::nullopt},
        {"a)b", 0, Scan{"a", 1}},
        {"a\\(b)", 0, Scan{"a\\(b", 4}},  // an escaped parenthesis does not count
        {"a\\)b)", 0, Scan{"a\\)b", 4}},
        {"b\"t\"", 0, Scan{"b\"t\"", 4}},
        {"a\x7f" "b", 0, Scan{"a", 1}},
        {"a\xc2\x85" "b", 0, Scan{"a", 1}},    // U+0085
        {"a\xc2\x9f" "b", 0, Scan{"a", 1}},    // U+009F
        {"a\xc2\xa0" "b", 0, Scan{"a\xc2\xa0" "b", 4}},  // U+00A0 is no control
        {"a\tb", 0, Scan{"a", 1}},
        {")", 0, Scan{"", 0}},
        {"xy", 1, Scan{"y", 2}},
        {"xy", 2, std::nullopt},
        {"\u00E9t\u00E9", 1, std::nullopt},  // inside a character
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        expect_scan(scan_link_destination(c.text, c.pos), c.want);
    }
}

TEST(LinkTitle, OpenersClosersAndEscapes) {
    struct Case {
        std::string_view text;
        std::optional<Scan> want;
    };
    // The opener decides the closer, and parentheses do not nest in a title: "(a(b)" closes at its
    // first unescaped ")", giving "a(b" and end 5. Line feeds are allowed inside, and escapes are
    // returned unresolved.
    const Case cases[] = {
        {"\"a\\\"b\" x", Scan{"a\\\"b", 6}},
        {"'a\nb'", Scan{"a\nb", 5}},
        {"(a(b)", Scan{"a(b", 5}},
        {"(a\\)b)", Scan{"a\\)b", 6}},
        {"\"\"", Scan{"", 2}},
        {"\"abc", std::nullopt},
        {"\"abc\\\"", std::nullopt},
        {"x\"a\"", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        expect_scan(scan_link_title(c.text, 0), c.want);
    }
}

TEST(InlineLinkTail, DestinationTitleAndClosingParenthesis) {
    struct Case {
        std::string_view text;
        // Unlike the separate destination and title scans, the tail holds resolved text: "/u\*rl"
        // comes back as "/u*rl" and "t&amp;" as "t&". `end` is the index just past the closing
        // parenthesis.
        std::optional<InlineLinkTail> want;
    };
    const Case cases[] = {
        {"()", InlineLinkTail{"", "", 2}},
        {"( <a b> \"t\" )x", InlineLinkTail{"a b", "t", 13}},
        {"(/u\\*rl 't&amp;')", InlineLinkTail{"/u*rl", "t&", 17}},
        {"(a\"t\")", InlineLinkTail{"a\"t\"", "", 6}},  // quotes glued to a bare destination
        {"(<a>\"t\")", InlineLinkTail{"a", "t", 8}},    // no space needed after an angle destination
        {"(a (t))", InlineLinkTail{"a", "t", 7}},
        {"(\na\n'x'\n)", InlineLinkTail{"a", "x", 9}},
        {"(a(b)c)", InlineLinkTail{"a(b)c", "", 7}},
        {"(&#42;)", InlineLinkTail{"*", "", 7}},
        {"(a(b) c)", std::nullopt},
        {"(a 't' x)", std::nullopt},
        {"(a 't)", std::nullopt},
        {"(a", std::nullopt},
        {"(", std::nullopt},
        {"(a(b)", std::nullopt},
        {"x()", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        auto got = scan_inline_link_tail(c.text, 0);
        // Comparing whole optionals also covers the refusals, so no separate branch for nullopt is
        // needed.
        EXPECT_EQ(got, c.want);
        // Each text gets a fresh cache, and the result with it must equal the one without it.
        LinkScanCache cache;
        EXPECT_EQ(scan_inline_link_tail(c.text, 0, &cache), c.want);
    }
}

TEST(TitleToLineEnd, FourOutcomes) {
    using O = TitleLineOutcome;
    struct Case {
        std::string_view text;
        O outcome;
        std::string_view title;
        std::size_t end;
    };
    // Found requires that only spaces and tabs follow the closer, and `end` then stands on the
    // line feed or at the end of the text: three bytes of title plus a space and a tab give 5. The
    // kind of quote matters when text is glued to the closer: after a quoted title the outcome is
    // Unusable, after a parenthesised one it is Rejected. With a space in between, both are
    // Rejected.
    const Case cases[] = {
        {"", O::NoTitle, "", 0},
        {"x 't'", O::NoTitle, "", 0},
        {"'t'", O::Found, "t", 3},
        {"\"t\" \t\nnext", O::Found, "t", 5},
        {"(a\nb)\n", O::Found, "a\nb", 5},
        {"\"t", O::Unusable, "", 0},
        {"\"t\"x", O::Unusable, "", 0},
        {"'t'x", O::Unusable, "", 0},
        {"(t)x", O::Rejected, "", 0},
        {"\"t\" x", O::Rejected, "", 0},
        {"(t) x", O::Rejected, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        TitleToLineEnd r = scan_title_to_line_end(c.text, 0);
        EXPECT_EQ(r.outcome, c.outcome);
        // Title and end are compared only for Found, so the rows for the other outcomes carry
        // placeholders.
        if (c.outcome == O::Found) {
            EXPECT_EQ(r.title, c.title);
            EXPECT_EQ(r.end, c.end);
        }
    }
}

TEST(DefinitionTitle, SameLineNextLineOrNone) {
    struct Case {
        std::string_view text;  // scanned from position 2
        std::optional<Scan> want;
    };
    // Position 2 is just past "/u". An empty title with end 2 means the definition stands without
    // a title and nothing after the destination was consumed. nullopt means the definition as a
    // whole cannot stand, because unusable text shares the destination's line. So "'t' more" is
    // harmless on the next line but fatal on the same one.
    const Case cases[] = {
        {"/u 't'", Scan{"t", 6}},
        {"/u\t't'  \nrest", Scan{"t", 8}},
        {"/u\n  't'\nrest", Scan{"t", 8}},
        {"/u\n't' more", Scan{"", 2}},   // the title's line stays paragraph text
        {"/u\n\n't'", Scan{"", 2}},      // a second LF ends the skipping
        {"/u't'", std::nullopt},          // no white space before the title
        {"/u 't' more", std::nullopt},
        {"/u x", std::nullopt},
        {"/u", Scan{"", 2}},
        {"/u  ", Scan{"", 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        expect_scan(scan_definition_title(c.text, 2), c.want);
    }
}

// The expected parts of a parsed definition: `label` is normalised, `destination` and `title` have
// their escapes and references resolved, and `rest` is the text left for the next parse.
struct Definition {
    std::string_view label, destination, title, rest;
};

// Runs each row twice, first without a cache and then with a new one, and expects the same result
// both times. `markdown_family` chooses the dialect: false for the CommonMark table, true for the
// extended one.
void check_definitions(bool markdown_family, std::initializer_list<std::pair<std::string_view, std::optional<Definition>>> cases) {
    for (const auto& [text, want] : cases) {
        SCOPED_TRACE(std::string(text));
        for (bool cached : {false, true}) {
            LinkScanCache cache;
            auto got = parse_link_reference_definition(text, markdown_family, cached ? &cache : nullptr);
            if (!want) {
                EXPECT_FALSE(got.has_value()) << "label " << got->label.view() << ", destination " << got->destination.view();
                continue;
            }
            // A failure here leaves the whole helper, so the remaining rows of the table are not
            // run.
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(got->label, want->label);
            EXPECT_EQ(got->destination, want->destination);
            EXPECT_EQ(got->title, want->title);
            EXPECT_EQ(got->rest, want->rest);
        }
    }
}

TEST(LinkReferenceDefinition, CommonMarkDialect) {
    // Three spaces of indentation are allowed and four are not. A destination is required, but it
    // may be the explicit empty "<>". An unusable title on its own line is handed back through
    // `rest`, whereas one on the destination's line refuses the definition.
    check_definitions(false, {
        {"[Foo  Bar]: /url \"title\"\nrest", Definition{"foo bar", "/url", "title", "rest"}},
        {"   [a]: /u", Definition{"a", "/u", "", ""}},
        {"    [a]: /u", std::nullopt},
        {"[a]:\n/u\n", Definition{"a", "/u", "", ""}},
        {"[a]:\n\n/u", std::nullopt},
        {"[a]: <>", Definition{"a", "", "", ""}},
        {"[a]: <b c> 't'", Definition{"a", "b c", "t", ""}},
        {"[a]:", std::nullopt},
        {"[a]:   ", std::nullopt},
        {"[a]: b c", std::nullopt},
        {"[a]: /u 't' x", std::nullopt},
        {"[a]: /u\n't' x", Definition{"a", "/u", "", "'t' x"}},
        {"[a]: /u\n't'\nrest", Definition{"a", "/u", "t", "rest"}},
        {"[a]: /u\n(t\n)", Definition{"a", "/u", "t\n", ""}},
        {"[  ]: /u", std::nullopt},
        {"[]: /u", std::nullopt},
        {"[a\\]b]: /u", Definition{"a\\]b", "/u", "", ""}},
        {"[a[b]: /u", std::nullopt},
        {"[a\nb]: /u", Definition{"a b", "/u", "", ""}},
        {"[a] : /u", std::nullopt},
        {"[a]: /u\\*x 'a&amp;b'", Definition{"a", "/u*x", "a&b", ""}},
        {"[\u1E9E]: /u", Definition{"ss", "/u", "", ""}},
        {"[a]: /u\"t\"", Definition{"a", "/u\"t\"", "", ""}},
    });
}

TEST(LinkReferenceDefinition, ExtendedDialectSpacedDestinations) {
    // Here a bare destination may contain spaces and may be missing altogether, and each run of
    // white space inside it becomes one space: "a \t b" gives "a b". Which trailing text counts as
    // a title follows the outcomes tested in TitleToLineEnd: "x 't' y" and "x (t)y" are refused,
    // while the glued "x 't'y" is kept whole as the destination.
    check_definitions(true, {
        {"[a]: two words \"t\"\nrest", Definition{"a", "two words", "t", "rest"}},
        {"[a]: \"t\"", Definition{"a", "", "t", ""}},
        {"[a]:", Definition{"a", "", "", ""}},
        {"[a]:  \t", Definition{"a", "", "", ""}},
        {"[a]: a\\ b", Definition{"a", "a b", "", ""}},
        {"[a]: a \t b  \nrest", Definition{"a", "a b", "", "rest"}},
        {"[a]: x(y  z) 'q'", Definition{"a", "x(y z)", "q", ""}},
        {"[a]: (x y) 'z'", std::nullopt},  // "(x y)" is taken for a title first, and more follows it
        {"[a]: x) (y", Definition{"a", "x) (y", "", ""}},  // no title: "(y" has no closer
        {"[a]: x 't' y", std::nullopt},
        {"[a]: x (t)y", std::nullopt},
        {"[a]: x 't'y", Definition{"a", "x 't'y", "", ""}},
        {"[a]: 't' y", std::nullopt},
        {"[a]: <a b> 't'", Definition{"a", "a b", "t", ""}},
        {"[a]: x\n't'", Definition{"a", "x", "t", ""}},
        {"[a]: x\n't' more", Definition{"a", "x", "", "'t' more"}},
        {"[a]: x\\*y &amp;", Definition{"a", "x*y &", "", ""}},
        {"[a]: x\x01y", Definition{"a", "x\x01y", "", ""}},
    });
}

TEST(LinkReferenceDefinition, FirstDefinitionOfALabelWins) {
    std::string_view text = "[Foo]: /first 'one'\n[FOO]: /second\n[bar]: /b\nparagraph";
    LinkDefinitionMap map;
    // One cache serves all the parses, each of which sees a shorter suffix of the same text.
    LinkScanCache cache;
    std::vector<bool> entered;
    // The loop ends at the first rest that is not a definition, here "paragraph".
    while (auto def = parse_link_reference_definition(text, false, &cache)) {
        // The rest is taken before the definition is moved into the map on the next line.
        text = def->rest;
        // The return value tells whether the label was new. "[FOO]" normalises to the same key as
        // "[Foo]", so the second entry is false and the map keeps "/first".
        entered.push_back(record_link_definition(map, std::move(*def)));
    }
    EXPECT_EQ(text, "paragraph");
    EXPECT_EQ(entered, (std::vector<bool>{true, false, true}));
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map.at("foo"), (LinkDefinition{"/first", "one"}));
    EXPECT_EQ(map.at("bar"), (LinkDefinition{"/b", ""}));
}

TEST(AbbreviationDefinition, SkipsOneLine) {
    struct Case {
        std::string_view text;
        std::optional<std::string_view> rest;
    };
    // An empty rest means that the line was recognised and nothing follows it, which differs from
    // nullopt. In "*[a[b]c]: x" the first "]" does not end the label, as no colon follows it, and
    // a label may not run over a line feed.
    const Case cases[] = {
        {"*[HTML]: Hyper Text\nrest", "rest"},
        {"*[a[b]c]: x", ""},
        {"*[a]:", ""},
        {"*[a]b: x", std::nullopt},
        {"*[a\n]: x", std::nullopt},
        {"*[a: x", std::nullopt},
        {"[a]: x", std::nullopt},
        {"*", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(skip_abbreviation_definition(c.text), c.rest);
    }
}

TEST(PercentEncodeUrl, EncodesExactlyTheListedCharacters) {
    EXPECT_EQ(percent_encode_url("a b\"<>[]^`{|}\t\n\f\r"), "a%20b%22%3C%3E%5B%5D%5E%60%7B%7C%7D%09%0A%0C%0D");
    // Non-ASCII bytes pass through unchanged, and so does an existing "%20": the percent sign is
    // not encoded, so text that is already encoded is not encoded twice.
    EXPECT_EQ(percent_encode_url("http://x/\u00E9%20?a=b&c#d\\~'()"), "http://x/\u00E9%20?a=b&c#d\\~'()");
    EXPECT_EQ(percent_encode_url(""), "");
}

// Calls scan_inline_link_tail at every "(" that follows "]", in order, as the inline parser does.
std::vector<std::optional<InlineLinkTail>> tails_in_order(std::string_view text, LinkScanCache* cache) {
    std::vector<std::optional<InlineLinkTail>> out;
    // Starts at 1 because the test below reads the preceding character.
    for (std::size_t i = 1; i < text.size(); ++i) {
        // Refused tails are stored as well, so two result lists can be compared attempt by
        // attempt.
        if (text[i] == '(' && text[i - 1] == ']') out.push_back(scan_inline_link_tail(text, i, cache));
    }
    return out;
}

std::vector<std::optional<LinkReferenceDefinition>> definitions_in_order(std::string_view text, bool markdown_family,
                                                                         LinkScanCache* cache) {
    // Every line start, as a paragraph's successive rests would present them.
    std::vector<std::optional<LinkReferenceDefinition>> out;
    std::size_t start = 0;
    while (start < text.size()) {
        // The scan restarts at each line start whether or not the previous call consumed that
        // line, so it also tries positions that a normal run of definitions would skip.
        out.push_back(parse_link_reference_definition(text.substr(start), markdown_family, cache));
        std::size_t lf = text.find('\n', start);
        if (lf == std::string_view::npos) break;
        // After a final line feed this equals the size of the text, which ends the loop without
        // parsing an empty suffix.
        start = lf + 1;
    }
    return out;
}

// The cache only saves time: on random texts, cached and uncached scans agree.
TEST(LinkScanCache, CachedScansAgreeWithDirectScans) {
    // The fixed seed makes each run produce the same texts, so a mismatch can be reproduced.
    std::mt19937 rng(12345);
    // Short texts with white space, and long ones with almost none, whose destinations run past
    // the length a direct scan tries before the cache indexes the stretch.
    const std::string_view short_alphabet = "](](()\\\"' x\n<>a\t&";
    const std::string_view long_alphabet = "](](](((())))\\\"'xa";
    for (int round = 0; round < 3000; ++round) {
        // Rounds 0 to 1999 use short texts of 1 to 40 characters, and the last 1000 rounds use
        // texts of up to 3000.
        const bool long_text = round >= 2000;
        std::string_view alphabet = long_text ? long_alphabet : short_alphabet;
        std::string text;
        std::size_t length = 1 + rng() % (long_text ? 3000 : 40);
        for (std::size_t i = 0; i < length; ++i) {
            // In a long text about one character in 400 is a space, so stretches without white
            // space run to hundreds of characters.
            text.push_back(long_text && rng() % 400 == 0 ? ' ' : alphabet[rng() % alphabet.size()]);
        }
        SCOPED_TRACE(text);
        LinkScanCache cache;
        ASSERT_EQ(tails_in_order(text, &cache), tails_in_order(text, nullptr));
        // The prefix makes the first line open as a definition, so the parser gets past the label
        // and reads the random text as destination and title.
        std::string defs = "[a]: " + text;
        for (bool family : {false, true}) {
            // Each dialect starts with an empty cache, so nothing remembered under one can affect
            // the other.
            LinkScanCache def_cache;
            ASSERT_EQ(definitions_in_order(defs, family, &def_cache), definitions_in_order(defs, family, nullptr));
        }
    }
}

// Shapes that would make a scanner without memory read the rest of the text at every attempt:
// four times the text takes no more than about four times the steps.
TEST(LinkScanCache, LongRepetitiveTextsScanInLinearTime) {
    auto repeat = [](std::string_view unit, std::size_t times) {
        std::string s;
        s.reserve(unit.size() * times);
        for (std::size_t i = 0; i < times; ++i) s.append(unit);
        return s;
    };
    struct Shape {
        const char* name;
        std::string_view unit;
    };
    // No spaces: every tail's destination runs to the end of the text, where it is unbalanced;
    // titles without a closer, each searched from its own opener; runs of openers.
    for (const Shape& shape : {Shape{"unbalanced destinations", "[a](x(y)"}, Shape{"unclosed titles", "[a](x ("},
                               Shape{"opened parentheses", "[a]((("}}) {
        SCOPED_TRACE(shape.name);
        std::uint64_t steps[2] = {};
        for (int i = 0; i < 2; ++i) {
            // The shift gives 25000 repetitions in the first pass and 100000 in the second, the
            // fourfold growth that is compared below.
            const std::size_t times = std::size_t{25000} << (2 * i);
            const std::string text = repeat(shape.unit, times);
            LinkScanCache cache;
            // The text is built before the counted call, so the lambda covers only the scanning
            // and the checks on its results.
            steps[i] = steps_of([&] {
                const auto tails = tails_in_order(text, &cache);
                // Each unit contains "](" exactly once, so the number of attempts must equal the
                // number of repetitions. This shows that the scanner was really called for every
                // unit.
                ASSERT_EQ(tails.size(), times);
                for (const auto& t : tails) EXPECT_FALSE(t.has_value());
            });
        }
        EXPECT_TRUE(grows_linearly(steps[0], steps[1]));
    }

    // Definitions whose title attempts search for a closer that never comes.
    for (std::string_view unit : {"[a]: x (y\n"sv, "[a]: x 'y\n"sv, "[a]: x\n(y\n"sv}) {
        SCOPED_TRACE(unit);
        std::uint64_t steps[2] = {};
        for (int i = 0; i < 2; ++i) {
            const std::string defs = repeat(unit, std::size_t{25000} << (2 * i));
            steps[i] = steps_of([&] {
                std::string_view rest = defs;
                LinkScanCache def_cache;
                std::size_t count = 0;
                // Each successful parse hands its rest to the next one with the same cache, as a
                // parser working through a paragraph would.
                while (auto def = parse_link_reference_definition(rest, true, &def_cache)) {
                    rest = def->rest;
                    ++count;
                }
                // At least one definition must be accepted, otherwise the step counts would
                // measure nothing but an immediate refusal. The count is not tied to the
                // repetitions, because in the third shape a rest can begin with "(y", which is no
                // definition and ends the loop.
                EXPECT_GT(count, 0u);
            });
        }
        EXPECT_TRUE(grows_linearly(steps[0], steps[1]));
    }
}

}  // namespace
}  // namespace varne
