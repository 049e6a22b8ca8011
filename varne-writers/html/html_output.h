// HtmlOutput: the HTML writer's output, written once in its final form. The renderers append
// markup and document text and say where a line may break; the output fills lines for the wrap
// mode as it goes.
//
// Filling (WrapMode::Auto): every break is written as a space and remembered together with the
// column before it. When the word after it ends (at the next break, a line feed, a measure stop
// or the end) and the line has passed the width, that one space becomes a line feed. The column
// is counted as bytes are appended: one per printable ASCII byte, and the bytes from the first
// other byte of a word on are measured (UTF-8 decoded) when the word ends. Breaks with nothing
// between them count as one. Under WrapMode::None a break is one space (runs again count as one)
// and nothing is measured; under WrapMode::Preserve a break is a space and a source line break a
// line feed, each on its own.
//
// Document characters U+0000..U+0003 are written as they are; in the width each takes one
// column, except U+0001, which takes none.
//
// The working-text form (`working()`) writes the marker characters of html_writer.h instead
// (kHtmlBreak, kHtmlSoftBreak, kHtmlMeasureStop) and document characters U+0000..U+0003 as escape
// pairs: it shows where breaks were placed, for tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "varne-core/options.h"
#include "varne-core/output_buffer.h"
#include "varne-core/small_string.h"

namespace varne {

class Inline;

class HtmlOutput {
public:
    HtmlOutput(WrapMode wrap, std::uint64_t columns);
    // The working-text form.
    static HtmlOutput working();
    // A new, empty output of the same form, wrap mode and width.
    HtmlOutput sibling() const;

    // Reserves room for `bytes` bytes of output in all.
    void reserve(std::size_t bytes) { buffer_.reserve(bytes); }

    // --- Markup: written as it is (a line feed starts a new line) ---
    void append(std::string_view markup);
    void push_back(char c);
    HtmlOutput& operator+=(std::string_view markup) {
        append(markup);
        return *this;
    }
    HtmlOutput& operator+=(char c) {
        push_back(c);
        return *this;
    }

    // --- Breaks ---
    // A space where the line may break.
    void brk();
    // A line break of the source document.
    void soft_break();
    // Ends the width of the word before it; writes nothing.
    void measure_stop();

    // --- Document text ---
    // "&", "<", ">" as entities, the double quote as "&quot;" when `quotes` is set, the
    // apostrophe as "&#39;" when `apostrophes` is set; every other byte as it is.
    void escaped(std::string_view text, bool quotes, bool apostrophes);
    // A word of the document's text: as escaped(word, false, false).
    void word(const SmallString& word);
    // The words (Text) and spaces (Space, each a break) from `first` on, as word() and brk()
    // write them, for as long as they need no escaping or measuring and the buffer has room;
    // returns the first inline not written (`last` when all were).
    const Inline* text_run(const Inline* first, const Inline* last);
    // Raw HTML of the document, as it is.
    void raw(std::string_view text);
    // Output of the same form that is already filled and stands on lines of its own: the
    // output is at the start of a line here, and a line feed follows it.
    void filled(std::string_view text);

    // --- State ---
    // Grows with every write, also with those that add no byte (a break run, a measure stop):
    // two equal positions mean nothing was written between them.
    std::uint64_t position() const noexcept { return buffer_.size() + silent_; }
    // A point to go back to, with rewind(): the bytes since are dropped and the filling state
    // is as it was.
    struct Mark {
        std::size_t size;
        std::uint64_t silent;
        std::uint64_t column;
        std::size_t measured;
        std::size_t pending;
        std::uint64_t pending_column;
    };
    Mark mark() const noexcept {
        return Mark{buffer_.size(), silent_, column_, measured_, pending_, pending_column_};
    }
    void rewind(const Mark& mark) noexcept;

    // The bytes written so far (a break may still turn into a line feed).
    std::string_view view() const noexcept { return buffer_.view(); }
    bool is_working() const noexcept { return mode_ == Mode::Working; }

    // Settles the last break and hands the bytes over, without trailing line feeds when
    // `strip_line_feeds` is set (never in the working-text form, which keeps every byte).
    OutputBuffer finish(bool strip_line_feeds);

private:
    enum class Mode : std::uint8_t { Fill, Flat, Preserve, Working };
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    HtmlOutput(Mode mode, std::uint64_t columns) noexcept : mode_(mode), columns_(columns) {}

    void line_feed();
    // Fill: brings column_ up to the end of the output, decoding what was not counted yet.
    void measure();
    // Fill: measures, and turns the remembered break into a line feed when the word after it
    // passed the width.
    void settle();
    // Fill: counts the printable ASCII bytes from `from` on while nothing lags behind.
    void count(std::size_t from) noexcept;
    void break_space();

    OutputBuffer buffer_;
    Mode mode_;
    std::uint64_t columns_;
    std::uint64_t silent_ = 0;
    // Fill: the column after byte measured_ - 1. Bytes from measured_ on are not counted yet.
    std::uint64_t column_ = 0;
    std::size_t measured_ = 0;
    // Fill and Flat: the last break's space while it may still change or absorb a following
    // break; kNone when there is none.
    std::size_t pending_ = kNone;
    std::uint64_t pending_column_ = 0;
};

}  // namespace varne
