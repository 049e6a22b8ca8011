// List items: the marker scanner with its bullet, decimal, letter, roman, "#" and example forms,
// and the start of an item in a new or an open list.

#include <limits>

#include "varne-readers/markdown/block_arena.h"
#include "varne-core/ascii.h"

namespace varne {

namespace {

bool is_ascii_lower(char c) noexcept {
    return c >= 'a' && c <= 'z';
}
bool is_ascii_upper(char c) noexcept {
    return c >= 'A' && c <= 'Z';
}
char lower(char c) noexcept {
    return is_ascii_upper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}

// Roman and letter styles are grouped by case because one letter can belong to either: "i" is
// scanned as roman but may continue an "h." list.
bool is_lower_style(ListNumberStyle style) noexcept {
    return style == ListNumberStyle::LowerRoman || style == ListNumberStyle::LowerAlpha;
}
bool is_upper_style(ListNumberStyle style) noexcept {
    return style == ListNumberStyle::UpperRoman || style == ListNumberStyle::UpperAlpha;
}

// A roman numeral of lower-case letters using all of them: its value, or 0.
std::uint32_t roman_value(std::string_view s) {
    // Reads the digits from thousands down to ones and moves i past what it takes. For "xiv" the
    // tens place takes "x" for 10 and the ones place takes "iv" for 4, giving 14.
    std::size_t i = 0;
    std::uint64_t value = 0;
    auto take = [&](char c) {
        if (i < s.size() && s[i] == c) {
            ++i;
            return true;
        }
        return false;
    };
    auto take_pair = [&](char a, char b) {
        if (i + 1 < s.size() && s[i] == a && s[i + 1] == b) {
            i += 2;
            return true;
        }
        return false;
    };
    while (take('m')) {
        value += 1000;
        // Thousands have no limit on repeats, so the check in the loop stops a very long run of
        // "m" as soon as the value no longer fits 32 bits.
        if (value > std::numeric_limits<std::uint32_t>::max()) return 0;
    }
    // One decimal place: nine, four, five with up to four ones, or up to four ones.
    auto place = [&](char one, char five, char ten, std::uint32_t unit) {
        // The subtractive pairs must be tried before single letters, or "ix" would lose its "i" to
        // the ones and leave "x" unread.
        if (take_pair(one, ten)) {
            value += 9 * unit;
        } else if (take_pair(one, five)) {
            value += 4 * unit;
        } else {
            if (take(five)) value += 5 * unit;
            // Four ones are allowed, so "iiii" is 4 and "viiii" is 9. A fifth stays unread and
            // makes the whole numeral fail.
            for (int n = 0; n < 4 && take(one); ++n) value += unit;
        }
    };
    place('c', 'd', 'm', 100);
    place('x', 'l', 'c', 10);
    place('i', 'v', 'x', 1);
    // Letters left over mean that the order was not a valid numeral: "ic" takes "i" as 1, cannot
    // place "c" and yields 0. An empty string also ends here with 0, which callers read as
    // failure.
    if (i != s.size() || value == 0 || value > std::numeric_limits<std::uint32_t>::max()) return 0;
    return static_cast<std::uint32_t>(value);
}

// The end of the text counts as a space, so a marker alone on its line is still a marker.
bool followed_by_space_or_end(std::string_view text, std::size_t pos) noexcept {
    return pos >= text.size() || text[pos] == ' ' || text[pos] == '\t';
}

// The bound is tested first because substr throws for a position beyond the end.
bool is_blank_from(std::string_view text, std::size_t pos) {
    return pos >= text.size() || is_blank_text(text.substr(pos));
}

}  // namespace

// Reads a run of digits, or a run of letters in the case of the first one, and reports its length
// without looking at what follows. Callers check the delimiter, which is how mixed case fails:
// "Iv." stops after "I", and the "v" found there is no delimiter.
std::optional<OrderedNumber> scan_ordered_number(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return std::nullopt;
    const char first = text[pos];
    if (is_ascii_digit(first)) {
        std::size_t end = pos;
        std::uint32_t value = 0;
        while (end < text.size() && is_ascii_digit(text[end])) {
            // A tenth digit refuses the number. Nine digits give at most 999999999, so the 32-bit
            // value cannot overflow.
            if (end - pos == 9) return std::nullopt;
            value = value * 10 + static_cast<std::uint32_t>(text[end] - '0');
            ++end;
        }
        return OrderedNumber{value, ListNumberStyle::Decimal, end - pos};
    }
    if (!is_ascii_letter(first)) return std::nullopt;
    const bool upper = is_ascii_upper(first);
    std::size_t end = pos;
    while (end < text.size() && (upper ? is_ascii_upper(text[end]) : is_ascii_lower(text[end]))) ++end;
    const std::size_t length = end - pos;
    // One letter is ambiguous. "i" is taken as roman 1 and the others as their place in the
    // alphabet, so "v" becomes letter 22 rather than roman 5; list_style_accepts_marker settles it
    // later against the open list.
    if (length == 1) {
        const char c = lower(first);
        if (c == 'i')
            return OrderedNumber{1, upper ? ListNumberStyle::UpperRoman : ListNumberStyle::LowerRoman, 1};
        return OrderedNumber{static_cast<std::uint32_t>(c - 'a' + 1),
                             upper ? ListNumberStyle::UpperAlpha : ListNumberStyle::LowerAlpha, 1};
    }
    std::string letters;
    letters.reserve(length);
    for (std::size_t i = pos; i < end; ++i) letters.push_back(lower(text[i]));
    const std::uint32_t value = roman_value(letters);
    // Several letters count only as a roman numeral, so "ab" is no number.
    if (value == 0) return std::nullopt;
    return OrderedNumber{value, upper ? ListNumberStyle::UpperRoman : ListNumberStyle::LowerRoman, length};
}

// Returns the label as a view into the text, with its length. An empty label is a valid result, so
// "@." and "(@)" can be markers without a label.
std::pair<std::string_view, std::size_t> scan_example_label(std::string_view text, std::size_t pos) {
    std::size_t end = pos;
    while (end < text.size() &&
           (is_ascii_letter(text[end]) || is_ascii_digit(text[end]) || text[end] == '-' || text[end] == '_'))
        ++end;
    // A start beyond the end would make substr throw; a start exactly at the end gives an empty
    // label.
    if (pos > text.size()) return {{}, 0};
    return {text.substr(pos, end - pos), end - pos};
}

// Recognizes the marker at the cursor without moving it. Each form sets end just past its last
// character, and the checks shared by the forms run from there. The caller advances by width, so
// width must equal end minus the starting offset.
std::optional<ListMarker> scan_list_marker(const LineCursor& cursor, bool fancy, bool example,
                                           bool hash_without_fancy) {
    const std::string_view text = cursor.text;
    const std::size_t pos = cursor.offset;
    if (pos >= text.size()) return std::nullopt;
    ListMarker marker;
    std::size_t end = 0;  // position after the marker
    const char c = text[pos];
    if (c == '*' || c == '+' || c == '-') {
        // Tested before the bullet is accepted, since a line such as "* * *" also begins like a
        // bullet item.
        if (is_thematic_break(text.substr(pos))) return std::nullopt;
        marker.width = 1;
        marker.marker_char = static_cast<std::uint8_t>(c);
        end = pos + 1;
    } else if (c == '#') {
        if (!(fancy || hash_without_fancy) || pos + 1 >= text.size()) return std::nullopt;
        const char d = text[pos + 1];
        if (d != '.' && d != ')') return std::nullopt;
        marker.is_bullet = false;
        marker.auto_number = true;
        marker.width = 2;
        // The period form gets the Default delimiter, unlike "1.", which gets Period.
        marker.delimiter = d == '.' ? ListNumberDelimiter::Default : ListNumberDelimiter::CloseParen;
        marker.marker_char = '#';
        end = pos + 2;
    } else if (c == '(') {
        marker.is_bullet = false;
        marker.delimiter = ListNumberDelimiter::EnclosingParens;
        marker.marker_char = '(';
        if (pos + 1 >= text.size()) return std::nullopt;
        const char d = text[pos + 1];
        if (d == '@') {
            if (!example) return std::nullopt;
            auto [label, length] = scan_example_label(text, pos + 2);
            // The label begins two characters in, after "(@". In "(@ab)" at offset 0 its length is
            // 2, close is 4 and the width becomes 5.
            const std::size_t close = pos + 2 + length;
            if (close >= text.size() || text[close] != ')') return std::nullopt;
            if (!label.empty()) marker.label = SmallString(label);
            marker.style = ListNumberStyle::Example;
            marker.marker_char = '@';
            end = close + 1;
        } else if (d == '#') {
            // The parenthesized form needs fancy lists; hash_without_fancy admits just the bare
            // "#" forms.
            if (!fancy || pos + 2 >= text.size() || text[pos + 2] != ')') return std::nullopt;
            marker.auto_number = true;
            end = pos + 3;
        } else {
            if (!fancy) return std::nullopt;
            auto number = scan_ordered_number(text, pos + 1);
            if (!number) return std::nullopt;
            const std::size_t close = pos + 1 + number->length;
            if (close >= text.size() || text[close] != ')') return std::nullopt;
            marker.start = number->value;
            marker.style = number->style;
            // Remembers that the number was one letter, whose style is still open to a second
            // reading as roman or alphabetic.
            marker.single_letter = number->length == 1 && number->style != ListNumberStyle::Decimal;
            end = close + 1;
        }
        marker.width = end - pos;
    } else if (c == '@') {
        if (!example) return std::nullopt;
        auto [label, length] = scan_example_label(text, pos + 1);
        const std::size_t delimiter = pos + 1 + length;
        if (delimiter >= text.size() || (text[delimiter] != '.' && text[delimiter] != ')'))
            return std::nullopt;
        if (!label.empty()) marker.label = SmallString(label);
        marker.is_bullet = false;
        marker.style = ListNumberStyle::Example;
        marker.delimiter =
            text[delimiter] == '.' ? ListNumberDelimiter::Period : ListNumberDelimiter::CloseParen;
        marker.marker_char = '@';
        end = delimiter + 1;
        marker.width = end - pos;
    } else if (is_ascii_digit(c) || (fancy && is_ascii_letter(c))) {
        auto number = scan_ordered_number(text, pos);
        if (!number) return std::nullopt;
        const std::size_t delimiter = pos + number->length;
        if (delimiter >= text.size() || (text[delimiter] != '.' && text[delimiter] != ')'))
            return std::nullopt;
        marker.is_bullet = false;
        marker.start = number->value;
        marker.style = number->style;
        marker.delimiter =
            text[delimiter] == '.' ? ListNumberDelimiter::Period : ListNumberDelimiter::CloseParen;
        marker.marker_char = static_cast<std::uint8_t>(text[delimiter]);
        marker.single_letter = number->length == 1 && number->style != ListNumberStyle::Decimal;
        end = delimiter + 1;
        marker.width = end - pos;
        // "A. Smith" is a sentence, not a list: a single capital with a period needs two spaces
        // (or a tab) before any text.
        if (number->length == 1 && is_ascii_upper(c) && text[delimiter] == '.' && !is_blank_from(text, end)) {
            const bool tab = text[end] == '\t';
            const bool two =
                end + 1 < text.size() && text[end] == ' ' && (text[end + 1] == ' ' || text[end + 1] == '\t');
            if (!tab && !two) return std::nullopt;
        }
    } else {
        return std::nullopt;
    }
    // Refuses a marker that runs into text, such as "-x" or "1.5".
    if (!followed_by_space_or_end(text, end)) return std::nullopt;
    marker.empty = is_blank_from(text, end);
    return marker;
}

// Decides by number style alone whether a marker continues a list; list_accepts compares
// delimiters and handles bullets and automatic numbers before asking.
bool list_style_accepts_marker(ListNumberStyle list_style, const ListMarker& marker) {
    switch (list_style) {
        case ListNumberStyle::Default:
            return false;
        case ListNumberStyle::Example:
            return marker.style == ListNumberStyle::Example;
        case ListNumberStyle::Decimal:
            return marker.style == ListNumberStyle::Decimal;
        case ListNumberStyle::LowerRoman:
        case ListNumberStyle::UpperRoman: {
            const bool want_lower = list_style == ListNumberStyle::LowerRoman;
            if (want_lower ? !is_lower_style(marker.style) : !is_upper_style(marker.style)) return false;
            // A numeral of several letters was read as roman already, so its style must match
            // exactly.
            if (!marker.single_letter) return marker.style == list_style;
            if (marker.style == list_style) return true;  // the single "i"
            // The start of a single letter other than "i" is its place in the alphabet, not its
            // roman value. After "iv." the marker "v." arrives as letter 22 and is accepted here.
            switch (marker.start) {
                case 1:
                case 3:
                case 4:
                case 5:
                case 9:
                case 10:
                case 12:
                case 13:
                case 22:
                case 24:
                    return true;
                default:
                    return false;
            }
        }
        case ListNumberStyle::LowerAlpha:
            // A single "i" comes in with a roman style, so the test is on case, and "i." can
            // follow "h.". "ii." is refused because it has two letters.
            return marker.single_letter && is_lower_style(marker.style);
        case ListNumberStyle::UpperAlpha:
            return marker.single_letter && is_upper_style(marker.style);
    }
    return false;
}

namespace {

// Bullets continue a list with the same character, so "-" after "*" does not fit. An automatic
// number fits an ordered list whatever its style or delimiter.
bool list_accepts(const BlockNode& list, const ListMarker& marker) {
    if (list.kind != BlockNodeKind::List) return false;
    const ListNodeInfo& info = list.info<ListNodeInfo>();
    if (info.is_bullet || marker.is_bullet)
        return info.is_bullet && marker.is_bullet && info.marker_char == marker.marker_char;
    if (marker.auto_number) return true;
    return info.delimiter == marker.delimiter && list_style_accepts_marker(info.style, marker);
}

}  // namespace

// Checks every reason to refuse before moving the cursor or changing the tree, so a nullopt leaves
// both as they were. On success it finds or creates the list, appends the item and returns the
// item's index.
std::optional<std::size_t> try_list_item_start(BlockParserState& state, std::size_t container,
                                               std::uint64_t indentation, LineCursor& cursor) {
    auto& arena = state.arena;
    const bool mf = state.markdown_family;
    const bool fancy = state.has(Extension::fancy_lists);
    std::optional<ListMarker> marker =
        scan_list_marker(cursor, fancy, state.has(Extension::example_lists), mf && !fancy);
    if (!marker) return std::nullopt;
    // In the Markdown family without fancy lists, ordered markers must end in a period, so "1)"
    // and "(@)" are turned down here.
    if (mf && !fancy && !marker->is_bullet &&
        (marker->delimiter == ListNumberDelimiter::CloseParen ||
         marker->delimiter == ListNumberDelimiter::EnclosingParens))
        return std::nullopt;
    if (arena[container].kind != BlockNodeKind::List) {
        const auto& children = arena[container].children;
        // An open paragraph as the last child means that the item would interrupt it, which calls
        // for stricter rules. An empty marker may not do so, and outside the Markdown family an
        // ordered one must be decimal and start at 1: "1986. It was" stays paragraph text there.
        if (!children.empty() && arena[children.back()].kind == BlockNodeKind::Paragraph &&
            arena[children.back()].open) {
            if (marker->empty) return std::nullopt;
            if (!marker->is_bullet) {
                if (marker->style == ListNumberStyle::Decimal) {
                    if (!mf && marker->start != 1) return std::nullopt;
                } else if (!mf) {
                    return std::nullopt;
                }
            }
        }
    }

    advance_cursor_bytes(cursor, marker->width);
    // The width is measured on a copy because the real cursor must move by the chosen spacing,
    // which can be less.
    LineCursor probe = cursor;
    const std::uint64_t following = measure_indent(probe);
    // With five or more columns after the marker, one belongs to the marker and the rest stays as
    // indentation of the content. An empty item counts one column though nothing is consumed.
    const std::uint64_t spacing = (marker->empty || following >= 5) ? 1 : following;
    if (!marker->empty) advance_columns(cursor, spacing);
    // The column where the item's content begins. For "10.  x" indented by 1 this is 1 + 3 + 2 =
    // 6.
    const std::uint64_t content_indent = indentation + marker->width + spacing;

    std::size_t list = SIZE_MAX;
    if (list_accepts(arena[container], *marker)) {
        list = container;
    } else {
        std::size_t reached = container;
        // Climbs to a node that can hold a list, closing what it leaves. Index 0 ends the climb
        // and is not closed here.
        while (reached != 0 && !is_container_kind(arena[reached].kind)) {
            close_node(state, reached);
            reached = arena[reached].parent;
        }
        const auto& children = arena[reached].children;
        bool follows_list = false;
        if (!children.empty() && arena[children.back()].kind == BlockNodeKind::List) {
            const std::size_t last = children.back();
            // Set for a closed list too, since the new list comes right after it either way.
            follows_list = true;
            if (arena[last].open && list_accepts(arena[last], *marker)) {
                list = last;
            } else if (arena[last].open) {
                // The nodes below the list are closed before the list itself.
                close_open_below(state, last);
                close_node(state, last);
            }
        }
        if (list == SIZE_MAX) {
            // The first marker fixes the number, style and delimiter of the list; later items do
            // not store their own numbers.
            ListNodeInfo info{marker->start, marker->marker_char, marker->style, marker->delimiter,
                              marker->is_bullet};
            // After another list, a lone "i" reads as the ninth letter rather than as one.
            if (follows_list && marker->start == 1 &&
                (marker->style == ListNumberStyle::LowerRoman ||
                 marker->style == ListNumberStyle::UpperRoman)) {
                // The style changes together with the start, so later markers are matched as
                // letters: "j." continues this list and "ii." does not.
                info.style = marker->style == ListNumberStyle::LowerRoman ? ListNumberStyle::LowerAlpha
                                                                          : ListNumberStyle::UpperAlpha;
                info.start = 9;
            }
            list = append_block_node(state, reached, BlockNodeKind::List, info);
        }
    }
    ListItemNodeInfo item{marker->label, content_indent};
    return append_block_node(state, list, BlockNodeKind::ListItem, std::move(item));
}

}  // namespace varne
