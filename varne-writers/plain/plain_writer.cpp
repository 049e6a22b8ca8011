// The plain-text writer: entry, the block list, every block kind and the tables.
#include "varne-writers/plain/plain_writer.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "varne-core/freed_memory.h"
#include "varne-core/stack_runner.h"
#include "varne-core/text_utils.h"
#include "varne-core/unicode.h"
#include "varne-writers/common/grid_tables.h"
#include "varne-writers/common/text_tables.h"
#include "varne-writers/common/writer_text.h"
#include "varne-writers/writer_tables.h"

namespace varne {

namespace {

// A rule as wide as its block, capped so that an absurd column setting cannot ask for gigabytes
// of hyphens.
constexpr std::uint64_t kMaxPlainRuleLength = 1000;

std::string fill_plain_pieces(const PlainWriterState& state, const FillPieces& pieces, std::uint64_t width,
                              std::uint64_t start_column, bool continues_line) {
    const FillSettings settings = fill_settings(width, state.wrap);
    std::string out;
    LineSink sink(out);
    fill_pieces(sink, pieces, settings.width, start_column, settings.preserve_soft_breaks, continues_line, {});
    return out;
}

std::string paragraph_text(PlainWriterState& state, const Inlines& content, std::uint64_t width, bool first) {
    FillPieces pieces;
    plain_inlines_to_pieces(state, content, pieces);
    return fill_plain_pieces(state, pieces, width, 0, first);
}

// A list is loose when the first block of some item is not a Plain block.
bool is_loose(const std::vector<Blocks>& items) noexcept {
    return std::any_of(items.begin(), items.end(),
                       [](const Blocks& item) { return !item.empty() && !item.front().is<Block::Plain>(); });
}

void write_bullet_list(PlainWriterState& state, IndentedLineWriter& out, const Block::BulletList& list,
                       std::uint64_t width) {
    const bool loose = is_loose(list.items);
    bool first = true;
    for (const Blocks& item : list.items) {
        // An item always writes its marker, so the blank line before it always stands.
        if (!first && loose) out.defer_blank_line();
        first = false;
        out.open("- ", "  ");
        write_plain_item_blocks(state, out, item, minus(width, 2), loose);
        out.close();
    }
}

void write_ordered_list(PlainWriterState& state, IndentedLineWriter& out, const Block::OrderedList& list,
                        std::uint64_t width) {
    const bool loose = is_loose(list.items);
    const ListAttributes& attributes = list.list_attributes;
    for (std::size_t i = 0; i < list.items.size(); ++i) {
        const std::int64_t wanted = static_cast<std::int64_t>(attributes.start) + static_cast<std::int64_t>(i);
        const auto number = static_cast<std::int32_t>(std::min<std::int64_t>(wanted, std::numeric_limits<std::int32_t>::max()));
        std::string marker = ordered_list_marker(number, attributes.style, attributes.delimiter);
        const std::size_t m = std::max<std::size_t>(marker.size(), 3) + 1;
        marker.resize(m, ' ');
        if (i > 0 && loose) out.defer_blank_line();
        out.open(marker, std::string(m, ' '));
        write_plain_item_blocks(state, out, list.items[i], minus(width, m), loose);
        out.close();
    }
}

void write_definition_list(PlainWriterState& state, IndentedLineWriter& out, const Block::DefinitionList& list,
                           std::uint64_t width) {
    // Items are separated by blank lines; when there are several, an item that writes nothing
    // still takes its (empty) line between them.
    const std::size_t count = list.items.size();
    for (std::size_t i = 0; i < count; ++i) {
        const DefinitionItem& item = list.items[i];
        if (i > 0) out.defer_blank_line();
        const std::size_t before = out.line_count();
        out.text(paragraph_text(state, item.term, width, false));
        for (const Blocks& definition : item.definitions) {
            const bool loose = definition.empty() || !definition.front().is<Block::Plain>();
            if (loose && out.line_count() != before) out.defer_blank_line();
            out.open("  ", "  ");
            write_plain_item_blocks(state, out, definition, minus(width, 2), loose);
            out.close();
        }
        if (out.line_count() == before && count > 1) out.line({});
    }
}

// "{#id .class key="value"}": the table's attributes after its caption (values unescaped).
std::string attribute_braces(const Attr& attr) {
    std::string out = "{";
    auto separate = [&] {
        if (out.size() > 1) out.push_back(' ');
    };
    if (!attr.identifier.empty()) {
        out.push_back('#');
        out += attr.identifier;
    }
    for (const SmallString& cls : attr.classes) {
        separate();
        out.push_back('.');
        out += cls;
    }
    for (const auto& [key, value] : attr.attributes) {
        separate();
        out += key;
        out += "=\"";
        out += value;
        out.push_back('"');
    }
    out.push_back('}');
    return out;
}

// A cell on one line: its blocks at their natural width, the lines joined by single spaces.
std::string compact_cell_text(PlainWriterState& state, const Cell& cell) {
    const WrapMode wrap = state.wrap;
    if (wrap == WrapMode::Auto) state.wrap = WrapMode::None;
    const std::string text = render_plain_blocks(state, cell.blocks, 0, false);
    state.wrap = wrap;
    std::string out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line = unicode::trim_white_space(std::string_view(text).substr(start, end - start));
        if (!line.empty()) {
            if (!out.empty()) out.push_back(' ');
            out += line;
        }
        start = end + 1;
    }
    return out;
}

// Hands a table's lines to the block's writer as they come. A table whose text is one empty
// line writes nothing, so that line waits until a second one comes.
//
// A table the caller gives up lets its rows go once its padded lines are settled (the hint
// before them): the layout holds the texts of the cells by then, and the rows' memory goes back
// before the lines, as long as a table's text may be many times its cells, are written.
class PlainTableLines final : public TableLineSink {
public:
    PlainTableLines(IndentedLineWriter& out, Table* given_up) noexcept : out_(out), given_up_(given_up) {}
    void line(std::string_view text) override {
        if (lines_ == 1 && first_empty_) out_.line({});
        if (lines_ == 0 && text.empty()) first_empty_ = true;
        else out_.line(text);
        ++lines_;
    }
    void reserve(std::uint64_t lines, std::uint64_t width) override {
        if (given_up_ != nullptr) {
            { const TableHead head = std::move(given_up_->head); }
            { const std::vector<TableBody> bodies = std::move(given_up_->bodies); }
            { const TableFoot foot = std::move(given_up_->foot); }
            given_up_ = nullptr;
            return_freed_memory();
        }
        out_.reserve_lines(lines, width);
    }
    // The lines of a text, split at its line feeds; the empty text has none.
    void text(std::string_view text) {
        if (text.empty()) return;
        for (std::size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n')) {
            line(text.substr(0, end));
            text.remove_prefix(end + 1);
        }
        line(text);
    }
    // Whether the table's text so far is not empty.
    bool wrote() const noexcept { return lines_ > 1 || (lines_ == 1 && !first_empty_); }

private:
    IndentedLineWriter& out_;
    Table* given_up_;
    std::size_t lines_ = 0;
    bool first_empty_ = false;
};

// Calls on_head(row) for each head row of a table, then on_body(row) for the rows of its bodies
// (each body's intermediate head rows, then its body rows), the rows `more` still has for it
// (each batch let go once visited) and the foot rows.
template <class OnHead, class OnBody>
void visit_table_rows(const Table& table, BlockStream* more, OnHead&& on_head, OnBody&& on_body) {
    for_each_row_list(table, [&](const std::vector<Row>& list) {
        if (&list == &table.head.rows) {
            for (const Row& row : list) on_head(row);
            return;
        }
        if (&list == &table.foot.rows && more != nullptr) {
            std::vector<Row> rows;
            while (more->next_table_rows(rows)) {
                for (const Row& row : rows) on_body(row);
                rows.clear();
            }
        }
        for (const Row& row : list) on_body(row);
    });
}

// The table too large to pad, as a pipe table without padding (layout_compact_pipe_table): the
// head rows above the rule, then the body and foot rows, each written as it is made.
void write_compact_table(PlainWriterState& state, const Table& table, TableLineSink& out, BlockStream* more) {
    const std::size_t n = table.column_specs.size();
    auto texts = [&](const Row& row, TableRowTexts& out_texts) {
        const std::size_t present = std::min(n, row.cells.size());
        out_texts.resize(present);
        for (std::size_t k = 0; k < present; ++k) out_texts[k] = compact_cell_text(state, row.cells[k]);
    };
    std::vector<TableRowTexts> head(table.head.rows.size());
    for (std::size_t r = 0; r < head.size(); ++r) texts(table.head.rows[r], head[r]);
    write_compact_pipe_head(table_alignments(table), head, out);
    TableRowTexts row_texts;
    std::string line;
    visit_table_rows(
        table, more, [](const Row&) {},
        [&](const Row& row) {
            texts(row, row_texts);
            compact_pipe_body_line(row_texts, n, line);
            out.line(line);
        });
}

// The text of a simple table's cell: its pieces on one line, leading spaces dropped.
std::string simple_cell_text(PlainWriterState& state, const Inlines& content) {
    FillPieces pieces;
    plain_inlines_to_pieces(state, content, pieces);
    std::string text = pieces_to_text(pieces, ' ');
    text.erase(0, text.find_first_not_of(' '));
    return text;
}

// The padded layout of a table whose body rows `more` hands out after it, so that the whole
// table never exists: a first pass finds its form and keeps the texts of a simple table's
// cells; a multiline table reads its rows again for their pieces; a grid table, which lays out
// its cells as blocks, takes all its rows first (and `more` becomes null). False, with no line
// written, when the table is too large to pad; the rest of its rows are then to be read again
// from `more`. Notes met on the way are left for the caller to drop.
bool write_padded_streamed_table(PlainWriterState& state, PlainTableLines& lines, Table& table, BlockStream*& more,
                                 std::uint64_t width, TableForm& form) {
    const std::size_t n = table.column_specs.size();
    const std::size_t notes = state.notes.size();
    auto simple_text = [&](const Inlines& content) { return simple_cell_text(state, content); };
    TableFormScan scan(table);
    TableCellTexts head;
    TableCellTexts body;
    visit_table_rows(
        table, more,
        [&](const Row& row) {
            scan.add(row);
            if (!scan.grid()) add_simple_row_texts(row, n, simple_text, head);
        },
        [&](const Row& row) {
            scan.add(row);
            if (!scan.grid()) add_simple_row_texts(row, n, simple_text, body);
        });
    form = scan.form();
    if (form == TableForm::Simple) return layout_simple_table(table_alignments(table), head, body, lines);
    head = TableCellTexts();
    body = TableCellTexts();
    state.notes.resize(notes);  // met again below
    more->restart_table_rows();
    if (form == TableForm::Grid) {
        take_table_rows(*more, table);
        more = nullptr;
        std::optional<std::string> text = render_plain_grid_table(state, table, width);
        if (!text) return false;
        lines.text(*text);
        return true;
    }
    auto pieces_of = [&](const Inlines& content, FillPieces& pieces) { plain_inlines_to_pieces(state, content, pieces); };
    TableCellPieces head_pieces;
    TableCellPieces body_pieces;
    FillPieces scratch;
    visit_table_rows(
        table, more, [&](const Row& row) { add_row_pieces(row, n, pieces_of, scratch, head_pieces); },
        [&](const Row& row) { add_row_pieces(row, n, pieces_of, scratch, body_pieces); });
    return layout_multiline_table(table, head_pieces, body_pieces, width, lines);
}

// The rows a stream may hand out after a table: `stream` while they are still to be read from
// it, null once they are in the table.
struct FollowingRows {
    BlockStream* stream = nullptr;
};

// The table's lines, then the caption (with the table's attributes) behind ": " after an empty
// line; a table too large to pad in the compact form. `given_up`: the same table, when the caller
// gives it up, its rows then let go as soon as the padded layout no longer needs them. `following`
// (with `given_up`): its last rows are read as they come where the stream can hand them out
// twice, else taken into the table first.
void write_table(PlainWriterState& state, IndentedLineWriter& out, const Table& table, std::uint64_t width,
                 Table* given_up = nullptr, FollowingRows* following = nullptr) {
    if (table.column_specs.empty()) return;
    FollowingRows none;
    BlockStream*& more = (following != nullptr ? *following : none).stream;
    if (more != nullptr && !more->restart_table_rows()) {
        take_table_rows(*more, *given_up);
        more = nullptr;
    }
    const std::size_t notes = state.notes.size();
    PlainTableLines lines(out, given_up);
    TableForm form = TableForm::Simple;
    bool padded = false;
    if (more != nullptr) {
        padded = write_padded_streamed_table(state, lines, *given_up, more, width, form);
    } else {
        form = classify_table_form(table);
        switch (form) {
            case TableForm::Simple:
                padded = write_simple_table_with(
                    table, [&](const Inlines& content) { return simple_cell_text(state, content); }, lines);
                break;
            case TableForm::Multiline:
                padded = write_multiline_table_with(
                    table, width,
                    [&](const Inlines& content, FillPieces& pieces) { plain_inlines_to_pieces(state, content, pieces); },
                    lines);
                break;
            case TableForm::Grid:
                if (std::optional<std::string> text = render_plain_grid_table(state, table, width)) {
                    lines.text(*text);
                    padded = true;
                }
                break;
        }
    }
    if (!padded) {
        state.notes.resize(notes);  // met again by the compact form
        if (more != nullptr) more->restart_table_rows();
        write_compact_table(state, table, lines, more);
    }

    FillPieces pieces;
    for (const Block& block : table.caption.blocks) {
        if (!pieces.empty()) pieces.push_back(FillPiece::line_break());
        if (const auto* plain = block.get_if<Block::Plain>()) plain_inlines_to_pieces(state, plain->content, pieces);
        if (const auto* para = block.get_if<Block::Paragraph>()) plain_inlines_to_pieces(state, para->content, pieces);
    }
    const bool has_caption =
        std::any_of(pieces.begin(), pieces.end(), [](const FillPiece& p) { return p.is_word() && !p.text().empty(); });
    if (!has_caption) return;
    if (!table.attr.empty()) {
        pieces.push_back(FillPiece::space());
        pieces.push_back(FillPiece::word(attribute_braces(table.attr)));
    }
    const std::uint64_t indent = form == TableForm::Grid || !padded ? 0 : 2;
    const std::string margin(indent, ' ');
    const std::string caption =
        indent_lines(fill_plain_pieces(state, pieces, std::max<std::uint64_t>(minus(width, indent), 1), 2, false),
                     margin + ": ", margin);
    if (lines.wrote()) out.line({});
    out.text(caption);
}

void write_figure(PlainWriterState& state, IndentedLineWriter& out, const Block::Figure& figure, std::uint64_t width) {
    const Inline::Image* image = nullptr;
    if (figure.attr->empty() && figure.blocks.size() == 1) {
        if (const auto* plain = figure.blocks.front().get_if<Block::Plain>(); plain != nullptr && plain->content.size() == 1) {
            image = plain->content.front().get_if<Inline::Image>();
        }
    }
    std::optional<Inlines> caption;
    if (image != nullptr && image->attr->empty()) caption = caption_inlines(figure.caption->blocks);
    if (!caption) return write_plain_blocks(state, out, figure.blocks, width, false);
    const Inline picture = Inline::Image{image->attr, std::move(*caption), image->target};
    FillPieces pieces;
    plain_inline_to_pieces(state, picture, pieces);
    out.text(pieces_to_text(pieces, '\n'));
}

void write_block_now(PlainWriterState& state, IndentedLineWriter& out, const Block& block, std::uint64_t width,
                     bool first) {
    switch (block.kind()) {
        case Block::Kind::Plain:
            return out.text(paragraph_text(state, block.as<Block::Plain>().content, width, first));
        case Block::Kind::Paragraph:
            return out.text(paragraph_text(state, block.as<Block::Paragraph>().content, width, first));
        case Block::Kind::LineBlock: {
            std::string text;
            bool first_line = true;
            for (const Inlines& line : block.as<Block::LineBlock>().lines) {
                FillPieces pieces;
                plain_inlines_to_pieces(state, line, pieces);
                if (!first_line) text.push_back('\n');
                text += pieces_to_text(pieces, '\n');
                first_line = false;
            }
            return out.text(text);
        }
        case Block::Kind::CodeBlock:
            out.open("    ", "    ");
            out.text(without_one_trailing_line_feed(block.as<Block::CodeBlock>().text));
            return out.close();
        case Block::Kind::Raw: {
            const auto& raw = block.as<Block::Raw>();
            if (is_plain_format(raw.format)) out.text(without_one_trailing_line_feed(raw.text));
            return;
        }
        case Block::Kind::BlockQuote:
            out.open("  ", "  ");
            write_plain_blocks(state, out, block.as<Block::BlockQuote>().blocks, minus(width, 2), true);
            return out.close();
        case Block::Kind::OrderedList:
            return write_ordered_list(state, out, block.as<Block::OrderedList>(), width);
        case Block::Kind::BulletList:
            return write_bullet_list(state, out, block.as<Block::BulletList>(), width);
        case Block::Kind::DefinitionList:
            return write_definition_list(state, out, block.as<Block::DefinitionList>(), width);
        case Block::Kind::Header: {
            FillPieces pieces;
            plain_inlines_to_pieces(state, block.as<Block::Header>().content, pieces);
            return out.text(pieces_to_text(pieces, ' '));
        }
        case Block::Kind::HorizontalRule:
            return out.text(std::string(static_cast<std::size_t>(std::min(width, kMaxPlainRuleLength)), '-'));
        case Block::Kind::Table:
            return write_table(state, out, *block.as<Block::Table>().table, width);
        case Block::Kind::Figure:
            return write_figure(state, out, block.as<Block::Figure>(), width);
        case Block::Kind::Div:
            return write_plain_blocks(state, out, block.as<Block::Div>().blocks, width, false);
    }
}

std::string render_cell_blocks(PlainWriterState& state, const Blocks& blocks, std::uint64_t width) {
    return render_plain_blocks(state, blocks, width, false);
}

}  // namespace

// --- Writer entry ---

namespace {

PlainWriterState plain_state(const WriterOptions& options) {
    PlainWriterState state;
    state.columns = options.columns_or_default();
    state.smart = options.extensions.has(Extension::smart);
    state.wrap = options.wrap;
    state.table_padding = TablePaddingAllowance(options.table_padding_allowance);
    return state;
}

// The text of write_plain from a stream of top-level blocks: the walk of write_plain_blocks, each
// block's lines moved into the buffer and the block released once it is written; the notes,
// collected meanwhile, follow the body.
Result<OutputBuffer> write_plain_streamed(BlockStream& blocks, const WriterOptions& options) {
    PlainWriterState state = plain_state(options);
    OutputBuffer out = streamed_output_buffer(options);
    std::string text;
    IndentedLineWriter lines(text);
    lines.spill_into(out);
    bool wrote = false;
    FreedMemoryPacer pacer;
    // A table may come before its rows, which are then read as the layout needs them: a document
    // may be one long table.
    blocks.defer_table_rows();
    Blocks batch;
    while (blocks.next(batch)) {
        for (Block& block : batch) {
            const std::size_t before = lines.line_count();
            if (wrote) lines.defer_blank_line();
            Block::Table* table = block.get_if<Block::Table>();
            FollowingRows following{&blocks};
            const bool written = with_plain_stack_guard(state, [&] {
                if (table != nullptr) write_table(state, lines, *table->table, state.columns, &*table->table, &following);
                else write_block_now(state, lines, block, state.columns, false);
            });
            if (!written) {
                // The text of every row, those the stream still has for the table too.
                if (table != nullptr && following.stream != nullptr && following.stream->restart_table_rows())
                    take_table_rows(*following.stream, *table->table);
                lines.text(flat_blocks_text(std::span<const Block>(&block, 1)));
            }
            if (lines.line_count() == before) {
                if (wrote) lines.drop_blank_line();
            } else {
                wrote = true;
            }
            out.append(text);
            text.clear();
            { const Block released = std::move(block); }
            pacer.output_at(out.size());
        }
        batch.clear();
    }
    append_rendered_notes(out, state.notes);
    return out;
}

constexpr Writer plain_writer_table() {
    return with_streamed_write<write_plain_streamed>(
        make_text_writer<kPlainAnswers, write_plain>());
}

}  // namespace

Result<std::string> write_plain(const Document& document, const WriterOptions& options) {
    PlainWriterState state = plain_state(options);
    std::string body = render_plain_blocks(state, document.blocks, state.columns, false);
    return join_rendered_blocks(std::move(body), state.notes);
}

const Writer kPlainWriterTable = plain_writer_table();

// --- Blocks ---

void write_plain_blocks(PlainWriterState& state, IndentedLineWriter& out, std::span<const Block> blocks,
                        std::uint64_t width, bool first) {
    const bool written = with_plain_stack_guard(state, [&] {
        bool continues = first;
        bool wrote = false;
        for (const Block& block : blocks) {
            const std::size_t before = out.line_count();
            if (wrote) out.defer_blank_line();
            write_block_now(state, out, block, width, continues);
            if (out.line_count() == before) {
                if (wrote) out.drop_blank_line();  // ours; never one an outer list asked for
            } else {
                continues = false;
                wrote = true;
            }
        }
    });
    if (!written) out.text(flat_blocks_text(blocks));
}

std::string render_plain_blocks(PlainWriterState& state, const Blocks& blocks, std::uint64_t width, bool first) {
    std::string text;
    IndentedLineWriter out(text);
    write_plain_blocks(state, out, blocks, width, first);
    return text;
}

std::string render_plain_block(PlainWriterState& state, const Block& block, std::uint64_t width, bool first) {
    std::string text;
    IndentedLineWriter out(text);
    const bool written = with_plain_stack_guard(state, [&] { write_block_now(state, out, block, width, first); });
    if (!written) out.text(flat_blocks_text(std::span<const Block>(&block, 1)));
    return text;
}

void write_plain_item_blocks(PlainWriterState& state, IndentedLineWriter& out, const Blocks& blocks,
                             std::uint64_t width, bool loose) {
    if (loose) return write_plain_blocks(state, out, blocks, width, true);
    // Tight: the blocks on consecutive lines.
    const bool written = with_plain_stack_guard(state, [&] {
        bool first = true;
        for (const Block& block : blocks) {
            const std::size_t before = out.line_count();
            write_block_now(state, out, block, width, first);
            if (out.line_count() != before) first = false;
        }
    });
    if (!written) out.text(flat_blocks_text(blocks));
}

std::string render_plain_item_blocks(PlainWriterState& state, const Blocks& blocks, std::uint64_t width, bool loose) {
    std::string text;
    IndentedLineWriter out(text);
    write_plain_item_blocks(state, out, blocks, width, loose);
    return text;
}

// --- Tables ---

std::optional<std::string> render_simple_table(PlainWriterState& state, const Table& table) {
    return render_simple_table_with(table, [&](const Inlines& content) { return simple_cell_text(state, content); });
}

std::optional<std::string> render_multiline_table(PlainWriterState& state, const Table& table,
                                                  std::uint64_t available_width) {
    return render_multiline_table_with(table, available_width, [&](const Inlines& content, FillPieces& pieces) {
        plain_inlines_to_pieces(state, content, pieces);
    });
}

std::optional<std::string> render_plain_grid_table(PlainWriterState& state, const Table& table, std::uint64_t width) {
    StateGridCellWriter<PlainWriterState, render_cell_blocks> cells(state);
    return render_grid_table_with(cells, table, width, true, state.table_padding);
}

}  // namespace varne
