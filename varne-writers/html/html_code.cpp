// Code blocks of the HTML writer.
//
// Syntax highlighting is not available yet (no syntax registry can be queried through the
// shared highlighter), so every code block takes the plain form, highlighter or not.
#include "varne-writers/html/html_code.h"

#include <string>

namespace varne {

void render_html_code_block(HtmlRenderState& state, std::string& out, const Block::CodeBlock& block) {
    // Counted before it is written, so generated line-anchor prefixes ("cb" + count) stay in step
    // with the document's code blocks once highlighting writes them.
    ++state.code_block_count;
    out += "<pre";
    write_html_attr(out, *block.attr, false, state.flavor);
    out += "><code>";
    out.push_back(kHtmlMeasureStop);
    write_html_escaped(out, block.text, true, true);
    out += "</code></pre>";
}

}  // namespace varne
