/*
 * Takes front matter off the beginning of a text and turns it into metadata entries. Both
 * take_title_block and take_mmd_title_block walk the lines with a LineReader, which shows a line
 * before it is consumed, so each can decide whether the line still belongs to the block. The first
 * sends its text through the inline phase and writes to `meta` field by field. The second builds
 * literal words and writes to `meta` only once the whole block has been accepted. A null result
 * means that no block was taken.
 */
#include "varne-readers/markdown/title_blocks.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "varne-core/unicode.h"

namespace varne {

namespace {

// Sets `length` to the bytes of the character at `pos` whether or not it is white space, so that a
// caller can step over it whole.
bool is_white_char_at(std::string_view text, std::size_t pos, std::size_t& length) noexcept {
    auto d = unicode::decode_utf8(text, pos);
    length = d.length;
    return unicode::is_white_space(d.code_point);
}

bool is_blank(std::string_view text) noexcept {
    return unicode::trim_white_space_start(text).empty();
}

// The prepared text's lines, read front to back; what is not consumed is a suffix of the text.
class LineReader {
public:
    // Even an empty text has one line, the empty one, so current() may be called right after
    // construction.
    explicit LineReader(std::string_view text) : text_(text) {}

    bool at_end() const noexcept { return pos_ == std::string_view::npos; }
    std::string_view current() const noexcept {
        // Needs at_end() to be false: `pos_` is npos at the end, and substr would then throw out
        // of a noexcept function.
        std::size_t lf = text_.find('\n', pos_);
        return text_.substr(pos_, lf == std::string_view::npos ? std::string_view::npos : lf - pos_);
    }
    void consume() noexcept {
        std::size_t lf = text_.find('\n', pos_);
        // After an LF that closes the text, `pos_` equals the text's size and one more, empty line
        // follows; npos is set only after a line without LF.
        pos_ = lf == std::string_view::npos ? std::string_view::npos : lf + 1;
    }
    // The lines not yet consumed, joined again.
    std::string_view rest() const noexcept { return at_end() ? std::string_view() : text_.substr(pos_); }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

bool is_percent_line(std::string_view line) noexcept {
    return !line.empty() && line.front() == '%';
}

bool is_mmd_key_char(char32_t c) noexcept {
    return c == ' ' || c == '\t' || c == '-' || c == '_' || unicode::is_alphabetic(c) ||
           unicode::is_numeric(c);
}

}  // namespace

std::optional<std::string_view> take_title_block(std::string_view text, const ReaderOptions& options,
                                                 const InlinePhase& phase, Metadata& meta) {
    if (!is_percent_line(text.substr(0, text.find('\n')))) return std::nullopt;
    static constexpr std::array<std::string_view, 3> kFields = {"title", "author", "date"};
    LineReader lines(text);
    std::vector<std::string_view> pieces;
    for (std::string_view field : kFields) {
        // Fields go by position, so a lone "%" is what leaves one out: "%" followed by "% Ann"
        // gives no title and the author Ann. A fourth "%" line stays in the rest.
        if (lines.at_end() || !is_percent_line(lines.current())) break;
        std::string_view first = lines.current().substr(1);
        if (first.starts_with(' ')) first.remove_prefix(1);
        lines.consume();
        pieces.assign(1, first);
        while (!lines.at_end()) {
            std::string_view line = lines.current();
            if (line.empty() || line.front() == '%' || (line.front() != ' ' && line.front() != '\t') ||
                is_blank(line))
                break;
            pieces.push_back(unicode::trim_white_space(line));
            lines.consume();
        }

        if (field == "author") {
            std::vector<MetaValue> authors;
            for (std::string_view piece : pieces) {
                // Each line is split on its own, so a line break separates authors just as a
                // semicolon does: "A; B" continued by an indented "C" gives three.
                for (;;) {
                    std::size_t semicolon = piece.find(';');
                    std::string_view part = unicode::trim_white_space(piece.substr(0, semicolon));
                    authors.emplace_back(
                        MetaValue::Inlines{phase.parse_inline_text(part, options, options.markdown_family)});
                    if (semicolon == std::string_view::npos) break;
                    piece.remove_prefix(semicolon + 1);
                }
            }
            meta.insert_or_assign(SmallString(field), MetaValue::List{std::move(authors)});
            continue;
        }
        std::string joined;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            if (i > 0) joined.push_back('\n');
            joined.append(pieces[i]);
        }
        if (is_blank(joined)) continue;
        meta.insert_or_assign(SmallString(field), MetaValue::Inlines{phase.parse_inline_text(
                                                      joined, options, options.markdown_family)});
    }
    return lines.rest();
}

std::optional<MmdMetadataLine> parse_mmd_metadata_line(std::string_view line) {
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::string_view before = line.substr(0, colon);
    MmdMetadataLine result;
    // Only the first colon divides the line, and all before it must be key characters: "Base
    // Header: 2" gives the key "baseheader" and the value " 2", while "See (a): b" is no entry.
    for (std::size_t i = 0; i < before.size();) {
        auto d = unicode::decode_utf8(before, i);
        i += d.length;
        if (!is_mmd_key_char(d.code_point)) return std::nullopt;
        if (unicode::is_white_space(d.code_point)) continue;
        unicode::append_lowercase(result.key, d.code_point);
    }
    // White space alone before the colon passes the character test but leaves no key.
    if (result.key.empty()) return std::nullopt;
    result.value = line.substr(colon + 1);
    return result;
}

void insert_mmd_metadata_entry(Metadata& meta, SmallString key, std::span<const std::string_view> lines) {
    Inlines content;
    for (std::string_view line : lines) {
        bool first_word = true;
        std::size_t i = 0;
        std::size_t length = 0;
        while (i < line.size()) {
            while (i < line.size() && is_white_char_at(line, i, length)) i += length;
            if (i >= line.size()) break;
            std::size_t start = i;
            while (i < line.size() && !is_white_char_at(line, i, length)) i += length;
            // A SoftBreak is added only when a word follows and content came before, so lines
            // without words leave none at either end and never double one.
            if (first_word) {
                if (!content.empty()) content.push_back(Inline::SoftBreak{});
            } else {
                content.push_back(Inline::Space{});
            }
            first_word = false;
            content.push_back(Inline::Text{SmallString(line.substr(start, i - start))});
        }
    }
    meta.insert_or_assign(std::move(key), MetaValue::Inlines{std::move(content)});
}

std::optional<std::string_view> take_mmd_title_block(std::string_view text, Metadata& meta) {
    LineReader lines(text);
    auto first = parse_mmd_metadata_line(lines.current());
    // The first line must carry a value of its own; later keys may have an empty one.
    if (!first || is_blank(first->value)) return std::nullopt;
    lines.consume();

    // Entries go to a map of their own: a bad line later on rejects the whole block.
    Metadata found;
    SmallString key = std::move(first->key);
    // An entry is held back until the next key or the end of the block, because indented lines may
    // still extend it.
    std::vector<std::string_view> values{unicode::trim_white_space(first->value)};
    std::string_view rest;
    while (!lines.at_end()) {
        std::string_view line = lines.current();
        // Consumed before the blank test, so that rest() begins after the blank line; `line` is a
        // view into the text and stays valid.
        lines.consume();
        if (is_blank(line)) {
            rest = lines.rest();
            break;
        }
        // The key test comes first, so an indented "  note: x" starts a new entry rather than
        // continuing the last one.
        if (auto entry = parse_mmd_metadata_line(line)) {
            insert_mmd_metadata_entry(found, std::move(key), values);
            key = std::move(entry->key);
            values.assign(1, unicode::trim_white_space(entry->value));
        } else if (line.front() == ' ' || line.front() == '\t') {
            values.push_back(unicode::trim_white_space(line));
        } else {
            return std::nullopt;
        }
    }
    // No further key follows to trigger the insertion of the last entry.
    insert_mmd_metadata_entry(found, std::move(key), values);
    // Keys already in `meta` are replaced, and of two equal keys in the block the later one has
    // won in `found`.
    for (auto& [k, v] : found) meta.insert_or_assign(k, std::move(v));
    return rest;
}

}  // namespace varne
