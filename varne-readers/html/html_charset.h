// The character encoding an HTML page declares, for pages that are not UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varne {

// The page converted to UTF-8 from the single-byte encoding that it declares in a "meta"
// element near its start ("charset", or "http-equiv" Content-Type with a charset): Latin-1,
// ASCII and windows-1252 (all read as windows-1252, as browsers do) and the other Windows code
// pages. None when it declares no such encoding.
std::optional<std::string> decode_declared_html_charset(std::string_view page);

}  // namespace varne
