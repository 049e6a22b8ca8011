// The tokenizer: tags, attributes, text, comments, raw text and character references.
#include <gtest/gtest.h>

#include <string>

#include "varne-readers/html/html_tokenizer.h"

namespace varne {
namespace {

// One token per line: <name a="v" /> for start tags, </name>, "text", !comment.
std::string dump(std::string_view html) {
    std::string out;
    for (const HtmlToken& t : tokenize_html(html)) {
        if (!out.empty()) out.push_back(' ');
        if (const auto* s = std::get_if<HtmlToken::StartTag>(&t.value)) {
            out.append("<").append(s->name.view());
            // Names and values are written as the tokenizer stored them, without escaping, so a
            // decoded quote inside a value shows up bare in the expected strings.
            for (const auto& [k, v] : s->attributes) out.append(" ").append(k.view()).append("=\"").append(v.view()).append("\"");
            out.append(s->self_closing ? "/>" : ">");
        } else if (const auto* e = std::get_if<HtmlToken::EndTag>(&t.value)) {
            out.append("</").append(e->name.view()).append(">");
        } else if (const auto* x = std::get_if<HtmlToken::Text>(&t.value)) {
            out.append("\"").append(x->text.view()).append("\"");
        } else {
            // Comment is the last kind left here; std::get throws on any other, which fails the
            // test rather than dumping something wrong.
            out.append("!").append(std::get<HtmlToken::Comment>(t.value).text.view());
        }
    }
    return out;
}

// A `<` that starts no tag stays text, and `</` without a name gives two text tokens. Declarations
// and `<?` forms give no token; the latter end at the first `>`, so `<?a>b?>c` leaves `b?>c`.
// CDATA content is kept without decoding references.
TEST(HtmlTokenizer, MarkupAndText) {
    // Among repeated attributes the first wins, whatever the case of the name. A slash marks
    // self-closing only right before `>`, and an unquoted value swallows it: `href=x/>` has the
    // value `x/`. Input that ends inside a tag still yields that tag.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {"a < b", "\"a < b\""},
        {"x<3", "\"x<3\""},
        {"</>", "\"<\" \"/>\""},
        {"</ x", "\"<\" \"/ x\""},
        {"<!DOCTYPE html><p>x", "<p> \"x\""},
        {"<!DOCTYPE html", ""},
        {"<?xml?>x", "\"x\""},
        {"<?a>b?>c", "\"b?>c\""},
        {"<!-- a -->b", "!<!-- a --> \"b\""},
        {"<!-- a", "!<!-- a"},
        {"<!-->x", "!<!-->x"},
        {"<![CDATA[a&amp;b]]>", "\"a&amp;b\""},
        {"<![CDATA[]]>", ""},
        {"<P CLASS=Big>", "<p class=\"Big\">"},
        {"<input disabled value=on>", "<input disabled=\"\" value=\"on\">"},
        {"<a x=1 X=2 y x=3>", "<a x=\"1\" y=\"\">"},
        {"<a =v>", "<a>"},
        {"<br/>", "<br/>"},
        {"<br />", "<br/>"},
        {"<br / >", "<br>"},
        {"<a href=x/>", "<a href=\"x/\">"},
        {"<a title='a>b'>", "<a title=\"a>b\">"},
        {"<a title='x", "<a title=\"x\">"},
        {"<DIV", "<div>"},
        {"<D\xC3\x89M>", "<d\xC3\xA9m>"},
        {"<\xC3\x89M>", "\"<\xC3\x89M>\""},
        {"</p x y>", "</p>"},
        {"</p", "</p>"},
        {"</br/>", "</br/>"},
    };
    for (const auto& [html, expected] : cases) EXPECT_EQ(dump(html), expected) << html;

    // A repeated name among many attributes is dropped as well.
    std::string many = "<a";
    // The names a0 to a19 come round twice with values 0 to 39, so a5 appears as 5 and later as
    // 25; the expected tag keeps only the first 20.
    for (int i = 0; i < 40; ++i) many += " a" + std::to_string(i % 20) + "=" + std::to_string(i);
    std::string kept = "<a";
    for (int i = 0; i < 20; ++i) kept += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    EXPECT_EQ(dump(many + ">"), kept + ">");
}

TEST(HtmlTokenizer, RawTextElements) {
    // After these start tags everything up to the matching end tag is one text token, and an empty
    // body gives none. References are decoded in a title but not in a script. The end tag's name
    // must match as a whole, ignoring case, so `</textareax>` is still content. A self-closing
    // slash does not prevent this: after `<script/>` the `<p>` is text.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"<script>if (a<b) x = '&amp;';</script>", "<script> \"if (a<b) x = '&amp;';\" </script>"},
        {"<title>A &amp; B</title>", "<title> \"A & B\" </title>"},
        {"<script>x", "<script> \"x\" </script>"},
        {"<style></STYLE>", "<style> </style>"},
        {"<script/><p>", "<script> \"<p>\" </script>"},
        {"<textarea><!-- x --></textareax></textarea >y", "<textarea> \"<!-- x --></textareax>\" </textarea> \"y\""},
    };
    for (const auto& [html, expected] : cases) EXPECT_EQ(dump(html), expected) << html;
}

TEST(HtmlTokenizer, CharacterReferences) {
    // A missing semicolon is tolerated when the name or number ends there: `&amp x` decodes but
    // `&ampx;` does not. Zero, surrogates and numbers just past U+10FFFF become U+FFFD, while a
    // number of eleven digits stays as written.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"&lt;&#65;&#x42;&#x43", "<ABC"},
        {"&#0;|&#xD800;|&#x110000;", "\uFFFD|\uFFFD|\uFFFD"},
        {"&#99999999999;", "&#99999999999;"},
        {"&ampx;", "&ampx;"},
        {"&amp x", "& x"},
        {"a&", "a&"},
        {"&#;&#x;&;", "&#;&#x;&;"},
        {"&AMP;&NotANamedOne;", "&&NotANamedOne;"},
        // 0x80-0x9F name windows-1252 characters; its unassigned positions, and the other
        // control characters but tab, line feed, form feed and carriage return, are invalid.
        {"&#150;&#x80;&#159;&#x81;", "\u2013\u20AC\u0178\uFFFD"},
        {"a&#1;b&#x1F;&#127;&#9;&#10;&#12;&#13;", "a\uFFFDb\uFFFD\uFFFD\t\n\f\r"},
        {"&#x10FFFF;", "\U0010FFFF"},
    };
    for (const auto& [html, expected] : cases) EXPECT_EQ(decode_html_references(html).view(), expected) << html;
    // Decoding comes after the markup has been split, so `&lt;b&gt;` ends up as the text `<b>` and
    // never as a tag.
    EXPECT_EQ(dump("<a title=\"&quot;&#150;\">&lt;b&gt;"), "<a title=\"\"\u2013\"> \"<b>\"");
}

}  // namespace
}  // namespace varne
