/*
 * Moves a cursor over one line, keeping its byte offset and visual column in step through
 * next_column. Measuring and scanning leave the offset and column alone, while the advance
 * functions change both together. The three advances differ in how they stop: at a column target,
 * before a column limit, or after a byte count.
 */
#include "varne-readers/commonmark/line_cursor.h"

namespace varne {

namespace {

bool is_continuation_byte(char c) noexcept {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::uint64_t measure_indent(LineCursor& cursor) {
    // Counts from the current column because a tab's width depends on it: at column 2 a tab
    // reaches 4 and adds 2.
    std::uint64_t column = cursor.column;
    for (std::size_t i = cursor.offset; i < cursor.text.size(); ++i) {
        char c = cursor.text[i];
        if (c != ' ' && c != '\t') break;
        column = next_column(column, c);
    }
    cursor.indent = column - cursor.column;
    return cursor.indent;
}

void advance_columns(LineCursor& cursor, std::uint64_t n) {
    const std::uint64_t target = cursor.column + n;
    // With column 0 and n = 2, a tab takes the column to 4, so callers may find it past the
    // target.
    while (cursor.column < target && cursor.offset < cursor.text.size()) {
        char c = cursor.text[cursor.offset];
        if (c != ' ' && c != '\t') break;
        cursor.column = next_column(cursor.column, c);
        ++cursor.offset;
    }
}

void advance_columns_within(LineCursor& cursor, std::uint64_t limit) {
    while (cursor.offset < cursor.text.size()) {
        char c = cursor.text[cursor.offset];
        if (c != ' ' && c != '\t') break;
        std::uint64_t next = next_column(cursor.column, c);
        // With limit 2, a space then a tab stops at column 1, as the tab would reach 4.
        if (next > limit) break;
        cursor.column = next;
        ++cursor.offset;
    }
}

void advance_cursor_bytes(LineCursor& cursor, std::uint64_t n) {
    while (n > 0 && cursor.offset < cursor.text.size()) {
        cursor.column = next_column(cursor.column, cursor.text[cursor.offset]);
        ++cursor.offset;
        --n;
    }
}

std::string_view rest_of_line(const LineCursor& cursor) {
    if (cursor.offset >= cursor.text.size()) return {};
    if (is_continuation_byte(cursor.text[cursor.offset])) return {};
    return cursor.text.substr(cursor.offset);
}

std::optional<std::uint32_t> scan_setext_underline(const LineCursor& cursor) {
    std::string_view text = cursor.text;
    std::size_t i = cursor.offset;
    while (i < text.size() && text[i] == ' ') ++i;
    // Only spaces were skipped, so a tab before the marker fails here.
    if (i >= text.size() || (text[i] != '=' && text[i] != '-')) return std::nullopt;
    const char marker = text[i];
    while (i < text.size() && text[i] == marker) ++i;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    // Anything left over, as in "== x" or "==-", means this is no underline.
    if (i != text.size()) return std::nullopt;
    return marker == '=' ? 1u : 2u;
}

bool is_blank_text(std::string_view text) noexcept {
    for (char c : text)
        if (c != ' ' && c != '\t') return false;
    return true;
}

}  // namespace varne
