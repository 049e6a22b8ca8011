// MediaWiki through the C interface: the main paths into gfm and html, script-free html from
// hostile wiki text, and the large hostile inputs, which must finish with their content kept.
#include <gtest/gtest.h>

#include <string>

#include "tests/capi/convert_support.h"
#include "varne-readers/html/html_tokenizer.h"

namespace varne {
namespace {

using testing_support::convert;
using testing_support::Converted;

// Runs whole conversions through `convert`, which takes a text and two format names and gives back
// a status, the output and an error. Each test asserts the status first, with the error in the
// message, and then looks at the output: for fragments, for the exact text, or token by token
// after `tokenize_html` has read the HTML back. `repeat` builds the large inputs and reserves
// their full length up front.
std::string repeat(std::string_view piece, std::size_t n) {
    std::string out;
    out.reserve(piece.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
}

TEST(MediaWikiConversion, ReadsADocumentIntoGfm) {
    const Converted c = convert(
        "__NOTOC__\n== Intro ==\nSome ''em'' and '''strong''' with [[Main Page|a link]] and [http://x.org site].<ref>The "
        "note.</ref>\n\n* a\n** b\n# c\n\n{|\n! H !! I\n|-\n| 1 || 2\n|}\n<syntaxhighlight lang=\"c\">int x;</syntaxhighlight>\n"
        "[[Category:Things]]\n",
        "mediawiki", "gfm");
    ASSERT_EQ(c.status, VARNE_STATUS_OK) << c.error;
    // The pieces are searched one by one, so neither their order nor the text between them is
    // fixed. The `<ref>` shows up twice: as `[^1]` where it stood and as `[^1]: The note.` for its
    // content.
    for (const char* piece : {"## Intro", "Some *em* and **strong** with", "[site](http://x.org).[^1]", "- a\n  - b",
                              "1.  c", "| H   | I   |", "``` c\nint x;\n```", "[^1]: The note.", "Category:Things"}) {
        EXPECT_NE(c.text.find(piece), std::string::npos) << piece << "\n" << c.text;
    }
}

TEST(MediaWikiConversion, ReadsIntoHtml) {
    // The space before `x` makes that line preformatted, and its two inner spaces must come out as
    // U+00A0, since a browser would collapse plain ones.
    const Converted c = convert("== A B ==\n x  y\n<blockquote>q</blockquote>\n[[File:a.png|A cat]]\n", "mediawiki", "html");
    ASSERT_EQ(c.status, VARNE_STATUS_OK) << c.error;
    for (const char* piece : {"<h2 id=\"a_b\">A B</h2>", "<code>x\u00A0\u00A0y</code>", "<blockquote>", "<figure>",
                              "<img src=\"a.png\""}) {
        EXPECT_NE(c.text.find(piece), std::string::npos) << piece << "\n" << c.text;
    }
}

// Headings keep their levels through the wiki and back; text after a table left open stays.
TEST(MediaWikiConversion, HeadingLevelsAndOpenTables) {
    const Converted wiki = convert("# a\n\n## b\n\n###### f\n", "gfm", "mediawiki");
    ASSERT_EQ(wiki.status, VARNE_STATUS_OK) << wiki.error;
    EXPECT_EQ(wiki.text, "= a =\n\n== b ==\n\n====== f ======\n");
    // The input is the output of the first conversion and not a literal, so this closes the round
    // trip for levels 1, 2 and 6.
    const Converted back = convert(wiki.text, "mediawiki", "gfm");
    ASSERT_EQ(back.status, VARNE_STATUS_OK) << back.error;
    EXPECT_EQ(back.text, "# a\n\n## b\n\n###### f\n");
    const Converted open = convert("{|\n\nzqxtail\n", "mediawiki", "html");
    ASSERT_EQ(open.status, VARNE_STATUS_OK) << open.error;
    EXPECT_NE(open.text.find("<p>zqxtail</p>"), std::string::npos) << open.text;
}

TEST(MediaWikiConversion, HtmlOfHostileTextRunsNoScript) {
    const char* inputs[] = {
        "<span onmouseover=\"alert(1)\" title=x>a</span>",
        "<div style=\"background:url(javascript:alert(1))\">b</div>",
        "[javascript:alert(1) click] javascript:alert(2) [[javascript:alert(3)]] [[ JavaScript:alert(3)|x]]",
        "[[File:javascript:alert(4)|x]] <script>alert(5)</script> <img src=x onerror=alert(6)>",
        "<b x'y=\">\" onclick=\"alert(7)\" '>c</b> <span title=\"a\" ONCLICK=alert(8)>d</span>",
        "<q cite=\" java&#x09;script:alert(9)\">q</q> <span title='x\" onclick=\"alert(10)'>e</span>",
        "</b x=\"> <img src=x onerror=alert(11)>",
        // Cell attributes become the cell's own attributes in HTML.
        "{|\n| style=\"background:url(javascript:alert(12))\" onfocus=alert(13) OnClick=\"x\" | cell\n|}",
        "{|\n! title=\"&#106;avascript:alert(14)\" data-k=v | head\n|}",
    };
    for (const char* input : inputs) {
        const Converted c = convert(input, "mediawiki", "html");
        ASSERT_EQ(c.status, VARNE_STATUS_OK) << c.error;
        // Read back as a browser tokenizes it: no script element, no handler, no script URL.
        for (const HtmlToken& token : tokenize_html(c.text)) {
            // Null for tokens that are not start tags. Words such as `alert(5)` may therefore
            // remain as text; what counts is that they end up in no tag.
            const auto* tag = std::get_if<HtmlToken::StartTag>(&token.value);
            if (tag == nullptr) continue;
            EXPECT_NE(tag->name, "script") << c.text;
            // No input names an image that may appear: the `File:` link has a script target and
            // the other images are raw tags.
            EXPECT_NE(tag->name, "img") << c.text;
            for (const auto& [name, value] : tag->attributes) {
                EXPECT_FALSE(name.view().substr(0, 2) == "on") << name.view() << " in\n" << c.text;
                std::string squeezed;
                // Drops blanks and control characters and lowers the case, as browsers skip
                // leading blanks and inner tabs or line feeds in a URL: ` Java Script:x` becomes
                // `javascript:x`.
                for (char ch : value.view()) {
                    if (static_cast<unsigned char>(ch) > 0x20) squeezed.push_back(static_cast<char>(std::tolower(ch)));
                }
                // `rfind` with position 0 tests the start of the value only; the second search
                // finds `url(javascript:` inside a style.
                EXPECT_FALSE(squeezed.rfind("javascript:", 0) == 0 || squeezed.find("(javascript:") != std::string::npos)
                    << value.view() << " in\n" << c.text;
            }
        }
    }
}

// The shapes that cost quadratic work or deep recursion when read naively, at full size.
TEST(MediaWikiConversion, LargeHostileInputsFinishWithTheirContent) {
    // `kept` is text from behind or inside the repeated shape: `end` after 50,000 copies of six
    // characters shows that reading got past all 300,000.
    const struct {
        const char* name;
        std::string input;
        const char* kept;
    } cases[] = {
        {"apostrophes", repeat("''a'''", 50'000) + "end", "end"},
        {"nested spans", repeat("<span>", 20'000) + "deep" + repeat("</span>", 20'000), "deep"},
        {"nested quotes", repeat("<blockquote>", 70) + "deep" + repeat("</blockquote>", 70), "deep"},
        {"unclosed sub", repeat("<sub>", 100'000) + "</x>end", "end"},
        {"notes", repeat("a<ref>n</ref>", 100'000) + "end", "end"},
        {"wide row", "{|\n|" + repeat("colspan=5000|x||", 10'000) + "end\n|}", "x"},
    };
    for (const auto& c : cases) {
        const Converted out = convert(c.input, "mediawiki", "gfm");
        ASSERT_EQ(out.status, VARNE_STATUS_OK) << c.name << ": " << out.error;
        // Only the case's name is printed, as the texts are too large for a message. No time is
        // measured here.
        EXPECT_NE(out.text.find(c.kept), std::string::npos) << c.name;
    }
}

}  // namespace
}  // namespace varne
