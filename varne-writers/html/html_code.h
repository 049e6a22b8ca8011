// Code blocks of the HTML writer.
#pragma once

#include <string>

#include "varne-core/ast.h"
#include "varne-writers/html/html_writer.h"

namespace varne {

// Appends a code block: the code-block case of render_html_block. Every code block advances
// HtmlRenderState::code_block_count, whatever form it is written in.
//
// The block is written as "<pre" + its attributes + "><code>" + a measure stop + the code
// escaped + "</code></pre>": the measure stop keeps the first line of code out of the width of
// the last attribute when lines are filled, and the code itself holds no break markers, so it
// is never refilled.
void render_html_code_block(HtmlRenderState& state, std::string& out, const Block::CodeBlock& block);

}  // namespace varne
