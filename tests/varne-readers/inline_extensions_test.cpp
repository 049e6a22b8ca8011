// The extension constructs of the inline phase: code spans, math and raw TeX, TeX environments,
// heading attributes and implicit heading references, bare links, citation groups, emoji and
// native spans, as whole trees through the compact dump.
#include <gtest/gtest.h>

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "tests/varne-readers/inline_cases.h"
#include "tests/varne-readers/inline_dump.h"
#include "varne-readers/markdown/inline_parser.h"
#include "varne-readers/markdown/inline_phase.h"

namespace varne {

namespace {

using inline_dump::dump;
using E = Extension;

using namespace inline_cases;

// Every case in a document of its own.
void run_cases(std::initializer_list<Case> cases) {
    // A new scope per case sets the citation counter back to zero, so expected note numbers do not
    // depend on the order of the cases. State carried from one parse to the next needs a test that
    // keeps one Scope itself.
    for (const Case& c : cases) {
        Scope scope;
        check_case(c, scope);
    }
}

// --- code spans ---

TEST(InlineExtCodeSpans, ClosingRunsAndContent) {
    // A run of backticks is closed only by a run of the same length, so in "```a`` b" the three
    // stay text. The two dialects differ in trimming: with two spaces at either end around `a`,
    // CommonMark takes one from each side and Markdown takes them all.
    run_cases({
        {"`a` and `b`", CM, {}, R"x(code"a" sp "and" sp code"b")x"},
        // No later run of two backticks; the single one has no partner either.
        {"``a`", CM, {}, R"x("``a`")x"},
        {"```a`` b", CM, {}, R"x("```a``" sp "b")x"},
        {"`` `a` ``", CM, {}, R"x(code"`a`")x"},
        {"``  `a`  ``", CM, {}, R"x(code" `a` ")x"},
        {"``  `a`  ``", MD, {}, R"x(code"`a`")x"},
        {"` `", CM, {}, R"x(code" ")x"},
        {"`\n`", CM, {}, R"x(code" ")x"},
        {"`a\nb`", CM, {}, R"x(code"a b")x"},
        {"` a\n`", CM, {}, R"x(code"a")x"},
        // Backslashes and other markup are literal inside.
        {"`a\\`b`", CM, {}, R"x(code"a\\" "b`")x"},
        {"`*a*`", CM, {}, R"x(code"*a*")x"},
    });
}

TEST(InlineExtCodeSpans, RawAndCodeAttributes) {
    // In the raw form blanks may stand before "=" and after the format, but not between them, so
    // "{= html}" stays text, as does "{=}" with no format. Adjacent attribute blocks are merged:
    // {.c}{k=v} gives one class and one key. An empty "{}" is not consumed, and without the
    // extension the braces are ordinary text.
    run_cases({
        {"`<b>`{=html}", CM, {E::raw_attribute}, R"x(raw:html"<b>")x"},
        {"` x `{ =my-fmt_2\t}", MD, {E::raw_attribute}, R"x(raw:my-fmt_2"x")x"},
        {"`x`{= html}", CM, {E::raw_attribute}, R"x(code"x" "{=" sp "html}")x"},
        {"`x`{=}", CM, {E::raw_attribute}, R"x(code"x" "{=}")x"},
        {"`x`{=html}", CM, {}, R"x(code"x" "{=html}")x"},
        {"`x`{.c #i}", CM, {E::inline_code_attributes}, R"x(code{#i .c}"x")x"},
        {"`x`{.c}{k=v}", MD, {E::attributes}, R"x(code{.c k="v"}"x")x"},
        {"`x`{}", CM, {E::attributes}, R"x(code"x" "{}")x"},
        {"`x`{.c}", CM, {}, R"x(code"x" "{.c}")x"},
    });
}

TEST(InlineExtCodeSpans, NormalizeByDialect) {
    // The flag selects the Markdown dialect. Off, one space goes from each end, provided that both
    // ends have one and the content is not all spaces: " a" and "   " come back unchanged. On, the
    // ends are trimmed fully, including U+00A0 and U+3000. Newlines count as spaces before the
    // trimming, so "\na\n" gives "a".
    EXPECT_EQ(normalize_code_span("  a  ", false), " a ");
    EXPECT_EQ(normalize_code_span("  a  ", true), "a");
    EXPECT_EQ(normalize_code_span("   ", false), "   ");
    EXPECT_EQ(normalize_code_span(" a", false), " a");
    EXPECT_EQ(normalize_code_span("\u00A0a\u3000", true), "a");
    EXPECT_EQ(normalize_code_span("\na\n", false), "a");
}

// --- math ---

TEST(InlineExtMath, Dollars) {
    // Inline math needs a non-space after the opening dollar, a non-space before the closing one
    // and no digit after it, so "$ a$" and "$a$1" stay text. The display form has none of these
    // limits: it keeps its inner spaces, may be empty, and takes a backslash before the closing
    // pair as content. In the Markdown case "\$" does not close inline math, and the backslash
    // stays in the math text.
    run_cases({
        {"$a$", CM, {E::tex_math_dollars}, R"x(math"a")x"},
        {"$a$", CM, {}, R"x("$a$")x"},
        {"$x^2 + \\$y$", MD, {E::tex_math_dollars}, R"x(math"x^2 + \\$y")x"},
        // Prices: the candidate closer follows a space, and the second has none.
        {"$5 and $6", CM, {E::tex_math_dollars}, R"x("$5" sp "and" sp "$6")x"},
        {"$a$1", CM, {E::tex_math_dollars}, R"x("$a$1")x"},
        {"$ a$", CM, {E::tex_math_dollars}, R"x("$" sp "a$")x"},
        {"$a", CM, {E::tex_math_dollars}, R"x("$a")x"},
        {"$", CM, {E::tex_math_dollars}, R"x("$")x"},
        {"$$ a $$b", CM, {E::tex_math_dollars}, R"x(dmath" a " "b")x"},
        {"$$$$", CM, {E::tex_math_dollars}, R"x(dmath"")x"},
        {"$$a\\$$", CM, {E::tex_math_dollars}, R"x(dmath"a\\")x"},
        // No pair closes the display form: the first "$" is literal, the second opens inline math.
        {"$$a$", CM, {E::tex_math_dollars}, R"x("$" math"a")x"},
        // Code spans bind tighter: a "$$" inside one closes nothing, and the one after it does.
        {"$$a `b$$` c$$", CM, {E::tex_math_dollars}, R"x(dmath"a `b$$` c")x"},
        {"$$x `$$` y", MD, {E::tex_math_dollars}, R"x("$$x" sp code"$$" sp "y")x"},
        {"$$a `` b$$` c", CM, {E::tex_math_dollars}, R"x(dmath"a `` b" "`" sp "c")x"},
        // An escaped backtick opens no code span: the "$" between two of them still closes.
        {"\\`$a$\\`", CM, {E::tex_math_dollars}, R"x("`" math"a" "`")x"},
        {"\\\\`$a$`", CM, {E::tex_math_dollars}, R"x("\\" code"$a$")x"},
    });
}

TEST(InlineExtMath, Backslashes) {
    // Inline content is trimmed, so "\( a b \)" gives "a b", while display content keeps its
    // spaces. A pair with nothing at all between it is no math and falls back to two escaped
    // parentheses, yet a single space is enough to make empty math. With the double-backslash
    // extension alone, "\(" is an ordinary escape.
    run_cases({
        {"\\(a\\)", CM, {E::tex_math_single_backslash}, R"x(math"a")x"},
        {"\\( a b \\)", CM, {E::tex_math_single_backslash}, R"x(math"a b")x"},
        {"\\( \\)", CM, {E::tex_math_single_backslash}, R"x(math"")x"},
        {"\\(\\)", CM, {E::tex_math_single_backslash}, R"x("()")x"},
        {"\\[ a \\]", CM, {E::tex_math_single_backslash}, R"x(dmath" a ")x"},
        // An escaped backslash cannot begin the closer; the next one can.
        {"\\(a\\\\)b\\)", CM, {E::tex_math_single_backslash}, R"x(math"a\\\\)b")x"},
        {"\\(a", CM, {E::tex_math_single_backslash}, R"x("(a")x"},
        {"\\\\[a\\\\]", CM, {E::tex_math_double_backslash}, R"x(dmath"a")x"},
        {"\\\\(a\\)\\\\)", CM, {E::tex_math_double_backslash}, R"x(math"a\\)")x"},
        // Without a closing pair the first backslash escapes the second, and "[" opens a bracket.
        {"\\\\[a", CM, {E::tex_math_double_backslash}, R"x("\\[a")x"},
        {"\\(a\\)", CM, {E::tex_math_double_backslash}, R"x("(a)")x"},
    });
}

// --- raw TeX and environments ---

TEST(InlineExtRawTex, Commands) {
    // A name of letters alone swallows the space after it, so the raw text of "\foo bar" is "\foo
    // " with its space; "\foo2" leaves the space outside. An optional argument that never closes
    // is left out and the command still counts, whereas an unclosed brace turns the whole command
    // back into text. "\end" on its own is not taken as a command.
    run_cases({
        {"\\foo bar", CM, {E::raw_tex}, R"x(raw:tex"\\foo " "bar")x"},
        {"\\foo2 bar", CM, {E::raw_tex}, R"x(raw:tex"\\foo2" sp "bar")x"},
        {"\\cmd[o]{a} x", CM, {E::raw_tex}, R"x(raw:tex"\\cmd[o]{a}" sp "x")x"},
        {"\\cmd{a{b}c}{d}e", MD, {E::raw_tex}, R"x(raw:tex"\\cmd{a{b}c}{d}" "e")x"},
        {"\\cmd[a x", CM, {E::raw_tex}, R"x(raw:tex"\\cmd" "[a" sp "x")x"},
        {"\\cmd{a x", CM, {E::raw_tex}, R"x("\\cmd{a" sp "x")x"},
        {"\\end x", CM, {E::raw_tex}, R"x("\\end" sp "x")x"},
        {"\\foo bar", CM, {}, R"x("\\foo" sp "bar")x"},
    });
}

TEST(InlineExtRawTex, Environments) {
    // Only begins and ends of the same name are counted against each other. In the case with x and
    // y crossed, the first "\end{x}" closes the outer environment although y is still open, and
    // "\end{y}" is left as text. With two begins and one end of x, the outer begin finds no
    // partner and becomes text, and the inner one then matches.
    run_cases({
        {"a \\begin{x}b\\end{x} c", CM, {E::raw_tex}, R"x("a" sp raw:tex"\\begin{x}b\\end{x}" sp "c")x"},
        {"\\begin{x}\\begin{x}a\\end{x}\\end{x}b", CM, {E::raw_tex},
         R"x(raw:tex"\\begin{x}\\begin{x}a\\end{x}\\end{x}" "b")x"},
        {"\\begin{x}\\begin{y}\\end{x}\\end{y}", CM, {E::raw_tex},
         R"x(raw:tex"\\begin{x}\\begin{y}\\end{x}" "\\end{y}")x"},
        {"\\begin{a{b}c}z\\end{a{b}c}", CM, {E::raw_tex}, R"x(raw:tex"\\begin{a{b}c}z\\end{a{b}c}")x"},
        // No escape is honoured: the second backslash of "\\end" still ends the environment.
        {"\\begin{x}a\\\\end{x}", CM, {E::raw_tex}, R"x(raw:tex"\\begin{x}a\\\\end{x}")x"},
        // The last end lies before the begin, or there is none, or it names something else.
        {"\\end{x}\\begin{x} a", CM, {E::raw_tex}, R"x("\\end{x}\\begin{x}" sp "a")x"},
        {"\\begin{x} a", CM, {E::raw_tex}, R"x("\\begin{x}" sp "a")x"},
        {"\\begin {x}\\end{x}", CM, {E::raw_tex}, R"x("\\begin" sp "{x}\\end{x}")x"},
        {"\\begin{x}a\\end{ x}", CM, {E::raw_tex}, R"x("\\begin{x}a\\end{" sp "x}")x"},
        // The name of "\end{x}y}" is "x", not "x}y".
        {"\\begin{x}y\\end{x}y}", CM, {E::raw_tex}, R"x(raw:tex"\\begin{x}y\\end{x}" "y}")x"},
        {"\\begin{x}\\begin{x}\\end{x}", CM, {E::raw_tex}, R"x("\\begin{x}" raw:tex"\\begin{x}\\end{x}")x"},
    });
}

TEST(InlineExtRawTex, EnvironmentBudgetIsChargedForTheScan) {
    // The parser is filled in by hand and the function called directly, because the budget cannot
    // be seen from a finished parse.
    InlineParser parser;
    parser.text = "\\begin{x}abc\\end{x}";
    parser.extensions = extensions_of({E::raw_tex});
    parser.match_budget = 1000;
    // The second argument is the offset of the opening brace, just past the six bytes of "\begin".
    ASSERT_TRUE(parse_tex_environment(parser, 6));
    EXPECT_EQ(parser.pos, parser.text.size());
    // Three bytes for the name's braces, ten from after them to the end.
    EXPECT_EQ(parser.match_budget, 1000u - 3 - 10);

    InlineParser spent;
    spent.text = "\\begin{x}abc\\end{x}";
    spent.match_budget = 3;  // enough for the name, nothing left for the search
    // Running out of budget must look like finding no environment: position and pending output
    // stay untouched, so that the caller can go on reading from the same place.
    EXPECT_FALSE(parse_tex_environment(spent, 6));
    EXPECT_EQ(spent.pos, 0u);
    EXPECT_TRUE(spent.pending.empty());
}

// --- heading attributes and references ---

TEST(InlineExtHeadings, TrailingAttributes) {
    // content is the heading text that remains after the attributes are cut off, and attr is the
    // dump of what was cut, empty when nothing was found.
    struct HeadingCase {
        std::string_view text;
        std::initializer_list<Extension> extensions;
        std::string_view content;
        std::string_view attr;
    };
    // Only the last block is taken, and it needs a space before it or the start of the text:
    // "Word{#id}" is left alone. Of two identifiers in a block the last wins. When nothing is
    // found the text comes back whole, trailing spaces included. A bracketed identifier is
    // lowercased and loses its spaces, so "Two Words" gives "twowords"; empty brackets are cut off
    // but give no identifier. U+0130 lowercases to two code points.
    const HeadingCase cases[] = {
        {"Word {#id .cls}", {E::header_attributes}, "Word", "{#id .cls}"},
        {"Word {#id .cls}  ", {E::attributes}, "Word", "{#id .cls}"},
        {"Word {#a #b}", {E::header_attributes}, "Word", "{#b}"},
        {"Word{#id}", {E::header_attributes}, "Word{#id}", ""},
        {"Word {}", {E::header_attributes}, "Word {}", ""},
        {"A {.a} {.b}", {E::header_attributes}, "A {.a}", "{.b}"},
        {"{.a}", {E::header_attributes}, "", "{.a}"},
        {"Word {#id}", {}, "Word {#id}", ""},
        {"Word   ", {E::header_attributes}, "Word   ", ""},
        {"Word [Two Words]", {E::mmd_header_identifiers}, "Word", "{#twowords}"},
        {"Word []", {E::mmd_header_identifiers}, "Word", ""},
        {"A [b] [c]", {E::mmd_header_identifiers}, "A [b] [c]", ""},
        {"[Word]", {E::mmd_header_identifiers}, "", "{#word}"},
        {"T [a[b]]", {E::mmd_header_identifiers}, "T", "{#a[b]}"},
        {"T [\u00C4 B\u0130]", {E::mmd_header_identifiers}, "T", "{#\u00E4bi\u0307}"},
        {"T b]", {E::mmd_header_identifiers}, "T b]", ""},
        // An attribute block is tried before a bracketed identifier.
        {"T [x] {.c}", {E::mmd_header_identifiers, E::header_attributes}, "T [x]", "{.c}"},
    };
    for (const HeadingCase& c : cases) {
        SCOPED_TRACE(c.text);
        auto [content, attr] = parse_heading_attributes(c.text, extensions_of(c.extensions));
        EXPECT_EQ(content, c.content);
        std::string attr_dump;
        // dump() takes inlines or blocks, so the attributes go to the helper directly. It appends
        // nothing for empty ones, which is what "" in the table expects.
        inline_dump::dump_attr(attr_dump, attr);
        EXPECT_EQ(attr_dump, c.attr);
    }
}

// Holds what collect_heading_references reads and fills. The references and the cache outlive the
// call so that a test can put entries in before it and inspect them after.
struct HeadingDocument {
    ParsedBlockList records;
    LinkDefinitionMap references;
    HeadingContentCache cache;
    Scope scope;

    void collect(IdentifierStyle style, Extensions extensions = extensions_of({E::header_attributes})) {
        // The registry is local, so identifiers taken in one call are forgotten by the next, while
        // references and cached contents stay.
        HeadingIdRegistry registry;
        registry.style = style;
        ReaderOptions options;
        options.extensions = extensions;
        collect_heading_references(records, references, scope.context(false), options, registry, cache);
    }
    std::string url(std::string_view label) const {
        // A missing label gives "(none)", so a failed lookup shows up as a readable mismatch and
        // the end iterator is never dereferenced.
        auto it = references.find(label);
        return it == references.end() ? "(none)" : std::string(it->second.destination.view());
    }
};

// The text is the raw heading source, with any attribute block still in it, and the level is
// always 1.
ParsedBlock heading(std::string_view text) { return ParsedBlock::Heading{SmallString(text), 1}; }

TEST(InlineExtHeadings, ImplicitReferences) {
    HeadingDocument doc;
    // This definition is in the map before the headings are collected. It must survive, so the
    // heading "Defined" further down may not replace its destination.
    doc.references.emplace("defined", LinkDefinition{"/explicit", ""});
    // The headings inside the quote and the list item show that containers are searched too. The
    // double space in "In  Item" collapses in both the label and the identifier, giving "in item"
    // and "#in-item".
    ParsedBlockList nested{heading("Inside Quote")};
    ParsedBlockList item{heading("In  Item")};
    doc.records.push_back(heading("Intro"));
    doc.records.push_back(heading("Intro"));
    doc.records.push_back(heading("Defined"));
    doc.records.push_back(heading("Named {#custom}"));
    doc.records.push_back(heading("See [x]"));
    doc.records.push_back(ParsedBlock::BlockQuote{nested});
    doc.records.push_back(ParsedBlock::BulletList{{item}});
    ParsedBlock::PipeTable table;
    // Looks like a heading but is text in a table cell. Were it collected, the size check below
    // would find seven references and not six.
    table.header.emplace_back("# Not a heading record");
    doc.records.push_back(table);
    doc.collect(IdentifierStyle::Plain);

    EXPECT_EQ(doc.url("intro"), "#intro");  // the first of two headings wins
    EXPECT_EQ(doc.url("defined"), "/explicit");
    EXPECT_EQ(doc.url("named"), "#custom");
    // The label keeps the brackets of the heading text, while the generated identifier drops them.
    EXPECT_EQ(doc.url("see [x]"), "#see-x");
    EXPECT_EQ(doc.url("inside quote"), "#inside-quote");
    EXPECT_EQ(doc.url("in item"), "#in-item");
    // Nine headings minus nothing would be wrong to expect: the two "Intro" headings share one
    // label, and "Defined" reuses the entry put in by hand.
    EXPECT_EQ(doc.references.size(), 6u);

    // Parsed contents wait for the block builder, except those it must parse again.
    ASSERT_EQ(doc.cache.count("Intro"), 1u);
    // The cache is keyed by heading text and holds one parsed content per heading, so two headings
    // with the same text leave two entries under one key.
    EXPECT_EQ(doc.cache.at("Intro").size(), 2u);
    // The key is the text without its attribute block: "Named {#custom}" is stored under "Named",
    // and its content has no trace of the braces.
    EXPECT_EQ(dump(doc.cache.at("Named").front()), R"x("Named")x");
    EXPECT_EQ(doc.cache.count("See [x]"), 0u);
}

TEST(InlineExtHeadings, NoIdentifierStyleGivesBareHash) {
    HeadingDocument doc;
    doc.records.push_back(heading("Plain"));
    doc.records.push_back(heading("Named {#n}"));
    doc.collect(IdentifierStyle::None);
    // With this style no identifier is generated, but the heading is still registered, so its link
    // has an empty fragment. An identifier written in the heading is used all the same.
    EXPECT_EQ(doc.url("plain"), "#");
    EXPECT_EQ(doc.url("named"), "#n");
}

TEST(InlineExtHeadings, DeepContainersAreVisited) {
    HeadingDocument doc;
    ParsedBlockList records{heading("Deep")};
    // Wraps the heading in 100,000 quotes. The records are moved at each step, since copying the
    // tower built so far would make the setup quadratic. A collector that called itself once per
    // level would risk overflowing the stack here.
    for (int i = 0; i < 100000; ++i) {
        ParsedBlockList outer;
        outer.push_back(ParsedBlock::BlockQuote{std::move(records)});
        records = std::move(outer);
    }
    doc.records = std::move(records);
    doc.collect(IdentifierStyle::Plain);
    EXPECT_EQ(doc.url("deep"), "#deep");
    // Records release their children recursively; take the tower down a level at a time.
    while (!doc.records.empty() && doc.records.front().is<ParsedBlock::BlockQuote>()) {
        // The children are moved into a local first. Assigning them straight to doc.records would
        // destroy the quote that owns them in the middle of the assignment.
        ParsedBlockList inner = std::move(doc.records.front().as<ParsedBlock::BlockQuote>().blocks);
        doc.records = std::move(inner);
    }
}

TEST(InlineExtHeadings, ReferencesResolveEndToEnd) {
    ParsedBlockList records;
    records.push_back(heading("My Title"));
    records.push_back(ParsedBlock::Paragraph{SmallString("see [My title] and [my  TITLE][]")});
    ReaderOptions options;
    options.extensions = extensions_of({E::implicit_header_references, E::auto_identifiers});
    // Runs the whole resolving step, so the heading has to be registered before the paragraph's
    // brackets are read. Labels match regardless of case and of the number of spaces, while the
    // link text keeps the case it was written in.
    Blocks blocks = resolve_markdown_inlines(std::move(records), {}, {}, {}, options, true);
    EXPECT_EQ(dump(blocks),
              R"x(H1{#my-title}("My" sp "Title") Para("see" sp link<#my-title>("My" sp "title") sp "and" sp )x"
              R"x(link<#my-title>("my" sp "TITLE")))x");
}

// --- bare links ---

TEST(InlineExtBareUris, SchemesAndWww) {
    // A named list keeps its backing array alive until the end of the test. The cases copy just
    // the list object, which refers to the same array.
    const std::initializer_list<Extension> bare{E::autolink_bare_uris};
    run_cases({
        {"see http://example.com/a.", CM, bare,
         R"x("see" sp link<http://example.com/a>("http://example.com/a") ".")x"},
        {"see http://example.com/a.", MD, bare,
         R"x("see" sp link{.uri}<http://example.com/a>("http://example.com/a") ".")x"},
        {"xhttp://a.b 1www.a.b", CM, bare, R"x("xhttp://a.b" sp "1www.a.b")x"},
        {"(https://a.b/c)", CM, bare, R"x("(" link<https://a.b/c>("https://a.b/c") ")")x"},
        {"ftp://a.b/x(y)z!", CM, bare, R"x(link<ftp://a.b/x(y)z>("ftp://a.b/x(y)z") "!")x"},
        {"http://localhost/x", CM, bare, R"x("http://localhost/x")x"},
        {"http://a.b.", CM, bare, R"x(link<http://a.b>("http://a.b") ".")x"},
        {"http://a_.b", CM, bare, R"x("http://a_.b")x"},
        {"http://a.b.c_/x", CM, bare, R"x(link<http://a.b.c_/x>("http://a.b.c_/x"))x"},
        {"http://a.b/?q=1&xyz;", CM, bare, R"x(link<http://a.b/?q=1>("http://a.b/?q=1") "&xyz;")x"},
        {"http://a.b/x]y", CM, bare, R"x(link<http://a.b/x>("http://a.b/x") "]y")x"},
        {"www.a.b", CM, bare, R"x(link<http://www.a.b>("www.a.b"))x"},
        {"www.a.b", MD, bare, R"x("www.a.b")x"},
        {"www.a", CM, bare, R"x(link<http://www.a>("www.a"))x"},
        {"www. www.-", CM, bare, R"x("www." sp "www.-")x"},
        {"http://\u00E9t\u00E9.fr", CM, bare, "link<http://\u00E9t\u00E9.fr>(\"http://\u00E9t\u00E9.fr\")"},
        {"http://a.b/x|y", MD, bare, R"x(link{.uri}<http://a.b/x%7Cy>("http://a.b/x|y"))x"},
        {"http://a.b", CM, {}, R"x("http://a.b")x"},
    });
}

TEST(InlineExtBareUris, EmailAddresses) {
    const std::initializer_list<Extension> bare{E::autolink_bare_uris};
    run_cases({
        {"a.b+c@x.y.z", CM, bare, R"x(link<mailto:a.b+c@x.y.z>("a.b+c@x.y.z"))x"},
        {"a.b+c@x.y.z", MD, bare, R"x(link{.email}<mailto:a.b+c@x.y.z>("a.b+c@x.y.z"))x"},
        {"me@host", CM, bare, R"x("me@host")x"},
        {"me@host", MD, bare, R"x(link{.email}<mailto:me@host>("me@host"))x"},
        {"me@a..b me@a.b- me@a.b.", CM, bare, R"x("me@a..b" sp "me@a.b-" sp link<mailto:me@a.b>("me@a.b") ".")x"},
        {"@a.b x@", CM, bare, R"x("@a.b" sp "x@")x"},
        {"a@b.c@d.e", CM, bare, R"x(link<mailto:a@b.c>("a@b.c") "@d.e")x"},
        {"pkg@1.2.3 me@a.b2", CM, bare, R"x("pkg@1.2.3" sp "me@a.b2")x"},
        {"pkg@1.2.3", MD, bare, R"x(link{.email}<mailto:pkg@1.2.3>("pkg@1.2.3"))x"},
    });
}

TEST(InlineExtBareUris, OnlyPlainTextIsLinked) {
    const std::initializer_list<Extension> bare{E::autolink_bare_uris, E::raw_html, E::native_spans};
    // Linking reaches into emphasis, spans and image descriptions. It leaves the text of an
    // existing link alone, since a link inside a link must not arise, and it does not touch code.
    run_cases({
        {"*http://a.b*", CM, bare, R"x(em(link<http://a.b>("http://a.b")))x"},
        {"<span>x@a.b</span>", CM, bare, R"x(span(link<mailto:x@a.b>("x@a.b")))x"},
        {"![http://a.b](i.png)", CM, bare, R"x(img<i.png>(link<http://a.b>("http://a.b")))x"},
        {"[http://a.b](/u)", CM, bare, R"x(link</u>("http://a.b"))x"},
        {"`http://a.b`", CM, bare, R"x(code"http://a.b")x"},
    });
}

TEST(InlineExtBareUris, DeepTreesNeedNoRecursion) {
    Inlines inlines;
    inlines.emplace_back(Inline::Text{SmallString("http://a.b")});
    // Builds 200,000 nested emphasis nodes from the inside out, moving the inner list each time so
    // that the setup stays linear.
    for (int i = 0; i < 200000; ++i) {
        Inlines outer;
        outer.emplace_back(Inline::Emphasis{std::move(inlines)});
        inlines = std::move(outer);
    }
    // Works in place, so the address at the bottom must be replaced without a call per level of
    // nesting.
    link_bare_uris(inlines, false);
    // Follows the single child of each level with a pointer. get_if gives null at the first node
    // that is not emphasis, which is where the link has to be.
    const Inline* node = &inlines.front();
    while (const auto* em = node->get_if<Inline::Emphasis>()) node = &em->content.front();
    EXPECT_TRUE(node->is<Inline::Link>());
}

// --- citations ---

TEST(InlineExtCitations, Groups) {
    const std::initializer_list<Extension> cites{E::citations};
    // A "-" directly before "@" suppresses the author at the start of the group or after a space,
    // and then does not show in the prefix; in "foo-@doe" it belongs to the word. A ";" splits the
    // group into citations, which share one note number. The prefix loses the space before the
    // key, while the suffix keeps its leading space. The fallback content in the parentheses stays
    // unparsed, so "*33*" is text there and emphasis in the suffix.
    run_cases({
        {"[@doe]", CM, cites, R"x(cite[@doe:n:1]("[@doe]"))x"},
        {"[-@doe]", CM, cites, R"x(cite[@doe:s:1]("[-@doe]"))x"},
        {"[see -@doe]", CM, cites, R"x(cite[@doe:s:1 pre("see")]("[see" sp "-@doe]"))x"},
        {"[foo-@doe]", CM, cites, R"x(cite[@doe:n:1 pre("foo-")]("[foo-@doe]"))x"},
        {"[see @doe, p. 33; also @roe]", CM, cites,
         R"x(cite[@doe:n:1 pre("see") suf("," sp "p." sp "33"); @roe:n:1 pre("also")])x"
         R"x(("[see" sp "@doe," sp "p." sp "33;" sp "also" sp "@roe]"))x"},
        {"[@doe p. *33*]", CM, cites, R"x(cite[@doe:n:1 suf(sp "p." sp em("33"))]("[@doe" sp "p." sp "*33*]"))x"},
        {"[mail x@y]", CM, cites, R"x(cite[@y:n:1 pre("mail" sp "x")]("[mail" sp "x@y]"))x"},
        {"![@doe]", CM, cites, R"x("!" cite[@doe:n:1]("[@doe]"))x"},
        {"[see\n@doe]", CM, cites, R"x(cite[@doe:n:1 pre("see")]("[see" sb "@doe]"))x"},
        // ";" inside brackets, a code span or after a backslash does not split.
        {"[a [b; c] @doe]", CM, cites, R"x(cite[@doe:n:1 pre("a" sp "[b;" sp "c]")]("[a" sp "[b;" sp "c]" sp "@doe]"))x"},
        {"[`a;b` @doe]", CM, cites, R"x(cite[@doe:n:1 pre(code"a;b")]("[`a;b`" sp "@doe]"))x"},
        {"[a\\; @doe]", CM, cites, R"x(cite[@doe:n:1 pre("a;")]("[a\\;" sp "@doe]"))x"},
        // A key inside nested brackets is no key of the group.
        {"[x [@doe]]", CM, cites, R"x("[x" sp cite[@doe:n:1]("[@doe]") "]")x"},
    });
}

TEST(InlineExtCitations, LiteralBrackets) {
    const std::initializer_list<Extension> cites{E::citations};
    // Each part between semicolons must have a key. One part without a key, even an empty one
    // after the last ";", makes the brackets literal, and the key inside is then read as an
    // in-text citation, shown by the "t". A "-@" with no key after it is plain text.
    run_cases({
        {"[@doe;]", CM, cites, R"x("[" cite[@doe:t:1]("@doe") ";]")x"},
        {"[see; @doe]", CM, cites, R"x("[see;" sp cite[@doe:t:1]("@doe") "]")x"},
        {"[-@]", CM, cites, R"x("[-@]")x"},
        {"[@doe]", CM, {}, R"x("[@doe]")x"},
    });
}

TEST(InlineExtCitations, NoteNumbers) {
    // The same scope serves the whole text, and its counter is what numbers the groups: each of
    // the two takes the next number, and the counter ends at the last one given.
    Scope scope;
    EXPECT_EQ(parse("[@a] [@b]", CM, {E::citations}, scope), R"x(cite[@a:n:1]("[@a]") sp cite[@b:n:2]("[@b]"))x");
    EXPECT_EQ(scope.counter, 2);

    // The in-text reading of "@a" inside the brackets is undone.
    Scope fresh;
    // Were the number for the in-text reading kept, the group would show 2 and "@b" would show 3.
    EXPECT_EQ(parse("[see @a] @b", CM, {E::citations}, fresh),
              R"x(cite[@a:n:1 pre("see")]("[see" sp "@a]") sp cite[@b:t:2]("@b"))x");

    // A group in a prefix is numbered by the parse of that prefix.
    Scope nested;
    EXPECT_EQ(parse("[see [@a] and @b]", CM, {E::citations}, nested),
              R"x(cite[@b:n:2 pre("see" sp cite[@a:n:2]("[@a]") sp "and")]("[see" sp "[@a]" sp "and" sp "@b]"))x");

    // A group inside a prefix or suffix keeps its form only when it has no prefix or suffix of
    // its own: parses of parts never parse parts again.
    Scope inner;
    EXPECT_EQ(parse("[see [@a, p. 1] and @b]", CM, {E::citations}, inner),
              R"x(cite[@b:n:2 pre("see" sp "[" cite[@a:t:2]("@a") "," sp "p." sp "1]" sp "and")])x"
              R"x(("[see" sp "[@a," sp "p." sp "1]" sp "and" sp "@b]"))x");
    Scope tower;
    EXPECT_EQ(parse("[@a [@b [@c]]]", CM, {E::citations}, tower),
              R"x(cite[@a:n:3 suf(sp "[" cite[@b:t:2]("@b") sp cite[@c:n:3]("[@c]") "]")]("[@a" sp "[@b" sp "[@c]]]"))x");

    // The counter saturates.
    Scope full;
    // This is the largest value of the 32-bit counter. One more increment would overflow a signed
    // integer, so both citations get the same number.
    full.counter = 2147483647;
    EXPECT_EQ(parse("@a [@b]", CM, {E::citations}, full), R"x(cite[@a:t:2147483647]("@a") sp cite[@b:n:2147483647]("[@b]"))x");
}

TEST(InlineExtCitations, Keys) {
    // A key may contain single punctuation marks between its characters, but it stops before a
    // doubled one, so "a--b" gives "a", and it does not end in one, so "doe." gives "doe". Letters
    // and digits outside ASCII count, as the Arabic digit U+0661 shows.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"doe:2020 x", "doe:2020"}, {"doe.", "doe"},       {"_x", "_x"},       {"doe/a-b_c.d", "doe/a-b_c.d"},
        {"m\u00FCller,", "m\u00FCller"}, {"a--b", "a"}, {"a:", "a"}, {"\u0661x", "\u0661x"},
    };
    for (const auto& [text, key] : cases) {
        SCOPED_TRACE(text);
        auto found = scan_citation_key(text, 0);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->first, key);
        EXPECT_EQ(found->second, key.size());
    }
    // A key cannot start with punctuation or a space, and an empty text or a no-break space gives
    // none either.
    for (std::string_view text : {"-x", ":x", "", " x", "\u00A0"}) {
        EXPECT_FALSE(scan_citation_key(text, 0)) << text;
    }
    // The letter takes two bytes in UTF-8, so offset 1 points at its second byte.
    EXPECT_FALSE(scan_citation_key("\u00FC", 1));  // inside a character
}

// --- emoji ---

TEST(InlineExtEmoji, TableIsSortedUniqueAndComplete) {
    // Checks the table as data, apart from any parse, so that a bad entry is named by the trace.
    const auto table = emoji_table();
    ASSERT_EQ(table.size(), 255u);
    std::size_t with_selector = 0;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const auto& [shortcode, emoji] = table[i];
        SCOPED_TRACE(shortcode);
        if (i > 0) {
            // A strict comparison of neighbours proves order and uniqueness at once; a repeated
            // shortcode would compare equal and fail.
            EXPECT_LT(table[i - 1].first, shortcode);
        }
        EXPECT_EQ(shortcode.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_+-"), std::string_view::npos);
        // One character, possibly followed by VARIATION SELECTOR-16.
        std::string_view rest = emoji.ends_with("\uFE0F") ? emoji.substr(0, emoji.size() - 3) : emoji;
        // The selector takes three bytes in UTF-8, the number cut off above. Counting the entries
        // that have it catches one that lost or gained it by accident.
        if (rest.size() != emoji.size()) ++with_selector;
        // Three or four bytes are the length of one UTF-8 character from U+0800 up, so an entry
        // with an ASCII character or two emoji in a row fails.
        EXPECT_TRUE(rest.size() >= 3 && rest.size() <= 4);
        EXPECT_EQ(lookup_emoji(shortcode), emoji);
    }
    EXPECT_EQ(with_selector, 31u);
    EXPECT_EQ(table.front().first, "+1");
    EXPECT_EQ(table.back().first, "zzz");
}

TEST(InlineExtEmoji, Lookup) {
    EXPECT_EQ(lookup_emoji("smile"), "\U0001F604");
    EXPECT_EQ(lookup_emoji("thumbsup"), "\U0001F44D");
    EXPECT_EQ(lookup_emoji("+1"), "\U0001F44D");
    EXPECT_EQ(lookup_emoji("heart"), "\u2764\uFE0F");
    EXPECT_EQ(lookup_emoji("zzz"), "\U0001F4A4");
    // Near misses at the edges of a sorted table: "*" and "+0" sort before the first shortcode,
    // "zzzz" and "~" after the last. The others are a prefix of an entry, an entry with something
    // added, or one in a different case, so a match on part of a name would show.
    for (std::string_view missing : {"", "+0", "*", "zzzz", "~", "Smile", "smil", "smilee", "heart_eyes_"}) {
        EXPECT_FALSE(lookup_emoji(missing)) << missing;
    }
    // The span keeps the shortcode in data-emoji beside the character. An unknown name stays text
    // with both of its colons, and the colon after it can still open the next shortcode.
    run_cases({
        {":smile: :+1:", CM, {E::emoji}, "span{.emoji data-emoji=\"smile\"}(\"\U0001F604\") sp "
                                         "span{.emoji data-emoji=\"+1\"}(\"\U0001F44D\")"},
        {":nope::zzz:", CM, {E::emoji}, "\":nope:\" span{.emoji data-emoji=\"zzz\"}(\"\U0001F4A4\")"},
    });
}

// --- native spans ---

TEST(InlineExtNativeSpans, Pairing) {
    const std::initializer_list<Extension> spans{E::raw_html, E::native_spans};
    // Tag names match in any case, and an end tag may have a space before ">". Tags nest like
    // brackets, each end closing the latest open start. A tag without a partner stays raw HTML, as
    // do both tags when the native_spans extension is off.
    run_cases({
        {"<span class=\"a b\" id=\"x\">t</span>", CM, spans, R"x(span{#x .a .b}("t"))x"},
        {"<SPAN>a</Span >", CM, spans, R"x(span("a"))x"},
        {"<span>a<span>b</span>c</span>", CM, spans, R"x(span("a" span("b") "c"))x"},
        {"<span>x", CM, spans, R"x(raw:html"<span>" "x")x"},
        {"</span>x", CM, spans, R"x(raw:html"</span>" "x")x"},
        {"<span>a</span></span>", CM, spans, R"x(span("a") raw:html"</span>")x"},
        // A start tag inside emphasis and its end tag outside both stay raw.
        {"*<span>a*</span>", CM, spans, R"x(em(raw:html"<span>" "a") raw:html"</span>")x"},
        {"<span>*a</span>*", CM, spans, R"x(raw:html"<span>" em("a" raw:html"</span>"))x"},
        {"[<span>a</span>](/u)", CM, spans, R"x(link</u>(span("a")))x"},
        {"<span>a</span>", CM, {E::raw_html}, R"x(raw:html"<span>" "a" raw:html"</span>")x"},
    });
}

TEST(InlineExtNativeSpans, PairsOnlyWithinOneList) {
    auto raw = [](std::string_view html) { return Inline(Inline::Raw{SmallString("html"), SmallString(html)}); };
    auto text = [](std::string_view t) { return Inline(Inline::Text{SmallString(t)}); };
    Inlines emphasized;
    emphasized.push_back(raw("<span>"));
    emphasized.push_back(text("b"));
    emphasized.push_back(raw("</span>"));
    Inlines inlines;
    // The outer start tag must pair with the last element, past the complete pair inside the
    // emphasis, which forms a span of its own.
    inlines.push_back(raw("<span>"));
    inlines.push_back(text("a"));
    inlines.push_back(Inline(Inline::Emphasis{std::move(emphasized)}));
    // The format is compared exactly, so "HTML" in capitals is not taken for an end tag. It stays
    // as content and the span closes at the next element.
    inlines.push_back(Inline(Inline::Raw{SmallString("HTML"), SmallString("</span>")}));
    inlines.push_back(raw("</span>"));
    EXPECT_EQ(dump(resolve_native_spans(std::move(inlines))), R"x(span("a" em(span("b")) raw:HTML"</span>"))x");
}

TEST(InlineExtNativeSpans, Tags) {
    const std::initializer_list<Extension> spans{E::raw_html, E::native_spans};
    // Of a repeated id or class the first counts. The names are compared by case, so "ID" and
    // "Class" become ordinary attributes and do not set the identifier or the class. An attribute
    // without a value gets an empty one, and character references in values are decoded. The tag
    // name must end after "span", so "<spanx>" and "<span-a>" are other elements, and a
    // self-closing tag opens nothing.
    run_cases({
        {"<span id=a id=b>x</span>", CM, spans, R"x(span{#a}("x"))x"},
        {"<span class=a class=b>x</span>", CM, spans, R"x(span{.a}("x"))x"},
        {"<span ID=a Class=b>x</span>", CM, spans, R"x(span{ID="a" Class="b"}("x"))x"},
        {"<span hidden id=x>t</span>", CM, spans, R"x(span{#x hidden=""}("t"))x"},
        {"<span title = 'a &amp; b' data-x=&lt;>t</span>", CM, spans, R"x(span{title="a & b" data-x="<"}("t"))x"},
        {"<span class=\"\">t</span>", CM, spans, R"x(span("t"))x"},
        {"<span/>", CM, spans, R"x(raw:html"<span/>")x"},
        {"<spanx>t</spanx>", CM, spans, R"x(raw:html"<spanx>" "t" raw:html"</spanx>")x"},
        {"<span-a>t", CM, spans, R"x(raw:html"<span-a>" "t")x"},
    });
}

TEST(InlineExtNativeSpans, TagsTheHtmlScannerLetThrough) {
    // Raw inlines made by other means than the scanner: what pairs with a plain end tag.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"<span a='1'b='2'>", R"x(raw:html"<span a='1'b='2'>" "t" raw:html"</span>")x"},
        {"<span\ta\n=\n'1'>", R"x(span{a="1"}("t"))x"},
        {"<span a=>", R"x(raw:html"<span a=>" "t" raw:html"</span>")x"},
        {"<span a='1>", R"x(raw:html"<span a='1>" "t" raw:html"</span>")x"},
        {"<span>x", R"x(raw:html"<span>x" "t" raw:html"</span>")x"},
        {"<span", R"x(raw:html"<span" "t" raw:html"</span>")x"},
        {"<span_a>", R"x(raw:html"<span_a>" "t" raw:html"</span>")x"},
        {"<span a=&bogus;&#65;>", R"x(span{a="&bogus;A"}("t"))x"},
        {"<span class='a\u00A0b'>", R"x(span{.a .b}("t"))x"},
    };
    // A usable start tag needs white space before each attribute, a value after each "=", closed
    // quotes and nothing after the ">". If one of these fails, both it and the good end tag stay
    // raw. An unknown reference such as "&bogus;" is kept as written, and a no-break space
    // separates class names.
    for (const auto& [tag, want] : cases) {
        SCOPED_TRACE(tag);
        Inlines inlines;
        inlines.emplace_back(Inline::Raw{SmallString("html"), SmallString(tag)});
        inlines.emplace_back(Inline::Text{SmallString("t")});
        inlines.emplace_back(Inline::Raw{SmallString("html"), SmallString("</span>")});
        EXPECT_EQ(dump(resolve_native_spans(std::move(inlines))), want);
    }
    // Now the start tag is good and the end tag is not: an end tag may have no attributes, nothing
    // after ">", no other name and no space after the slash. Both tags then come back unchanged.
    for (std::string_view end : {"</span x>", "</span>x", "</spam>", "</ span>"}) {
        Inlines inlines;
        inlines.emplace_back(Inline::Raw{SmallString("html"), SmallString("<span>")});
        inlines.emplace_back(Inline::Raw{SmallString("html"), SmallString(end)});
        EXPECT_EQ(dump(resolve_native_spans(std::move(inlines))),
                  "raw:html\"<span>\" raw:html\"" + std::string(end) + "\"");
    }
}

TEST(InlineExtNativeSpans, UnclosedStartTagIsRebuiltEscaped) {
    const std::initializer_list<Extension> spans{E::raw_html, E::native_spans};
    // An unclosed start tag is written anew from its parsed attributes and not copied from the
    // source. That is why the double space after the name is gone, the class list has single
    // spaces and the single quotes became double ones. The values were decoded on reading, so "&",
    // quotes and angle brackets have to be escaped again. The backslashes in the expected strings
    // come from the dump.
    run_cases({
        {"<span  id=i class='a  b' title=\"x &amp; y\">t", CM, spans,
         R"x(raw:html"<span id=\"i\" class=\"a b\" title=\"x &amp; y\">" "t")x"},
        // Decoded references must not come back as live markup.
        {"<span title=\"&quot;&gt;&lt;script&gt;\">t", CM, spans,
         R"x(raw:html"<span title=\"&quot;&gt;&lt;script&gt;\">" "t")x"},
        {"<span id='&quot;'>t", CM, spans, R"x(raw:html"<span id=\"&quot;\">" "t")x"},
    });
}

TEST(InlineExtNativeSpans, DeepNestingStaysBounded) {
    // Tags are balanced, 100,000 of each, so whatever stays raw does so because of the nesting
    // limit and not for want of a partner.
    std::string text;
    for (int i = 0; i < 100000; ++i) text += "<span>";
    text += "x";
    for (int i = 0; i < 100000; ++i) text += "</span>";
    Scope scope;
    Inlines result = parse_markdown_inlines(text, scope.references, scope.context(false),
                                            extensions_of({E::raw_html, E::native_spans}));
    // Start tags beyond the nesting limit stay raw; the end tags close the spans that are open.
    std::size_t depth = 0;
    const Inlines* list = &result;
    // Goes down one span per round with a pointer and no recursion. The innermost span holds the
    // surplus start tags and the text but no further span, which ends the loop.
    while (!list->empty()) {
        const Inline* span = nullptr;
        for (const Inline& element : *list) {
            if (element.is<Inline::Span>()) span = &element;
        }
        if (!span) break;
        ++depth;
        list = &span->as<Inline::Span>().content;
    }
    EXPECT_EQ(depth, kMaxInlineNesting);
    // The first kMaxInlineNesting end tags close the open spans. The remaining 100,000 less that
    // number find nothing open and stay raw beside the one outer span, which is the 1 in the sum.
    EXPECT_EQ(result.size(), 1 + 100000u - kMaxInlineNesting);
}

}  // namespace
}  // namespace varne
