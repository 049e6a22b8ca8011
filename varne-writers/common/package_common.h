// Services the package writers (DOCX, ODT, EPUB) share: metadata values as plain text, the file
// extension of a stored media file, the number syntax of size attributes and timestamps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "varne-core/ast.h"

namespace varne {

// A metadata value as plain text: maps empty, list items joined by "; ", Booleans "true" or
// "false", texts as they are, inlines flattened, and a block list holding exactly one plain or
// paragraph block flattened (any other block list empty).
std::string meta_value_text(const MetaValue& value);

// The file extension under which media of a MIME type is stored inside a package: the extension
// the type names (extension_for_mime), lower-cased, when it is 1 to 10 ASCII letters and digits;
// "bin" otherwise. The MIME type comes from the document (a data URI), so nothing it holds may
// reach an entry name or an attribute unchecked.
std::string package_media_extension(std::string_view mime_type);

// A decimal floating-point number after white space is trimmed: an optional sign, digits with an
// optional fraction ("5." and ".5" too), an optional exponent, or the words inf, infinity and
// nan (any ASCII case). Nothing for anything else.
std::optional<double> parse_float_text(std::string_view text);

// A time in seconds since 1970-01-01 UTC as a W3C date-time: "YYYY-MM-DDThh:mm:ssZ", the year
// padded to four digits (more when larger, a minus sign before years before 1).
std::string w3cdtf_time_text(std::int64_t seconds);

}  // namespace varne
