// What a "<" in running text opens: autolinks, raw HTML or a literal "<", and the pending-text
// items of the inline parser state.
#include "varne-readers/markdown/html_scanners.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "varne-readers/markdown/inline_state.h"
#include "tests/work_steps.h"

namespace varne {
namespace {

// Exercises the scanners that decide what a `<` opens, directly through scan_autolink and
// scan_raw_html and indirectly through parse_angle_bracket_inline. The parser tests set text,
// position and dialect on an InlineParser, then compare its pending items and its new position
// with what is expected. Pending items pile up across calls on one state, so separate cases use
// separate parsers. The memo tests check that remembering earlier searches changes no answer and
// that unclosed forms cost linear work.
struct Dialect {
    bool markdown_family;
    bool raw_html;
};

// The parser's pending items in a comparable form: finished inlines and literal texts.
struct PendingText {
    std::string text;
    // InlineItem needs this: std::variant can be compared only if each of its alternatives can.
    bool operator==(const PendingText&) const = default;
};
using InlineItem = std::variant<Inline, PendingText>;

// Copies the pending list into values that compare as a whole. Neighbouring texts are not joined
// here, so the number of items shows whether the parser merged them itself.
std::vector<InlineItem> items(const InlineParser& parser) {
    std::vector<InlineItem> out;
    for (const PendingItem& item : parser.pending) {
        if (const auto* text = item.get_if<PendingItem::Text>()) {
            out.emplace_back(PendingText{std::string(text->str())});
        } else {
            out.emplace_back(item.as<PendingItem::Inline>().value());
        }
    }
    return out;
}

// The raw_html extension is only switched on, never off, so a dialect without it needs a parser on
// which it was not set before.
void run_at(InlineParser& state, std::string_view text, std::size_t pos, Dialect dialect) {
    state.text = text;
    state.pos = pos;
    state.context.markdown_family = dialect.markdown_family;
    if (dialect.raw_html) state.extensions.set(Extension::raw_html);
    parse_angle_bracket_inline(state);
}

// The label and the URL are separate arguments because they differ for email addresses and
// wherever the URL is percent-encoded. The title is empty, as an autolink has no place to write
// one.
Inline link(std::vector<std::string_view> classes, std::string_view text, std::string_view url) {
    Attr attr;
    for (auto c : classes) attr.classes.emplace_back(c);
    return Inline::Link{Box<Attr>(std::move(attr)), Inlines{Inline::Text{SmallString(text)}},
                        Box<Target>(Target{SmallString(url), SmallString()})};
}

Inline raw(std::string_view html) { return Inline::Raw{SmallString("html"), SmallString(html)}; }

PendingText pending(std::string_view text) { return PendingText{std::string(text)}; }

// Both have raw HTML switched on, so they differ only in the classes and URL encoding of links;
// the combinations without it are spelled out in the raw HTML test.
constexpr Dialect kCommonMark{false, true};
constexpr Dialect kExtended{true, true};

// The extended dialect adds a class, uri or email, and encodes the URL; the other does neither.
// The label is the source text in both.
TEST(Autolink, UriAutolinksInBothDialects) {
    struct Case {
        std::string_view text;
        Dialect dialect;
        InlineItem want;
    };
    // Encoding touches some ASCII characters only: `|` becomes `%7C` and `^` becomes `%5E`, while
    // `&`, the backslash and the non-ASCII letter in the irc address pass unchanged. An address
    // gets `mailto:` in front in either dialect. `<ab:>` shows that a scheme needs nothing after
    // its colon.
    const Case cases[] = {
        {"<http://a.b/c?d=e>", kCommonMark, link({}, "http://a.b/c?d=e", "http://a.b/c?d=e")},
        {"<http://a.b/c?d=e>", kExtended, link({"uri"}, "http://a.b/c?d=e", "http://a.b/c?d=e")},
        // The URL is the text as written, references and escapes included; the extended dialect
        // percent-encodes it.
        {"<http://x/a|b&amp;\\_>", kCommonMark, link({}, "http://x/a|b&amp;\\_", "http://x/a|b&amp;\\_")},
        {"<http://x/a|b&amp;\\_>", kExtended, link({"uri"}, "http://x/a|b&amp;\\_", "http://x/a%7Cb&amp;\\_")},
        {"<irc://h\u00E9:6667/>", kExtended, link({"uri"}, "irc://h\u00E9:6667/", "irc://h\u00E9:6667/")},
        {"<ab:>", kCommonMark, link({}, "ab:", "ab:")},
        {"<a+b-c.d:x>", kCommonMark, link({}, "a+b-c.d:x", "a+b-c.d:x")},
        {"<m@x.y>", kCommonMark, link({}, "m@x.y", "mailto:m@x.y")},
        {"<m@x.y>", kExtended, link({"email"}, "m@x.y", "mailto:m@x.y")},
        {"<a.b!#$%&'*+/=?^_`{|}~-@x-1.y>", kExtended,
         link({"email"}, "a.b!#$%&'*+/=?^_`{|}~-@x-1.y", "mailto:a.b!#$%&'*+/=?%5E_%60%7B%7C%7D~-@x-1.y")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        InlineParser state;
        run_at(state, c.text, 0, c.dialect);
        // This must be an ASSERT, since the next line indexes the first item.
        ASSERT_EQ(items(state).size(), 1u);
        EXPECT_EQ(items(state)[0], c.want);
        EXPECT_EQ(state.pos, c.text.size());
    }
}

TEST(Autolink, SchemeLengthAndForbiddenCharacters) {
    // The longest scheme accepted has 32 letters. The list below starts with the other end of the
    // range, where a single letter is too short.
    const std::string scheme32(32, 'a');
    EXPECT_EQ(scan_autolink("<" + scheme32 + ":x>", 0)->kind, AutolinkKind::Uri);
    const std::string_view none[] = {
        "<a:b>",                     // one-letter scheme
        "<1a:b>",                    // scheme must begin with a letter
        "<a_b:c>",                   // '_' is no scheme character
        "<http://a b>",              // space
        "<http://a\u00A0b>",         // other Unicode white space
        "<http://a\u3000b>",
        "<http://a\x7f>",            // DEL
        "<http://a\xc2\x80>",        // C1 control
        "<http://a<b>",
        "<http://a",
        "<>",
        "<a@b..c>",                  // empty domain piece
        "<a@.b>",
        "<a@b.>",
        "<@b.c>",
        "<a@>",
        "<\u00E9@b.c>",              // non-ASCII local part
        "<a@b_c.d>",
        "<a@b@c>",
    };
    for (std::string_view text : none) {
        SCOPED_TRACE(std::string(text));
        EXPECT_FALSE(scan_autolink(text, 0));
    }
    // A 33-character scheme makes no URI autolink, but the content can still be an address.
    const std::string scheme33(33, 'a');
    EXPECT_FALSE(scan_autolink("<" + scheme33 + ":x>", 0));
    // The part before the `@` has no 32-character limit, and a domain of one piece, here `x`, is
    // enough.
    EXPECT_EQ(scan_autolink("<" + scheme33 + "@x>", 0)->kind, AutolinkKind::Email);
}

TEST(RawHtml, FormsThatMatch) {
    const std::string_view forms[] = {
        "<!---->",
        "<!-->",              // empty comment
        "<!--->",             // a comment of one hyphen
        "<!-- a -- b -->",    // a double hyphen inside
        "<!-- a\nb -->",
        "<![CDATA[ x <y> ]]>",
        "<!DOCTYPE html>",
        "<!x\ny>",
        "<?php echo 1; ?>",
        "<?\?>",
        "</a>",
        "</my-tag \n>",
        "<a>",
        "<a/>",
        "<br />",
        "<h1 class=x>",
        "<a b='c' d=\"e\" f g=h/>",
        "<a  b  =  c >",
        "<a\nb=\"c\nd\"\n>",
        "<a b=c/>",
        "<a _x :y z.w-v>",
        "<a b=\"<x>\">",
    };
    for (std::string_view form : forms) {
        SCOPED_TRACE(std::string(form));
        // The tail makes the length meaningful: a scanner that ran on to the end of the text would
        // return more than the size of the form.
        std::string text = std::string(form) + "tail";
        EXPECT_EQ(scan_raw_html(text, 0), form.size());
        // With an empty memo the first search has to give the same length as the plain scan.
        HtmlScanMemo memo;
        EXPECT_EQ(scan_raw_html(text, 0, &memo), form.size());
    }
}

TEST(RawHtml, FormsThatDoNotMatch) {
    // Each text breaks one rule of a form that is accepted above. A comment, CDATA section,
    // declaration or instruction without its closing mark is refused whole and not taken up to the
    // end of the text. In a tag, the slash must touch the `>`, and an unquoted value may be
    // neither empty nor contain a backquote.
    const std::string_view texts[] = {
        "<!-- open",
        "<![CDATA[ x ]]",
        "<![cdata[ x ]]>",  // the keyword is upper case only
        "<!DOCTYPE",
        "<!1>",
        "<? x",
        "<?>",              // "?>" must come after the question mark
        "</a b>",           // a closing tag has no attributes
        "</>",
        "</1a>",
        "<1a>",
        "<a_b>",
        "<a b=>",
        "<a b=\"c>",
        "<a b='c>",
        "<a b=`c`>",
        "<a b=\"c\"d>",     // attributes need white space between them
        "<a/ >",
        "<a =b>",
        "<a",
        "<a b",
        "< a>",
        "<",
        "<>",
    };
    for (std::string_view text : texts) {
        SCOPED_TRACE(std::string(text));
        EXPECT_FALSE(scan_raw_html(text, 0));
    }
}

TEST(AngleBracketInline, RawHtmlOutputDependsOnDialect) {
    // The leading `x` puts the tag at position 1, so the scan has to start from the parser's
    // position and not from the beginning of the text.
    const std::string_view text = "x<em>y";
    struct Case {
        Dialect dialect;
        InlineItem want;
    };
    // Only the extended dialect without the extension refuses raw HTML. It still consumes the
    // whole tag in one step, as literal text, which is why the end position is 5 in all four
    // cases.
    const Case cases[] = {
        {{false, true}, raw("<em>")},
        {{false, false}, raw("<em>")},  // the CommonMark dialect keeps raw HTML either way
        {{true, true}, raw("<em>")},
        {{true, false}, pending("<em>")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dialect.markdown_family << c.dialect.raw_html);
        InlineParser state;
        run_at(state, text, 1, c.dialect);
        ASSERT_EQ(items(state).size(), 1u);
        EXPECT_EQ(items(state)[0], c.want);
        EXPECT_EQ(state.pos, 5u);
    }
}

TEST(AngleBracketInline, NothingLeavesALiteralLessThanSign) {
    // Although raw HTML is on, none of these forms is complete. Just the sign itself is consumed,
    // so the characters after it are left for the parser to read in the normal way.
    for (std::string_view text : {"<>", "< b", "</a b>", "<!-- x", "<", "<a@b..c>"}) {
        SCOPED_TRACE(std::string(text));
        InlineParser state;
        run_at(state, text, 0, kExtended);
        ASSERT_EQ(items(state).size(), 1u);
        EXPECT_EQ(items(state)[0], InlineItem(pending("<")));
        EXPECT_EQ(state.pos, 1u);
    }
    // Literal text joins the pending text before it; a link starts a new item.
    InlineParser state;
    state.text = "<<x@y.z>";
    state.context.markdown_family = true;
    push_pending_text(state, "a");
    parse_angle_bracket_inline(state);
    EXPECT_EQ(state.pos, 1u);
    parse_angle_bracket_inline(state);
    EXPECT_EQ(state.pos, 8u);
    ASSERT_EQ(items(state).size(), 2u);
    EXPECT_EQ(items(state)[0], InlineItem(pending("a<")));
    EXPECT_EQ(items(state)[1], InlineItem(link({"email"}, "x@y.z", "mailto:x@y.z")));
}

TEST(AngleBracketInline, AlwaysMovesOn) {
    // Off a "<" the character is kept as text; at the end nothing happens.
    InlineParser state;
    state.text = "\u00E9";
    parse_angle_bracket_inline(state);
    // The letter is two bytes long in UTF-8, so the position moves past both and never stops
    // inside a character.
    EXPECT_EQ(state.pos, 2u);
    parse_angle_bracket_inline(state);
    EXPECT_EQ(state.pos, 2u);
    ASSERT_EQ(items(state).size(), 1u);
    EXPECT_EQ(items(state)[0], InlineItem(pending("\u00E9")));
}

TEST(PendingText, MergesIntoTheLastPendingItemOnly) {
    // The space closes the first text item, and the emoji has to open a new one. The empty string
    // adds no item of its own, which leaves three: text, space, text.
    InlineParser state;
    push_pending_char(state, U'\u00E9');
    push_pending_text(state, "ab");
    push_pending_inline(state, Inline(Inline::Space{}));
    push_pending_char(state, U'\U0001F600');
    push_pending_char(state, char32_t{0xD800});  // a surrogate is written as U+FFFD
    push_pending_text(state, "");
    ASSERT_EQ(items(state).size(), 3u);
    EXPECT_EQ(items(state)[0], InlineItem(pending("\u00E9" "ab")));
    EXPECT_EQ(items(state)[2], InlineItem(pending("\U0001F600\uFFFD")));
}

// The memo only saves time: at every "<" in order, with and without it, the answers agree.
TEST(HtmlScanMemo, AgreesWithDirectSearch) {
    // The fixed seed gives the same texts in each run, so a failure can be repeated; the trace
    // prints the text concerned.
    std::mt19937 rng(777);
    // The alphabet is made of the pieces of comment, instruction and CDATA marks. The hyphen is in
    // it three times out of 16 characters, which makes `--` frequent even in short texts.
    const std::string_view alphabet = "<!--->?[]CDATA x";
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        std::size_t length = 1 + rng() % 60;
        for (std::size_t i = 0; i < length; ++i) text.push_back(alphabet[rng() % alphabet.size()]);
        SCOPED_TRACE(text);
        // A memo belongs to one text. It is carried over all the positions of that text in rising
        // order, so that answers found at an earlier `<` are reused at later ones.
        HtmlScanMemo memo;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '<') continue;
            // The scan without a memo searches afresh each time and serves as the reference.
            ASSERT_EQ(scan_raw_html(text, i, &memo), scan_raw_html(text, i));
        }
    }
}

TEST(HtmlScanMemo, UnclosedFormsScanInLinearTime) {
    // None of these units is ever completed, however often it is repeated. A search that ran to
    // the end of the text at each `<` would make the whole parse quadratic.
    for (std::string_view unit : {"<!-- ", "<![CDATA[ ", "<!X ", "<? ", "<a b='c' ", "<http://x "}) {
        SCOPED_TRACE(unit);
        std::uint64_t steps[2] = {};
        for (int i = 0; i < 2; ++i) {
            std::string text;
            // The shift gives 25,000 repetitions and then 100,000, four times as many.
            for (int j = 0; j < (25000 << (2 * i)); ++j) text.append(unit);
            InlineParser state;
            state.text = text;
            state.context.markdown_family = true;
            // A small parse loop is counted as a whole: a `<` goes to the function under test and
            // any other character straight to the pending text.
            steps[i] = steps_of([&] {
                while (state.pos < text.size()) {
                    std::size_t before = state.pos;
                    if (text[state.pos] == '<') {
                        parse_angle_bracket_inline(state);
                    } else {
                        // The cast keeps a signed char from becoming a huge code point when
                        // widened. One byte per character is enough, as the units are plain ASCII.
                        push_pending_char(state, static_cast<unsigned char>(text[state.pos]));
                        ++state.pos;
                    }
                    // On failure this returns from the lambda, so a parser that does not advance
                    // ends the loop with an error instead of running forever.
                    ASSERT_GT(state.pos, before);
                }
            });
            // The literal pieces have all merged into one text item; a link would have split it.
            EXPECT_EQ(items(state).size(), 1u);
        }
        EXPECT_TRUE(grows_linearly(steps[0], steps[1]));
    }
}

}  // namespace
}  // namespace varne
