/*
 * Turns the bytes of RTF text into characters in three steps: a font's charset number gives a code
 * page number, that number finds a table of 128 characters, and a byte from 0x80 up indexes the
 * table. A failed lookup gives null, which can be passed on as it is, because decoding then falls
 * back to Windows-1252.
 */
#include "varne-readers/rtf/rtf_codepages.h"

#include <cstddef>

namespace varne {

namespace {

struct CodePageTable {
    std::int32_t code_page;
    char16_t upper_half[128];
};

constexpr CodePageTable kCodePages[] = {
#include "varne-readers/rtf/rtf_codepages.inc"
};

constexpr std::size_t kWindows1252Index = [] {
    std::size_t k = 0;
    while (kCodePages[k].code_page != 1252) ++k;  // a page missing from the table fails to compile
    return k;
}();
constexpr const char16_t* kWindows1252 = kCodePages[kWindows1252Index].upper_half;

}  // namespace

const char16_t* rtf_code_page_table(std::int32_t code_page) noexcept {
    for (const CodePageTable& t : kCodePages)
        if (t.code_page == code_page) return t.upper_half;
    return nullptr;
}

std::int32_t rtf_charset_code_page(std::int32_t charset) noexcept {
    switch (charset) {
    case 0: return 1252;
    case 1: return 0;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    default: return -1;
    }
}

char32_t rtf_decode_byte(const char16_t* table, std::uint8_t byte) noexcept {
    if (byte < 0x80) return byte;
    if (table == nullptr) table = kWindows1252;
    // The table starts at 0x80, so byte 0x93 reads entry 0x13.
    return table[byte - 0x80];
}

}  // namespace varne
