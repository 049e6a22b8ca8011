// Blocks of the CommonMark writer, and its writer entry.
#include "varne-writers/commonmark/commonmark_writer.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "varne-core/stack_runner.h"
#include "varne-writers/html/html_writer.h"
#include "varne-writers/common/writer_text.h"
#include "varne-writers/markdown/markdown_internal.h"
#include "varne-writers/writer_tables.h"

namespace varne {
namespace {

// Rendered blocks are kept as chains of lines in a line store, shared with the Markdown writer:
// a container adds its marker or quote prefix to its content's lines without copying them, so
// the work is proportional to the output however deep the nesting. The public entries flatten
// the lines into text.
using markdown_detail::append_lines;
using markdown_detail::empty_lines;
using markdown_detail::kNoIndex;
using markdown_detail::LineRange;
using markdown_detail::ends_on_its_line;
using markdown_detail::is_list;
using markdown_detail::is_loose_list;
using markdown_detail::LineStore;
using markdown_detail::text_lines;

std::uint64_t narrower(std::uint64_t width, std::uint64_t by) noexcept { return width > by ? width - by : 0; }

bool is_indented_code(const Block& b) noexcept {
    const auto* code = b.get_if<Block::CodeBlock>();
    return code != nullptr && code->attr->empty();
}

// Where a block list stands: anywhere but in a list item, or as the blocks of an item of a loose
// or a tight list.
enum class Place : std::uint8_t { Outside, LooseItem, TightItem };

// Whether a rendered list's first line holds its marker alone: such an item starts with a blank
// line and cannot interrupt a paragraph. The line (its prefixes, then its own text) is bare when
// no space in it is followed by anything but spaces; the scan ends right behind the marker, at
// the first character of what follows it.
bool starts_with_bare_list_marker(const LineStore& store, LineRange text) noexcept {
    const LineStore::Line& line = store.lines[text.head];
    bool after_space = false;
    auto stays_bare = [&](std::string_view part) {
        for (char c : part) {
            if (c == ' ') {
                after_space = true;
            } else if (after_space) {
                return false;
            }
        }
        return true;
    };
    for (std::size_t p = line.prefix; p != kNoIndex; p = store.links[p].inner) {
        if (!stays_bare(store.prefixes[store.links[p].text])) return false;
    }
    return line.length == 0 || stays_bare(std::string_view(store.chunks[line.chunk]).substr(line.offset, line.length));
}

// Whether a rendered list can begin on the line after a paragraph's last line: a bullet list, or
// an ordered list numbered from 1, whose first item does not start with a blank line.
bool list_interrupts_paragraph(const Block& b, const LineStore& store, LineRange text) noexcept {
    if (const auto* list = b.get_if<Block::OrderedList>(); list != nullptr && list->list_attributes.start != 1) {
        return false;
    }
    return is_list(b) && !starts_with_bare_list_marker(store, text);
}

// How a block begins, when its first line must not be read as part of something before it.
struct BlockContext {
    std::uint64_t width = 0;
    bool continues_line = false;
    // The block follows a paragraph line directly (no blank line): an indented code block would
    // join that paragraph and a rule of hyphens would underline it as a heading.
    bool after_text = false;
    // An indented code block would not stand on its own here: after an ordered-list marker
    // padded to its indentation it would keep a space too many, after another indented code
    // block it would join it.
    bool no_indented_code = false;
    // The bullet of a bullet list: adjacent lists in a list item alternate "-" and "*".
    char bullet = '-';
    // An ordered list writes the delimiter other than its own: it follows one with the same.
    bool other_delimiter = false;
    // The character of a rule; 0: hyphens, or asterisks after a paragraph line.
    char rule = 0;
};

LineRange render_block(CommonMarkState& state, LineStore& store, const Block& block, const BlockContext& context);

// What goes between two rendered blocks: a line feed, a blank line, or a blank line, an empty
// HTML comment and a blank line; or, after a quote, an empty quote line, or an empty HTML comment
// on a line of its own.
enum class Separator : std::uint8_t { LineFeed, BlankLine, Comment, QuoteLine, CommentLine };

void append_separator(LineStore& store, LineRange& out, Separator separator) {
    if (separator == Separator::LineFeed) return;  // the next line follows on its own
    if (separator == Separator::QuoteLine) {
        append_lines(store, out, text_lines(store, ">"));
        return;
    }
    if (separator == Separator::CommentLine) {
        append_lines(store, out, text_lines(store, "<!-- -->"));
        return;
    }
    append_lines(store, out, empty_lines(store, 1));
    if (separator == Separator::Comment) {
        append_lines(store, out, text_lines(store, "<!-- -->"));
        append_lines(store, out, empty_lines(store, 1));
    }
}

// The separator between two rendered blocks. Outside list items an empty HTML comment keeps
// adjacent lists, and a list and an indented code block, apart; inside an item the lists differ
// in their markers and the code is fenced instead (see render_block_list), for a comment there
// would be read as part of the item. In an item of a tight list a blank line would make the list
// loose: blocks follow each other directly wherever the later one cannot be read as part of the
// earlier.
Separator separator(const Block& previous, const Block& current, const LineStore& store, LineRange text,
                    Place place) noexcept {
    if (place == Place::Outside) {
        if (previous.is<Block::BulletList>() && current.is<Block::BulletList>()) return Separator::Comment;
        if (previous.is<Block::OrderedList>() && current.is<Block::OrderedList>()) return Separator::Comment;
        if (is_list(previous) && is_indented_code(current)) return Separator::Comment;
        if (is_list(previous) && markdown_detail::is_indented_raw_html(current)) return Separator::Comment;
    }
    if (previous.is<Block::Plain>()) {
        // Only some lists may interrupt a paragraph; others would read as more of its text.
        return is_list(current) && !list_interrupts_paragraph(current, store, text) ? Separator::BlankLine
                                                                                    : Separator::LineFeed;
    }
    if (place == Place::TightItem) {
        if (ends_on_its_line(previous)) return Separator::LineFeed;
        // Raw HTML that ends its HTML block on its last line.
        if (const auto* raw = previous.get_if<Block::Raw>();
            raw != nullptr && (raw->format == "html" || raw->format == "html4" || raw->format == "html5") &&
            html_block_ends_on_its_line(raw->text)) {
            return Separator::LineFeed;
        }
        // A quote on the next line would continue the quote before it, and a blank line between
        // them would make the list loose: an empty comment parts them.
        if (previous.is<Block::BlockQuote>() && current.is<Block::BlockQuote>()) return Separator::CommentLine;
        if ((previous.is<Block::BlockQuote>() && is_empty_comment(current)) ||
            (current.is<Block::BlockQuote>() && is_empty_comment(previous))) {
            return Separator::LineFeed;
        }
        if ((is_list(previous) || previous.is<Block::BlockQuote>()) &&
            !markdown_detail::is_indented_raw_html(current)) {
            // Without a paragraph at its end, nothing on the next line can continue a list or
            // quote. Otherwise only blocks that interrupt a paragraph may follow directly; a list
            // does here (also a bare one, or one numbered from elsewhere than 1, for the
            // paragraph lies in another container). A quote's paragraph is closed by an empty
            // quote line instead of a blank line.
            if (!markdown_detail::ends_in_open_paragraph(previous)) return Separator::LineFeed;
            if (ends_on_its_line(current) || current.is<Block::BlockQuote>() || is_list(current)) {
                return Separator::LineFeed;
            }
            if (previous.is<Block::BlockQuote>()) return Separator::QuoteLine;
        }
    }
    return Separator::BlankLine;
}

// The delimiter an ordered list writes.
ListNumberDelimiter written_delimiter(const Block::OrderedList& list, bool other) noexcept {
    const ListNumberDelimiter own = list.list_attributes.delimiter;
    const bool period = own == ListNumberDelimiter::Default || own == ListNumberDelimiter::Period;
    return period != other ? ListNumberDelimiter::Period : ListNumberDelimiter::CloseParen;
}

// The state of a block list between two of its blocks: what the context and separator of a block
// look back at. The list's blocks are added in order; the last one that wrote something must stay
// in place until the next one has been added (or be announced where it moved). `first` applies to
// the first block that produces text; later blocks start a fresh line.
class CommonMarkBlockJoiner {
public:
    CommonMarkBlockJoiner(CommonMarkState& state, LineStore& store, std::uint64_t width, const BlockContext& first,
                          Place place)
        : state_(state), store_(store), width_(width), first_(first), place_(place) {}

    // The lines the block adds to the list: its separator and its text; none when it writes
    // nothing.
    LineRange add(const Block& block);

    // The block last written, which add looks back at, now lives at `block`.
    void previous_moved_to(const Block& block) noexcept { previous_ = &block; }

private:
    CommonMarkState& state_;
    LineStore& store_;
    const std::uint64_t width_;
    const BlockContext first_;
    const Place place_;
    const Block* previous_ = nullptr;
    char previous_bullet_ = 0;
    // The delimiter the previous block wrote when it was an ordered list (never Default).
    ListNumberDelimiter previous_delimiter_ = ListNumberDelimiter::Default;
};

LineRange CommonMarkBlockJoiner::add(const Block& block) {
    BlockContext context;
    context.width = width_;
    if (previous_ == nullptr) {
        context = first_;
        context.width = width_;
    } else {
        context.after_text = previous_->is<Block::Plain>();
        // Two indented code blocks with only a blank line between them read as one.
        context.no_indented_code = is_indented_code(*previous_);
        if (place_ != Place::Outside) {
            // No comment can part a list from what follows it here: the next list takes
            // the other marker, code is fenced.
            context.no_indented_code = context.no_indented_code || is_list(*previous_);
            if (previous_bullet_ == '-') context.bullet = '*';
            if (const auto* list = block.get_if<Block::OrderedList>()) {
                context.other_delimiter = previous_delimiter_ == written_delimiter(*list, false);
            }
            // Directly after a list or a quote, hyphens could underline their last line.
            if (place_ == Place::TightItem && (is_list(*previous_) || previous_->is<Block::BlockQuote>())) {
                context.after_text = context.after_text || ends_on_its_line(block);
            }
        }
    }
    LineRange text = render_block(state_, store_, block, context);
    if (text.empty()) return {};
    LineRange out;
    if (previous_ != nullptr) append_separator(store_, out, separator(*previous_, block, store_, text, place_));
    append_lines(store_, out, text);
    previous_ = &block;
    previous_bullet_ = block.is<Block::BulletList>() ? context.bullet : 0;
    previous_delimiter_ = ListNumberDelimiter::Default;
    if (const auto* list = block.get_if<Block::OrderedList>()) {
        previous_delimiter_ = written_delimiter(*list, context.other_delimiter);
    }
    return out;
}

LineRange render_block_list(CommonMarkState& state, LineStore& store, const Blocks& blocks, std::uint64_t width,
                            BlockContext first, Place place = Place::Outside) {
    return with_stack_guard([&]() -> LineRange {
        LineRange out;
        CommonMarkBlockJoiner joiner(state, store, width, first, place);
        for (const Block& block : blocks) append_lines(store, out, joiner.add(block));
        return out;
    });
}

// Pieces filled at the block's width with the wrap mode's settings, from column 0.
std::string fill_block(const CommonMarkState& state, const FillPieces& pieces, std::uint64_t width,
                       bool continues_line, const std::vector<UnbreakableSpan>& spans) {
    const FillSettings settings = fill_settings(width, state.wrap);
    std::string out;
    LineSink sink(out);
    fill_pieces(sink, pieces, settings.width, 0, settings.preserve_soft_breaks, continues_line, spans);
    return out;
}

std::string render_paragraph(CommonMarkState& state, const Inlines& content, const BlockContext& context) {
    std::vector<UnbreakableSpan> saved = std::move(state.spans);
    state.spans.clear();
    FillPieces pieces;
    commonmark_inlines_to_pieces(state, content, pieces, true);
    std::vector<UnbreakableSpan> spans = std::move(state.spans);
    state.spans = std::move(saved);
    return fill_block(state, pieces, context.width, context.continues_line, spans);
}

std::string render_line_block(CommonMarkState& state, const std::vector<Inlines>& lines) {
    // Trailing empty lines would leave a backslash that stands for itself at the paragraph's end.
    std::size_t count = lines.size();
    while (count > 0 && lines[count - 1].empty()) --count;
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) out += "\\\n";
        out += render_commonmark_inlines_flat(state, lines[i], true);
    }
    return out;
}

std::size_t longest_run(std::string_view text, char c) noexcept {
    std::size_t longest = 0;
    std::size_t run = 0;
    for (char ch : text) {
        run = ch == c ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

std::string fenced_code(std::string_view code, std::string_view info) {
    // A backtick fence cannot carry an info string holding a backtick; tildes can.
    const char fence_char = info.find('`') == std::string_view::npos ? '`' : '~';
    const std::string fence(std::max<std::size_t>(3, longest_run(code, fence_char) + 1), fence_char);
    std::string out;
    out.reserve(code.size() + 2 * fence.size() + info.size() + 3);
    out += fence;
    if (!info.empty()) {
        out.push_back(' ');
        // The info string is one line.
        for (char c : info) out.push_back(c == '\n' || c == '\r' ? ' ' : c);
    }
    out.push_back('\n');
    if (!code.empty()) {
        out += code;
        out.push_back('\n');
    }
    out += fence;
    return out;
}

std::string render_code_block(const Block::CodeBlock& code, const BlockContext& context) {
    const Attr& attr = *code.attr;
    if (attr.empty()) {
        // A block without any text, or opening or ending with a blank line, has no indented form:
        // it is written between fences.
        if (has_indented_code_form(code.text) && !(context.after_text || context.no_indented_code)) {
            return indent_code_block(code.text);
        }
        return fenced_code(code.text, {});
    }
    const std::string_view info = attr.classes.empty() ? std::string_view{} : std::string_view(attr.classes.front());
    return fenced_code(code.text, info);
}

// The start of an item's rendered blocks behind its marker: raw HTML indented by spaces goes on
// the line below a marker standing alone (on the marker's line the spaces would join the
// marker); a paragraph line that would make a rule of the bullet is escaped.
void lead_item(LineStore& store, const Blocks& item, LineRange& text, char bullet) {
    if (text.empty() || item.empty()) return;
    if (markdown_detail::is_indented_raw_html(item.front())) {
        markdown_detail::lead_with_empty_line(store, text);
    } else if (item.front().is<Block::Plain>() || item.front().is<Block::Paragraph>() ||
               item.front().is<Block::LineBlock>()) {
        markdown_detail::escape_rule_behind_bullet(store, text, bullet);
    }
}

// A rule that opens an item goes on the marker's line, in the character the marker is not made
// of ("- ---" would be one rule). On a line of its own below the marker it would leave the item
// starting with a blank line, which cannot interrupt a paragraph.
LineRange render_bullet_list(CommonMarkState& state, LineStore& store, const Block::BulletList& list,
                             std::uint64_t width, char bullet) {
    const bool loose = is_loose_list(list.items);
    const char marker[] = {bullet, ' ', '\0'};
    LineRange out;
    bool first = true;
    for (const Blocks& item : list.items) {
        BlockContext context;
        context.continues_line = true;
        if (!item.empty() && item.front().is<Block::HorizontalRule>()) context.rule = bullet == '*' ? '-' : '*';
        // A list opening the item takes the other bullet ("- - -" would be a rule).
        if (bullet == '-') context.bullet = '*';
        LineRange text = render_block_list(state, store, item, narrower(width, 2), context,
                                           loose ? Place::LooseItem : Place::TightItem);
        lead_item(store, item, text, bullet);
        markdown_detail::indent_range(store, text, marker, "  ");
        if (!first && loose) append_lines(store, out, empty_lines(store, 1));
        first = false;
        append_lines(store, out, text);
    }
    return out;
}

LineRange render_ordered_list(CommonMarkState& state, LineStore& store, const Block::OrderedList& list,
                              std::uint64_t width, bool other_delimiter) {
    const bool loose = is_loose_list(list.items);
    const ListAttributes& attributes = list.list_attributes;
    const ListNumberDelimiter delimiter = written_delimiter(list, other_delimiter);
    LineRange out;
    for (std::size_t i = 0; i < list.items.size(); ++i) {
        const std::int64_t sum = static_cast<std::int64_t>(attributes.start) + static_cast<std::int64_t>(i);
        const auto number =
            static_cast<std::int32_t>(std::min<std::int64_t>(sum, std::numeric_limits<std::int32_t>::max()));
        std::string marker = ordered_list_marker(number, ListNumberStyle::Decimal, delimiter);
        const std::size_t indent = std::max<std::size_t>(marker.size(), 3) + 1;
        BlockContext context;
        context.continues_line = true;
        // Behind a marker padded by more than one space, an indented code block would start at
        // the wrong column and keep a space too many.
        context.no_indented_code = marker.size() + 1 < indent;
        const Blocks& item = list.items[i];
        if (!item.empty() && item.front().is<Block::HorizontalRule>()) context.rule = '*';
        LineRange text = render_block_list(state, store, item, narrower(width, indent), context,
                                           loose ? Place::LooseItem : Place::TightItem);
        lead_item(store, item, text, 0);
        // Below a marker alone on its line the content begins one column after the marker.
        const bool marker_alone = !item.empty() && markdown_detail::is_indented_raw_html(item.front());
        const std::string following(marker_alone ? marker.size() + 1 : indent, ' ');
        marker.resize(indent, ' ');
        markdown_detail::indent_range(store, text, marker, following);
        if (i > 0 && loose) append_lines(store, out, empty_lines(store, 1));
        append_lines(store, out, text);
    }
    return out;
}

LineRange render_definition_list(CommonMarkState& state, LineStore& store, const Block::DefinitionList& list,
                                 std::uint64_t width) {
    LineRange out;
    bool first_item = true;
    for (const DefinitionItem& item : list.items) {
        std::vector<UnbreakableSpan> saved = std::move(state.spans);
        state.spans.clear();
        FillPieces pieces;
        commonmark_inlines_to_pieces(state, item.term, pieces, true);
        state.spans = std::move(saved);
        std::string text;
        for (const FillPiece& piece : pieces) {
            if (piece.is_word()) {
                text += piece.text();
            } else {
                text.push_back(piece.is_line_break() ? '\n' : ' ');
            }
        }
        text += "  ";
        LineRange lines = text_lines(store, std::move(text));
        bool any_definition = false;
        for (const Blocks& definition : item.definitions) {
            BlockContext context;
            // The first definition follows the term's line directly.
            context.after_text = !any_definition;
            LineRange rendered = render_block_list(state, store, definition, width, context);
            if (rendered.empty()) continue;
            if (any_definition) append_lines(store, lines, empty_lines(store, 1));
            any_definition = true;
            append_lines(store, lines, rendered);
        }
        if (!first_item) append_lines(store, out, empty_lines(store, 1));
        first_item = false;
        append_lines(store, out, lines);
    }
    return out;
}

LineRange render_div(CommonMarkState& state, LineStore& store, const Block::Div& div, std::uint64_t width) {
    FillPieces pieces;
    push_html_tag_pieces(pieces, "<div" + render_html_attributes(*div.attr, escape_html) + ">", true);
    std::string tag = fill_block(state, pieces, width, false, {});
    // The tag's lines and an empty one: a blank line after the tag.
    tag.push_back('\n');
    LineRange out = text_lines(store, std::move(tag));
    BlockContext context;
    LineRange body = render_block_list(state, store, div.blocks, width, context);
    if (!body.empty()) {
        append_lines(store, out, body);
        append_lines(store, out, empty_lines(store, 1));
    }
    append_lines(store, out, text_lines(store, "</div>"));
    return out;
}

LineRange render_block(CommonMarkState& state, LineStore& store, const Block& block, const BlockContext& context) {
    const std::uint64_t width = context.width;
    switch (block.kind()) {
        case Block::Kind::Plain:
            return text_lines(store, render_paragraph(state, block.as<Block::Plain>().content, context));
        case Block::Kind::Paragraph:
            return text_lines(store, render_paragraph(state, block.as<Block::Paragraph>().content, context));
        case Block::Kind::LineBlock:
            return text_lines(store, render_line_block(state, block.as<Block::LineBlock>().lines));
        case Block::Kind::CodeBlock:
            return text_lines(store, render_code_block(block.as<Block::CodeBlock>(), context));
        case Block::Kind::Raw: {
            const auto& raw = block.as<Block::Raw>();
            const std::string_view format = raw.format;
            if (is_html_raw_format(format)) {
                return text_lines(store, raw_html_block_text(raw.text));
            }
            return {};
        }
        case Block::Kind::BlockQuote: {
            BlockContext inner;
            inner.continues_line = true;
            LineRange lines =
                render_block_list(state, store, block.as<Block::BlockQuote>().blocks, narrower(width, 2), inner);
            markdown_detail::quote_range(store, lines);
            return lines;
        }
        case Block::Kind::OrderedList:
            return render_ordered_list(state, store, block.as<Block::OrderedList>(), width, context.other_delimiter);
        case Block::Kind::BulletList:
            return render_bullet_list(state, store, block.as<Block::BulletList>(), width, context.bullet);
        case Block::Kind::DefinitionList:
            return render_definition_list(state, store, block.as<Block::DefinitionList>(), width);
        case Block::Kind::Header: {
            const auto& header = block.as<Block::Header>();
            // A hard break has no form in an ATX heading: a setext heading keeps it.
            if (header.level <= 2 && holds_line_break(header.content)) {
                BlockContext one_line = context;
                one_line.width = kUnlimitedWidth;
                std::string out = render_paragraph(state, header.content, one_line);
                if (!out.empty()) {
                    out += header.level <= 1 ? "\n===" : "\n---";
                    return text_lines(store, std::move(out));
                }
            }
            // Seven or more hashes are no heading at all.
            std::string out(static_cast<std::size_t>(std::clamp(header.level, 1, 6)), '#');
            out.push_back(' ');
            out += render_commonmark_inlines_flat(state, header.content, false);
            return text_lines(store, std::move(out));
        }
        case Block::Kind::HorizontalRule:
            // Fewer than three characters make no rule; after a paragraph line, hyphens would make
            // that line a heading, asterisks cannot.
            return text_lines(store, std::string(static_cast<std::size_t>(std::max<std::uint64_t>(width, 3)),
                                                 context.rule != 0 ? context.rule : context.after_text ? '*' : '-'));
        case Block::Kind::Table:
        case Block::Kind::Figure:
            return text_lines(store, raw_html_block_text(render_html_fallback_blocks(Blocks{block}, state.wrap, state.notes)));
        case Block::Kind::Div:
            return render_div(state, store, block.as<Block::Div>(), width);
    }
    return {};
}

}  // namespace

std::string render_commonmark_blocks(CommonMarkState& state, const Blocks& blocks, std::uint64_t width,
                                     bool continues_line) {
    BlockContext first;
    first.continues_line = continues_line;
    LineStore store;
    const LineRange lines = render_block_list(state, store, blocks, width, first);
    return markdown_detail::flatten_lines(store, lines);
}

std::string render_commonmark_block(CommonMarkState& state, const Block& block, std::uint64_t width,
                                    bool continues_line) {
    return with_stack_guard([&]() -> std::string {
        BlockContext context;
        context.width = width;
        context.continues_line = continues_line;
        LineStore store;
        const LineRange lines = render_block(state, store, block, context);
        return markdown_detail::flatten_lines(store, lines);
    });
}

namespace {

CommonMarkState commonmark_state(const WriterOptions& options) {
    CommonMarkState state;
    state.columns = options.columns.value_or(72);
    state.wrap = options.wrap;
    state.emoji = options.extensions.has(Extension::emoji);
    return state;
}

// The fragment written block by block (write_top_level_blocks) with the notes after it: the text
// of write_commonmark.
Result<OutputBuffer> write_commonmark_streamed(BlockStream& blocks, const WriterOptions& options) {
    CommonMarkState state = commonmark_state(options);
    OutputBuffer out = streamed_output_buffer(options);
    LineStore store;
    CommonMarkBlockJoiner joiner(state, store, state.columns, BlockContext{}, Place::Outside);
    markdown_detail::write_top_level_blocks(joiner, store, out, blocks, [](OutputBuffer&) {});
    append_rendered_notes(out, written_note_texts(std::move(state.notes)));
    return out;
}

constexpr Writer commonmark_writer_table() {
    return with_streamed_write<write_commonmark_streamed>(
        make_text_writer<kCommonmarkAnswers, write_commonmark>());
}

}  // namespace

Result<std::string> write_commonmark(const Document& document, const WriterOptions& options) {
    CommonMarkState state = commonmark_state(options);
    std::string body = render_commonmark_blocks(state, document.blocks, state.columns, false);
    return join_rendered_blocks(std::move(body), written_note_texts(std::move(state.notes)));
}

const Writer kCommonmarkWriterTable = commonmark_writer_table();

}  // namespace varne
