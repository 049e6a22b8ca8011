// Helpers shared by the HTML writer's own files.
#pragma once

#include <span>
#include <string>

#include "varne-writers/html/html_writer.h"

namespace varne::html_detail {

// One block of a list walk: a line feed first when an earlier block wrote something (`wrote`),
// and nothing at all when this one writes nothing. `given_up_table`: the block's table when the
// caller gives it up, its rows then let go as they are written, and the rows of its last body
// that `more_rows` still holds written after its own.
void render_separated_block(HtmlRenderState& state, HtmlOutput& out, const Block& block, bool& wrote,
                            Table* given_up_table = nullptr, BlockStream* more_rows = nullptr);

// render_html_block_list and render_html_inline_list over part of a list.
void render_block_range(HtmlRenderState& state, HtmlOutput& out, std::span<const Block> blocks);
void render_inline_range(HtmlRenderState& state, HtmlOutput& out, std::span<const Inline> inlines);

// The text of blocks nested too deep to render as markup: the plain text of every paragraph,
// heading, line, term, caption, cell and code block in document order, escaped, one break
// marker between pieces. Walks with an explicit work list, so depth costs no stack.
void append_flat_blocks_text(HtmlOutput& out, std::span<const Block> blocks);

}  // namespace varne::html_detail
