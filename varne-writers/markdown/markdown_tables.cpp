// Tables of the Markdown writer. Until the text table forms are in place every table is written
// as HTML, which holds any table the tree can describe.
#include <utility>

#include "varne-writers/common/html_fallback.h"
#include "varne-writers/markdown/markdown_writer.h"

namespace varne {

std::string render_table_as_html(WrapMode, const Table& table) {
    Blocks one;
    one.emplace_back(Block::Table{Box<Table>(table)});
    const std::string html = render_html_fallback_blocks(one);
    // A blank line would end the HTML block and let Markdown read the rest of the table: every
    // line feed that follows another becomes a character reference.
    std::string out;
    out.reserve(html.size());
    for (std::size_t i = 0; i < html.size(); ++i) {
        if (html[i] == '\n' && i > 0 && html[i - 1] == '\n') {
            out += "&#10;";
        } else {
            out.push_back(html[i]);
        }
    }
    return out;
}

std::string render_markdown_table(MarkdownState& state, const Table& table, std::uint64_t) {
    return render_table_as_html(state.wrap, table);
}

}  // namespace varne
