// Small services of the ODT reader's converters: words and spaces of a text, tidying inline
// lists, plain text, anchor spans with stable identifiers, code lines, padding table rows around
// row spans, and lengths with units. They keep no state; what they update the caller passes in.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varne-core/ast.h"
#include "varne-readers/heading_ids.h"
#include "varne-readers/table_padding.h"

namespace varne {

// Appends the words of the text as Text and each run of tab, line feed, form feed, carriage
// return and space as one Space, or one SoftBreak when the run holds a line feed or carriage
// return. Runs at either end are kept.
void odt_text_to_inlines(std::string_view text, Inlines& out);

// Joins every run of neighbouring Text inlines into one; nothing inside containers changes.
void merge_adjacent_texts(Inlines& inlines);
// Neighbouring runs that share character formats share their wrappers: flat spans that each carry
// a set of formats (strong; strong and emphasis; strong) become one strong holding an emphasis.
void regroup_format_wrappers(Inlines& inlines);

// The plain text of inlines: texts and code as written, a space for Space, a line feed for
// SoftBreak and LineBreak, the content of formatting, links, images and spans; quotations,
// citations, math, raw inlines and notes give nothing.
void odt_append_plain_text(const Inlines& inlines, std::string& out);
std::string odt_plain_text(const Inlines& inlines);

// An empty span carrying the identifier.
Inline odt_anchor_span(SmallString identifier);

// The identifier stored under the name, or else a new unique one made from `base` and stored.
SmallString identifier_for_name(std::map<std::string, SmallString, std::less<>>& names, HeadingIdRegistry& registry,
                                std::string_view name, std::string_view base);

// Appends one code block of the lines joined by line feeds, and empties the lines; nothing for
// no lines.
void flush_code_lines(Blocks& blocks, std::vector<std::string>& lines);

// The column steps that padding one table may still spend following row spans. When they run
// out, no further row is padded.
struct OdtPaddingBudget {
    std::uint64_t steps = 0;
    bool exhausted = false;
};

// Appends empty cells to each row that fills fewer of the `columns` columns than the row spans of
// earlier rows leave free, as far as `padding` reaches (then no further row is padded). Longer
// rows stay as they are.
void pad_table_rows_for_spans(std::vector<Row>& rows, std::uint32_t columns, TablePadding& padding,
                              OdtPaddingBudget& budget);

// A length such as "2.54cm" or "0.5 in" in inches; none without one of the units in, cm, mm, pt,
// pc, px.
std::optional<double> parse_odt_length(std::string_view text);

}  // namespace varne
