// MediaWiki lists (wiki markers and HTML lists), block-level tags, and the tag routines the block
// and inline sides share.
#include <limits>

#include "varne-core/work_meter.h"
#include "varne-readers/mediawiki/mediawiki_reader.h"

namespace varne::mediawiki {

namespace {

enum class ListKind : std::uint8_t { Ordered, Bullet, Definition };

// Both ';' and ':' fall through to Definition, so a term line and the definition lines after it
// land in one group; build_definition_list tells them apart later.
ListKind kind_of(char32_t marker) noexcept {
    if (marker == '#') return ListKind::Ordered;
    if (marker == '*') return ListKind::Bullet;
    return ListKind::Definition;
}

// Shared by wiki list items and definitions. When the inline content does not form a figure it
// becomes Plain rather than Paragraph, which keeps list items tight.
Block item_first_block(MediaWikiParser& parser, CharView text) {
    Inlines content = parse_mediawiki_inline_text(parser, text);
    if (std::optional<Block> figure = make_implicit_figure(content)) return std::move(*figure);
    return Block::Plain{std::move(content)};
}

void append_blocks(Blocks& to, Blocks&& from) {
    for (Block& b : from) to.push_back(std::move(b));
}

// The end of the run of lines from `k` whose markers are longer than level + 1.
std::size_t longer_run_end(std::span<const ListLine> lines, std::size_t k, std::size_t level) {
    while (k < lines.size() && lines[k].markers.size() > level + 1) ++k;
    return k;
}

// Turns one group of same-kind lines into list items. A line with exactly level + 1 markers opens
// an item, and the longer lines after it become lists nested inside that item. Each line must have
// more than `level` markers, as build_mediawiki_lists ensures; a shorter one would leave k where
// it is and the loop would not end.
std::vector<Blocks> build_mediawiki_list_items(MediaWikiParser& parser, std::span<const ListLine> lines,
                                               std::size_t level) {
    std::vector<Blocks> items;
    std::size_t k = 0;
    while (k < lines.size()) {
        count_work(1);
        if (lines[k].markers.size() == level + 1) {
            Blocks item;
            item.push_back(item_first_block(parser, lines[k].text));
            const std::size_t j = longer_run_end(lines, k + 1, level);
            if (j > k + 1) append_blocks(item, build_mediawiki_lists(parser, lines.subspan(k + 1, j - k - 1), level + 1));
            items.push_back(std::move(item));
            k = j;
        } else {
            // The group starts deeper than its own level, such as "** a" with no "* " line above
            // it. The item then has no text of its own and holds just the nested list.
            const std::size_t j = longer_run_end(lines, k, level);
            items.push_back(build_mediawiki_lists(parser, lines.subspan(k, j - k), level + 1));
            k = j;
        }
    }
    return items;
}

// The index of the ":" that separates a term from its definition, or kNotFound.
std::size_t find_term_separator(MediaWikiParser& parser, CharView text) {
    // The index covers this one line's text, so the positions found here are offsets into `text`
    // and can be passed straight to substr by the caller.
    CharIndex index(text, parser.root_index);
    for (std::size_t j = 0; j < text.size();) {
        count_work(1);
        // A colon inside a construct that the inline side would treat as a unit must not split the
        // term. The `> j` test guarantees progress, so a skip of zero length cannot stall the
        // loop.
        if (const std::optional<std::size_t> skip = skip_mediawiki_construct(index, j); skip && *skip > j) {
            j = *skip;
            continue;
        }
        if (const auto url = parse_bare_url(text, j); url && url->second > j) {
            j = url->second;
            continue;
        }
        if (text[j] == ':') return j;
        ++j;
    }
    return kNotFound;
}

// Builds one definition list from a group of ';' and ':' lines at this level. A ';' line starts an
// item or extends the last term, a ':' line adds a definition to the last item, and deeper lines
// become nested lists within a definition.
Block build_definition_list(MediaWikiParser& parser, std::span<const ListLine> lines, std::size_t level) {
    std::vector<DefinitionItem> items;
    std::size_t k = 0;
    while (k < lines.size()) {
        count_work(1);
        const ListLine& line = lines[k];
        if (line.markers.size() != level + 1) {
            const std::size_t j = longer_run_end(lines, k, level);
            Blocks b = build_mediawiki_lists(parser, lines.subspan(k, j - k), level + 1);
            // Nested lines that open the group have no term to belong to, so they get an item with
            // an empty term.
            if (items.empty()) {
                items.push_back(DefinitionItem{Inlines{}, {std::move(b)}});
            } else if (items.back().definitions.empty()) {
                items.back().definitions.push_back(std::move(b));
            } else {
                append_blocks(items.back().definitions.back(), std::move(b));
            }
            k = j;
            continue;
        }
        // Gather the deeper lines that follow before looking at the marker, because both the ';'
        // and ':' cases hang them under their own definition.
        const std::size_t j = longer_run_end(lines, k + 1, level);
        Blocks sub;
        if (j > k + 1) sub = build_mediawiki_lists(parser, lines.subspan(k + 1, j - k - 1), level + 1);
        k = j;
        if (line.markers[level] == ';') {
            const std::size_t colon = find_term_separator(parser, line.text);
            const CharView term_text = colon == kNotFound ? trim(line.text) : trim(line.text.substr(0, colon));
            Inlines term = parse_mediawiki_inline_text(parser, term_text);
            std::vector<Blocks> definitions;
            // With "; a : b" the nested lists follow "b" inside the same definition. Without a
            // colon there is no definition text, so the nested lists, if there are some, form the
            // definition by themselves.
            if (colon != kNotFound) {
                Blocks d;
                d.push_back(item_first_block(parser, trim(line.text.substr(colon + 1))));
                append_blocks(d, std::move(sub));
                definitions.push_back(std::move(d));
            } else if (!sub.empty()) {
                definitions.push_back(std::move(sub));
            }
            // A term still waiting for a definition absorbs the next term. "; a", "; b", ": c"
            // gives one item: the term is a, a line break, b, and the definition is c. Once the
            // item has a definition, a new ';' line starts a new item.
            if (!items.empty() && items.back().definitions.empty()) {
                items.back().term.push_back(Inline::LineBreak{});
                for (Inline& x : term) items.back().term.push_back(std::move(x));
                items.back().definitions = std::move(definitions);
            } else {
                items.push_back(DefinitionItem{std::move(term), std::move(definitions)});
            }
        } else {
            Blocks d;
            d.push_back(item_first_block(parser, line.text));
            append_blocks(d, std::move(sub));
            // A ':' line with no term before it still needs an item to live in, so the term is
            // left empty.
            if (items.empty()) {
                items.push_back(DefinitionItem{Inlines{}, {std::move(d)}});
            } else {
                items.back().definitions.push_back(std::move(d));
            }
        }
    }
    return Block::DefinitionList{std::move(items)};
}

// Parses a <ul> or <ol> whose opening tag ends at `start`, and returns the list with the index
// where the caller should resume. The outer loop takes one <li> per turn; the inner loop finds
// where that item ends, and its text then goes back through parse_mediawiki_blocks, which is how
// nested lists get built.
std::pair<Block, std::size_t> parse_mediawiki_html_list(MediaWikiParser& parser, CharIndex& index, std::size_t start,
                                                        bool ordered, const WikiTag& tag) {
    const CharView chars = index.chars();
    const std::size_t n = chars.size();
    const std::string_view name = ordered ? "ol" : "ul";
    std::vector<Blocks> items;
    std::size_t end = start;
    if (!tag.self_closing) {
        std::size_t pos = start;
        while (true) {
            while (pos < n && is_space(chars[pos])) ++pos;
            // Kept up to date on each turn, so that if the list stops without its own closing tag,
            // the caller resumes at the first character that is not part of it.
            end = pos;
            if (pos >= n || chars[pos] != '<') break;
            if (pos + 1 < n && chars[pos + 1] == '/') {
                if (wiki_tag_name_matches(chars, pos + 2, name)) {
                    if (auto closing = parse_wiki_closing_tag(index, pos)) end = closing->end;
                }
                // A closing tag of another name also ends the list, but is not consumed, so the
                // caller sees it again.
                break;
            }
            if (!wiki_tag_name_matches(chars, pos + 1, "li")) break;
            const std::optional<WikiTag> li = parse_wiki_tag(index, pos);
            if (!li) break;
            const std::size_t content = li->end;
            std::size_t q = content;
            // These defaults stand when nothing closes the item: it then runs to the end of the
            // text and the list ends with it.
            std::size_t item_end = n;
            std::size_t next = n;
            // Counts the lists open inside this item, so that their <li> and closing tags are not
            // taken for ours. In "<ul><li>a<ul><li>b</ul><li>c</ul>" the count goes to 1 at the
            // inner <ul> and back to 0 at its </ul>; the next <li> then ends the first item, whose
            // content is "a<ul><li>b</ul>".
            std::uint64_t nesting = 0;
            while (q < n) {
                count_work(1);
                if (chars[q] != '<') {
                    ++q;
                    continue;
                }
                const bool slash = q + 1 < n && chars[q + 1] == '/';
                if (slash && (wiki_tag_name_matches(chars, q + 2, "ul") || wiki_tag_name_matches(chars, q + 2, "ol"))) {
                    if (nesting == 0) {
                        // This tag closes the list around the item, so it ends the item too.
                        // `next` points at the tag itself, leaving the outer loop to check its
                        // name and consume it.
                        item_end = next = q;
                        break;
                    }
                    --nesting;
                    if (auto closing = parse_wiki_closing_tag(index, q)) {
                        q = closing->end;
                        continue;
                    }
                } else if (slash && nesting == 0 && wiki_tag_name_matches(chars, q + 2, "li")) {
                    if (auto closing = parse_wiki_closing_tag(index, q)) {
                        item_end = q;
                        next = closing->end;
                        break;
                    }
                } else if (!slash && (wiki_tag_name_matches(chars, q + 1, "ul") || wiki_tag_name_matches(chars, q + 1, "ol"))) {
                    if (auto inner = parse_wiki_tag(index, q)) {
                        if (!inner->self_closing) ++nesting;
                        q = inner->end;
                        continue;
                    }
                } else if (!slash && nesting == 0 && wiki_tag_name_matches(chars, q + 1, "li")) {
                    // A new <li> implies the end of the previous one. It is not consumed, since
                    // the outer loop must parse it as the next item.
                    item_end = next = q;
                    break;
                }
                ++q;
            }
            Blocks blocks = parse_mediawiki_blocks(parser, chars.substr(content, item_end - content));
            // Only a leading paragraph is turned into Plain, matching what wiki-marker items start
            // with; later paragraphs in the item stay paragraphs.
            if (!blocks.empty() && blocks.front().is<Block::Paragraph>()) {
                blocks.front() = Block::Plain{std::move(blocks.front().as<Block::Paragraph>().content)};
            }
            items.push_back(std::move(blocks));
            pos = next;
            end = pos;
        }
    } else {
        end = tag.end;
    }
    if (!ordered) return {Block::BulletList{std::move(items)}, end};
    ListAttributes attributes;
    const CharView tag_text = chars.substr(tag.start, tag.end - tag.start);
    // A missing or malformed number leaves the default start in place and does not reject the
    // list.
    if (std::optional<Chars> value = find_wiki_tag_attribute(tag_text, "start")) {
        if (std::optional<std::int32_t> start_number = parse_i32(trim(*value))) attributes.start = *start_number;
    }
    return {Block::OrderedList{attributes, std::move(items)}, end};
}

}  // namespace

// An optional sign, then decimal digits only, within 32 bits.
std::optional<std::int32_t> parse_i32(CharView text) {
    std::size_t p = 0;
    bool negative = false;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';
    // Rejects empty text and a sign with nothing after it.
    if (p >= text.size()) return std::nullopt;
    std::int64_t value = 0;
    for (; p < text.size(); ++p) {
        if (!is_ascii_digit(text[p])) return std::nullopt;
        value = value * 10 + (text[p] - '0');
        // The limit is one above the maximum because the sign is applied later: 2147483648 must
        // get through here for "-2147483648" to work. Checking after each digit also keeps the
        // 64-bit value from overflowing on long input.
        if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return std::nullopt;
    }
    if (negative) value = -value;
    // Catches the one value let through above that does not fit without a minus sign, 2147483648.
    if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

// Splits the lines into runs whose marker at `level` is of the same kind and makes one list of
// each run. For "* a", "*# b", "# c" at level 0, the first two lines form a bullet list, with "b"
// in an ordered list nested under "a", and "c" starts a separate ordered list. The item builders
// call back here with level + 1.
Blocks build_mediawiki_lists(MediaWikiParser& parser, std::span<const ListLine> lines, std::size_t level) {
    Blocks out;
    // Stops the mutual recursion on very long marker strings. The remaining lines keep their text
    // as flat Plain blocks, and lines with no content are dropped.
    if (level > kMaxListLevel) {
        for (const ListLine& line : lines) {
            Inlines content = parse_mediawiki_inline_text(parser, line.text);
            if (!content.empty()) out.push_back(Block::Plain{std::move(content)});
        }
        return out;
    }
    std::size_t i = 0;
    while (i < lines.size()) {
        count_work(1);
        // Such a line has no marker at this level; skipping it keeps the markers[level] lookups in
        // range and gives the item builders the lines they expect.
        if (lines[i].markers.size() <= level) {
            ++i;
            continue;
        }
        const ListKind kind = kind_of(lines[i].markers[level]);
        std::size_t j = i + 1;
        while (j < lines.size() && lines[j].markers.size() > level && kind_of(lines[j].markers[level]) == kind) ++j;
        const std::span<const ListLine> group = lines.subspan(i, j - i);
        switch (kind) {
        case ListKind::Ordered:
            out.push_back(Block::OrderedList{ListAttributes{}, build_mediawiki_list_items(parser, group, level)});
            break;
        case ListKind::Bullet:
            out.push_back(Block::BulletList{build_mediawiki_list_items(parser, group, level)});
            break;
        case ListKind::Definition:
            out.push_back(build_definition_list(parser, group, level));
            break;
        }
        i = j;
    }
    return out;
}

// Reads an opening tag at `i`. Yields nothing unless '<' is directly followed by a letter or digit
// and a '>' is found. The name is lowercased, so callers compare with lowercase names. Attributes
// are not stored: callers cut the text from tag.start to tag.end and search that.
std::optional<WikiTag> parse_wiki_tag(CharIndex& index, std::size_t i) {
    const CharView chars = index.chars();
    const std::size_t n = chars.size();
    if (i >= n || chars[i] != '<') return std::nullopt;
    std::size_t k = i + 1;
    while (k < n && is_ascii_alnum(chars[k])) ++k;
    if (k == i + 1 || k >= n) return std::nullopt;
    const std::size_t gt = index.tag_gt(k);
    if (gt == kNotFound) return std::nullopt;
    WikiTag tag;
    for (std::size_t m = i + 1; m < k; ++m) tag.name.push_back(static_cast<char>(ascii_lower(chars[m])));
    tag.start = i;
    tag.end = gt + 1;
    // Judged by the character right before '>', so "<br/>" and "<br />" both count.
    tag.self_closing = gt > 0 && chars[gt - 1] == '/';
    return tag;
}

// Whatever stands between the name and '>' is ignored, so "</UL >" reads as "ul". As with opening
// tags, `end` is one past the '>'.
std::optional<WikiTag> parse_wiki_closing_tag(CharIndex& index, std::size_t i) {
    const CharView chars = index.chars();
    const std::size_t n = chars.size();
    if (i + 1 >= n || chars[i] != '<' || chars[i + 1] != '/') return std::nullopt;
    std::size_t k = i + 2;
    while (k < n && is_ascii_alnum(chars[k])) ++k;
    if (k == i + 2) return std::nullopt;
    const std::size_t gt = index.next_gt(k);
    if (gt == kNotFound) return std::nullopt;
    WikiTag tag;
    for (std::size_t m = i + 2; m < k; ++m) tag.name.push_back(static_cast<char>(ascii_lower(chars[m])));
    tag.start = i;
    tag.end = gt + 1;
    return tag;
}

// `i` is where the name starts, past '<' or "</". Only the text is lowercased, so `name` must
// already be lowercase. The character after the name must be a space, '>' or '/', which keeps "li"
// from matching "<link>".
bool wiki_tag_name_matches(CharView chars, std::size_t i, std::string_view name) noexcept {
    // Requires at least one character after the name, since it is read below. Testing `i` first
    // keeps the unsigned subtraction from wrapping.
    if (i > chars.size() || chars.size() - i <= name.size()) return false;
    for (std::size_t k = 0; k < name.size(); ++k) {
        if (ascii_lower(chars[i + k]) != static_cast<char32_t>(name[k])) return false;
    }
    const char32_t after = chars[i + name.size()];
    return is_space(after) || after == '>' || after == '/';
}

std::optional<std::pair<std::size_t, std::size_t>> find_wiki_closing_tag(CharIndex& index, std::size_t start,
                                                                         std::string_view name) {
    return index.closing_tag(start, name);
}

std::pair<CharView, std::size_t> extract_wiki_tag_body(CharIndex& index, std::size_t start, std::string_view name) {
    const CharView chars = index.chars();
    // substr throws when the start lies past the end, so the position is clamped first.
    start = std::min(start, chars.size());
    if (auto closing = find_wiki_closing_tag(index, start, name)) {
        return {chars.substr(start, closing->first - start), closing->second};
    }
    // An unclosed tag takes the rest of the text as its body, and the caller resumes at the end.
    return {chars.substr(start), chars.size()};
}

// A quick test on the name alone. True does not promise that parse_mediawiki_block_tag succeeds,
// as that also needs a '>'. The names here are the ones that function handles, so the two must be
// changed together.
bool is_wiki_block_tag_start(CharView chars, std::size_t i) noexcept {
    if (i >= chars.size() || chars[i] != '<') return false;
    for (std::string_view name : {"pre", "source", "syntaxhighlight", "blockquote", "ul", "ol"}) {
        if (wiki_tag_name_matches(chars, i + 1, name)) return true;
    }
    return false;
}

// Scans a whole tag's text, so the tag's own name comes out as the first entry, without a value:
// "<ol start=3>" gives "ol" with none and "start" with "3".
std::vector<WikiTagAttribute> wiki_tag_attributes(CharView t) {
    const std::size_t n = t.size();
    std::size_t p = 0;
    std::vector<WikiTagAttribute> out;
    while (p < n) {
        if (!is_ascii_letter(t[p])) {
            ++p;
            continue;
        }
        WikiTagAttribute& attribute = out.emplace_back();
        while (p < n && (is_ascii_alnum(t[p]) || t[p] == '-' || t[p] == '_')) {
            attribute.name.push_back(static_cast<char>(ascii_lower(t[p])));
            ++p;
        }
        while (p < n && is_space(t[p])) ++p;
        // No '=' means an attribute without a value. The position is already at the next token, so
        // scanning goes on from there.
        if (p >= n || t[p] != '=') continue;
        ++p;
        while (p < n && is_space(t[p])) ++p;
        if (p < n && (t[p] == '"' || t[p] == '\'')) {
            const char32_t quote = t[p];
            std::size_t q = t.find(quote, p + 1);
            // An unclosed quote makes the value run to the end of the text.
            if (q == CharView::npos) q = n;
            attribute.value = Chars(t.substr(p + 1, q - p - 1));
            p = q < n ? q + 1 : n;
        } else {
            // An unquoted value stops at a space, '>' or '/'. With nothing before the stop, the
            // value is present but empty, which differs from having no value.
            const std::size_t vs = p;
            while (p < n && !is_space(t[p]) && t[p] != '>' && t[p] != '/') ++p;
            attribute.value = Chars(t.substr(vs, p - vs));
        }
    }
    return out;
}

std::optional<Chars> find_wiki_tag_attribute(CharView t, std::string_view name) {
    for (WikiTagAttribute& attribute : wiki_tag_attributes(t)) {
        // Entries without a value are passed over, so the first one that has a value wins. This
        // also keeps the tag's own name from being returned. `name` must be lowercase.
        if (attribute.value && attribute.name == name) return std::move(attribute.value);
    }
    return std::nullopt;
}

// Takes off at most one line break at each end, counting "\r\n" as one, so blank lines beyond that
// survive: "\n\nx\n" becomes "\nx".
CharView strip_outer_line_breaks(CharView text) noexcept {
    if (text.substr(0, 2) == U"\r\n") {
        text.remove_prefix(2);
    } else if (!text.empty() && text.front() == '\n') {
        text.remove_prefix(1);
    }
    // The size test must come first, because size() - 2 would wrap on shorter text.
    if (text.size() >= 2 && text.substr(text.size() - 2) == U"\r\n") {
        text.remove_suffix(2);
    } else if (!text.empty() && text.back() == '\n') {
        text.remove_suffix(1);
    }
    return text;
}

// Parses the block-level tag at `i` and returns its block with the index just past it, or nothing
// when the tag is malformed or not one of the names below, which leaves the text to the caller.
std::optional<std::pair<Block, std::size_t>> parse_mediawiki_block_tag(MediaWikiParser& parser, CharIndex& index,
                                                                       std::size_t i) {
    const std::optional<WikiTag> tag = parse_wiki_tag(index, i);
    if (!tag) return std::nullopt;
    const CharView chars = index.chars();
    const std::string& name = tag->name;
    if (name == "ul" || name == "ol") return parse_mediawiki_html_list(parser, index, tag->end, name == "ol", *tag);
    if (name == "pre" || name == "source" || name == "syntaxhighlight") {
        auto [body, end] = extract_wiki_tag_body(index, tag->end, name);
        Attr attr;
        const CharView tag_text = chars.substr(tag->start, tag->end - tag->start);
        if (name != "pre") {
            // The language becomes the code block's class; an empty lang adds none. The body is
            // copied as it stands, without the decoding that <pre> gets below.
            if (std::optional<Chars> lang = find_wiki_tag_attribute(tag_text, "lang"); lang && !lang->empty()) {
                attr.classes.push_back(chars_to_text(*lang));
            }
            return std::pair{Block(Block::CodeBlock{Box<Attr>(std::move(attr)), chars_to_text(strip_outer_line_breaks(body))}),
                             end};
        }
        // The wiki shows a pre's content as written, but decodes its character references and
        // takes its nowiki tags away; its classes are the code's.
        if (std::optional<Chars> classes = find_wiki_tag_attribute(tag_text, "class")) {
            const CharView list = *classes;
            for (std::size_t k = 0; k < list.size();) {
                while (k < list.size() && is_space(list[k])) ++k;
                std::size_t e = k;
                while (e < list.size() && !is_space(list[e])) ++e;
                // The test drops the empty piece that trailing spaces would otherwise add, so "a
                // b " gives just the classes a and b.
                if (e > k) attr.classes.push_back(chars_to_text(list.substr(k, e - k)));
                k = e;
            }
        }
        return std::pair{Block(Block::CodeBlock{Box<Attr>(std::move(attr)), decode_literal_text(strip_outer_line_breaks(body))}),
                         end};
    }
    if (name == "blockquote") {
        // Handled before the body is extracted; otherwise the search for a closing tag would pull
        // the text after it into the quote.
        if (tag->self_closing) return std::pair{Block(Block::BlockQuote{}), tag->end};
        auto [body, end] = extract_wiki_tag_body(index, tag->end, "blockquote");
        return std::pair{Block(Block::BlockQuote{parse_mediawiki_blocks(parser, body)}), end};
    }
    return std::nullopt;
}

}  // namespace varne::mediawiki
