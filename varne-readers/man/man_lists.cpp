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

struct PendingList {
    enum class Kind : std::uint8_t { None, Ordered, Bullet, Definition };
    Kind kind = Kind::None;
    ListAttributes attributes;
    std::vector<Blocks> items;
    std::vector<DefinitionItem> definitions;
};

void flush_pending_list(PendingList& pending, Blocks& blocks) {
    switch (pending.kind) {
        case PendingList::Kind::None: break;
        case PendingList::Kind::Ordered:
            blocks.push_back(Block::OrderedList{pending.attributes, std::move(pending.items)});
            break;
        case PendingList::Kind::Bullet: blocks.push_back(Block::BulletList{std::move(pending.items)}); break;
        case PendingList::Kind::Definition:
            blocks.push_back(Block::DefinitionList{std::move(pending.definitions)});
            break;
    }
    pending = PendingList{};
}

void add_definition_item(PendingList& pending, Blocks& blocks, Inlines term, Blocks body) {
    if (pending.kind != PendingList::Kind::Definition) {
        flush_pending_list(pending, blocks);
        pending.kind = PendingList::Kind::Definition;
    }
    std::vector<Blocks> definitions;
    definitions.push_back(std::move(body));
    pending.definitions.push_back(DefinitionItem{std::move(term), std::move(definitions)});
}

void add_item(PendingList& pending, Blocks& blocks, PendingList::Kind kind, const ListAttributes& attributes,
              Blocks body) {
    if (pending.kind != kind) {
        flush_pending_list(pending, blocks);
        pending.kind = kind;
        pending.attributes = attributes;
    }
    pending.items.push_back(std::move(body));
}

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

enum class MarkerKind : std::uint8_t { Enumerator, Empty, Bullet, Other };

struct ListMarker {
    MarkerKind kind = MarkerKind::Other;
    ListAttributes attributes;
};

bool fits_int32(std::int64_t v) {
    return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
}

std::optional<ListAttributes> read_number_part(std::string_view number, ListNumberDelimiter delimiter) {
    if (number.empty()) return std::nullopt;
    bool digits = true;
    for (char c : number) digits = digits && c >= '0' && c <= '9';
    if (digits) {
        std::int64_t value = 0;
        for (char c : number) {
            value = value * 10 + (c - '0');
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
            const bool subtract = i + 1 < number.size() && *roman_digit_value(number[i + 1]) > digit;
            value += subtract ? -digit : digit;
            // Past this the sum can never come back into range.
            if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1000) return std::nullopt;
        }
        if (!fits_int32(value)) return std::nullopt;
        const bool upper = number[0] >= 'A' && number[0] <= 'Z';
        return ListAttributes{static_cast<std::int32_t>(value),
                              upper ? ListNumberStyle::UpperRoman : ListNumberStyle::LowerRoman, delimiter};
    }
    if (number.size() == 1) {
        const char c = number[0];
        if (c >= 'a' && c <= 'z') return ListAttributes{c - 'a' + 1, ListNumberStyle::LowerAlpha, delimiter};
        if (c >= 'A' && c <= 'Z') return ListAttributes{c - 'A' + 1, ListNumberStyle::UpperAlpha, delimiter};
    }
    return std::nullopt;
}

ListMarker classify_marker(std::string_view marker) {
    if (marker.empty()) return {MarkerKind::Empty, {}};
    if (marker == "*" || marker == "+" || marker == "-" || marker == "\xC2\xB7" || marker == "\xE2\x80\xA2") {
        return {MarkerKind::Bullet, {}};
    }
    std::string_view number;
    ListNumberDelimiter delimiter = ListNumberDelimiter::Default;
    if (marker.front() == '(' && marker.back() == ')' && marker.size() >= 2) {
        if (marker == "()") return {};
        delimiter = ListNumberDelimiter::EnclosingParens;
        number = marker.substr(1, marker.size() - 2);
    } else if (marker.back() == '.' || marker.back() == ')') {
        if (marker.size() == 1) return {};
        delimiter = marker.back() == '.' ? ListNumberDelimiter::Period : ListNumberDelimiter::CloseParen;
        number = marker.substr(0, marker.size() - 1);
    } else {
        number = marker;
    }
    if (const auto attributes = read_number_part(number, delimiter)) return {MarkerKind::Enumerator, *attributes};
    return {};
}

bool is_item_request(std::string_view line) {
    if (is_comment_line(line)) return false;
    const auto control = parse_control_line(line);
    return control && (control->name == "TP" || control->name == "IP");
}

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
                Blocks following = parse_man_list_items(state);
                if (!following.empty()) {
                    add_definition_item(pending, blocks, std::move(term), std::move(following));
                    continue;
                }
            }
            flush_pending_list(pending, blocks);
            blocks.push_back(Block::Paragraph{std::move(term)});
            continue;
        }
        const std::vector<std::string> arguments = split_macro_arguments(request.arguments);
        if (arguments.empty()) {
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
        if (body.empty()) body.push_back(Block::Paragraph{});
        switch (classified.kind) {
            case MarkerKind::Bullet:
                add_item(pending, blocks, PendingList::Kind::Bullet, {}, std::move(body));
                break;
            case MarkerKind::Enumerator:
                add_item(pending, blocks, PendingList::Kind::Ordered, classified.attributes, std::move(body));
                break;
            case MarkerKind::Empty:
            case MarkerKind::Other:
                add_definition_item(pending, blocks, words_to_inlines(marker), std::move(body));
                break;
        }
    }
    flush_pending_list(pending, blocks);
    return blocks;
}

Blocks read_flat_list_item(ManState& state) {
    const std::string line(state.current());
    const ControlLine request = *parse_control_line(line);
    state.consume();
    Inlines term;
    if (request.name == "TP") {
        term = read_man_terms(state);
    } else {
        const std::vector<std::string> arguments = split_macro_arguments(request.arguments);
        if (!arguments.empty()) term = words_to_inlines(roff_text_to_plain(arguments[0], state.strings));
    }
    Blocks blocks;
    if (!term.empty()) blocks.push_back(Block::Paragraph{std::move(term)});
    return blocks;
}

}  // namespace varne::man
