// Standalone assembly and metadata as template values, through a small stand-in writer whose
// tables carry the real formats' answers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "varne-highlight/highlight_output.h"
#include "varne-writers/writer_tables.h"
#include "varne/standalone.h"
#include "varne/template_metadata.h"

namespace varne {
namespace {

// Renders inlines like a markup writer would: text escaped for element content, emphasis as
// <em>, lists of blocks as "- " lines.
std::string render(const Inlines& inlines) {
    // Quotes are not escaped here, so an &quot; or &#39; in an expected value must come from the
    // code under test. Inline kinds without a branch add nothing.
    std::string out;
    for (const Inline& i : inlines) {
        if (const auto* t = i.get_if<Inline::Text>()) {
            for (char c : t->text) {
                if (c == '<') out += "&lt;";
                else if (c == '>') out += "&gt;";
                else if (c == '&') out += "&amp;";
                else out.push_back(c);
            }
        } else if (i.is<Inline::Space>() || i.is<Inline::SoftBreak>()) {
            out += " ";
        } else if (const auto* e = i.get_if<Inline::Emphasis>()) {
            out += "<em>" + render(e->content) + "</em>";
        } else if (const auto* l = i.get_if<Inline::Link>()) {
            out += "[" + render(l->content) + "](" + l->target->url.str() + ")";
        } else if (const auto* s = i.get_if<Inline::Span>()) {
            out += render(s->content);
        }
    }
    return out;
}

std::string render(const Blocks& blocks) {
    std::string out;
    for (const Block& b : blocks) {
        // Tests the output, not the position, so leading blocks that render to nothing leave no
        // blank lines at the start.
        if (!out.empty()) out += "\n\n";
        if (const auto* p = b.get_if<Block::Plain>()) out += render(p->content);
        else if (const auto* p = b.get_if<Block::Paragraph>()) out += render(p->content);
        else if (const auto* l = b.get_if<Block::BulletList>()) {
            // Each item ends with a line feed, even the last one. The table of contents test
            // relies on that being stripped later.
            for (const Blocks& item : l->items) out += "- " + render(item) + "\n";
        } else if (const auto* h = b.get_if<Block::Header>()) {
            out += "# " + render(h->content);
        }
    }
    return out;
}

// Ends every result with a blank line on purpose, so the tests can see which values keep trailing
// line feeds and which have them removed.
Result<std::string> fake_write(const Document& d, const WriterOptions&) { return render(d.blocks) + "\n\n"; }

// All these writers render through fake_write and differ only in their answers table, so a
// difference between formats in these tests comes from the answers and not from the markup.
constexpr Writer kHtmlLike = make_text_writer<kHtmlAnswers, fake_write>();
constexpr Writer kGfmLike = make_text_writer<kGfmAnswers, fake_write>();
constexpr Writer kOrgLike = make_text_writer<kOrgAnswers, fake_write>();
constexpr Writer kLatexLike = make_text_writer<kLatexAnswers, fake_write>();
constexpr Writer kManLike = make_text_writer<kManAnswers, fake_write>();
constexpr Writer kTypstLike = make_text_writer<kTypstAnswers, fake_write>();

// Makes one Text node and does not split at spaces. A test that needs a Space node adds it itself.
Inlines text(std::string_view s) {
    Inlines out;
    out.emplace_back(Inline::Text{SmallString(s)});
    return out;
}

Blocks paragraphs(std::initializer_list<std::string_view> texts) {
    Blocks out;
    for (std::string_view t : texts) out.emplace_back(Block::Paragraph{text(t)});
    return out;
}

// The reference leads into v, so v must outlive its use: keep the context in a variable or finish
// within one expression. v must hold a map.
const TemplateMap& map_of(const TemplateValue& v) { return *v.as<TemplateValue::Map>().value; }

// The marker "<absent>" keeps a missing key apart from a key whose text is empty, a difference
// several tests depend on.
std::string text_at(const TemplateValue& context, std::string_view key) {
    const TemplateMap& m = map_of(context);
    auto it = m.find(key);
    return it == m.end() ? "<absent>" : template_value_text(it->second);
}

// Builds the context without rendering any template, so a test can look at single variables. The
// default body "B" is what the body expectations below start from.
TemplateValue context_for(const Writer& w, const Document& doc, const WriterOptions& options, std::string body = "B") {
    Result<TemplateValue> c = build_template_context(doc, w, body, options, std::nullopt);
    EXPECT_TRUE(c.ok());
    return std::move(c).value();
}

TEST(Standalone, HtmlTitleIsFlattenedAndAttributeValuesAreEscaped) {
    Document doc;
    // One title, two forms: "title" keeps the markup as A <em>b&lt;c</em>, while "pagetitle" drops
    // the emphasis and gives A b&lt;c. Both escape the angle bracket.
    Inlines title = text("A");
    title.emplace_back(Inline::Space{});
    title.emplace_back(Inline::Emphasis{text("b<c")});
    doc.meta.emplace("title", MetaValue::Inlines{std::move(title)});
    // The quote would end the lang attribute and start a new one if it were placed unescaped.
    doc.meta.emplace("lang", MetaValue::Text{"en\" onclick=\"x"});
    // The empty author is dropped, so three entries give two in "author-meta".
    doc.meta.emplace("author", MetaValue::List{{MetaValue::Text{"Ann 'A'"}, MetaValue::Text{""}, MetaValue::Text{"Bo"}}});
    doc.meta.emplace("date", MetaValue::Text{"2026"});
    WriterOptions options;
    TemplateValue c = context_for(kHtmlLike, doc, options);

    EXPECT_EQ(text_at(c, "pagetitle"), "A b&lt;c");
    EXPECT_EQ(text_at(c, "title"), "A <em>b&lt;c</em>");
    EXPECT_EQ(text_at(c, "lang"), "en&quot; onclick=&quot;x");
    const auto& authors = map_of(c).at("author-meta").as<TemplateValue::List>().value;
    ASSERT_EQ(authors.size(), 2u);
    EXPECT_EQ(template_value_text(authors[0]), "Ann &#39;A&#39;");
    EXPECT_EQ(text_at(c, "date-meta"), "2026");
    EXPECT_EQ(text_at(c, "body"), "B");  // html is not separated: no blank line appended

    Result<std::string> page = apply_standalone(kHtmlLike, doc, "<p>x</p>\n", options, "html", std::nullopt);
    ASSERT_TRUE(page.ok());
    EXPECT_NE(page->find("<title>A b&lt;c</title>"), std::string::npos) << *page;
    EXPECT_NE(page->find(" lang=\"en&quot; onclick=&quot;x\""), std::string::npos) << *page;
    // Complements the check before it: the escaped form must be present and the raw quote must
    // appear nowhere on the page.
    EXPECT_EQ(page->find("onclick=\"x"), std::string::npos);
    EXPECT_TRUE(page->ends_with("</html>\n"));
}

TEST(Standalone, PageTitleFallsBackToTheSourceName) {
    WriterOptions options;
    options.source_name = "notes<1>.md";
    TemplateValue c = context_for(kHtmlLike, Document{}, options);
    EXPECT_EQ(text_at(c, "pagetitle"), "notes&lt;1&gt;.md");
    // Without authors the key is still there as an empty list, whereas "date-meta" is left out
    // altogether.
    EXPECT_EQ(map_of(c).at("author-meta"), TemplateValue::list({}));
    EXPECT_EQ(text_at(c, "date-meta"), "<absent>");
}

TEST(Standalone, LatexAuthorMetaIsOneText) {
    Document doc;
    TemplateValue none = context_for(kLatexLike, doc, WriterOptions{});
    // For LaTeX both keys exist even without metadata, as empty text and not as an empty list.
    // Several authors are joined into one text with "; ".
    EXPECT_EQ(map_of(none).at("author-meta"), TemplateValue::text(""));
    EXPECT_EQ(map_of(none).at("title-meta"), TemplateValue::text(""));
    doc.meta.emplace("author", MetaValue::List{{MetaValue::Text{"A"}, MetaValue::Text{"B"}}});
    EXPECT_EQ(text_at(context_for(kLatexLike, doc, WriterOptions{}), "author-meta"), "A; B");
}

// The LaTeX template learns every character above ASCII that it places, from the body and from
// the metadata alike, once each and in code point order, so that it can give each one a glyph
// or a fallback.
TEST(Standalone, LatexNonAsciiCharactersFromEverythingPlaced) {
    struct Expected {
        const char* character;
        // Upper-case hex of the code point, padded to at least four digits: é is 00E9.
        const char* code;
        // The same character as UTF-16 in hex. Above FFFF that is a surrogate pair: 1F60A less
        // 10000 is F60A, whose upper ten bits 3D give D83D and lower ten bits 20A give DE0A.
        const char* utf16;
        // In the context "wide" is a key that is present or missing, not a true or false value, so
        // the check below counts it.
        bool wide;
    };
    Document doc;
    doc.meta.emplace("title", MetaValue::Text{"\xD0\x96 \xC3\xA9"});                        // Ж é
    doc.meta.emplace("author", MetaValue::List{{MetaValue::Text{"\xF0\x9F\x98\x8A"}}});  // emoji
    // The first letter is a plain u followed by a combining mark, so the list holds 0308 and no
    // composed character. The last two characters also occur in the title and must still be listed
    // once.
    const std::string body = "u\xCC\x88 \xE4\xB8\xAD \xE2\x94\x9C \xD0\x96 \xC3\xA9";  // ü ├ 中
    TemplateValue c = context_for(kLatexLike, doc, WriterOptions{}, body);
    const Expected expected[] = {
        {"\xC3\xA9", "00E9", "00E9", false},         {"\xCC\x88", "0308", "0308", false},
        {"\xD0\x96", "0416", "0416", false},         {"\xE2\x94\x9C", "251C", "251C", false},
        {"\xE4\xB8\xAD", "4E2D", "4E2D", true},     {"\xF0\x9F\x98\x8A", "1F60A", "D83DDE0A", true},
    };
    const auto& list = map_of(c).at("non-ascii-characters").as<TemplateValue::List>().value;
    // Fatal, so the loop cannot index past the end of expected.
    ASSERT_EQ(list.size(), std::size(expected));
    for (std::size_t i = 0; i < list.size(); ++i) {
        const TemplateValue& entry = list[i];
        EXPECT_EQ(text_at(entry, "char"), expected[i].character) << i;
        EXPECT_EQ(text_at(entry, "code"), expected[i].code) << i;
        EXPECT_EQ(text_at(entry, "utf16"), expected[i].utf16) << i;
        EXPECT_EQ(map_of(entry).count("wide"), expected[i].wide ? 1u : 0u) << i;
    }
    // ASCII alone gives an empty list, which the template tests as false; other formats get none.
    EXPECT_EQ(map_of(context_for(kLatexLike, Document{}, WriterOptions{}, "plain")).at("non-ascii-characters"),
              TemplateValue::list({}));
    // The same document and body as above, so the key is missing because of the format and not for
    // lack of such characters.
    EXPECT_EQ(text_at(context_for(kHtmlLike, doc, WriterOptions{}, body), "non-ascii-characters"), "<absent>");
}

// Typst's `set document` takes authors as strings: each author's plain text, escaped for a string
// literal, with a map author named by its "name" field.
TEST(Standalone, TypstAuthorMetaIsStringText) {
    struct Case {
        MetaValue author;
        std::vector<std::string> expected;
    };
    Inlines emphasised = text("Ann");
    emphasised.emplace_back(Inline::Space{});
    emphasised.emplace_back(Inline::Emphasis{text("B")});
    Metadata named;
    named.emplace("name", MetaValue::Text{"Zed"});
    named.emplace("affiliation", MetaValue::Text{"Uni"});
    // A map without a "name" cannot be shown as an author. In the last case it is skipped along
    // with the empty text, so four entries leave A and Zed.
    Metadata unnamed;
    unnamed.emplace("affiliation", MetaValue::Text{"Uni"});
    // In the second case each quote gains a backslash and the single backslash is doubled. In the
    // third the emphasis leaves no tags behind, since the result is plain text.
    Case cases[] = {
        {MetaValue::Text{"Me"}, {"Me"}},
        {MetaValue::Text{"say \"hi\" \\ bye"}, {"say \\\"hi\\\" \\\\ bye"}},
        {MetaValue::Inlines{emphasised}, {"Ann B"}},
        {MetaValue::List{{MetaValue::Text{"A"}, MetaValue::Text{""}, MetaValue::Map{Box<Metadata>(named)},
                          MetaValue::Map{Box<Metadata>(unnamed)}}},
         {"A", "Zed"}},
    };
    for (const Case& k : cases) {
        Document doc;
        doc.meta.emplace("author", k.author);
        TemplateValue c = context_for(kTypstLike, doc, WriterOptions{});
        std::vector<std::string> got;
        for (const TemplateValue& v : map_of(c).at("author-meta").as<TemplateValue::List>().value)
            got.push_back(template_value_text(v));
        EXPECT_EQ(got, k.expected) << k.expected.front();
    }
}

// The theme's definitions go into the context only when the body holds highlighted code.
TEST(Standalone, HighlightingDefinitions) {
    Result<std::optional<Theme>> pygments = theme_by_name("pygments");
    // Two things can go wrong: the lookup itself may fail, or it may succeed without a theme. Both
    // must be ruled out before the double dereferences below.
    ASSERT_TRUE(pygments && pygments->has_value());
    WriterOptions themed;
    themed.highlight_theme = std::make_shared<const HighlightTheme>(**pygments);
    // The HTML writer reports highlighted code in the body; the body's text is not searched.
    WriterOptions highlighted = themed;
    // Set by hand because fake_write never touches this flag.
    highlighted.code_highlighted = std::make_shared<bool>(true);
    WriterOptions not_highlighted = themed;
    not_highlighted.code_highlighted = std::make_shared<bool>(false);
    WriterOptions highlighted_without_theme;
    highlighted_without_theme.code_highlighted = std::make_shared<bool>(true);
    WriterOptions listings = themed;
    listings.listings = true;
    // The expected values are the complete rendered definitions, so the context must carry them
    // unaltered.
    const std::string css = render_highlight_css(**pygments);
    const std::string macros = render_highlight_latex_macros(**pygments);
    struct Case {
        const Writer* writer;
        const WriterOptions* options;
        const char* body;
        const char* key;
        std::string value;
    };
    const WriterOptions plain;
    // The two formats decide differently. HTML needs a theme and a true flag; an unset flag gives
    // nothing even when the body shows a sourceCode class. LaTeX needs a theme and highlighting
    // commands in the body, so Shaded or \VERB adds the macros and verbatim does not. The last
    // case shows that such commands mean nothing to HTML.
    const Case cases[] = {
        {&kHtmlLike, &highlighted, "<div class=\"sourceCode\" id=\"cb1\">", "highlighting-css", css},
        {&kHtmlLike, &not_highlighted, "<div class=\"sourceCode\" id=\"cb1\">", "highlighting-css", "<absent>"},
        {&kHtmlLike, &themed, "<code class=\"sourceCode python\">", "highlighting-css", "<absent>"},
        {&kHtmlLike, &highlighted_without_theme, "<div class=\"sourceCode\" id=\"cb1\">", "highlighting-css",
         "<absent>"},
        {&kLatexLike, &highlighted, "<div class=\"sourceCode\">", "highlighting-css", "<absent>"},
        {&kLatexLike, &themed, "\\begin{Shaded}\n\\begin{Highlighting}[]", "highlighting-macros", macros},
        {&kLatexLike, &themed, "\\VERB|\\KeywordTok{x}|", "highlighting-macros", macros},
        {&kLatexLike, &themed, "\\begin{verbatim}", "highlighting-macros", "<absent>"},
        {&kLatexLike, &plain, "\\VERB|x|", "highlighting-macros", "<absent>"},
        {&kLatexLike, &listings, "x", "listings", "true"},
        {&kHtmlLike, &themed, "\\VERB|x|", "highlighting-macros", "<absent>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text_at(context_for(*c.writer, Document{}, *c.options, c.body), c.key), c.value) << c.body;
    }
}

// A theme given as a loader is fetched only when its definitions go into the context.
int theme_loads = 0;
const HighlightTheme* counted_pygments() {
    // Static, so the theme is looked up once and the returned pointer stays valid after the call.
    // The counter still rises on every call.
    static const std::optional<Theme> theme = theme_by_name("pygments").value();
    ++theme_loads;
    return &*theme;
}

TEST(Standalone, LoadsTheThemeOnlyForHighlightedBodies) {
    WriterOptions lazy;
    lazy.highlight_theme = HighlightThemeSource(&counted_pygments);
    WriterOptions highlighted = lazy;
    highlighted.code_highlighted = std::make_shared<bool>(true);
    WriterOptions not_highlighted = lazy;
    not_highlighted.code_highlighted = std::make_shared<bool>(false);
    struct Case {
        const Writer* writer;
        const WriterOptions* options;
        const char* body;
        const char* key;
        int loads;
    };
    const Case cases[] = {
        {&kHtmlLike, &not_highlighted, "<pre><code>x</code></pre>", "highlighting-css", 0},
        {&kLatexLike, &lazy, "\\begin{verbatim}", "highlighting-macros", 0},
        {&kHtmlLike, &highlighted, "<div class=\"sourceCode\" id=\"cb1\">", "highlighting-css", 1},
        {&kLatexLike, &lazy, "\\VERB|\\KeywordTok{x}|", "highlighting-macros", 1},
    };
    for (const Case& c : cases) {
        // Reset for each case, so the expected count belongs to that one context.
        theme_loads = 0;
        const std::string value = text_at(context_for(*c.writer, Document{}, *c.options, c.body), c.key);
        EXPECT_EQ(theme_loads, c.loads) << c.body;
        // The definitions must be there exactly when the loader ran: no load without use and no
        // use without a load.
        EXPECT_EQ(value != "<absent>", c.loads > 0) << c.body;
    }
}

TEST(Standalone, SeparatedFormatsAppendBlankLinesToBlocksAndBody) {
    Document doc;
    doc.meta.emplace("abstract", MetaValue::Blocks{paragraphs({"one", "two"})});
    // A block value with no blocks stays empty; the blank line is added only where there is text.
    doc.meta.emplace("empty", MetaValue::Blocks{});
    TemplateValue org = context_for(kOrgLike, doc, WriterOptions{});
    EXPECT_EQ(text_at(org, "abstract"), "one\n\ntwo\n\n");
    EXPECT_EQ(text_at(org, "empty"), "");
    EXPECT_EQ(text_at(org, "body"), "B\n\n");
    // In JSON a separated format keeps one trailing line feed where the template value has two.
    // LaTeX, which is not separated, keeps none in either place.
    EXPECT_EQ(text_at(org, "meta-json"), R"({"abstract":"one\n\ntwo\n","empty":""})");

    TemplateValue latex = context_for(kLatexLike, doc, WriterOptions{});
    EXPECT_EQ(text_at(latex, "abstract"), "one\n\ntwo");
    EXPECT_EQ(text_at(latex, "meta-json"), R"({"abstract":"one\n\ntwo","empty":""})");
}

TEST(Standalone, BlockWriterFormatsUseInlinesInTheTemplateAndBlocksInJson) {
    Document doc;
    doc.meta.emplace("one", MetaValue::Blocks{paragraphs({"single"})});
    doc.meta.emplace("two", MetaValue::Blocks{paragraphs({"a", "b"})});
    TemplateValue c = context_for(kManLike, doc, WriterOptions{});
    // A single paragraph can be reduced to its inlines. Two paragraphs cannot, so "two" is empty
    // in the template, while the JSON still carries both, joined by a blank line.
    EXPECT_EQ(text_at(c, "one"), "single");
    EXPECT_EQ(text_at(c, "two"), "");
    EXPECT_EQ(text_at(c, "meta-json"), R"({"one":"single","two":"a\n\nb"})");
}

TEST(Standalone, StructureAndJsonKeepNestedMapsAndLists) {
    Metadata inner;
    inner.emplace("k", MetaValue::Bool{true});
    inner.emplace("t", MetaValue::Text{"a\"b"});
    Document doc;
    doc.meta.emplace("list", MetaValue::List{{MetaValue::Map{Box<Metadata>(std::move(inner))}}});
    // These two names collide with computed variables. In the context the computed values win, and
    // the document's own values survive only inside the JSON.
    doc.meta.emplace("meta-json", MetaValue::Text{"replaced"});
    doc.meta.emplace("body", MetaValue::Text{"replaced"});
    TemplateValue c = context_for(kGfmLike, doc, WriterOptions{}, "the body");
    // Keys come out in alphabetical order, although "list" was added first. The boolean stays a
    // JSON boolean and the quote in the nested text is escaped.
    EXPECT_EQ(text_at(c, "meta-json"), R"({"body":"replaced","list":[{"k":true,"t":"a\"b"}],"meta-json":"replaced"})");
    EXPECT_EQ(text_at(c, "body"), "the body\n\n");
    const TemplateValue& list = map_of(c).at("list");
    ASSERT_TRUE(list.is<TemplateValue::List>());
    EXPECT_TRUE(list.as<TemplateValue::List>().value[0].is<TemplateValue::Map>());
}

TEST(Standalone, TableOfContentsVariables) {
    WriterOptions options;
    options.toc = true;
    // With no headers there is no "toc" at all, but the depth is still given, here with its
    // default of 3.
    TemplateValue none = context_for(kGfmLike, Document{}, options);
    EXPECT_EQ(text_at(none, "toc"), "<absent>");
    EXPECT_EQ(text_at(none, "toc-depth"), "3");

    Document doc;
    doc.blocks.emplace_back(Block::Header{1, Box<Attr>(Attr{"intro", {}, {}}), text("Intro")});
    // The identifier "intro" becomes the link target. The line feed that render puts after a list
    // item is gone, and no blank line follows although gfm is a separated format.
    EXPECT_EQ(text_at(context_for(kGfmLike, doc, options), "toc"), "- [Intro](#intro)");
    TemplateValue latex = context_for(kLatexLike, doc, options);
    // LaTeX builds its own table of contents, so the template gets only a switch and no rendered
    // list.
    EXPECT_EQ(map_of(latex).at("toc"), TemplateValue::boolean(true));
}

TEST(Standalone, ColourLinksAndVariables) {
    Document doc;
    doc.meta.emplace("colorlinks", MetaValue::Bool{false});
    // Giving a link colour turns "colorlinks" on, even over the document's explicit false.
    doc.meta.emplace("linkcolor", MetaValue::Text{"blue"});
    WriterOptions options;
    // A variable given twice becomes a list in the order given. Unlike metadata, a variable named
    // "body" does replace the computed body.
    options.variables = {{"x", "1"}, {"x", "2"}, {"body", "from variables"}};
    TemplateValue c = context_for(kLatexLike, doc, options);
    EXPECT_EQ(map_of(c).at("colorlinks"), TemplateValue::boolean(true));
    EXPECT_EQ(map_of(c).at("x"), TemplateValue::list({TemplateValue::text("1"), TemplateValue::text("2")}));
    EXPECT_EQ(text_at(c, "body"), "from variables");
}

TEST(Standalone, LineEndRuleAndTemplateErrors) {
    WriterOptions options;
    // A template of nothing but the body, so the output shows the line end rule alone: several
    // final line feeds shrink to one, but none is added to a body without one or to an empty body.
    options.template_text = std::make_shared<const std::string>("$body$");
    struct Case {
        std::string body;
        const char* expected;
    } cases[] = {{"text\n\n\n", "text\n"}, {"text", "text"}, {"", ""}};
    for (const Case& c : cases) {
        Result<std::string> out = apply_standalone(kHtmlLike, Document{}, c.body, options, "html", std::nullopt);
        ASSERT_TRUE(out.ok());
        EXPECT_EQ(*out, c.expected);
    }
    // A template that does not parse must give an error result, not partial output.
    options.template_text = std::make_shared<const std::string>("$if(x)$ never closed");
    Result<std::string> bad = apply_standalone(kHtmlLike, Document{}, "b", options, "html", std::nullopt);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().kind(), ConvertError::Template);
    EXPECT_EQ(convert_error_message(bad.error()), "template error: unterminated `if` (missing `endif`)");
}

TEST(Standalone, NoTemplateLeavesTheBodyAlone) {
    // The commonmark answers have no default template. Even with standalone set, the body comes
    // back untouched, both final line feeds included, so the line end rule does not apply here.
    constexpr static Writer kNoTemplate = make_text_writer<kCommonmarkAnswers, fake_write>();
    WriterOptions options;
    options.standalone = true;
    Result<std::string> out = apply_standalone(kNoTemplate, Document{}, "body\n\n", options, "commonmark", std::nullopt);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(*out, "body\n\n");
}

TEST(Standalone, GfmTemplateEndsWithOneLineFeed) {
    WriterOptions options;
    Result<std::string> out = apply_standalone(kGfmLike, Document{}, "body", options, "gfm", std::nullopt);
    ASSERT_TRUE(out.ok());
    // The context appends a blank line to a gfm body, and the line end rule then cuts it back to a
    // single line feed.
    EXPECT_EQ(*out, "body\n");
}

// The order of precedence is options, then the document, then the defaults. "title" is set in all
// three places and takes the option, "kept" stays with the document, and "extra" exists only as a
// default.
TEST(MetadataMerge, OptionsOverrideAndDefaultsFill) {
    Document doc;
    doc.meta.emplace("title", MetaValue::Text{"doc"});
    doc.meta.emplace("kept", MetaValue::Text{"doc"});
    WriterOptions options;
    options.metadata.emplace("title", MetaValue::Text{"option"});
    options.metadata_defaults.emplace("title", MetaValue::Text{"default"});
    options.metadata_defaults.emplace("kept", MetaValue::Text{"default"});
    options.metadata_defaults.emplace("extra", MetaValue::Text{"default"});
    merge_option_metadata(doc, options);
    EXPECT_EQ(doc.meta.at("title"), MetaValue(MetaValue::Text{"option"}));
    EXPECT_EQ(doc.meta.at("kept"), MetaValue(MetaValue::Text{"doc"}));
    EXPECT_EQ(doc.meta.at("extra"), MetaValue(MetaValue::Text{"default"}));
}

class PartialLoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test runs in parallel from sharing a directory.
        root = ::testing::TempDir() + "varne_partials_" + std::to_string(::getpid());
        // A sibling whose path begins with the whole path of root, so comparing the two as plain
        // text prefixes would wrongly count it as inside.
        outside = root + "_outside";
        ::mkdir(root.c_str(), 0700);
        ::mkdir(outside.c_str(), 0700);
        // Each stream is a temporary that closes at the end of its statement, so the contents are
        // on file before a test reads them.
        std::ofstream(root + "/header.html") << "HEADER";
        std::ofstream(root + "/note.tex") << "TEX";
        std::ofstream(outside + "/secret.html") << "SECRET";
        ::symlink((outside + "/secret.html").c_str(), (root + "/leak.html").c_str());
        ::mkfifo((root + "/fifo.html").c_str(), 0600);
    }
    void TearDown() override {
        // Files are removed by name and rmdir works only on empty directories, so a file added in
        // SetUp must be added here too. Unlinking leak.html removes the link and not its target.
        for (const char* f : {"/header.html", "/note.tex", "/leak.html", "/fifo.html"}) ::unlink((root + f).c_str());
        ::unlink((outside + "/secret.html").c_str());
        ::rmdir(root.c_str());
        ::rmdir(outside.c_str());
    }
    std::string root, outside;
};

TEST_F(PartialLoaderTest, ReadsOnlyRegularFilesInsideTheDirectory) {
    // The extension "html" is added to names that have none, so "header" finds header.html, while
    // "note.tex" is used as it is.
    PartialLoader load = make_partial_loader("html", root, std::nullopt);
    EXPECT_EQ(load("header"), "HEADER");
    EXPECT_EQ(load("note.tex"), "TEX");
    // The link lies inside the directory but leads to a file outside it, so the location that
    // counts is that of the target.
    EXPECT_EQ(load("leak"), std::nullopt);
    EXPECT_EQ(load("fifo"), std::nullopt);  // must not block
    // Builds the relative way to the sibling directory from its last path component. The file does
    // exist there, so the empty result is a refusal and not a failed search. The absolute path
    // below names the same file.
    EXPECT_EQ(load("../" + outside.substr(outside.rfind('/') + 1) + "/secret"), std::nullopt);
    EXPECT_EQ(load(outside + "/secret"), std::nullopt);
    EXPECT_EQ(load("missing"), std::nullopt);
    // The third argument is a second directory, used when the first does not have the partial.
    PartialLoader fallback = make_partial_loader("html", "/nonexistent", root);
    EXPECT_EQ(fallback("header"), "HEADER");
}

TEST(WriterAnswers, QuestionsAnsweredPerFormat) {
    const char* names[] = {"rtf", "ipynb", "org", "opml", "man", "asciidoc", "typst", "mediawiki", "rst",
                           "gfm", "commonmark", "latex", "plain", "html", "html5"};
    // One string per question collects the names that answer it, in the order of the array and
    // each followed by a space. Adding or moving a name therefore changes the expected strings
    // below.
    std::string native, no_ids, block_writer, in_body;
    for (const char* n : names) {
        WriterAnswers a = *writer_answers_for(n);
        if (a.has_native_toc) native += std::string(n) + " ";
        // Collects the formats that answer no, unlike the other three questions.
        if (!a.toc_entry_identifiers) no_ids += std::string(n) + " ";
        if (a.metadata_uses_block_writer) block_writer += std::string(n) + " ";
        if (a.numbers_sections_in_body) in_body += std::string(n) + " ";
    }
    EXPECT_EQ(native, "asciidoc typst rst latex ");
    EXPECT_EQ(no_ids, "gfm commonmark ");
    EXPECT_EQ(block_writer, "man ");
    EXPECT_EQ(in_body, "html html5 ");
    // Package formats such as docx have no answers, which is why the loop above, where each result
    // is dereferenced unchecked, lists text formats only.
    EXPECT_FALSE(writer_answers_for("docx").has_value());
    EXPECT_FALSE(writer_answers_for("commonmark")->default_template);
}

TEST(WriterAnswers, FragmentAdaptersStripOnlyLineFeeds) {
    // Stripping stops at the first character that is not a line feed, so the carriage return
    // stays, as do the spaces in the third check.
    EXPECT_EQ(strip_trailing_line_feeds("a\r\n\n"), "a\r");
    EXPECT_EQ(strip_trailing_line_feeds("\n\n"), "");
    EXPECT_EQ(strip_trailing_line_feeds("a  "), "a  ");
    // fake_write ends its output with two line feeds, so a bare "x" shows that the fragment
    // adapter removed them. With no blocks those line feeds are the entire output, and nothing
    // remains.
    Result<std::string> inl = kHtmlLike.write_inlines(text("x"), WriterOptions{});
    EXPECT_EQ(*inl, "x");
    Result<std::string> blocks = kHtmlLike.write_blocks(Blocks{}, WriterOptions{});
    EXPECT_EQ(*blocks, "");
}

}  // namespace
}  // namespace varne
