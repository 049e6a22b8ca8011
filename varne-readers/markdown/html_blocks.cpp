// HTML blocks: tag scanners, element ends, and the three HTML starts of the block parser.

#include "varne-readers/markdown/html_blocks.h"

#include <algorithm>
#include <array>
#include <limits>

#include "varne-core/unicode.h"

namespace varne {

namespace {

// Compares ASCII ranges directly, so the locale and the signedness of char play no part. Bytes of
// multi-byte UTF-8 characters are not letters and therefore end a tag name.
bool is_letter(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}
bool is_name_char(char c) noexcept {
    return is_letter(c) || is_digit(c) || c == '-';
}
char to_lower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

SmallString lower_ascii(std::string_view text) {
    SmallString out;
    out.reserve(text.size());
    for (char c : text) out.push_back(to_lower(c));
    return out;
}

// Folds only `text`, so `lower` must already be lower-case: an upper-case letter in it could never
// match.
bool equals_lower(std::string_view text, std::string_view lower) noexcept {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (to_lower(text[i]) != lower[i]) return false;
    return true;
}

bool starts_with_lower(std::string_view text, std::string_view lower) noexcept {
    return text.size() >= lower.size() && equals_lower(text.substr(0, lower.size()), lower);
}

// The early return for an empty needle also protects the read of lower[0]. The loop bound is
// written as a sum because text.size() - lower.size() would wrap around when the text is shorter
// than the needle.
bool contains_lower(std::string_view text, std::string_view lower) noexcept {
    if (lower.empty()) return true;
    for (std::size_t i = 0; i + lower.size() <= text.size(); ++i)
        if (to_lower(text[i]) == lower[0] && equals_lower(text.substr(i, lower.size()), lower)) return true;
    return false;
}

// May return text.size(), so callers test the bound before they read the byte there. Line breaks
// are not skipped.
std::size_t skip_spaces_tabs(std::string_view text, std::size_t pos) noexcept {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    return pos;
}

bool is_attribute_name_start(char c) noexcept {
    return is_letter(c) || c == '_' || c == ':';
}
bool is_attribute_name_char(char c) noexcept {
    return is_letter(c) || is_digit(c) || c == '_' || c == '.' || c == ':' || c == '-';
}
// "/" is allowed here, so in "<div a=b/>" the value is "b/" and the tag ends at a plain ">"
// without counting as self-closing.
bool is_unquoted_value_char(char c) noexcept {
    return c != ' ' && c != '\t' && c != '"' && c != '\'' && c != '<' && c != '=' && c != '>' && c != '`';
}

// A value after "=" (spaces and tabs around it allowed): its text and the position after it.
std::optional<std::pair<std::string_view, std::size_t>> attribute_value_after_equals(std::string_view text,
                                                                                     std::size_t pos) {
    pos = skip_spaces_tabs(text, pos);
    if (pos >= text.size()) return std::nullopt;
    if (text[pos] == '"' || text[pos] == '\'') {
        // Only the same quote character closes the value, so the other kind may occur inside it.
        // An empty quoted value is valid: `close` is then pos + 1 and the text has length 0.
        const std::size_t close = text.find(text[pos], pos + 1);
        if (close == std::string_view::npos) return std::nullopt;
        return std::pair{text.substr(pos + 1, close - pos - 1), close + 1};
    }
    std::size_t end = pos;
    while (end < text.size() && is_unquoted_value_char(text[end])) ++end;
    // Unlike a quoted value, an unquoted one cannot be empty, so "a=>" makes the value malformed.
    if (end == pos) return std::nullopt;
    return std::pair{text.substr(pos, end - pos), end};
}

// Splits at runs of Unicode white space. For "a  b" the first class is bytes 0 to 1; trimming the
// rest then moves `pos` from 1 to 3, where "b" starts. Repeated names are kept, and a blank value
// gives an empty list.
std::vector<SmallString> split_classes(std::string_view value) {
    std::vector<SmallString> classes;
    std::size_t pos = 0;
    while (pos < value.size()) {
        std::string_view rest = unicode::trim_white_space_start(value.substr(pos));
        pos = value.size() - rest.size();
        if (rest.empty()) break;
        std::size_t end = pos;
        // Trimming that removes nothing means that no white space starts at `end`, so the
        // character there still belongs to the class.
        while (end < value.size() && unicode::trim_white_space_start(value.substr(end)).size() == value.size() - end) {
            const unsigned char c = static_cast<unsigned char>(value[end]);
            // Steps by whole characters so that the white space test never starts in the middle of
            // one. The minimum of 1 guarantees progress even if decoding reports length 0.
            end += c < 0x80 ? 1 : std::max<std::size_t>(1, unicode::decode_utf8(value, end).length);
        }
        classes.emplace_back(value.substr(pos, end - pos));
        pos = end;
    }
    return classes;
}

// Every tag the element-end scan steps over, with its effect on the depth of `name`.
template <class F>
void scan_element_tags(std::string_view text, std::string_view name, F&& on_span) {
    std::size_t pos = 0;
    for (;;) {
        const std::size_t lt = text.find('<', pos);
        if (lt == std::string_view::npos) return;
        // An opening tag with another name is stepped over as a whole with effect 0, so a "<" or a
        // closing tag inside its quoted attribute values is not taken for a tag. `name` must be
        // lower-case, because the parsed name is.
        if (std::optional<HtmlOpenTag> tag = parse_block_html_open_tag(text.substr(lt))) {
            on_span(lt, lt + tag->end, (tag->name == name && !tag->self_closing) ? 1 : 0);
            pos = lt + tag->end;
            continue;
        }
        if (std::optional<std::size_t> end = match_closing_tag(text, lt, name)) {
            on_span(lt, *end, -1);
            pos = *end;
            continue;
        }
        // Nothing recognised starts here, which includes closing tags with other names. Moving on
        // by one byte lets a tag that begins shortly after this "<" still be found.
        pos = lt + 1;
    }
}

}  // namespace

// The tag has to be complete within `text`; running out of input at any point gives nothing. `end`
// in the result is counted from the "<", so callers that pass a suffix must add its offset.
std::optional<HtmlOpenTag> parse_block_html_open_tag(std::string_view text) {
    if (text.size() < 2 || text[0] != '<' || !is_letter(text[1])) return std::nullopt;
    std::size_t pos = 1;
    while (pos < text.size() && is_name_char(text[pos])) ++pos;
    HtmlOpenTag tag;
    tag.name = lower_ascii(text.substr(1, pos - 1));
    if (!is_block_level_tag_name(tag.name)) return std::nullopt;
    bool classes_set = false;
    for (;;) {
        const std::size_t before_space = pos;
        pos = skip_spaces_tabs(text, pos);
        if (pos >= text.size()) return std::nullopt;
        if (text[pos] == '/' && pos + 1 < text.size() && text[pos + 1] == '>') {
            tag.self_closing = true;
            tag.end = pos + 2;
            return tag;
        }
        if (text[pos] == '>') {
            tag.end = pos + 1;
            return tag;
        }
        // White space has to precede each attribute, so a name directly after a closing quote, as
        // in "<div a="b"c>", rejects the whole tag. A "/" not followed by ">" is rejected here as
        // well.
        if (pos == before_space || !is_attribute_name_start(text[pos])) return std::nullopt;
        const std::size_t name_start = pos;
        while (pos < text.size() && is_attribute_name_char(text[pos])) ++pos;
        SmallString name = lower_ascii(text.substr(name_start, pos - name_start));
        std::string_view value;
        // The look past the spaces is kept apart from `pos`, which moves only if there is a value.
        // If `pos` skipped the spaces after a valueless attribute, the next round would see no
        // white space before the following name and reject the tag.
        const std::size_t after_spaces = skip_spaces_tabs(text, pos);
        if (after_spaces < text.size() && text[after_spaces] == '=') {
            auto parsed = attribute_value_after_equals(text, after_spaces + 1);
            if (!parsed) return std::nullopt;
            value = parsed->first;
            pos = parsed->second;
        }
        if (name == "id") {
            // A repeated id overwrites the earlier one, whereas for class the first occurrence
            // wins, even when its value was empty. Other names are all appended in source order,
            // duplicates included.
            tag.attributes.identifier = value;
        } else if (name == "class") {
            if (!classes_set) tag.attributes.classes = split_classes(value);
            classes_set = true;
        } else {
            tag.attributes.attributes.emplace_back(std::move(name), SmallString(value));
        }
    }
}

std::optional<std::size_t> scan_block_html_close_tag(std::string_view text) {
    if (text.size() < 3 || text[0] != '<' || text[1] != '/') return std::nullopt;
    std::size_t pos = 2;
    while (pos < text.size() && is_name_char(text[pos])) ++pos;
    // `pos` still being 2 means that no name follows "</".
    if (pos == 2 || !is_block_level_tag_name(lower_ascii(text.substr(2, pos - 2)))) return std::nullopt;
    pos = skip_spaces_tabs(text, pos);
    if (pos >= text.size() || text[pos] != '>') return std::nullopt;
    return pos + 1;
}

// `name` must be lower-case; the text may use either case. The name is read to its end before it
// is compared, so "</divx>" does not close "div". The result is a position in `text`, not relative
// to `pos`.
std::optional<std::size_t> match_closing_tag(std::string_view text, std::size_t pos, std::string_view name) {
    if (pos + 2 > text.size() || text[pos] != '<' || text[pos + 1] != '/') return std::nullopt;
    std::size_t end = pos + 2;
    while (end < text.size() && is_name_char(text[end])) ++end;
    if (end >= text.size() || !equals_lower(text.substr(pos + 2, end - pos - 2), name)) return std::nullopt;
    end = skip_spaces_tabs(text, end);
    if (end >= text.size() || text[end] != '>') return std::nullopt;
    return end + 1;
}

// A missing "=" and a malformed value are reported alike, with `pos` unchanged. The caller then
// stays just after the attribute name, and a leftover "=" makes its final check for ">" fail.
std::pair<bool, std::size_t> scan_html_attribute_value(std::string_view text, std::size_t pos) {
    const std::size_t eq = skip_spaces_tabs(text, pos);
    if (eq >= text.size() || text[eq] != '=') return {false, pos};
    auto parsed = attribute_value_after_equals(text, eq + 1);
    if (!parsed) return {false, pos};
    return {true, parsed->second};
}

// Accepts any tag name that starts with a letter, not only block-level ones, and collects no
// attributes. Closing tags may have white space before ">" but no attributes.
std::optional<std::size_t> scan_complete_html_tag(std::string_view text) {
    if (text.size() < 3 || text[0] != '<') return std::nullopt;
    if (text[1] == '/') {
        if (!is_letter(text[2])) return std::nullopt;
        std::size_t pos = 3;
        while (pos < text.size() && is_name_char(text[pos])) ++pos;
        pos = skip_spaces_tabs(text, pos);
        if (pos >= text.size() || text[pos] != '>') return std::nullopt;
        return pos + 1;
    }
    if (!is_letter(text[1])) return std::nullopt;
    std::size_t pos = 2;
    while (pos < text.size() && is_name_char(text[pos])) ++pos;
    for (;;) {
        const std::size_t after_space = skip_spaces_tabs(text, pos);
        // Ends the attribute list if no white space was crossed, the text ran out, or no name can
        // start here. Only "/>" or ">" may then follow.
        if (after_space == pos || after_space >= text.size() || !is_attribute_name_start(text[after_space])) {
            pos = after_space;
            break;
        }
        pos = after_space;
        while (pos < text.size() && is_attribute_name_char(text[pos])) ++pos;
        if (auto [ok, end] = scan_html_attribute_value(text, pos); ok) pos = end;
    }
    if (pos < text.size() && text[pos] == '/') ++pos;
    if (pos >= text.size() || text[pos] != '>') return std::nullopt;
    return pos + 1;
}

// Only the start of the text is examined; whatever follows the tag does not matter.
bool begins_with_html_tag(std::string_view text) {
    return scan_complete_html_tag(text.substr(skip_spaces_tabs(text, 0))).has_value();
}

// The opening line is tested as well, so "<!-->" ends at once: its last three bytes are already
// "-->". For type 1 any of the four closing tags will do, whichever one opened the block. Types 6
// and 7 have no end that can be read from the text, so they give false.
bool html_block_end_condition(std::uint8_t block_type, std::string_view text) {
    switch (block_type) {
        case 1:
            return contains_lower(text, "</script>") || contains_lower(text, "</pre>") ||
                   contains_lower(text, "</style>") || contains_lower(text, "</textarea>");
        case 2:
            return text.find("-->") != std::string_view::npos;
        case 3:
            return text.find("?>") != std::string_view::npos;
        case 4:
            return text.find('>') != std::string_view::npos;
        case 5:
            return text.find("]]>") != std::string_view::npos;
        default:
            return false;
    }
}

// ---------------------------------------------------------------------------------------------
// Element ends

ElementEnd find_element_end(std::string_view text, std::string_view name, std::uint64_t depth) {
    ElementEnd result;
    result.depth = depth;
    bool done = false;
    // A scan that stops at the first end would be cheaper, but the plain loop is only used where
    // the cache cannot help (a piece that is no suffix of a scanned line).
    std::size_t pos = 0;
    while (!done) {
        const std::size_t lt = text.find('<', pos);
        if (lt == std::string_view::npos) break;
        if (std::optional<HtmlOpenTag> tag = parse_block_html_open_tag(text.substr(lt))) {
            if (tag->name == name && !tag->self_closing) ++result.depth;
            pos = lt + tag->end;
            continue;
        }
        if (std::optional<std::size_t> end = match_closing_tag(text, lt, name)) {
            if (result.depth <= 1) {
                result.found = true;
                result.end = *end;
                result.depth = 0;
                done = true;
                break;
            }
            --result.depth;
            pos = *end;
            continue;
        }
        pos = lt + 1;
    }
    return result;
}

// Records the level of `name` before each tag and after the last one, so `level` has one entry
// more than there are spans. "<div></div></div>" has steps +1, -1, -1 and levels 0, 1, 0, -1. The
// entry keeps the address of the text and not its bytes.
void ElementEndCache::build(Entry& entry, std::string_view text, std::string_view name) {
    entry.base = text.data();
    entry.size = text.size();
    entry.name = name;
    entry.span_start.clear();
    entry.span_end.clear();
    entry.level.assign(1, 0);
    scan_element_tags(text, name, [&](std::size_t start, std::size_t end, int delta) {
        entry.span_start.push_back(start);
        entry.span_end.push_back(end);
        entry.level.push_back(entry.level.back() + delta);
    });
    const std::size_t n = entry.level.size();
    entry.next_lower.assign(n, std::numeric_limits<std::size_t>::max());
    std::vector<std::size_t> stack;
    // Runs from the right with a stack of candidate positions, so next_lower[i] becomes the
    // nearest later index with a strictly lower level, or the maximum if there is none. For levels
    // 0, 1, 0, -1 it is 3, 2, 3, none. Each index is pushed once and popped at most once, which
    // keeps this linear.
    for (std::size_t i = n; i-- > 0;) {
        while (!stack.empty() && entry.level[stack.back()] >= entry.level[i]) stack.pop_back();
        if (!stack.empty()) entry.next_lower[i] = stack.back();
        stack.push_back(i);
    }
}

// Answers for any suffix of a text scanned before with the same name, without scanning it again.
// Suffixes are recognised by address, not by content, so the bytes behind an entry must stay in
// place and unchanged while it is in use.
ElementEnd ElementEndCache::find(std::string_view text, std::string_view name, std::uint64_t depth) {
    const char* text_end = text.data() + text.size();
    Entry* entry = nullptr;
    for (Entry& candidate : entries_) {
        if (candidate.base != nullptr && candidate.base <= text.data() &&
            candidate.base + candidate.size == text_end && candidate.name == name) {
            entry = &candidate;
            break;
        }
    }
    if (entry == nullptr) {
        // The slots are reused in turn, so the oldest entry is overwritten first.
        entry = &entries_[next_slot_];
        next_slot_ = (next_slot_ + 1) % std::size(entries_);
        build(*entry, text, name);
    }
    const std::size_t offset = static_cast<std::size_t>(text.data() - entry->base);
    // The spans were recorded in ascending order without overlap, so a binary search finds the
    // first tag that starts at or after the offset. level[k] is the level just before that tag.
    const std::size_t k = static_cast<std::size_t>(
        std::lower_bound(entry->span_start.begin(), entry->span_start.end(), offset) -
        entry->span_start.begin());
    // The suffix begins inside a recorded tag. The bytes from there on may read as different tags
    // than the cached scan saw, so they are scanned afresh.
    if (k > 0 && entry->span_end[k - 1] > offset) return find_element_end(text, name, depth);
    // The element ends at the first span after which the level has dropped by `depth` below the
    // level at the start: each step of the level is one, so that is `depth` jumps to a lower one.
    const std::uint64_t drops = std::max<std::uint64_t>(depth, 1);
    std::size_t at = k;
    for (std::uint64_t i = 0; i < drops; ++i) {
        at = entry->next_lower[at];
        if (at == std::numeric_limits<std::size_t>::max()) {
            ElementEnd open;
            const std::int64_t change = entry->level.back() - entry->level[k];
            // The elements open at the end are `depth` plus the change in level over the suffix:
            // depth 1 followed by "<div><div></div>" changes by +1 and leaves 2. The minimum keeps
            // the unsigned subtraction from wrapping below 0.
            open.depth = change >= 0
                             ? depth + static_cast<std::uint64_t>(change)
                             : depth - std::min<std::uint64_t>(depth, static_cast<std::uint64_t>(-change));
            return open;
        }
    }
    ElementEnd closed;
    closed.found = true;
    // Index `at` of the levels lies after span at - 1, which is therefore the closing tag. It
    // exists because every jump goes to a later index, so `at` is at least k + 1. Subtracting the
    // offset makes the end relative to the text passed in.
    closed.end = entry->span_end[at - 1] - offset;
    return closed;
}

// Tells whether `depth` open elements called `name` are all closed on the following lines, as far
// as these continue `path`. Each line is scanned on its own, so a tag split over two lines does
// not count. Lines are identified by their addresses in the list, and its end address is part of
// the key.
bool element_closes_in_following_lines(BlockParserState& state, std::span<const std::size_t> path,
                                       std::uint64_t depth, std::string_view name, LineList following) {
    if (following.empty()) return false;
    const std::string_view* first = following.data();
    const std::string_view* list_end = first + following.size();
    BlockLookahead& memo = *state.lookahead;
    BlockLookahead::ElementKey key{list_end, std::vector<std::size_t>(path.begin(), path.end()),
                                   SmallString(name)};
    auto& segments = memo.elements_for(list_end);
    auto found = segments.find(key);
    // `stop` itself still counts as covered: it is the line that no longer continues the path, or
    // the end of the list, and the answer there is no. A request outside the covered range
    // replaces the segment.
    if (found == segments.end() || first < found->second.first || first > found->second.stop) {
        // One scan of the lines that continue the path, kept so that the elements opened on those
        // lines later read their answer from it.
        ElementScanSegment segment;
        segment.first = first;
        std::int64_t sum = 0;
        const std::string_view* line = first;
        std::vector<std::int64_t> low;
        for (; line != list_end; ++line) {
            LineCursor cursor(*line);
            if (!match_continuation_path(state.arena, path, cursor)) break;
            std::int64_t level = 0;
            std::int64_t lowest = std::numeric_limits<std::int64_t>::max();
            scan_element_tags(rest_of_line(cursor), name, [&](std::size_t, std::size_t, int delta) {
                level += delta;
                // Only closing tags can bring the level to a new minimum that ends an element, so
                // lines without one keep the maximum as a marker.
                if (delta < 0) lowest = std::min(lowest, level);
            });
            segment.sum_before.push_back(sum);
            // The marker is passed on unchanged, since adding `sum` to the maximum could overflow.
            low.push_back(lowest == std::numeric_limits<std::int64_t>::max() ? lowest : sum + lowest);
            sum += level;
        }
        segment.stop = line;
        segment.suffix_low.assign(low.size(), std::numeric_limits<std::int64_t>::max());
        std::int64_t best = std::numeric_limits<std::int64_t>::max();
        // Each entry becomes the lowest level reached on its own line or any later one in the
        // segment, so that a query needs a single comparison.
        for (std::size_t t = low.size(); t-- > 0;) segment.suffix_low[t] = best = std::min(best, low[t]);
        found = segments.insert_or_assign(std::move(key), std::move(segment)).first;
    }
    const ElementScanSegment& segment = found->second;
    const std::size_t t0 = static_cast<std::size_t>(first - segment.first);
    if (t0 >= segment.sum_before.size()) return false;
    // The level that must be reached is `depth` below the level before the first line. For the
    // lines "<div>" and "</div></div>", sum_before is 0, 1 and suffix_low is -1, -1; depth 1 from
    // the first line needs 0 - 1 = -1, so the element closes. Depth is capped at half the maximum
    // so that the conversion and subtraction stay in range.
    const std::int64_t needed =
        segment.sum_before[t0] - static_cast<std::int64_t>(std::min<std::uint64_t>(
                                     depth, std::numeric_limits<std::int64_t>::max() / 2));
    return segment.suffix_low[t0] <= needed;
}

// ---------------------------------------------------------------------------------------------
// The starts

namespace {

void move_to_end(LineCursor& cursor) {
    skip_to_end(cursor);
}

}  // namespace

// Opens a container node for the element, so that what follows is parsed as its content. Only the
// opening tag and its indentation are stored as text. When the start does not apply, it returns
// before the cursor or the tree has been changed.
BlockStart try_html_element_container(BlockParserState& state, std::size_t container, LineCursor& cursor,
                                      std::uint64_t indentation, std::size_t open_tip) {
    std::string_view rest = rest_of_line(cursor);
    std::optional<HtmlOpenTag> tag = parse_block_html_open_tag(rest);
    if (!tag) return {};
    bool native = false;
    if (tag->name == "div") {
        native = state.has(Extension::native_divs);
    } else if (!state.has(Extension::markdown_in_html_blocks)) {
        return {};
    }
    if (state.has(Extension::markdown_in_html_blocks) &&
        state.arena[open_tip].kind == BlockNodeKind::Paragraph)
        state.arena[open_tip].plain = true;
    HtmlElementData data;
    data.opening_text = SmallString(std::string(indentation, ' '));
    data.opening_text.append(rest.substr(0, tag->end));
    data.tag_name = std::move(tag->name);
    data.attributes = std::move(tag->attributes);
    data.native_div = native;
    const std::string_view after = rest.substr(tag->end);
    move_to_end(cursor);
    const std::size_t parent = close_to_insertion_point(state, container, BlockNodeKind::HtmlElement);
    const std::size_t node = append_block_node(
        state, parent,
        BlockNode(BlockNodeKind::HtmlElement, HtmlElementNodeInfo{Box<HtmlElementData>(std::move(data))}));
    // Text after the tag on the same line belongs inside the element, so it is deferred to the new
    // node rather than to its parent.
    if (!is_white_text(after)) defer_piece(state, after, node);
    return {true, node};
}

// Takes an element as raw text in one of three ways: up to its end on this line, as an open node
// if it closes on later lines, or just the tag itself if it does not close at all. In
// "<div>a</div>b" the tag ends at 5 and the element 7 bytes later, so 12 bytes are raw and "b" is
// deferred.
BlockStart try_raw_html_element(BlockParserState& state, std::size_t container, LineCursor& cursor,
                                LineList following, std::size_t open_tip) {
    std::string_view rest = rest_of_line(cursor);
    std::size_t html_end = 0;
    std::optional<std::pair<SmallString, std::uint64_t>> spans_lines;
    if (std::optional<HtmlOpenTag> tag = parse_block_html_open_tag(rest)) {
        html_end = tag->end;
        if (!tag->self_closing) {
            ElementEnd end = state.lookahead->element_ends.find(rest.substr(tag->end), tag->name, 1);
            if (end.found) {
                html_end = tag->end + end.end;
            } else {
                // The lookahead goes on with the depth left at the end of this line: "<div><div>"
                // asks for two closings. The path is taken here, before any node is closed below.
                const std::vector<std::size_t> path = lookahead_path(state, container, following);
                if (element_closes_in_following_lines(state, path, end.depth, tag->name, following))
                    spans_lines.emplace(tag->name, end.depth);
            }
        }
    } else if (std::optional<std::size_t> end = scan_block_html_close_tag(rest)) {
        html_end = *end;
    } else {
        return {};
    }
    move_to_end(cursor);
    auto& arena = state.arena;
    if (arena[open_tip].kind == BlockNodeKind::Paragraph) {
        close_node(state, open_tip);
        arena[open_tip].plain = true;
    }
    const std::size_t parent = close_to_insertion_point(state, container, BlockNodeKind::RawHtmlBlock);
    // The node keeps the whole line and stays open, with the tag name and the remaining depth
    // recorded in it.
    if (spans_lines) {
        BlockNode node(BlockNodeKind::RawHtmlBlock,
                       RawHtmlNodeInfo{std::move(spans_lines->first), spans_lines->second});
        node.content = rest;
        node.content.push_back('\n');
        return {true, append_block_node(state, parent, std::move(node))};
    }
    BlockNode node(BlockNodeKind::RawHtmlBlock, RawHtmlNodeInfo{});
    node.content = rest.substr(0, html_end);
    // The raw text is complete, so the node is added already closed. The rest of the line goes to
    // the parent and thus becomes a sibling of this block.
    node.open = false;
    const std::size_t index = append_block_node(state, parent, std::move(node));
    const std::string_view after = rest.substr(html_end);
    if (!is_white_text(after)) defer_piece(state, after, parent);
    return {true, index};
}

// Finds the block type from the start of the line, with 0 for none. The tree and the cursor change
// only after every test has passed.
BlockStart try_html_block(BlockParserState& state, std::size_t container, LineCursor& cursor,
                          std::uint64_t indentation, bool paragraph_open) {
    std::string_view rest = rest_of_line(cursor);
    if (rest.empty() || rest.front() != '<') return {};
    std::uint8_t type = 0;
    if (rest.starts_with("<!--")) {
        type = 2;
    } else if (rest.starts_with("<?")) {
        type = 3;
    } else if (rest.starts_with("<![CDATA[")) {
        type = 5;
    } else if (rest.size() > 2 && rest[1] == '!' && is_letter(rest[2])) {
        type = 4;
    } else {
        for (std::string_view name : {"<script", "<pre", "<style", "<textarea"}) {
            if (!starts_with_lower(rest, name)) continue;
            const std::size_t after = name.size();
            if (after == rest.size() || rest[after] == ' ' || rest[after] == '\t' || rest[after] == '>')
                type = 1;
            // None of the four names is a prefix of another, so the first match settles the
            // question. "<prefix>" matches "<pre" but goes on with "f", so the type stays 0 and
            // the later tests get their turn.
            break;
        }
        if (type == 0) {
            std::size_t pos = rest.size() > 1 && rest[1] == '/' ? 2 : 1;
            const std::size_t name_start = pos;
            while (pos < rest.size() && (is_letter(rest[pos]) || is_digit(rest[pos]))) ++pos;
            // The tag need not be complete: "<div" at the end of the line is enough. The name is
            // read without "-", so "<div-x>" stops at the hyphen and does not become type 6.
            if (pos > name_start &&
                is_block_level_tag_name(lower_ascii(rest.substr(name_start, pos - name_start)))) {
                const bool ends = pos == rest.size() || rest[pos] == ' ' || rest[pos] == '\t' ||
                                  rest[pos] == '>' || rest.substr(pos).starts_with("/>");
                if (ends) type = 6;
            }
        }
        // This form cannot interrupt a paragraph, and the complete tag has to stand alone on its
        // line, apart from white space after it.
        if (type == 0 && !paragraph_open) {
            if (std::optional<std::size_t> end = scan_complete_html_tag(rest);
                end && is_white_text(rest.substr(*end)))
                type = 7;
        }
    }
    if (type == 0) return {};
    if ((type == 6 || type == 7) && state.markdown_family && !state.has(Extension::markdown_in_html_blocks) &&
        !state.has(Extension::native_divs))
        return {};
    std::string content(indentation, ' ');
    content.append(rest);
    content.push_back('\n');
    // Tested before `content` is moved into the node below. A block whose end is on its opening
    // line, such as "<!-- a -->", is added already closed; types 6 and 7 always start open.
    const bool ends = html_block_end_condition(type, content);
    move_to_end(cursor);
    const std::size_t parent = close_to_insertion_point(state, container, BlockNodeKind::HtmlBlock);
    BlockNode node(BlockNodeKind::HtmlBlock, HtmlBlockNodeInfo{type});
    node.content = std::move(content);
    node.open = !ends;
    return {true, append_block_node(state, parent, std::move(node))};
}

}  // namespace varne
