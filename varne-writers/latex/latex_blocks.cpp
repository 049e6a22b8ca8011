// LaTeX blocks: the output sink, block lists, paragraphs, line blocks, quotes, figures,
// divisions, headings and lists.
#include <algorithm>
#include <charconv>
#include <limits>

#include "varne-core/text_utils.h"
#include "varne-writers/common/writer_text.h"
#include "varne-writers/latex/latex_internal.h"

namespace varne {

// --- Sink ---

void LatexSink::put(std::string_view text) {
    // Each line's indentation is written late, just before the first character that lands on it,
    // so empty lines get no trailing spaces. With `indent` at 2, "a\n\nb" put at a line start
    // becomes "  a\n\n  b". at_line_start_ carries over between calls, so one output line may be
    // put together from several puts and is still indented once.
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t line_feed = text.find('\n', i);
        const std::size_t end = line_feed == std::string_view::npos ? text.size() : line_feed;
        if (end > i) {
            if (at_line_start_ && !skip_indent_ && indent > 0) out_.append(indent, ' ');
            out_.append(text.substr(i, end - i));
            at_line_start_ = false;
        }
        if (line_feed == std::string_view::npos) break;
        out_.push_back('\n');
        at_line_start_ = true;
        // The exemption from indentation covers one output line only; the line feed that ends the
        // line cancels it.
        skip_indent_ = false;
        i = line_feed + 1;
    }
}

namespace {

// The index of the note marker that makes up the line (after its indentation), if it is one.
std::optional<std::size_t> note_marker_index(std::string_view line, std::size_t count) {
    // A marker is a 0xFF byte, a decimal index and another 0xFF byte, hence at least three bytes.
    // 0xFF never occurs in valid UTF-8, so ordinary text cannot look like a marker. The size test
    // comes first because front() and back() need a non-empty view.
    if (line.size() < 3 || line.front() != '\xFF' || line.back() != '\xFF') return std::nullopt;
    std::size_t index = 0;
    const char* const first = line.data() + 1;
    const char* const last = line.data() + line.size() - 1;
    const auto [end, ec] = std::from_chars(first, last, index);
    // The digits must fill the whole space between the two 0xFF bytes and name an existing body.
    // Anything else, a number too large for size_t included, leaves the line as ordinary text.
    if (ec != std::errc() || end != last || index >= count) return std::nullopt;
    return index;
}

}  // namespace

// Replaces each line that holds nothing but a note marker with the lines of that note's body,
// shifted right by the marker's own indentation. Markers inside a body are expanded the same way,
// and text without any 0xFF byte is returned as it came.
std::string expand_latex_notes(std::string text, const LatexNoteBodies& bodies) {
    if (bodies.inner_lines.empty() || text.find('\xFF') == std::string::npos) return text;
    // The texts being copied, innermost last: a work list, as notes nest to any depth.
    struct Frame {
        std::string_view text;
        std::size_t indent;  // spaces in front of each of its non-empty lines
    };
    std::string out;
    out.reserve(text.size());
    std::vector<Frame> frames{{std::string_view(text), 0}};
    while (!frames.empty()) {
        // This reference points into the vector and dangles after a push_back, so whatever is
        // needed from the frame is read before the push and the loop restarts right after it.
        Frame& frame = frames.back();
        if (frame.text.empty()) {
            frames.pop_back();
            continue;
        }
        const std::size_t line_feed = frame.text.find('\n');
        const std::string_view line = frame.text.substr(0, line_feed);
        // The line is taken off the frame before a body is pushed, so that the outer text resumes
        // behind the marker line once the body's frame is popped.
        frame.text.remove_prefix(line_feed == std::string_view::npos ? frame.text.size() : line_feed + 1);
        // find_first_not_of gives npos for an empty line or one of spaces only; the min turns that
        // into the line's length, which keeps the substr below in range.
        const std::size_t lead = std::min(line.find_first_not_of(' '), line.size());
        const std::optional<std::size_t> marker = note_marker_index(line.substr(lead), bodies.inner_lines.size());
        // Only a marker whose line ends in a line feed is expanded; on an unterminated last line
        // it is copied like other text.
        if (marker && line_feed != std::string_view::npos) {
            // The inner lines end with the line feed that ended the marker line.
            const std::size_t indent = frame.indent + lead;
            // Indentations add up: a marker behind 2 spaces in a body that is itself shifted by 4
            // puts its own lines at 6. The loop ends only if no body leads back to its own marker.
            frames.push_back(Frame{bodies.inner_lines[*marker], indent});
            continue;
        }
        // The line still holds its own leading spaces, so only the frame's shift is added; an
        // empty line gets none.
        if (!line.empty()) {
            out.append(frame.indent, ' ');
            out.append(line);
        }
        if (line_feed != std::string_view::npos) out.push_back('\n');
    }
    return out;
}

namespace {

// A state with a counter of its own when the caller brought none.
template <class F>
void with_counter(const LatexRenderState& state, F&& fn) {
    // A caller's counter is passed on, so that a render started within another render goes on
    // counting from the depth already reached instead of starting again at zero.
    if (state.nesting != nullptr) return fn(state);
    // The counter lives in this call's stack frame; `fn` must not keep the state, or its `nesting`
    // pointer, beyond its return.
    std::uint32_t depth = 0;
    LatexRenderState counted = state;
    counted.nesting = &depth;
    fn(counted);
}

void write_line_block(LatexSink& out, const Block::LineBlock& block, const LatexRenderState& state) {
    // LaTeX reports an error for "\\" where no line has been started, so empty lines ahead of the
    // first text use \hfill\break, while later ones get a \strut to stand on. The lines "", "a",
    // "", "b" give "\hfill\break", "a\\", "\strut \\" and "b".
    bool text_seen = false;
    const std::size_t count = block.lines.size();
    for (std::size_t i = 0; i < count; ++i) {
        const bool last = i + 1 == count;
        if (!block.lines[i].empty()) {
            out.put(render_latex_paragraph(block.lines[i], state));
            text_seen = true;
            // The last line gets no break after it, and an empty last line writes nothing at all.
            if (!last) out.put("\\\\\n");
        } else if (!last) {
            out.put(text_seen ? "\\strut \\\\\n" : "\\hfill\\break\n");
        }
    }
}

void write_figure(LatexSink& out, const Block::Figure& figure, const LatexRenderState& state) {
    out.put("\\begin{figure}\n\\centering\n");
    write_latex_blocks(out, figure.blocks, state);
    std::string caption;
    bool first = true;
    for (const Block& block : figure.caption->blocks) {
        const Inlines* content = nullptr;
        if (const auto* plain = block.get_if<Block::Plain>()) content = &plain->content;
        if (const auto* paragraph = block.get_if<Block::Paragraph>()) content = &paragraph->content;
        // Only plain blocks and paragraphs add to the caption; other kinds are passed over. The
        // texts that remain are joined by a LaTeX line break.
        if (content == nullptr) continue;
        if (!first) caption += "\\\\\n";
        caption += render_latex_paragraph(*content, state);
        first = false;
    }
    const std::string_view identifier = figure.attr->identifier.view();
    // \label refers to the number that \caption has just set, so a figure with an identifier but
    // no caption text still gets an empty \caption, and the label follows it.
    if (!caption.empty() || !identifier.empty()) {
        out.put("\n\\caption{");
        out.put(caption);
        out.put("}");
        if (!identifier.empty()) {
            out.put("\\label{");
            out.put(latex_label_text(identifier));
            out.put("}");
        }
    }
    out.put("\n\\end{figure}");
}

// Verbatim environments keep every space of their lines, so only the opening line takes the list
// item's indentation; the body and the end line start at the margin.
void put_verbatim(LatexSink& out, std::string_view text) {
    const std::size_t first = text.find('\n');
    if (first == std::string_view::npos) return out.put(text);
    out.put(text.substr(0, first + 1));
    // put() applies the indentation in force when a line's first character arrives, so it may drop
    // to zero only after the opening line is out. It is put back afterwards for the rest of the
    // list item.
    const std::size_t saved = out.indent;
    out.indent = 0;
    out.put(text.substr(first + 1));
    out.indent = saved;
}

void write_code_block(LatexSink& out, const Block::CodeBlock& code, const LatexRenderState& state) {
    // Highlighting is tried first; without a result from it the code goes into a listing or
    // verbatim environment. Both ways end in put_verbatim, because indentation added to the body
    // would show up in the printed code.
    if (std::optional<std::string> text = render_highlighted_latex_code(*code.attr, code.text.view(), state.highlighter)) {
        put_verbatim(out, *text);
        return;
    }
    put_verbatim(out, render_latex_code_block(*code.attr, code.text.view(), state.listings, "verbatim"));
}

// Writes one block without a separator around it and without counting the nesting level; both are
// left to write_latex_blocks and write_latex_block. Containers recurse through write_latex_blocks,
// so each level is counted there. A block may write nothing, which callers detect by the sink's
// unchanged size.
void write_block_now(LatexSink& out, const Block& block, const LatexRenderState& state) {
    switch (block.kind()) {
        case Block::Kind::Plain:
            return out.put(render_latex_paragraph(block.as<Block::Plain>().content, state));
        case Block::Kind::Paragraph:
            return out.put(render_latex_paragraph(block.as<Block::Paragraph>().content, state));
        case Block::Kind::LineBlock:
            return write_line_block(out, block.as<Block::LineBlock>(), state);
        case Block::Kind::CodeBlock:
            return write_code_block(out, block.as<Block::CodeBlock>(), state);
        case Block::Kind::Raw: {
            const auto& raw = block.as<Block::Raw>();
            // Raw text for another format writes nothing, which makes the block list take back the
            // separator it had put in front.
            if (!is_latex_raw_format(raw.format.view())) return;
            std::string_view text = raw.text.view();
            // One closing line feed is dropped because the caller supplies the separators; kept,
            // it would widen the gap to the next block. "a\n\n" still keeps one of its two.
            if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
            return out.put(text);
        }
        case Block::Kind::BlockQuote:
            out.put("\\begin{quote}\n");
            write_latex_blocks(out, block.as<Block::BlockQuote>().blocks, state);
            return out.put("\n\\end{quote}");
        case Block::Kind::OrderedList:
            return write_latex_ordered_list(out, block.as<Block::OrderedList>(), state);
        case Block::Kind::BulletList:
            return write_latex_bullet_list(out, block.as<Block::BulletList>(), state);
        case Block::Kind::DefinitionList:
            return write_latex_definition_list(out, block.as<Block::DefinitionList>(), state);
        case Block::Kind::Header:
            return write_latex_heading(out, block.as<Block::Header>(), state);
        case Block::Kind::HorizontalRule:
            return out.put("\\begin{center}\\rule{0.5\\linewidth}{0.5pt}\\end{center}");
        case Block::Kind::Table:
            return out.put(render_latex_table(*block.as<Block::Table>().table, state));
        case Block::Kind::Figure:
            return write_figure(out, block.as<Block::Figure>(), state);
        case Block::Kind::Div: {
            const auto& div = block.as<Block::Div>();
            // The label comes before the contents, so a division with an identifier produces
            // output, and counts as a written block, even when it has no blocks.
            if (!div.attr->identifier.empty()) {
                out.put(latex_phantom_label(div.attr->identifier.view()));
                out.put("\n");
            }
            return write_latex_blocks(out, div.blocks, state);
        }
    }
}

}  // namespace

// --- Block lists ---

void write_latex_blocks(LatexSink& out, std::span<const Block> blocks, const LatexRenderState& state) {
    // Whether a block writes anything is known only afterwards, so the blank line goes out ahead
    // of it and is taken back if nothing followed. A paragraph, a raw block of another format and
    // a second paragraph are thus separated by one blank line, not two, and a list whose blocks
    // all write nothing adds nothing.
    const bool rendered = with_latex_nesting(state, [&] {
        bool wrote = false;
        for (const Block& block : blocks) {
            const LatexSink::Mark before = out.mark();
            if (wrote) out.put("\n\n");
            // The size is taken after the separator, so the test below sees only what the block
            // itself wrote.
            const std::size_t start = out.size();
            write_block_now(out, block, state);
            if (out.size() == start) {
                out.rewind(before);
            } else {
                wrote = true;
            }
        }
    });
    // When with_latex_nesting reports that the blocks were not rendered, their text is written
    // flat and escaped: the structure is lost, the words stay, and the recursion ends here.
    if (!rendered) out.put(escape_latex_text(flat_blocks_text(blocks), false, state.smart));
}

void write_latex_block(LatexSink& out, const Block& block, const LatexRenderState& state) {
    // Counts a level as write_latex_blocks does, but needs no mark or rewind, since a single block
    // has no separator.
    const bool rendered = with_latex_nesting(state, [&] { write_block_now(out, block, state); });
    if (!rendered) out.put(escape_latex_text(flat_blocks_text(std::span<const Block>(&block, 1)), false, state.smart));
}

std::string render_latex_blocks(const Blocks& blocks, const LatexRenderState& state) {
    std::string text;
    LatexSink out(text);
    // The text is built in a sink of its own, so it starts at indentation zero whatever sink the
    // caller is writing to. with_counter makes sure the state has a nesting counter before any
    // block is written.
    with_counter(state, [&](const LatexRenderState& s) { write_latex_blocks(out, blocks, s); });
    return text;
}

std::string render_latex_block(const Block& block, const LatexRenderState& state) {
    std::string text;
    LatexSink out(text);
    with_counter(state, [&](const LatexRenderState& s) { write_latex_block(out, block, s); });
    return text;
}

std::string fill_latex_pieces(std::span<const FillPiece> pieces, const LatexRenderState& state) {
    return fill_to_string(pieces, state.columns, state.wrap);
}

std::string render_latex_paragraph(const Inlines& inlines, const LatexRenderState& state) {
    // Lines are filled into a string before they reach a sink, so the width comes from
    // state.columns alone and the sink's indentation is not taken into account. That is why list
    // items pass on a narrowed state.
    FillPieces pieces;
    render_latex_inlines(inlines, pieces, state, {});
    return fill_latex_pieces(pieces, state);
}

std::string join_pieces_unwrapped(std::span<const FillPiece> pieces) {
    std::string out;
    // Soft breaks become spaces, so no line feed is added except for a hard line break.
    for (const FillPiece& piece : pieces) {
        switch (piece.kind()) {
            case FillPiece::Kind::Word: out += piece.text(); break;
            case FillPiece::Kind::Space:
            case FillPiece::Kind::SoftBreak: out.push_back(' '); break;
            case FillPiece::Kind::LineBreak: out.push_back('\n'); break;
        }
    }
    return out;
}

// --- Headings ---

bool contains_note_image_or_anchor(const Inline& inline_) {
    // A work list: the content may nest to any depth.
    std::vector<const Inline*> work{&inline_};
    // Stops at the first hit. Kinds that break out of the switch have their children queued; an
    // image or note counts wherever it sits, for example inside emphasis inside a link.
    while (!work.empty()) {
        const Inline& current = *work.back();
        work.pop_back();
        switch (current.kind()) {
            case Inline::Kind::Image:
            case Inline::Kind::Note:
                return true;
            case Inline::Kind::Span:
                // A span without an identifier is no hit itself, but its content is still
                // searched.
                if (!current.as<Inline::Span>().attr->identifier.empty()) return true;
                break;
            // A link's identifier is an anchor as well; outside the heading it would be a \label,
            // which breaks the short title when it is written to the contents.
            case Inline::Kind::Link:
                if (!current.as<Inline::Link>().attr->identifier.empty()) return true;
                break;
            case Inline::Kind::Emphasis: case Inline::Kind::Underline: case Inline::Kind::Strong:
            case Inline::Kind::Strikeout: case Inline::Kind::Superscript: case Inline::Kind::Subscript:
            case Inline::Kind::SmallCaps: case Inline::Kind::Quoted:
            case Inline::Kind::Citations:
                break;
            default:
                // The kinds not listed above are passed over without a look at any content.
                continue;
        }
        if (const Inlines* content = current.content())
            for (const Inline& child : *content) work.push_back(&child);
    }
    return false;
}

void write_latex_heading(LatexSink& out, const Block::Header& header, const LatexRenderState& state) {
    static constexpr std::string_view kCommands[] = {"section", "subsection", "subsubsection", "paragraph",
                                                     "subparagraph"};
    // LaTeX headings exist here for levels 1 to 5; other levels become an ordinary paragraph. The
    // test also keeps `level - 1` within the table below.
    if (header.level < 1 || header.level > 5) return out.put(render_latex_paragraph(header.content, state));
    const std::string_view command = kCommands[header.level - 1];
    const bool unnumbered = std::any_of(header.attr->classes.begin(), header.attr->classes.end(),
                                        [](const SmallString& c) { return c.view() == "unnumbered"; });
    FillPieces title;
    render_latex_inlines(header.content, title, state, {.in_heading = true});

    FillPieces pieces;
    std::string opening = "\\";
    opening += command;
    if (unnumbered) opening.push_back('*');
    pieces.push_back(FillPiece::word(std::move(opening)));

    Inlines kept;
    // Whole top-level inlines are kept or dropped: emphasis that contains a note goes with all its
    // words.
    for (const Inline& inline_ : header.content)
        if (!contains_note_image_or_anchor(inline_)) kept.push_back(inline_);
    // The optional short title is what LaTeX uses for the contents and running heads, where a note
    // or anchor must not be repeated. It is written only if something was dropped and something is
    // left: "Intro" followed by a note gives "\section[Intro]{...}", while a heading made of an
    // image alone gets no brackets, as empty ones would blank its contents entry.
    if (!kept.empty() && kept.size() < header.content.size()) {
        FillPieces short_pieces;
        render_latex_inlines(kept, short_pieces, state, {});
        pieces.push_back(FillPiece::word("[" + join_pieces_unwrapped(short_pieces) + "]"));
    }
    pieces.push_back(FillPiece::fixed_word("{"));
    // PDF bookmarks hold plain strings only, so a heading with anything beyond text and spaces
    // goes through hyperref's \texorpdfstring, which takes the typeset title first and the plain
    // text second.
    const bool simple = std::all_of(header.content.begin(), header.content.end(), [](const Inline& i) {
        return i.is<Inline::Text>() || i.is<Inline::Space>() || i.is<Inline::SoftBreak>();
    });
    if (simple) {
        // The pieces are copied, not moved, because an unnumbered heading needs the title again
        // for its contents entry.
        pieces.insert(pieces.end(), title.begin(), title.end());
    } else {
        pieces.push_back(FillPiece::fixed_word("\\texorpdfstring{"));
        pieces.insert(pieces.end(), title.begin(), title.end());
        std::string plain = "}{";
        append_latex_text(plain, stringify_inlines(header.content).view(), false, state.smart);
        plain.push_back('}');
        pieces.push_back(FillPiece::word(std::move(plain)));
    }
    pieces.push_back(FillPiece::fixed_word("}"));
    if (!header.attr->identifier.empty())
        pieces.push_back(FillPiece::word("\\label{" + latex_label_text(header.attr->identifier.view()) + "}"));
    out.put(fill_latex_pieces(pieces, state));
    // LaTeX enters numbered headings in the contents by itself; the starred commands do not, so
    // for those the entry is written by hand below.
    if (!unnumbered) return;

    FillPieces toc;
    toc.push_back(FillPiece::word("\\addcontentsline{toc}{" + std::string(command) + "}{"));
    // This is the last use of `title`, so its pieces can be moved out; code added after this point
    // must not read them.
    toc.insert(toc.end(), std::make_move_iterator(title.begin()), std::make_move_iterator(title.end()));
    toc.push_back(FillPiece::fixed_word("}"));
    out.put("\n");
    out.put(fill_latex_pieces(toc, state));
}

// --- Lists ---

namespace {

// An item is tight if it is empty or opens with a plain block. One item that opens with a
// paragraph makes the whole list loose, and a list without items counts as tight.
bool starts_tight(const Blocks& blocks) { return blocks.empty() || blocks.front().is<Block::Plain>(); }

bool items_tight(const std::vector<Blocks>& items) { return std::all_of(items.begin(), items.end(), starts_tight); }

void write_items(LatexSink& out, const std::vector<Blocks>& items, const LatexRenderState& state) {
    for (const Blocks& item : items) {
        // The line feed goes in front of each item because neither the list's opening line nor an
        // item ends with one.
        out.put("\n");
        write_latex_list_item(out, item, state);
    }
}

}  // namespace

void write_latex_list_item(LatexSink& out, const Blocks& blocks, const LatexRenderState& state) {
    out.put("\\item");
    // The mark sits right after "\item", so an item without output loses its line feed as well and
    // stays a bare "\item".
    const LatexSink::Mark before = out.mark();
    out.put("\n");
    const std::size_t start = out.size();
    // Raised only after "\item" is out, so the command stays at the outer indentation and the
    // content moves in. The steps add up: with an item_indent of 2, content two lists deep starts
    // at column 4. The same amount must come off again afterwards.
    out.indent += state.item_indent;
    write_latex_blocks(out, blocks, state.narrowed());
    out.indent -= state.item_indent;
    if (out.size() == start) out.rewind(before);
}

void write_latex_bullet_list(LatexSink& out, const Block::BulletList& list, const LatexRenderState& state) {
    out.put("\\begin{itemize}");
    // \tightlist is not a command of LaTeX itself, so the preamble of the finished document has to
    // define it.
    if (items_tight(list.items)) out.put("\n\\tightlist");
    write_items(out, list.items, state);
    out.put("\n\\end{itemize}");
}

void write_latex_ordered_list(LatexSink& out, const Block::OrderedList& list, const LatexRenderState& state) {
    static constexpr std::string_view kCounters[] = {"enumi", "enumii", "enumiii", "enumiv"};
    // LaTeX has four enumerate counters. Depth 0 uses enumi and depth 3 enumiv; deeper lists are
    // held at enumiv, which also keeps the index inside the table.
    const std::string_view counter = kCounters[std::min<std::uint64_t>(state.list_depth, 3)];
    const ListAttributes& attributes = list.list_attributes;
    out.put("\\begin{enumerate}");
    // With both attributes at their defaults nothing is written and LaTeX's own labels apply. If
    // only one is set, the other falls back to arabic digits or a period. Lower roman with a
    // closing parenthesis at depth 1 gives "\def\labelenumii{\roman{enumii})}".
    if (attributes.style != ListNumberStyle::Default || attributes.delimiter != ListNumberDelimiter::Default) {
        std::string_view macro = "arabic";
        switch (attributes.style) {
            case ListNumberStyle::Default:
            case ListNumberStyle::Example:
            case ListNumberStyle::Decimal: macro = "arabic"; break;
            case ListNumberStyle::LowerRoman: macro = "roman"; break;
            case ListNumberStyle::UpperRoman: macro = "Roman"; break;
            case ListNumberStyle::LowerAlpha: macro = "alph"; break;
            case ListNumberStyle::UpperAlpha: macro = "Alph"; break;
        }
        std::string number = "\\";
        number += macro;
        number += "{";
        number += counter;
        number += "}";
        std::string line = "\n\\def\\label";
        line += counter;
        line += "{";
        switch (attributes.delimiter) {
            case ListNumberDelimiter::Default:
            case ListNumberDelimiter::Period: line += number + "."; break;
            case ListNumberDelimiter::CloseParen: line += number + ")"; break;
            case ListNumberDelimiter::EnclosingParens: line += "(" + number + ")"; break;
        }
        line += "}";
        out.put(line);
    }
    // \item steps the counter before printing it, so the counter is set to one less than the first
    // number: a list starting at 5 writes "\setcounter{enumi}{4}". A start of 1 is what LaTeX does
    // anyway.
    if (attributes.start != 1) {
        std::string line = "\n\\setcounter{";
        line += counter;
        line += "}{";
        const std::int64_t start = attributes.start;
        // The subtraction is done in 64 bits, and the smallest 32-bit value is written unchanged,
        // so the result never drops below the 32-bit range.
        append_decimal(line, start == std::numeric_limits<std::int32_t>::min() ? start : start - 1);
        line += "}";
        out.put(line);
    }
    if (items_tight(list.items)) out.put("\n\\tightlist");
    LatexRenderState inner = state;
    // Only the items see the greater depth, so they pick the next counter. Bullet lists pass the
    // state on without raising it, matching LaTeX, which numbers enumerate levels apart from
    // itemize levels.
    inner.list_depth = state.list_depth + 1;
    write_items(out, list.items, inner);
    out.put("\n\\end{enumerate}");
}

namespace {

// Whether LaTeX text has a "]" outside every group, where it would end an optional argument.
bool has_bracket_outside_braces(std::string_view text) {
    // Follows the brace depth through the text: "a]" has such a bracket, "{a]}" has none, and a
    // bracket right after a backslash is skipped with it.
    std::size_t depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        switch (text[i]) {
            case '\\': ++i; break;  // an escaped character is text
            case '{': ++depth; break;
            // A closing brace without an opening one leaves the depth at 0; the unsigned value
            // would otherwise wrap round and hide every later bracket.
            case '}': depth -= depth > 0 ? 1 : 0; break;
            case ']':
                if (depth == 0) return true;
                break;
            default: break;
        }
    }
    return false;
}

}  // namespace

void write_latex_definition_list(LatexSink& out, const Block::DefinitionList& list, const LatexRenderState& state) {
    // One loose definition anywhere makes the whole list loose; a term without definitions does
    // not.
    const bool tight = std::all_of(list.items.begin(), list.items.end(),
                                   [](const DefinitionItem& item) { return items_tight(item.definitions); });
    out.put("\\begin{description}");
    if (tight) out.put("\n\\tightlist");
    for (const DefinitionItem& item : list.items) {
        // The optional argument ends at the first "]" outside braces: a term holding one (a
        // cross-reference's label) goes inside braces.
        const std::string term = render_latex_paragraph(item.term, state);
        const bool braced = has_bracket_outside_braces(term);
        out.put(braced ? "\n\\item[{" : "\n\\item[");
        out.put(term);
        out.put(braced ? "}]" : "]");
        bool any = false;
        for (const Blocks& definition : item.definitions) {
            const LatexSink::Mark before = out.mark();
            // The first definition that writes something follows its term after one line feed,
            // later ones after a blank line. `any` changes only on real output, so an empty first
            // definition does not leave a gap before the second.
            out.put(any ? "\n\n" : "\n");
            const std::size_t start = out.size();
            write_latex_blocks(out, definition, state);
            if (out.size() == start) {
                out.rewind(before);
            } else {
                any = true;
            }
        }
    }
    out.put("\n\\end{description}");
}

}  // namespace varne
