// The entry of the Markdown-family reader: input preparation, front matter, the block phase and
// the hand-over to the inline phase.
#pragma once

#include <memory>
#include <string_view>

#include "varne-core/ast.h"
#include "varne-core/error.h"
#include "varne-core/options.h"
#include "varne-core/text_utils.h"
#include "varne-readers/markdown/inline_phase.h"
#include "varne-readers/markdown/parsed_block.h"
#include "varne-readers/heading_ids.h"

namespace varne {

// Drops one leading byte order mark, expands tabs to the next multiple of 4 columns (columns
// count characters) and turns CR LF and lone CR into LF. Without CR and TAB the result borrows
// the input (from its fourth byte when a byte order mark was dropped).
NormalizedText prepare_markdown_input(std::string_view text);

// A Markdown-family document after its front matter and block phase, before its inline phase.
// The records view the caller's text, or `whole` when front matter made the reader prepare the
// whole text first; the object keeps its place in memory (it is held by pointer) so that those
// views stay valid.
struct ParsedMarkdown {
    Metadata meta;
    NormalizedText whole;
    ParsedBlockResult parsed;
};

// Prepared input, front matter (YAML block, title block or MMD title block, by the extensions)
// and the block phase. The only failure is a YAML metadata block that does not parse.
Result<std::unique_ptr<ParsedMarkdown>> parse_markdown_document(std::string_view text,
                                                                const ReaderOptions& options,
                                                                const InlinePhase& phase);

// Reads a whole Markdown-family document: prepared input, front matter (YAML block, title block
// or MMD title block, by the extensions), the block phase, then `phase.resolve` for the blocks.
// The only failure is a YAML metadata block that does not parse.
Result<Document> read_markdown_with(std::string_view text, const ReaderOptions& options,
                                    const InlinePhase& phase);

// Gives every header of blocks[first..] its identifier from the registry, visiting blocks in
// document order, depth first, each block before those inside it (captions are not visited).
void assign_heading_identifiers(Blocks& blocks, HeadingIdRegistry& registry, std::size_t first = 0);

}  // namespace varne
