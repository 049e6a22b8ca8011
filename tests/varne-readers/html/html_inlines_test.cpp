// Inline conversion: formatting, spans, links, images, notes, code and raw HTML.
#include <gtest/gtest.h>

#include "tests/varne-readers/html/html_test_support.h"

namespace varne {
namespace {

using html_test::expect_cases;

// Spaces at the edges of formatted text move outside it, and a line break moves out as a soft
// break. Neighbours of the same kind merge even when their tags differ, so b and strong become one
// strong; quotations stay apart. An unmatched end tag for b leaves an empty strong.
TEST(HtmlInlines, Formatting) {
    expect_cases({
        {"html", "<p>a<em> b </em>c</p>", "Para(\"a\" sp em(\"b\") sp \"c\")"},
        {"html", "<p>a<em></em></p>", "Para(\"a\" em())"},
        {"html", "<p><em>a</em><em>b</em></p>", "Para(em(\"a\" \"b\"))"},
        {"html", "<p><q>a</q><q>b</q></p>", "Para(q2(\"a\") q2(\"b\"))"},
        {"html", "<p><b>1</b><strong>2</strong><i>3</i><s>4</s><del>5</del><strike>6</strike></p>",
         "Para(strong(\"1\" \"2\") em(\"3\") del(\"4\" \"5\" \"6\"))"},
        {"html", "<p><u>a</u> <ins>b</ins><sup>c</sup><sub>d</sub></p>", "Para(u(\"a\") sp u(\"b\") sup(\"c\") sub(\"d\"))"},
        {"html", "<p>a <b>\nb</b></p>", "Para(\"a\" sb strong(\"b\"))"},
        {"html", "<p>a<br>b</p>", "Para(\"a\" lb \"b\")"},
        {"html", "<p>x</b>y</p>", "Para(\"x\" strong() \"y\")"},
    });
}

// Unlike emphasis, a span keeps its edge spaces. The tag name of kbd or abbr becomes the first
// class. A "data-" prefix is cut off, so "data-" alone leaves an empty key. Classes also split at
// the wide space U+3000. Without native_spans, small capitals are lost too.
TEST(HtmlInlines, Spans) {
    expect_cases({
        {"html", "<p><span class=smallcaps>a</span><span style='FONT-VARIANT: Small-Caps'>b</span></p>",
         "Para(sc(\"a\") sc(\"b\"))"},
        {"html-native_spans", "<p><span class=smallcaps>a</span><span id=x>b</span></p>", "Para(\"a\" \"b\")"},
        {"html", "<p><span id=x> a </span></p>", "Para(span{#x}(sp \"a\" sp))"},
        {"html", "<p><kbd class=k id=x>a</kbd><abbr>b</abbr></p>", "Para(span{#x .kbd .k}(\"a\") span{.abbr}(\"b\"))"},
        {"html", "<p><bdo dir=rtl class=c>a</bdo><bdo>b</bdo></p>", "Para(span{dir=\"rtl\"}(\"a\") \"b\")"},
        {"html", "<p><span data-x=1 data-=2 title=t>a</span></p>", "Para(span{x=\"1\" =\"2\" title=\"t\"}(\"a\"))"},
        {"html", "<p><span class=' a\u3000b '>x</span></p>", "Para(span{.a .b}(\"x\"))"},
        {"html", "<p><foo>a</foo></p>", "Para(\"a\")"},
        {"html+raw_html", "<p><foo x='a&amp;b' y>a</foo><foo/><wbr></p>",
         "Para(raw:html\"<foo x=\\\"a&amp;b\\\" y>\" \"a\" raw:html\"</foo>\" raw:html\"<foo>\" raw:html\"</foo>\" raw:html\"<wbr>\")"},
        {"html+raw_html", "<p>a</foo></p>", "Para(\"a\" raw:html\"</foo>\")"},
        {"html+raw_html", "<p><foo>a", "Para(raw:html\"<foo>\" \"a\")"},
        {"html", "<p><input type=checkbox checked>x</p>", "Para(\"x\")"},
    });
}

// Targets are escaped without touching existing escapes: "%20" stays, "|" becomes "%7C", the
// accented letter remains and the no-break space turns into "%C2%A0". Even an empty href makes a
// link. An anchor without one becomes a span named by its id or, failing that, by its name.
TEST(HtmlInlines, LinksImagesAndUrls) {
    expect_cases({
        {"html", "<p>a<a href='x y|z%20\u00E9\u00A0' title=T> b </a>c</p>",
         "Para(\"a\" sp link<x%20y%7Cz%20\u00E9%C2%A0|T>(\"b\") sp \"c\")"},
        {"html", "<p>a <a href=u> b</a></p>", "Para(\"a\" sp sp link<u>(\"b\"))"},
        {"html", "<p><a href=u></a></p>", "Para(link<u>())"},
        {"html", "<p><a href=''>x</a></p>", "Para(link<>(\"x\"))"},
        {"html", "<p><a name=n class=c>x</a><a id=i name=n>y</a></p>", "Para(span{#n .c}(\"x\") span{#i}(\"y\"))"},
        {"html", "<p><img src='a b.png' alt='two  words' title=t width=3 class=c></p>",
         "Para(img{.c width=\"3\"}<a%20b.png|t>(\"two\" sp \"words\"))"},
        {"html", "<p><img></p>", "Para(img<>())"},
    });
}

// Code is pushed down into nested elements: each piece of text becomes its own code with the
// attributes repeated, so the strong in the class=c row holds code{.c}. An image stays an image,
// and text in a quotation is no longer code. White space runs shrink to one space, but a trailing
// space is kept.
TEST(HtmlInlines, Code) {
    expect_cases({
        {"html", "<p><code>a\n   b </code></p>", "Para(code\"a b \")"},
        {"html", "<p><code></code></p>", "Para(code\"\")"},
        {"html", "<p><code><img src=i></code></p>", "Para(img<i>())"},
        {"html", "<p><var class=x>v</var><samp>s</samp><code id=i class=c k=v>c</code><tt>t</tt></p>",
         "Para(code{.variable}\"v\" code{.sample}\"s\" code{#i .c k=\"v\"}\"c\" code\"t\")"},
        {"html", "<p><code class=c>a <b>b</b> c</code></p>",
         "Para(code{.c}\"a \" strong(code{.c}\"b\") code{.c}\" c\")"},
        {"html", "<p><code><a href=u>x</a></code></p>", "Para(link<u>(code\"x\"))"},
        {"html", "<p><code>a<q>b</q></code></p>", "Para(code\"a\" q2(\"b\"))"},
        {"html+tex_math_dollars", "<p><code>$x$</code></p>", "Para(math\"x\")"},
        // Code text keeps its quotation marks and hyphens under smart punctuation.
        {"html+smart", "<p><code>\"a\" -- b's</code><code>x<b>\"y\"</b></code></p>",
         "Para(code\"\\\"a\\\" -- b's\" code\"x\" strong(code\"\\\"y\\\"\"))"},
        {"html+smart+tex_math_dollars", "<p><code>'a'  $x$ --</code></p>", "Para(code\"'a' \" math\"x\" code\" --\")"},
    });
}

}  // namespace
}  // namespace varne
