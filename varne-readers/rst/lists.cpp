// Bullet, enumerated, field, definition and option lists.
#include <limits>

#include "varne-readers/rst/rst_internal.h"

namespace varne::rst {

namespace {

// Recognizes list markers and turns the lines below them into list blocks. A marker parser reports
// the column where the item's text starts; the list parsers use it to cut out a body, which goes
// to parse_rst_blocks. The bullet, enumerated and field parsers return nothing and leave `out`
// alone when the line does not start their list; otherwise they append one block and return the
// index where reading goes on. The definition list parser makes no such refusal and relies on its
// caller. Loose or tight spacing is settled once the items of a bullet, enumerated or field list
// are known.
bool is_ascii_alnum(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// One item with two or more paragraphs of its own keeps the whole list as it is; otherwise each
// item's paragraph becomes Plain. Paragraphs inside nested blocks are not counted.
void compact_rst_list_items(std::vector<Blocks>& items) {
    for (const Blocks& item : items) {
        std::size_t paragraphs = 0;
        for (const Block& b : item) paragraphs += b.is<Block::Paragraph>() ? 1 : 0;
        if (paragraphs > 1) return;
    }
    // `p` points into `b`, so the content is moved into the new Plain before the assignment
    // replaces what `b` held.
    for (Blocks& item : items)
        for (Block& b : item)
            if (Block::Paragraph* p = b.get_if<Block::Paragraph>()) b = Block::Plain{std::move(p->content)};
}

// Reads from the right, subtracting a digit smaller than the largest seen so far and adding the
// others. "xiv" goes 5, then 4, then 14. The order of digits is not checked further, so "iiv"
// gives 3.
std::optional<std::int32_t> roman_value(std::string_view text) {
    auto value_of = [](char c) -> int {
        // Setting this bit turns an ASCII capital into its small letter, so one set of cases
        // serves both.
        switch (c | 0x20) {
            case 'i': return 1;
            case 'v': return 5;
            case 'x': return 10;
            case 'l': return 50;
            case 'c': return 100;
            case 'd': return 500;
            case 'm': return 1000;
            default: return 0;
        }
    };
    std::int64_t total = 0;
    int largest = 0;
    for (std::size_t k = text.size(); k-- > 0;) {
        const int v = value_of(text[k]);
        if (v == 0) return std::nullopt;
        if (v < largest) {
            total -= v;
        } else {
            total += v;
            largest = v;
        }
        // Tested after each digit, which keeps the 64-bit total far from overflow and makes the
        // cast at the end exact.
        if (total > std::numeric_limits<std::int32_t>::max() || total < -std::numeric_limits<std::int32_t>::max())
            return std::nullopt;
    }
    // Empty text ends here with 0, as does "iiiiiv", whose five subtractions use up the 5.
    if (total <= 0) return std::nullopt;
    return static_cast<std::int32_t>(total);
}

// The enumerator text of a line (between the optional "(" and the delimiter).
std::string_view enumerator_text(std::string_view line) {
    const std::size_t start = !line.empty() && line[0] == '(' ? 1 : 0;
    // "#" is gathered together with letters and digits, so "#a" comes back whole and
    // parse_rst_enumerator turns it down as no numeral.
    std::size_t k = start;
    while (k < line.size() && (line[k] == '#' || is_ascii_alnum(line[k]))) ++k;
    return line.substr(start, k - start);
}

// Tells whether a single letter can count in the list's own style, whatever style it was given
// when read alone.
bool letter_fits(char c, ListNumberStyle style) {
    const bool lower = c >= 'a' && c <= 'z';
    const bool upper = c >= 'A' && c <= 'Z';
    switch (style) {
        case ListNumberStyle::LowerRoman: return lower && std::string_view("cdilmvx").find(c) != std::string_view::npos;
        case ListNumberStyle::UpperRoman: return upper && std::string_view("CDILMVX").find(c) != std::string_view::npos;
        case ListNumberStyle::LowerAlpha: return lower;
        case ListNumberStyle::UpperAlpha: return upper;
        default: return false;
    }
}

// Compares style and delimiter but not the number, so "7." may follow "1.". A single letter is
// read again in the list's style: after "h." the line "i." parses as Roman, yet fits a LowerAlpha
// list with the same delimiter.
bool continues_rst_enumeration(std::string_view line, ListNumberStyle style, ListNumberDelimiter delimiter) {
    const std::optional<RstEnumerator> e = parse_rst_enumerator(line);
    if (!e) return false;
    // Both values at Default is what a "#" marker yields, and such a marker goes with either kind
    // of neighbour.
    const bool list_default = style == ListNumberStyle::Default && delimiter == ListNumberDelimiter::Default;
    const bool item_default = e->style == ListNumberStyle::Default && e->delimiter == ListNumberDelimiter::Default;
    if (e->style == style) return list_default || item_default || e->delimiter == delimiter;
    if (list_default || item_default) return true;
    const std::string_view text = enumerator_text(line);
    return text.size() == 1 && letter_fits(text[0], style) && e->delimiter == delimiter;
}

// The line after the marker must be blank, indented to the item's text, or a fitting enumerator.
// "1. a" followed by "b" at the margin is refused, since column 3 is not reached, which leaves
// wrapped prose that begins like an item out of the lists.
bool rst_item_may_start(const LineList& lines, std::size_t index, std::size_t column, ListNumberStyle style,
                        ListNumberDelimiter delimiter) {
    if (index + 1 >= lines.size()) return true;
    const std::string_view next = lines[index + 1];
    if (is_blank_rst_line(next) || rst_leading_spaces(next) >= column) return true;
    return continues_rst_enumeration(next, style, delimiter);
}

// Walks the items of a list from `index`: blank lines are passed over; an indented line, or a line
// `column_of` does not accept, ends the list. Each item's body is parsed as blocks. Returns the
// index where the walk ended.
template <class ColumnOf>
std::size_t walk_rst_items(RstState& state, const LineList& lines, std::size_t index, ColumnOf column_of,
                           std::vector<Blocks>& items) {
    std::size_t k = index;
    while (k < lines.size()) {
        if (is_blank_rst_line(lines[k])) {
            ++k;
            continue;
        }
        // Reading the first character is valid because empty lines were passed over just above.
        if (lines[k][0] == ' ') break;
        const std::optional<std::size_t> column = column_of(k);
        if (!column) break;
        // The returned index is at least k + 1, so the walk moves on even when the item has no
        // text.
        auto [body, next] = collect_rst_item_body(lines, k, *column);
        items.push_back(parse_rst_blocks(state, body));
        k = next;
    }
    // Has to wait for the last item, because a single item can keep the paragraphs of them all.
    compact_rst_list_items(items);
    return k;
}

// Whether the block parser takes the line as the start of a construct it tries before a
// definition list: a bullet, enumerated or field list item, explicit markup, a line block or an
// option list.
bool starts_rst_marked_block(const LineList& lines, std::size_t index) {
    const std::string_view line = lines[index];
    if (parse_rst_bullet(line) || parse_rst_field_marker(line) || classify_rst_explicit_markup(line) ||
        parse_rst_option_marker(line) || line == "|" || line.starts_with("| "))
        return true;
    // The same test parse_rst_enumerated_list puts to its first item, so the two agree on what
    // starts such a list.
    const std::optional<RstEnumerator> e = parse_rst_enumerator(line);
    return e && rst_item_may_start(lines, index, e->column, e->style, e->delimiter);
}

}  // namespace

// Gives the text's column in characters, as collect_rst_item_body expects. `marker` counts bytes,
// and the non-ASCII bullets take three, yet each is one character; hence the result adds 1 and not
// `marker`. "*   a" gives 4.
std::optional<std::size_t> parse_rst_bullet(std::string_view line) {
    std::size_t marker = 0;
    if (!line.empty() && (line[0] == '*' || line[0] == '+' || line[0] == '-')) marker = 1;
    else if (line.starts_with("\u2022") || line.starts_with("\u2023") || line.starts_with("\u2043")) marker = 3;
    if (marker == 0) return std::nullopt;
    // A bullet with no text still opens an item, and its body lines then need just one space of
    // indent.
    if (line.size() == marker) return 1;
    // Without the space, text such as "*word*" would be taken for an item.
    if (line[marker] != ' ') return std::nullopt;
    return 1 + rst_leading_spaces(line.substr(marker));
}

// The walk accepts whichever bullet parse_rst_bullet knows, so items marked "-" and "*" at the
// margin join one list.
std::optional<std::size_t> parse_rst_bullet_list(RstState& state, const LineList& lines, std::size_t index,
                                                 Blocks& out) {
    if (!parse_rst_bullet(lines[index])) return std::nullopt;
    std::vector<Blocks> items;
    const std::size_t k =
        walk_rst_items(state, lines, index, [&](std::size_t j) { return parse_rst_bullet(lines[j]); }, items);
    out.push_back(Block::BulletList{std::move(items)});
    return k;
}

// For "(iv) x" the text is "iv", its value 4, the delimiter EnclosingParens and the column 5. A
// lone letter is alphabetic except "i" and "I", which are Roman; longer runs of letters must be
// numerals.
std::optional<RstEnumerator> parse_rst_enumerator(std::string_view line) {
    const bool open = !line.empty() && line[0] == '(';
    const std::size_t start = open ? 1 : 0;
    const std::string_view text = enumerator_text(line);
    if (text.empty()) return std::nullopt;
    const std::size_t k = start + text.size();
    RstEnumerator e{1, ListNumberDelimiter::Default, ListNumberStyle::Default, 0};
    if (text == "#") {
        e.style = ListNumberStyle::Default;
    } else if (text.find_first_not_of("0123456789") == std::string_view::npos) {
        std::int64_t value = 0;
        for (char c : text) {
            value = value * 10 + (c - '0');
            // Checking after each digit stops a long run of digits before the 64-bit value can
            // overflow.
            if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
        }
        e.value = static_cast<std::int32_t>(value);
        e.style = ListNumberStyle::Decimal;
    } else if (text.size() == 1 && text[0] != 'i' && text[0] != 'I' &&
               ((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z'))) {
        const bool lower = text[0] >= 'a';
        // Position in the alphabet, from 1: both "c" and "C" give 3.
        e.value = (text[0] | 0x20) - 'a' + 1;
        e.style = lower ? ListNumberStyle::LowerAlpha : ListNumberStyle::UpperAlpha;
    } else {
        const std::optional<std::int32_t> value = roman_value(text);
        if (!value) return std::nullopt;
        e.value = *value;
        // One small letter is enough to make the numeral LowerRoman, so "Iv" counts as lower.
        bool upper = true;
        for (char c : text) upper = upper && c >= 'A' && c <= 'Z';
        e.style = upper ? ListNumberStyle::UpperRoman : ListNumberStyle::LowerRoman;
    }
    if (k >= line.size()) return std::nullopt;
    if (open) {
        if (line[k] != ')') return std::nullopt;
        e.delimiter = ListNumberDelimiter::EnclosingParens;
    } else if (line[k] == '.') {
        e.delimiter = ListNumberDelimiter::Period;
    } else if (line[k] == ')') {
        e.delimiter = ListNumberDelimiter::CloseParen;
    } else {
        return std::nullopt;
    }
    // Done after the delimiter was checked: "#.", "#)" and "(#)" must still be well formed, but
    // all end up with Default.
    if (text == "#") e.delimiter = ListNumberDelimiter::Default;
    // Text has to follow on the same line; a bare "1." is not an enumerator.
    if (k + 1 >= line.size() || line[k + 1] != ' ') return std::nullopt;
    // What precedes the text is ASCII, so this byte position is also the character column.
    e.column = k + 2 + rst_leading_spaces(line.substr(k + 2));
    return e;
}

// The first item fixes the start number, style and delimiter of the list; the numbers of later
// items are read but not kept.
std::optional<std::size_t> parse_rst_enumerated_list(RstState& state, const LineList& lines, std::size_t index,
                                                     Blocks& out) {
    const std::optional<RstEnumerator> first = parse_rst_enumerator(lines[index]);
    if (!first || !rst_item_may_start(lines, index, first->column, first->style, first->delimiter)) return std::nullopt;
    std::vector<Blocks> items;
    // Each item brings its own column, so the wider marker of "10. b" asks its body for 4 spaces
    // where "9. a" asks for 3.
    const auto column_of = [&](std::size_t j) -> std::optional<std::size_t> {
        const std::optional<RstEnumerator> e = parse_rst_enumerator(lines[j]);
        if (!e || !continues_rst_enumeration(lines[j], first->style, first->delimiter) ||
            !rst_item_may_start(lines, j, e->column, first->style, first->delimiter))
            return std::nullopt;
        return e->column;
    };
    const std::size_t k = walk_rst_items(state, lines, index, column_of, items);
    out.push_back(Block::OrderedList{ListAttributes{first->value, first->style, first->delimiter}, std::move(items)});
    return k;
}

// The result is a definition list with the field name as term and the field body as its one
// definition.
std::optional<std::size_t> parse_rst_field_list(RstState& state, const LineList& lines, std::size_t index,
                                                Blocks& out) {
    if (!parse_rst_field_marker(lines[index])) return std::nullopt;
    std::vector<Inlines> names;
    std::vector<Blocks> bodies;
    std::size_t k = index;
    while (k < lines.size()) {
        if (is_blank_rst_line(lines[k])) {
            ++k;
            continue;
        }
        if (lines[k][0] == ' ') break;
        const std::optional<FieldMarker> marker = parse_rst_field_marker(lines[k]);
        if (!marker) break;
        // Lines that start with a space ended the loop above, so the width is 0 here and one space
        // is enough to continue a field.
        const std::size_t end = rst_indented_end(lines, k, rst_leading_spaces(lines[k]));
        const LineList body = collect_rst_body_lines(lines, k, end, marker->column);
        names.push_back(parse_rst_trimmed_inlines(state, marker->name));
        bodies.push_back(parse_rst_blocks(state, body));
        k = end;
    }
    // Runs while the bodies still sit together in one vector, before they are moved into separate
    // items.
    compact_rst_list_items(bodies);
    Block::DefinitionList list;
    // Names and bodies were pushed in pairs, so one index serves both.
    for (std::size_t n = 0; n < names.size(); ++n) {
        DefinitionItem item;
        item.term = std::move(names[n]);
        item.definitions.push_back(std::move(bodies[n]));
        list.items.push_back(std::move(item));
    }
    out.push_back(std::move(list));
    return k;
}

// Appends a list even if it read no item, so the caller must already know that a term stands at
// `index`. That first line is not tested for other markers, while later terms are.
std::size_t parse_rst_definition_list(RstState& state, const LineList& lines, std::size_t index, Blocks& out) {
    Block::DefinitionList list;
    std::size_t k = index;
    while (true) {
        // `j` looks ahead past blank lines while `k` stays put, so when the next text is no term,
        // the blank lines before it are left to the caller.
        std::size_t j = k;
        while (j < lines.size() && is_blank_rst_line(lines[j])) ++j;
        if (j >= lines.size()) {
            k = j;
            break;
        }
        if (lines[j][0] == ' ') break;
        // A term needs an indented line directly below it; a blank line between the two ends the
        // list.
        if (j + 1 >= lines.size() || is_blank_rst_line(lines[j + 1]) || lines[j + 1][0] != ' ') break;
        // A line that starts a list item, a field or explicit markup is no term: the list ends
        // there, and the block parser reads that line as it would anywhere else.
        if (j > index && starts_rst_marked_block(lines, j)) break;
        k = j;
        DefinitionItem item;
        item.term = parse_rst_trimmed_inlines(state, trim(lines[k]));
        // The first line of the definition sets the indent for the rest: deeper lines keep their
        // extra spaces, and a shallower one ends the body.
        auto [body, next] = collect_rst_item_body(lines, k + 1, rst_leading_spaces(lines[k + 1]));
        item.definitions.push_back(parse_rst_blocks(state, body));
        list.items.push_back(std::move(item));
        k = next;
        if (k >= lines.size()) break;
    }
    out.push_back(std::move(list));
    return k;
}

// The first run of two spaces parts the options from their description, and the whole part before
// it must parse. "-o FILE, --out=FILE  text" gives a part of 19 characters and column 21.
std::optional<OptionMarker> parse_rst_option_marker(std::string_view line) {
    // With no gap this is npos, and the whole line has to consist of options.
    const std::size_t gap = line.find("  ");
    const std::string_view part = trim_end(line.substr(0, gap));
    if (part.empty()) return std::nullopt;
    std::size_t k = 0;
    auto stops_argument = [&](std::size_t at) { return at >= part.size() || part[at] == ' ' || part[at] == ','; };
    while (true) {
        // One option.
        if (part[k] == '/' || (part[k] == '-' && !(k + 1 < part.size() && part[k + 1] == '-'))) {
            // A short option is one letter or digit; in "-ofile" the rest is passed over below as
            // an argument joined to it.
            if (k + 1 >= part.size() || !is_ascii_alnum(part[k + 1])) return std::nullopt;
            k += 2;
        } else if (part.substr(k).starts_with("--")) {
            // The long name starts with a letter or digit, so a line of hyphens is no option.
            std::size_t j = k + 2;
            if (j >= part.size() || !is_ascii_alnum(part[j])) return std::nullopt;
            while (j < part.size() && (is_ascii_alnum(part[j]) || part[j] == '-')) ++j;
            k = j;
        } else {
            return std::nullopt;
        }
        // Its argument, if any: after a space or "=", at least one character.
        if (k < part.size() && (part[k] == ' ' || part[k] == '=')) {
            std::size_t e = k + 1;
            while (!stops_argument(e)) ++e;
            // A space or "=" promises an argument, so "--out=" with nothing after it is refused.
            if (e == k + 1) return std::nullopt;
            k = e;
        } else {
            while (!stops_argument(k)) ++k;
        }
        if (k >= part.size()) break;
        // Something must follow the comma and space, which also keeps part[k] in range at the top
        // of the loop.
        if (part.substr(k).starts_with(", ") && k + 2 < part.size()) {
            k += 2;
            continue;
        }
        // Leftover text means prose: "-a b c" stops here at the space after "b".
        return std::nullopt;
    }
    // Counted in characters, as an argument may hold non-ASCII text. Without a description the
    // column is the end of the options.
    std::size_t column = char_count(part);
    if (gap != std::string_view::npos) {
        std::size_t j = gap;
        while (j < line.size() && line[j] == ' ') ++j;
        column = char_count(line.substr(0, j));
    }
    return OptionMarker{part, column};
}

}  // namespace varne::rst
