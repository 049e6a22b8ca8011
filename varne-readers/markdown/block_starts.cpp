// Block starts: what may begin at the cursor of a line, tried in a fixed order, in the CommonMark
// dialect and (with markdown_family) the extended one.

#include <algorithm>
#include <array>

#include "varne-core/unicode.h"
#include "varne-readers/markdown/attribute_blocks.h"
#include "varne-readers/markdown/block_arena.h"
#include "varne-readers/markdown/block_lookahead.h"
#include "varne-readers/markdown/grid_tables.h"
#include "varne-readers/markdown/html_blocks.h"
#include "varne-readers/markdown/link_scanners.h"
#include "varne-readers/markdown/pipe_tables.h"
#include "varne-readers/markdown/text_tables.h"

namespace varne {

namespace {

// Decides whether the text at a line's cursor opens a new block inside a given container.
// try_block_start tests the possible starts in a fixed order, and the first that fits closes what
// stands in its way, appends a node to the arena and returns its index. A rejected attempt hands
// on to the next one from a saved cursor, so the order settles lines that several starts would
// accept. In the extended dialect a code fence also needs a closer further down, which
// fence_has_closer looks up in precomputed lists or by scanning ahead with match_continuation_path
// and remembering the scanned stretches in the parser state.
bool at_char(const LineCursor& cursor, char c) noexcept {
    return cursor.offset < cursor.text.size() && cursor.text[cursor.offset] == c;
}

// Consumes spaces and tabs while the column is below `target`; a tab may carry it past.
void consume_to_column(LineCursor& cursor, std::uint64_t target) {
    while (cursor.column < target && cursor.offset < cursor.text.size()) {
        char c = cursor.text[cursor.offset];
        if (c != ' ' && c != '\t') break;
        cursor.column = next_column(cursor.column, c);
        ++cursor.offset;
    }
}

void consume_spaces_and_tabs(LineCursor& cursor) {
    while (cursor.offset < cursor.text.size() &&
           (cursor.text[cursor.offset] == ' ' || cursor.text[cursor.offset] == '\t'))
        advance_cursor_bytes(cursor, 1);
}

// Moves the cursor over `bytes` bytes, the column growing by one per character.
void advance_characters(LineCursor& cursor, std::size_t bytes) {
    // Clamping to the line's end lets a caller ask for more bytes than are left without reading
    // past the text.
    const std::size_t end = std::min<std::size_t>(cursor.offset + bytes, cursor.text.size());
    while (cursor.offset < end) {
        unsigned char c = static_cast<unsigned char>(cursor.text[cursor.offset]);
        if (c == '\t') {
            cursor.column = next_column(cursor.column, '\t');
        } else if ((c & 0xC0) != 0x80) {
            // Bytes of the form 10xxxxxx continue a UTF-8 character and add no column, so a
            // two-byte letter moves the offset by 2 and the column by 1.
            ++cursor.column;
        }
        ++cursor.offset;
    }
}

void move_to_end(LineCursor& cursor) {
    skip_to_end(cursor);
}

// One trailing star is dropped before the lookup, so "align*" counts as "align". The raw TeX start
// passes over these names, which leaves such a line to the later starts or to paragraph text.
bool is_math_environment(std::string_view name) {
    if (!name.empty() && name.back() == '*') name.remove_suffix(1);
    static constexpr std::array<std::string_view, 10> kMath = {
        "math",    "align",    "dmath",    "gather",   "flalign",
        "alignat", "equation", "multline", "eqnarray", "displaymath"};
    return std::find(kMath.begin(), kMath.end(), name) != kMath.end();
}

// The byte loop settles the ASCII cases, space and 9 to 13 (tab to carriage return), before the
// Unicode test is needed.
bool has_ascii_or_unicode_space(std::string_view text) {
    for (char c : text)
        if (c == ' ' || (c >= 9 && c <= 13)) return true;
    return contains_white_space(text);
}

// In the extended dialect each fence character has its own extension. Without an extension that
// reads attributes, the info string may hold no white space or braces: "python" passes, "python
// numbers" and "{.python}" do not, and an empty one passes. The caller hands in the info already
// trimmed and unescaped.
bool fence_allowed(const BlockParserState& state, char fence, std::string_view info) {
    if (!state.markdown_family) return true;
    if (fence == '`' ? !state.has(Extension::backtick_code_blocks)
                     : !state.has(Extension::fenced_code_blocks))
        return false;
    if (state.has(Extension::fenced_code_attributes) || state.has(Extension::attributes) ||
        state.has(Extension::raw_attribute))
        return true;
    return !has_ascii_or_unicode_space(info) && info.find_first_of("{}") == std::string_view::npos;
}

// The run of `fence` that a closing line holds after at most 3 columns of indentation and its
// leading spaces, followed only by spaces and tabs; 0 when the line is no closing fence.
std::uint64_t closing_run(LineCursor cursor, char fence) {
    // The cursor is a by-value copy, so measuring here leaves the scanning caller's position
    // alone.
    if (measure_indent(cursor) > 3) return 0;
    std::string_view rest = rest_of_line(cursor);
    std::size_t i = 0;
    while (i < rest.size() && rest[i] == ' ') ++i;
    std::size_t run = 0;
    while (i < rest.size() && rest[i] == fence) ++i, ++run;
    // With a backtick fence, "````" followed by spaces yields 4, while "``` x" yields 0 because
    // text after the run rules out a closer.
    if (run < 3 || !is_blank_text(rest.substr(i))) return 0;
    return run;
}

// CommonMark accepts a fence that is never closed, so that dialect answers true at once. Otherwise
// a closer must have a run of at least `length` and lie in the same container. Source lines whose
// path has a single node are answered from the closer lists by line number; other fences scan
// `following` and keep what they read in the memo.
bool fence_has_closer(BlockParserState& state, std::size_t container, std::uint64_t length, char fence,
                      LineList following, bool source_line, std::uint64_t line_number) {
    if (!state.markdown_family) return true;
    std::vector<std::size_t> path = lookahead_path(state, container, following);
    BlockLookahead& memo = *state.lookahead;
    if (path.size() == 1 && source_line) {
        const auto& closers = fence == '`' ? state.backtick_closers : state.tilde_closers;
        const auto& suffix = fence == '`' ? memo.backtick_suffix_max : memo.tilde_suffix_max;
        // The search is strict: it finds the first closer on a line after line_number. A bare
        // "```" has the shape of a closer too and must not count as its own.
        auto it = std::upper_bound(closers.begin(), closers.end(), line_number,
                                   [](std::uint64_t line, const FenceCloser& c) { return line < c.line; });
        if (it == closers.end()) return false;
        // The suffix array has to run parallel to the closer list, because the position found in
        // one indexes the other.
        return suffix[static_cast<std::size_t>(it - closers.begin())] >= length;
    }
    if (following.empty()) return false;
    const std::string_view* first = following.data();
    const std::string_view* list_end = first + following.size();
    // The key joins the end of the line list, the container path and the fence character, so
    // stretches read for another container or the other fence character do not mix. The segments
    // hold raw pointers into the line list and mean something only while that list stays in place.
    BlockLookahead::FenceKey key{list_end, path, fence};
    auto& segments = memo.fences_for(list_end);
    auto found = segments.find(key);
    // Whether a scanned stretch holds a closer long enough after this fence.
    auto closer_after = [&](const FenceScanSegment& segment) {
        auto it = std::lower_bound(segment.candidate_line.begin(), segment.candidate_line.end(), first);
        return it != segment.candidate_line.end() &&
               segment.suffix_max[static_cast<std::size_t>(it - segment.candidate_line.begin())] >= length;
    };
    // A stretch scanned before answers when it covers this fence and either holds such a closer or
    // ran to the container's end.
    auto answers = [&](const FenceScanSegment& segment) {
        return first >= segment.first && first <= segment.stop && (segment.complete || closer_after(segment));
    };
    if (found == segments.end() || !answers(found->second)) {
        // Scan up to the first closer long enough for this fence, or to the container's end:
        // the lines up to a closer are the fence's own body, so the scans of a document's fences
        // read each line about once. A fence without a closer reads to the end, and later fences
        // on the same path read the answer from that stretch.
        FenceScanSegment segment;
        segment.first = first;
        segment.complete = false;
        const std::string_view* line = first;
        for (; line != list_end; ++line) {
            LineCursor cursor(*line);
            // A line that does not continue every container on the path ends the scan. For a fence
            // inside a block quote, a later "```" without its ">" is therefore no closer.
            if (!match_continuation_path(state.arena, path, cursor)) break;
            if (std::uint64_t run = closing_run(cursor, fence)) {
                // Runs too short for this fence are recorded as well, since a shorter fence later
                // on the same path may be closed by one of them.
                segment.candidate_line.push_back(line);
                segment.suffix_max.push_back(run);
                if (run >= length) {
                    // Stepping past the closer makes `stop` the line after the last one read, the
                    // same meaning it has when the loop ends at the container's end.
                    ++line;
                    break;
                }
            }
        }
        // The loop breaks at the first run that is long enough, so such a run can only be the last
        // candidate. If the last one is missing or too short, the scan reached the container's
        // end, and even a negative answer is final for later fences.
        if (segment.candidate_line.empty() || segment.suffix_max.back() < length) segment.complete = true;
        segment.stop = line;
        // Going backwards turns the runs into the longest run from that line on: 3, 4, 3 becomes
        // 4, 4, 3. A fence of length 4 whose following lines begin at or before the second
        // candidate is closed, one that begins after it is not.
        for (std::size_t i = segment.suffix_max.size(); i-- > 1;)
            segment.suffix_max[i - 1] = std::max(segment.suffix_max[i - 1], segment.suffix_max[i]);
        // This replaces an older stretch under the same key that could not answer for this fence.
        // The key is moved from here and must not be used afterwards.
        found = segments.insert_or_assign(std::move(key), std::move(segment)).first;
    }
    return closer_after(found->second);
}

// The text of an ATX heading after its opening run.
std::string_view atx_heading_text(std::string_view rest, bool keep_glued_run) {
    // Cuts the optional closing run of "#". "Title ##" gives "Title", and a text of nothing but
    // "#" gives an empty heading.
    std::string_view text = trim_spaces_tabs(rest);
    std::size_t end = text.size();
    while (end > 0 && text[end - 1] == '#') --end;
    if (end == text.size()) return text;
    if (end == 0) return {};
    const char before = text[end - 1];
    // A run glued to the last word is a matter of dialect: "C#" stays whole with keep_glued_run
    // and becomes "C" without it.
    if (before != ' ' && before != '\t') return keep_glued_run ? text : text.substr(0, end);
    return trim_spaces_tabs_end(text.substr(0, end));
}

// A space, a tab or the line's end must follow the marker, so ":::" and "~~~" are not taken for
// definitions.
bool is_definition_marker(const LineCursor& cursor) {
    if (!at_char(cursor, ':') && !at_char(cursor, '~')) return false;
    const std::size_t next = cursor.offset + 1;
    return next >= cursor.text.size() || cursor.text[next] == ' ' || cursor.text[next] == '\t';
}

// A marker either adds a definition to the entry it stands in, or turns the container's last
// paragraph into the term of a new entry. The tree is left as it was until all tests have passed,
// so a refusal needs nothing undone there.
BlockStart try_definition_start(BlockParserState& state, std::size_t container, std::uint64_t indentation,
                                LineCursor& cursor) {
    auto& arena = state.arena;
    if (!is_definition_marker(cursor)) return {};
    const bool blank_marker = is_blank_text(rest_of_line(cursor).substr(1));
    std::size_t entry;
    if (arena[container].kind == BlockNodeKind::DefinitionEntry) {
        entry = container;
    } else {
        if (arena[container].children.empty()) return {};
        const std::size_t paragraph = arena[container].children.back();
        if (arena[paragraph].kind != BlockNodeKind::Paragraph) return {};
        std::string_view term = unicode::trim_white_space(arena[paragraph].content);
        if (term.empty()) return {};
        // A paragraph whose text parses as a table is a table, and the marker line after it must
        // not swallow it as a term.
        if (state.has(Extension::grid_tables) && parse_grid_table(term)) return {};
        if (state.has(Extension::pipe_tables) && parse_pipe_table(term, state.markdown_family)) return {};
        // The term is a view into the paragraph's content, so it goes into the entry's info before
        // that node is closed and unlinked.
        DefinitionEntryNodeInfo info{SmallString(term), !arena[paragraph].blank_after};
        close_node(state, paragraph);
        // Taking the paragraph out of the child list keeps its text from appearing a second time
        // beside the term. It also exposes the sibling before it, which the next test looks at.
        arena[container].children.pop_back();
        const auto& children = arena[container].children;
        if (!children.empty() && arena[children.back()].kind == BlockNodeKind::DefinitionList) {
            const std::size_t list = children.back();
            // A definition list directly before the term is reopened, so consecutive terms share
            // one list. Its last entry is closed first, together with whatever is still open below
            // it, before the new entry is appended.
            arena[list].open = true;
            if (!arena[list].children.empty()) {
                const std::size_t last_entry = arena[list].children.back();
                close_open_below(state, last_entry);
                close_node(state, last_entry);
            }
            entry =
                append_block_node(state, list, BlockNode(BlockNodeKind::DefinitionEntry, std::move(info)));
        } else {
            const std::size_t list =
                append_block_node(state, container, BlockNodeKind::DefinitionList);
            entry =
                append_block_node(state, list, BlockNode(BlockNodeKind::DefinitionEntry, std::move(info)));
        }
    }
    advance_cursor_bytes(cursor, 1);
    std::uint64_t consumed = 0;
    if (!blank_marker) {
        const std::uint64_t spaces = measure_indent(cursor);
        // Up to 4 columns after the marker belong to it. With 5 or more, one is taken and the rest
        // stays as indentation: 6 spaces leave 5 columns, enough for indented code inside the
        // definition.
        consumed = spaces < 5 ? spaces : 1;
        advance_columns(cursor, consumed);
    }
    // This is the indentation that later lines need to stay in the definition. ":   text" at
    // column 0 gives 0 + 1 + 3 = 4, and a marker with nothing after it gives 1.
    const std::uint64_t content_indent = indentation + 1 + consumed;
    const std::size_t definition = append_block_node(
        state, entry, BlockNode(BlockNodeKind::Definition, DefinitionNodeInfo{content_indent}));
    return {true, definition};
}

}  // namespace

// Needs at least three markers of one kind, with spaces and tabs allowed anywhere: "* * *" passes,
// "--" and "**-" do not.
bool is_thematic_break(std::string_view rest) {
    char marker = 0;
    std::size_t count = 0;
    for (char c : rest) {
        if (c == ' ' || c == '\t') continue;
        if (c != '*' && c != '-' && c != '_') return false;
        if (marker == 0) marker = c;
        if (c != marker) return false;
        ++count;
    }
    return count >= 3;
}

// Replays the open containers over a line, outermost first, and moves the cursor past the prefix
// each one requires. On false the cursor may have stopped partway, so a caller that still needs
// its position should pass a copy. Leaf kinds fall to the default and fail, and an empty path
// matches.
bool match_continuation_path(const BlockNodeStore& arena, std::span<const std::size_t> path,
                             LineCursor& cursor) {
    for (std::size_t index : path) {
        if (index >= arena.size()) return false;
        const BlockNode& node = arena[index];
        switch (node.kind) {
            case BlockNodeKind::Root:
            case BlockNodeKind::List:
            case BlockNodeKind::DefinitionList:
            case BlockNodeKind::DefinitionEntry:
            case BlockNodeKind::HtmlElement:
                break;
            case BlockNodeKind::BlockQuote: {
                // At most three spaces may precede ">". With a fourth, the test below sees a space
                // instead of the marker and the quote does not continue.
                std::size_t spaces = 0;
                while (spaces < 3 && at_char(cursor, ' ')) {
                    advance_cursor_bytes(cursor, 1);
                    ++spaces;
                }
                if (!at_char(cursor, '>')) return false;
                advance_cursor_bytes(cursor, 1);
                if (at_char(cursor, ' ') || at_char(cursor, '\t')) advance_cursor_bytes(cursor, 1);
                break;
            }
            case BlockNodeKind::ListItem:
            case BlockNodeKind::Definition: {
                // A blank line continues an item or definition whatever its indentation, so the
                // requirement applies to lines with text.
                if (is_blank_text(rest_of_line(cursor))) break;
                const std::uint64_t required = node.kind == BlockNodeKind::ListItem
                                                   ? node.info<ListItemNodeInfo>().content_indent
                                                   : node.info<DefinitionNodeInfo>().content_indent;
                if (measure_indent(cursor) < required) return false;
                // The target is relative to the present column because outer containers have
                // already consumed theirs. An item with content_indent 2 inside a quote whose
                // prefix ended at column 2 consumes up to column 4.
                consume_to_column(cursor, cursor.column + required);
                break;
            }
            case BlockNodeKind::FootnoteDefinition:
                if (is_blank_text(rest_of_line(cursor))) break;
                if (measure_indent(cursor) < 4) return false;
                advance_columns(cursor, 4);
                break;
            case BlockNodeKind::FencedDiv:
                // Indentation up to that of the opening line is dropped. A line with less still
                // continues the div, so this case cannot fail.
                consume_to_column(cursor, cursor.column + node.info<FencedDivNodeInfo>().indentation);
                break;
            default:
                return false;
        }
    }
    return true;
}

// On success the result names the new node and the tree already contains it. Without a start the
// cursor may still have moved past the indentation, and pending_fence may have been set, so a
// caller cannot assume that nothing changed.
BlockStart try_block_start(BlockParserState& state, std::size_t container, LineCursor& cursor,
                           LineList following, bool source_line, std::uint64_t line_number,
                           std::size_t known_tip) {
    auto& arena = state.arena;
    if (container >= arena.size()) return {};
    const bool mf = state.markdown_family;
    const std::uint64_t indentation = measure_indent(cursor);
    // A caller that passes known_tip must give the current open tip below the container, since
    // whether a paragraph can be interrupted is judged from it. SIZE_MAX asks for it to be looked
    // up.
    const std::size_t tip = known_tip != SIZE_MAX ? known_tip : open_tip(arena, container);
    const bool paragraph_open = arena[tip].kind == BlockNodeKind::Paragraph;
    // These stay false in the CommonMark dialect. In the extended one they keep certain starts
    // from interrupting an open paragraph unless the extensions allow it.
    bool paragraph_restriction = false;
    bool list_restriction = false;
    bool quote_restriction = false;
    bool heading_restriction = false;
    if (mf) {
        paragraph_restriction = paragraph_open;
        const BlockNodeKind ck = arena[container].kind;
        const auto& children = arena[container].children;
        // Inside a list item, footnote or definition a list may follow text directly. Elsewhere it
        // needs the extension or a blank line. The test looks at the container's own last child,
        // not at a paragraph open deeper down.
        list_restriction =
            !state.has(Extension::lists_without_preceding_blankline) && ck != BlockNodeKind::ListItem &&
            ck != BlockNodeKind::FootnoteDefinition && ck != BlockNodeKind::Definition && !children.empty() &&
            arena[children.back()].kind == BlockNodeKind::Paragraph && arena[children.back()].open;
        quote_restriction = paragraph_open && state.has(Extension::blank_before_blockquote);
        heading_restriction = paragraph_open && state.has(Extension::blank_before_header);
    }

    // 1. Indented code. Directly inside an HTML element a line that begins with a tag is the
    // element's markup (the rows and cells of an indented table) and goes on to the starts below.
    const bool element_markup = indentation >= 4 && arena[container].kind == BlockNodeKind::HtmlElement &&
                                begins_with_html_tag(rest_of_line(cursor));
    if (indentation >= 4 && !element_markup) {
        // Indented code cannot interrupt a paragraph, so the line is left to be read as more of
        // its text.
        if (paragraph_open) return {};
        // Only the four columns that mark the code are consumed; a line indented by 6 keeps 2 of
        // them as content.
        advance_columns(cursor, 4);
        // Closing comes before appending here and in the starts below. The node returned is the
        // one to append to, which need not be the container that was passed in.
        const std::size_t parent = close_to_insertion_point(state, container, BlockNodeKind::IndentedCode);
        const std::size_t node = append_block_node(state, parent, BlockNodeKind::IndentedCode);
        append_rest_of_line(state.arena, node, cursor);
        return {true, node};
    }

    // 2. The indentation is skipped; every later start looks at the text after it.
    consume_spaces_and_tabs(cursor);
    // Attempts that fail may have moved the cursor, so it is set back to this copy before the next
    // start is tried.
    const LineCursor at_text = cursor;
    const std::string_view rest = rest_of_line(cursor);
    if (rest.empty()) return {};
    // This exit skips every start below on the strength of the first byte. A start added later
    // works only if word_starts_no_block lets its first byte through.
    if (word_starts_no_block(state, static_cast<unsigned char>(rest.front()), paragraph_open)) return {};

    // 3. Raw TeX environment.
    if (state.has(Extension::raw_tex)) {
        if (auto name = scan_tex_environment_begin(rest, "begin"); name && !is_math_environment(*name)) {
            const std::size_t parent =
                close_to_insertion_point(state, container, BlockNodeKind::TexEnvironment);
            const std::size_t node = append_block_node(
                state, parent,
                BlockNode(BlockNodeKind::TexEnvironment, TexEnvironmentNodeInfo{SmallString(*name), 0}));
            // The opening line goes through the same routine as continuation, with the node's
            // counter still at 0, so its own begin is not counted in advance.
            continue_tex_environment(state, node, rest);
            move_to_end(cursor);
            return {true, node};
        }
    }

    // 4. Block quote.
    if (!quote_restriction && rest.front() == '>') {
        advance_cursor_bytes(cursor, 1);
        if (at_char(cursor, ' ') || at_char(cursor, '\t')) advance_cursor_bytes(cursor, 1);
        const std::size_t parent = close_to_insertion_point(state, container, BlockNodeKind::BlockQuote);
        return {true, append_block_node(state, parent, BlockNodeKind::BlockQuote)};
    }

    // 5. Footnote definition.
    if (state.has(Extension::footnotes) && rest.starts_with("[^")) {
        bool allowed = !paragraph_restriction;
        // An open paragraph normally blocks a footnote, except when it belongs to a footnote
        // definition below the container. "[^2]: b" may therefore follow directly on "[^1]: a".
        for (std::size_t at = tip; !allowed && at != container && at != 0; at = arena[at].parent)
            if (arena[at].kind == BlockNodeKind::FootnoteDefinition) allowed = true;
        // The search starts after "[^", and a bracket found at index 2 means an empty label, which
        // is refused below.
        const std::size_t close = rest.find(']', 2);
        if (allowed && close != std::string_view::npos && close > 2 && close + 1 < rest.size() &&
            rest[close + 1] == ':' && rest.substr(2, close - 2).find('[') == std::string_view::npos) {
            SmallString label = normalize_link_label(rest.substr(2, close - 2));
            // For "[^ab]: x" the bracket is at 4, so 6 bytes are passed, colon included. Labels
            // may hold non-ASCII text, hence the count of columns by character.
            advance_characters(cursor, close + 2);
            const std::size_t parent =
                close_to_insertion_point(state, container, BlockNodeKind::FootnoteDefinition);
            return {true, append_block_node(state, parent,
                                            BlockNode(BlockNodeKind::FootnoteDefinition,
                                                      FootnoteNodeInfo{std::move(label)}))};
        }
    }

    // 6. Fenced div.
    if (state.has(Extension::fenced_divs) && !paragraph_restriction && rest.starts_with(":::")) {
        std::size_t colons = 0;
        while (colons < rest.size() && rest[colons] == ':') ++colons;
        std::string_view spec = unicode::trim_white_space(rest.substr(colons));
        // A bare run of colons has no specification and opens nothing here.
        if (!spec.empty()) {
            std::optional<Attr> attr;
            if (spec.front() == '{') {
                if (auto parsed = parse_attribute_block(spec, 0, 0);
                    parsed && !parsed->first.empty() && is_white_text(spec.substr(parsed->second)))
                    attr = std::move(parsed->first);
            }
            // A single word serves as the class: "::: warning" gets the class "warning", while
            // "::: two words" opens no div.
            if (!attr && !contains_white_space(spec)) {
                attr = Attr{};
                attr->classes.emplace_back(spec);
            }
            if (attr) {
                move_to_end(cursor);
                const std::size_t parent =
                    close_to_insertion_point(state, container, BlockNodeKind::FencedDiv);
                FencedDivNodeInfo info{Box<Attr>(std::move(*attr)), colons, indentation};
                return {true, append_block_node(state, parent,
                                                BlockNode(BlockNodeKind::FencedDiv, std::move(info)))};
            }
        }
    }

    // 7. ATX heading.
    if (!heading_restriction && !(mf && indentation != 0) && rest.front() == '#') {
        std::size_t count = 0;
        while (count < rest.size() && rest[count] == '#') ++count;
        // CommonMark stops at six; seven "#" are plain text there but give a level 7 heading in
        // the extended dialect.
        bool ok = count <= 6 || mf;
        std::size_t text_start = count;
        if (ok && count < rest.size()) {
            const char after = rest[count];
            if (after == ' ' || after == '\t') {
                // One blank is passed here and atx_heading_text trims the others. "#Title" without
                // a blank is a heading only in the extended dialect with space_in_atx_header off.
                text_start = count + 1;
            } else if (!(mf && !state.has(Extension::space_in_atx_header))) {
                ok = false;
            }
        }
        if (ok) {
            const bool keep_glued = !mf || state.has(Extension::space_in_atx_header);
            // A view of the line, which no node owns: it outlives the closing of other nodes.
            const std::string_view text = atx_heading_text(rest.substr(text_start), keep_glued);
            const std::size_t parent = close_to_insertion_point(state, container, BlockNodeKind::Heading);
            const std::size_t node = append_block_node(
                state, parent, BlockNodeKind::Heading,
                HeadingNodeInfo{static_cast<std::uint32_t>(std::min<std::size_t>(count, UINT32_MAX))});
            state.arena[node].content = text;  // one line: no LF to count
            // A heading is complete after its line, so it is closed at once and later lines cannot
            // join it.
            state.arena[node].open = false;
            move_to_end(cursor);
            return {true, node};
        }
    }

    // 8. Fenced code.
    if (rest.front() == '`' || rest.front() == '~') {
        const char fence = rest.front();
        std::size_t run = 0;
        while (run < rest.size() && rest[run] == fence) ++run;
        std::string_view raw_info = rest.substr(run);
        // A backtick in the info of a backtick fence means inline code, as in "```a```", so such a
        // line is no fence.
        if (run >= 3 && !(fence == '`' && raw_info.find('`') != std::string_view::npos)) {
            SmallString info = unescape_markdown_text(unicode::trim_white_space(raw_info));
            if (!(mf && fence == '~' && paragraph_open)) {
                // The info test comes first because it is cheap, while the search for a closer may
                // read many lines ahead.
                if (fence_allowed(state, fence, info) &&
                    fence_has_closer(state, container, run, fence, following, source_line, line_number)) {
                    advance_cursor_bytes(cursor, run);
                    const std::size_t parent =
                        close_to_insertion_point(state, container, BlockNodeKind::FencedCode);
                    FencedCodeNodeInfo node_info{std::move(info), run, indentation,
                                                 static_cast<std::uint8_t>(fence)};
                    return {true, append_block_node(state, parent, BlockNodeKind::FencedCode, std::move(node_info))};
                }
                // The line has the form of a fence but was refused for its info or for want of a
                // closer. Its data is kept in the state and the remaining starts are still tried.
                // The info can be moved because the accepting branch has already returned.
                state.pending_fence =
                    PendingFence{std::move(info), run, indentation, static_cast<std::uint8_t>(fence)};
            }
        }
    }

    // 9 to 11. HTML.
    if (state.has(Extension::native_divs) || state.has(Extension::markdown_in_html_blocks)) {
        if (BlockStart start = try_html_element_container(state, container, cursor, indentation, tip);
            start.started)
            return start;
        cursor = at_text;
    } else if (mf && (!paragraph_open || state.has(Extension::markdown_attribute)) &&
               (indentation == 0 || state.has(Extension::markdown_attribute))) {
        // Without the container extensions, a raw element needs an unindented line and no open
        // paragraph; markdown_attribute lifts both conditions.
        if (BlockStart start = try_raw_html_element(state, container, cursor, following, tip); start.started)
            return start;
        cursor = at_text;
    }
    if (BlockStart start = try_html_block(state, container, cursor, indentation, paragraph_open);
        start.started)
        return start;
    cursor = at_text;

    // 12. Table start.
    if ((state.has(Extension::simple_tables) || state.has(Extension::multiline_tables)) && !paragraph_open &&
        !unicode::trim_white_space(rest).empty() && unicode::trim_white_space(rest).find_first_not_of("- ") == std::string_view::npos) {
        std::vector<DashRun> runs = dash_runs(rest);
        // Tables come before the thematic break, so with a table extension and no open paragraph
        // "---" starts a table here. "- - -" has a first run of 1 and goes on to the next start.
        if (!runs.empty() && runs.front().length >= 2) {
            // The skipped indentation is put back as spaces so that the dash runs keep their
            // distance from the left edge.
            std::string content(indentation, ' ');
            content.append(rest);
            content.push_back('\n');
            move_to_end(cursor);
            const std::size_t parent = close_to_insertion_point(state, container, BlockNodeKind::TextTable);
            BlockNode table(BlockNodeKind::TextTable);
            table.content = std::move(content);
            const std::size_t node = append_block_node(state, parent, std::move(table));
            track_text_table(state, node);
            return {true, node};
        }
    }

    // 13. Thematic break.
    if (!paragraph_restriction && is_thematic_break(rest)) {
        // Standing before the list item start, this makes "* * *" a rule and not a bullet.
        move_to_end(cursor);
        const std::size_t parent = close_to_insertion_point(state, container, BlockNodeKind::ThematicBreak);
        BlockNode rule(BlockNodeKind::ThematicBreak);
        rule.open = false;
        return {true, append_block_node(state, parent, std::move(rule))};
    }

    // 14. Line block.
    if (state.has(Extension::line_blocks) && indentation == 0 && !paragraph_open &&
        (rest == "|" || rest.starts_with("| "))) {
        const std::size_t parent = close_to_insertion_point(state, container, BlockNodeKind::LineBlock);
        BlockNode block(BlockNodeKind::LineBlock);
        // The leading bar stays in the content, and the line feed ends this first line.
        block.content = rest;
        block.content.push_back('\n');
        move_to_end(cursor);
        return {true, append_block_node(state, parent, std::move(block))};
    }

    // 15. Definition.
    if (state.has(Extension::definition_lists)) {
        if (BlockStart start = try_definition_start(state, container, indentation, cursor); start.started)
            return start;
        cursor = at_text;
    }

    // 16. List item.
    if (!list_restriction) {
        if (auto item = try_list_item_start(state, container, indentation, cursor)) return {true, *item};
        cursor = at_text;
    }

    // 17. A marker line inside a paragraph starts a new paragraph of its own.
    if (paragraph_open && state.has(Extension::lists_without_preceding_blankline)) {
        // A definition marker, an example marker or another non-empty list marker splits the
        // paragraph. A decimal number with a closing parenthesis, such as "3) x", does not count
        // in the last test and stays in the running text.
        bool split = is_definition_marker(cursor);
        if (!split) {
            std::optional<ListMarker> all = scan_list_marker(cursor, true, true, true);
            split = all && all->style == ListNumberStyle::Example;
        }
        if (!split) {
            std::optional<ListMarker> marker = scan_list_marker(cursor, true, false, true);
            split = marker && !marker->empty &&
                    !(marker->style == ListNumberStyle::Decimal &&
                      marker->delimiter == ListNumberDelimiter::CloseParen);
        }
        if (split) {
            const auto& children = arena[container].children;
            if (!children.empty() && arena[children.back()].kind == BlockNodeKind::Paragraph &&
                arena[children.back()].open)
                close_node(state, children.back());
            const std::size_t parent = close_to_insertion_point(state, container, BlockNodeKind::Paragraph);
            // The cursor still stands on the marker, which is thus left as text and not consumed
            // as a list prefix.
            return {true, append_block_node(state, parent, BlockNodeKind::Paragraph)};
        }
    }
    return {};
}

}  // namespace varne
