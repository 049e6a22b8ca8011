// Man lists: runs of tagged (".TP", ".TQ") and indented (".IP") paragraphs grouped into bullet,
// ordered and definition lists by their markers.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "varne-core/unicode.h"
#include "varne-core/work_meter.h"
#include "varne-readers/man/man_reader.h"

namespace varne::man {

namespace {

// Takes both cases and gives nothing for any other character, so the caller must have tested every
// character before it dereferences a result.
std::optional<std::int32_t> roman_digit_value(char c) {
    switch (c) {
        case 'i': case 'I': return 1;
        case 'v': case 'V': return 5;
        case 'x': case 'X': return 10;
        case 'l': case 'L': return 50;
        case 'c': case 'C': return 100;
        case 'd': case 'D': return 500;
        case 'm': case 'M': return 1000;
        default: return std::nullopt;
    }
}

// Only Enumerator and Bullet lead to real lists; Empty and Other both end as definition items with
// the marker as the term.
enum class MarkerKind : std::uint8_t { Enumerator, Empty, Bullet, Other };

// How an enumerator counts: a letter that is also a roman digit ("c.", "i)") reads both ways,
// the roman one first.
struct ListMarker {
    MarkerKind kind = MarkerKind::Other;
    ListAttributes attributes;
    // Set only when the number is one roman digit: "i)" holds roman 1 in attributes and the letter
    // 9 here. A plain letter such as "b." already has its letter reading in attributes, so this
    // stays empty.
    std::optional<ListAttributes> letter;
};

// Takes the wide type so that a value can be tested before it is narrowed.
bool fits_int32(std::int64_t v) {
    return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
}

// Counts from 1 within the alphabet, so 'c' gives 3 and 'C' gives 3 in the upper style; anything
// but an ASCII letter gives nothing.
std::optional<ListAttributes> letter_number(char c, ListNumberDelimiter delimiter) {
    if (c >= 'a' && c <= 'z') return ListAttributes{c - 'a' + 1, ListNumberStyle::LowerAlpha, delimiter};
    if (c >= 'A' && c <= 'Z') return ListAttributes{c - 'A' + 1, ListNumberStyle::UpperAlpha, delimiter};
    return std::nullopt;
}

// Whether `number` is how lists write `value` in roman numerals (in one case, 1 to 3999): a
// marker written otherwise ("id", "ic", "iiii") would be shown changed by a list.
bool is_written_roman(std::string_view number, std::int64_t value) {
    // Must come before the tables are indexed: a sum of roman digits can be zero or negative. The
    // upper bound also keeps the run of "m" at three at most.
    if (value < 1 || value > 3999) return false;
    static constexpr std::string_view kOnes[] = {"", "i", "ii", "iii", "iv", "v", "vi", "vii", "viii", "ix"};
    static constexpr std::string_view kTens[] = {"", "x", "xx", "xxx", "xl", "l", "lx", "lxx", "lxxx", "xc"};
    static constexpr std::string_view kHundreds[] = {"", "c", "cc", "ccc", "cd", "d", "dc", "dcc", "dccc", "cm"};
    // Builds the one accepted spelling and compares it: 1994 becomes "m", "cm", "xc" and "iv", so
    // only "mcmxciv" or its capitals match.
    std::string written(static_cast<std::size_t>(value / 1000), 'm');
    written.append(kHundreds[value / 100 % 10]).append(kTens[value / 10 % 10]).append(kOnes[value % 10]);
    // The first character sets the case for the whole number, so a mixed "iV" fails at its second
    // character.
    const bool upper = number[0] >= 'A' && number[0] <= 'Z';
    if (written.size() != number.size()) return false;
    for (std::size_t i = 0; i < written.size(); ++i) {
        const char c = upper ? static_cast<char>(written[i] - 'a' + 'A') : written[i];
        if (number[i] != c) return false;
    }
    return true;
}

// Tries decimal, then roman, then a single letter, and gives nothing when none fits. The order
// matters: "c" must come out as roman 100 here, since classify_marker adds the letter reading only
// to a roman result.
std::optional<ListAttributes> read_number_part(std::string_view number, ListNumberDelimiter delimiter) {
    if (number.empty()) return std::nullopt;
    bool digits = true;
    for (char c : number) digits = digits && c >= '0' && c <= '9';
    // A leading zero is written as no list writes its numbers.
    if (digits && (number.size() == 1 || number[0] != '0')) {
        std::int64_t value = 0;
        for (char c : number) {
            value = value * 10 + (c - '0');
            // Tested after every digit, so the 64-bit value stays far from overflow however long
            // the number is.
            if (!fits_int32(value)) return std::nullopt;
        }
        return ListAttributes{static_cast<std::int32_t>(value), ListNumberStyle::Decimal, delimiter};
    }
    bool roman = true;
    for (char c : number) roman = roman && roman_digit_value(c).has_value();
    if (roman) {
        std::int64_t value = 0;
        for (std::size_t i = 0; i < number.size(); ++i) {
            const std::int32_t digit = *roman_digit_value(number[i]);
            // A digit smaller than the one after it is subtracted: "xiv" adds 10, takes away 1 and
            // adds 5, giving 14. This alone would also accept "ic" as 99, which is why the
            // spelling is checked afterwards.
            const bool subtract = i + 1 < number.size() && *roman_digit_value(number[i + 1]) > digit;
            value += subtract ? -digit : digit;
            // Past this the sum can never come back into range.
            if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1000) return std::nullopt;
        }
        if (is_written_roman(number, value)) {
            const bool upper = number[0] >= 'A' && number[0] <= 'Z';
            return ListAttributes{static_cast<std::int32_t>(value),
                                  upper ? ListNumberStyle::UpperRoman : ListNumberStyle::LowerRoman, delimiter};
        }
    }
    // Reached by letters that are no roman digits, such as "b" for 2; each single roman digit is a
    // proper numeral and has returned above. Longer words like "ab" are no enumerators.
    if (number.size() == 1) return letter_number(number[0], delimiter);
    return std::nullopt;
}

// Strips the delimiter from the marker and reads what is left as a number. A result of "{}" has
// the default kind, Other, so whatever cannot be read as a number becomes a definition term.
ListMarker classify_marker(std::string_view marker) {
    if (marker.empty()) return {MarkerKind::Empty, {}, {}};
    if (marker == "*" || marker == "+" || marker == "-" || marker == "\xC2\xB7" || marker == "\xE2\x80\xA2") {
        return {MarkerKind::Bullet, {}, {}};
    }
    std::string_view number;
    ListNumberDelimiter delimiter = ListNumberDelimiter::Default;
    // Parentheses on both sides are tested first, because "(1)" also ends in ")" and would
    // otherwise leave "(1" as its number.
    if (marker.front() == '(' && marker.back() == ')' && marker.size() >= 2) {
        if (marker == "()") return {};
        delimiter = ListNumberDelimiter::EnclosingParens;
        number = marker.substr(1, marker.size() - 2);
    } else if (marker.back() == '.' || marker.back() == ')') {
        if (marker.size() == 1) return {};
        delimiter = marker.back() == '.' ? ListNumberDelimiter::Period : ListNumberDelimiter::CloseParen;
        number = marker.substr(0, marker.size() - 1);
    } else {
        // A bare "3" is an enumerator too, with the default delimiter; it therefore does not
        // continue a "2.".
        number = marker;
    }
    const auto attributes = read_number_part(number, delimiter);
    if (!attributes) return {};
    ListMarker classified{MarkerKind::Enumerator, *attributes, {}};
    const bool roman =
        attributes->style == ListNumberStyle::LowerRoman || attributes->style == ListNumberStyle::UpperRoman;
    if (number.size() == 1 && roman) {
        classified.letter = letter_number(number[0], delimiter);
    }
    return classified;
}

// Whether `next` is the number after `previous`, counted in the same style and written with the
// same delimiter.
bool continues(const ListAttributes& previous, const ListAttributes& next) {
    return next.style == previous.style && next.delimiter == previous.delimiter &&
           previous.start < std::numeric_limits<std::int32_t>::max() && next.start == previous.start + 1;
}

// The list of a run of enumerator markers when each continues the one before; none otherwise.
std::optional<ListAttributes> counting_list(const std::vector<std::string>& markers) {
    std::vector<ListMarker> classified;
    classified.reserve(markers.size());
    for (const std::string& marker : markers) classified.push_back(classify_marker(marker));
    // The first marker fixes the style, so both its readings are tried in turn. For "i." then
    // "j.", roman 1 is not followed by the letter 10, but the second try starts at the letter 9
    // and succeeds.
    for (const std::optional<ListAttributes>& first : {std::optional(classified[0].attributes), classified[0].letter}) {
        if (!first) continue;
        ListAttributes last = *first;
        bool counting = true;
        for (std::size_t i = 1; counting && i < classified.size(); ++i) {
            count_work(1);
            if (continues(last, classified[i].attributes)) {
                last = classified[i].attributes;
            } else if (classified[i].letter && continues(last, *classified[i].letter)) {
                last = *classified[i].letter;
            } else {
                counting = false;
            }
        }
        if (counting) return *first;
    }
    return std::nullopt;
}

// The list being gathered, of one kind at a time and not yet in the output blocks. Ordered and
// Bullet fill items, Definition fills definitions, and markers runs parallel to items for Ordered
// only.
struct PendingList {
    enum class Kind : std::uint8_t { None, Ordered, Bullet, Definition };
    Kind kind = Kind::None;
    std::vector<Blocks> items;
    std::vector<DefinitionItem> definitions;
    // Ordered: each item's marker as written, and whether a definition list of this run came
    // right before the first item.
    std::vector<std::string> markers;
    bool after_definitions = false;
};

// A run of enumerated items is an ordered list only when its markers count up one by one;
// otherwise its items are definitions whose terms are the markers as written (exit statuses
// 0, 1, 3 and 4 stay those numbers), in the definition list just before the run if there is one.
void settle_enumerated_run(PendingList& pending, Blocks& blocks) {
    if (pending.kind != PendingList::Kind::Ordered || counting_list(pending.markers)) return;
    std::vector<DefinitionItem> definitions;
    // The earlier definition list was flushed when this run began, so it is the last block. Its
    // items are taken back and the block removed, so that old and new items come out as one list
    // instead of two.
    if (pending.after_definitions && !blocks.empty() && blocks.back().is<Block::DefinitionList>()) {
        definitions = std::move(blocks.back().as<Block::DefinitionList>().items);
        blocks.pop_back();
    }
    for (std::size_t i = 0; i < pending.items.size(); ++i) {
        std::vector<Blocks> body;
        body.push_back(std::move(pending.items[i]));
        definitions.push_back(DefinitionItem{words_to_inlines(pending.markers[i]), std::move(body)});
    }
    // The result stays pending rather than going to the blocks, so definition items that follow
    // can still join it.
    pending = PendingList{};
    pending.kind = PendingList::Kind::Definition;
    pending.definitions = std::move(definitions);
}

// Moves the pending list, if there is one, to the end of the blocks. It has to be called before
// any other block is added, or the output would lose the source order; with nothing pending it
// does nothing.
void flush_pending_list(PendingList& pending, Blocks& blocks) {
    settle_enumerated_run(pending, blocks);
    switch (pending.kind) {
        case PendingList::Kind::None: break;
        case PendingList::Kind::Ordered:
            // Settling has already turned every run that does not count into definitions, so
            // counting_list has a value here.
            blocks.push_back(Block::OrderedList{*counting_list(pending.markers), std::move(pending.items)});
            break;
        case PendingList::Kind::Bullet: blocks.push_back(Block::BulletList{std::move(pending.items)}); break;
        case PendingList::Kind::Definition:
            blocks.push_back(Block::DefinitionList{std::move(pending.definitions)});
            break;
    }
    pending = PendingList{};
}

void add_definition_item(PendingList& pending, Blocks& blocks, Inlines term, Blocks body) {
    // Done before the kind is tested: a run marked 0, 1, 3 turns into definitions here, and the
    // new item joins them. A run that does count stays ordered and is flushed below.
    settle_enumerated_run(pending, blocks);
    if (pending.kind != PendingList::Kind::Definition) {
        flush_pending_list(pending, blocks);
        pending.kind = PendingList::Kind::Definition;
    }
    std::vector<Blocks> definitions;
    definitions.push_back(std::move(body));
    pending.definitions.push_back(DefinitionItem{std::move(term), std::move(definitions)});
}

void add_bullet_item(PendingList& pending, Blocks& blocks, Blocks body) {
    if (pending.kind != PendingList::Kind::Bullet) {
        flush_pending_list(pending, blocks);
        pending.kind = PendingList::Kind::Bullet;
    }
    pending.items.push_back(std::move(body));
}

// Accepts the item even if its marker breaks the count; whether the run is a list is decided only
// when it is settled, with all its markers known.
void add_enumerated_item(PendingList& pending, Blocks& blocks, std::string marker, Blocks body) {
    if (pending.kind != PendingList::Kind::Ordered) {
        // Read before the flush, which resets the kind.
        const bool after_definitions = pending.kind == PendingList::Kind::Definition;
        flush_pending_list(pending, blocks);
        pending.kind = PendingList::Kind::Ordered;
        pending.after_definitions = after_definitions;
    }
    pending.items.push_back(std::move(body));
    pending.markers.push_back(std::move(marker));
}

// "TQ" is left out because it only adds a tag to a "TP" and is taken up by read_man_terms; on its
// own it starts no item.
bool is_item_request(std::string_view line) {
    if (is_comment_line(line)) return false;
    const auto control = parse_control_line(line);
    return control && (control->name == "TP" || control->name == "IP");
}

// Consumes lines up to the first that is not a comment and reads that one as the tag; at the end
// of input the tag is empty. Font requests style their arguments, and any other request gives its
// arguments as plain roff text, without its name.
Inlines read_man_tag_line(ManState& state) {
    for (;;) {
        const std::optional<std::string> line = state.take_next_line();
        if (!line) return {};
        if (is_comment_line(*line)) continue;
        const auto control = parse_control_line(*line);
        if (!control) return parse_roff_text(*line, state.strings);
        if (control->name == "B" || control->name == "I" || control->name == "SB") {
            return parse_text_in_font(control->name == "I" ? ManFont::Italic : ManFont::Bold,
                                      joined_arguments(control->arguments), state.strings);
        }
        if (const auto pair = alternating_font_pair(control->name)) {
            return parse_alternating_fonts(control->arguments, pair->even, pair->odd, state.strings);
        }
        return parse_roff_text(control->arguments, state.strings);
    }
}

// The tag of a "TP" with the tags of the "TQ" lines after it, each after a line break.
Inlines read_man_terms(ManState& state) {
    Inlines term = read_man_tag_line(state);
    while (!state.exhausted()) {
        const std::string_view line = state.current();
        if (is_comment_line(line)) break;
        const auto control = parse_control_line(line);
        if (!control || control->name != "TQ") break;
        state.consume();
        term.push_back(Inline::LineBreak{});
        for (Inline& in : read_man_tag_line(state)) term.push_back(std::move(in));
    }
    return term;
}

}  // namespace

// Reads consecutive items until a line that is neither an item nor a comment, and leaves that line
// for the caller. An empty result tells the recursive call below that no item followed with
// anything to show.
Blocks parse_man_list_items(ManState& state) {
    NestingLevel level(state);
    Blocks blocks;
    PendingList pending;
    while (!state.exhausted()) {
        count_work(1);
        const std::string_view view = state.current();
        if (is_comment_line(view)) {
            state.consume();
            continue;
        }
        if (!is_item_request(view)) break;
        // Copied because the request is still used after the line has been consumed.
        const std::string line(view);
        const ControlLine request = *parse_control_line(line);
        state.consume();
        if (request.name == "TP") {
            Inlines term = read_man_terms(state);
            Blocks body = parse_man_requests(state, false, true);
            if (!body.empty()) {
                add_definition_item(pending, blocks, std::move(term), std::move(body));
                continue;
            }
            if (!state.can_nest()) {
                // A tag-only item past the nesting cap: the items after it go on at this level.
                if (!state.exhausted() && is_item_request(state.current())) {
                    add_definition_item(pending, blocks, std::move(term), Blocks{});
                    continue;
                }
            } else {
                // A tag with no body takes the items after it as its body: a "TP" tagged "Options"
                // directly followed by a "TP" tagged "-a" with text becomes a definition of
                // "Options" holding the list with "-a". The inner call reads the whole rest of the
                // run, so each such tag goes one level deeper.
                Blocks following = parse_man_list_items(state);
                if (!following.empty()) {
                    add_definition_item(pending, blocks, std::move(term), std::move(following));
                    continue;
                }
            }
            // Nothing follows that could be the tag's body, so it stands as a paragraph of its
            // own. The flush keeps the items before it ahead of it.
            flush_pending_list(pending, blocks);
            blocks.push_back(Block::Paragraph{std::move(term)});
            continue;
        }
        const std::vector<std::string> arguments = split_macro_arguments(request.arguments);
        if (arguments.empty()) {
            // An ".IP" without a marker ends the current list, even when its own body turns out
            // empty.
            flush_pending_list(pending, blocks);
            Blocks body = parse_man_requests(state, false, true);
            if (body.empty()) continue;
            // An indented example (".IP" then ".EX" or ".nf") is a code block: code is shown
            // indented anyway, and it is how code blocks are written.
            const bool only_code =
                std::all_of(body.begin(), body.end(), [](const Block& b) { return b.is<Block::CodeBlock>(); });
            if (only_code) {
                for (Block& b : body) blocks.push_back(std::move(b));
            } else {
                blocks.push_back(Block::BlockQuote{std::move(body)});
            }
            continue;
        }
        // Blanks around a marker only align it (" 9." above "10.").
        const std::string marker(unicode::trim_white_space(roff_text_to_plain(arguments[0], state.strings)));
        const ListMarker classified = classify_marker(marker);
        Blocks body = parse_man_requests(state, false, true);
        // A marker without text still makes an item here, unlike a tag-only "TP", which looks to
        // the items after it.
        if (body.empty()) body.push_back(Block::Paragraph{});
        switch (classified.kind) {
            case MarkerKind::Bullet: add_bullet_item(pending, blocks, std::move(body)); break;
            case MarkerKind::Enumerator: add_enumerated_item(pending, blocks, marker, std::move(body)); break;
            case MarkerKind::Empty:
            case MarkerKind::Other:
                add_definition_item(pending, blocks, words_to_inlines(marker), std::move(body));
                break;
        }
    }
    // The last run is still pending when the loop ends.
    flush_pending_list(pending, blocks);
    return blocks;
}

// Reads only the item's request and tag, without opening a list or recursing, and leaves the body
// lines to the caller. The current line must be an item request, since the parsed result is
// dereferenced unchecked; that line is consumed even if no block comes out.
Blocks read_flat_list_item(ManState& state) {
    const std::string line(state.current());
    const ControlLine request = *parse_control_line(line);
    state.consume();
    Inlines term;
    if (request.name == "TP") {
        term = read_man_terms(state);
    } else {
        const std::vector<std::string> arguments = split_macro_arguments(request.arguments);
        // The marker is kept as written and not classified, so "1." becomes a paragraph, not a
        // list number.
        if (!arguments.empty()) term = words_to_inlines(roff_text_to_plain(arguments[0], state.strings));
    }
    Blocks blocks;
    if (!term.empty()) blocks.push_back(Block::Paragraph{std::move(term)});
    return blocks;
}

}  // namespace varne::man
