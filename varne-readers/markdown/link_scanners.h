// Scanners for the link syntax that the block and inline phases of the Markdown-family reader
// share: character references, backslash escapes, label normalisation, destinations, titles, the
// tail of an inline link, link reference definitions and abbreviation lines.
//
// Positions are byte offsets into UTF-8 text. A position at or past the end of the text, or one
// inside a character, finds nothing. Scanners hand destinations and titles back as written (views
// into the text, escapes still in place); only unescape_markdown_text resolves escapes and
// character references, and the two composite scanners call it once per destination and title.
// No scanner reads the extension set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varne-core/small_string.h"
#include "varne-readers/markdown/parsed_block.h"

namespace varne {

// Code points 33-47, 58-64, 91-96 and 123-126: the characters a backslash escapes.
constexpr bool is_ascii_punctuation_byte(char c) noexcept {
    unsigned char u = static_cast<unsigned char>(c);
    return (u >= 33 && u <= 47) || (u >= 58 && u <= 64) || (u >= 91 && u <= 96) || (u >= 123 && u <= 126);
}

// A scanned piece of text: a view into the scanned text and the position just after it.
struct ScannedText {
    std::string_view text;
    std::size_t end = 0;

    bool operator==(const ScannedText&) const = default;
};

// A character reference's replacement text and the position after its semicolon.
struct CharacterReference {
    SmallString text;
    std::size_t end = 0;

    bool operator==(const CharacterReference&) const = default;
};

// Destination and title of an inline link, escapes and references resolved; `end` is the
// position after the closing parenthesis. The title is empty when the link has none.
struct InlineLinkTail {
    SmallString destination;
    SmallString title;
    std::size_t end = 0;

    bool operator==(const InlineLinkTail&) const = default;
};

// What scan_title_to_line_end saw.
enum class TitleLineOutcome : std::uint8_t {
    Found,     // a title followed only by spaces or TABs up to a LF or the end
    NoTitle,   // no title opener at the position
    Unusable,  // no closer, or a quoted title glued to the next character
    Rejected,  // a title followed by more text on its line
};

struct TitleToLineEnd {
    TitleLineOutcome outcome = TitleLineOutcome::NoTitle;
    std::string_view title;  // as written; set only for Found
    std::size_t end = 0;     // the LF after the title, or the end of the text; set only for Found

    bool operator==(const TitleToLineEnd&) const = default;
};

// One link reference definition. `rest` is the input after the definition (after the LF that
// closes it), a view into the text given to parse_link_reference_definition.
struct LinkReferenceDefinition {
    SmallString label;        // normalised, never empty
    SmallString destination;  // resolved; may be empty
    SmallString title;        // resolved; empty when absent
    std::string_view rest;

    bool operator==(const LinkReferenceDefinition&) const = default;
};

// Memory of earlier look-aheads over one text, so that repeated scans of the same long stretch
// (many "](" in one paragraph, many definitions whose titles search for a far closer) cost time
// linear in the text overall. One cache serves one text buffer: the inline phase keeps one per
// text it parses, the block parser one per paragraph whose definitions it strips (the rests of
// successive calls share the buffer). Results never depend on whether a cache is used. The cache
// recognises its buffer by where it ends and forgets everything when handed a text that ends
// elsewhere; a text whose bytes change, or a new text that happens to end at the same address,
// needs a fresh cache (or reset()). Calls in increasing position order, as the parsers make them,
// get the linear bound; other orders are still answered correctly.
struct LinkScanCache {
    void reset() {
        buffer_end = nullptr;
        for (auto& memo : closers) memo = {};
        for (auto& memo : blanks) memo = {};
        segment_valid = false;
    }

    // Everything below belongs to the scanners; callers only create, keep and pass the cache.

    const char* buffer_end = nullptr;

    // Per title closer (quotation mark, apostrophe, right parenthesis): a title scan starting at
    // `from` found its first closer at `closer` (null: none up to the end). A scan that starts in
    // [from, closer] right after an opener has the same answer.
    struct CloserMemo {
        const char* from = nullptr;
        const char* closer = nullptr;
        bool valid = false;
    };
    CloserMemo closers[3];

    // The bare-destination segment of the inline link tail: the stretch [segment_begin,
    // segment_stop) up to the first space or control character, with its unescaped parentheses,
    // so that a destination starting anywhere inside is found without reading the stretch again.
    const char* segment_begin = nullptr;
    const char* segment_stop = nullptr;
    bool segment_valid = false;
    std::int32_t segment_final_level = 0;
    std::vector<std::uint32_t> event_offsets;  // from segment_begin
    std::vector<std::int32_t> event_levels;    // depth before the event, relative to segment_begin
    std::vector<std::uint32_t> event_drops;    // first event at or after this one that goes below its level

    // The last run of spaces and TABs (slot 0) and of spaces, TABs and LFs (slot 1) skipped after a
    // title: many attempts can share one title's closer and the white space after it.
    struct BlankMemo {
        const char* from = nullptr;
        const char* to = nullptr;
        bool valid = false;
    };
    BlankMemo blanks[2];
};

// "&name;", "&#digits;" or "&#xhex;" at `pos`: the replacement and the end after ";". Numbers
// of value 0, surrogates and values above U+10FFFF give U+FFFD.
std::optional<CharacterReference> scan_character_reference(std::string_view text, std::size_t pos);

// The text with backslash escapes and character references resolved, in one left-to-right pass.
SmallString unescape_markdown_text(std::string_view text);

// White-space runs collapsed to one space, ends trimmed, then full case folding. A label of
// white space only gives the empty text.
SmallString normalize_link_label(std::string_view label);

// A title opened at `pos` by a quotation mark, apostrophe or left parenthesis, up to its closer.
std::optional<ScannedText> scan_link_title(std::string_view text, std::size_t pos,
                                           LinkScanCache* cache = nullptr);

// An angle-bracket or bare destination at `pos`.
std::optional<ScannedText> scan_link_destination(std::string_view text, std::size_t pos);

// Destination, optional title and ")" after the "(" at `pos` that follows a link text's "]".
// The destination is not percent-encoded.
std::optional<InlineLinkTail> scan_inline_link_tail(std::string_view text, std::size_t pos,
                                                    LinkScanCache* cache = nullptr);

// A title at `pos` that must fill the rest of its line.
TitleToLineEnd scan_title_to_line_end(std::string_view text, std::size_t pos, LinkScanCache* cache = nullptr);

// The optional title after a definition's destination (on the same line or the next): the
// title (empty when none) and the position of the LF or end that ends it.
std::optional<ScannedText> scan_definition_title(std::string_view text, std::size_t pos,
                                                 LinkScanCache* cache = nullptr);

// One link reference definition at the start of `text` (a paragraph's text or the rest after an
// earlier definition). `markdown_family` is ReaderOptions.markdown_family.
std::optional<LinkReferenceDefinition> parse_link_reference_definition(std::string_view text, bool markdown_family,
                                                                       LinkScanCache* cache = nullptr);

// Enters a definition into the map unless its label is there already (the first one wins).
// Returns whether it was entered.
bool record_link_definition(LinkDefinitionMap& map, LinkReferenceDefinition definition);

// An abbreviation definition line "*[label]: text" at the start of `text`: the text after that
// line, or nothing.
std::optional<std::string_view> skip_abbreviation_definition(std::string_view text);

// TAB, LF, FF, CR, space, '"', '<', '>', '[', ']', '^', '`', '{', '|', '}' replaced by "%XX"
// (upper-case hexadecimal); every other character, non-ASCII ones included, copied.
std::string percent_encode_url(std::string_view text);

// The scanners' "not found" position.
inline constexpr std::size_t npos = std::string_view::npos;

}  // namespace varne
