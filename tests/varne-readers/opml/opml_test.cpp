// The OPML reader: parsing, metadata, outlines, notes, typographic punctuation and its caps.
#include <gtest/gtest.h>

#include <string>

#include "tests/varne-readers/inline_dump.h"
#include "tests/work_steps.h"
#include "varne-readers/opml/opml_limits.h"
#include "varne-readers/opml/opml_reader.h"
#include "varne-readers/readers.h"
#include "varne/format_spec.h"

namespace varne {
namespace {

// Runs OPML text through read_opml and compares the result as inline_dump text. The read helper
// takes the extensions from a format spec, and the blocks helper wraps a body in a minimal
// document, so a case holds just its outlines; when the read fails, the error text comes back as
// the result. Later tests cover the head's metadata, entity decoding, typographic punctuation, the
// heading level cap and the growth of work steps with input size.
Result<Document> read(std::string_view text, std::string_view spec = "opml") {
    ReaderOptions options;
    options.extensions = parse_input_format_spec(spec)->extensions;
    return read_opml(text, options);
}

std::string blocks(std::string_view body, std::string_view spec = "opml") {
    // The body goes in unescaped, so markup meant for an outline's text must already be written
    // with entities.
    Result<Document> doc = read("<opml><head/><body>" + std::string(body) + "</body></opml>", spec);
    if (!doc) return "error: " + convert_error_message(doc.error());
    return inline_dump::dump(doc->blocks);
}

std::string inlines(const MetaValue& v) {
    if (const auto* i = std::get_if<MetaValue::Inlines>(&v.value)) return inline_dump::dump(i->value);
    return "not inlines";
}

// Nesting depth gives the heading level, and the text and the note are themselves read for markup.
// A heading inside a note keeps its own level, as "# Inner" does under an H1. An outline with a
// note and empty text gives no heading but still counts as a level, which is why A becomes H2.
TEST(OpmlReader, Outlines) {
    const struct {
        std::string_view body;
        std::string_view expected;
    } cases[] = {
        {"<outline text='a &lt;b&gt;bold&lt;/b&gt; word'/>", R"(H1("a" sp strong("bold") sp "word"))"},
        {"<outline text='x' type='LINK' url='u'/>", R"(H1(link<u>("x")))"},
        {"<outline text='x' type='link'/>", R"(H1(link<>("x")))"},
        {"<outline text='1'><outline text='2'><outline text='3'/></outline></outline><outline text='4'/>",
         R"(H1("1") H2("2") H3("3") H1("4"))"},
        {"<outline text='h' _note='Some *note*.'><outline text='c'/></outline>", R"(H1("h") Para("Some" sp em("note") "."))"
                                                                                 R"( H2("c"))"},
        {"<outline/>", "H1()"},
        // An outline with a note and no text holds what stands before the first heading.
        {"<outline text='' _note='Intro.'><outline text='A'/></outline><outline _note='x'/>",
         R"(Para("Intro.") H2("A") Para("x"))"},
        {"<item><outline text='no'/></item><outline text='yes'/>", R"(H1("yes"))"},
        {"<outline text='a' text='b'/>", R"(H1("b"))"},
        {"<outline text='  spaced  '/>", R"(H1("spaced"))"},
        {"<outline text='x' _note='# Inner'/>", R"(H1("x") H1{#inner}("Inner"))"},
        // Unquoted values become further attribute names with empty values.
        {"<outline text=x/>", "H1()"},
        // A "<" that starts no tag is passed over with what follows it up to ">".
        {"<outline text='a'>< b><outline text='c'/></outline>", R"(H1("a") H2("c"))"},
        {"<!-- <outline text='hidden'/> --><?pi x?><!DOCTYPE y><outline text='shown'/>", R"(H1("shown"))"},
    };
    for (const auto& c : cases) EXPECT_EQ(blocks(c.body), c.expected) << c.body;
}

TEST(OpmlReader, Metadata) {
    Result<Document> doc =
        read("\xEF\xBB\xBF<?xml version='1.0'?><opml><head><title>A &amp; B &#x41;&foo;& b;</title>"
             "<dateModified>\nToday</dateModified><ownerName>Me</ownerName></head><body/></opml>");
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(inlines(doc->meta.at("title")), R"("A" sp "&" sp "B" sp "A&foo;&" sp "b;")");
    EXPECT_EQ(inlines(doc->meta.at("date")), R"(sb "Today")");
    const auto& authors = std::get<MetaValue::List>(doc->meta.at("author").value).value;
    ASSERT_EQ(authors.size(), 1u);
    EXPECT_EQ(inlines(authors[0]), R"("Me")");

    for (std::string_view empty : {"", "no markup at all", "<opml><body>"}) {
        Result<Document> d = read(empty);
        ASSERT_TRUE(d.ok());
        EXPECT_TRUE(d->blocks.empty());
        // Title, date and author are present even when the input has no head, so at() does not
        // throw here; they are just empty.
        EXPECT_EQ(inlines(d->meta.at("title")), "");
        EXPECT_EQ(inlines(d->meta.at("date")), "");
        EXPECT_TRUE(std::get<MetaValue::List>(d->meta.at("author").value).value.empty());
    }
}

TEST(OpmlReader, Entities) {
    // A numeric reference is replaced only when it gives a valid character. The surrogate D800, a
    // value above 10FFFF and a negative number stay as written, and so does 4294967296, which is 2
    // to the power of 32 and would wrap to 0 in 32 bits.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"&lt;&gt;&amp;&quot;&apos;", "<>&\"'"}, {"&#65;&#x41;&#X41;&#+65;", "AAAA"}, {"&#-65;&#xD800;&#x110000;", "&#-65;&#xD800;&#x110000;"},
        {"&#4294967296;", "&#4294967296;"},    {"a & b", "a & b"},                 {"&&amp;", "&&"},
        {"&amp", "&amp"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(decode_opml_entities(in), out) << in;
}

TEST(OpmlReader, RawHtmlFollowsTheExtension) {
    EXPECT_EQ(blocks("<outline text='x &lt;foo&gt;y&lt;/foo&gt; &lt;!-- c --&gt;'/>"),
              R"(H1("x" sp raw:html"<foo>" "y" raw:html"</foo>" sp raw:html"<!-- c -->"))");
    // Without raw_html the tags and the comment are dropped but the text between the tags stays,
    // and the space before the comment does not remain at the end of the heading.
    EXPECT_EQ(blocks("<outline text='x &lt;foo&gt;y&lt;/foo&gt; &lt;!-- c --&gt;'/>", "opml-raw_html"), R"(H1("x" sp "y"))");
}

TEST(OpmlReader, NoteErrorsPassThrough) {
    Result<Document> doc = read("<opml><body><outline text='x' _note='---\na: [\n---\n'/></body></opml>");
    ASSERT_FALSE(doc.ok());
    EXPECT_EQ(convert_error_message(doc.error()), "invalid document metadata: could not parse YAML metadata block");
}

TEST(OpmlSmart, Punctuation) {
    // Dashes are taken from the left, three before two: four give an em dash and a hyphen, five an
    // em dash and an en dash. A quote right after a letter does not open, so a"b" gets two closing
    // marks.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"a--b", R"("a–b")"},
        {"a---b", R"("a—b")"},
        {"----", R"("—-")"},
        {"-----", R"("—–")"},
        {"... .....", R"("…" sp "…..")"},
        {"don't", R"("don’t")"},
        {"\"Hi\" there", R"(q2("Hi") sp "there")"},
        {"'tis", R"("’tis")"},
        {"''", R"("’’")"},
        {"\"\"", "q2()"},
        {"a 'b \"c\" d' e", R"("a" sp q1("b" sp q2("c") sp "d") sp "e")"},
        {"&lt;em&gt;x&lt;/em&gt;'s", R"(em("x") "’s")"},
        {"&lt;code&gt;a--'b'&lt;/code&gt;", R"(code"a--'b'")"},
        {"&lt;em&gt;a \"b\"&lt;/em&gt;", R"(em("a" sp q2("b")))"},
        {"a\"b\"", R"("a”b”")"},
    };
    for (const auto& [text, expected] : cases) {
        std::string attribute;
        // The attribute is written in double quotes, so a double quote in the text must become an
        // entity; other characters go through unchanged.
        for (char c : text) attribute += c == '"' ? std::string("&quot;") : std::string(1, c);
        EXPECT_EQ(blocks("<outline text=\"" + attribute + "\"/>"), "H1(" + std::string(expected) + ")") << text;
    }
}

std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

TEST(OpmlLimits, DeepOutlinesJoinTheLastLevel) {
    auto deep = [](std::size_t n) { return repeat("<outline text='x'>", n) + repeat("</outline>", n); };
    Result<Document> at_cap = read("<opml><body>" + deep(kOpmlMaxOutlineLevel) + "</body></opml>");
    ASSERT_TRUE(at_cap.ok());
    ASSERT_EQ(at_cap->blocks.size(), static_cast<std::size_t>(kOpmlMaxOutlineLevel));
    EXPECT_EQ(at_cap->blocks.back().as<Block::Header>().level, kOpmlMaxOutlineLevel);
    Result<Document> past = read("<opml><body>" + deep(kOpmlMaxOutlineLevel + 2) + "</body></opml>");
    ASSERT_TRUE(past.ok());
    ASSERT_EQ(past->blocks.size(), static_cast<std::size_t>(kOpmlMaxOutlineLevel + 2));
    // Starts at the last heading within the cap, so this checks three headings: that one and the
    // two deeper outlines, which take the same level.
    for (std::size_t i = kOpmlMaxOutlineLevel - 1; i < past->blocks.size(); ++i)
        EXPECT_EQ(past->blocks[i].as<Block::Header>().level, kOpmlMaxOutlineLevel);
}

TEST(OpmlLimits, LinearWork) {
    auto deep = [](std::size_t n) {
        return "<opml><body>" + repeat("<outline text=\"x\">", n) + "</body></opml>";
    };
    const std::string small = deep(50'000);
    const std::string large = deep(200'000);
    std::size_t headers = 0;
    const std::uint64_t small_steps = steps_of([&] { (void)read(small); });
    const std::uint64_t large_steps = steps_of([&] {
        Result<Document> doc = read(large);
        headers = doc.ok() ? doc->blocks.size() : 0;
    });
    EXPECT_EQ(headers, 200'000u);
    // The large input is four times the small one, so linear work gives about four times the
    // steps, where going over all open outlines at each tag would give about sixteen.
    EXPECT_TRUE(grows_linearly(small_steps, large_steps));
    // Many ampersands before one far semicolon, and many unpaired quotes.
    auto hostile = [](std::size_t n) {
        return "<opml><body><outline text=\"" + repeat("&#0", n) + ";" + repeat(" 'a", n) + repeat(" b\"", n) +
               "\"/></body></opml>";
    };
    const std::string s1 = hostile(10'000);
    const std::string s2 = hostile(40'000);
    EXPECT_TRUE(grows_linearly(steps_of([&] { (void)read(s1); }), steps_of([&] { (void)read(s2); })));
}

}  // namespace
}  // namespace varne
