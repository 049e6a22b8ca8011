// Strict Base64 decoding of the helper's settings text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

// The bytes of a padded standard Base64 text (alphabet A-Z a-z 0-9 + /, "=" padding). Any other
// character, line breaks and spaces included, a length that is not a multiple of four, or "="
// anywhere but in the last two places gives none. The empty text gives no bytes.
std::optional<std::string> decodeBase64(std::string_view text);

}  // namespace ostrel
