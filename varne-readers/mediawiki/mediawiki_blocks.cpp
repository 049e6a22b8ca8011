// The MediaWiki block parser: the construct each line starts (preformatted lines, wiki lists,
// rules, block tags, headings, templates, tables) and the memoised paragraph-end and heading
// tests that paragraphs and headings ask for again and again.
#include <algorithm>

#include "varne-core/text_utils.h"
#include "varne-core/work_meter.h"
#include "varne-readers/mediawiki/mediawiki_reader.h"

namespace varne::mediawiki {

namespace {

bool is_list_marker(char32_t c) noexcept { return c == '#' || c == '*' || c == ':' || c == ';'; }

// Raises the parser's nesting count for as long as one parse_mediawiki_blocks call runs and lowers
// it on each way out, exceptions included. Copying is deleted because a second copy would lower
// the count twice.
class DepthLevel {
public:
    explicit DepthLevel(std::uint32_t& depth) noexcept : depth_(depth) { ++depth_; }
    ~DepthLevel() { --depth_; }
    DepthLevel(const DepthLevel&) = delete;
    DepthLevel& operator=(const DepthLevel&) = delete;

private:
    std::uint32_t& depth_;
};

// An empty span that carries only an identifier, opening a heading's content, is the heading's
// anchor: it is taken out and its identifier returned (empty when there is none).
SmallString take_heading_anchor(Inlines& content) {
    // Both the opening and the closing tag must be there before content[0] and content[1] are
    // read.
    if (content.size() < 2) return {};
    const auto* open = content[0].get_if<Inline::Raw>();
    const auto* close = content[1].get_if<Inline::Raw>();
    if (open == nullptr || close == nullptr || open->format != "html" || close->format != "html" ||
        !equals_ignoring_ascii_case(close->text.view(), "</span>")) {
        return {};
    }
    // The tag name is itself the first entry, so a size of 2 means exactly one attribute: a span
    // with an id alone matches, while one that also has a class gives three entries and stays in
    // the heading.
    const std::vector<WikiTagAttribute> attributes = wiki_tag_attributes(to_chars(open->text.view()));
    if (attributes.size() != 2 || attributes[0].name != "span" || attributes[1].name != "id" ||
        !attributes[1].value || attributes[1].value->empty()) {
        return {};
    }
    SmallString identifier = decode_literal_text(*attributes[1].value);
    // `open` and `close` point into `content`, so neither may be used after this erase; the
    // identifier has to be taken first.
    content.erase(content.begin(), content.begin() + 2);
    // The spaces that stood between the anchor and the heading text would otherwise open the
    // heading.
    while (!content.empty() && (content.front().is<Inline::Space>() || content.front().is<Inline::SoftBreak>())) {
        content.erase(content.begin());
    }
    return identifier;
}

// Selects the containers whose inner lists are turned into code runs as well; any other kind, such
// as an image or a note, keeps its content as it was parsed.
bool descends_for_code(Inline::Kind k) noexcept {
    switch (k) {
    case Inline::Kind::Emphasis:
    case Inline::Kind::Underline:
    case Inline::Kind::Strong:
    case Inline::Kind::Strikeout:
    case Inline::Kind::Superscript:
    case Inline::Kind::Subscript:
    case Inline::Kind::SmallCaps:
    case Inline::Kind::Link:
    case Inline::Kind::Span:
        return true;
    default:
        return false;
    }
}

// Text, spaces and breaks of a preformatted line become code runs with no-break spaces.
void code_runs_of_list(Inlines& list) {
    Inlines out;
    SmallString pending;
    // Kept apart from `pending` being empty: a text with no characters still sets it and so still
    // yields a code run.
    bool has_pending = false;
    auto flush = [&] {
        if (!has_pending) return;
        out.push_back(Inline::Code{Box<Attr>{}, std::move(pending)});
        pending = SmallString();
        has_pending = false;
    };
    for (Inline& item : list) {
        if (item.is<Inline::Space>() || item.is<Inline::SoftBreak>()) {
            pending.append("\u00A0");
            has_pending = true;
        } else if (const auto* text = item.get_if<Inline::Text>()) {
            // Going byte by byte is fine for UTF-8, since the byte of a space does not occur
            // inside a longer sequence.
            for (char c : text->text.view()) {
                if (c == ' ') {
                    pending.append("\u00A0");
                } else {
                    pending.push_back(c);
                }
            }
            has_pending = true;
        } else {
            // The run collected so far goes out first, to keep document order. Text "a", a space,
            // text "b" and then a line break become one code run holding a, a no-break space and
            // b, followed by the break.
            flush();
            out.push_back(std::move(item));
        }
    }
    flush();
    list = std::move(out);
}

// Takes consecutive lines that begin with a space and joins them into one paragraph with hard line
// breaks. It returns the position after the last line taken. The caller has seen a space at `pos`,
// so at least one line is consumed.
std::pair<Block, std::size_t> parse_preformatted(MediaWikiParser& parser, CharView chars, std::size_t pos) {
    const std::size_t n = chars.size();
    Inlines content;
    bool first = true;
    while (pos < n && chars[pos] == ' ') {
        const std::size_t le = line_end(chars, pos);
        count_work(le - pos + 1);
        // Each line is parsed by itself, without its leading space, so emphasis opened on one line
        // cannot close on the next. The length cannot wrap below zero, because the space at `pos`
        // puts the line end at pos + 1 or later.
        Inlines line = resolve_mediawiki_emphasis(
            parse_mediawiki_inlines(parser, chars.substr(pos + 1, le - pos - 1), true, false));
        // Inner lists are converted before the list that holds them, so an emphasis moved whole
        // into the new list already has code runs inside.
        for_each_inline_list(line, descends_for_code, code_runs_of_list);
        if (!first) content.push_back(Inline::LineBreak{});
        first = false;
        for (Inline& item : line) content.push_back(std::move(item));
        pos = le < n ? le + 1 : n;
    }
    return {Block::Paragraph{std::move(content)}, pos};
}

// Collects every following line that starts with a list marker, split into its marker prefix and
// its trimmed text, and leaves the nesting to build_mediawiki_lists. Only the first line had to
// pass the caller's one-kind test: after "* a", a line such as "*# b" still belongs to the list.
std::pair<Blocks, std::size_t> parse_wiki_list(MediaWikiParser& parser, CharView chars, std::size_t pos) {
    const std::size_t n = chars.size();
    std::vector<ListLine> lines;
    while (pos < n && is_list_marker(chars[pos])) {
        const std::size_t le = line_end(chars, pos);
        std::size_t m = pos;
        while (m < le && is_list_marker(chars[m])) ++m;
        count_work(le - pos + 1);
        lines.push_back(ListLine{chars.substr(pos, m - pos), trim(chars.substr(m, le - m))});
        pos = le < n ? le + 1 : n;
    }
    return {build_mediawiki_lists(parser, lines, 0), pos};
}

// Positions of a matched heading. The heading ends at close + count, not at the end of the closing
// run: in "== a ===" count is 2, content_start 2 and close 5, so it ends at 7 and the last "=" is
// left over as text after the heading.
struct HeadingMatch {
    std::size_t count = 0;
    std::size_t content_start = 0;
    std::size_t close = 0;  // the first "=" of the closing run
};

// Steps 1 to 4 of the heading syntax at a line start: the match when the closing run is long
// enough.
std::optional<HeadingMatch> match_heading(CharIndex& index, std::size_t line_start, BlockScanCaches& caches) {
    const CharView chars = index.chars();
    const std::size_t n = chars.size();
    const std::size_t le = line_end(chars, line_start);
    std::size_t count = 0;
    while (line_start + count < le && chars[line_start + count] == '=') ++count;
    if (count < 1 || count > 6) return std::nullopt;
    const std::size_t content_start = line_start + count;
    // The search for the closing run may go past the line, up to the end of the paragraph the line
    // would form. When the call comes from mediawiki_paragraph_end, that value is already cached
    // for this line, which is what stops the two from calling each other endlessly.
    const std::size_t limit = mediawiki_paragraph_end(index, line_start, caches);
    std::size_t j = content_start;
    while (j < limit) {
        count_work(1);
        if (chars[j] == '=') break;
        // Links, tags and templates are passed whole, so the "=" in a tag's attribute does not
        // count as the closing run. A skip is used only if it moves forward, and it is cut to the
        // limit.
        const std::optional<std::size_t> skip = skip_mediawiki_construct(index, j);
        j = (skip && *skip > j) ? std::min(*skip, limit) : j + 1;
    }
    if (j >= limit) return std::nullopt;
    std::size_t run = 0;
    while (j + run < std::min(limit, n) && chars[j + run] == '=') ++run;
    // Only the first run found is tried: "== a = b ==" is no heading, because the single "=" is
    // shorter than the opening run and the search does not go on to the longer one.
    if (run < count) return std::nullopt;
    return HeadingMatch{count, content_start, j};
}

}  // namespace

// True for four or more hyphens followed by nothing but blanks: "----" matches, "---" and "---- x"
// do not.
bool is_mediawiki_rule_line(CharView chars, std::size_t line_start) noexcept {
    const std::size_t le = line_end(chars, line_start);
    if (le == line_start) return false;
    std::size_t k = line_start;
    while (k < le && chars[k] == '-') ++k;
    if (k - line_start < 4) return false;
    return is_blank(chars.substr(k, le - k));
}

// Gives the position just after the construct that starts at `pos`, or nothing when none starts
// there or its close is not found. match_heading then moves on by one character.
std::optional<std::size_t> skip_mediawiki_construct(CharIndex& index, std::size_t pos) {
    const CharView chars = index.chars();
    const std::size_t n = chars.size();
    if (pos >= n) return std::nullopt;
    const char32_t c = chars[pos];
    const bool doubled = pos + 1 < n && chars[pos + 1] == c;
    std::size_t found = kNotFound;
    if (c == '<') {
        // A protected element is passed whole: nothing inside it is wiki syntax.
        if (const std::optional<std::size_t> end = skip_protected_element(index, pos); end && *end < n) return end;
        found = index.next_gt(pos + 1);
        return found == kNotFound ? std::nullopt : std::optional<std::size_t>(found + 1);
    }
    // The double bracket is tested before the single one and does not fall back to it: "[["
    // without a later "]]" gives nothing even if a "]" follows.
    if (c == '[' && doubled) {
        found = index.next_double_bracket_close(pos + 2);
        return found == kNotFound ? std::nullopt : std::optional<std::size_t>(found + 2);
    }
    if (c == '[') {
        found = index.next_bracket_close(pos + 1);
        return found == kNotFound ? std::nullopt : std::optional<std::size_t>(found + 1);
    }
    if (c == '{' && doubled) {
        found = index.brace_close(pos + 2);
        return found == kNotFound ? std::nullopt : std::optional<std::size_t>(found + 2);
    }
    return std::nullopt;
}

// Tells whether the line at `pos` ends a paragraph that runs before it. Spaces and list markers do
// so by their first character alone, while "-", "<" and "=" need a closer look at the line. The
// heading test is cached, since the same line is asked about repeatedly.
bool starts_mediawiki_block(CharIndex& index, std::size_t pos, BlockScanCaches& caches) {
    const CharView chars = index.chars();
    if (pos >= chars.size()) return false;
    switch (chars[pos]) {
    case ' ':
    case '#':
    case '*':
    case ':':
    case ';':
        return true;
    case '-':
        return is_mediawiki_rule_line(chars, pos);
    case '<':
        return is_wiki_block_tag_start(chars, pos);
    case '=':
        return is_mediawiki_heading_line(index, pos, caches);
    case '{':
        return pos + 1 < chars.size() && (chars[pos + 1] == '{' || chars[pos + 1] == '|');
    default:
        return false;
    }
}

std::size_t mediawiki_paragraph_end(CharIndex& index, std::size_t line_start, BlockScanCaches& caches) {
    // Results are keyed by line start and hold for one `chars` only, which is why each
    // parse_mediawiki_blocks call has its own caches.
    if (const auto hit = caches.paragraph_ends.find(line_start); hit != caches.paragraph_ends.end()) return hit->second;
    const CharView chars = index.chars();
    const std::size_t n = chars.size();
    // The run of non-blank lines from the start, up to the first line already resolved.
    std::vector<std::size_t> starts{line_start};
    std::size_t e = line_end(chars, line_start);
    while (e < n && e + 1 < n) {
        const std::size_t next = e + 1;
        const std::size_t le = line_end(chars, next);
        count_work(le - next + 1);
        if (is_blank(chars.substr(next, le - next))) break;
        starts.push_back(next);
        // The resolved line is still put in `starts`, so that the line before it can take over its
        // cached end.
        if (caches.paragraph_ends.count(next) != 0) break;
        e = le;
    }
    for (std::size_t k = starts.size(); k-- > 0;) {
        const std::size_t s = starts[k];
        if (caches.paragraph_ends.count(s) != 0) continue;
        std::size_t result = line_end(chars, s);
        // The block test may ask for the paragraph end of starts[k + 1] through the heading test.
        // That entry was stored in the previous turn, so the call returns at once instead of
        // recursing line by line.
        if (k + 1 < starts.size() && !starts_mediawiki_block(index, starts[k + 1], caches)) {
            result = caches.paragraph_ends.at(starts[k + 1]);
        }
        caches.paragraph_ends[s] = result;
    }
    return caches.paragraph_ends.at(line_start);
}

bool is_mediawiki_heading_line(CharIndex& index, std::size_t line_start, BlockScanCaches& caches) {
    if (const auto hit = caches.heading_lines.find(line_start); hit != caches.heading_lines.end()) return hit->second;
    const bool result = match_heading(index, line_start, caches).has_value();
    caches.heading_lines[line_start] = result;
    return result;
}

Blocks parse_mediawiki_blocks(MediaWikiParser& parser, CharView chars) {
    Blocks out;
    // At the depth limit the text is kept as one plain paragraph without any parsing, which bounds
    // the recursion through nested blocks.
    if (parser.depth >= kMaxBlockDepth) {
        const CharView text = trim(chars);
        if (!text.empty()) out.push_back(Block::Paragraph{Inlines{Inline::Text{chars_to_text(text)}}});
        return out;
    }
    DepthLevel level(parser.depth);
    CharIndex index(chars, parser.root_index);
    // A sequence outside the root's (a table cell's joined lines) becomes the root of its own.
    CharIndex* const outer_root = parser.root_index;
    // Puts the caller's root back on every exit. It is declared after `index` and so destroyed
    // before it: the parser does not keep a pointer to an index that is gone.
    struct RestoreRoot {
        MediaWikiParser& parser;
        CharIndex* root;
        ~RestoreRoot() { parser.root_index = root; }
    } restore{parser, outer_root};
    if (parser.root_index == nullptr || !index.has_root()) parser.root_index = &index;
    BlockScanCaches caches;
    const std::size_t n = chars.size();
    std::size_t pos = 0;
    // False while `pos` stands inside a line, after a construct that ended there. The rest is then
    // read as a paragraph without any test for block starts.
    bool line_start = true;
    auto append = [&](Blocks&& blocks) {
        for (Block& b : blocks) out.push_back(std::move(b));
    };
    while (pos < n) {
        count_work(1);
        if (!line_start) {
            auto [blocks, next] = parse_mediawiki_paragraph(parser, index, pos, caches);
            append(std::move(blocks));
            // At least one character is consumed per turn, so the loop ends even if the paragraph
            // parser returns the position it was given.
            pos = std::max(next, pos + 1);
            line_start = true;
            continue;
        }
        const std::size_t le = line_end(chars, pos);
        if (is_blank(chars.substr(pos, le - pos))) {
            count_work(le - pos);
            pos = le < n ? le + 1 : n;
            continue;
        }
        const char32_t c = chars[pos];
        std::optional<std::size_t> construct_end;  // a construct that may end inside a line
        if (c == ' ') {
            auto [block, next] = parse_preformatted(parser, chars, pos);
            out.push_back(std::move(block));
            pos = next;
            continue;
        }
        if (is_list_marker(c)) {
            std::size_t m = pos;
            while (m < le && is_list_marker(chars[m])) ++m;
            const bool one_kind =
                std::all_of(chars.begin() + static_cast<std::ptrdiff_t>(pos), chars.begin() + static_cast<std::ptrdiff_t>(m),
                            [c](char32_t x) { return x == c; });
            // A first line that mixes markers, such as "*# a", starts no list here and is read as
            // a paragraph below.
            if (one_kind) {
                auto [blocks, next] = parse_wiki_list(parser, chars, pos);
                append(std::move(blocks));
                pos = next;
                continue;
            }
        } else if (c == '-') {
            if (is_mediawiki_rule_line(chars, pos)) {
                out.push_back(Block::HorizontalRule{});
                pos = le < n ? le + 1 : n;
                continue;
            }
        } else if (c == '<') {
            if (auto tag = parse_mediawiki_block_tag(parser, index, pos)) {
                out.push_back(std::move(tag->first));
                construct_end = tag->second;
            }
        } else if (c == '=') {
            if (auto heading = match_heading(index, pos, caches)) {
                Inlines content = parse_mediawiki_inline_text(
                    parser, trim(chars.substr(heading->content_start, heading->close - heading->content_start)));
                // The anchor has to leave the content before an identifier is made from it. An
                // anchor's own identifier is used as it stands and only registered.
                SmallString id = take_heading_anchor(content);
                if (id.empty()) {
                    id = mediawiki_heading_identifier(parser, content);
                } else {
                    register_identifier(parser.heading_ids, id.view());
                }
                Attr attr;
                attr.identifier = std::move(id);
                out.push_back(Block::Header{static_cast<std::int32_t>(heading->count), Box<Attr>(std::move(attr)),
                                            std::move(content)});
                construct_end = heading->close + heading->count;
            }
        } else if (c == '{' && pos + 1 < n && chars[pos + 1] == '{') {
            // Only a letter, digit or ":" after the braces makes a template block; "{{{1}}}" goes
            // on to the paragraph parser. The raw text keeps both pairs of braces: for "{{ab}}" at
            // 0 the close is 4 and the length 6.
            if (pos + 2 < n && (is_alnum(chars[pos + 2]) || chars[pos + 2] == ':')) {
                const std::size_t close = index.brace_close(pos + 2);
                if (close != kNotFound) {
                    out.push_back(Block::Raw{"mediawiki", chars_to_text(chars.substr(pos, close + 2 - pos))});
                    construct_end = close + 2;
                }
            }
        } else if (c == '{' && pos + 1 < n && chars[pos + 1] == '|') {
            auto [table, next] = parse_mediawiki_table(parser, index, pos);
            out.push_back(std::move(table));
            construct_end = next;
        }
        if (!construct_end) {
            auto [blocks, next] = parse_mediawiki_paragraph(parser, index, pos, caches);
            append(std::move(blocks));
            pos = std::max(next, pos + 1);
            continue;
        }
        const std::size_t e = std::max(*construct_end, pos + 1);
        if (e >= n || chars[e - 1] == '\n') {
            pos = std::min(e, n);  // the construct took its whole last line
            continue;
        }
        // After "{{a}} text" the construct ends at 5 and " text" remains. It becomes a paragraph,
        // and since line_start is false its leading space does not make it preformatted. A blank
        // rest is dropped together with its newline.
        const std::size_t rest_end = line_end(chars, std::min(e, n));
        if (is_blank(chars.substr(std::min(e, n), rest_end - std::min(e, n)))) {
            pos = rest_end < n ? rest_end + 1 : n;
        } else {
            pos = e;
            line_start = false;
        }
    }
    return out;
}

}  // namespace varne::mediawiki
