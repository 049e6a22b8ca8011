// Plain HTML for the constructs the Markdown-family writers cannot express in their own syntax
// (tables, figures, divisions, some inline kinds). Text and attribute values are escaped and
// every element is closed; there is no line filling and no styling beyond the structure.
//
// The output never holds an empty line that the renderer made itself (code keeps its empty lines
// as "&#10;"), so it stays one HTML block where Markdown reads it; only raw HTML from the document
// is copied as it is.
#pragma once

#include <string>
#include <string_view>

#include "varne-core/ast.h"

namespace varne {

// The blocks as HTML; notes met inside them are numbered from 1 and listed after the blocks in
// an <ol class="footnotes">. No trailing line feed.
std::string render_html_fallback_blocks(const Blocks& blocks);

// The inlines as HTML; notes are listed after them as for render_html_fallback_blocks.
std::string render_html_fallback_inlines(const Inlines& inlines);

// The text with "&", "<", ">" and the double quote as character references; with `apostrophe`
// also "'" (as "&#39;"). Appends to `out`.
void append_html_fallback_escaped(std::string& out, std::string_view text, bool apostrophe = false);
std::string html_fallback_escape(std::string_view text, bool apostrophe = false);

// The attributes of a start tag, each after one space: id, class (the classes joined by single
// spaces), then the key/value pairs in order; a key that is not a known HTML attribute name gets
// the prefix "data-". A key that could not be an attribute name at all (empty, or holding a
// space, a control, a quote, "<", ">", "/" or "=") is skipped: it would break the tag.
std::string html_fallback_attributes(const Attr& attr, bool apostrophe = false);

// Whether a key keeps its own name as an HTML attribute ("data-" and "aria-" names, "xmlns",
// "xml:lang", "epub:type", and the known attribute names; case-sensitive).
bool is_html_fallback_attribute_name(std::string_view name) noexcept;

}  // namespace varne
