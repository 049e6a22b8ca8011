// The cursor the block parser reads each line with: a byte offset for slicing and a visual column
// (tab stops every 4 columns) for measuring indentation.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace varne {

struct LineCursor {
    std::string_view text;     // the line, without its LF
    std::uint64_t offset = 0;  // byte position in text
    std::uint64_t column = 0;  // visual column of offset
    std::uint64_t indent = 0;  // the last indentation measured by measure_indent

    LineCursor() = default;
    explicit LineCursor(std::string_view line) : text(line) {}
};

// The column after `c` at `column`: a tab moves to the next multiple of 4, any other byte by one.
constexpr std::uint64_t next_column(std::uint64_t column, char c) noexcept {
    return c == '\t' ? (column / 4) * 4 + 4 : column + 1;
}

// Columns of spaces and tabs from the offset to the first other character; stored in `indent`.
// The cursor does not move.
std::uint64_t measure_indent(LineCursor& cursor);

// Consumes spaces and tabs until the column has grown by at least n; a tab that crosses the
// target is consumed whole. Stops early at any other character.
void advance_columns(LineCursor& cursor, std::uint64_t n);

// Consumes spaces and tabs while the column stays within `limit`: a tab that would carry the
// column past it is left in place (the rule of code-block continuation lines).
void advance_columns_within(LineCursor& cursor, std::uint64_t limit);

// Consumes n bytes (fewer at the end of the line), moving the column for each.
void advance_cursor_bytes(LineCursor& cursor, std::uint64_t n);

// Moves the cursor to the end of the line in constant time. The column grows by the bytes
// passed; nothing measures columns past the end of a line, so tabs there need no care.
inline void skip_to_end(LineCursor& cursor) noexcept {
    if (cursor.offset < cursor.text.size()) {
        cursor.column += cursor.text.size() - cursor.offset;
        cursor.offset = cursor.text.size();
    }
}

// The text from the offset to the end; empty when the offset is not on a character boundary.
std::string_view rest_of_line(const LineCursor& cursor);

// A setext underline from the offset (after spaces): a run of "=" (level 1) or "-" (level 2)
// followed only by spaces and tabs. The cursor does not move; the indentation limit is the
// caller's.
std::optional<std::uint32_t> scan_setext_underline(const LineCursor& cursor);

// True when the text is empty or holds only spaces and tabs.
bool is_blank_text(std::string_view text) noexcept;

}  // namespace varne
