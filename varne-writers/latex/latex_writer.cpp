// The LaTeX writer's entry and operation table.
#include "varne-writers/latex/latex_writer.h"

#include "varne-writers/common/streamed_blocks.h"
#include "varne-writers/writer_tables.h"

namespace varne {

// Besides the nesting counter, `table_padding` and `note_bodies` stay null here; each caller
// points them at its own locals, which must outlive the rendering.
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
    // The state is copied for nested calls, so the depth lives outside it and all copies count on
    // this one variable.
    std::uint32_t nesting = 0;
    LatexRenderState state = latex_render_state(options);
    state.nesting = &nesting;
    TablePaddingAllowance table_padding(options.table_padding_allowance);
    state.table_padding = &table_padding;
    LatexNoteBodies note_bodies;
    state.note_bodies = &note_bodies;
    // `note_bodies` is passed by reference, so the expansion sees the lines that rendering, its
    // other argument, has just stored.
    return strip_trailing_line_feeds(expand_latex_notes(render_latex_blocks(document.blocks, state), note_bodies));
}

// The walk of write_latex over a stream: every block at the nesting depth of a top-level block,
// a blank line between blocks that wrote something.
Result<OutputBuffer> write_latex_streamed(BlockStream& blocks, const WriterOptions& options) {
    std::uint32_t nesting = 0;
    LatexRenderState state = latex_render_state(options);
    state.nesting = &nesting;
    TablePaddingAllowance table_padding(options.table_padding_allowance);
    state.table_padding = &table_padding;
    LatexNoteBodies note_bodies;
    state.note_bodies = &note_bodies;
    OutputBuffer out = streamed_output_buffer(options);
    std::string text;
    write_each_block(blocks, out, [&](const Block& block) {
        text.clear();
        LatexSink sink(text);
        write_latex_block(sink, block, state);
        // Leaving before the separator keeps a block without output from adding a blank line: "a",
        // "", "b" become "a\n\nb".
        if (text.empty()) return;
        if (!out.empty()) out.append("\n\n");
        if (note_bodies.inner_lines.empty()) {
            out.append(text);
        } else {
            out.append(expand_latex_notes(std::move(text), note_bodies));
            text = std::string();
            // This block's markers are already replaced, so its lines can go; stored note lines
            // never pile up across the stream.
            note_bodies.inner_lines.clear();
        }
    });
    drop_trailing_line_feeds(out);
    return out;
}

namespace {

constexpr Writer latex_writer_table() {
    Writer table = make_text_writer<kLatexAnswers, write_latex>();
    table.write_streamed = write_latex_streamed;
    return table;
}

}  // namespace

// The header's extern declaration gives this const external linkage; without it the table would be
// local to this source file.
const Writer kLatexWriterTable = latex_writer_table();

}  // namespace varne
