// Attribute policy and escapers of the HTML writer: the known-name table, the EPUB 2 allow-list,
// names that could break the markup, and merged class and style attributes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "markdown_test_support.h"
#include "varne-writers/html/html_writer.h"

namespace varne {
namespace {

using mdtest::attr;

// Output without wrapping: each break is one space.
HtmlOutput unwrapped() {
    return HtmlOutput(WrapMode::None, 72);
}

std::string shown(HtmlOutput& out) {
    return out.finish(false).to_string();
}

std::string key_values(const Attr& a, HtmlFlavor flavor) {
    HtmlOutput out = unwrapped();
    write_html_key_values(out, a.attributes, flavor);
    return shown(out);
}

std::string attributes(const Attr& a, HtmlFlavor flavor = HtmlFlavor::Html5, bool class_first = false) {
    HtmlOutput out = unwrapped();
    write_html_attr(out, a, class_first, flavor);
    return shown(out);
}

TEST(HtmlEscaping, PlainAndWorkingTextEscapers) {
    EXPECT_EQ(escape_html("a'b\"<&>\x01"), "a'b&quot;&lt;&amp;&gt;\x01");
    EXPECT_EQ(escape_html_with_apostrophe("a'b"), "a&#39;b");
    // Document characters that are markers of the working-text form are escape pairs there, and
    // themselves in the output.
    const std::string_view markers("'\"\x00\x01\x02\x03z", 7);
    HtmlOutput working = HtmlOutput::working();
    write_html_escaped(working, markers, true, true);
    EXPECT_EQ(working.view(), std::string("&#39;&quot;\x01"
                                          "0\x01\x01\x01"
                                          "2\x01"
                                          "3z"));
    HtmlOutput out = unwrapped();
    write_html_escaped(out, markers, true, true);
    EXPECT_EQ(shown(out), std::string("&#39;&quot;\x00\x01\x02\x03z", 16));
    HtmlOutput plain = unwrapped();
    write_html_escaped(plain, "'\"<", false, false);
    EXPECT_EQ(shown(plain), "'\"&lt;");
}

TEST(HtmlAttributes, KnownNamesAndPlainAttributeText) {
    EXPECT_TRUE(is_html_attribute_name("data-"));
    EXPECT_TRUE(is_html_attribute_name("aria-label"));
    EXPECT_TRUE(is_html_attribute_name("epub:type"));
    EXPECT_TRUE(is_html_attribute_name("wrap"));
    EXPECT_FALSE(is_html_attribute_name("Title"));
    EXPECT_FALSE(is_html_attribute_name("DATA-x"));
    EXPECT_FALSE(is_html_attribute_name("datax"));
    EXPECT_EQ(render_html_attributes(attr("x", {"a", "b"}, {{"foo", "1"}, {"title", "t"}, {"Data-x", "'"}}),
                                     escape_html_with_apostrophe),
              " id=\"x\" class=\"a b\" data-foo=\"1\" title=\"t\" data-Data-x=\"&#39;\"");
    EXPECT_EQ(render_html_attributes(Attr{}, escape_html), "");
}

// EPUB 2 content documents hold no scripting: event handlers go with the unlisted names.
TEST(HtmlAttributes, Epub2AllowList) {
    EXPECT_TRUE(is_epub2_attribute_name("align"));
    EXPECT_FALSE(is_epub2_attribute_name("onclick"));
    EXPECT_FALSE(is_epub2_attribute_name("o"));
    EXPECT_EQ(
        key_values(
            attr("", {}, {{"onclick", "f()"}, {"style", "s"}, {"width", "3"}, {"foo", "x"}, {"data-a", "b"}}),
            HtmlFlavor::Epub2),
        " style=\"s\" width=\"3\"");
    EXPECT_EQ(key_values(attr("", {}, {{"foo", "a\"b"}, {"", "empty"}}), HtmlFlavor::Html5),
              " data-foo=\"a&quot;b\"");
}

TEST(HtmlAttributes, NamesThatWouldBreakTheMarkupAreDropped) {
    const Attr hostile = attr("", {},
                              {{"x\" onload=\"alert(1)", "v"},
                               {"a><script>", "v"},
                               {"sp ace", "v"},
                               {"1st", "v"},
                               {"ok-1", "v"},
                               {"x:y", "v"},
                               {"caf\xC3\xA9", "v"}});
    EXPECT_EQ(key_values(hostile, HtmlFlavor::Html5),
              " data-1st=\"v\" data-ok-1=\"v\" data-caf\xC3\xA9=\"v\"");
    EXPECT_EQ(render_html_attributes(hostile, escape_html),
              " data-1st=\"v\" data-ok-1=\"v\" data-caf\xC3\xA9=\"v\"");
    EXPECT_TRUE(is_valid_attribute_name("epub:type"));
    EXPECT_FALSE(is_valid_attribute_name("x:y"));
    EXPECT_FALSE(is_valid_attribute_name("1st"));
    EXPECT_FALSE(is_valid_attribute_name(""));
    EXPECT_FALSE(is_valid_attribute_name("a\xFF"));
}

// The XHTML of an EPUB 3 book admits width and height only on embedded content: elsewhere they
// keep their values under "data-" names. HTML output keeps them as they are.
TEST(HtmlAttributes, PresentationAttributesOnlyWhereEpubAdmitsThem) {
    const Attr a = attr("", {}, {{"width", "100%"}, {"height", "2"}, {"title", "t"}});
    const auto on = [&](std::string_view element, HtmlFlavor flavor) {
        HtmlOutput out = unwrapped();
        out += "<";
        out += element;
        write_html_key_values(out, a.attributes, flavor);
        return shown(out);
    };
    struct Case {
        std::string_view element;
        HtmlFlavor flavor;
        std::string_view expected;
    };
    const Case cases[] = {
        {"table", HtmlFlavor::Epub3, "<table data-width=\"100%\" data-height=\"2\" title=\"t\""},
        {"td", HtmlFlavor::Epub3, "<td data-width=\"100%\" data-height=\"2\" title=\"t\""},
        {"img", HtmlFlavor::Epub3, "<img width=\"100%\" height=\"2\" title=\"t\""},
        {"video", HtmlFlavor::Epub3, "<video width=\"100%\" height=\"2\" title=\"t\""},
        {"table", HtmlFlavor::Html5, "<table width=\"100%\" height=\"2\" title=\"t\""},
        // XHTML 1.1 has width on tables and images, height on images only; the EPUB 2 dialect
        // has no data- names, so the others go.
        {"td", HtmlFlavor::Epub2, "<td title=\"t\""},
        {"table", HtmlFlavor::Epub2, "<table width=\"100%\" title=\"t\""},
        {"img", HtmlFlavor::Epub2, "<img width=\"100%\" height=\"2\" title=\"t\""},
    };
    for (const Case& c : cases) EXPECT_EQ(on(c.element, c.flavor), c.expected) << c.element;
    // align only on table parts.
    HtmlOutput out = unwrapped();
    out += "<div";
    write_html_key_values(out, attr("", {}, {{"align", "center"}}).attributes, HtmlFlavor::Epub2);
    out += "><td";
    write_html_key_values(out, attr("", {}, {{"align", "center"}}).attributes, HtmlFlavor::Epub2);
    EXPECT_EQ(shown(out), "<div><td align=\"center\"");
}

TEST(HtmlAttributes, OneClassAndOneStyleAttribute) {
    const Attr a =
        attr("i", {"a"},
             {{"class", "b"}, {"style", "color: red"}, {"k", "v"}, {"style", " margin:0; "}, {"class", "c"}});
    EXPECT_EQ(attributes(a), " id=\"i\" class=\"a b c\" style=\"color: red; margin:0;\" data-k=\"v\"");
    EXPECT_EQ(attributes(a, HtmlFlavor::Html5, true),
              " class=\"a b c\" style=\"color: red; margin:0;\" data-k=\"v\" id=\"i\"");
    // EPUB 2 drops "class" pairs altogether.
    EXPECT_EQ(attributes(a, HtmlFlavor::Epub2), " id=\"i\" class=\"a\" style=\"color: red; margin:0;\"");
    EXPECT_EQ(render_html_attributes(a, escape_html),
              " id=\"i\" class=\"a b c\" style=\"color: red; margin:0;\" data-k=\"v\"");
    // A single pair is written as it is.
    EXPECT_EQ(key_values(attr("", {}, {{"style", " x "}}), HtmlFlavor::Html5), " style=\" x \"");
}

TEST(HtmlAttributes, NoNameTwiceOnOneElement) {
    // Of repeated pairs the first is written; an identifier leaves out "id" pairs.
    const Attr a = attr("i", {}, {{"title", "1"}, {"id", "j"}, {"k", "2"}, {"title", "3"}, {"data-k", "4"}});
    EXPECT_EQ(attributes(a), " id=\"i\" title=\"1\" data-k=\"2\"");
    EXPECT_EQ(render_html_attributes(a, escape_html), " id=\"i\" title=\"1\" data-k=\"2\"");
    EXPECT_EQ(attributes(attr("", {}, {{"id", "j"}, {"id", "k"}})), " id=\"j\"");
    // Names the element writes itself.
    static constexpr std::string_view kOwned[] = {"href", "title"};
    HtmlOutput out = unwrapped();
    write_html_attr(out, attr("", {}, {{"href", "x"}, {"title", "t"}, {"lang", "en"}}), false, HtmlFlavor::Html5, kOwned);
    EXPECT_EQ(shown(out), " lang=\"en\"");
    // Many repeats stay one attribute each.
    Attr many;
    for (int i = 0; i < 2000; ++i) many.attributes.emplace_back("k" + std::to_string(i % 40), "v");
    const std::string written = attributes(many);
    EXPECT_EQ(written.find("data-k3=\""), written.rfind("data-k3=\""));
    EXPECT_NE(written.find("data-k39=\""), std::string::npos);
}

// The names a start tag already carries are the element's own: the document's pairs and
// identifier do not repeat them, whatever the element, in both output forms.
TEST(HtmlAttributes, NamesTheStartTagCarriesAreNotRepeated) {
    struct Case {
        const char* tag;
        Attr attr;
        const char* expected;
    };
    const Case cases[] = {
        {"<td colspan=\"2\" rowspan=\"3\"", attr("", {}, {{"colspan", "9"}, {"rowspan", "9"}, {"k", "v"}}),
         "<td colspan=\"2\" rowspan=\"3\" data-k=\"v\""},
        {"<div class=\"sourceCode\" id=\"cb1\"", attr("x", {}, {{"class", "c"}, {"id", "y"}, {"style", "s"}}),
         "<div class=\"sourceCode\" id=\"cb1\" style=\"s\""},
        // A value holding a quoted name, an apostrophe-quoted value and a name without value.
        {"<a href=\"u?a=&quot;title=\" data-x='1' hidden", attr("", {}, {{"title", "t"}, {"hidden", "h"}, {"data-x", "2"}}),
         "<a href=\"u?a=&quot;title=\" data-x='1' hidden title=\"t\""},
        // Outside a start tag nothing is owned.
        {"<p id=\"a\">text", attr("b", {}, {{"title", "t"}}), "<p id=\"a\">text id=\"b\" title=\"t\""},
    };
    for (const Case& c : cases) {
        for (const bool working : {false, true}) {
            HtmlOutput out = working ? HtmlOutput::working() : unwrapped();
            out += c.tag;
            write_html_attr(out, c.attr, false, HtmlFlavor::Html5);
            std::string written = working ? std::string(out.view()) : shown(out);
            std::replace(written.begin(), written.end(), kHtmlBreak, ' ');
            EXPECT_EQ(written, c.expected) << c.tag << (working ? " (working form)" : "");
        }
    }
}

TEST(HtmlAttributes, IdentifierClassesAndTitle) {
    EXPECT_EQ(attributes(attr("", {"", ""})), "");
    EXPECT_EQ(attributes(attr("a\"b", {"", "x", "y"})), " id=\"a&quot;b\" class=\"x y\"");
    HtmlOutput title = unwrapped();
    write_html_title(title, "   ");
    EXPECT_EQ(shown(title), " title=\"   \"");
    HtmlOutput empty = unwrapped();
    write_html_title(empty, "");
    EXPECT_EQ(shown(empty), "");
}

TEST(HtmlAttributes, RawPassthroughEscapesMarkers) {
    const std::string_view raw("a\x00"
                               "b",
                               3);
    HtmlOutput working = HtmlOutput::working();
    write_html_raw(working, "html5", raw);
    EXPECT_EQ(working.view(), std::string("a\x01"
                                          "0b"));
    HtmlOutput out = unwrapped();
    write_html_raw(out, "html", raw);
    write_html_raw(out, "latex", "x");
    EXPECT_EQ(shown(out), raw);
}

}  // namespace
}  // namespace varne
