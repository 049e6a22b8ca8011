#include "varne-readers/markdown/line_cursor.h"
#include "varne-core/ascii.h"

#include <algorithm>
#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace varne {

namespace {

}  // namespace

void advance_columns(LineCursor& cursor, std::uint64_t n) {
    const std::uint64_t target = cursor.column + n;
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

std::optional<std::uint32_t> scan_setext_underline(const LineCursor& cursor) {
    std::string_view text = cursor.text;
    std::size_t i = cursor.offset;
    while (i < text.size() && text[i] == ' ') ++i;
    if (i >= text.size() || (text[i] != '=' && text[i] != '-')) return std::nullopt;
    const char marker = text[i];
    while (i < text.size() && text[i] == marker) ++i;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i != text.size()) return std::nullopt;
    return marker == '=' ? 1u : 2u;
}

namespace {

// The first position from `i` of a byte below 0x0E (LF, CR, TAB, NUL and a few rare controls),
// or the end. Sixteen or eight bytes are tested at a time; of several bytes a word flags, the
// first is always a true match.
std::size_t find_low_byte(const char* p, std::size_t n, std::size_t i) noexcept {
#if defined(__SSE2__)
    // Sixteen bytes at a time: a byte is below 0x0E when its minimum with 0x0D is itself.
    const __m128i limit = _mm_set1_epi8(0x0D);
    while (i + 16 <= n) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(bytes, limit), bytes));
        if (mask != 0) return i + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
        i += 16;
    }
#endif
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    while (i + 8 <= n) {
        std::uint64_t word;
        std::memcpy(&word, p + i, 8);
        const std::uint64_t hits = (word - kOnes * 0x0E) & ~word & kHighs;
        if (hits != 0) {
            if constexpr (std::endian::native == std::endian::little)
                return i + static_cast<std::size_t>(std::countr_zero(hits) >> 3);
            break;  // find the byte below
        }
        i += 8;
    }
    while (i < n && static_cast<unsigned char>(p[i]) >= 0x0E) ++i;
    return i;
}

}  // namespace

namespace {

// next_source_line, inlined into the loop over a whole text.
[[gnu::always_inline]] inline SourceLine scan_source_line(std::string_view text, std::size_t pos) noexcept {
    const char* p = text.data();
    const std::size_t n = text.size();
    SourceLine line;
    std::size_t i = pos;
    for (;;) {
        i = find_low_byte(p, n, i);
        if (i >= n) {
            line.raw = text.substr(pos);
            line.next = n;
            return line;
        }
        const char c = p[i];
        if (c == '\n' || c == '\r') {
            line.raw = text.substr(pos, i - pos);
            line.next = i + 1;
            if (c == '\r' && line.next < n && p[line.next] == '\n') ++line.next;
            return line;
        }
        if (c == '\t' || c == '\0') line.needs_expansion = true;
        ++i;
    }
}

// The line feeds and carriage returns of the text: at least the number of its lines less one.
std::size_t count_line_ends(std::string_view text) noexcept {
    const char* const p = text.data();
    const std::size_t n = text.size();
    std::size_t ends = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    // Each byte lane counts its hits (a hit is -1) over at most 255 blocks, then the lanes are
    // summed.
    const __m128i line_feed = _mm_set1_epi8('\n');
    const __m128i carriage_return = _mm_set1_epi8('\r');
    while (i + 16 <= n) {
        __m128i lanes = _mm_setzero_si128();
        for (int blocks = 0; blocks < 255 && i + 16 <= n; ++blocks, i += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            lanes = _mm_sub_epi8(lanes, _mm_or_si128(_mm_cmpeq_epi8(bytes, line_feed),
                                                     _mm_cmpeq_epi8(bytes, carriage_return)));
        }
        const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
        ends += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
                static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    }
#endif
    for (; i < n; ++i) ends += static_cast<std::size_t>(p[i] == '\n' || p[i] == '\r');
    return ends;
}

}  // namespace

SourceLine next_source_line(std::string_view text, std::size_t pos) noexcept { return scan_source_line(text, pos); }

void expand_source_line(std::string_view raw, std::string& out) {
    std::uint64_t column = 0;
    for (char c : raw) {
        if (c == '\t') {
            const std::uint64_t width = 4 - column % 4;
            out.append(width, ' ');
            column += width;
        } else if (c == '\0') {
            out += "\xEF\xBF\xBD";
            ++column;
        } else {
            out.push_back(c);
            if (!is_continuation_byte(c)) ++column;
        }
    }
}

SourceLines::SourceLines(std::string_view text) {
    // Room for every line at once: growing the index step by step would leave each smaller
    // block behind, kept for the next conversion and resident all through this one.
    lines_.reserve(count_line_ends(text) + 1);
    std::string scratch;
    for (std::size_t pos = 0; pos < text.size();) {
        const SourceLine line = scan_source_line(text, pos);
        pos = line.next;
        if (!line.needs_expansion) {
            lines_.push_back(line.raw);
            continue;
        }
        scratch.clear();
        expand_source_line(line.raw, scratch);
        lines_.push_back(keep(scratch));
    }
}

std::string_view SourceLines::keep(std::string_view expanded) {
    if (expanded.empty()) return {};
    if (chunk_free_ < expanded.size()) {
        constexpr std::size_t kChunk = 64 * 1024;
        const std::size_t size = std::max(kChunk, expanded.size());
        chunks_.push_back(std::make_unique_for_overwrite<char[]>(size));
        chunk_next_ = chunks_.back().get();
        chunk_free_ = size;
    }
    char* at = chunk_next_;
    std::memcpy(at, expanded.data(), expanded.size());
    chunk_next_ += expanded.size();
    chunk_free_ -= expanded.size();
    return {at, expanded.size()};
}

}  // namespace varne
