// The block level of the LaTeX reader: the block loop, headings, metadata commands, environments,
// and the entry point.
#include <algorithm>

#include "varne-core/text_utils.h"
#include "varne-core/unicode.h"
#include "varne-core/work_meter.h"
#include "varne-readers/latex/latex_internal.h"
#include "varne-readers/readers.h"

namespace varne::latex {

namespace {

// Where the input stands; it changes whenever a character is consumed or a macro expanded.
using InputMark = std::pair<std::size_t, std::size_t>;
// The mark is the number of stacked input buffers with the read position in the topmost one; an
// empty stack counts as position 0. The paragraph loops take it before an inline parse and compare
// it after one that yielded nothing, to tell whether the parse made progress.
InputMark input_mark(const LatexParserState& state) {
    return {state.inputs.size(), state.inputs.empty() ? 0 : state.inputs.back().pos};
}

// Whether the group at the current "{" holds a block environment directly: such a group at the
// start of a block only scopes its content ("{\small \begin{tabular}...}"), which is read as
// blocks. The scan stops at the latest where a paragraph read from the "{" would stop, so a
// group that stays inline costs no more than the paragraph that reads it.
bool opens_block_group(const LatexParserState& state) {
    // The scan looks at a single buffer, the topmost one with characters left, since used-up
    // buffers may still lie above it. A group that continues in a buffer further down is seen only
    // as far as this one reaches.
    const LatexInputBuffer* top = nullptr;
    for (std::size_t i = state.inputs.size(); i-- > 0;) {
        if (!state.inputs[i].exhausted()) {
            top = &state.inputs[i];
            break;
        }
    }
    if (top == nullptr) return false;
    const std::u32string_view text = top->view();
    if (text.empty() || text.front() != U'{') return false;
    // The first character is known to be "{", so the first pass of the loop raises the depth to 1.
    // Depth 1 therefore means directly inside the group under test.
    int depth = 0;
    std::size_t i = 0;
    bool result = false;
    while (i < text.size()) {
        const char32_t c = text[i];
        if (c == U'{') {
            ++depth;
            ++i;
        } else if (c == U'}') {
            // The group closed before any environment was met, so the result stays false and the
            // group is left to the paragraph.
            if (--depth == 0) break;
            ++i;
        } else if (c == U'%') {
            while (i < text.size() && text[i] != U'\n') ++i;
        } else if (c == U'\n') {
            // A line end followed by a line of blanks only is a paragraph break and ends the scan.
            // Otherwise the scan resumes after the indentation of the next line.
            std::size_t j = i + 1;
            while (j < text.size() && (text[j] == U' ' || text[j] == U'\t' || text[j] == U'\r')) ++j;
            if (j < text.size() && text[j] == U'\n') break;  // a paragraph break
            i = j;
        } else if (c == U'\\') {
            std::size_t j = i + 1;
            while (j < text.size() && is_ascii_letter(text[j])) ++j;
            // No letter follows the backslash, so this is a control symbol. Both characters are
            // skipped, which keeps "\{" and "\}" from changing the depth.
            if (j == i + 1) {
                i += 2;
                continue;
            }
            const std::u32string_view word = text.substr(i + 1, j - i - 1);
            if (word == U"begin" || word == U"end") {
                std::size_t k = j;
                while (k < text.size() && (text[k] == U' ' || text[k] == U'\t')) ++k;
                if (k >= text.size() || text[k] != U'{') {
                    i = j;
                    continue;
                }
                // The search covers at most one character more than the longest accepted name, so
                // an unclosed brace does not cause a search through the rest of the buffer. The
                // found position is relative to k + 1 and so equals the length of the name.
                const std::size_t close = text.substr(k + 1, kLatexMaxEnvironmentName + 1).find(U'}');
                if (close == std::u32string_view::npos) {
                    i = j;
                    continue;
                }
                const std::string name = to_utf8(text.substr(k + 1, close));
                // Math environments are inline content and decide nothing, so the scan moves past
                // the whole marker. For "\begin{math}" at position 0, k is 6 and close is 4, so it
                // goes on at 12, just after the "}".
                if (is_math_environment(name)) {
                    i = k + 2 + close;
                    continue;
                }
                // The first marker that is not math settles the answer: a "\begin" directly in the
                // group makes it a block group, while an "\end" or a "\begin" in a deeper group
                // leaves it inline.
                result = word == U"begin" && depth == 1;
                break;
            }
            if (word == U"par" || word == U"item" || word == U"caption" || sectioning_level(to_utf8(word))) break;
            i = j;
        } else {
            ++i;
        }
    }
    // The amount reported follows the characters scanned, not the size of the group, and is at
    // least 1.
    count_work(i + 1);
    return result;
}

// A group read as blocks, its "}" included.
Blocks read_block_group(LatexParserState& state) {
    // The caller has already seen the "{" and checked can_nest(), so the brace is consumed without
    // a test here.
    advance_input(state);
    Blocks blocks;
    {
        Nest nest(state);
        // The counter is raised only while the content is parsed and must be lowered again on the
        // way out, so that nested groups count up and down in pairs.
        ++state.block_groups;
        blocks = parse_latex_blocks(state, BlockStop{BlockStopKind::GroupEnd, {}});
        --state.block_groups;
    }
    // The block loop leaves the "}" in place when it stops there. If the input ended first there
    // is no brace to consume, and the blocks read so far are still returned.
    if (current(state) == U'}') advance_input(state);
    return blocks;
}

// Tests for the stop without consuming it; the caller removes the marker. EndOfInput gives false
// because the block loop itself ends when no character is left. End and EndOrItem both stop at an
// "\end" with the expected name, and EndOrItem also stops at "\item". An "\end" with another name
// is no stop.
bool stop_reached(const LatexParserState& state, const BlockStop& stop) {
    if (stop.kind == BlockStopKind::EndOfInput) return false;
    if (stop.kind == BlockStopKind::GroupEnd) return current(state) == U'}';
    if (const auto end = peek_begin_end(state, "\\end"); end && *end == stop.name) return true;
    return stop.kind == BlockStopKind::EndOrItem && at_control_word(state, "item");
}

// Reads the command, an optional star, the bracketed argument (dropped), the title and a "\label"
// that may follow it. The level is worked out from the division offset that read_latex_document
// fixed for the whole document.
Block read_heading(LatexParserState& state, int level_base) {
    read_control_word(state);
    bool starred = false;
    if (current(state) == U'*') {
        advance_input(state);
        skip_spaces_and_tabs(state);
        starred = true;
    }
    read_optional_argument(state);
    std::optional<std::string> label;
    Inlines title = read_heading_title(state, label);
    // The label may stand on a later line or after a comment. One found here replaces a label
    // found inside the title.
    skip_whitespace_and_comments(state);
    if (at_control_word(state, "label")) {
        read_control_word(state);
        if (auto l = read_braced_argument(state)) label = to_utf8(*l);
    }
    // With a level_base of 1 the level is 1 at division offset 1, 2 at offset 0 and 3 at offset
    // -1. A base of 0 at offset 1 would give 0, which the next line raises to 1, the lowest level
    // used here.
    int level = level_base - state.division_offset + 1;
    if (level < 1) level = 1;
    Attr attr;
    if (label) {
        // The explicit label is entered into the same set that auto_heading_identifier hands to
        // unique_identifier, so that generated identifiers take it into account. The label itself
        // is used as written.
        register_identifier(state.heading_ids, *label);
        attr.identifier = SmallString(*label);
    } else {
        // The identifier is built from the plain text of the title, so this must come before the
        // title is moved into the header.
        attr.identifier = auto_heading_identifier(state, stringify_inlines(title));
    }
    if (starred) attr.classes.emplace_back("unnumbered");
    return Block::Header{level, std::move(attr), std::move(title)};
}

// The pieces of an author list, split at "\and" outside braces.
std::vector<std::u32string> split_authors(std::u32string_view text) {
    // The list starts with one piece, so the result has one more piece than there are separators
    // and may contain empty ones, which read_metadata_command skips. "A \and B" gives "A " and "
    // B".
    std::vector<std::u32string> pieces(1);
    int depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t c = text[i];
        // The character after "\and" must not be a letter, or a longer command such as "\android"
        // would be split. The check on i + 4 covers a separator at the very end of the text.
        if (c == U'\\' && depth == 0 && text.substr(i + 1, 3) == U"and" &&
            (i + 4 >= text.size() || !is_ascii_letter(text[i + 4]))) {
            pieces.emplace_back();
            // Together with the increment of the loop this passes the four characters of "\and".
            i += 3;
            continue;
        }
        // An unmatched "}" leaves the depth at 0; a negative depth would switch off the separator
        // test for the text after it.
        if (c == U'{') ++depth;
        else if (c == U'}' && depth > 0) --depth;
        pieces.back().push_back(c);
    }
    return pieces;
}

// Parses a piece of text cut out of the input by giving it a parser of its own, so the position of
// the calling parser is not disturbed. Past the nesting limit the text is taken as plain
// characters, and commands in it stay as written.
Inlines parse_piece_inlines(LatexParserState& state, std::u32string text, std::uint32_t expansion_depth) {
    if (!state.can_nest()) return text_to_inlines(to_utf8(trim_u32(text)));
    Nest nest(state);
    LatexParserState sub = make_sub_parser(state, std::move(text), expansion_depth);
    return trim_inline_spaces(parse_latex_inlines(sub, InlineContext::Paragraph));
}

// Expects the command word to be consumed already. An author entry becomes a list with one inline
// value per author, even for a single one, while the other names store one inline value. A
// repeated command replaces the earlier entry.
void read_metadata_command(LatexParserState& state, const std::string& name) {
    read_optional_argument(state);
    if (name == "author") {
        // Without a braced argument the text is empty and so is the stored list.
        const std::u32string text = read_braced_argument(state).value_or(std::u32string());
        std::vector<MetaValue> authors;
        for (const std::u32string& piece : split_authors(text)) {
            const std::u32string_view trimmed = trim_u32(piece);
            if (trimmed.empty()) continue;
            authors.emplace_back(MetaValue::Inlines{parse_piece_inlines(state, std::u32string(trimmed), 0)});
        }
        state.meta.insert_or_assign(SmallString("author"), MetaValue(MetaValue::List{std::move(authors)}));
        return;
    }
    Inlines inlines = parse_inline_argument(state);
    state.meta.insert_or_assign(SmallString(name), MetaValue(MetaValue::Inlines{std::move(inlines)}));
}

// Names are compared whole and without the backslash. A match makes handle_latex_block_command
// consume the word and its arguments and produce no blocks, so a name added here removes that
// command from the output wherever it starts a block.
bool is_skipped_block_command(std::string_view name) {
    static constexpr std::string_view kNames[] = {
        "par",          "input",          "include",      "newpage",         "clearpage",        "cleardoublepage",
        "pagebreak",    "bigskip",        "medskip",      "smallskip",       "noindent",         "centering",
        "raggedright",  "raggedleft",     "appendix",     "frontmatter",     "mainmatter",       "backmatter",
        "maketitle",    "tableofcontents", "listoffigures", "listoftables",  "printindex",       "printbibliography",
        "bibliography", "bibliographystyle", "documentclass", "usepackage",  "RequirePackage",   "geometry",
        "hypersetup",   "pagestyle",      "thispagestyle", "pagenumbering",  "setlength",        "setcounter",
        "addtocounter", "newtheorem",     "theoremstyle", "definecolor",     "graphicspath",     "captionsetup"};
    for (std::string_view n : kNames)
        if (n == name) return true;
    return false;
}

}  // namespace

// The GFM form wins when both extensions are on, and with neither the heading gets an empty
// identifier. Both forms go through the same identifier set, so a repeated title still gets an
// identifier of its own.
SmallString auto_heading_identifier(LatexParserState& state, std::string_view text) {
    if (state.has(Extension::gfm_auto_identifiers))
        return unique_identifier(state.heading_ids, make_gfm_identifier(text), U'-');
    if (state.has(Extension::auto_identifiers))
        return unique_identifier(state.heading_ids, make_auto_identifier(text), U'-');
    return SmallString();
}

// Reads blocks up to the stop, which is left unconsumed for the caller. A pass first tries a block
// command, then a paragraph, and as a last resort drops something, so the loop moves forward even
// on input that neither can read.
Blocks parse_latex_blocks(LatexParserState& state, BlockStop stop) {
    Blocks blocks;
    for (;;) {
        skip_whitespace_and_comments(state);
        if (current(state) == kNoChar) break;
        // The stop has to be tested before the fallback at the end of the loop is reached, because
        // skip_unparsable would throw away the very "\end" or "}" the caller waits for.
        if (stop_reached(state, stop)) break;
        // An engaged but empty result means the command was consumed and gives no block, as with
        // "\title"; no value at all means the input must be tried as a paragraph.
        if (auto handled = handle_latex_block_command(state)) {
            for (Block& b : *handled) blocks.push_back(std::move(b));
            continue;
        }
        const InputMark before = input_mark(state);
        Inlines para = trim_inline_spaces(parse_latex_inlines(state, InlineContext::Paragraph));
        if (!para.empty()) {
            blocks.push_back(Block::Paragraph{std::move(para)});
            continue;
        }
        // A paragraph of declarations alone ("\small" before an environment) consumed them and
        // stopped at the next block: nothing is left to skip.
        if (input_mark(state) != before) continue;
        // The paragraph was empty and nothing moved, so something has to be dropped here or the
        // loop would see the same input forever. The call returns false only at the end of the
        // input.
        if (!skip_unparsable(state)) break;
    }
    return blocks;
}

// Returns no value when the input does not start a block. Macros may have been expanded by then,
// so the input can differ from before the call even though the caller goes on to read a paragraph.
std::optional<Blocks> handle_latex_block_command(LatexParserState& state) {
    // The nesting limit is tested before opens_block_group, which spares the scan when the group
    // could not be read as blocks anyway.
    if (current(state) == U'{' && state.can_nest() && opens_block_group(state)) return read_block_group(state);
    for (;;) {
        if (current(state) != U'\\') return std::nullopt;
        if (auto env = peek_begin_end(state, "\\begin")) {
            if (is_math_environment(*env)) return std::nullopt;
            return handle_latex_environment(state, *env);
        }
        // After an expansion the loop starts over, as the new input may begin with plain text, an
        // environment or another macro. Looking only once would miss an environment that a macro
        // opens.
        if (expand_latex_macro(state)) continue;
        break;
    }
    const auto name = peek_control_word(state);
    if (!name) return std::nullopt;
    if (const auto level = sectioning_level(*name)) return Blocks{read_heading(state, *level)};
    if (is_definition_command(*name)) return define_latex_macro(state, *name);
    // These commands fill the metadata, so the result is an empty list of blocks and not a missing
    // value, which would send the consumed command's successor through the paragraph path in the
    // same pass.
    if (*name == "title" || *name == "subtitle" || *name == "author" || *name == "date") {
        read_control_word(state);
        read_metadata_command(state, *name);
        return Blocks{};
    }
    if (is_skipped_block_command(*name)) {
        read_control_word(state);
        skip_command_arguments(state, *name);
        return Blocks{};
    }
    return std::nullopt;
}

// Reads a braced title as inlines and moves a label out of it; parse_float_body uses it for
// captions as well. Without a "{", or past the nesting limit, it consumes nothing and returns no
// inlines. The label argument is left alone unless one is found.
Inlines read_heading_title(LatexParserState& state, std::optional<std::string>& label) {
    if (current(state) != U'{' || !state.can_nest()) return {};
    Inlines inlines;
    {
        Nest nest(state);
        advance_input(state);
        inlines = parse_latex_inlines(state, InlineContext::Group);
        if (current(state) == U'}') advance_input(state);
    }
    Inlines kept;
    for (Inline& in : inlines) {
        // An empty span with a "label" attribute only marks a position. Its identifier goes to the
        // caller and the span is dropped; a span with content stays in the title. With several
        // labels the last one counts.
        if (const auto* span = in.get_if<Inline::Span>(); span && span->content.empty()) {
            const Attr& attr = *span->attr;
            bool is_label = false;
            for (const auto& kv : attr.attributes) is_label = is_label || kv.first == "label";
            if (is_label) {
                label = std::string(attr.identifier.view());
                continue;
            }
        }
        kept.push_back(std::move(in));
    }
    return kept;
}

// Drops the smallest sensible unit so that a caller's loop can go on: a whole "\end{...}" marker,
// a command word with its bracketed argument, or a single character. Braced arguments of a dropped
// command stay in the input and are read as content.
bool skip_unparsable(LatexParserState& state) {
    if (input_starts_with(state, "\\end") && peek_begin_end(state, "\\end")) {
        skip_begin_end_marker(state, "\\end");
        return true;
    }
    if (current(state) == U'\\' && is_ascii_letter(peek_char(state, 1))) {
        advance_input(state);
        while (is_ascii_letter(current(state))) advance_input(state);
        read_optional_argument(state);
        return true;
    }
    if (current(state) == kNoChar) return false;
    advance_input(state);
    return true;
}

// --- Environments ---

namespace {

// What parse_float_body collects for figures and tables. The caption is empty when no "\caption"
// was read and otherwise holds one Plain block. The label may come from inside the caption or from
// a "\label" of its own, and the last one read is kept.
struct FloatBody {
    Blocks blocks;
    Blocks caption;
    std::optional<std::string> label;
};

// Expects the "\begin" marker to be consumed already, as handle_latex_environment does. The block
// loop stops in front of the matching "\end", so the marker is removed here.
Blocks environment_body(LatexParserState& state, const std::string& name) {
    Blocks blocks = parse_latex_blocks(state, BlockStop{BlockStopKind::End, name});
    skip_begin_end_marker(state, "\\end");
    return blocks;
}

Attr class_attr(std::string_view name) {
    Attr attr;
    attr.classes.emplace_back(name);
    return attr;
}

// A list marked compact ("\\tightlist" among its items) holds its items' paragraphs as Plain.
void make_compact(Blocks& blocks) {
    // Only the paragraphs directly in the item change; those inside nested blocks such as an inner
    // list stay as they are.
    for (Block& b : blocks) {
        if (auto* p = b.get_if<Block::Paragraph>()) {
            // The content is taken out before the assignment, which destroys the paragraph that p
            // points into.
            Inlines inlines = std::move(p->content);
            b = Block::Plain{std::move(inlines)};
        }
    }
}

// Serves itemize and enumerate. An item's parse ends in front of the next "\item" or the end
// marker, so the loop picks up there again. Anything before the first "\item" belongs to no item
// and is dropped bit by bit.
std::vector<Blocks> read_list_items(LatexParserState& state, const std::string& name) {
    read_optional_argument(state);
    std::vector<Blocks> items;
    bool compact = false;
    for (;;) {
        skip_whitespace_and_comments(state);
        if (current(state) == kNoChar) break;
        if (const auto end = peek_begin_end(state, "\\end"); end && *end == name) break;
        if (at_control_word(state, "item")) {
            read_control_word(state);
            // A marker of the item's own, as in "\item[x]", is read and dropped here, whereas
            // read_description_items keeps it as the term.
            read_optional_argument(state);
            items.push_back(parse_latex_blocks(state, BlockStop{BlockStopKind::EndOrItem, name}));
            continue;
        }
        // The word is only noted here; skip_unparsable on the next line consumes it. The change is
        // made after the loop because it applies to the list as a whole.
        if (at_control_word(state, "tightlist")) compact = true;
        if (!skip_unparsable(state)) break;
    }
    skip_begin_end_marker(state, "\\end");
    if (compact)
        for (Blocks& item : items) make_compact(item);
    return items;
}

// Works like read_list_items, but the bracketed text after "\item" becomes the term. An item
// without brackets gets an empty term, and the blocks after it always form a single definition.
std::vector<DefinitionItem> read_description_items(LatexParserState& state) {
    read_optional_argument(state);
    std::vector<DefinitionItem> items;
    bool compact = false;
    for (;;) {
        skip_whitespace_and_comments(state);
        if (current(state) == kNoChar) break;
        if (const auto end = peek_begin_end(state, "\\end"); end && *end == "description") break;
        if (at_control_word(state, "item")) {
            read_control_word(state);
            Inlines term;
            if (current(state) == U'[') {
                advance_input(state);
                term = parse_latex_inlines(state, InlineContext::Bracket);
                if (current(state) == U']') advance_input(state);
            }
            Blocks definition = parse_latex_blocks(state, BlockStop{BlockStopKind::EndOrItem, "description"});
            std::vector<Blocks> defs;
            defs.push_back(std::move(definition));
            items.push_back(DefinitionItem{std::move(term), std::move(defs)});
            continue;
        }
        if (at_control_word(state, "tightlist")) compact = true;
        if (!skip_unparsable(state)) break;
    }
    skip_begin_end_marker(state, "\\end");
    if (compact)
        for (DefinitionItem& item : items)
            for (Blocks& def : item.definitions) make_compact(def);
    return items;
}

// Runs the same loop as parse_latex_blocks with captions, labels and a few declarations picked out
// first. The flag is saved and restored, not just cleared, so that a float inside another leaves
// the outer one marked as a float.
FloatBody parse_float_body(LatexParserState& state, const std::string& name) {
    const bool saved = state.in_float_body;
    state.in_float_body = true;
    FloatBody body;
    for (;;) {
        skip_whitespace_and_comments(state);
        if (current(state) == kNoChar) break;
        if (const auto end = peek_begin_end(state, "\\end"); end && *end == name) break;
        if (at_control_word(state, "caption")) {
            read_control_word(state);
            read_optional_argument(state);
            Inlines inlines = read_heading_title(state, body.label);
            // A second "\caption" replaces the first one.
            body.caption.clear();
            body.caption.push_back(Block::Plain{std::move(inlines)});
            continue;
        }
        if (at_control_word(state, "centering") || at_control_word(state, "small") ||
            at_control_word(state, "footnotesize")) {
            read_control_word(state);
            continue;
        }
        if (at_control_word(state, "label")) {
            read_control_word(state);
            if (auto l = read_braced_argument(state)) body.label = to_utf8(*l);
            continue;
        }
        if (auto handled = handle_latex_block_command(state)) {
            for (Block& b : *handled) body.blocks.push_back(std::move(b));
            continue;
        }
        const InputMark before = input_mark(state);
        Inlines para = trim_inline_spaces(parse_latex_inlines(state, InlineContext::Paragraph));
        if (!para.empty()) {
            body.blocks.push_back(Block::Paragraph{std::move(para)});
            continue;
        }
        // Declarations alone were consumed, so the next pass starts at new input and nothing needs
        // to be dropped.
        if (input_mark(state) != before) continue;
        if (!skip_unparsable(state)) break;
    }
    skip_begin_end_marker(state, "\\end");
    state.in_float_body = saved;
    return body;
}

// True for one or more images with nothing but spaces and line breaks around them. An empty list
// gives false, and so does an image next to a word.
bool is_image_paragraph(const Inlines& inlines) {
    bool image = false;
    for (const Inline& in : inlines) {
        if (in.is<Inline::Image>()) image = true;
        else if (!in.is<Inline::Space>() && !in.is<Inline::SoftBreak>() && !in.is<Inline::LineBreak>()) return false;
    }
    return image;
}

Blocks read_figure(LatexParserState& state, const std::string& name) {
    read_optional_argument(state);
    // This environment has two braced arguments ahead of its content; left in place they would be
    // read as the first paragraph.
    if (name == "wrapfigure") {
        read_braced_argument(state);
        read_braced_argument(state);
    }
    const bool saved = state.in_figure;
    state.in_figure = true;
    FloatBody body = parse_float_body(state, name);
    state.in_figure = saved;
    // A paragraph of images alone becomes Plain, so the image stands directly in the figure.
    // Paragraphs with text stay paragraphs.
    for (Block& b : body.blocks) {
        if (auto* p = b.get_if<Block::Paragraph>(); p && is_image_paragraph(p->content)) {
            b = Block::Plain{std::move(p->content)};
        }
    }
    Attr attr;
    if (body.label) attr.identifier = SmallString(*body.label);
    Caption caption{std::nullopt, std::move(body.caption)};
    return Blocks{Block::Figure{std::move(attr), std::move(caption), std::move(body.blocks)}};
}

// Arguments are read first, since they stand between the "\begin" marker and the code. After that
// the body is taken as raw text, without parsing it as LaTeX.
Blocks read_code_environment(LatexParserState& state, const std::string& name) {
    Attr attr;
    if (name == "Verbatim" || name == "lstlisting" || name == "lstinputlisting") {
        if (auto options = read_optional_argument(state)) {
            // All options are kept as attributes, and a non-empty language is added as a lowercase
            // class too: "language=Python" gives the class "python" and the attribute with
            // "Python" as written.
            for (auto& [key, value] : parse_key_value_options(*options)) {
                if (key == "language" && !value.empty()) {
                    std::string lower;
                    unicode::append_lowercase_text(lower, value);
                    attr.classes.emplace_back(lower);
                }
                attr.attributes.emplace_back(SmallString(key), SmallString(value));
            }
        }
    } else if (name == "minted") {
        read_optional_argument(state);
        if (auto lang = read_braced_argument(state); lang && !lang->empty()) {
            std::string lower;
            unicode::append_lowercase_text(lower, to_utf8(*lang));
            attr.classes.emplace_back(lower);
        }
    }
    std::u32string text = read_environment_body(state, name);
    skip_begin_end_marker(state, "\\end");
    // Line ends are trimmed at both ends but spaces are not, so the first line keeps its
    // indentation: "\n  x\n\n" becomes "  x".
    std::u32string_view view = text;
    while (!view.empty() && view.front() == U'\n') view.remove_prefix(1);
    while (!view.empty() && view.back() == U'\n') view.remove_suffix(1);
    return Blocks{Block::CodeBlock{std::move(attr), SmallString(to_utf8(view))}};
}

// The text of highlighted code: the token commands ("\\KeywordTok{def}") give their content, the
// escapes give their characters, the braces only group; spaces and line ends stay as written.
std::string highlighted_code_text(std::u32string_view body) {
    // "\KeywordTok{def} f()" becomes "def f()": the command name and the braces go, the rest is
    // copied.
    std::string out;
    out.reserve(body.size());
    for (std::size_t i = 0; i < body.size();) {
        const char32_t c = body[i];
        if (c == U'{' || c == U'}') {
            ++i;
            continue;
        }
        if (c != U'\\' || i + 1 >= body.size()) {
            append_char32(out, c);
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        while (j < body.size() && is_ascii_letter(body[j])) ++j;
        // A backslash before a character that is no letter stands for that character, so "\{"
        // gives a literal "{" and is not taken for a grouping brace.
        if (j == i + 1) {
            append_char32(out, body[i + 1]);
            i += 2;
            continue;
        }
        const std::string name = to_utf8(body.substr(i + 1, j - i - 1));
        i = j;
        // A token command is recognised by its ending, with at least one character before "Tok".
        // Its argument needs no handling, as the loop drops the braces and copies what is between
        // them.
        if (name.size() > 3 && name.compare(name.size() - 3, 3, "Tok") == 0) continue;
        if (name == "textasciigrave") {
            out.push_back('`');
        } else if (const auto symbol = lookup_text_symbol(name)) {
            out += *symbol;
        } else {
            // An unknown command is kept with its backslash, as it may be part of the code.
            out.push_back('\\');
            out += name;
            continue;
        }
        if (body.substr(i, 2) == U"{}") i += 2;
    }
    return out;
}

// "Highlighting" holds highlighted code; its options (line numbering) are not kept.
Blocks read_highlighted_code(LatexParserState& state, const std::string& name) {
    read_optional_argument(state);
    const std::u32string body = read_environment_body(state, name);
    skip_begin_end_marker(state, "\\end");
    std::string text = highlighted_code_text(body);
    // What stands before the end marker on its own line (the indentation of a nested block) is
    // not part of the code.
    if (const std::size_t last = text.rfind('\n');
        last != std::string::npos && text.find_first_not_of(" \t", last + 1) == std::string::npos) {
        text.erase(last);
    }
    // Trims line ends at both ends. In "\n\na\nb\n" the first other character is at 2 and the last
    // at 4, so 3 characters remain: "a\nb". Text without any other character is cleared first,
    // because substr would throw on a start of npos.
    const std::size_t first = text.find_first_not_of('\n');
    if (first == std::string::npos) text.clear();
    else text = text.substr(first, text.find_last_not_of('\n') + 1 - first);
    return Blocks{Block::CodeBlock{Attr{}, SmallString(text)}};
}

// The "\begin" marker is already gone from the input, so both markers are rebuilt from the name.
// The characters between them are copied one by one without expanding macros, and the closing
// marker is written even when the input ends early.
Blocks read_raw_environment(LatexParserState& state, const std::string& name) {
    std::string text = "\\begin{" + name + "}";
    std::u32string chars;
    for (;;) {
        const char32_t c = current(state);
        if (c == kNoChar) break;
        if (c == U'\\') {
            if (const auto end = peek_begin_end(state, "\\end"); end && *end == name) break;
        }
        chars.push_back(c);
        advance_input(state);
    }
    append_utf8(text, chars);
    text += "\\end{" + name + "}";
    skip_begin_end_marker(state, "\\end");
    return Blocks{Block::Raw{SmallString("latex"), SmallString(text)}};
}

// Expects the "\begin" marker to be consumed and the nesting level to be held by the caller.
// Arguments that follow the marker are read by the branch or reader concerned. The order matters
// at the end: the raw and Div fallbacks must come after the known names.
Blocks dispatch_environment(LatexParserState& state, const std::string& name) {
    if (name == "quote" || name == "quotation" || name == "verse")
        return Blocks{Block::BlockQuote{environment_body(state, name)}};
    if (name == "itemize") return Blocks{Block::BulletList{read_list_items(state, name)}};
    if (name == "enumerate") {
        // Numbering starts at 1 in the default style; a bracketed argument of the environment is
        // read and dropped in read_list_items.
        ListAttributes attrs;
        attrs.start = 1;
        attrs.style = ListNumberStyle::Default;
        attrs.delimiter = ListNumberDelimiter::Default;
        return Blocks{Block::OrderedList{attrs, read_list_items(state, name)}};
    }
    if (name == "description") return Blocks{Block::DefinitionList{read_description_items(state)}};
    if (name == "center") {
        // A centred rule and nothing else is a horizontal rule; a rule among other content is
        // dropped as everywhere.
        skip_whitespace_and_comments(state);
        // If something other than the end marker follows, the rule has already been consumed and
        // the rest is read as an ordinary centred division below.
        if (at_control_word(state, "rule")) {
            read_control_word(state);
            skip_command_arguments(state, "rule");
            skip_whitespace_and_comments(state);
            if (const auto end = peek_begin_end(state, "\\end"); end && *end == name) {
                skip_begin_end_marker(state, "\\end");
                return Blocks{Block::HorizontalRule{}};
            }
        }
    }
    if (name == "center" || name == "flushleft" || name == "flushright")
        return Blocks{Block::Div{class_attr(name), environment_body(state, name)}};
    if (name == "minipage") {
        while (current(state) == U'[') read_optional_argument(state);
        read_braced_argument(state);
        return Blocks{Block::Div{class_attr("minipage"), environment_body(state, name)}};
    }
    if (name == "figure" || name == "figure*" || name == "SCfigure" || name == "wrapfigure" || name == "marginfigure")
        return read_figure(state, name);
    if (name == "table" || name == "table*") {
        read_optional_argument(state);
        FloatBody body = parse_float_body(state, name);
        // The caption is handed over with the label before the blocks are returned; a table float
        // has no block of its own around them.
        if (!body.caption.empty()) attach_table_caption(body.blocks, body.caption, body.label);
        return std::move(body.blocks);
    }
    if (name == "tabular" || name == "tabular*" || name == "tabularx" || name == "tabulary" || name == "array" ||
        name == "longtable" || name == "supertabular") {
        // Past the budget of table text the table is read flat, like an environment past the
        // nesting limit.
        if (state.shared->table_text_left == 0) return {};
        return Blocks{read_latex_tabular(state, name)};
    }
    if (name == "verbatim" || name == "verbatim*" || name == "alltt" || name == "Verbatim" ||
        name == "lstlisting" || name == "lstinputlisting" || name == "minted")
        return read_code_environment(state, name);
    // A comment, and the text of a file the document writes out, are no document text.
    if (name == "comment" || name == "filecontents" || name == "filecontents*") {
        // The text is passed over character by character and not parsed, so macros and braces in
        // it have no effect. The end marker is looked for only at a backslash.
        for (;;) {
            if (current(state) == kNoChar) break;
            if (current(state) == U'\\') {
                if (const auto end = peek_begin_end(state, "\\end"); end && *end == name) break;
            }
            advance_input(state);
        }
        skip_begin_end_marker(state, "\\end");
        return {};
    }
    // The abstract goes to the metadata and leaves no block in the body; a later one replaces it.
    if (name == "abstract") {
        Blocks body = environment_body(state, name);
        state.meta.insert_or_assign(SmallString("abstract"), MetaValue(MetaValue::Blocks{std::move(body)}));
        return {};
    }
    if (name == "document") return environment_body(state, name);
    // The shaded box around highlighted code only frames it.
    if (name == "Shaded") return environment_body(state, name);
    if (name == "Highlighting") return read_highlighted_code(state, name);
    // With raw_tex an environment of no known name is kept as LaTeX source; without it, its
    // content is read and wrapped in a division whose class is the name.
    if (state.has(Extension::raw_tex)) return read_raw_environment(state, name);
    return Blocks{Block::Div{class_attr(name), environment_body(state, name)}};
}

}  // namespace

// The "\begin" marker is consumed before the nesting test. If it were left in place, the empty
// result would look like a handled command and the block loop would meet the same marker again
// without end.
Blocks handle_latex_environment(LatexParserState& state, const std::string& name) {
    skip_begin_end_marker(state, "\\begin");
    // Past the nesting limit the environment's content is read flat, as part of the enclosing
    // construct; its end marker is then dropped as a stray one.
    if (!state.can_nest()) return {};
    Nest nest(state);
    return dispatch_environment(state, name);
}

}  // namespace varne::latex

namespace varne {

Result<Document> read_latex(std::string_view text, const ReaderOptions& options) {
    // A byte order mark is no text of the document.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    // The budgets live here for the whole read and the parser state keeps a pointer to them, so
    // this object must outlast read_latex_document.
    latex::LatexShared shared;
    // The expansion budget grows in step with the input from a fixed base up to a fixed cap, which
    // bounds what macros that expand to more macros can produce from a short text.
    shared.expansion_bytes_left =
        std::min(latex::kLatexExpansionByteBudget,
                 latex::kLatexExpansionBaseBytes + latex::kLatexExpansionBytesPerInputByte * text.size());
    shared.table_text_left = latex::kLatexTableTextPerInputChar * text.size();
    shared.table_padding = TablePaddingAllowance(text.size());
    return latex::read_latex_document(text, options, shared);
}

}  // namespace varne

namespace varne::latex {

// Finds the document markers in the raw bytes before any parsing, passing over places where the
// same characters are no marker. The begin offset is where the first marker starts, body_start
// lies just behind it, and the end offset is the first end marker after that. Markers that are not
// found leave their offsets unset.
DocumentBounds find_document_bounds(std::string_view text) {
    constexpr std::string_view kBegin = "\\begin{document}";
    constexpr std::string_view kEnd = "\\end{document}";
    constexpr std::string_view kFileContents = "\\begin{filecontents";
    // The names are left without their closing brace so that the starred form matches too.
    constexpr std::string_view kFileContentsEnd = "\\end{filecontents";
    DocumentBounds bounds;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        // An escaped "\%" does not get here, as control symbols are passed two characters at a
        // time. In "\\%" the pair of backslashes is passed first and the "%" does start a comment.
        if (c == '%') {
            // A comment runs to the end of its line.
            const std::size_t line_end = text.find('\n', i);
            if (line_end == std::string_view::npos) break;
            i = line_end + 1;
            continue;
        }
        if (c != '\\') {
            ++i;
            continue;
        }
        const std::string_view rest = text.substr(i);
        if (!bounds.begin && rest.starts_with(kBegin)) {
            bounds.begin = i;
            i += kBegin.size();
            bounds.body_start = i;
            continue;
        }
        if (bounds.begin && rest.starts_with(kEnd)) {
            bounds.end = i;
            break;
        }
        if (rest.starts_with(kFileContents)) {
            // The text of a file the document writes out, taken as it stands.
            const std::size_t end = text.find(kFileContentsEnd, i + kFileContents.size());
            // Without an end to the written-out file the rest of the text belongs to it, so the
            // scan stops with the bounds found so far.
            if (end == std::string_view::npos) break;
            i = end + kFileContentsEnd.size();
            continue;
        }
        // A letter after "\verb" means a longer name such as "\verbatim". The size test comes
        // first so that rest[5] is not read past the end.
        if (rest.starts_with("\\verb") && (rest.size() == 5 || !is_ascii_letter(static_cast<unsigned char>(rest[5])))) {
            // Inline verbatim: a delimiter, the text and the delimiter again, on one line.
            std::size_t d = i + 5;
            if (d < text.size() && text[d] == '*') ++d;
            // Without its closing delimiter on the line, it takes the rest of the line.
            if (d < text.size() && text[d] != '\n' && text[d] != ' ') {
                const char delimiter = text[d];
                std::size_t j = d + 1;
                while (j < text.size() && text[j] != delimiter && text[j] != '\n') ++j;
                // The scan goes on after the closing delimiter, or at the line end if there is
                // none. In "\verb|%|" at position 0 the delimiters are at 5 and 7, so it goes on
                // at 8 and the "%" starts no comment.
                i = j < text.size() && text[j] == delimiter ? j + 1 : j;
                continue;
            }
            i = d;
            continue;
        }
        // A control sequence: a symbol such as "\%" or "\\" is two characters.
        i += 2;
    }
    return bounds;
}

// Parses the preamble and then the body with one parser state, so that macros and metadata from
// the preamble hold for the body. A text without "\begin{document}" is read as body from its
// start.
Document read_latex_document(std::string_view text, const ReaderOptions& options, LatexShared& shared) {
    std::string_view preamble;
    std::string_view body = text;
    bool has_preamble = false;
    const DocumentBounds bounds = find_document_bounds(text);
    if (bounds.begin) {
        preamble = text.substr(0, *bounds.begin);
        // Without an end marker the body runs to the end of the text. For
        // "\begin{document}Hi\end{document}" body_start is 16 and the end is 18, which leaves the
        // 2 characters of "Hi".
        body = text.substr(bounds.body_start, (bounds.end ? *bounds.end : text.size()) - bounds.body_start);
        has_preamble = true;
    }

    LatexParserState state;
    state.shared = &shared;
    state.macros = std::make_shared<MacroScope>();
    state.extensions = options.extensions;
    // The offset is set once from the highest division command in the body, so that heading levels
    // keep their distance to one another throughout. read_heading subtracts it, hence the lower
    // value for "part", which moves the other headings down.
    state.division_offset = contains_control_word(body, "part") ? -1 : contains_control_word(body, "chapter") ? 0 : 1;
    state.smart = state.has(Extension::smart);

    if (has_preamble) {
        set_latex_input(state, to_u32(preamble));
        // The blocks are discarded on purpose; the pass is run for what it leaves in the state.
        parse_latex_blocks(state, BlockStop{BlockStopKind::EndOfInput, {}});
    }
    set_latex_input(state, to_u32(body));
    Document doc;
    // When no "\begin{document}" was found, the body can still contain the end marker. Reading
    // stops there, and text after it is not part of the document.
    doc.blocks = parse_latex_blocks(state, BlockStop{BlockStopKind::End, "document"});
    // The metadata is taken last, because the body can still add to it, for instance with a
    // "\title" or an abstract.
    doc.meta = std::move(state.meta);
    return doc;
}

}  // namespace varne::latex
