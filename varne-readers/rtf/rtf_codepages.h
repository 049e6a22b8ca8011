// Single-byte Windows code pages for the bytes of RTF text (\'hh escapes and raw 8-bit input).
#pragma once

#include <cstdint>

namespace varne {

// The table of a code page's upper half, or null for a page without one (multi-byte pages
// among them).
const char16_t* rtf_code_page_table(std::int32_t code_page) noexcept;

// The code page of a font character set (\fcharset): 0 for the document's own page (the
// default set 1); -1 for a set without a single-byte table here (symbol, OEM and the multi-byte
// East Asian sets), read as Windows-1252.
std::int32_t rtf_charset_code_page(std::int32_t charset) noexcept;

// The character of a byte under a table (Windows-1252 when null).
char32_t rtf_decode_byte(const char16_t* table, std::uint8_t byte) noexcept;

}  // namespace varne
