// Per-document identifier registry: makes heading and section identifiers unique in the two
// numbering schemes the readers use.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string_view>
#include <utility>

#include "varne-core/ast.h"

namespace varne {

enum class IdentifierStyle : std::uint8_t {
    Plain = 0,  // make_auto_identifier, numbered by unique_identifier
    Gfm = 1,    // make_gfm_identifier
    None = 2,   // nothing generated; explicit identifiers pass through
};

// One per document, never shared: every reader creates a fresh one.
struct HeadingIdRegistry {
    // Every identifier handed out or registered so far.
    std::set<SmallString, std::less<>> used_identifiers;
    // GFM slug -> how often it was handed out in GFM numbering, or past that when numbered forms
    // that were already used had to be skipped: the number its next numbered form starts from.
    std::map<SmallString, std::uint32_t, std::less<>> slug_counts;
    // (base, separator) -> the next number to try, so repeated bases do not rescan from 1.
    std::map<std::pair<SmallString, char32_t>, std::uint32_t> next_suffix;
    IdentifierStyle style = IdentifierStyle::Plain;
    // Number generated identifiers of either style through unique_identifier; when clear, GFM
    // identifiers are numbered from slug_counts (still skipping identifiers already used).
    bool register_all = false;
    // Fold generated identifiers to ASCII (the ascii_identifiers extension): the heading's text
    // goes through fold_to_ascii before the identifier is made from it and numbered.
    bool fold_ascii = false;
};

// `base` (or "section" when empty) if unused, else base + separator + n with the smallest
// n from the stored next suffix on that is unused. The result is registered.
SmallString unique_identifier(HeadingIdRegistry& registry, std::string_view base, char32_t separator);

// Marks `identifier` as used, so that generated identifiers avoid it; one already used stays once.
void register_identifier(HeadingIdRegistry& registry, std::string_view identifier);

// GFM style: the slug of the text, numbered "-1", "-2", ... by how often it was handed out
// before, where a numbered form already used is skipped for the next number (an empty slug stays
// empty and is not recorded). Otherwise unique_identifier of the text's make_auto_identifier
// with "-". Either way the result is recorded as used.
SmallString heading_identifier(HeadingIdRegistry& registry, bool gfm_style, std::string_view text);

// The identifier a heading gets: the explicit one when given (registered, so that generated
// ones step around it), else one generated from the heading's plain text (folded to ASCII first
// when the registry says so); with style None the explicit identifier, empty or not, is returned
// and nothing is registered.
SmallString assign_heading_identifier(HeadingIdRegistry& registry, std::string_view explicit_identifier,
                                      const Inlines& content);

}  // namespace varne
