/*
 * Cuts RTF input into a flat list of tokens in one forward pass. tokenize_rtf chooses between
 * UTF-8 and single bytes for the whole input, then moves a CharCursor over it, gathering plain
 * characters into runs and branching at braces, spaces and backslashes. A backslash before a
 * letter goes to read_control_word, which looks the name up in a table sorted at compile time.
 * Tokens stay small because text runs and binary data live in side vectors and the token holds an
 * index; texts are views, so the input must stay alive.
 */
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <utility>

#include "varne-core/numbers.h"
#include "varne-core/text_utils.h"
#include "varne-core/unicode.h"
#include "varne-core/utf8.h"
#include "varne-core/work_meter.h"
#include "varne-readers/rtf/rtf_reader.h"

namespace varne {

namespace {

// The name is kept beside the enumerator because the two can differ: "template" and "operator" are
// C++ keywords, so their enumerators end in an underscore.
struct NamedWord {
    std::string_view name;
    RtfWord word;
};

// clang-format off
constexpr NamedWord kWords[] = {
    {"b", RtfWord::b}, {"i", RtfWord::i}, {"ul", RtfWord::ul}, {"uld", RtfWord::uld}, {"ulw", RtfWord::ulw},
    {"uldb", RtfWord::uldb}, {"ulth", RtfWord::ulth}, {"ulthd", RtfWord::ulthd}, {"uldash", RtfWord::uldash},
    {"ulwave", RtfWord::ulwave}, {"uldashd", RtfWord::uldashd}, {"ulhwave", RtfWord::ulhwave},
    {"uldashdd", RtfWord::uldashdd}, {"ulnone", RtfWord::ulnone}, {"strike", RtfWord::strike},
    {"striked", RtfWord::striked}, {"super", RtfWord::super}, {"superscript", RtfWord::superscript},
    {"sub", RtfWord::sub}, {"subscript", RtfWord::subscript}, {"nosupersub", RtfWord::nosupersub},
    {"scaps", RtfWord::scaps}, {"caps", RtfWord::caps}, {"v", RtfWord::v}, {"plain", RtfWord::plain},
    {"f", RtfWord::f}, {"s", RtfWord::s},
    {"uc", RtfWord::uc}, {"u", RtfWord::u}, {"ansicpg", RtfWord::ansicpg}, {"fcharset", RtfWord::fcharset},
    {"par", RtfWord::par}, {"line", RtfWord::line}, {"softline", RtfWord::softline}, {"tab", RtfWord::tab},
    {"pard", RtfWord::pard}, {"outlinelevel", RtfWord::outlinelevel}, {"ls", RtfWord::ls},
    {"ilvl", RtfWord::ilvl}, {"li", RtfWord::li}, {"intbl", RtfWord::intbl}, {"trowd", RtfWord::trowd}, {"trhdr", RtfWord::trhdr}, {"cellx", RtfWord::cellx},
    {"cell", RtfWord::cell}, {"nestcell", RtfWord::nestcell}, {"row", RtfWord::row},
    {"nestrow", RtfWord::nestrow},
    {"emdash", RtfWord::emdash}, {"endash", RtfWord::endash}, {"bullet", RtfWord::bullet},
    {"lquote", RtfWord::lquote}, {"rquote", RtfWord::rquote}, {"ldblquote", RtfWord::ldblquote},
    {"rdblquote", RtfWord::rdblquote}, {"emspace", RtfWord::emspace}, {"enspace", RtfWord::enspace},
    {"qmspace", RtfWord::qmspace}, {"ltrmark", RtfWord::ltrmark}, {"rtlmark", RtfWord::rtlmark},
    {"zwj", RtfWord::zwj}, {"zwnj", RtfWord::zwnj},
    {"info", RtfWord::info}, {"fonttbl", RtfWord::fonttbl}, {"stylesheet", RtfWord::stylesheet},
    {"listtable", RtfWord::listtable}, {"listoverridetable", RtfWord::listoverridetable},
    {"pict", RtfWord::pict}, {"field", RtfWord::field}, {"footnote", RtfWord::footnote},
    {"shpinst", RtfWord::shpinst}, {"bkmkstart", RtfWord::bkmkstart}, {"bkmkend", RtfWord::bkmkend},
    {"shppict", RtfWord::shppict},
    {"colortbl", RtfWord::colortbl}, {"listtext", RtfWord::listtext}, {"revtbl", RtfWord::revtbl},
    {"rsidtbl", RtfWord::rsidtbl}, {"generator", RtfWord::generator}, {"filetbl", RtfWord::filetbl},
    {"pgdsctbl", RtfWord::pgdsctbl}, {"header", RtfWord::header}, {"headerl", RtfWord::headerl},
    {"headerr", RtfWord::headerr}, {"headerf", RtfWord::headerf}, {"footer", RtfWord::footer},
    {"footerl", RtfWord::footerl}, {"footerr", RtfWord::footerr}, {"footerf", RtfWord::footerf},
    {"pnseclvl", RtfWord::pnseclvl}, {"pn", RtfWord::pn}, {"pntext", RtfWord::pntext},
    {"pntxta", RtfWord::pntxta}, {"pntxtb", RtfWord::pntxtb}, {"themedata", RtfWord::themedata},
    {"colorschememapping", RtfWord::colorschememapping}, {"latentstyles", RtfWord::latentstyles},
    {"datastore", RtfWord::datastore}, {"nonshppict", RtfWord::nonshppict}, {"xmlnstbl", RtfWord::xmlnstbl},
    {"wgrffmtfilter", RtfWord::wgrffmtfilter}, {"template", RtfWord::template_}, {"fchars", RtfWord::fchars},
    {"lchars", RtfWord::lchars}, {"atnid", RtfWord::atnid}, {"atnauthor", RtfWord::atnauthor},
    {"annotation", RtfWord::annotation},
    {"fmodern", RtfWord::fmodern}, {"list", RtfWord::list}, {"listid", RtfWord::listid},
    {"listlevel", RtfWord::listlevel}, {"levelnfc", RtfWord::levelnfc}, {"levelnfcn", RtfWord::levelnfcn},
    {"levelstartat", RtfWord::levelstartat}, {"listoverride", RtfWord::listoverride}, {"title", RtfWord::title},
    {"author", RtfWord::author}, {"subject", RtfWord::subject}, {"comment", RtfWord::comment},
    {"company", RtfWord::company}, {"doccomm", RtfWord::doccomm}, {"manager", RtfWord::manager},
    {"keywords", RtfWord::keywords}, {"operator", RtfWord::operator_}, {"category", RtfWord::category},
    {"fldinst", RtfWord::fldinst}, {"fldrslt", RtfWord::fldrslt}, {"shptxt", RtfWord::shptxt},
    {"sp", RtfWord::sp}, {"sn", RtfWord::sn}, {"sv", RtfWord::sv}, {"pngblip", RtfWord::pngblip},
    {"jpegblip", RtfWord::jpegblip}, {"emfblip", RtfWord::emfblip}, {"picwgoal", RtfWord::picwgoal},
    {"pichgoal", RtfWord::pichgoal},
};
// clang-format on

constexpr std::size_t kWordCount = sizeof kWords / sizeof kWords[0];

// Sorting at compile time lets kWords stay grouped by topic: a new word may go anywhere in it, and
// the binary search in rtf_word_for_name still works. Names should be unique, as the search
// returns a single entry.
constexpr std::array<NamedWord, kWordCount> sorted_words() {
    std::array<NamedWord, kWordCount> words{};
    for (std::size_t k = 0; k < kWordCount; ++k) words[k] = kWords[k];
    std::sort(words.begin(), words.end(), [](const NamedWord& a, const NamedWord& b) { return a.name < b.name; });
    return words;
}

constexpr std::array<NamedWord, kWordCount> kSortedWords = sorted_words();

constexpr bool is_ascii_letter(char32_t c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_digit(char32_t c) noexcept { return c >= '0' && c <= '9'; }

// The input as characters: UTF-8 decoded, or bytes one by one.
class CharCursor {
public:
    // Pass utf8 as true only for text checked to be valid UTF-8, because the cursor steps by the
    // decoded lengths without checking for errors.
    CharCursor(std::string_view text, bool utf8) : text_(text), utf8_(utf8) {}

    bool at_end() const noexcept { return pos_ >= text_.size(); }
    std::size_t offset() const noexcept { return pos_; }
    std::size_t remaining_bytes() const noexcept { return text_.size() - pos_; }
    // The character at the cursor (call only when not at the end).
    char32_t peek() const noexcept {
        const auto b = static_cast<unsigned char>(text_[pos_]);
        if (b < 0x80 || !utf8_) return b;
        return unicode::decode_utf8(text_, pos_).code_point;
    }
    // True for an 8-bit byte of input that is not UTF-8.
    bool peek_is_raw_byte() const noexcept { return !utf8_ && static_cast<unsigned char>(text_[pos_]) >= 0x80; }
    // The character after the one at the cursor, if any.
    std::optional<char32_t> peek_next() const noexcept {
        // Like peek, this needs a cursor that is not at the end, since length_at reads the byte
        // there.
        const std::size_t next = pos_ + length_at(pos_);
        if (next >= text_.size()) return std::nullopt;
        const auto b = static_cast<unsigned char>(text_[next]);
        if (b < 0x80 || !utf8_) return b;
        return unicode::decode_utf8(text_, next).code_point;
    }
    void advance() noexcept { pos_ += length_at(pos_); }

private:
    std::size_t length_at(std::size_t at) const noexcept {
        // One byte in byte mode or for ASCII, otherwise the length of the encoded character: "é"
        // (C3 A9) gives 2 in UTF-8 mode and 1 in byte mode.
        if (!utf8_ || static_cast<unsigned char>(text_[at]) < 0x80) return 1;
        return unicode::decode_utf8(text_, at).length;
    }

    std::string_view text_;
    bool utf8_;
    // Rests on the first byte of a character or at the end of the text; advance keeps it so by
    // moving a whole character.
    std::size_t pos_ = 0;
};

// Expects the cursor on the first letter after the backslash and appends exactly one token. For
// "\li-720 x" it reads the name "li", the parameter -720 and the one space after it, leaving the
// cursor on x.
void read_control_word(CharCursor& in, RtfTokens& out) {
    char name[32];
    std::size_t name_length = 0;
    bool name_too_long = false;
    while (!in.at_end() && is_ascii_letter(in.peek())) {
        // Letters past the 32nd are still consumed, so that they do not turn into text, but the
        // word is then Unknown instead of being matched by its first 32 letters.
        if (name_length < sizeof name) name[name_length++] = static_cast<char>(in.peek());
        else name_too_long = true;
        in.advance();
    }
    RtfToken token;
    token.kind = RtfToken::Kind::ControlWord;
    token.word = name_too_long ? RtfWord::Unknown : rtf_word_for_name({name, name_length});

    bool negative = false;
    if (!in.at_end() && in.peek() == '-') {
        const std::optional<char32_t> after = in.peek_next();
        // The hyphen belongs to the word only when a digit follows. In "\b-x" it stays in the
        // input and starts a text run.
        if (after && is_ascii_digit(*after)) {
            negative = true;
            in.advance();
        }
    }
    if (!in.at_end() && is_ascii_digit(in.peek())) {
        std::int64_t value = 0;
        bool overflow = false;
        while (!in.at_end() && is_ascii_digit(in.peek())) {
            const std::int64_t digit = in.peek() - '0';
            // Checks before multiplying that value * 10 + digit still fits. After an overflow the
            // remaining digits are consumed all the same, and the word ends up without a
            // parameter.
            if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) overflow = true;
            else value = value * 10 + digit;
            in.advance();
        }
        if (!overflow) {
            if (negative) value = -value;
            // A number that fits 64 bits but not 32 is held at the nearest limit: 3000000000
            // becomes 2147483647. The negation above cannot overflow, as value is at most the
            // 64-bit maximum.
            value = std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                             std::numeric_limits<std::int32_t>::max());
            token.has_parameter = true;
            token.parameter = static_cast<std::int32_t>(value);
        }
    }
    // One space only ends the word and is not text; a second space is left to become a Space
    // token.
    if (!in.at_end() && in.peek() == ' ') in.advance();

    // Compared by spelling because "bin" has no entry in the word table. Its data must be taken
    // here, as braces and backslashes inside it would otherwise be read as RTF.
    const bool is_bin = !name_too_long && std::string_view(name, name_length) == "bin";
    if (is_bin && token.has_parameter && token.parameter > 0) {
        // The data: that many characters, never more than the input still holds.
        Bytes data;
        // The declared length comes from the input, so the reservation is capped by what is left:
        // \bin2147483647 in a short file reserves only the remaining bytes.
        data.reserve(std::min<std::size_t>(static_cast<std::size_t>(token.parameter), in.remaining_bytes()));
        for (std::int32_t k = 0; k < token.parameter && !in.at_end(); ++k) {
            data.push_back(static_cast<std::uint8_t>(in.peek() & 0xFF));
            in.advance();
        }
        count_work(data.size());
        RtfToken bytes;
        bytes.kind = RtfToken::Kind::Bytes;
        // The index is taken before the push, so it names the entry about to be added.
        bytes.value = static_cast<std::uint32_t>(out.data.size());
        out.data.push_back(std::move(data));
        out.tokens.push_back(bytes);
        // The Bytes token stands in place of the control word. With a count of zero or less, or
        // none, \bin falls through to an ordinary Unknown word.
        return;
    }
    out.tokens.push_back(token);
}

}  // namespace

RtfWord rtf_word_for_name(std::string_view name) noexcept {
    const auto it = std::lower_bound(kSortedWords.begin(), kSortedWords.end(), name,
                                     [](const NamedWord& w, std::string_view n) { return w.name < n; });
    // lower_bound gives the first name not below the one sought, which may be a different word:
    // "ulx" lands on "v", so equality must be checked.
    if (it != kSortedWords.end() && it->name == name) return it->word;
    return RtfWord::Unknown;
}

std::size_t drop_rtf_chars(std::string_view& text, std::size_t count) noexcept {
    std::size_t dropped = 0;
    std::size_t i = 0;
    // Counts characters, not bytes: dropping 2 from "é?x" removes three bytes and leaves "x". The
    // result is never above count, which lets skip_fallback subtract it without wrapping. The text
    // must be valid UTF-8 and start at a character.
    while (dropped < count && i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        i += b < 0x80 ? 1 : unicode::decode_utf8(text, i).length;
        ++dropped;
    }
    text.remove_prefix(i);
    return dropped;
}

RtfTokens tokenize_rtf(std::string_view input) {
    // Left in place, the mark would become a text run ahead of the first group.
    if (input.size() >= 3 && static_cast<unsigned char>(input[0]) == 0xEF &&
        static_cast<unsigned char>(input[1]) == 0xBB && static_cast<unsigned char>(input[2]) == 0xBF)
        input.remove_prefix(3);
    RtfTokens out;
    out.tokens.reserve(input.size() / 4 + 16);
    // A single invalid sequence puts the whole input in byte mode, where bytes from 0x80 up become
    // RawByte tokens.
    CharCursor in(input, is_valid_utf8(input));
    auto simple = [&](RtfToken::Kind kind, std::uint32_t value = 0) {
        RtfToken t;
        t.kind = kind;
        t.value = value;
        out.tokens.push_back(t);
    };
    // A run of plain characters becomes one token.
    constexpr ByteSet kSpecial(std::string_view("\t\n\r {}\\", 8));
    while (!in.at_end()) {
        count_work(1);
        // Taken out before the text runs, so in byte mode a run holds ASCII only and the texts are
        // valid UTF-8 in both modes.
        if (in.peek_is_raw_byte()) {
            simple(RtfToken::Kind::RawByte, in.peek());
            in.advance();
            continue;
        }
        const char32_t c = in.peek();
        // The range test must come first, because the cast keeps only the low byte: U+017B would
        // be cut to 0x7B and pass for an opening brace. The set's length of 8 takes in the
        // literal's closing NUL, so a NUL ends a run too and is dropped by the default case below.
        if (c >= 0x80 || !kSpecial.contains(static_cast<char>(c))) {
            const std::size_t start = in.offset();
            // The first character is already known to be plain. Testing single bytes afterwards is
            // enough, since the bytes of a multi-byte UTF-8 character are all 0x80 or above and
            // cannot equal a special one.
            do in.advance();
            while (!in.at_end() && !in.peek_is_raw_byte() && !kSpecial.contains(input[in.offset()]));
            count_work(in.offset() - start);
            simple(RtfToken::Kind::Text, static_cast<std::uint32_t>(out.texts.size()));
            out.texts.push_back(input.substr(start, in.offset() - start));
            continue;
        }
        in.advance();
        switch (c) {
        case ' ': simple(RtfToken::Kind::Space); continue;
        case '{': simple(RtfToken::Kind::GroupStart); continue;
        case '}': simple(RtfToken::Kind::GroupEnd); continue;
        // Leaves the switch to read the escape below; the other cases go straight to the next
        // character.
        case '\\': break;
        default: continue;  // tab, line feed, carriage return
        }
        // A lone backslash at the end of the input gives no token.
        if (in.at_end()) break;
        const char32_t next = in.peek();
        if (is_ascii_letter(next)) {
            read_control_word(in, out);
        } else if (next == '\'') {
            in.advance();
            if (in.at_end()) break;
            const int high = hex_digit_value(in.peek());
            const std::optional<char32_t> second = in.peek_next();
            const int low = second ? hex_digit_value(*second) : -1;
            // Both digits are needed: \'e9 gives 14 * 16 + 9 = 233. Otherwise the cursor stays
            // after the quote and what follows is read as ordinary input, so \'zz yields the text
            // "zz".
            if (high >= 0 && low >= 0) {
                in.advance();
                in.advance();
                simple(RtfToken::Kind::HexByte, static_cast<std::uint32_t>(high * 16 + low));
            }
        } else {
            // Escaped braces and backslashes come through here, so \{ becomes a symbol and does
            // not open a group.
            in.advance();
            simple(RtfToken::Kind::ControlSymbol, static_cast<std::uint32_t>(next));
        }
    }
    return out;
}

}  // namespace varne
