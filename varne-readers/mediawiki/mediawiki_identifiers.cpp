// Heading identifiers of the MediaWiki reader: GitHub style with emoji named, the reader's own
// underscore style, or none; optionally folded to ASCII and slugged again.
#include <unordered_map>

#include "varne-core/text_utils.h"
#include "varne-readers/markdown/inline_parser.h"
#include "varne-readers/mediawiki/mediawiki_reader.h"

namespace varne::mediawiki {

namespace {

// The emoji table's entries by the first code point of their emoji.
const std::unordered_map<char32_t, std::vector<std::size_t>>& emoji_by_first_char() {
    // Built on the first call and kept for the rest of the run. The lists hold indices into
    // emoji_table() rather than copies, so they are meaningful just for that table.
    static const std::unordered_map<char32_t, std::vector<std::size_t>> table = [] {
        std::unordered_map<char32_t, std::vector<std::size_t>> map;
        const std::span<const EmojiEntry> entries = emoji_table();
        for (std::size_t k = 0; k < entries.size(); ++k) {
            // Indices go in ascending, so a list keeps table order; name_emoji relies on this to
            // let the later of two equally long entries win.
            map[unicode::decode_utf8(entries[k].second, 0).code_point].push_back(k);
        }
        return map;
    }();
    return table;
}

// Each emoji of the text replaced by its short name: the longest emoji text wins, and of equally
// long ones the later in the table.
SmallString name_emoji(std::string_view text) {
    const std::span<const EmojiEntry> entries = emoji_table();
    const auto& by_first = emoji_by_first_char();
    SmallString out;
    for (std::size_t i = 0; i < text.size();) {
        const unicode::Decoded d = unicode::decode_utf8(text, i);
        const auto hit = by_first.find(d.code_point);
        std::optional<std::size_t> best;
        if (hit != by_first.end()) {
            for (std::size_t k : hit->second) {
                const std::string_view emoji = entries[k].second;
                // Near the end of the text substr returns a shorter piece, which compares unequal,
                // so an emoji cut off by the end is no match.
                if (text.substr(i, emoji.size()) != emoji) continue;
                if (!best || emoji.size() >= entries[*best].second.size()) best = k;
            }
        }
        if (best) {
            out.append(entries[*best].first);
            i += entries[*best].second.size();
        } else {
            // The source bytes are copied as they stand instead of being encoded again from the
            // code point.
            out.append(text.substr(i, d.length));
            i += d.length;
        }
    }
    return out;
}

// With ascii_identifiers the slug rule runs twice, because folding drops characters that have no
// ASCII letter and can expose a bad start. If 日 has no fold, "日 2a" slugs to "日_2a", folds to
// "_2a", and the second pass cuts that to "a".
SmallString make_heading_slug(const Extensions& extensions, SmallString (*slug)(std::string_view),
                              std::string_view text) {
    SmallString s = slug(text);
    if (!extensions.has(Extension::ascii_identifiers)) return s;
    SmallString folded;
    const std::string_view v = s.view();
    for (std::size_t i = 0; i < v.size();) {
        const unicode::Decoded d = unicode::decode_utf8(v, i);
        if (d.code_point < 0x80) {
            folded.push_back(static_cast<char>(d.code_point));
        } else if (const char letter = mediawiki_ascii_fold(d.code_point)) {
            folded.push_back(letter);
        }
        i += d.length;
    }
    return slug(folded.view());
}

bool is_slug_letter_or_digit(char32_t c) noexcept {
    if (c < 0x80) return is_ascii_alnum(c);
    return unicode::is_alphabetic(c) || (c >= 0xB2 && unicode::is_numeric(c));
}

bool is_slug_alphabetic(char32_t c) noexcept {
    if (c < 0x80) return is_ascii_letter(c);
    return c >= 0xAA && unicode::is_alphabetic(c);
}

// Gives the GitHub rule the exact signature that the slug parameter of make_heading_slug takes.
SmallString make_gfm_slug(std::string_view text) { return make_gfm_identifier(text); }

}  // namespace

// Zero means no single-character fold, and make_heading_slug then drops the character; a fold to
// two or more characters counts as none too. The special cases must come before the table lookup,
// which would otherwise decide them.
char mediawiki_ascii_fold(char32_t c) noexcept {
    // The shared table with this reader's differences: the dotless i has no entry, and the
    // Kelvin and Angstrom signs fold to their letters.
    if (c == 0x0131) return 0;
    if (c == 0x212A) return 'k';
    if (c == 0x212B) return 'a';
    std::string one;
    unicode::append_utf8(one, c);
    const SmallString folded = fold_to_ascii(one);
    return folded.size() == 1 ? folded.view()[0] : 0;
}

// Works in two steps: build the lowercased text with underscores, then cut everything before the
// first letter. "2. My  Page-one!" becomes "2._my_page_one" and then "my_page_one".
SmallString make_mediawiki_slug(std::string_view text) {
    SmallString first;
    bool after_space = false;
    for (std::size_t i = 0; i < text.size();) {
        const unicode::Decoded d = unicode::decode_utf8(text, i);
        i += d.length;
        const char32_t c = d.code_point;
        if (is_space(c)) {
            // A dropped character leaves after_space set, so "a ! b" gives "a_b". A hyphen clears
            // it, so "a - b" gives "a___b".
            if (!after_space) first.push_back('_');
            after_space = true;
        } else if (c == '-') {
            first.push_back('_');
            after_space = false;
        } else if (is_slug_letter_or_digit(c) || c == '_' || c == '.') {
            unicode::append_lowercase(first, c);
            after_space = false;
        }
    }
    const std::string_view v = first.view();
    for (std::size_t i = 0; i < v.size();) {
        const unicode::Decoded d = unicode::decode_utf8(v, i);
        if (is_slug_alphabetic(d.code_point)) return SmallString(v.substr(i));
        i += d.length;
    }
    // Text without a letter, such as "2024", has an empty slug.
    return SmallString();
}

// The GitHub style wins when both extensions are on. Both styles register in parser.heading_ids,
// so the result depends on the headings handled before; with neither extension the identifier is
// empty and heading_ids is left alone.
SmallString mediawiki_heading_identifier(MediaWikiParser& parser, const Inlines& content) {
    const Extensions& extensions = parser.extensions;
    if (extensions.has(Extension::gfm_auto_identifiers)) {
        // Emoji are named before slugging, so the names pass through the slug rule like ordinary
        // words. This happens in the GitHub style alone.
        const SmallString named = name_emoji(stringify_inlines(content).view());
        const SmallString base = make_heading_slug(extensions, make_gfm_slug, named.view());
        return unique_identifier(parser.heading_ids, base.view(), '-');
    }
    if (extensions.has(Extension::auto_identifiers)) {
        const SmallString base = make_heading_slug(extensions, make_mediawiki_slug, stringify_inlines(content).view());
        return unique_identifier(parser.heading_ids, base.view(), '_');
    }
    return SmallString();
}

}  // namespace varne::mediawiki
