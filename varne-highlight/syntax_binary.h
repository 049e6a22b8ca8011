// The compiled form of a syntax definition: the build reads each definition's XML once and stores
// the resulting SyntaxDefinition in this compact byte form, which the library turns back into
// the definition without parsing any XML.
//
// Layout: the four bytes "VSD1", then the definition's fields in declaration order. Integers are
// LEB128 (signed ones zig-zag encoded), strings a length and their bytes, lists and maps a count
// and their entries, an optional value a presence byte and the value. The engine's caches are not
// stored: a decoded definition has them empty, like a freshly parsed one.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "varne-highlight/syntax_definition.h"

namespace varne {

// The stored definitions compile to far less than this; the build refuses a larger one, and a
// damaged stream stops inflating here.
inline constexpr std::size_t kMaxCompiledDefinitionBytes = std::size_t{16} << 20;

std::string encode_syntax_definition(const SyntaxDefinition& definition);

// Nothing when `bytes` is not a complete encoding (wrong mark, cut short, a count past the end,
// rules nested deeper than any definition nests them, or bytes left over).
std::optional<SyntaxDefinition> decode_syntax_definition(std::string_view bytes);

// A raw DEFLATE stream inflated in full; nothing when it is damaged or truncated, or when it
// would inflate past `limit` bytes.
std::optional<std::string> inflate_raw(std::string_view compressed, std::size_t limit);

}  // namespace varne
