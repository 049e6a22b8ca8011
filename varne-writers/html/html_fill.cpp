// HtmlOutput, the HTML writer's output with its line filling; the column widths of characters;
// dropping characters XML does not allow.
#include "varne-writers/html/html_output.h"

#include <array>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "varne-core/ast.h"
#include "varne-core/unicode.h"
#include "varne-core/xml/xml_builder.h"
#include "varne-writers/html/html_writer.h"

namespace varne {
namespace {

// Appends HTML text to one buffer and, in Fill mode, breaks lines at a column limit as it goes. A
// break is written as a space and remembered in pending_; the next break, line feed or measure
// stop turns it into a line feed if the line has grown past columns_. column_ is the width of the
// current line up to the byte index measured_, so code that moves one must move the other, and
// measure() catches up on bytes not yet counted. Flat mode only merges adjacent breaks, Preserve
// writes them directly, and Working writes markers instead.
constexpr bool is_printable_ascii(unsigned char c) noexcept {
    return c >= 0x20 && c < 0x7F;
}

// How the escaper treats each byte.
enum ByteClass : std::uint8_t {
    kPlain = 0,       // printable ASCII written as it is: one column
    kAmpersand = 1,
    kLess = 2,
    kGreater = 3,
    kQuote = 4,       // plain unless quotes are escaped
    kApostrophe = 5,  // plain unless apostrophes are escaped
    kLineFeed = 6,
    kOther = 7,       // control characters and bytes of multi-byte characters
};

constexpr std::array<std::uint8_t, 256> kByteClass = [] {
    std::array<std::uint8_t, 256> table{};
    for (unsigned c = 0; c < 256; ++c) table[c] = is_printable_ascii(static_cast<unsigned char>(c)) ? kPlain : kOther;
    // These entries replace the kPlain or kOther set by the loop, so they must come after it.
    table['&'] = kAmpersand;
    table['<'] = kLess;
    table['>'] = kGreater;
    table['"'] = kQuote;
    table['\''] = kApostrophe;
    table['\n'] = kLineFeed;
    return table;
}();

// Per escaping of quotes (index bit 1) and apostrophes (bit 0): the bytes the escaper writes as
// they are, one column each. The last table is that of markup: every printable ASCII byte.
using ByteTable = std::array<bool, 256>;
// Example: escaped(text, true, false) uses table 2, where the double quote is not plain but the
// apostrophe is. Bytes of the remaining classes stay false and end a fast copy.
constexpr ByteTable plain_bytes(int escaping) {
    ByteTable table{};
    for (unsigned c = 0; c < 256; ++c) {
        if (escaping == 4) {
            table[c] = is_printable_ascii(static_cast<unsigned char>(c));
            continue;
        }
        switch (kByteClass[c]) {
            case kPlain: table[c] = true; break;
            case kQuote: table[c] = (escaping & 2) == 0; break;
            case kApostrophe: table[c] = (escaping & 1) == 0; break;
            default: break;
        }
    }
    return table;
}
constexpr std::array<ByteTable, 5> kPlainBytes = {plain_bytes(0), plain_bytes(1), plain_bytes(2), plain_bytes(3),
                                                  plain_bytes(4)};
constexpr int kMarkupTable = 4;

// Copies `text` to `to` for as long as its bytes are plain in `table`; true when all were.
bool copy_plain(char* to, std::string_view text, const ByteTable& table) noexcept {
    const char* from = text.data();
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char c = from[i];
        // The bytes before this one are already in `to`; the caller drops them by truncating or by
        // not advancing its size.
        if (!table[static_cast<unsigned char>(c)]) return false;
        to[i] = c;
    }
    return true;
}

// Room a word needs in the buffer to be copied by copy_plain_word.
std::size_t word_room(const SmallString& word) noexcept {
    // An inline word is copied as 16 bytes whatever its length, so even a 3-byte word needs room
    // for 16.
    return word.is_inline() ? 16 : word.size();
}

// Copies a word of printable ASCII with nothing to escape to `to`, which has word_room(word)
// bytes of room; false when the word is no such word (`to` may be written then).
bool copy_plain_word(char* to, const SmallString& word) noexcept {
#if defined(__SSE2__)
    // A short word lies in the string's own 16 bytes: they are checked and copied at once.
    if (word.is_inline()) {
        const std::size_t n = word.size();
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(word.data()));
        // Control characters, and bytes from 0x80 on (negative as signed bytes).
        __m128i special = _mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20));
        special = _mm_or_si128(special, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(0x7F)));
        special = _mm_or_si128(special, _mm_cmpeq_epi8(bytes, _mm_set1_epi8('&')));
        special = _mm_or_si128(special, _mm_cmpeq_epi8(bytes, _mm_set1_epi8('<')));
        special = _mm_or_si128(special, _mm_cmpeq_epi8(bytes, _mm_set1_epi8('>')));
        // Only the word's own bytes may refuse it: for n = 3 the mask is binary 111, and whatever
        // the other 13 bytes hold is ignored.
        const unsigned in_word = (1u << n) - 1;
        if ((static_cast<unsigned>(_mm_movemask_epi8(special)) & in_word) != 0) return false;
        // Stores all 16 bytes, so the caller must set the size back to the word's real length.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), bytes);
        return true;
    }
#endif
    // Table 0 leaves quotes and apostrophes plain, as the vector check above does. Both paths must
    // accept the same words.
    return copy_plain(to, word.view(), kPlainBytes[0]);
}

// The escape pair of a document character U+0000..U+0003 in the working text.
std::string_view escape_pair(unsigned char c) noexcept {
    // Callers pass only 0x00 to 0x03. The literals are split because "\x010" would be read as one
    // longer hex escape.
    switch (c) {
        case 0x00: return std::string_view("\x01" "0", 2);
        case 0x01: return std::string_view("\x01\x01", 2);
        case 0x02: return std::string_view("\x01" "2", 2);
        default: return std::string_view("\x01" "3", 2);
    }
}

}  // namespace

HtmlOutput::HtmlOutput(WrapMode wrap, std::uint64_t columns)
    : mode_(wrap == WrapMode::Auto ? Mode::Fill : wrap == WrapMode::None ? Mode::Flat : Mode::Preserve),
      columns_(columns) {}

HtmlOutput HtmlOutput::working() {
    return HtmlOutput(Mode::Working, 0);
}

// Takes over the mode and the column limit only; text, column and pending break are not carried
// along.
HtmlOutput HtmlOutput::sibling() const {
    return HtmlOutput(mode_, columns_);
}

// Counts the printable ASCII at the start of what was just appended, one column a byte. It does
// nothing if earlier bytes are still uncounted, and stops at the first other byte, leaving the
// rest to measure().
void HtmlOutput::count(std::size_t from) noexcept {
    if (measured_ != from) return;
    const char* data = buffer_.data();
    std::size_t i = from;
    const std::size_t n = buffer_.size();
    while (i < n && is_printable_ascii(static_cast<unsigned char>(data[i]))) ++i;
    column_ += i - from;
    measured_ = i;
}

// Adds the width of the bytes from measured_ to the end. measured_ must lie on a character
// boundary, since decoding starts there. The three bytes of U+65E5, for example, add two columns.
void HtmlOutput::measure() {
    const std::string_view text = buffer_.view();
    std::size_t i = measured_;
    std::uint64_t width = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            // A document character U+0000, U+0002 or U+0003 takes the column of the digit of its
            // former escape pair; U+0001 (a pair of two prefixes) takes none, like every other
            // control character.
            width += (is_printable_ascii(c) || c == 0x00 || c == 0x02 || c == 0x03) ? 1 : 0;
            ++i;
            continue;
        }
        const unicode::Decoded d = unicode::decode_utf8(text, i);
        width += html_char_width(d.code_point);
        i += d.length;
    }
    column_ += width;
    measured_ = text.size();
}

// Decides the pending break. With a limit of 10, "hello", a break and "world!" reach column 12, so
// the space becomes a line feed and the column drops by 5 + 1 to 6, the width of "world!".
void HtmlOutput::settle() {
    // The width must be complete before it is compared with the limit.
    if (measured_ != buffer_.size()) measure();
    if (pending_ == kNone) return;
    if (column_ > columns_) {
        buffer_[pending_] = '\n';
        column_ -= pending_column_ + 1;
    }
    // Once decided, a break is not looked at again, so a later word cannot move it.
    pending_ = kNone;
}

void HtmlOutput::line_feed() {
    if (mode_ == Mode::Fill) {
        // The text before the line feed still belongs to the old line, so its break is decided
        // before the column goes back to 0.
        settle();
        buffer_.push_back('\n');
        column_ = 0;
        measured_ = buffer_.size();
        return;
    }
    buffer_.push_back('\n');
}

void HtmlOutput::break_space() {
    const std::size_t size = buffer_.size();
    // A break right after a break adds nothing.
    if (pending_ != kNone && pending_ + 1 == size) {
        // silent_ counts calls that add no byte to the buffer, which its size alone would not
        // show.
        ++silent_;
        return;
    }
    if (mode_ == Mode::Fill) {
        // settle(), with the break that follows.
        if (measured_ != size) measure();
        if (pending_ != kNone && column_ > columns_) {
            buffer_[pending_] = '\n';
            column_ -= pending_column_ + 1;
        }
        // Remembers the width before the space, so that settling can subtract it plus one. The
        // space is counted here, ahead of the push_back below.
        pending_column_ = column_;
        ++column_;
        measured_ = size + 1;
    }
    // Flat mode records the position too, but only to recognise a second break directly after this
    // one.
    pending_ = size;
    buffer_.push_back(' ');
}

void HtmlOutput::brk() {
    switch (mode_) {
        case Mode::Fill:
        case Mode::Flat:
            break_space();
            return;
        case Mode::Preserve:
            buffer_.push_back(' ');
            return;
        case Mode::Working:
            buffer_.push_back(kHtmlBreak);
            return;
    }
}

// Differs from brk() only where the mode keeps the source's line ends or records breaks for later:
// Preserve writes a line feed instead of a space, and Working its own marker.
void HtmlOutput::soft_break() {
    switch (mode_) {
        case Mode::Fill:
        case Mode::Flat:
            break_space();
            return;
        case Mode::Preserve:
            buffer_.push_back('\n');
            return;
        case Mode::Working:
            buffer_.push_back(kHtmlSoftBreak);
            return;
    }
}

// Decides the pending break by the width so far, so text that follows cannot turn it into a line
// feed. As no break is pending afterwards, a break right after the stop writes a space of its own.
void HtmlOutput::measure_stop() {
    switch (mode_) {
        case Mode::Fill:
            settle();
            break;
        case Mode::Flat:
            pending_ = kNone;
            break;
        case Mode::Preserve:
            break;
        case Mode::Working:
            buffer_.push_back(kHtmlMeasureStop);
            return;
    }
    ++silent_;
}

void HtmlOutput::push_back(char c) {
    if (mode_ != Mode::Fill) {
        buffer_.push_back(c);
        return;
    }
    if (c == '\n') {
        line_feed();
        return;
    }
    buffer_.push_back(c);
    // Counted at once only if everything before it was. Otherwise the character waits for
    // measure(), which must see the bytes in order.
    if (measured_ + 1 == buffer_.size() && is_printable_ascii(static_cast<unsigned char>(c))) {
        ++column_;
        ++measured_;
    }
}

// Appends text without escaping. In Fill mode each line feed in it has to go through line_feed(),
// so that the pending break is decided and the column restarts.
void HtmlOutput::append(std::string_view markup) {
    if (mode_ != Mode::Fill) {
        buffer_.append(markup);
        return;
    }
    // Markup on one line, nearly all of it, is counted as it is appended.
    if (measured_ == buffer_.size()) {
        const std::size_t at = buffer_.size();
        if (copy_plain(buffer_.extend(markup.size()), markup, kPlainBytes[kMarkupTable])) {
            column_ += markup.size();
            measured_ = buffer_.size();
            return;
        }
        // Takes back the partial copy, because the loop below appends the text from its beginning.
        buffer_.truncate(at);
    }
    while (!markup.empty()) {
        const void* found = std::memchr(markup.data(), '\n', markup.size());
        const std::size_t length =
            found == nullptr ? markup.size() : static_cast<std::size_t>(static_cast<const char*>(found) - markup.data());
        const std::size_t from = buffer_.size();
        buffer_.append(markup.data(), length);
        count(from);
        if (found == nullptr) return;
        line_feed();
        markup.remove_prefix(length + 1);
    }
}

// Appends text with &, < and > as entities, and quotes and apostrophes on request. Entities count
// with their written length, so "a<b" takes 6 columns as "a&lt;b".
void HtmlOutput::escaped(std::string_view text, bool quotes, bool apostrophes) {
    // A word of printable ASCII with nothing to escape, most of a text, is copied as it is
    // checked.
    if (mode_ != Mode::Working) {
        const std::size_t at = buffer_.size();
        const ByteTable& plain = kPlainBytes[(quotes ? 2 : 0) | (apostrophes ? 1 : 0)];
        if (copy_plain(buffer_.extend(text.size()), text, plain)) {
            if (mode_ == Mode::Fill && measured_ == at) {
                column_ += text.size();
                measured_ = buffer_.size();
            }
            return;
        }
        buffer_.truncate(at);
    }
    const char* p = text.data();
    const char* const end = p + text.size();
    const char* run = p;
    const bool fill = mode_ == Mode::Fill;
    // While set, column_ follows the output byte for byte.
    bool counting = fill && measured_ == buffer_.size();
    // Appends the bytes from `run` up to `to`, which need no change. Each is one column while
    // `counting` is set, so a byte of another width must end the counting first.
    auto flush = [&](const char* to) {
        if (to == run) return;
        buffer_.append(run, static_cast<std::size_t>(to - run));
        if (counting) {
            column_ += static_cast<std::uint64_t>(to - run);
            measured_ = buffer_.size();
        }
    };
    while (p < end) {
        // Most bytes need nothing: skip them in a tight loop.
        while (kByteClass[static_cast<unsigned char>(*p)] == kPlain && ++p < end) {
        }
        if (p == end) break;
        const auto c = static_cast<unsigned char>(*p);
        std::string_view entity;
        switch (kByteClass[c]) {
            case kAmpersand:
                entity = "&amp;";
                break;
            case kLess:
                entity = "&lt;";
                break;
            case kGreater:
                entity = "&gt;";
                break;
            case kQuote:
                if (!quotes) {
                    // The quote stays in the current run and is copied with it by a later flush.
                    ++p;
                    continue;
                }
                entity = "&quot;";
                break;
            case kApostrophe:
                if (!apostrophes) {
                    ++p;
                    continue;
                }
                entity = "&#39;";
                break;
            case kLineFeed:
                // The run must be in the buffer before line_feed() measures the line it ends.
                flush(p);
                line_feed();
                run = ++p;
                // line_feed() has just measured everything in Fill mode, so counting can resume
                // even if an earlier character had stopped it.
                counting = fill;
                continue;
            default:
                if (mode_ == Mode::Working && c <= 0x03) {
                    flush(p);
                    buffer_.append(escape_pair(c));
                    run = ++p;
                    continue;
                }
                // From here on the column is measured when the word ends.
                if (counting) {
                    // Leaves measured_ exactly before this character, where measure() can start
                    // decoding.
                    flush(p);
                    run = p;
                    counting = false;
                }
                ++p;
                continue;
        }
        flush(p);
        buffer_.append(entity);
        if (counting) {
            column_ += entity.size();
            measured_ = buffer_.size();
        }
        run = ++p;
    }
    flush(end);
}

// Appends a word with quotes and apostrophes left as they are. The fast copy is tried first; a
// word it refuses is removed and goes through escaped().
void HtmlOutput::word(const SmallString& word) {
    if (mode_ != Mode::Working) {
        const std::size_t at = buffer_.size();
        const std::size_t n = word.size();
        if (copy_plain_word(buffer_.extend(word_room(word)), word)) {
            // The room asked for may exceed the word: a 3-byte inline word extends the buffer by
            // 16 bytes, of which 13 are cut off again.
            buffer_.truncate(at + n);
            if (mode_ == Mode::Fill && measured_ == at) {
                column_ += n;
                measured_ = at + n;
            }
            return;
        }
        buffer_.truncate(at);
    }
    escaped(word, false, false);
}

// Writes as many leading Text and Space inlines as fit the fast path and returns the first one not
// written, which the caller must handle itself. Returning `first` means nothing was written.
const Inline* HtmlOutput::text_run(const Inline* first, const Inline* last) {
    const bool fill = mode_ == Mode::Fill;
    if (!fill && mode_ != Mode::Flat) return first;
    std::size_t size = buffer_.size();
    // The locals count only what is added here, so bytes still unmeasured would be missing from
    // the column.
    if (fill && measured_ != size) return first;
    // The output's state in locals while the run lasts: the words are counted as they are
    // copied, so everything written stays measured.
    char* const data = buffer_.data();
    // The run stays within the room already there. The buffer therefore does not grow, and `data`
    // remains valid throughout.
    const std::size_t capacity = size + buffer_.room();
    std::uint64_t column = column_;
    std::size_t pending = pending_;
    std::uint64_t pending_column = pending_column_;
    std::uint64_t silent = silent_;
    const Inline* at = first;
    for (; at != last; ++at) {
        if (const auto* text = std::get_if<Inline::Text>(&at->value)) {
            const SmallString& word = text->text;
            // A refused word may leave bytes beyond `size`, but `size` has not advanced, so they
            // are not kept.
            if (capacity - size < word_room(word) || !copy_plain_word(data + size, word)) break;
            size += word.size();
            column += word.size();
            continue;
        }
        if (!at->is<Inline::Space>()) break;
        // As break_space: a break right after a break adds nothing.
        if (pending != kNone && pending + 1 == size) {
            ++silent;
            continue;
        }
        if (size == capacity) break;
        if (fill) {
            // The same decision as in break_space(), and in the same order: the old break is
            // settled before the new one's column is recorded.
            if (pending != kNone && column > columns_) {
                data[pending] = '\n';
                column -= pending_column + 1;
            }
            pending_column = column;
            ++column;
        }
        pending = size;
        data[size++] = ' ';
    }
    buffer_.set_size(size);
    pending_ = pending;
    silent_ = silent;
    // Flat mode adds up `column` as well but does not use it, so only Fill stores it.
    if (fill) {
        column_ = column;
        measured_ = size;
        pending_column_ = pending_column;
    }
    return at;
}

// Appends text without escaping for HTML. The working text reserves U+0000 to U+0003, so there
// each of them becomes its escape pair: "a", U+0002, "b" is stored as "a", U+0001, "2", "b".
void HtmlOutput::raw(std::string_view text) {
    if (mode_ != Mode::Working) {
        append(text);
        return;
    }
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c > 0x03) continue;
        buffer_.append(text.data() + run, i - run);
        buffer_.append(escape_pair(c));
        run = i + 1;
    }
    buffer_.append(text.data() + run, text.size() - run);
}

// Appends text whose lines are already laid out, so none of its spaces can become a line feed. The
// break before it is decided first, by the width without this text.
void HtmlOutput::filled(std::string_view text) {
    if (mode_ == Mode::Fill) settle();
    pending_ = kNone;
    const std::size_t from = buffer_.size();
    buffer_.append(text);
    if (mode_ != Mode::Fill) return;
    const std::size_t last = text.rfind('\n');
    // Only what follows the last line feed matters for the column. measured_ then no longer equals
    // `from`, so count() does nothing and measure() takes that tail later.
    if (last != std::string_view::npos) {
        column_ = 0;
        measured_ = from + last + 1;
    }
    // Without a line feed, the text continues the current line and is counted from where it
    // starts.
    count(from);
}

// Goes back to an earlier state of this output. The bytes before the mark must still be in the
// buffer, since truncating cannot bring them back.
void HtmlOutput::rewind(const Mark& mark) noexcept {
    // The break pending at the mark may have become a line feed since. It is made a space again,
    // because it is undecided once more.
    if (mode_ == Mode::Fill && mark.pending != kNone && mark.pending < buffer_.size()) buffer_[mark.pending] = ' ';
    buffer_.truncate(mark.size);
    silent_ = mark.silent;
    column_ = mark.column;
    measured_ = mark.measured;
    pending_ = mark.pending;
    pending_column_ = mark.pending_column;
}

// Settles the last break and moves the buffer out, so this is the final call on the output's text.
// Stripping removes line feeds at the very end only, and does not apply to working text.
OutputBuffer HtmlOutput::finish(bool strip_line_feeds) {
    if (mode_ == Mode::Fill) settle();
    pending_ = kNone;
    if (strip_line_feeds && mode_ != Mode::Working) {
        std::size_t size = buffer_.size();
        while (size > 0 && buffer_[size - 1] == '\n') --size;
        buffer_.truncate(size);
    }
    return std::move(buffer_);
}

// Gives 0, 1 or 2 columns for a character.
unsigned html_char_width(char32_t c) noexcept {
    // Below U+0300 no category lookup is needed: control characters and the soft hyphen take no
    // column, everything else one.
    if (c < 0x300) return (c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0xAD) ? 0 : 1;
    // Checked before the wide ranges, because some of those contain combining marks: U+3099 lies
    // between U+3041 and U+33FF but takes no column.
    switch (unicode::general_category(c)) {
        case unicode::GeneralCategory::Cc:
        case unicode::GeneralCategory::Cf:
        case unicode::GeneralCategory::Me:
        case unicode::GeneralCategory::Mn:
            return 0;
        default:
            break;
    }
    const bool wide =
        (c >= 0x1100 && c <= 0x115F) || (c >= 0x2329 && c <= 0x232A) || (c >= 0x2E80 && c <= 0x303E) ||
        (c >= 0x3041 && c <= 0x33FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
        (c >= 0xA000 && c <= 0xA4CF) || (c >= 0xA960 && c <= 0xA97F) || (c >= 0xAC00 && c <= 0xD7A3) ||
        (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE10 && c <= 0xFE19) || (c >= 0xFE30 && c <= 0xFE6F) ||
        (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1B000 && c <= 0x1B2FF) ||
        (c >= 0x1F200 && c <= 0x1F2FF) || (c >= 0x1F300 && c <= 0x1F64F) || (c >= 0x1F900 && c <= 0x1F9FF) ||
        (c >= 0x20000 && c <= 0x3FFFD);
    return wide ? 2 : 1;
}

// Returns the text without the characters is_xml_char refuses. Nothing is copied until the first
// refusal, so text that needs no change does not build a second string.
std::string strip_invalid_xml_chars(std::string text) {
    std::size_t i = 0;
    std::string out;
    bool copying = false;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        bool keep = true;
        if (c < 0x80) {
            keep = is_xml_char(c);
        } else {
            const unicode::Decoded d = unicode::decode_utf8(text, i);
            length = d.length;
            keep = is_xml_char(d.code_point);
        }
        if (!keep && !copying) {
            out.reserve(text.size());
            // Brings over everything before the first refused character; from here on, kept
            // characters are appended one by one. If the middle byte of three is refused, `out`
            // starts with the first and later gets the third.
            out.append(text, 0, i);
            copying = true;
        } else if (keep && copying) {
            out.append(text, i, length);
        }
        i += length;
    }
    return copying ? out : text;
}

}  // namespace varne
