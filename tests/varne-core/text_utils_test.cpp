// Plain text of inlines, identifiers, ASCII folding, normalisation, number texts, the fixed
// tables and the target walkers.
#include "varne-core/text_utils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace varne {
namespace {

Inline text(std::string_view s) {
    return Inline::Text{SmallString(s)};
}
Inline space() {
    return Inline::Space{};
}
Inline emph(Inlines content) {
    return Inline::Emphasis{std::move(content)};
}
// The title, second member of Target, stays empty, so a title found on a node later in a test can
// only have come from a callback.
Inline link(std::string_view url, Inlines content = {}) {
    return Inline::Link{Attr{}, std::move(content), Target{SmallString(url), {}}};
}
Inline image(std::string_view url, Inlines content = {}) {
    return Inline::Image{Attr{}, std::move(content), Target{SmallString(url), {}}};
}
Block para(Inlines content) {
    return Block::Paragraph{std::move(content)};
}
// Moves the block in with push_back. Elements of a std::initializer_list are const and could only
// be copied, and the deep tree test sends a million levels through here.
Blocks blocks1(Block b) {
    Blocks out;
    out.push_back(std::move(b));
    return out;
}

// One inline of every kind, each contributing something recognisable.
Inlines every_kind_fixture() {
    // The id, prefix and suffix carry strings that appear in neither expected result: of a
    // citation, the text functions take the content, here "cited".
    Citation cite;
    cite.id = "key";
    cite.prefix = {text("PRE")};
    cite.suffix = {text("SUF")};
    Inlines out;
    out.push_back(text("a"));
    out.push_back(emph({text("b")}));
    out.push_back(space());
    out.push_back(Inline::Strong{{Inline::Underline{{text("c")}}}});
    out.push_back(Inline::SoftBreak{});
    out.push_back(Inline::Code{Attr{}, "d"});
    out.push_back(Inline::LineBreak{});
    out.push_back(Inline::Math{MathKind::Inline, "x^2"});
    out.push_back(Inline::Raw{"html", "<b>RAW</b>"});
    out.push_back(Inline::Note{blocks1(para({text("NOTE")}))});
    out.push_back(Inline::Quoted{QuoteKind::Double, {text("q"), space(), text("r")}});
    out.push_back(Inline::Citations{{cite}, {text("cited")}});
    out.push_back(link("u", {text("l")}));
    out.push_back(image("i", {text("m")}));
    out.push_back(Inline::Span{Attr{}, {Inline::SmallCaps{{text("s")}}}});
    return out;
}

TEST(TextOfInlines, StringifyTakesContentAndDropsRawAndNotes) {
    Inlines fixture = every_kind_fixture();
    // Reads as a, b, space, c, then a space for the soft break, d, a space for the line break, and
    // x^2. The quotation gives "q r" without quotation marks. Nothing separates neighbouring
    // inlines, hence "rcitedlms".
    EXPECT_EQ(stringify_inlines(fixture), "ab c d x^2q rcitedlms");
    // Starts with text already in the buffer, to show that the function appends and leaves what
    // was there alone.
    SmallString buffer("> ");
    append_inlines_text(fixture, buffer);
    EXPECT_EQ(buffer, "> ab c d x^2q rcitedlms");
    EXPECT_EQ(stringify_inlines({}), "");
}

// Space, soft break and line break each turn into a text of one blank, and code and math turn into
// plain texts. Neighbouring texts are not merged: "a" and "b" stay two nodes, which the comparison
// with the expected list would notice.
TEST(TextOfInlines, FlattenKeepsOnlyTextsAndQuotations) {
    // clang-format off
    Inlines expected = {text("a"), text("b"), text(" "), text("c"), text(" "), text("d"), text(" "),
                        text("x^2"), Inline::Quoted{QuoteKind::Double, {text("q"), text(" "), text("r")}},
                        text("cited"), text("l"), text("m"), text("s")};
    // clang-format on
    EXPECT_EQ(flatten_inlines(every_kind_fixture()), expected);

    // A quotation inside a dropped container inside a quotation keeps its place and kind.
    Inlines nested = {Inline::Quoted{
        QuoteKind::Single,
        {emph({text("x"), Inline::Quoted{QuoteKind::Double, {emph({text("y")})}}}), text("z")}}};
    // A non-empty target list, so that clearing it instead of appending would lose "before".
    Inlines out = {text("before")};
    flatten_inlines_into(nested, out);
    Inlines want = {text("before"),
                    Inline::Quoted{QuoteKind::Single,
                                   {text("x"), Inline::Quoted{QuoteKind::Double, {text("y")}}, text("z")}}};
    EXPECT_EQ(out, want);
}

TEST(Identifiers, AutoAndGfmStyles) {
    struct Case {
        // The plain style drops whatever precedes the first letter, so "3.14" leaves nothing,
        // turns a run of spaces into one hyphen and keeps periods. The gfm style keeps digits and
        // leading hyphens, gives each space its own hyphen and drops periods: "2.1 Scope" becomes
        // "scope" in one and "21-scope" in the other.
        std::string_view input, plain, gfm;
    };
    const Case cases[] = {
        {"Hello, World!", "hello-world", "hello-world"},
        {"1. Introduction", "introduction", "1-introduction"},
        {"  \u00DCber  Stra\u00DFe  ", "\u00FCber-stra\u00DFe", "--\u00FCber--stra\u00DFe--"},
        {"3.14", "", "314"},
        {"", "", ""},
        {"!!!", "", ""},
        {"123", "", "123"},
        {"alpha.2_beta release", "alpha.2_beta-release", "alpha2_beta-release"},
        {"2.1 Scope", "scope", "21-scope"},
        {" a  b ", "a-b", "-a--b-"},
        {"a\u00A0b", "a-b", "a-b"},                       // no-break space is a space
        {"x \u2014 y", "x-y", "x--y"},                    // em dash dropped, spaces kept
        {"C++ & Rust", "c-rust", "c--rust"},              // punctuation between spaces leaves one gap
        {"Cafe\u0301", "cafe", "cafe\u0301"},             // combining accent: dropped, kept
        {"\u0130stanbul", "istanbul", "i\u0307stanbul"},  // full lower-casing of U+0130
        {"\u2160 Part", "part", "\u2170-part"},           // Roman numeral: numeric, not a letter
        {"\u4E2D\u6587 Title", "\u4E2D\u6587-title", "\u4E2D\u6587-title"},
        {"a-b_c.d", "a-b_c.d", "a-b_cd"},
        {"-leading", "leading", "-leading"},
        {"\377bad", "bad", "bad"},  // an invalid byte is U+FFFD, a symbol
        // A long ASCII stretch, taken in pieces, and a character after it.
        {"Abcdefghij Abcdefghij Abcdefghij Abcdefghij Abcdefghij Abcdefghij Abcdefghij \u00C9nd",
         "abcdefghij-abcdefghij-abcdefghij-abcdefghij-abcdefghij-abcdefghij-abcdefghij-\u00E9nd",
         "abcdefghij-abcdefghij-abcdefghij-abcdefghij-abcdefghij-abcdefghij-abcdefghij-\u00E9nd"},
    };
    for (const Case& c : cases) {
        // PrintToString puts quotes round the input, so that empty strings and outer spaces can be
        // seen in a failure message.
        EXPECT_EQ(make_auto_identifier(c.input), c.plain) << testing::PrintToString(c.input);
        EXPECT_EQ(make_gfm_identifier(c.input), c.gfm) << testing::PrintToString(c.input);
    }
}

TEST(Identifiers, GfmCharacterStepTakesEveryLoweredCharacter) {
    SmallString buffer("x");
    // This step expects characters that are lower-cased already and does no lowering itself: A and
    // U+2160 come out unchanged. The space becomes a hyphen, the exclamation mark drops, and the
    // combining dot that lower-casing U+0130 yields is kept.
    push_gfm_identifier_chars(U"i\u0307 A!\u2160", buffer);
    EXPECT_EQ(buffer, "xi\u0307-A\u2160");
}

TEST(FoldToAscii, AccentedLatinFoldsAndOthersDrop) {
    struct Case {
        std::string_view input, expected;
    };
    // ASCII passes through with its case, while an accented capital folds to a small letter:
    // U+00C5 gives "a", yet the plain C of "Crème" stays a capital. A character without an entry
    // vanishes and leaves no placeholder.
    const Case cases[] = {
        {"Plain ASCII, kept As Is!", "Plain ASCII, kept As Is!"},
        {"\u00C5ngstr\u00F6m", "angstrom"},
        {"Cr\u00E8me Br\u00FBl\u00E9e", "Creme Brulee"},
        {"\u0141\u00F3d\u017A", "odz"},        // L with stroke is not in the table
        {"\u00D8\u00DF\u00C6", ""},            // O with stroke, sharp s, AE
        {"\u0131\u0132", "i"},                 // dotless i folds; the IJ ligature drops
        {"\u013F\u0140\u0142", ""},            // L with middle dot, l with middle dot, l with stroke
        {"\u1E96\u1E97\u1E98\u1E99", "htwy"},  // four single entries
        {"\u1E9A", ""},                        // lies between the rows
        {"\u1EF9\u1EFA", "y"},                 // the last entry, then one past it
        {"\u00C0\u00FF", "ay"},                // the first entry, and a single-character row
        {"\u4E2D\U0001F600\377", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fold_to_ascii(c.input), c.expected) << testing::PrintToString(c.input);
}

TEST(TextToInlines, SplitsAtEveryWhiteSpaceCharacter) {
    EXPECT_EQ(text_to_inlines("a b"), (Inlines{text("a"), space(), text("b")}));
    // Runs are not collapsed: n white-space characters give n spaces and n + 1 texts, some of them
    // empty. Two blanks between a and b therefore make five inlines, and empty input still makes
    // one empty text.
    EXPECT_EQ(text_to_inlines("a  b"), (Inlines{text("a"), space(), text(""), space(), text("b")}));
    EXPECT_EQ(text_to_inlines(""), (Inlines{text("")}));
    EXPECT_EQ(text_to_inlines(" "), (Inlines{text(""), space(), text("")}));
    // Tab, ideographic space and no-break space all become the same Space node, so which character
    // stood there is lost.
    EXPECT_EQ(text_to_inlines("x\u3000y\tz\u00A0"),
              (Inlines{text("x"), space(), text("y"), space(), text("z"), space(), text("")}));
    // A zero-width space is not white space.
    EXPECT_EQ(text_to_inlines("a\u200Bb"), (Inlines{text("a\u200Bb")}));
}

TEST(TrimInlineSpaces, DropsSpacesAndSoftBreaksAtBothEnds) {
    Inline soft = Inline::SoftBreak{};
    Inline hard = Inline::LineBreak{};
    EXPECT_EQ(trim_inline_spaces({space(), soft, text("a"), space(), text("b"), soft, space()}),
              (Inlines{text("a"), space(), text("b")}));
    // A hard line break is not trimmed and also stops the trimming, so the spaces just inside the
    // two breaks survive.
    EXPECT_EQ(trim_inline_spaces({hard, space(), text("a"), space(), hard}),
              (Inlines{hard, space(), text("a"), space(), hard}));
    EXPECT_EQ(trim_inline_spaces({space(), soft, space()}), Inlines{});
    EXPECT_EQ(trim_inline_spaces({}), Inlines{});
}

TEST(NormalizeInputText, LineEndsAndByteOrderMark) {
    struct Case {
        // Each carriage return ends a line, together with a line feed directly after it. In
        // "a\r\r\nb" the first stands alone and the second pairs with the line feed, which makes
        // two line ends, not three.
        std::string_view input, expected;
        bool borrowed;
    };
    // clang-format off
    const Case cases[] = {
        {"a\nb", "a\nb", true},
        {"\uFEFFa\nb", "a\nb", true},
        {"\uFEFF", "", true},
        {"", "", true},
        {"a\r\r\nb", "a\n\nb", false},
        {"a\r\nb\rc\n", "a\nb\nc\n", false},
        {"\uFEFF\r", "\n", false},
        {"\r\n\r\n", "\n\n", false},
        {"x\r", "x\n", false},
        {"\uFEFF\uFEFFa", "\uFEFFa", true},  // only one mark is dropped
    };
    // clang-format on
    for (const Case& c : cases) {
        NormalizedText n = normalize_input_text(c.input);
        EXPECT_EQ(n.view(), c.expected) << testing::PrintToString(c.input);
        // Text without a carriage return can be a view into the input. Dropping the byte order
        // mark needs no copy either, since the view just starts after it; replacing a carriage
        // return does.
        EXPECT_EQ(n.is_borrowed(), c.borrowed) << testing::PrintToString(c.input);
    }
    // Held in a named variable because the borrowed view points into it and must not outlive it.
    std::string original = "no carriage returns here";
    NormalizedText n = normalize_input_text(original);
    // Compares addresses, not contents: equal text in a fresh copy would fail here.
    EXPECT_EQ(n.view().data(), original.data());
}

TEST(NumberText, FormatFloatText) {
    // Plain notation runs from 0.1 up to, but not including, 1e7 in magnitude; outside that an
    // exponent is used, so 0.099 gives "9.9e-2" and 1e7 gives "1.0e7". At least one digit follows
    // the point. Infinities, NaN and negative zero all print as "0.0".
    struct Case {
        double x;
        std::string_view expected;
    };
    // clang-format off
    const Case cases[] = {
        {0.0, "0.0"}, {-0.0, "0.0"}, {1.0 / 0.0, "0.0"}, {-1.0 / 0.0, "0.0"}, {0.0 / 0.0, "0.0"},
        {1.0, "1.0"}, {2.0, "2.0"}, {12.5, "12.5"}, {1500.0, "1500.0"}, {123456.75, "123456.75"},
        {0.15, "0.15"}, {0.1, "0.1"}, {0.6944444444444444, "0.6944444444444444"},
        {0.099, "9.9e-2"}, {0.05, "5.0e-2"}, {0.0012, "1.2e-3"},
        {9999999.0, "9999999.0"}, {10000000.0, "1.0e7"}, {1.5e7, "1.5e7"},
        {-2.5, "-2.5"}, {-0.05, "-5.0e-2"},
        {1e300, "1.0e300"}, {5e-324, "5.0e-324"}, {1.7976931348623157e308, "1.7976931348623157e308"},
    };
    // clang-format on
    for (const Case& c : cases) EXPECT_EQ(format_float_text(c.x), c.expected) << c.x;
}

TEST(NumberText, FormatFloatTextReadsBackToTheSameNumber) {
    // The fixed seed makes each run test the same numbers, so a failure can be repeated.
    std::mt19937_64 rng(12345);
    for (int i = 0; i < 20000; ++i) {
        // Random bit patterns spread over the whole exponent range, subnormals included, where
        // random values from an interval would cluster near its upper end. memcpy is the defined
        // way to read the bits as a double.
        std::uint64_t bits = rng();
        double x;
        std::memcpy(&x, &bits, sizeof x);
        // Infinities and NaNs are printed as "0.0" and could not read back as themselves.
        if (!std::isfinite(x) || x == 0.0) continue;
        SmallString s = format_float_text(x);
        EXPECT_EQ(std::strtod(s.str().c_str(), nullptr), x) << s.view();
    }
}

TEST(NumberText, FormatDecimalTrimmed) {
    // Rounds to five decimals, then drops trailing zeros and a bare point: 2/3 gives "0.66667",
    // and 0.000004 rounds to 0.00000 and ends as "0". The sign survives rounding to zero, hence
    // "-0". Large values are written out without an exponent.
    struct Case {
        double x;
        std::string_view expected;
    };
    // clang-format off
    const Case cases[] = {
        {2.5, "2.5"}, {3.0, "3"}, {0.000004, "0"}, {-0.25, "-0.25"}, {-0.000001, "-0"},
        {3.125, "3.125"}, {1.0 / 3.0, "0.33333"}, {2.0 / 3.0, "0.66667"}, {100.0, "100"},
        {0.0, "0"}, {1.1811023622, "1.1811"}, {1e20, "100000000000000000000"},
        {1.0 / 0.0, "inf"}, {-1.0 / 0.0, "-inf"}, {0.0 / 0.0, "NaN"},
    };
    // clang-format on
    for (const Case& c : cases) EXPECT_EQ(format_decimal_trimmed(c.x), c.expected) << c.x;
    // The largest double has 309 digits before the point and no fraction, so a buffer for this
    // text must hold at least that many characters.
    EXPECT_EQ(format_decimal_trimmed(1.7976931348623157e308).size(), 309u);
}

TEST(HtmlEntities, LookupIsExactAndCaseSensitive) {
    // Names are given without the ampersand and semicolon. "AMP" is found through an entry of its
    // own, not by ignoring case, which is why "Amp" is missing below.
    EXPECT_EQ(lookup_html_entity("amp"), "&");
    EXPECT_EQ(lookup_html_entity("AMP"), "&");
    EXPECT_EQ(lookup_html_entity("nbsp"), "\u00A0");
    // A value may be more than one code point, here a base character and a combining one.
    EXPECT_EQ(lookup_html_entity("NotNestedGreaterGreater"), "\u2AA2\u0338");
    EXPECT_EQ(lookup_html_entity("AElig"), "\u00C6");
    EXPECT_EQ(lookup_html_entity("zwnj"), "\u200C");
    for (std::string_view missing : {"amp;", "&amp", "Amp", "", "zzzz", "A", "nbs"})
        EXPECT_EQ(lookup_html_entity(missing), std::nullopt) << missing;
}

TEST(HtmlEntities, TableIsSortedAndEveryEntryIsFound) {
    std::span<const HtmlEntity> table = html_entities();
    ASSERT_EQ(table.size(), 2125u);
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (i > 0) {
            // Strictly less, so this rules out duplicate names as well as wrong order. With a
            // duplicate, the lookup below could return the other entry's value.
            EXPECT_LT(table[i - 1].name, table[i].name);
        }
        EXPECT_EQ(lookup_html_entity(table[i].name), table[i].value) << table[i].name;
        EXPECT_FALSE(table[i].value.empty());
    }
}

TEST(UriSchemes, TableAndLookup) {
    std::span<const std::string_view> table = known_uri_schemes();
    ASSERT_EQ(table.size(), 253u);
    EXPECT_TRUE(std::is_sorted(table.begin(), table.end()));
    // is_sorted accepts equal neighbours, so duplicates need this separate check.
    EXPECT_EQ(std::adjacent_find(table.begin(), table.end()), table.end());
    EXPECT_EQ(table.front(), "aaa");
    EXPECT_EQ(table.back(), "z39.50s");
    for (std::string_view s : {"http", "https", "mailto", "aaa", "z39.50s", "ms-settings-wifi", "soap.beep"})
        EXPECT_TRUE(is_known_uri_scheme(s)) << s;
    // Near misses: wrong case, a prefix of an entry, a trailing colon, and "z39.50t", which sorts
    // just after the last entry and so sends the search to the table's end.
    for (std::string_view s : {"HTTP", "Https", "", "htt", "http:", "z39.50t", "zzz", "javascript"})
        EXPECT_FALSE(is_known_uri_scheme(s)) << s;
}

// Records "L:" or "I:" and the url of each visited target, in visiting order.
struct Recorder {
    std::vector<std::string> seen;
    TargetVisitor visitor() {
        // The callback holds a pointer to this Recorder, which must therefore stay alive and in
        // place while the visitor is in use. The url is copied, so later changes to the tree do
        // not alter the record.
        return [this](Target& t, bool is_link) { seen.push_back((is_link ? "L:" : "I:") + t.url.str()); };
    }
};

TEST(TargetWalkers, VisitOrderCoversEveryContainer) {
    Citation cite;
    cite.prefix = {link("cite-prefix")};
    cite.suffix = {image("cite-suffix")};
    Blocks note_blocks = blocks1(para({link("in-note")}));

    Table table;
    table.caption.short_caption = Inlines{link("short-caption")};
    table.caption.blocks = blocks1(para({link("long-caption")}));
    // A link in the first cell and an image in the second, so that the record shows the order of
    // the cells and the kind passed for each.
    auto row = [](std::string_view a, std::string_view b) {
        Row r;
        r.cells.resize(2);
        r.cells[0].blocks = blocks1(Block::Plain{{link(a)}});
        r.cells[1].blocks = blocks1(Block::Plain{{image(b)}});
        return r;
    };
    table.head.rows.push_back(row("head-1", "head-2"));
    TableBody body;
    body.head_rows.push_back(row("body-head-1", "body-head-2"));
    body.body_rows.push_back(row("body-1", "body-2"));
    table.bodies.push_back(body);
    table.foot.rows.push_back(row("foot-1", "foot-2"));

    Block::Figure figure{Attr{}, Caption{Inlines{image("fig-short")}, blocks1(para({link("fig-long")}))},
                         blocks1(para({image("fig-body")}))};

    DefinitionItem def;
    def.term = {link("term")};
    def.definitions = {blocks1(para({link("definition")}))};

    Blocks doc;
    // A link or image is reported before its own content, hence outer, inner-image, innermost. A
    // citation's prefix and suffix come before its content.
    doc.push_back(para({text("x"), link("outer", {text("y"), image("inner-image", {link("innermost")})}),
                        Inline::Note{note_blocks}, Inline::Citations{{cite}, {link("cite-content")}},
                        Inline::Span{Attr{}, {emph({image("in-span")})}}}));
    // Looks like a link but is just the code block's text, so it must add nothing to the record.
    doc.push_back(Block::CodeBlock{Attr{}, "[not](a-link)"});
    doc.push_back(Block::Header{2, Attr{}, {link("header")}});
    doc.push_back(Block::LineBlock{{{link("line-1")}, {image("line-2")}}});
    doc.push_back(Block::BlockQuote{blocks1(Block::BulletList{{blocks1(para({link("bullet")}))}})});
    doc.push_back(Block::OrderedList{ListAttributes{},
                                     {blocks1(Block::Div{Attr{}, blocks1(para({link("ordered")}))})}});
    doc.push_back(Block::DefinitionList{{def}});
    doc.push_back(Block::Table{table});
    doc.push_back(figure);

    Recorder r;
    // Where a block has several parts, captions come first, short before long; then a table's
    // head, each body's head rows and body rows, and the foot.
    walk_block_targets(doc, r.visitor());
    // clang-format off
    const std::vector<std::string> expected = {
        "L:outer", "I:inner-image", "L:innermost", "L:in-note",
        "L:cite-prefix", "I:cite-suffix", "L:cite-content", "I:in-span",
        "L:header", "L:line-1", "I:line-2", "L:bullet", "L:ordered", "L:term", "L:definition",
        "L:short-caption", "L:long-caption", "L:head-1", "I:head-2", "L:body-head-1", "I:body-head-2",
        "L:body-1", "I:body-2", "L:foot-1", "I:foot-2",
        "I:fig-short", "L:fig-long", "I:fig-body",
    };
    // clang-format on
    EXPECT_EQ(r.seen, expected);

    Recorder inl;
    // The inline walker also descends into the blocks of a note, so "in-note" is expected here
    // too. The first eight entries belong to this paragraph; a target added to or removed from it
    // changes that number.
    walk_inline_targets(doc[0].as<Block::Paragraph>().content, inl.visitor());
    EXPECT_EQ(inl.seen, std::vector<std::string>(expected.begin(), expected.begin() + 8));
}

TEST(TargetWalkers, LinkAndImageCallbacksRewriteInPlace) {
    Blocks doc = blocks1(para({link("a.html", {image("a.png")}), image("b.png"), link("c.html")}));
    std::vector<std::string> links, images;
    for_each_link_target(doc, [&](Target& t) {
        links.push_back(t.url.str());
        // Changes the url inside the tree during the walk. The image pass afterwards must still
        // find a.png within the rewritten link.
        t.url = SmallString("#" + t.url.str());
    });
    for_each_image_target(doc, [&](Target& t) {
        images.push_back(t.url.str());
        t.title = "seen";
    });
    EXPECT_EQ(links, (std::vector<std::string>{"a.html", "c.html"}));
    EXPECT_EQ(images, (std::vector<std::string>{"a.png", "b.png"}));
    // Each pass leaves the other kind alone: images gain no "#", and links keep their empty title.
    Inlines expected = {
        Inline::Link{Attr{}, {Inline::Image{Attr{}, {}, Target{"a.png", "seen"}}}, Target{"#a.html", ""}},
        Inline::Image{Attr{}, {}, Target{"b.png", "seen"}},
        Inline::Link{Attr{}, {}, Target{"#c.html", ""}},
    };
    EXPECT_EQ(doc[0].as<Block::Paragraph>().content, expected);
}

TEST(DeepTrees, MillionLevelNestingIsWalkedWithoutOverflow) {
    constexpr int kDepth = 1'000'000;
    Inline node = link("deep", {text("leaf")});
    for (int i = 0; i < kDepth; ++i) {
        // Builds from the inside out, moving the finished part into each new level so that it is
        // not copied again. Emphasis and Span alternate, so the walkers must cope with depth
        // across more than one kind of container.
        Inlines content;
        content.push_back(std::move(node));
        node = (i % 2 == 0) ? emph(std::move(content)) : Inline(Inline::Span{Attr{}, std::move(content)});
    }
    Inlines top;
    top.push_back(std::move(node));
    // A sibling after the deep node: reaching it shows that the walk climbs back out and carries
    // on at the top level.
    top.push_back(text("!"));

    EXPECT_EQ(stringify_inlines(top), "leaf!");
    EXPECT_EQ(flatten_inlines(top), (Inlines{text("leaf"), text("!")}));

    // top is moved from here, so it has to be checked before this line. The tree dies with doc at
    // the end of the test, which makes its destruction at this depth part of what is tested.
    Blocks doc = blocks1(para(std::move(top)));
    std::vector<std::string> links;
    for_each_link_target(doc, [&](Target& t) { links.push_back(t.url.str()); });
    EXPECT_EQ(links, std::vector<std::string>{"deep"});
}

TEST(ByteSearch, FindsTheFirstByteOfTheSet) {
    constexpr ByteSet kSet(" \t\xFF");
    struct Case {
        std::string_view text;
        // The search starts at this index, but the result counts from the start of the text: from
        // 3 in "ab c\td" the tab is found at 4. A start beyond the end, such as 9 in "ab", gives
        // npos.
        std::size_t from;
        std::size_t want;
    };
    const Case cases[] = {
        {"", 0, std::string_view::npos},
        {"abc", 0, std::string_view::npos},
        {"ab c\td", 0, 2},
        {"ab c\td", 3, 4},
        {"ab c\td", 5, std::string_view::npos},
        {"ab", 9, std::string_view::npos},
        {"\xC3\xA9\xFF", 0, 2},  // bytes above 0x7F count as themselves
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(find_first_in(c.text, kSet, c.from), c.want);
    }
    EXPECT_TRUE(kSet.contains('\t'));
    // The terminating null of the literal is not a member of the set.
    EXPECT_FALSE(kSet.contains('\0'));
    // Where char is signed this value is negative, so the lookup has to treat it as an unsigned
    // byte.
    EXPECT_FALSE(kSet.contains('\xFE'));
}

}  // namespace
}  // namespace varne
