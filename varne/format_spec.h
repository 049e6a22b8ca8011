// Format specifications: a base format name followed by "+name" / "-name" extension modifiers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "varne-core/error.h"
#include "varne-core/extensions.h"

namespace varne {

struct FormatSpec {
    std::string name;  // the base name exactly as written
    Extensions extensions;

    bool operator==(const FormatSpec&) const = default;
};

// Parse a specification starting from the output (resp. input) default set of its base name.
// Fails with UnknownExtension or ExtensionNotSupported at the first bad modifier. A base name
// that names no format is not an error here; the registry lookup reports it.
Result<FormatSpec> parse_output_format_spec(std::string_view spec);
Result<FormatSpec> parse_input_format_spec(std::string_view spec);

// The default set of a base name for output; empty for unlisted names.
Extensions default_extensions_for(std::string_view name) noexcept;
// The default set of a base name for input: a few Markdown-family names read with more
// extensions than they write; every other name uses its output default.
Extensions default_input_extensions_for(std::string_view name) noexcept;
// The extensions a base name accepts in modifiers, or nothing when it accepts any named one.
std::optional<Extensions> supported_extensions_for(std::string_view name) noexcept;

}  // namespace varne
