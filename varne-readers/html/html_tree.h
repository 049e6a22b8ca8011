// The HTML element tree: the tree builder over the tokenizer's output, and the node model that
// the HTML converters (and the readers built on them) walk.
//
// The builder keeps a stack of open elements and repairs common omissions with a small fixed set
// of implied ends. It creates no implied html, head, body or tbody elements and never moves a
// node: the result is the list of top-level nodes in source order. Nesting is capped at
// kHtmlMaxNestingDepth open elements, so every recursive walk of the tree is bounded.
#pragma once

#include <string_view>
#include <variant>
#include <vector>

#include "varne-core/node_list.h"
#include "varne-core/small_string.h"
#include "varne-readers/html/html_tokenizer.h"

namespace varne {

struct HtmlNode;
using HtmlNodes = NodeList<HtmlNode>;

struct HtmlElement {
    SmallString name;  // lower-case
    HtmlAttributes attributes;
    HtmlNodes children;
    bool void_element = false;       // a void name written without "/>"
    bool explicitly_closed = false;  // closed by its own end tag, or written with "/>"
    bool stray_end_tag = false;      // an end tag that matched no open element
};

struct HtmlNode {
    struct Text {
        SmallString text;
    };
    struct Comment {
        SmallString text;  // delimiters included
    };

    std::variant<HtmlElement, Text, Comment> value;

    const HtmlElement* element() const noexcept { return std::get_if<HtmlElement>(&value); }
    HtmlElement* element() noexcept { return std::get_if<HtmlElement>(&value); }
    const Text* text() const noexcept { return std::get_if<Text>(&value); }
    const Comment* comment() const noexcept { return std::get_if<Comment>(&value); }
};

// The top-level nodes of the token list.
HtmlNodes build_html_tree(std::vector<HtmlToken> tokens);
// The same for source text, tokenized and built in one pass without a token list.
HtmlNodes parse_html_tree(std::string_view input);

// Appends the text of every text node below the nodes, in document order.
void append_html_text_content(const HtmlNodes& nodes, SmallString& out);
// The same for preformatted text, where a line break element ("br") is a line feed.
void append_html_preformatted_text(const HtmlNodes& nodes, SmallString& out);

// One of the 14 void element names.
bool is_html_void_element(std::string_view name) noexcept;

// The value of the first attribute named `name`, or null.
const SmallString* find_html_attribute(const HtmlAttributes& attributes, std::string_view name) noexcept;

}  // namespace varne
