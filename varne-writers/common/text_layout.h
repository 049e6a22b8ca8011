// Running-text layout shared by every text writer: display widths, the pieces a writer turns its
// inlines into, and the greedy filler that places those pieces on lines no wider than a given
// number of display columns.
//
// A writer builds a list of FillPiece (words, breakable spaces, source line ends, hard breaks)
// and hands it to fill_pieces with a LineSink over its output text. The filler never breaks or
// hyphenates a word and adds nothing of its own except single spaces and line feeds. All widths
// and columns are display columns (display_width), never bytes or characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "varne-core/node_list.h"
#include "varne-core/options.h"
#include "varne-core/small_string.h"

namespace varne {

// --- Display width ---

// Columns a text takes: 0 for C0 and C1 controls (so tab and line feed count 0) and for the
// combining and invisible ranges, 2 for the East Asian wide and full-width ranges, 1 for every
// other character. Ill-formed UTF-8 counts one column per bad byte. Does not allocate.
//
// This fixed table is the one text layout must use everywhere; unicode::display_width follows a
// different (library) table and is not interchangeable with it.
std::size_t display_width(std::string_view text);

// The width of one code point under the same table.
unsigned display_width_of(char32_t code_point) noexcept;

// --- Pieces ---

// One element of running text to be filled.
//
// A word is never broken; spaces inside it are not break points, and line feeds inside it (a
// nested rendering passed through as one unit) are kept, the following lines receiving the
// sink's prefix. Adjacent words with no other piece between them form a word group, placed as
// one unit. A word's text is either owned or borrowed from storage that outlives every use of
// the piece (string literals, usually: a writer's hard-break marker, "[", "](").
//
// A paragraph holds a piece for every word and every space, so a piece is kept to 16 bytes: a
// word's text is a SmallString (a short one in place, a borrowed one as a view, which copies of
// the piece keep), and the other kinds are views of nothing at one of three marks of their own.
class FillPiece {
public:
    enum class Kind : std::uint8_t {
        Word = 0,
        Space = 1,      // a breakable space
        SoftBreak = 2,  // a source line end: a space, or a hard break when soft breaks are preserved
        LineBreak = 3,  // a hard line break
    };

    static FillPiece word(std::string_view text) { return FillPiece(SmallString(text)); }
    // Borrows the text; it must outlive the piece and every copy of it.
    static FillPiece fixed_word(std::string_view text) noexcept { return FillPiece(SmallString::viewing(text)); }
    static FillPiece space() noexcept { return mark(Kind::Space); }
    static FillPiece soft_break() noexcept { return mark(Kind::SoftBreak); }
    static FillPiece line_break() noexcept { return mark(Kind::LineBreak); }

    FillPiece(const FillPiece& other) : text_(copy_of(other.text_)) {}
    FillPiece(FillPiece&& other) noexcept = default;
    FillPiece& operator=(const FillPiece& other) {
        if (this != &other) text_ = copy_of(other.text_);
        return *this;
    }
    FillPiece& operator=(FillPiece&& other) noexcept = default;
    ~FillPiece() = default;

    Kind kind() const noexcept {
        if (!text_.is_view()) return Kind::Word;
        const char* p = text_.data();
        if (p == kMarks + 1) return Kind::Space;
        if (p == kMarks + 2) return Kind::SoftBreak;
        if (p == kMarks + 3) return Kind::LineBreak;
        return Kind::Word;
    }
    bool is_word() const noexcept { return kind() == Kind::Word; }
    bool is_space() const noexcept { return kind() == Kind::Space; }
    bool is_soft_break() const noexcept { return kind() == Kind::SoftBreak; }
    bool is_line_break() const noexcept { return kind() == Kind::LineBreak; }

    // The word's text; empty for the other kinds.
    std::string_view text() const noexcept { return text_.view(); }

    // Appends to a word's text (a borrowed text is copied first). Does nothing to other kinds.
    void append(std::string_view more);

    friend bool operator==(const FillPiece& a, const FillPiece& b) noexcept {
        return a.kind() == b.kind() && a.text() == b.text();
    }

private:
    explicit FillPiece(SmallString text) noexcept : text_(std::move(text)) {}
    static FillPiece mark(Kind kind) noexcept {
        return FillPiece(SmallString::viewing(std::string_view(kMarks + static_cast<int>(kind), 0)));
    }
    // A copy of a borrowed text borrows it too (a writer may recognise its marker by address).
    static SmallString copy_of(const SmallString& text) {
        return text.is_view() ? SmallString::viewing(text.view()) : text;
    }

    static const char kMarks[4];  // the addresses of the kinds other than Word

    SmallString text_;
};

static_assert(sizeof(FillPiece) == 16);

// A piece holds no pointer into itself: a long list of them grows by moving its pages, never
// standing in two copies.
template <>
struct moves_by_bytes<FillPiece> : std::true_type {};

using FillPieces = NodeList<FillPiece>;

// A half-open range [start, end) of piece indices placed as one unit, the spaces inside it
// included. A span list is sorted by start and its spans do not overlap; an empty span, one that
// starts before the filler reaches it, or one that reaches past the last piece is ignored.
struct UnbreakableSpan {
    std::size_t start = 0;
    std::size_t end = 0;

    bool operator==(const UnbreakableSpan&) const = default;
};

// --- Line sinks ---

// The writing end of a fill. The caller owns the output text and creates the sink with both
// flags set: the first line never receives the prefix, because the caller has already written
// that line's opening (a list marker, a note label) or wants none.
//
// Line feeds are queued and written only in front of the next non-empty text, so an empty line
// receives no prefix (no trailing blanks) and line feeds still queued when a fill ends are never
// written.
struct LineSink {
    explicit LineSink(std::string& out, std::string prefix_text = {})
        : prefix(std::move(prefix_text)), output(out) {}

    std::string prefix;                  // written at the start of every line but the first
    std::uint64_t pending_newlines = 0;  // queued, not yet written
    std::string& output;
    bool at_line_start = true;  // nothing written on the current line yet
    bool skip_prefix = true;    // the current line must not receive the prefix
};

// Writes one piece of a line: the queued line feeds, the prefix when at a line start that takes
// it, then the text. An empty text writes nothing, not even the queued line feeds.
void write_sink_text(LineSink& sink, std::string_view text);

// Writes a text that may hold line feeds: each line feed is queued (and the prefix switched on
// for the line after it) and the parts between them go through write_sink_text.
void write_sink_lines(LineSink& sink, std::string_view text);

// --- Filling ---

// The width under which no automatic break ever happens.
inline constexpr std::uint64_t kUnlimitedWidth = std::numeric_limits<std::uint64_t>::max();

// Width and soft-break handling of a fill, derived from the writer's wrap mode:
//   Auto     -> columns (1 when columns is 0), soft breaks act as spaces;
//   None     -> unlimited, soft breaks act as spaces;
//   Preserve -> unlimited, soft breaks act as hard breaks.
// `columns` is the writer's width (72 when unset) less whatever indentation the caller adds.
struct FillSettings {
    std::uint64_t width = kUnlimitedWidth;
    bool preserve_soft_breaks = false;

    bool operator==(const FillSettings&) const = default;
};
FillSettings fill_settings(std::uint64_t columns, WrapMode wrap) noexcept;

// What measure_word_group reports about a word group.
struct WordGroupMeasure {
    std::uint64_t first_line_width = 0;  // before the group's first line feed (all of it if none)
    bool has_newline = false;
    std::uint64_t last_line_width = 0;  // after its last line feed (0 when it ends with one)

    bool operator==(const WordGroupMeasure&) const = default;
};

// Measures a group of words whose display widths sum to `total_width`. Without a line feed in
// any word the result is (total_width, false, total_width).
WordGroupMeasure measure_word_group(std::span<const FillPiece> words, std::uint64_t total_width);

// Fills the pieces into the sink, greedily, at most `width` columns per line (a word group wider
// than that overflows on a line of its own). Columns count from the first character after the
// prefix: a caller that wants lines of at most w columns behind a prefix of width p passes w - p.
//
// `start_column` is the column the first line starts at (text already written on it by the
// caller). `continues_line` says that the caller has begun the first line even at column 0, so a
// leading space is written and a leading hard break ends that line. Only the CommonMark writer
// passes `spans`; everyone else passes an empty list.
void fill_pieces(LineSink& sink, std::span<const FillPiece> pieces, std::uint64_t width,
                 std::uint64_t start_column, bool preserve_soft_breaks, bool continues_line,
                 std::span<const UnbreakableSpan> spans);

// fill_pieces without spans, for pieces made a few at a time: they are placed whenever a good
// number of them ends with a piece that is not a word (so that no word group is cut), and only
// the pieces not yet placed are held. The sink must outlive the fill; finish() places the rest.
class StreamingFill {
public:
    StreamingFill(LineSink& sink, std::uint64_t width, std::uint64_t start_column, bool preserve_soft_breaks,
                  bool continues_line) noexcept
        : sink_(sink),
          width_(width),
          column_(start_column),
          line_empty_(start_column == 0 && !continues_line),
          preserve_soft_breaks_(preserve_soft_breaks) {}

    void push_back(FillPiece piece) {
        const bool word = piece.is_word();
        held_.push_back(std::move(piece));
        if (!word && held_.size() >= kHeldPieces) place_held();
    }
    void finish() { place_held(); }

private:
    static constexpr std::size_t kHeldPieces = 4096;
    void place_held();

    LineSink& sink_;
    FillPieces held_;
    std::uint64_t width_;
    std::uint64_t column_;
    bool line_empty_;
    bool pending_space_ = false;
    bool preserve_soft_breaks_;
};

// fill_pieces into a fresh text with an empty prefix, from column 0, with the width and
// soft-break handling of the wrap mode (see fill_settings).
std::string fill_to_string(std::span<const FillPiece> pieces, std::uint64_t columns, WrapMode wrap);

// Lines being built; no line holds a line feed.
struct LineList {
    std::vector<std::string> lines;  // finished lines in order
    std::string current;             // the line being built
};

// Appends the text before its first line feed to the current line; every line feed finishes the
// current line and starts a new one with the text after it.
void append_to_line_list(LineList& list, std::string_view text);

// The per-cell filling of simple and multiline tables: the fill_pieces rules with no prefix, from
// column 0, soft breaks always acting as spaces and no spans, into separate lines. Trailing empty
// lines are dropped; the result always has at least one line (an empty list gives one empty
// line).
std::vector<std::string> fill_pieces_to_lines(std::span<const FillPiece> pieces, std::uint64_t width);

}  // namespace varne
