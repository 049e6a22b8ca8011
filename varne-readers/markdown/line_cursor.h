// The cursor the block parser reads each line with: a byte offset for slicing and a visual column
// (tab stops every 4 columns) for measuring indentation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varne-core/large_pages.h"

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
inline std::uint64_t measure_indent(LineCursor& cursor) {
    std::uint64_t column = cursor.column;
    for (std::size_t i = cursor.offset; i < cursor.text.size(); ++i) {
        const char c = cursor.text[i];
        if (c != ' ' && c != '\t') break;
        column = next_column(column, c);
    }
    cursor.indent = column - cursor.column;
    return cursor.indent;
}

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
[[gnu::always_inline]] inline std::string_view rest_of_line(const LineCursor& cursor) {
    if (cursor.offset >= cursor.text.size()) return {};
    if ((static_cast<unsigned char>(cursor.text[cursor.offset]) & 0xC0) == 0x80) return {};
    return cursor.text.substr(cursor.offset);
}

// A setext underline from the offset (after spaces): a run of "=" (level 1) or "-" (level 2)
// followed only by spaces and tabs. The cursor does not move; the indentation limit is the
// caller's.
std::optional<std::uint32_t> scan_setext_underline(const LineCursor& cursor);

// True when the text is empty or holds only spaces and tabs.
inline bool is_blank_text(std::string_view text) noexcept {
    for (const char c : text)
        if (c != ' ' && c != '\t') return false;
    return true;
}

// One line of a source text as it is written: the bytes before its line end (LF, CR LF or a lone
// CR) and the position after that end. `needs_expansion` tells that the line holds a tab or a
// U+0000, which expand_source_line rewrites.
struct SourceLine {
    std::string_view raw;
    std::size_t next = 0;
    bool needs_expansion = false;
};

// The line starting at `pos` (which must be below text.size()).
SourceLine next_source_line(std::string_view text, std::size_t pos) noexcept;

// Appends the line with each tab expanded to the next multiple of 4 columns (columns count
// characters, not continuation bytes) and each U+0000 replaced by U+FFFD, as CommonMark asks: a
// NUL must not reach the output.
void expand_source_line(std::string_view raw, std::string& out);

// The lines of a text, each without its line end and expanded as expand_source_line does, with
// no empty line after a final line end. A line that needs no expansion is a view of the text; the
// few that do are written to chunks this object owns, so a view lives as long as both the text
// and the object. Reading a text with a tab on every line thus costs one more copy of those lines
// only, never a copy of the whole text.
class SourceLines {
public:
    explicit SourceLines(std::string_view text);
    SourceLines(const SourceLines&) = delete;
    SourceLines& operator=(const SourceLines&) = delete;

    using Lines = std::vector<std::string_view, LargePageAllocator<std::string_view>>;
    const Lines& lines() const noexcept { return lines_; }

private:
    std::string_view keep(std::string_view expanded);

    Lines lines_;  // one entry per line of a long input: huge pages
    std::vector<std::unique_ptr<char[]>> chunks_;
    std::size_t chunk_free_ = 0;
    char* chunk_next_ = nullptr;
};

}  // namespace varne
