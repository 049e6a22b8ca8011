// Section numbering and the table of contents: both walk the top-level headers (and those inside
// divs) in document order with the same numbering rules.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "varne-core/ast.h"

namespace varne {

// The numbering state of one walk.
struct SectionCounters {
    std::array<std::uint32_t, 6> counts{};  // one per header level 1 to 6
    unsigned base_level = 1;                // the document's lowest header level
};

// One collected header of a table of contents.
struct TocEntry {
    std::int32_t level;
    Inlines inlines;
};

// The lowest effective level (clamped to 1..6) among the headers the walks visit.
std::optional<unsigned> minimum_header_level(const Blocks& blocks);

// Advances the counters for one header and gives its number, or nothing for an "unnumbered"
// header (which leaves the counters alone).
std::optional<std::string> section_number_text(SectionCounters& counters, std::int32_t level,
                                               const std::vector<SmallString>& classes);

// Writes a dotted number into every numbered header, as a "number" attribute and a leading span.
void number_sections(Blocks& blocks);

// A nested bullet list of links to the headers up to the given depth, or nothing when no header
// qualifies.
std::optional<Block> build_table_of_contents(const Blocks& blocks, unsigned depth, bool number_sections,
                                             bool entry_identifiers);

// The content of a header as a table-of-contents entry: notes dropped, links unwrapped.
Inlines toc_entry_inlines(const Inlines& content);

}  // namespace varne
