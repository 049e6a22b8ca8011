// The OPML writer (output `opml`): one outline element per header, nested by header level. The
// "text" attribute holds the header's inlines as HTML, "_note" the blocks between the header and
// its first sub-header as Markdown. Blocks before the first header go into a leading outline
// whose text is empty, so that no content is lost; when the first header is of level 2 or deeper,
// the sections of that level that follow are its children.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "varne-core/ast.h"
#include "varne-core/error.h"
#include "varne-core/options.h"
#include "varne-writers/writer.h"

namespace varne {

// One outline node; it points into the document's blocks.
struct OpmlOutline {
    const Inlines* heading = nullptr;  // null for the leading node of blocks before any header
    std::span<const Block> note;       // the blocks up to the first sub-header
    std::vector<OpmlOutline> children;
};

// The nodes of a block sequence: each header with the blocks after it up to the next header of
// the same or a higher level.
std::vector<OpmlOutline> build_opml_outline(const Blocks& blocks);
std::vector<OpmlOutline> build_opml_outline(std::span<const Block> blocks);

// Appends the node's outline element and its descendants, indented two spaces per depth.
void write_opml_outlines(const OpmlOutline& node, unsigned depth, std::uint32_t columns, WrapMode wrap,
                         std::string& out);

// An XML attribute value: the quotation mark, ampersand and angle brackets as entities, line
// feed, tab and carriage return as character references (a reader would turn them into spaces
// otherwise), other characters that XML does not allow dropped.
std::string escape_opml_attribute(std::string_view text);

// The outlines of the whole document; no trailing line feed. Never fails.
Result<std::string> write_opml(const Document& document, const WriterOptions& options);
// write_opml for blocks that come from a stream, each destroyed once written.
Result<OutputBuffer> write_opml_streamed(BlockStream& blocks, const WriterOptions& options);

// The `opml` output format's operation table. Metadata values for the template are Markdown, as
// the notes are, escaped for the XML element they stand in.
extern const Writer kOpmlWriterTable;

}  // namespace varne
