// What the block phase of the Markdown-family reader needs of its inline phase.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "varne-core/ast.h"
#include "varne-core/options.h"
#include "varne-readers/markdown/parsed_block.h"

namespace varne {

// Builds the finished blocks of one document or nested document: inline content parsed,
// references resolved against the given maps only, tables built, heading identifiers assigned.
Blocks resolve_markdown_inlines(ParsedBlockList blocks, LinkDefinitionMap links,
                                const FootnoteDefinitionMap& notes, const ExampleLabelMap& examples,
                                const ReaderOptions& options, bool markdown_family);

// resolve_markdown_inlines one top-level record at a time: every record's blocks are built when
// they are asked for, and the record is let go once built. The records are given up to it; the
// maps and options must outlive it. Must be used on the thread, or a stack segment of the thread,
// that made it.
class MarkdownBlockResolver {
public:
    MarkdownBlockResolver(ParsedBlockList blocks, LinkDefinitionMap links,
                          const FootnoteDefinitionMap& notes, const ExampleLabelMap& examples,
                          const ReaderOptions& options, bool markdown_family);
    ~MarkdownBlockResolver();
    MarkdownBlockResolver(const MarkdownBlockResolver&) = delete;
    MarkdownBlockResolver& operator=(const MarkdownBlockResolver&) = delete;

    // Appends the blocks of the next record (possibly none) to `out`; false once every record
    // has been built.
    bool next(Blocks& out);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A metadata text parsed as inline Markdown with no definitions in scope. Never fails.
Inlines parse_inline_text(std::string_view text, const ReaderOptions& options, bool markdown_family);

// Percent-encodes the characters that may not stand in a URL as written (space, quotes, angle
// and square brackets, braces, and the like); everything else is copied.
std::string percent_encode_url(std::string_view text);

// An attribute block "{...}" at start: the attributes and the position after "}", or nothing.
// identifier_replaces: 0 keeps the first identifier given, 1 lets a later one replace it.
std::optional<std::pair<Attr, std::size_t>> parse_attribute_block(std::string_view text, std::size_t start,
                                                                  int identifier_replaces);

}  // namespace varne

namespace varne {

// The inline phase as the block phase calls it. Passed explicitly so that the block phase, the
// YAML metadata and the table cells can be exercised without it; the reader passes
// resolve_markdown_inlines and parse_inline_text.
struct InlinePhase {
    Blocks (*resolve)(ParsedBlockList blocks, LinkDefinitionMap links, const FootnoteDefinitionMap& notes,
                      const ExampleLabelMap& examples, const ReaderOptions& options, bool markdown_family);
    Inlines (*parse_inline_text)(std::string_view text, const ReaderOptions& options, bool markdown_family);
};

}  // namespace varne
