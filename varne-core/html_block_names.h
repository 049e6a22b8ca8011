#pragma once
// The names of the block-level HTML elements whose opening or closing tag at the start of a line
// opens an HTML block in Markdown, shared by the Markdown reader and the Markdown-family writers.
#include <algorithm>
#include <array>
#include <string_view>

namespace varne {

// The 62 block-level element names, lower case.
inline constexpr std::array<std::string_view, 62> kBlockLevelTagNames = {
    "address",  "article",    "aside",  "base",    "basefont", "blockquote", "body",     "caption",  "center",
    "col",      "colgroup",   "dd",     "details", "dialog",   "dir",        "div",      "dl",       "dt",
    "fieldset", "figcaption", "figure", "footer",  "form",     "frame",      "frameset", "h1",       "h2",
    "h3",       "h4",         "h5",     "h6",      "head",     "header",     "hr",       "html",     "iframe",
    "legend",   "li",         "link",   "main",    "menu",     "menuitem",   "nav",      "noframes", "ol",
    "optgroup", "option",     "p",      "param",   "search",   "section",    "summary",  "table",    "tbody",
    "td",       "tfoot",      "th",     "thead",   "title",    "tr",         "track",    "ul",
};

inline bool is_block_level_tag_name(std::string_view lower_name) noexcept {
    return std::find(kBlockLevelTagNames.begin(), kBlockLevelTagNames.end(), lower_name) != kBlockLevelTagNames.end();
}

}  // namespace varne
