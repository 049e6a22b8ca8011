/*
 * Measures text in display columns and fills pieces (words, spaces and breaks) into lines of a
 * given width. A Filler gathers adjacent words into a group, and places it when a space, a break,
 * a span or the end of the input arrives; only then is it decided whether the pending space
 * becomes a space or a line feed. Its output goes through a target, either a LineSink, which adds
 * line prefixes, or a LineList. StreamingFill uses the same Filler in portions, carrying the line
 * position from one to the next.
 */
#include "varne-writers/common/text_layout.h"

#include <algorithm>

#include "varne-core/unicode.h"
#include "varne-core/work_meter.h"

namespace varne {

namespace {

// Both ends are inclusive. The tables must stay ascending and free of overlaps, since in_ranges
// stops at the first range that begins beyond the character.
struct CodePointRange {
    char32_t first;
    char32_t last;
};

// Combining marks and invisible characters; tested before the wide ranges, so the variation
// selectors and half marks inside the wide blocks count 0.
constexpr CodePointRange kZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x0670, 0x0670}, {0x06D6, 0x06DC}, {0x06DF, 0x06E4}, {0x0E31, 0x0E31}, {0x0E34, 0x0E3A},
    {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F},
    {0xFE20, 0xFE2F},
};

constexpr CodePointRange kDoubleWidth[] = {
    {0x1100, 0x115F},   {0x2329, 0x232A},   {0x2E80, 0x303E},   {0x3041, 0x4DBF},
    {0x4E00, 0xA4CF},   {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},
    {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},
    {0x1B000, 0x1B2FF}, {0x1F200, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x3FFFD},
};

template <std::size_t N>
constexpr bool in_ranges(const CodePointRange (&ranges)[N], char32_t c) noexcept {
    for (const auto& r : ranges) {
        if (c < r.first) return false;  // the ranges are ascending
        if (c <= r.last) return true;
    }
    return false;
}

// Column sums never wrap: a width near the top of the range stays there.
constexpr std::uint64_t add_columns(std::uint64_t a, std::uint64_t b) noexcept {
    // The test subtracts instead of adding, so it cannot overflow itself while a is at most
    // kUnlimitedWidth.
    return b > kUnlimitedWidth - a ? kUnlimitedWidth : a + b;
}

// Width of the text before its first line feed and after its last one.
std::uint64_t width_before_first_newline(std::string_view text) {
    return display_width(text.substr(0, text.find('\n')));
}
std::uint64_t width_after_last_newline(std::string_view text) {
    const auto pos = text.rfind('\n');
    return display_width(pos == std::string_view::npos ? text : text.substr(pos + 1));
}

// Where a fill writes: a LineSink or a LineList.
struct SinkTarget {
    LineSink& sink;

    void write(std::string_view text) { write_sink_text(sink, text); }
    void write_lines(std::string_view text) { write_sink_lines(sink, text); }
    // The line feed is only counted here and is written with the next text. A break at the end of
    // a fill therefore leaves no output, just a pending count in the sink.
    void queue_newline() {
        ++sink.pending_newlines;
        sink.at_line_start = true;
        sink.skip_prefix = false;
    }
};

struct LineListTarget {
    LineList& list;

    void write(std::string_view text) { list.current.append(text); }
    void write_lines(std::string_view text) { append_to_line_list(list, text); }
    void queue_newline() {
        list.lines.push_back(std::move(list.current));
        // A moved-from string has no specified content, so it is cleared before the next line is
        // built in it.
        list.current.clear();
    }
};

// The state of one fill. The current word group is a run of adjacent word pieces, kept as an
// index range into the piece list, so nothing is copied.
template <class Target>
class Filler {
public:
    // Column 0 alone does not make the line empty: with continues_line, something already stands
    // on it, so a leading space or break still counts.
    Filler(Target target, std::span<const FillPiece> pieces, std::uint64_t width, std::uint64_t start_column,
           bool preserve_soft_breaks, bool continues_line)
        : target_(target),
          pieces_(pieces),
          width_(width),
          preserve_soft_breaks_(preserve_soft_breaks),
          column_(start_column),
          line_empty_(start_column == 0 && !continues_line) {}

    // Where a fill that ended at a piece that is not a word stands, to go on from (the group is
    // then empty).
    struct Position {
        // These three values are all that outlives a portion. Measured words of an unplaced group
        // are not among them, which is why the group has to be empty.
        std::uint64_t column;
        bool line_empty;
        bool pending_space;
    };
    Filler(Target target, std::span<const FillPiece> pieces, std::uint64_t width, bool preserve_soft_breaks,
           const Position& at)
        : Filler(target, pieces, width, 0, preserve_soft_breaks, false) {
        column_ = at.column;
        line_empty_ = at.line_empty;
        pending_space_ = at.pending_space;
    }
    Position position() const noexcept { return {column_, line_empty_, pending_space_}; }

    // Places all pieces in order. The spans must be sorted by start; each one is either placed as
    // a unit or passed over, in which case its pieces are treated singly.
    void run(std::span<const UnbreakableSpan> spans) {
        const std::size_t n = pieces_.size();
        std::size_t next_span = 0;
        std::size_t i = 0;
        while (i < n) {
            // Spans already behind us, or begun before this piece, can no longer be placed.
            while (next_span < spans.size() && (spans[next_span].end <= i || spans[next_span].start < i)) {
                // With spans 2 to 5 and 3 to 6, placing the first moves i to 5; the second began
                // at 3 and is dropped. A span with no pieces is dropped here too, so place_span
                // always moves i forward.
                ++next_span;
            }
            if (next_span < spans.size() && spans[next_span].start == i) {
                const UnbreakableSpan span = spans[next_span++];
                // A span that reaches past the last piece is not placed as a unit; its pieces go
                // through take_piece.
                if (span.end <= n) {
                    place_span(span);
                    i = span.end;
                    continue;
                }
            }
            count_work(1);
            take_piece(i);
            ++i;
        }
        flush_group();
    }

private:
    void take_piece(std::size_t i) {
        const FillPiece& piece = pieces_[i];
        switch (piece.kind()) {
            case FillPiece::Kind::Word:
                // Every other kind of piece, and every span, flushes the group first, so the index
                // range stays contiguous.
                if (group_begin_ == group_end_) group_begin_ = i;
                group_end_ = i + 1;
                group_width_ = add_columns(group_width_, display_width(piece.text()));
                return;
            case FillPiece::Kind::SoftBreak:
                if (preserve_soft_breaks_) {
                    hard_break();
                    return;
                }
                [[fallthrough]];
            case FillPiece::Kind::Space:
                flush_group();
                // A flag, not a count: a run of spaces and soft breaks yields at most one space or
                // line feed.
                pending_space_ = true;
                return;
            case FillPiece::Kind::LineBreak:
                hard_break();
                return;
        }
    }

    void hard_break() {
        flush_group();
        // A break on an empty line adds nothing, so two breaks in a row give one line feed, and a
        // fill never opens with a blank line when it starts on an empty one.
        if (!line_empty_) {
            queue_newline();
            line_empty_ = true;
        }
        pending_space_ = false;
    }

    // Leaves line_empty_ alone: hard_break sets it, while the placing methods write text on the
    // new line at once.
    void queue_newline() {
        target_.queue_newline();
        column_ = 0;
    }

    bool group_empty() const noexcept { return group_begin_ == group_end_; }

    void reset_group() noexcept {
        group_begin_ = group_end_ = 0;
        group_width_ = 0;
    }

    // flush_word_group: places the current group and starts an empty one.
    void flush_group() {
        if (group_empty()) return;  // a space pending before a break or at the end is dropped
        const auto words = pieces_.subspan(group_begin_, group_end_ - group_begin_);
        count_work(words.size());
        const WordGroupMeasure m = measure_word_group(words, group_width_);
        // At the start of a line the pending space is dropped, so no line begins with a space left
        // over from the break.
        if (line_empty_) {
            line_empty_ = false;
        } else if (pending_space_) {
            // The line holds something but has no width so far, for example after a word ending in
            // a line feed. Moving on would gain no room, so the space is written.
            if (column_ == 0) {
                target_.write(" ");
                // With width 10 and column 6, a group 3 wide fits exactly (6 + 1 + 3 = 10) and one
                // 4 wide moves down. Only the group's first line counts. A group wider than the
                // whole line is not split and runs over.
                column_ = 1;
            } else if (add_columns(add_columns(column_, 1), m.first_line_width) > width_) {
                queue_newline();
            } else {
                target_.write(" ");
                column_ = add_columns(column_, 1);
            }
        }
        pending_space_ = false;
        for (const FillPiece& w : words) target_.write_lines(w.text());
        // After a line feed inside the group the old column no longer matters; only what follows
        // the last line feed does.
        column_ = m.has_newline ? m.last_line_width : add_columns(column_, group_width_);
        reset_group();
    }

    // Fills the span's pieces by themselves into a separate string, as if the line were already
    // used up to start_column. Breaks at the end of the span stay pending in the local sink and
    // are lost with it.
    std::string fill_span_text(std::span<const FillPiece> sub, std::uint64_t start_column) const {
        std::string text;
        LineSink sink(text);
        Filler<SinkTarget> inner(SinkTarget{sink}, sub, width_, start_column, preserve_soft_breaks_, false);
        inner.run({});
        return text;
    }

    void place_span(const UnbreakableSpan& span) {
        // Read before the flush, which clears pending_space_. When words touch the span directly,
        // there is no space to break at, and the span is joined to them.
        const bool group_was_empty = group_empty();
        flush_group();
        const auto sub = pieces_.subspan(span.start, span.end - span.start);
        // Filled from column 0 first, to learn how wide its first line is and whether it fits on
        // one line at all.
        std::string text = fill_span_text(sub, 0);
        bool has_newline = text.find('\n') != std::string::npos;

        std::uint64_t start_column = 0;
        if (line_empty_) {
            line_empty_ = false;
        } else {
            if (group_was_empty && pending_space_) {
                // Unlike a word group, a span may move to the next line even from column 0.
                const std::uint64_t first_width = width_before_first_newline(text);
                // With width 20 and column 12, a span 7 wide stays (12 + 7 + 1 = 20), while one 9
                // wide moves to the next line.
                if (add_columns(add_columns(column_, first_width), 1) > width_) {
                    queue_newline();
                } else {
                    target_.write(" ");
                    column_ = add_columns(column_, 1);
                }
            }
            start_column = column_;
        }
        // A span that wraps and starts mid-line is filled again, because its breaks depend on the
        // real start column. One that fits on a single line by itself is kept whole, even if words
        // joined to it push it past the width.
        if (start_column != 0 && has_newline) {
            text = fill_span_text(sub, start_column);
            has_newline = text.find('\n') != std::string::npos;
        }
        target_.write_lines(text);
        column_ = has_newline ? width_after_last_newline(text) : add_columns(start_column, display_width(text));
        pending_space_ = false;
        reset_group();
    }

    Target target_;
    std::span<const FillPiece> pieces_;
    std::uint64_t width_;
    bool preserve_soft_breaks_;
    std::uint64_t column_;
    bool line_empty_;
    bool pending_space_ = false;
    std::size_t group_begin_ = 0;
    std::size_t group_end_ = 0;
    std::uint64_t group_width_ = 0;
};

}  // namespace

unsigned display_width_of(char32_t c) noexcept {
    // Shortcut for the range below the first table entry: control characters take no column,
    // everything else one.
    if (c < 0x300) return (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) ? 0 : 1;
    if (in_ranges(kZeroWidth, c)) return 0;
    if (in_ranges(kDoubleWidth, c)) return 2;
    return 1;
}

// Line feeds count 0, so a text of several lines gives the sum of all of them. Code that needs a
// column has to cut the text at its line feeds first.
std::size_t display_width(std::string_view text) {
    std::size_t total = 0;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            total += (byte >= 0x20 && byte != 0x7F) ? 1 : 0;
            ++i;
            continue;
        }
        const unicode::Decoded d = unicode::decode_utf8(text, i);
        total += display_width_of(d.code_point);
        i += d.length;
    }
    return total;
}

const char FillPiece::kMarks[4] = {};

// On a space or a break this does nothing, since only words carry text.
void FillPiece::append(std::string_view more) {
    if (is_word()) text_.append(more);
}

void write_sink_text(LineSink& sink, std::string_view text) {
    // Returning before the pending line feeds are written is what keeps empty text from ending a
    // line or leaving a bare prefix.
    if (text.empty()) return;
    if (sink.pending_newlines > 0) {
        // Pending line feeds go out in one run ahead of the prefix, so blank lines carry no prefix
        // and no trailing white space.
        sink.output.append(static_cast<std::size_t>(sink.pending_newlines), '\n');
        sink.pending_newlines = 0;
    }
    if (sink.at_line_start && !sink.skip_prefix) sink.output.append(sink.prefix);
    sink.at_line_start = false;
    sink.output.append(text);
}

// Each line feed is queued, not written. With the prefix "> ", "a\n\nb" becomes "> a", an empty
// line and "> b", and a final line feed waits for later text.
void write_sink_lines(LineSink& sink, std::string_view text) {
    std::size_t pos = text.find('\n');
    write_sink_text(sink, text.substr(0, pos));
    while (pos != std::string_view::npos) {
        ++sink.pending_newlines;
        sink.at_line_start = true;
        // Skipping the prefix applies to the line in progress only; the next line gets it again.
        sink.skip_prefix = false;
        const std::size_t next = text.find('\n', pos + 1);
        write_sink_text(sink, text.substr(pos + 1, next == std::string_view::npos ? std::string_view::npos
                                                                                   : next - pos - 1));
        pos = next;
    }
}

FillSettings fill_settings(std::uint64_t columns, WrapMode wrap) noexcept {
    switch (wrap) {
        case WrapMode::None:
            return {kUnlimitedWidth, false};
        case WrapMode::Preserve:
            return {kUnlimitedWidth, true};
        case WrapMode::Auto:
            break;
    }
    // Zero columns means the narrowest width, not an unlimited one.
    return {columns == 0 ? 1 : columns, false};
}

// Finds the widths that matter for placing a group whose words may hold line feeds. For "x",
// "ab\ncd" and "ef" the first line is 3 wide and the last 4; lines in between are ignored.
// total_width must be the sum of the words' widths.
WordGroupMeasure measure_word_group(std::span<const FillPiece> words, std::uint64_t total_width) {
    WordGroupMeasure m;
    for (const FillPiece& w : words) {
        const std::string_view text = w.text();
        const bool holds_newline = text.find('\n') != std::string_view::npos;
        if (!m.has_newline) {
            if (!holds_newline) {
                m.first_line_width = add_columns(m.first_line_width, display_width(text));
                continue;
            }
            m.first_line_width = add_columns(m.first_line_width, width_before_first_newline(text));
            m.has_newline = true;
            m.last_line_width = width_after_last_newline(text);
        } else if (holds_newline) {
            m.last_line_width = width_after_last_newline(text);
        } else {
            m.last_line_width = add_columns(m.last_line_width, display_width(text));
        }
    }
    // Without a line feed the group is one line, so its first and last widths are both the total.
    if (!m.has_newline) return {total_width, false, total_width};
    return m;
}

void fill_pieces(LineSink& sink, std::span<const FillPiece> pieces, std::uint64_t width,
                 std::uint64_t start_column, bool preserve_soft_breaks, bool continues_line,
                 std::span<const UnbreakableSpan> spans) {
    Filler<SinkTarget> filler(SinkTarget{sink}, pieces, width, start_column, preserve_soft_breaks, continues_line);
    filler.run(spans);
}

// Fills the held pieces from where the previous portion stopped, then saves the new position. A
// word group cut between two calls would be measured in two parts, and the second could not take
// the first along to the next line.
void StreamingFill::place_held() {
    if (held_.empty()) return;
    Filler<SinkTarget> filler(SinkTarget{sink_}, held_, width_, preserve_soft_breaks_,
                              {column_, line_empty_, pending_space_});
    filler.run({});
    const auto at = filler.position();
    column_ = at.column;
    line_empty_ = at.line_empty;
    pending_space_ = at.pending_space;
    held_.clear();
}

std::string fill_to_string(std::span<const FillPiece> pieces, std::uint64_t columns, WrapMode wrap) {
    const FillSettings settings = fill_settings(columns, wrap);
    std::string out;
    LineSink sink(out);
    fill_pieces(sink, pieces, settings.width, 0, settings.preserve_soft_breaks, false, {});
    return out;
}

// Unlike the sink, this turns each line feed into a finished line at once, blank ones included:
// "a\n\nb" adds "a" and an empty line, and leaves "b" as the current line.
void append_to_line_list(LineList& list, std::string_view text) {
    std::size_t pos = text.find('\n');
    list.current.append(text.substr(0, pos));
    while (pos != std::string_view::npos) {
        list.lines.push_back(std::move(list.current));
        list.current.clear();
        const std::size_t next = text.find('\n', pos + 1);
        list.current.append(
            text.substr(pos + 1, next == std::string_view::npos ? std::string_view::npos : next - pos - 1));
        pos = next;
    }
}

std::vector<std::string> fill_pieces_to_lines(std::span<const FillPiece> pieces, std::uint64_t width) {
    LineList list;
    Filler<LineListTarget> filler(LineListTarget{list}, pieces, width, 0, false, false);
    filler.run({});
    // The last line is added even when empty, and the trimming below stops at one line, so a fill
    // without words returns a single empty string.
    list.lines.push_back(std::move(list.current));
    while (list.lines.size() > 1 && list.lines.back().empty()) list.lines.pop_back();
    // The explicit move is needed because a member of a local is not moved implicitly on return.
    return std::move(list.lines);
}

}  // namespace varne
