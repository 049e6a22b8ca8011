// The LaTeX writer's entry and operation table.
#include "varne-writers/latex/latex_writer.h"

#include "varne-writers/writer_tables.h"

namespace varne {

LatexRenderState latex_render_state(const WriterOptions& options) {
    LatexRenderState state;
    state.columns = options.columns_or_default();
    state.list_depth = 0;
    state.item_indent = 2;
    state.wrap = options.wrap;
    state.smart = options.extensions.has(Extension::smart);
    state.highlighter = options.highlighter.get();
    state.listings = options.listings;
    return state;
}

Result<std::string> write_latex(const Document& document, const WriterOptions& options) {
    std::uint32_t nesting = 0;
    LatexRenderState state = latex_render_state(options);
    state.nesting = &nesting;
    return strip_trailing_line_feeds(render_latex_blocks(document.blocks, state));
}

const Writer kLatexWriterTable = make_text_writer<kLatexAnswers, write_latex>();

}  // namespace varne
