// The block parser: the rule loop over a list of lines, hyperlink targets, block quotes, section
// adornments, explicit markup, line blocks and option lists, and the pending identifiers and
// classes that targets and the "class" directive hand to the next block.
#include <algorithm>

#include "varne-core/text_utils.h"
#include "varne-core/unicode.h"
#include "varne-readers/rst/rst_internal.h"
#include "varne-readers/rst/rst_limits.h"

namespace varne::rst {

namespace {

// Turns a list of lines into blocks by trying a fixed order of rules at each non-blank line; a
// rule that matches appends its blocks to the output and returns the line to go on from.
// parse_rst_blocks drives the loop and is called again for nested bodies such as quotes and option
// descriptions, with one RstState shared by all levels. Hyperlink targets are read before the
// other rules and add no block themselves: their identifiers wait in BlockLoop until a step adds
// output, and bookkeeping then attaches them. The classifiers at the end each judge a single piece
// of text and keep no state.
bool is_adornment_punct(char32_t c) noexcept {
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E);
}

// The local state of one call of parse_rst_blocks.
struct BlockLoop {
    RstState& state;
    // Held by reference, so the list must outlive the loop; the string views taken from it point
    // into its lines.
    const LineList& lines;
    Blocks out{};
    // Kept in the order read and always the same length as pending_keys, since read_target,
    // chain_to and take_pending_ids change both together.
    std::vector<std::string> pending_ids{};
    // The reference names of the pending identifiers, one for each.
    std::vector<std::string> pending_keys{};
    // Where the run of targets read since the last step starts in pending_ids: those targets are
    // adjacent to the next one read.
    std::size_t chain_from = 0;
    // Set only between a "class" marker and the next step; read_target leaves it alone, so a
    // target may stand between the directive and its block.
    std::optional<std::vector<SmallString>> pending_classes{};
    // Scans that failed and need not run again for later lines of the same list.
    std::size_t simple_table_fails_from = std::string_view::npos;
    // The line after the run of "+" and "|" lines in which a grid table last failed.
    std::size_t grid_failed_until = 0;

    void bookkeeping(std::size_t before);
    void take_pending_ids(Blocks fresh);
    void close();
    std::optional<std::size_t> read_target(std::size_t i);
    void chain_to(const std::string& value);
    std::size_t block_quote(std::size_t i);
    std::optional<std::size_t> sections(std::size_t i);
    std::size_t explicit_block(std::size_t i, const Explicit& kind);
    std::size_t line_block(std::size_t i);
    std::size_t option_list(std::size_t i);
    std::size_t step(std::size_t i);
};

// Runs after each step; the blocks from index before onward are the ones that step added. Classes
// are applied first and identifiers second, so when both are pending the identifier's division
// encloses the class division. The marker is looked for last, so that its classes wait for the
// following step.
void BlockLoop::bookkeeping(std::size_t before) {
    if (pending_classes) {
        if (out.size() > before) {
            Blocks fresh;
            for (std::size_t k = before; k < out.size(); ++k) fresh.push_back(std::move(out[k]));
            while (out.size() > before) out.pop_back();
            out.push_back(make_rst_class_div(std::move(*pending_classes), std::move(fresh)));
        }
        // Cleared even when the step added nothing, so a comment between the directive and the
        // next block uses the classes up.
        pending_classes.reset();
    }
    // Unlike classes, identifiers stay pending across steps that add no block.
    if (!pending_ids.empty() && out.size() > before) {
        Blocks fresh;
        for (std::size_t k = before; k < out.size(); ++k) fresh.push_back(std::move(out[k]));
        while (out.size() > before) out.pop_back();
        take_pending_ids(std::move(fresh));
    }
    // An empty division whose first class is the marker stands for a request, not for content: it
    // is taken out of the output, and its other classes become pending. Classes of marker, "a" and
    // "b" leave "a" and "b" pending.
    if (!out.empty()) {
        if (const Block::Div* div = out.back().get_if<Block::Div>();
            div != nullptr && div->blocks.empty() && !div->attr->classes.empty() &&
            div->attr->classes[0].view() == kPendingClassMarker) {
            // Copied before pop_back, because div points into the block that is about to be
            // removed.
            std::vector<SmallString> classes(div->attr->classes.begin() + 1, div->attr->classes.end());
            out.pop_back();
            pending_classes = std::move(classes);
        }
    }
}

// Hands the pending identifiers to the blocks of one step and appends them to the output.
void BlockLoop::take_pending_ids(Blocks fresh) {
    // Both callers check that at least one identifier is pending; ids.back() and the final
    // inner[0] rely on it.
    std::vector<std::string> ids = std::move(pending_ids);
    pending_ids.clear();
    pending_keys.clear();
    chain_from = 0;
    // A lone header is not wrapped: the last identifier read becomes its own, and the earlier ones
    // become empty spans at the end of its text. With "a", "b" and "c" pending, the header is
    // named "c" and gains spans "b" and "a".
    if (fresh.size() == 1 && fresh[0].is<Block::Header>()) {
        Block::Header& header = fresh[0].as<Block::Header>();
        // The title's own target names the header by its new identifier, so that a reference to
        // the title still finds it.
        const std::string old_url = "#" + header.attr->identifier.str();
        const auto title = state.targets.find(normalize_rst_reference_name(stringify_inlines(header.content).view()));
        // The entry is changed only while it still leads to the header's old identifier, so a
        // target of the same name that leads elsewhere keeps its value.
        if (title != state.targets.end() && title->second == old_url) title->second = "#" + ids.back();
        header.attr->identifier = ids.back();
        for (std::size_t k = ids.size() - 1; k-- > 0;) {
            Attr attr;
            attr.identifier = ids[k];
            header.content.push_back(Inline::Span{Box<Attr>(std::move(attr)), {}});
        }
        out.push_back(std::move(fresh[0]));
        return;
    }
    Blocks inner = std::move(fresh);
    // Wrapping from the last identifier back to the first puts the first outermost: "a" and "b"
    // give division "a" around division "b" around the blocks. With no blocks, the innermost
    // division is empty.
    for (std::size_t k = ids.size(); k-- > 0;) {
        Attr attr;
        attr.identifier = ids[k];
        Blocks wrapped;
        wrapped.push_back(Block::Div{Box<Attr>(std::move(attr)), std::move(inner)});
        inner = std::move(wrapped);
    }
    out.push_back(std::move(inner[0]));
}

// The end of the list. Identifiers still pending have no block after them here; they stay as
// empty divisions at the end, so that references to their targets land where they stood.
void BlockLoop::close() {
    if (!pending_ids.empty()) take_pending_ids({});
}

// The identifier an internal target gives its block: its name, with each run of white space
// made one hyphen (an identifier holds none).
std::string rst_target_identifier(std::string_view name) {
    std::string id;
    for (std::string_view word : split_words(name)) {
        if (!id.empty()) id.push_back('-');
        id.append(word);
    }
    return id;
}

// Reads the target at line i and returns the line after it. A target without a destination becomes
// a pending identifier; one with a destination is stored in state.targets at once. Nothing is
// returned, and nothing is changed, when the text lacks a proper name and colon; the caller then
// passes the line to step.
std::optional<std::size_t> BlockLoop::read_target(std::size_t i) {
    const std::string_view line = lines[i];
    const std::size_t w = rst_leading_spaces(line);
    std::string_view t = trim_start(line);
    if (t.starts_with("..")) t = trim_start(t.substr(2));
    if (t.empty() || t[0] != '_' || t == "_") return std::nullopt;
    std::string name;
    std::string_view url_part;
    // A name in backquotes runs to the next backquote, so it may hold colons without escapes;
    // white space may stand before the colon that follows it.
    if (t.size() > 1 && t[1] == '`') {
        const std::size_t close = t.find('`', 2);
        if (close == std::string_view::npos) return std::nullopt;
        name = std::string(t.substr(2, close - 2));
        const std::string_view rest = trim_start(t.substr(close + 1));
        if (rest.empty() || rest[0] != ':') return std::nullopt;
        url_part = rest.substr(1);
    } else {
        const std::string_view body = t.substr(1);
        std::size_t colon = std::string_view::npos;
        // Without backquotes the name ends at the first colon that is followed by a space or ends
        // the line: in "a:b: dest" the name is "a:b". A backslash hides the character after it
        // from this search.
        for (std::size_t k = 0; k < body.size(); ++k) {
            if (body[k] == '\\') {
                ++k;
                continue;
            }
            if (body[k] == ':' && (k + 1 == body.size() || body[k + 1] == ' ')) {
                colon = k;
                break;
            }
        }
        if (colon == std::string_view::npos) return std::nullopt;
        const std::string_view raw = body.substr(0, colon);
        for (std::size_t k = 0; k < raw.size(); ++k) {
            // Only an escaped colon loses its backslash; other backslashes stay in the name.
            if (raw[k] == '\\' && k + 1 < raw.size() && raw[k + 1] == ':') {
                name.push_back(':');
                ++k;
            } else {
                name.push_back(raw[k]);
            }
        }
        url_part = body.substr(colon + 1);
    }
    const std::size_t end = rst_indented_end(lines, i, w);
    // A destination may go on over lines indented deeper than the target. They are joined with no
    // space between them, so "long/" and "path" give "long/path".
    std::string url(trim(url_part));
    for (std::size_t k = i + 1; k < end; ++k)
        if (!is_blank_rst_line(lines[k]) && rst_leading_spaces(lines[k]) > w) url.append(trim(lines[k]));
    std::string key = normalize_rst_reference_name(name);
    // With no destination this is an internal target: it leads to the identifier that the next
    // block will receive.
    if (trim(url).empty()) {
        std::string id = rst_target_identifier(name);
        state.targets.insert_or_assign(key, "#" + id);
        pending_ids.push_back(std::move(id));
        pending_keys.push_back(std::move(key));
        return end;
    }
    std::string value = rst_target_value(url);
    // Must come before the next statement, which moves value away.
    chain_to(value);
    state.targets.insert_or_assign(std::move(key), std::move(value));
    return end;
}

// Internal targets directly before a target that leads elsewhere are other names for it: they
// take its value and name no block.
void BlockLoop::chain_to(const std::string& value) {
    // Entries below chain_from were followed by a step and stay pending. With "a", "b" and "c"
    // pending and chain_from at 1, "b" and "c" take the value and only "a" still waits for a
    // block.
    for (std::size_t k = chain_from; k < pending_keys.size(); ++k) state.targets.insert_or_assign(pending_keys[k], value);
    pending_ids.resize(chain_from);
    pending_keys.resize(chain_from);
}

// The indent of the first line sets the quote's edge, and the first non-blank line indented less
// ends it. The body is parsed anew with that indent removed, so deeper lines keep their extra
// spaces for the nested call.
std::size_t BlockLoop::block_quote(std::size_t i) {
    const std::size_t w = rst_leading_spaces(lines[i]);
    std::size_t last = i;
    for (std::size_t k = i; k < lines.size(); ++k) {
        if (is_blank_rst_line(lines[k])) continue;
        if (!has_rst_indent(lines[k], w)) break;
        // Moves only on non-blank lines, so blank lines inside the quote are kept and those after
        // it are left to the caller.
        last = k;
    }
    LineList body;
    body.reserve(last - i + 1);
    for (std::size_t k = i; k <= last; ++k)
        body.push_back(is_blank_rst_line(lines[k]) ? std::string_view() : strip_rst_indent(lines[k], w));
    out.push_back(Block::BlockQuote{parse_rst_blocks(state, body)});
    return last + 1;
}

// Tries a title with lines above and below, then a horizontal rule, then a title with a line
// below; returns nothing if none fits. Lengths are compared in characters, not bytes, so that
// titles outside ASCII are measured fairly.
std::optional<std::size_t> BlockLoop::sections(std::size_t i) {
    const std::string_view line = lines[i];
    // Past the end this gives an empty line, which is never an adornment, so the tests below may
    // look ahead freely.
    auto line_at = [&](std::size_t k) { return k < lines.size() ? lines[k] : std::string_view(); };
    if (const std::optional<char32_t> c = rst_adornment_char(line)) {
        const std::string_view title = line_at(i + 1);
        // Both adornment lines must use the same character and have the same length, and the title
        // may not be longer: "=====" above and below fits "Title" but not "Titles".
        if (i + 1 < lines.size() && !is_blank_rst_line(title) && !rst_adornment_char(title) &&
            rst_adornment_char(line_at(i + 2)) == c && char_count(trim(line)) == char_count(trim(line_at(i + 2))) &&
            char_count(trim(title)) <= char_count(trim(line))) {
            out.push_back(make_rst_section_header(state, trim(title), *c, true));
            return i + 3;
        }
        // A rule needs four or more characters and a blank line or the end of the list after it; a
        // shorter line goes on to the later tests.
        if (char_count(trim(line)) >= 4 && (i + 1 >= lines.size() || is_blank_rst_line(lines[i + 1]))) {
            out.push_back(Block::HorizontalRule{});
            return i + 1;
        }
    }
    if (const std::optional<char32_t> c2 = rst_adornment_char(line_at(i + 1))) {
        // The underline must be at least as long as the title, so "Title" over "----" is no
        // header.
        if (char_count(trim(line_at(i + 1))) >= char_count(trim(line))) {
            out.push_back(make_rst_section_header(state, trim(line), *c2, false));
            return i + 2;
        }
    }
    return std::nullopt;
}

// Only directives can add blocks here. Notes are just marked as defined, and the remaining kinds
// are skipped up to the end of their indented text.
std::size_t BlockLoop::explicit_block(std::size_t i, const Explicit& kind) {
    const std::size_t end = rst_explicit_end(lines, i);
    if (kind.kind == ExplicitKind::Directive) handle_rst_directive(state, kind.label, lines, i, end, out);
    if (kind.kind == ExplicitKind::Footnote || kind.kind == ExplicitKind::Citation) mark_rst_note_definition(state, lines[i]);
    // The test on chain_from holds only if an internal target was read since the last step.
    if (kind.kind == ExplicitKind::AnonymousTarget && chain_from < pending_keys.size()) {
        // The anonymous target's destination, as the pre-pass reads it, is also where the
        // internal targets just before it lead.
        const std::string value = rst_anonymous_target_value(lines, i, end, rst_leading_spaces(lines[i]));
        // With no destination found, the internal targets stay pending and name the next block
        // instead.
        if (!value.empty()) chain_to(value);
    }
    return end;
}

// Collects the entries first and parses their inline markup afterwards, so an entry continued over
// several lines is parsed as one text.
std::size_t BlockLoop::line_block(std::size_t i) {
    const std::size_t w = rst_leading_spaces(lines[i]);
    std::vector<std::string> entries;
    std::size_t k = i;
    for (; k < lines.size(); ++k) {
        const std::string_view line = lines[k];
        if (is_blank_rst_line(line)) break;
        const std::string_view t = trim_start(line);
        if (t[0] == '|') {
            const std::string_view after = t.substr(1);
            if (after.empty()) {
                entries.emplace_back();
                continue;
            }
            // A bar directly followed by text, as in "|x", is no entry and ends the block.
            if (after[0] != ' ') break;
            const std::string_view rest = after.substr(1);
            const std::size_t spaces = rst_leading_spaces(rest);
            std::string entry;
            // The first space after the bar is a separator; further ones are indentation, kept as
            // no-break spaces. A bar, three spaces and "a" give two no-break spaces and "a".
            for (std::size_t s = 0; s < spaces; ++s) entry.append("\u00A0");
            entry.append(rest.substr(spaces));
            entries.push_back(std::move(entry));
            continue;
        }
        // A line without a bar continues the entry above it if it is indented deeper than the
        // block's first line.
        if (!entries.empty() && rst_leading_spaces(line) > w) {
            entries.back().push_back(' ');
            entries.back().append(t);
            continue;
        }
        break;
    }
    Block::LineBlock block;
    for (const std::string& entry : entries) block.lines.push_back(parse_rst_trimmed_inlines(state, entry));
    out.push_back(std::move(block));
    return k;
}

// Gathers consecutive options into one definition list, with the option text as term and the
// parsed description as definition. Blank lines between options do not split the list. step calls
// this only after the marker at line i has parsed, so the list has at least one item.
std::size_t BlockLoop::option_list(std::size_t i) {
    Block::DefinitionList list;
    std::size_t k = i;
    while (k < lines.size()) {
        if (is_blank_rst_line(lines[k])) {
            ++k;
            continue;
        }
        if (lines[k][0] == ' ') break;
        const std::optional<OptionMarker> marker = parse_rst_option_marker(lines[k]);
        if (!marker) break;
        const std::size_t e = rst_indented_end(lines, k, 0);
        const LineList body = collect_rst_body_lines(lines, k, e, marker->column);
        DefinitionItem item;
        item.term.push_back(Inline::Code{{}, SmallString(marker->text)});
        item.definitions.push_back(parse_rst_blocks(state, body));
        list.items.push_back(std::move(item));
        k = e;
    }
    out.push_back(std::move(list));
    return k;
}

// Rules R3 to R14 at a non-blank line that is no hyperlink target; returns where to go on.
std::size_t BlockLoop::step(std::size_t i) {
    const std::string_view line = lines[i];
    // Comes first, so an indented title is not a section at this level; the quote's own parse sees
    // it without the indent.
    if (line[0] == ' ') return block_quote(i);
    // Comes before the tables. A border such as "=== ===" holds a space, so it does not count as
    // an adornment line and can still reach the simple table rule.
    if (std::optional<std::size_t> next = sections(i)) return *next;
    if (line[0] == '+' && i >= grid_failed_until) {
        if (std::optional<std::size_t> next = parse_rst_grid_table(state, lines, i, out)) return *next;
        std::size_t run = i;
        while (run < lines.size() && !lines[run].empty() && (lines[run][0] == '+' || lines[run][0] == '|')) ++run;
        grid_failed_until = run;
    }
    // One failure rules out simple tables for the rest of this list, since i only grows; the
    // initial npos lets the first attempt through.
    if (i < simple_table_fails_from) {
        const std::string_view t = trim(line);
        if (!t.empty() && t.find_first_not_of("= ") == std::string_view::npos) {
            if (std::optional<std::size_t> next = parse_rst_simple_table(state, lines, i, out)) return *next;
            simple_table_fails_from = i;
        }
    }
    if (std::optional<std::size_t> next = parse_rst_bullet_list(state, lines, i, out)) return *next;
    if (std::optional<std::size_t> next = parse_rst_enumerated_list(state, lines, i, out)) return *next;
    if (std::optional<std::size_t> next = parse_rst_field_list(state, lines, i, out)) return *next;
    if (std::optional<Explicit> kind = classify_rst_explicit_markup(line)) return explicit_block(i, *kind);
    const std::string_view t = trim_start(line);
    if (t == "|" || t.starts_with("| ")) return line_block(i);
    if (parse_rst_option_marker(line)) return option_list(i);
    // An indented line below text that no earlier rule took makes that text a term with its
    // definition.
    if (i + 1 < lines.size() && !is_blank_rst_line(lines[i + 1]) && lines[i + 1][0] == ' ')
        return parse_rst_definition_list(state, lines, i, out);
    // The fallback: a line that no other rule takes starts a paragraph.
    return parse_rst_paragraph(state, lines, i, out);
}

}  // namespace

// The depth counter is in the shared state, so it counts calls nested through any rule; each call
// that raises it lowers it again before returning.
Blocks parse_rst_blocks(RstState& state, const LineList& lines) {
    RstShared& shared = *state.shared;
    if (shared.body_depth >= kMaxBodyDepth) {
        // Too deep to parse: the lines are kept as they stand.
        Blocks kept;
        std::string text = join_lines(lines);
        if (!trim(text).empty()) kept.push_back(Block::CodeBlock{{}, SmallString(text)});
        return kept;
    }
    ++shared.body_depth;
    BlockLoop loop{state, lines};
    std::size_t i = 0;
    while (i < lines.size()) {
        const std::string_view line = lines[i];
        if (is_blank_rst_line(line)) {
            ++i;
            continue;
        }
        // A target that was read skips bookkeeping and leaves chain_from alone. That keeps pending
        // classes waiting, and keeps a run of targets adjacent even with blank lines between them.
        if (std::optional<Explicit> kind = classify_rst_explicit_markup(line);
            kind && kind->kind == ExplicitKind::Target) {
            if (std::optional<std::size_t> next = loop.read_target(i)) {
                i = std::max(*next, i + 1);
                continue;
            }
        }
        const std::size_t before = loop.out.size();
        const std::size_t next = loop.step(i);
        loop.bookkeeping(before);
        // After a step, identifiers still pending no longer stand directly before the next target,
        // so chain_to must not touch them.
        loop.chain_from = loop.pending_ids.size();
        // Moves on by at least one line whatever the rule returned, so the loop ends.
        i = std::max(next, i + 1);
    }
    loop.close();
    --shared.body_depth;
    return std::move(loop.out);
}

Block make_rst_class_div(std::vector<SmallString> classes, Blocks blocks) {
    Attr attr;
    attr.classes = std::move(classes);
    return Block::Div{Box<Attr>(std::move(attr)), std::move(blocks)};
}

// Returns nothing only for text that does not open with ".." or "__" as a mark of its own. After
// the two dots, whatever the tests below do not recognize is a comment.
std::optional<Explicit> classify_rst_explicit_markup(std::string_view line) {
    const std::string_view t = trim_start(line);
    std::string_view rest;
    if (t.size() == 2) {
        if (t == "__") return Explicit{ExplicitKind::AnonymousTarget, {}};
        if (t != "..") return std::nullopt;
    } else if (t.size() > 2) {
        if (t.starts_with("__ ")) return Explicit{ExplicitKind::AnonymousTarget, {}};
        if (!t.starts_with(".. ")) return std::nullopt;
        rest = t.substr(2);
    } else {
        return std::nullopt;
    }
    rest = trim_start(rest);
    if (rest.empty()) return Explicit{ExplicitKind::Comment, {}};
    // Must precede the single underscore test below, which would take an anonymous target for a
    // named one.
    if (rest.size() >= 2 && rest.starts_with("__")) return Explicit{ExplicitKind::AnonymousTarget, {}};
    if (rest[0] == '[') {
        const std::size_t close = rest.find(']', 1);
        // An unclosed or empty pair of brackets makes the line a comment.
        if (close == std::string_view::npos || close == 1) return Explicit{ExplicitKind::Comment, {}};
        const std::string_view label = rest.substr(1, close - 1);
        return Explicit{is_rst_citation_label(label) ? ExplicitKind::Citation : ExplicitKind::Footnote, label};
    }
    if (rest[0] == '_') return Explicit{ExplicitKind::Target, {}};
    if (rest[0] == '|') return Explicit{ExplicitKind::Substitution, {}};
    if (std::optional<std::string_view> name = rst_directive_name(rest)) return Explicit{ExplicitKind::Directive, *name};
    return Explicit{ExplicitKind::Comment, {}};
}

// The name is what stands before the first "::". In "image :: x" the colons are at 6, the space
// before them moves the end to 5, and the name is "image". A single colon may be part of a name; a
// space elsewhere in it refuses the text.
std::optional<std::string_view> rst_directive_name(std::string_view text) {
    std::size_t colons = text.find("::");
    if (colons == std::string_view::npos) return std::nullopt;
    // One space may stand between the name and the colons.
    if (colons > 0 && text[colons - 1] == ' ') --colons;
    if (colons == 0) return std::nullopt;
    for (std::size_t k = 0; k < colons; ++k) {
        const char c = text[k];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                        c == '-' || c == '.' || c == ':' || c == '_';
        if (!ok) return std::nullopt;
    }
    return text.substr(0, colons);
}

// Tells citations from footnotes: "12", "#", "*" and "#note" are footnote labels, while "x" and
// "Smith99" are citations.
bool is_rst_citation_label(std::string_view label) {
    if (label.empty()) return false;
    if (label.find_first_not_of("0123456789") == std::string_view::npos) return false;
    if (char_count(label) == 1) return label != "#" && label != "*";
    return label[0] != '#';
}

// Accepts a line made of one repeated punctuation character, ignoring white space around it. A
// single character is enough; callers set their own minimum lengths. A first byte outside ASCII
// fails the punctuation test, so comparing the rest byte by byte is sound.
std::optional<char32_t> rst_adornment_char(std::string_view line) {
    const std::string_view t = trim(line);
    if (t.empty()) return std::nullopt;
    const char32_t c = static_cast<unsigned char>(t[0]);
    if (!is_adornment_punct(c)) return std::nullopt;
    for (char other : t)
        if (static_cast<unsigned char>(other) != c) return std::nullopt;
    return c;
}

// The name ends at the first colon that is followed by a space or ends the line, so ":a:b: x" has
// the name "a:b". The column is where the body starts, counted from 0: 7 for ":date: x", and 6 for
// ":date:" with nothing after it.
std::optional<FieldMarker> parse_rst_field_marker(std::string_view line) {
    if (line.size() < 2 || line[0] != ':' || line[1] == ':') return std::nullopt;
    // ":" and " " are ASCII, so byte positions serve for the search; the column is in characters.
    for (std::size_t k = 2; k < line.size(); ++k) {
        if (line[k] != ':' || (k + 1 < line.size() && line[k + 1] != ' ')) continue;
        const std::string_view name = line.substr(1, k - 1);
        const std::size_t after = char_count(line.substr(0, k + 1));
        return FieldMarker{name, k + 1 < line.size() ? after + 1 : after};
    }
    return std::nullopt;
}

std::optional<std::string> rst_reference_name(std::string_view text) {
    if (text.empty() || text.back() != '_' || text.ends_with("__")) return std::nullopt;
    // An escaped underscore ends an address, not a name.
    std::size_t slashes = 0;
    while (slashes + 1 < text.size() && text[text.size() - 2 - slashes] == '\\') ++slashes;
    // An odd number of backslashes escapes the underscore; with an even number they escape each
    // other and the reference stands.
    if (slashes % 2 == 1) return std::nullopt;
    std::string_view name = trim(text.substr(0, text.size() - 1));
    while (!name.empty() && name.front() == '`') name.remove_prefix(1);
    while (!name.empty() && name.back() == '`') name.remove_suffix(1);
    // Backquotes around the name are gone by now, so "`a b`_" gives "a b". A lone "_" gives an
    // empty name, not the absence of one.
    return std::string(trim(name));
}

}  // namespace varne::rst
