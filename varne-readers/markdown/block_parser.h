// The block phase of the Markdown-family reader: lines are read into a tree of block nodes kept
// in an arena, then the tree becomes the ParsedBlock records the inline phase builds blocks from.
//
// This is the interface for the reader entry and for nested documents (table cells, YAML
// values); block_arena.h holds the arena and the operations the block-phase sources share.
#pragma once

#include <string_view>

#include "varne-core/options.h"
#include "varne-readers/markdown/parsed_block.h"
#include "varne-readers/markdown/reader_entry.h"

namespace varne {

// Reads a text into parsed blocks, link definitions, footnote definitions and example labels.
// Line ends, tabs and U+0000 are handled line by line as prepare_markdown_input would (a prepared
// text reads the same); a byte order mark is the caller's to drop. Never fails; works for nested
// documents too. With `records_view_text` the records' texts may view `text` where they are
// plain runs of its lines instead of copies of them: the text must then outlive the records.
ParsedBlockResult parse_markdown_blocks(std::string_view text, const ReaderOptions& options,
                                        bool markdown_family, bool records_view_text = false);

}  // namespace varne
