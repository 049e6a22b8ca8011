// Org headlines (keywords, tags, identifiers), plain lists (bullet, ordered, description, with
// checkboxes) and tables.
#include <algorithm>
#include <charconv>
#include <optional>
#include <string>

#include "varne-core/text_utils.h"
#include "varne-core/unicode.h"
#include "varne-readers/org/org_reader.h"

namespace varne::org {

using unicode::trim_white_space;
using unicode::trim_white_space_end;
using unicode::trim_white_space_start;

namespace {

// Builds the header, list and table blocks of an Org document from views into its lines. A list
// takes two passes: its lines are first sorted into items, each cut to its own content, then each
// item goes back through parse_org_blocks, which is how a list inside an item gets handled in
// turn. Headline titles, description terms and table cells go to parse_org_inlines instead. All of
// this shares one OrgState, whose scan budget is spent in the order the pieces are parsed. List
// collection and the looseness test both rely on parse_org_list_marker, so a change to what counts
// as a marker affects both.
bool is_tag_char(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '#' || c == '%' ||
           c == ':' || c == '@' || c == '_';
}

// The start and length of the text's last white-space character, if any.
std::optional<std::pair<std::size_t, std::size_t>> last_white_space(std::string_view text) {
    // The scan runs forward and keeps the latest hit, because white space may take several bytes
    // in UTF-8 and the caller needs both its start and its length.
    std::optional<std::pair<std::size_t, std::size_t>> found;
    for (std::size_t i = 0; i < text.size();) {
        const unicode::Decoded d = unicode::decode_utf8(text, i);
        if (unicode::is_white_space(d.code_point)) found = std::pair{i, d.length};
        i += d.length;
    }
    return found;
}

Inline tag_span(std::string_view tag) {
    Attr attr;
    attr.classes.push_back(SmallString("tag"));
    attr.attributes.emplace_back(SmallString("tag-name"), SmallString(tag));
    return Inline::Span{std::move(attr), Inlines{Inline::SmallCaps{Inlines{Inline::Text{SmallString(tag)}}}}};
}

}  // namespace

// The steps depend on their order: the keyword comes off the front, then the tags off the end, and
// only the title left between them is parsed and used for the identifier. Keyword and tags are put
// back as spans afterwards. `stars` must not exceed the line's length, since substr would throw.
Block parse_org_headline(std::string_view line, std::size_t stars, std::optional<std::string_view> custom_id,
                         OrgState& state, HeadingIdRegistry& registry) {
    std::string_view text = trim_white_space(line.substr(stars));
    std::string_view keyword;
    for (std::string_view word : {std::string_view("TODO"), std::string_view("DONE")}) {
        if (text.starts_with(word) && (text.size() == 4 || text[4] == ' ')) {
            keyword = word;
            text = trim_white_space_start(text.substr(4));
            break;
        }
    }
    text = trim_white_space_end(text);

    std::vector<std::string_view> tags;
    std::string_view title = text;
    if (text.ends_with(':')) {
        if (const auto ws = last_white_space(text); ws && ws->second == 1) {
            const std::string_view tag_string = text.substr(ws->first + 1);
            if (tag_string.size() >= 2 && tag_string.front() == ':') {
                const std::string_view inner = tag_string.substr(1, tag_string.size() - 2);
                // The colon counts as a tag character because the whole run is tested before it is
                // split. For "Plan :a:b:" the inner text is "a:b", giving the tags "a" and "b" and
                // the title "Plan".
                if (!inner.empty() && std::all_of(inner.begin(), inner.end(), is_tag_char)) {
                    for (std::size_t from = 0;;) {
                        const std::size_t colon = inner.find(':', from);
                        const std::string_view piece =
                            inner.substr(from, colon == std::string_view::npos ? colon : colon - from);
                        // Doubled colons yield empty pieces, which are skipped. If nothing else is
                        // found, as in "x :::", the tag list stays empty and the text is kept
                        // whole as the title.
                        if (!piece.empty()) tags.push_back(piece);
                        if (colon == std::string_view::npos) break;
                        from = colon + 1;
                    }
                    if (!tags.empty()) title = trim_white_space_end(text.substr(0, ws->first));
                }
            }
        }
    }

    Inlines title_inlines = parse_org_inlines(title, state);
    const Extensions& ext = state.options.extensions;
    Attr attr;
    if (custom_id) {
        attr.identifier = SmallString(*custom_id);
        // An explicit identifier is used as written, but recorded so that identifiers generated
        // later can avoid it.
        registry.used_identifiers.insert(attr.identifier);
    } else if (ext.has(Extension::auto_identifiers)) {
        // This must run before the title inlines are moved into the content below. Keyword and
        // tags are not in them yet, so they do not influence the identifier.
        SmallString s = stringify_inlines(title_inlines);
        if (ext.has(Extension::ascii_identifiers)) s = fold_to_ascii(s);
        const SmallString base =
            ext.has(Extension::gfm_auto_identifiers) ? make_gfm_identifier(s) : make_auto_identifier(s);
        attr.identifier = unique_identifier(registry, base, U'-');
    }

    Inlines content;
    if (!keyword.empty()) {
        Attr kw;
        kw.classes.push_back(SmallString(keyword == "TODO" ? "todo" : "done"));
        kw.classes.push_back(SmallString(keyword));
        content.push_back(Inline::Span{std::move(kw), Inlines{Inline::Text{SmallString(keyword)}}});
        content.push_back(Inline::Space{});
    }
    for (Inline& x : title_inlines) content.push_back(std::move(x));
    if (!tags.empty()) {
        content.push_back(Inline::Space{});
        for (std::size_t k = 0; k < tags.size(); ++k) {
            if (k > 0) content.push_back(Inline::Text{SmallString("\u00A0")});
            content.push_back(tag_span(tags[k]));
        }
    }
    // The minimum is taken in size_t before the cast, so a huge star count cannot overflow the
    // 32-bit level; eight stars give level 6.
    const auto level = static_cast<std::int32_t>(std::min<std::size_t>(stars, 6));
    return Block::Header{level, std::move(attr), std::move(content)};
}

// Offsets are in bytes from the start of the line. The content offset assumes one space after the
// marker, so "10. x" gives 4 and a bare "-" gives 2, which is past the end of its line; callers
// must check it before cutting.
std::optional<OrgListMarker> parse_org_list_marker(std::string_view line) noexcept {
    const std::string_view t = trim_white_space_start(line);
    OrgListMarker m;
    m.indent = line.size() - t.size();
    if (t.empty()) return std::nullopt;
    const char c = t[0];
    // A star in the first column is refused as a bullet, since that is how a headline begins.
    if (c == '-' || c == '+' || (c == '*' && m.indent > 0)) {
        if (t.size() != 1 && t[1] != ' ') return std::nullopt;
        m.content_offset = m.indent + 2;
        return m;
    }
    std::size_t n = 0;
    if (c >= '0' && c <= '9') {
        while (n < t.size() && t[n] >= '0' && t[n] <= '9') ++n;
        m.style = ListNumberStyle::Decimal;
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
        // Only one letter is taken, so "ab." fails the delimiter test below and remains ordinary
        // text.
        n = 1;
        m.style = c >= 'a' ? ListNumberStyle::LowerAlpha : ListNumberStyle::UpperAlpha;
    } else {
        return std::nullopt;
    }
    if (n >= t.size() || (t[n] != '.' && t[n] != ')')) return std::nullopt;
    if (n + 1 < t.size() && t[n + 1] != ' ') return std::nullopt;
    m.delimiter = t[n] == '.' ? ListNumberDelimiter::Period : ListNumberDelimiter::CloseParen;
    m.ordered = true;
    m.content_offset = m.indent + n + 2;
    return m;
}

namespace {

// Whether a blank line of an item (its lines cut to its content) stands between two of its own
// parts, which makes the list loose. One between the items of a list inside the item, or inside
// a block, belongs to those.
bool blank_line_between_parts(const OrgState& state, const Lines& item) {
    // Set by a blank line outside a block and judged at the next line that has text, so trailing
    // blank lines never count.
    bool blank = false;
    bool in_block = false;
    enum class Nested : std::uint8_t { None, Bullets, Numbers } nested = Nested::None;  // a list at the item's indentation
    for (std::size_t k = 1; k < item.size(); ++k) {
        const std::string_view line = item[k];
        const std::size_t ws = leading_white_space(state, line);
        if (ws == line.size()) {
            blank = blank || !in_block;
            continue;
        }
        const std::optional<OrgListMarker> m = ws == 0 ? parse_org_list_marker(line) : std::nullopt;
        const Nested kind = !m ? Nested::None : m->ordered ? Nested::Numbers : Nested::Bullets;
        // After a blank line, an item still without a nested list is loose at once: {"a", "",
        // "text"} returns true. With a nested list open, only an unindented line that does not
        // continue it counts, so {"a", "- x", "", "- y"} returns false.
        if (blank && (nested == Nested::None || (ws == 0 && kind != nested))) return true;
        blank = false;
        if (ws == 0) nested = kind;
        const std::string_view t = line.substr(ws);
        if (has_prefix_ignore_case(t, "#+begin_")) in_block = true;
        else if (has_prefix_ignore_case(t, "#+end_")) in_block = false;
    }
    return false;
}

}  // namespace

// The line at `start` must carry a marker with the indentation and ordered flag of `marker`;
// otherwise no item is collected and the items.front() calls below are undefined.
std::pair<Block, std::size_t> collect_org_list(LineSpan lines, std::size_t start, const OrgListMarker& marker,
                                               OrgState& state, HeadingIdRegistry& registry, Metadata& meta) {
    std::vector<Lines> items;
    bool blank = false;
    // Looseness belongs to the whole list: one blank line in the last item also changes the first.
    // That is why all items are collected before any is parsed.
    bool loose = false;
    // Two blank lines in a row end a list, and every list it stands in.
    bool ended = false;
    std::size_t i = start;
    while (i < lines.size() && !ended) {
        count_work(1);
        const std::string_view line = lines[i];
        if (is_blank_line(state, line)) {
            if (blank) break;
            blank = true;
            ++i;
            continue;
        }
        const auto m = parse_org_list_marker(line);
        // Only indentation and orderedness must match, so "-" and "+" items share a list, as do
        // "1." and "b)". The line that fails is not consumed.
        if (!m || m->ordered != marker.ordered || m->indent != marker.indent) break;
        // `blank` carries over from the item loop below, so it is still set here when a blank line
        // closed the previous item.
        if (blank && !items.empty()) loose = true;
        Lines item{m->content_offset < line.size() ? line.substr(m->content_offset) : std::string_view()};
        ++i;
        blank = false;
        while (i < lines.size()) {
            count_work(1);
            const std::string_view l = lines[i];
            const std::size_t ws = leading_white_space(state, l);
            if (ws == l.size()) {
                if (blank) {
                    // The second blank line is not consumed, so the returned index points at it.
                    ended = true;
                    break;
                }
                item.emplace_back();
                blank = true;
                ++i;
                continue;
            }
            // A line indented no deeper than the marker leaves the item, and the outer loop
            // decides whether it starts a sibling.
            if (ws <= marker.indent) break;
            // The cut never goes past the line's own indentation, so a shallow continuation keeps
            // its text: under "10. x", a line indented by two loses two bytes, not four.
            item.push_back(cut_line(l, std::min(m->content_offset, ws)));
            blank = false;
            ++i;
        }
        while (item.size() > 1 && item.back().empty()) item.pop_back();
        if (blank_line_between_parts(state, item)) loose = true;
        items.push_back(std::move(item));
    }

    // Held until return, so it covers the terms as well as the items. This only counts the level;
    // can_nest() is not consulted in this function.
    NestingLevel level(state);
    auto parse_item = [&](const Lines& item_lines) {
        Blocks blocks = parse_org_blocks(item_lines, state, registry, meta, true);
        if (!loose) paragraphs_to_plain(blocks);
        return blocks;
    };

    // The first item alone decides that the list is a description list, before ordered or bullet
    // is considered. Later items need no separator.
    if (items.front().front().find(" :: ") != std::string_view::npos) {
        std::vector<DefinitionItem> defs;
        for (Lines& item : items) {
            const std::string_view first = item.front();
            const std::size_t sep = first.find(" :: ");
            DefinitionItem def;
            if (sep != std::string_view::npos) {
                def.term = parse_org_inlines(trim_white_space(first.substr(0, sep)), state);
                // For "term :: text" the separator is at 4, so the definition starts at byte 8.
                // The rest of the item's lines follow it unchanged.
                item.front() = first.substr(sep + 4);
            } else {
                // Without a separator the whole first line becomes the term, and the definition is
                // built from the remaining lines.
                def.term = parse_org_inlines(trim_white_space(first), state);
                item.front() = std::string_view();
            }
            def.definitions.push_back(parse_item(item));
            defs.push_back(std::move(def));
        }
        return {Block::DefinitionList{std::move(defs)}, i};
    }

    // A counter cookie "[@N]" at the start of the first item gives the number the list starts at.
    std::optional<std::int32_t> counter;
    if (marker.ordered) {
        // In "[@5] text" the digits end at index 3, the counter is 5 and the text resumes at byte
        // 5. A number too large for 32 bits makes from_chars fail, and the cookie then stays in
        // the text. It is removed before the checkbox test, so "[@5] [X] done" gets both.
        const std::string_view first = items.front().front();
        std::size_t end = 2;
        while (end < first.size() && first[end] >= '0' && first[end] <= '9') ++end;
        std::int32_t n = 0;
        if (first.starts_with("[@") && end > 2 && end < first.size() && first[end] == ']' &&
            (end + 1 == first.size() || first[end + 1] == ' ') &&
            std::from_chars(first.data() + 2, first.data() + end, n).ec == std::errc()) {
            counter = n;
            items.front().front() = first.substr(std::min(first.size(), end + 2));
        }
    }

    std::vector<Blocks> built;
    const bool task_lists = state.options.extensions.has(Extension::task_lists);
    for (Lines& item : items) {
        std::string_view box;
        if (task_lists) {
            const std::string_view first = item.front();
            for (auto [mark, glyph] : {std::pair{"[ ]", "\u2610"}, std::pair{"[-]", "\u2610"},
                                       std::pair{"[X]", "\u2612"}}) {
                if (first.starts_with(mark) && (first.size() == 3 || first[3] == ' ')) {
                    box = glyph;
                    // The minimum covers an item that is just the box, where no space follows the
                    // three bytes.
                    item.front() = first.substr(std::min<std::size_t>(first.size(), 4));
                    break;
                }
            }
        }
        // The box is cut off before parsing and its glyph added to the result, so the item's text
        // is parsed as if it stood first on the line.
        Blocks blocks = parse_org_blocks(item, state, registry, meta, true);
        if (!box.empty()) {
            Inlines* content = nullptr;
            if (!blocks.empty()) {
                if (auto* p = blocks.front().get_if<Block::Plain>()) content = &p->content;
                else if (auto* q = blocks.front().get_if<Block::Paragraph>()) content = &q->content;
            }
            if (content != nullptr) {
                content->insert(content->begin(), Inline::Space{});
                content->insert(content->begin(), Inline::Text{SmallString(box)});
            } else {
                // The item is empty or opens with something other than a paragraph, such as a
                // nested list, so the box gets a block of its own.
                blocks.insert(blocks.begin(), Block::Plain{Inlines{Inline::Text{SmallString(box)}}});
            }
        }
        if (!loose) paragraphs_to_plain(blocks);
        built.push_back(std::move(blocks));
    }
    if (!marker.ordered) return {Block::BulletList{std::move(built)}, i};
    ListAttributes attrs;
    if (counter) attrs.start = *counter;
    if (state.options.extensions.has(Extension::fancy_lists)) {
        attrs.style = marker.style;
        attrs.delimiter = marker.delimiter;
    } else if (marker.delimiter == ListNumberDelimiter::CloseParen) {
        // The delimiter is what the source wrote, whatever the numbering style.
        attrs.delimiter = marker.delimiter;
    }
    return {Block::OrderedList{attrs, std::move(built)}, i};
}

Block build_org_table(const std::vector<OrgTableRow>& rows, OrgState& state, OrgAffiliated& pending) {
    // The head ends at the first rule that follows a row of cells; rules above it are passed over.
    // With rows rule, cells, rule, cells the index is 2, so row 1 is head and row 3 is body.
    // Without such a rule it stays 0 and every row is body.
    std::size_t head_end = 0;  // rows before this index form the head
    bool seen_cells = false;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        if (!rows[k].rule) seen_cells = true;
        else if (seen_cells) {
            head_end = k;
            break;
        }
    }
    std::size_t columns = 0;
    std::size_t own_cells = 0;
    for (const OrgTableRow& r : rows) {
        columns = std::max(columns, r.cells.size());
        own_cells += r.cells.size();
    }
    // Filling rows to the widest can cost far more than the source: one row of 1,000 cells above
    // 1,000 rows of one cell would need 999,000 extra cells. The allowance in the state is
    // therefore shared by all tables of the document.
    TablePadding padding(state.table_padding, own_cells);

    auto make_row = [&](const OrgTableRow& r) {
        Row row;
        row.cells.reserve(r.cells.size());
        for (const std::string_view text : r.cells) {
            Cell cell;
            // An empty cell keeps its place in the row but gets no block.
            if (!text.empty()) cell.blocks.push_back(Block::Plain{parse_org_inlines(text, state)});
            row.cells.push_back(std::move(cell));
        }
        padding.fill(row.cells, columns);
        return row;
    };

    Table table;
    table.column_specs.resize(columns);
    // The single body exists even when every row lands in the head, and the loop below relies on
    // it.
    table.bodies.emplace_back();
    for (std::size_t k = 0; k < rows.size(); ++k) {
        if (rows[k].rule) continue;
        if (k < head_end) table.head.rows.push_back(make_row(rows[k]));
        else table.bodies.front().body_rows.push_back(make_row(rows[k]));
    }
    if (pending.caption) table.caption.blocks.push_back(Block::Plain{std::move(*pending.caption)});
    if (pending.name) table.attr.identifier = *pending.name;
    // Moving the caption out leaves its optional engaged, so without this reset the next table
    // would take an emptied caption and the same name.
    pending.clear();
    return Block::Table{std::move(table)};
}

}  // namespace varne::org
