// The tree builder: implied ends, stray end tags, flags and the nesting cap.
#include <gtest/gtest.h>

#include <string>

#include "tests/work_steps.h"
#include "varne-readers/html/html_limits.h"
#include "varne-readers/html/html_tree.h"

namespace varne {
namespace {

// name(children) with flags: ! explicitly closed, ~ void, ? stray end tag; texts quoted.
void dump_nodes(std::string& out, const HtmlNodes& nodes) {
    bool first = true;
    for (const HtmlNode& n : nodes) {
        if (!first) out.push_back(' ');
        first = false;
        if (const HtmlNode::Text* t = n.text()) {
            out.append("\"").append(t->text.view()).append("\"");
        } else if (const HtmlNode::Comment* c = n.comment()) {
            out.append(c->text.view());
        } else {
            const HtmlElement& e = *n.element();
            out.append(e.name.view());
            if (e.explicitly_closed) out.push_back('!');
            if (e.void_element) out.push_back('~');
            if (e.stray_end_tag) out.push_back('?');
            if (!e.children.empty()) {
                out.push_back('(');
                dump_nodes(out, e.children);
                out.push_back(')');
            }
        }
    }
}

std::string tree(std::string_view html) {
    std::string out;
    dump_nodes(out, build_html_tree(tokenize_html(html)));
    return out;
}

TEST(HtmlTree, ImpliedEndsAndFlags) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {"<p>a<p>b", "p(\"a\") p(\"b\")"},
        {"<p>a<div>b</div>", "p(\"a\") div!(\"b\")"},
        {"<p><b>x<div>y", "p(b(\"x\" div(\"y\")))"},
        {"<ul><li>a<li>b</ul>", "ul!(li(\"a\") li(\"b\"))"},
        // A list item, term or definition ends a paragraph left open before it.
        {"<ul><li>a<p>b<li>c</ul>", "ul!(li(\"a\" p(\"b\")) li(\"c\"))"},
        {"<dl><dt>a<dd>b<dt>c</dl>", "dl!(dt(\"a\") dd(\"b\") dt(\"c\"))"},
        {"<dl><dt>a</dt>b<p>\n<dt>c<p><dd>d</dl>", "dl!(dt!(\"a\") \"b\" p(\"\n\") dt(\"c\" p) dd(\"d\"))"},
        {"<table><tr><td>a<td>b<tr><td>c</table>", "table!(tr(td(\"a\") td(\"b\")) tr(td(\"c\")))"},
        {"<table><thead><tr><th>a<tbody><tr><td>b</table>", "table!(thead(tr(th(\"a\"))) tbody(tr(td(\"b\"))))"},
        {"<select><option>a<option>b</select>", "select!(option(\"a\") option(\"b\"))"},
        {"<a href=1>x<a href=2>y", "a(\"x\") a(\"y\")"},
        {"<div><p>a</div>", "div!(p(\"a\"))"},
        {"x</b>y", "\"x\" b!? \"y\""},
        {"<br>", "br!~"},
        {"<br/>", "br!"},
        {"<br></br>", "br!~"},
        {"<span/>x", "span! \"x\""},
        {"<a name=top>", ""},
        {"<a> ", ""},
        {"<a><!-- c -->\u3000", ""},
        {"<a href=x>link", "a(\"link\")"},
        {"<a name=top></a>", "a!"},
        {"<P>x</P>", "p!(\"x\")"},
        // A paragraph start closes the open paragraph across inline elements; the formatting
        // ones reopen with the next text or inline element, not across table structure.
        {"<p>a <b>b\n<p>c\n", "p(\"a \" b(\"b\n\")) p(b(\"c\n\"))"},
        {"<p><b><i>x<p>y</i>z</b>", "p(b(i(\"x\"))) p(b!(i!(\"y\") \"z\"))"},
        {"<p><span><em>x<p><img>", "p(span(em(\"x\"))) p(em(img!~))"},
        {"<p><b>x<p></b>y", "p(b(\"x\")) p(\"y\")"},
        {"<p><b>x<p> </p>", "p(b(\"x\")) p!(\" \")"},
        {"<p><a href=1>x<p><a href=2>y", "p(a(\"x\")) p(a(\"y\"))"},
        {"<p><b>x<p><table><tr><td>y", "p(b(\"x\")) p table(tr(td(\"y\")))"},
        {"<p><object>x<p>y", "p(object(\"x\" p(\"y\")))"},
        // A link started inside an open link closes it and the inline elements inside it; the
        // formatting among them reopens around the new link, and their end tags end nothing.
        {"<a href=u><b><a href=v>x</a></b></a>y", "a(b) b!(a!(\"x\")) \"y\""},
        {"<a href=u><span><i>w<a href=v>x</a>y</i></span>z</a>", "a(span(i(\"w\"))) i!(a!(\"x\") \"y\") \"z\""},
        // Across a block, a cell or embedded SVG the open link stays open.
        {"<a href=u><div><a href=v>x</a></div></a>", "a!(div!(a!(\"x\")))"},
        {"<a href=u><table><tr><td><a href=v>x</table></a>", "a!(table!(tr(td(a(\"x\")))))"},
        {"<a href=u><svg><a href=v>x</a></svg></a>", "a!(svg!(a!(\"x\")))"},
        // A cell straight in a table or a section opens its row.
        {"<table><td>a<td>b</table>", "table!(tr(td(\"a\") td(\"b\")))"},
        {"<table><tbody><th>a</tbody></table>", "table!(tbody!(tr(th(\"a\"))))"},
    };
    for (const auto& [html, expected] : cases) EXPECT_EQ(tree(html), expected) << html;
}

TEST(HtmlTree, TextContent) {
    SmallString text;
    append_html_text_content(build_html_tree(tokenize_html("<p>a<!-- c --><b>b</b></p>")), text);
    EXPECT_EQ(text, "ab");
}

std::string nested(std::size_t depth, std::string_view tail = "x") {
    std::string html;
    for (std::size_t i = 0; i < depth; ++i) html.append("<div>");
    html.append(tail);
    for (std::size_t i = 0; i < depth; ++i) html.append("</div>");
    return html;
}

std::size_t depth_of(const HtmlNodes& nodes) {
    std::size_t depth = 0;
    const HtmlNodes* level = &nodes;
    while (!level->empty() && level->front().element() != nullptr) {
        ++depth;
        level = &level->front().element()->children;
    }
    return depth;
}

// Nesting stops at the cap: deeper start tags open no level and their end tags are absorbed,
// so the content and the elements after the deep part keep their places.
TEST(HtmlTree, NestingCap) {
    const std::size_t cap = kHtmlMaxNestingDepth;
    for (std::size_t depth : {cap, cap + 1, cap + 50}) {
        const HtmlNodes nodes = build_html_tree(tokenize_html(nested(depth) + "<p>after</p>"));
        ASSERT_EQ(nodes.size(), 2u) << depth;
        EXPECT_EQ(depth_of(nodes), std::min(depth, cap)) << depth;
        SmallString text;
        append_html_text_content(nodes, text);
        EXPECT_EQ(text, "xafter") << depth;
        EXPECT_EQ(nodes[1].element()->name, "p");
    }
}

TEST(HtmlTree, StrayEndTagsTakeLinearWork) {
    auto run = [](std::size_t n) {
        std::string html;
        for (std::size_t i = 0; i < n; ++i) html.append("<b>");
        for (std::size_t i = 0; i < n; ++i) html.append("</i>");
        return steps_of([&] { build_html_tree(tokenize_html(html)); });
    };
    EXPECT_TRUE(grows_linearly(run(25'000), run(100'000)));
}

}  // namespace
}  // namespace varne
