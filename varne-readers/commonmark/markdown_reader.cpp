// The Markdown-family reader: the block phase joined to this inline phase.
#include "varne-readers/commonmark/inline_parser.h"
#include "varne-readers/commonmark/inline_phase.h"
#include "varne-readers/commonmark/reader_entry.h"
#include "varne-readers/readers.h"

namespace varne {

const InlinePhase kMarkdownInlinePhase{&resolve_markdown_inlines, &parse_inline_text};

Result<Document> read_markdown(std::string_view text, const ReaderOptions& options) {
    return read_markdown_with(text, options, kMarkdownInlinePhase);
}

}  // namespace varne
