// Standard base64 (RFC 4648, with padding): plain, wrapped at 76 columns, and a decoder that
// skips white space.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "varne-core/media_bag.h"

namespace varne {

// The encoding without line breaks; empty input gives the empty text.
std::string base64_encode(std::string_view bytes);

// The encoding cut into lines of 76 characters, each (the last one too) ended by a line feed;
// empty input gives the empty text.
std::string base64_encode_wrapped(std::string_view bytes);

// The bytes of a padded encoding. Tab, line feed, form feed, carriage return and space are
// skipped wherever they stand; what remains must be whole groups of four, with "=" only at the
// end of the last group. Leftover bits of a padded group are ignored. Nothing for anything else.
std::optional<Bytes> base64_decode(std::string_view text);

}  // namespace varne
