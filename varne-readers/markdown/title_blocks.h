// The two older forms of front matter: the title block (up to three lines beginning with "%":
// title, authors, date) and the MMD title block (lines of a key, a colon and a value, ended by a
// blank line).
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "varne-core/ast.h"
#include "varne-core/options.h"
#include "varne-core/small_string.h"
#include "varne-readers/markdown/inline_phase.h"

namespace varne {

// When the prepared text's first line begins with "%": the title block's fields inserted into
// `meta` (title and date as inlines when not blank, author as a list of inlines split at
// semicolons) and the text after the block, a view into `text`. Nothing otherwise.
std::optional<std::string_view> take_title_block(std::string_view text, const ReaderOptions& options,
                                                 const InlinePhase& phase, Metadata& meta);

// One MMD metadata line: its key (white space removed, lower case) and its value as written.
struct MmdMetadataLine {
    SmallString key;
    std::string_view value;
};
std::optional<MmdMetadataLine> parse_mmd_metadata_line(std::string_view line);

// Inserts (or replaces) `key` with the value lines as literal words: Text and Space within a
// line, SoftBreak between lines. The values are not read as Markdown.
void insert_mmd_metadata_entry(Metadata& meta, SmallString key, std::span<const std::string_view> lines);

// When the prepared text begins with an MMD title block: its entries inserted into `meta` and the
// text after the blank line that ends it (empty when the block runs to the end). Nothing, and
// `meta` untouched, when there is no block or a line of it is neither a key line nor indented.
std::optional<std::string_view> take_mmd_title_block(std::string_view text, Metadata& meta);

}  // namespace varne
