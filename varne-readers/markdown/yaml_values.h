// YAML values as document metadata: mappings and sequences keep their shape, plain scalars are
// typed (empty, boolean, number or text), numbers get one canonical text, and every remaining
// text is read again as Markdown: inline content in general, a document of its own for a block
// scalar that ends with a line feed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varne-core/ast.h"
#include "varne-core/error.h"
#include "varne-core/options.h"
#include "varne-readers/markdown/inline_phase.h"
#include "varne-readers/markdown/yaml_metadata.h"

namespace varne {

// Converts a parsed value; never fails. Mapping keys are sorted by their bytes and, of equal
// keys, the last one written wins. Texts go through `phase` with the options' extensions and
// `options.markdown_family`.
MetaValue yaml_to_meta_value(YamlValue value, const ReaderOptions& options, const InlinePhase& phase);

// The metadata of a block's top-level entries, converted in source order; of equal keys the last
// one written wins.
Metadata yaml_entries_to_metadata(std::vector<YamlEntry> entries, const ReaderOptions& options,
                                  const InlinePhase& phase);

// The canonical text of a plain scalar that is a number (prefixed integer "0x"/"0o", decimal
// integer or decimal fraction), or nothing when it is none.
std::optional<std::string> yaml_number_text(std::string_view text);

// The canonical text of a decimal number given by its sign, its digits before and after the
// point and a power-of-ten exponent: "1.5", "0.5", "5.0e-2", "1000", "1.0e19", "0".
std::string format_yaml_number(bool negative, std::string_view integer_digits,
                               std::string_view fraction_digits, std::int64_t exponent);
// Digits without leading or trailing zeros and the position of the decimal point among them,
// written positionally ("12.5", "0.5", "1200") or as d.ddd "e" exponent ("1.25e1", "5.0e-2").
std::string format_digits_positional(std::string_view digits, std::int64_t point);
std::string format_digits_scientific(std::string_view digits, std::int64_t point);

// The YAML metadata block at the start of a prepared text: a line "---", then the lines up to
// the first line "---" or "..." (trailing white space ignored on both). Nothing when the text
// has no such block or the block does not look like metadata; the error "could not parse YAML
// metadata block" when it looks like metadata but does not parse.
struct YamlFrontMatter {
    Metadata meta;
    std::string_view rest;  // the text after the closing line's LF, a view into the input
};
Result<std::optional<YamlFrontMatter>> take_yaml_metadata_block(std::string_view text,
                                                                const ReaderOptions& options,
                                                                const InlinePhase& phase);

}  // namespace varne
