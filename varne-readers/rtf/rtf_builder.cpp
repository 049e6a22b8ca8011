/*
 * Collects characters, spaces, inlines and the ends of paragraphs, cells and rows, and turns them
 * into document blocks. Text gathers in a run, runs become pieces in the innermost open frame, and
 * the end of a paragraph turns the pieces into inlines and then into one block. That block goes to
 * the open table cell, to the waiting list paragraphs or to the finished blocks. Lists and tables
 * are built late, when other material follows, so the waiting one must be written out first to
 * keep the document's order. The final call closes whatever is still open.
 */
#include "varne-readers/rtf/rtf_builder.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>

#include "varne-core/unicode.h"
#include "varne-core/work_meter.h"
#include "varne-readers/rtf/rtf_limits.h"

namespace varne {

// Compares just the properties that become an inline around the text. Monospace is left out
// because it turns text into code instead of wrapping it.
bool same_wrappers(const CharFormat& a, const CharFormat& b) noexcept {
    return a.bold == b.bold && a.italic == b.italic && a.underline == b.underline && a.strikeout == b.strikeout &&
           a.superscript == b.superscript && a.subscript == b.subscript && a.small_caps == b.small_caps;
}

namespace {

// Tells whether text can join the current run. Hidden text never enters a run and capitals are
// applied as characters are added, so neither needs comparing.
bool same_run(const CharFormat& a, const CharFormat& b) noexcept {
    return same_wrappers(a, b) && a.monospace == b.monospace;
}

bool has_wrapper(const CharFormat& f) noexcept {
    return f.bold || f.italic || f.underline || f.strikeout || f.superscript || f.subscript || f.small_caps;
}

// The bottom frame holds the paragraph itself and those above it are open bookmarks. It is created
// on demand, so callers can rely on there being one.
SpanFrame& top_frame(RtfBuilder& b) {
    if (b.frames.empty()) b.frames.emplace_back();
    return b.frames.back();
}

// Does not flush the text run, so a caller must do that first or the new piece would come before
// text that was written earlier.
void add_piece(RtfBuilder& b, RtfPiece::Kind kind, const CharFormat& format) {
    RtfPiece piece;
    piece.kind = kind;
    piece.format = format;
    top_frame(b).pieces.push_back(std::move(piece));
}

bool is_text_like(const RtfPiece& p) noexcept {
    return p.kind == RtfPiece::Kind::Text || p.kind == RtfPiece::Kind::Space || p.kind == RtfPiece::Kind::LineBreak;
}

Inline wrap(RtfFormatKind kind, Inlines content) {
    switch (kind) {
    case RtfFormatKind::Bold: return Inline::Strong{std::move(content)};
    case RtfFormatKind::Italic: return Inline::Emphasis{std::move(content)};
    case RtfFormatKind::Strikeout: return Inline::Strikeout{std::move(content)};
    case RtfFormatKind::Subscript: return Inline::Subscript{std::move(content)};
    case RtfFormatKind::Superscript: return Inline::Superscript{std::move(content)};
    case RtfFormatKind::SmallCaps: return Inline::SmallCaps{std::move(content)};
    // Underline leaves the switch so that the function ends in a return whatever the value.
    case RtfFormatKind::Underline: break;
    }
    return Inline::Underline{std::move(content)};
}

// The wrapping kinds a format asks for, outermost first; returns their number.
std::size_t wrapper_kinds(const CharFormat& f, RtfFormatKind (&kinds)[7]) noexcept {
    // There are seven flags and seven places in the array, so n cannot run past its end.
    std::size_t n = 0;
    if (f.bold) kinds[n++] = RtfFormatKind::Bold;
    if (f.italic) kinds[n++] = RtfFormatKind::Italic;
    if (f.strikeout) kinds[n++] = RtfFormatKind::Strikeout;
    if (f.subscript) kinds[n++] = RtfFormatKind::Subscript;
    if (f.superscript) kinds[n++] = RtfFormatKind::Superscript;
    if (f.small_caps) kinds[n++] = RtfFormatKind::SmallCaps;
    if (f.underline) kinds[n++] = RtfFormatKind::Underline;
    return n;
}

// Moves the content out, so the piece is used up. A piece of kind Inline must have its
// inline_value set.
Inline piece_inline(RtfPiece& p) {
    switch (p.kind) {
    case RtfPiece::Kind::Text: return Inline::Text{std::move(p.text)};
    case RtfPiece::Kind::Space: return Inline::Space{};
    case RtfPiece::Kind::LineBreak: return Inline::LineBreak{};
    case RtfPiece::Kind::Inline: break;
    case RtfPiece::Kind::Inlines: return Inline::Span{Box<Attr>(), std::move(p.inlines)};  // not reached
    }
    return std::move(*p.inline_value);
}

// Wraps the given blocks in a cell with default spans; the cell is empty only when `blocks` is.
Cell empty_cell(Blocks blocks) {
    Cell cell;
    cell.blocks = std::move(blocks);
    return cell;
}

// A table begins: list paragraphs still waiting come out before it.
void start_table_content(RtfBuilder& b) {
    if (!b.list_paragraphs.empty()) flush_list_paragraphs(b);
}

// Adds a cell even when no blocks were collected, because an empty cell still takes up a column.
void close_cell_blocks(RtfBuilder& b) {
    start_table_content(b);
    b.cells.push_back(empty_cell(std::move(b.cell_blocks)));
    b.cell_blocks = Blocks{};
}

// The head grows only while every row before this one was a header row as well. With marks on rows
// 0, 1 and 3, head_rows stops at 2, and row 3 stays in the body.
void close_row(RtfBuilder& b) {
    // Rows marked as header rows at the top of the table make its head.
    if (b.row_header && b.head_rows == b.rows.size()) ++b.head_rows;
    b.max_columns = std::max(b.max_columns, b.cells.size());
    Row row;
    row.cells = std::move(b.cells);
    b.cells.clear();
    b.rows.push_back(std::move(row));
}

// Header content loses a wrapper that holds all of it.
Inlines unwrap_heading(Inlines content) {
    // Repeats for nested wrappers, so text that is both strong and emphasised loses both. It stops
    // at the first level with several inlines or with some other kind of inline.
    while (content.size() == 1) {
        Inlines* inner = nullptr;
        if (auto* e = content[0].get_if<Inline::Emphasis>()) inner = &e->content;
        else if (auto* s = content[0].get_if<Inline::Strong>()) inner = &s->content;
        if (inner == nullptr) break;
        // The inner content lives inside `content`, so it is moved to a separate variable before
        // the assignment destroys the inline that holds it.
        Inlines taken = std::move(*inner);
        content = std::move(taken);
    }
    return content;
}

// The open list item whose text a paragraph outside any list continues: the innermost one whose
// text starts at the paragraph's left indent, or whole quote steps left of it (a block quote in
// the item). A paragraph indented otherwise (or not at all) ends the lists.
const OpenListItem* continued_item(const RtfBuilder& b) {
    if (b.list_paragraphs.empty() || b.left_indent <= 0) return nullptr;
    // The search runs from the innermost item outwards. With items at 360 and 720 open, a
    // paragraph at 720 continues the inner one; at 360 it lies left of the inner one and continues
    // the outer.
    for (auto it = b.open_items.rbegin(); it != b.open_items.rend(); ++it) {
        // Computed in 64 bits, since the difference of two 32-bit indents may not fit into 32.
        const std::int64_t beyond = std::int64_t{b.left_indent} - it->left_indent;
        if (beyond >= 0 && beyond % kRtfQuoteIndent == 0) return &*it;
    }
    return nullptr;
}

// The items nested in `item` are over: text that continues an item comes after its nested lists.
void close_items_inside(RtfBuilder& b, const OpenListItem* item) {
    while (!b.open_items.empty() && &b.open_items.back() != item) b.open_items.pop_back();
}

// The block inside as many block quotes as whole quote steps `indent` holds (capped).
Block quoted(Block block, std::int64_t indent) {
    // The division drops a partial step, so an indent of two and a half steps gives two quotes. A
    // negative indent or one below a whole step leaves the block as it is.
    const std::int64_t depth = std::min<std::int64_t>(indent / kRtfQuoteIndent, kRtfMaxQuoteDepth);
    for (std::int64_t i = 0; i < depth; ++i) {
        Blocks inner;
        inner.push_back(std::move(block));
        block = Block::BlockQuote{std::move(inner)};
    }
    return block;
}

// A finished list and the number of paragraphs it took, nested lists included, by which the caller
// moves on.
struct BuiltList {
    Block block;
    std::size_t consumed;
};

// Builds one list from the paragraphs starting at `from`, whose id, level, start number and style
// hold for the whole list. Paragraphs with the levels 0, 1, 1, 0 give a list of two items, the
// first with a nested list of two, and 4 paragraphs consumed.
BuiltList build_list_block(std::vector<ListParagraph>& paragraphs, std::size_t from, std::int32_t depth) {
    const std::int32_t id = paragraphs[from].list_id;
    const std::int32_t level = paragraphs[from].list_level;
    const std::int32_t start = paragraphs[from].start;
    const std::optional<ListNumberStyle> style = paragraphs[from].style;
    std::vector<Blocks> items;
    std::size_t i = from;
    while (i < paragraphs.size() && paragraphs[i].list_id == id && paragraphs[i].list_level == level) {
        count_work(1);
        // A continuation joins the item before it. With no item yet, it has to open one, as the
        // next line needs an item to append to.
        if (!paragraphs[i].continuation || items.empty()) items.emplace_back();
        append_merging_quotes(items.back(), std::move(paragraphs[i].block));
        ++i;
        // A deeper paragraph starts a list inside the current item. Past the depth limit there is
        // no further recursion, so the lists end here and the caller at the outermost level begins
        // a new one with that paragraph.
        if (i < paragraphs.size() && depth <= kRtfMaxListDepth && paragraphs[i].list_level > level) {
            // The nested list is quoted by how much its first paragraph is indented beyond the
            // first of this list, since this list's own quotes are put around it by the caller.
            const std::int64_t beyond = paragraphs[i].quote_indent - paragraphs[from].quote_indent;
            BuiltList nested = build_list_block(paragraphs, i, depth + 1);
            append_merging_quotes(items.back(), quoted(std::move(nested.block), beyond));
            i += nested.consumed;
        }
    }
    const std::size_t consumed = i - from;
    // A level without a number style is a bullet list.
    if (!style) return {Block::BulletList{std::move(items)}, consumed};
    return {Block::OrderedList{ListAttributes{start, *style, ListNumberDelimiter::Period}, std::move(items)}, consumed};
}

}  // namespace

// The builder keeps a pointer to the allowance, which must therefore outlive it.
RtfBuilder new_rtf_builder(TablePaddingAllowance& table_padding) {
    RtfBuilder b;
    b.table_padding = &table_padding;
    b.frames.emplace_back();
    return b;
}

// --- Adding material ---

void push_rtf_char(RtfBuilder& b, char32_t c, const CharFormat& format) {
    if (format.hidden) return;
    // The waiting space comes before this character. Text is empty while a space waits, because
    // note_space flushes the run first, so the order of the pieces is right.
    emit_pending_space(b);
    // A run has one format. It is closed when the format changes, and the next line lets the first
    // character of a new run set it.
    if (!b.text.empty() && !same_run(format, b.run_format)) flush_text_run(b);
    if (b.text.empty()) b.run_format = format;
    // A NUL would end the text in the formats that cannot hold one.
    if (c == 0) c = unicode::kReplacementCharacter;
    if (format.all_caps) unicode::append_uppercase(b.text, c);
    else unicode::append_utf8(b.text, c);
    b.paragraph_has_content = true;
}

void push_rtf_text(RtfBuilder& b, std::string_view text, const CharFormat& format) {
    if (format.hidden || text.empty()) return;
    // Capitals and NUL characters need the handling of push_rtf_char, so such text goes there one
    // character at a time. Other text is appended in one piece by the same steps.
    if (format.all_caps || text.find('\0') != std::string_view::npos) {
        for (std::size_t i = 0; i < text.size();) {
            const unicode::Decoded d = unicode::decode_utf8(text, i);
            push_rtf_char(b, d.code_point, format);
            i += d.length;
        }
        return;
    }
    emit_pending_space(b);
    if (!b.text.empty() && !same_run(format, b.run_format)) flush_text_run(b);
    if (b.text.empty()) b.run_format = format;
    b.text.append(text);
    b.paragraph_has_content = true;
}

void note_space(RtfBuilder& b, const CharFormat& format) {
    // In monospace text every space counts: it is code, and its indentation is content.
    if (format.monospace) {
        push_rtf_char(b, ' ', format);
        return;
    }
    // The run is closed now so that its text lands before the space, which is not added until
    // something follows it.
    flush_text_run(b);
    // Several spaces in a row become one, in the format of the first.
    if (b.pending_space) return;
    b.pending_space = true;
    b.space_format = format;
}

void push_line_break(RtfBuilder& b, const CharFormat& format) {
    // Flushing before the waiting space is added keeps the order of text, space and break.
    flush_text_run(b);
    emit_pending_space(b);
    add_piece(b, RtfPiece::Kind::LineBreak, format);
    b.paragraph_has_content = true;
}

void push_inline(RtfBuilder& b, Inline inline_value, const CharFormat& format) {
    count_work(1);
    if (format.hidden) return;
    flush_text_run(b);
    emit_pending_space(b);
    RtfPiece piece;
    piece.kind = RtfPiece::Kind::Inline;
    piece.format = format;
    piece.inline_value.emplace(std::move(inline_value));
    top_frame(b).pieces.push_back(std::move(piece));
    b.paragraph_has_content = true;
}

// Adds a finished sequence as one piece, which pieces_to_inlines later spreads out. An empty
// sequence changes nothing, and a waiting space goes on waiting.
void push_inlines(RtfBuilder& b, Inlines values, const CharFormat& format) {
    if (values.empty()) return;
    flush_text_run(b);
    emit_pending_space(b);
    RtfPiece piece;
    piece.kind = RtfPiece::Kind::Inlines;
    piece.format = format;
    piece.format.monospace = false;
    piece.inlines = std::move(values);
    top_frame(b).pieces.push_back(std::move(piece));
    b.paragraph_has_content = true;
}

void emit_pending_space(RtfBuilder& b) {
    if (!b.pending_space) return;
    b.pending_space = false;
    // Spaces before the first content of a paragraph are dropped here.
    if (!b.paragraph_has_content) return;
    add_piece(b, RtfPiece::Kind::Space, b.space_format);
}

// Closes the current run as a Text piece in the innermost frame. Text belongs to the frame that is
// open at the flush, so it has to be flushed before a frame is opened or closed if it is to stay
// outside or inside.
void flush_text_run(RtfBuilder& b) {
    if (b.text.empty()) return;
    RtfPiece piece;
    piece.kind = RtfPiece::Kind::Text;
    piece.format = b.run_format;
    piece.text = std::move(b.text);
    b.text = SmallString{};
    top_frame(b).pieces.push_back(std::move(piece));
}

void open_span_frame(RtfBuilder& b, SmallString identifier) {
    if (b.frames.empty()) b.frames.emplace_back();
    // The bottom frame is counted in the size, so this allows exactly kRtfMaxOpenBookmarks open
    // bookmarks. Further ones are only counted, and their text stays in the frame already open.
    if (b.frames.size() > kRtfMaxOpenBookmarks) {
        ++b.unopened_bookmarks;
        return;
    }
    SpanFrame frame;
    frame.identifier = std::move(identifier);
    b.frames.push_back(std::move(frame));
}

// The frame must already have been taken off the stack, as the span goes into the frame that is
// then on top. A bookmark without content adds nothing and returns false. The new piece has no
// format of its own, because the wrappers are already inside the span.
bool close_span_frame(RtfBuilder& b, SpanFrame frame) {
    Inlines content = pieces_to_inlines(std::move(frame.pieces));
    if (content.empty()) return false;
    Attr attr;
    if (frame.identifier) attr.identifier = std::move(*frame.identifier);
    RtfPiece piece;
    piece.kind = RtfPiece::Kind::Inline;
    piece.inline_value.emplace(Inline::Span{Box<Attr>(std::move(attr)), std::move(content)});
    top_frame(b).pieces.push_back(std::move(piece));
    return true;
}

// --- Conversions ---

RtfPieces take_paragraph_pieces(RtfBuilder& b) {
    // The last text has to reach the innermost frame before the frames are closed.
    flush_text_run(b);
    // A space still waiting at the end of the paragraph is dropped.
    b.pending_space = false;
    top_frame(b);
    // Bookmarks still open end with the paragraph. They close from the inside out, each into the
    // one around it, until the bottom frame holds everything.
    while (b.frames.size() > 1) {
        SpanFrame frame = std::move(b.frames.back());
        b.frames.pop_back();
        close_span_frame(b, std::move(frame));
    }
    b.unopened_bookmarks = 0;
    b.paragraph_has_content = false;
    RtfPieces pieces = std::move(b.frames.front().pieces);
    b.frames.front().pieces.clear();
    return pieces;
}

// Joins the pieces of a run into one Code inline, with spaces and line breaks as characters. The
// format of the first piece serves for the result, so the caller must not mix wrappers within a
// run.
void flush_rtf_code_run(RtfPieces& run, RtfPieces& pieces) {
    if (run.empty()) return;
    SmallString code;
    for (RtfPiece& p : run) {
        switch (p.kind) {
        case RtfPiece::Kind::Text: code.append(p.text.view()); break;
        case RtfPiece::Kind::Space: code.push_back(' '); break;
        case RtfPiece::Kind::LineBreak: code.push_back('\n'); break;
        // The caller puts only text, spaces and line breaks into a run.
        case RtfPiece::Kind::Inline:
        case RtfPiece::Kind::Inlines: break;
        }
    }
    RtfPiece piece;
    piece.kind = RtfPiece::Kind::Inline;
    piece.format = run.front().format;
    piece.format.monospace = false;
    piece.inline_value.emplace(Inline::Code{Box<Attr>(), std::move(code)});
    pieces.push_back(std::move(piece));
    run.clear();
}

// Closes frames from the innermost outwards until `depth` are left. Each wrapped result goes into
// the frame around it, or into the output when none is left.
void close_rtf_format_frames(std::vector<RtfFormatFrame>& frames, Inlines& output, std::size_t depth) {
    while (frames.size() > depth) {
        RtfFormatFrame frame = std::move(frames.back());
        frames.pop_back();
        Inline wrapped = wrap(frame.kind, std::move(frame.content));
        if (frames.empty()) output.push_back(std::move(wrapped));
        else frames.back().content.push_back(std::move(wrapped));
    }
}

Inlines pieces_to_inlines(RtfPieces pieces) {
    count_work(pieces.size());
    // A run handed over whole and alone is the result as it stands.
    if (pieces.size() == 1 && pieces.front().kind == RtfPiece::Kind::Inlines && !has_wrapper(pieces.front().format))
        return std::move(pieces.front().inlines);
    // Monospace runs become code.
    RtfPieces collected;
    collected.reserve(pieces.size());
    RtfPieces run;
    for (RtfPiece& p : pieces) {
        if (is_text_like(p) && p.format.monospace) {
            // A change of wrappers ends the run, since a single Code inline can stand under only
            // one set of them.
            if (!run.empty() && !same_wrappers(run.front().format, p.format)) flush_rtf_code_run(run, collected);
            run.push_back(std::move(p));
            continue;
        }
        flush_rtf_code_run(run, collected);
        collected.push_back(std::move(p));
    }
    flush_rtf_code_run(run, collected);

    // Formatting wrappers: the ones still open that the piece keeps stay outermost, in the order
    // they were opened (a bold word in italic text stays inside the one emphasis); new ones nest
    // inside them in their fixed order.
    Inlines result;
    std::vector<RtfFormatFrame> frames;
    for (RtfPiece& p : collected) {
        RtfFormatKind fixed[7];
        const std::size_t n = wrapper_kinds(p.format, fixed);
        const auto wanted = [&](RtfFormatKind k) { return std::find(fixed, fixed + n, k) != fixed + n; };
        // Counts the open wrappers, from the outside in, that this piece also wants. For italic
        // "a", bold italic "b" and italic "c", the emphasis is shared throughout; "b" opens a
        // strong inside it and "c" closes just that.
        std::size_t shared = 0;
        while (shared < frames.size() && wanted(frames[shared].kind)) ++shared;
        RtfFormatKind kinds[7];
        for (std::size_t k = 0; k < shared; ++k) kinds[k] = frames[k].kind;
        std::size_t next = shared;
        for (std::size_t k = 0; k < n; ++k) {
            // The wanted kinds that are not open yet follow the shared ones, so `kinds` ends up
            // with n entries and none twice.
            if (std::find(kinds, kinds + shared, fixed[k]) == kinds + shared) kinds[next++] = fixed[k];
        }
        close_rtf_format_frames(frames, result, shared);
        for (std::size_t k = shared; k < n; ++k) frames.push_back(RtfFormatFrame{kinds[k], Inlines{}});
        // The inlines are added one by one at this level, so no extra span appears around them.
        if (p.kind == RtfPiece::Kind::Inlines) {
            Inlines& to = frames.empty() ? result : frames.back().content;
            count_work(p.inlines.size());
            for (Inline& i : p.inlines) to.push_back(std::move(i));
            continue;
        }
        Inline value = piece_inline(p);
        if (frames.empty()) result.push_back(std::move(value));
        else frames.back().content.push_back(std::move(value));
    }
    close_rtf_format_frames(frames, result, 0);
    return result;
}

// --- Ending structures ---

void append_merging_quotes(Blocks& blocks, Block block, std::int64_t levels) {
    // A quote that follows a quote is merged into it block by block, so that consecutive quoted
    // paragraphs share one quote. `levels` limits how many nested quotes are joined: with 1, a
    // double quote after a double quote shares the outer one and gets its own inner one.
    if (auto* quote = block.get_if<Block::BlockQuote>(); quote && !blocks.empty() && levels > 0) {
        if (auto* previous = blocks.back().get_if<Block::BlockQuote>()) {
            for (Block& inner : quote->blocks) append_merging_quotes(previous->blocks, std::move(inner), levels - 1);
            return;
        }
    }
    blocks.push_back(std::move(block));
}

// Turns the collected pieces into a header, a code block or a paragraph and hands it to the table
// cell, the list or the finished blocks, in that order of preference. A paragraph without content
// produces no block but can affect how the next quote or list goes on.
void end_paragraph(RtfBuilder& b, bool mark_in_code) {
    RtfPieces pieces = take_paragraph_pieces(b);
    // One line break at the very end has no line after it and is dropped; a paragraph of just that
    // break counts as empty.
    if (!pieces.empty() && pieces.back().kind == RtfPiece::Kind::LineBreak) pieces.pop_back();
    if (pieces.empty()) {
        if (!b.in_table && !b.in_list) {
            // Remembers how many quote levels may still be joined across this empty paragraph. At
            // the margin that is 0, so a quote that follows starts anew.
            b.quote_break = std::max(b.left_indent, 0) / kRtfQuoteIndent;
            // Empty paragraphs leave the lists as they are (word processors put them anywhere
            // for space), except one in the quote style, which our writer puts where a quote
            // starts after a list: it ends the items deeper than the one its indent continues
            // (all of them at the margin), so that the quote, indented like a nested item's text,
            // is not read as that item's.
            if (b.quote_style) close_items_inside(b, continued_item(b));
        }
        return;
    }
    // Read and cleared in one step, so an empty paragraph affects only the next one that has
    // content.
    const std::optional<std::int64_t> quote_break = std::exchange(b.quote_break, std::nullopt);

    std::optional<Block> block;
    if (b.outline_level) {
        // Outline levels count from 0 and header levels from 1, so 0 becomes 1. The largest value
        // is kept as it is because adding 1 would overflow, and negative levels end up as 1.
        const std::int32_t level = *b.outline_level == std::numeric_limits<std::int32_t>::max()
                                       ? *b.outline_level
                                       : std::max(*b.outline_level + 1, 1);
        block.emplace(Block::Header{level, Box<Attr>(), unwrap_heading(pieces_to_inlines(std::move(pieces)))});
    } else if (const bool one_line = std::none_of(pieces.begin(), pieces.end(), [](const RtfPiece& p) {
                   return p.kind == RtfPiece::Kind::LineBreak;
               });
               std::all_of(pieces.begin(), pieces.end(), [](const RtfPiece& p) {
                   return is_text_like(p) && p.format.monospace && !has_wrapper(p.format);
               }) &&
               // One line of code is code in the text when its paragraph mark is not in code, and
               // always in a table cell (cells hold no blocks).
               !(one_line && (b.in_table || !mark_in_code))) {
        SmallString code;
        for (const RtfPiece& p : pieces) {
            if (p.kind == RtfPiece::Kind::Text) code.append(p.text.view());
            else code.push_back(p.kind == RtfPiece::Kind::Space ? ' ' : '\n');
        }
        block.emplace(Block::CodeBlock{Box<Attr>(), std::move(code)});
    } else {
        block.emplace(Block::Paragraph{pieces_to_inlines(std::move(pieces))});
    }

    // This comes before the list test, so a list paragraph inside a cell becomes ordinary cell
    // content.
    if (b.in_table) {
        start_table_content(b);
        b.cell_blocks.push_back(std::move(*block));
    } else if (b.in_list) {
        // A table that is still being collected is written out before the list that follows it.
        // Together with start_table_content this means that lists and table content never wait at
        // the same time.
        finish_table(b);
        // Start 1 without a style is the fallback and makes a bullet list; the level's format
        // replaces it below if it names a style.
        ListParagraph lp{std::move(*block), b.list_id, b.list_level, 1, std::nullopt};
        if (b.list_levels && b.list_level >= 0 && static_cast<std::size_t>(b.list_level) < b.list_levels->size()) {
            const ListLevelFormat& f = (*b.list_levels)[static_cast<std::size_t>(b.list_level)];
            if (f.style) {
                lp.start = f.start;
                lp.style = f.style;
            }
            // An indent beyond the one the level itself defines is kept and later becomes block
            // quotes around the list.
            if (f.left_indent) lp.quote_indent = std::int64_t{b.left_indent} - *f.left_indent;
        }
        while (!b.open_items.empty() && b.open_items.back().list_level >= b.list_level) b.open_items.pop_back();
        // Deeper levels than lists nest to are not worth remembering.
        if (b.open_items.size() > static_cast<std::size_t>(kRtfMaxListDepth)) b.open_items.pop_back();
        // Items at this level or deeper have just been removed, so the levels in open_items rise
        // strictly towards the end.
        b.open_items.push_back({b.list_id, b.list_level, b.left_indent});
        b.list_paragraphs.push_back(std::move(lp));
    } else if (const OpenListItem* item = continued_item(b)) {
        // The indent beyond the item's text becomes quotes inside the item. The id and level are
        // copied from the item so that build_list_block keeps the paragraph in the same list.
        ListParagraph lp{quoted(std::move(*block), std::int64_t{b.left_indent} - item->left_indent), item->list_id,
                         item->list_level, 1, std::nullopt};
        lp.continuation = true;
        b.list_paragraphs.push_back(std::move(lp));
        close_items_inside(b, item);
    } else {
        // Ordinary text ends both structures, and they have to be written out before its own block
        // is added.
        flush_list_paragraphs(b);
        finish_table(b);
        // A paragraph indented from the left margin by whole quote steps is quoted text.
        append_merging_quotes(b.blocks, quoted(std::move(*block), b.left_indent > 0 ? b.left_indent : 0),
                              quote_break.value_or(kRtfMaxQuoteDepth));
    }
}

// The paragraph must end first, as this is what puts the last text into cell_blocks.
void end_table_cell(RtfBuilder& b) {
    end_paragraph(b);
    close_cell_blocks(b);
    // The row may still be open when the table ends, so its cells are counted already here.
    b.max_columns = std::max(b.max_columns, b.cells.size());
}

// Text after the last cell mark becomes a cell of its own, and a row without cells is not added.
// in_table is cleared last, because end_paragraph needs it to send the remaining text to the cell.
void end_table_row(RtfBuilder& b) {
    end_paragraph(b);
    if (!b.cell_blocks.empty()) close_cell_blocks(b);
    if (!b.cells.empty()) close_row(b);
    b.in_table = false;
}

void finish_table(RtfBuilder& b) {
    // Table text that no cell or row mark closed is the table's last cell.
    if (!b.cell_blocks.empty()) close_cell_blocks(b);
    if (!b.cells.empty()) close_row(b);
    // With no table waiting this does nothing but reset the width, so callers need not check
    // first.
    if (b.rows.empty()) {
        b.max_columns = 0;
        return;
    }
    const std::size_t columns = std::max<std::size_t>(b.max_columns, 1);
    std::size_t cell_count = 0;
    for (const Row& row : b.rows) cell_count += row.cells.size();
    TablePaddingAllowance no_allowance(0);
    TablePadding padding(b.table_padding != nullptr ? *b.table_padding : no_allowance, cell_count);
    for (Row& row : b.rows) {
        if (row.cells.size() >= columns) continue;
        // The padding may grant fewer cells than the row lacks; the row then stays short instead
        // of growing without bound. Otherwise one wide row would make many short ones expensive.
        const std::uint64_t missing = padding.take(columns - row.cells.size());
        count_work(missing);
        for (std::size_t k = 0; k < missing; ++k) row.cells.push_back(empty_cell(Blocks{}));
    }
    Box<Table> table;
    table->column_specs.assign(columns, ColumnSpec{ColumnWidth::default_width(), Alignment::Default});
    // Limits the head to the rows present, so that both ranges below stay valid.
    const std::size_t head = std::min(b.head_rows, b.rows.size());
    table->head.rows.assign(std::make_move_iterator(b.rows.begin()),
                            std::make_move_iterator(b.rows.begin() + static_cast<std::ptrdiff_t>(head)));
    TableBody body;
    body.body_rows.assign(std::make_move_iterator(b.rows.begin() + static_cast<std::ptrdiff_t>(head)),
                          std::make_move_iterator(b.rows.end()));
    // The rows have been moved from, so they are cleared, and the counters go back to 0 for the
    // next table.
    b.rows.clear();
    b.head_rows = 0;
    table->bodies.push_back(std::move(body));
    b.blocks.push_back(Block::Table{std::move(table)});
    b.max_columns = 0;
}

void flush_list_paragraphs(RtfBuilder& b) {
    if (b.list_paragraphs.empty()) return;
    // The paragraphs are taken out of the builder before the lists are built from them, leaving it
    // ready to collect new ones.
    std::vector<ListParagraph> paragraphs = std::move(b.list_paragraphs);
    b.list_paragraphs.clear();
    // Once the lists are written out, no later paragraph can continue their items.
    b.open_items.clear();
    std::size_t i = 0;
    while (i < paragraphs.size()) {
        const std::int64_t quote_indent = paragraphs[i].quote_indent;
        BuiltList list = build_list_block(paragraphs, i, 0);
        // The indent of the list's first paragraph quotes the whole list, and a quote just before
        // it is joined.
        append_merging_quotes(b.blocks, quoted(std::move(list.block), quote_indent));
        // Moves on by at least one paragraph, so the loop ends whatever the count.
        i += std::max<std::size_t>(list.consumed, 1);
    }
}

// Must come last. It first ends a paragraph that had no mark of its own, which may add to a list
// or a table, and only then writes those out.
Blocks finish_rtf_builder(RtfBuilder& b) {
    end_paragraph(b);
    flush_list_paragraphs(b);
    finish_table(b);
    Blocks blocks = std::move(b.blocks);
    b.blocks.clear();
    return blocks;
}

}  // namespace varne
