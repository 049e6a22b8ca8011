// The plain-text writer: entry, the block list, every block kind and the tables.
#include "varne-writers/plain/plain_writer.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "varne-core/stack_runner.h"
#include "varne-core/text_utils.h"
#include "varne-writers/common/grid_tables.h"
#include "varne-writers/common/text_tables.h"
#include "varne-writers/common/writer_text.h"
#include "varne-writers/writer_tables.h"

namespace varne {

namespace {

// A rule as wide as its block, capped so that an absurd column setting cannot ask for gigabytes
// of hyphens.
constexpr std::uint64_t kMaxRuleLength = 1000;

std::uint64_t minus(std::uint64_t width, std::uint64_t n) noexcept { return width > n ? width - n : 0; }

std::string_view without_one_trailing_line_feed(std::string_view text) noexcept {
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    return text;
}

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

std::string join_items(const std::vector<std::string>& items, bool loose) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += loose ? "\n\n" : "\n";
        out += items[i];
    }
    return out;
}

std::string bullet_list_text(PlainWriterState& state, const Block::BulletList& list, std::uint64_t width) {
    const bool loose = is_loose(list.items);
    std::vector<std::string> items;
    items.reserve(list.items.size());
    for (const Blocks& item : list.items) {
        items.push_back(indent_lines(render_plain_item_blocks(state, item, minus(width, 2), loose), "- ", "  "));
    }
    return join_items(items, loose);
}

std::string ordered_list_text(PlainWriterState& state, const Block::OrderedList& list, std::uint64_t width) {
    const bool loose = is_loose(list.items);
    const ListAttributes& attributes = list.list_attributes;
    std::vector<std::string> items;
    items.reserve(list.items.size());
    for (std::size_t i = 0; i < list.items.size(); ++i) {
        const std::int64_t wanted = static_cast<std::int64_t>(attributes.start) + static_cast<std::int64_t>(i);
        const auto number = static_cast<std::int32_t>(std::min<std::int64_t>(wanted, std::numeric_limits<std::int32_t>::max()));
        std::string marker = ordered_list_marker(number, attributes.style, attributes.delimiter);
        const std::size_t m = std::max<std::size_t>(marker.size(), 3) + 1;
        marker.resize(m, ' ');
        items.push_back(indent_lines(render_plain_item_blocks(state, list.items[i], minus(width, m), loose), marker,
                                     std::string(m, ' ')));
    }
    return join_items(items, loose);
}

std::string definition_list_text(PlainWriterState& state, const Block::DefinitionList& list, std::uint64_t width) {
    std::vector<std::string> items;
    items.reserve(list.items.size());
    for (const DefinitionItem& item : list.items) {
        std::string text = paragraph_text(state, item.term, width, false);
        for (const Blocks& definition : item.definitions) {
            const bool loose = definition.empty() || !definition.front().is<Block::Plain>();
            const std::string body =
                indent_lines(render_plain_item_blocks(state, definition, minus(width, 2), loose), "  ", "  ");
            if (!text.empty()) text += loose ? "\n\n" : "\n";
            text += body;
        }
        items.push_back(std::move(text));
    }
    return join_items(items, true);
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

std::string table_text(PlainWriterState& state, const Table& table, std::uint64_t width) {
    if (table.column_specs.empty()) return {};
    const TableForm form = classify_table_form(table);
    std::string text;
    switch (form) {
        case TableForm::Simple: text = render_simple_table(state, table); break;
        case TableForm::Multiline: text = render_multiline_table(state, table, width); break;
        case TableForm::Grid: text = render_plain_grid_table(state, table, width); break;
    }

    FillPieces pieces;
    for (const Block& block : table.caption.blocks) {
        if (!pieces.empty()) pieces.push_back(FillPiece::line_break());
        if (const auto* plain = block.get_if<Block::Plain>()) plain_inlines_to_pieces(state, plain->content, pieces);
        if (const auto* para = block.get_if<Block::Paragraph>()) plain_inlines_to_pieces(state, para->content, pieces);
    }
    const bool has_caption =
        std::any_of(pieces.begin(), pieces.end(), [](const FillPiece& p) { return p.is_word() && !p.text().empty(); });
    if (!has_caption) return text;
    if (!table.attr.empty()) {
        pieces.push_back(FillPiece::space());
        pieces.push_back(FillPiece::word(attribute_braces(table.attr)));
    }
    const std::uint64_t indent = form == TableForm::Grid ? 0 : 2;
    const std::string margin(indent, ' ');
    const std::string caption =
        indent_lines(fill_plain_pieces(state, pieces, std::max<std::uint64_t>(minus(width, indent), 1), 2, false),
                     margin + ": ", margin);
    if (text.empty()) return caption;
    return text + "\n\n" + caption;
}

std::string figure_text(PlainWriterState& state, const Block::Figure& figure, std::uint64_t width) {
    const Inline::Image* image = nullptr;
    if (figure.attr->empty() && figure.blocks.size() == 1) {
        if (const auto* plain = figure.blocks.front().get_if<Block::Plain>(); plain != nullptr && plain->content.size() == 1) {
            image = plain->content.front().get_if<Inline::Image>();
        }
    }
    std::optional<Inlines> caption;
    if (image != nullptr && image->attr->empty()) caption = caption_inlines(figure.caption->blocks);
    if (!caption) return render_plain_blocks(state, figure.blocks, width, false);
    const Inline picture = Inline::Image{image->attr, std::move(*caption), image->target};
    FillPieces pieces;
    plain_inline_to_pieces(state, picture, pieces);
    return pieces_to_text(pieces, '\n');
}

std::string render_block_now(PlainWriterState& state, const Block& block, std::uint64_t width, bool first) {
    switch (block.kind()) {
        case Block::Kind::Plain:
            return paragraph_text(state, block.as<Block::Plain>().content, width, first);
        case Block::Kind::Paragraph:
            return paragraph_text(state, block.as<Block::Paragraph>().content, width, first);
        case Block::Kind::LineBlock: {
            std::string out;
            bool first_line = true;
            for (const Inlines& line : block.as<Block::LineBlock>().lines) {
                FillPieces pieces;
                plain_inlines_to_pieces(state, line, pieces);
                if (!first_line) out.push_back('\n');
                out += pieces_to_text(pieces, '\n');
                first_line = false;
            }
            return out;
        }
        case Block::Kind::CodeBlock:
            return indent_lines(without_one_trailing_line_feed(block.as<Block::CodeBlock>().text), "    ", "    ");
        case Block::Kind::Raw: {
            const auto& raw = block.as<Block::Raw>();
            if (!is_plain_format(raw.format)) return {};
            return std::string(without_one_trailing_line_feed(raw.text));
        }
        case Block::Kind::BlockQuote:
            return indent_lines(render_plain_blocks(state, block.as<Block::BlockQuote>().blocks, minus(width, 2), true),
                                "  ", "  ");
        case Block::Kind::OrderedList:
            return ordered_list_text(state, block.as<Block::OrderedList>(), width);
        case Block::Kind::BulletList:
            return bullet_list_text(state, block.as<Block::BulletList>(), width);
        case Block::Kind::DefinitionList:
            return definition_list_text(state, block.as<Block::DefinitionList>(), width);
        case Block::Kind::Header: {
            FillPieces pieces;
            plain_inlines_to_pieces(state, block.as<Block::Header>().content, pieces);
            return pieces_to_text(pieces, ' ');
        }
        case Block::Kind::HorizontalRule:
            return std::string(static_cast<std::size_t>(std::min(width, kMaxRuleLength)), '-');
        case Block::Kind::Table:
            return table_text(state, *block.as<Block::Table>().table, width);
        case Block::Kind::Figure:
            return figure_text(state, block.as<Block::Figure>(), width);
        case Block::Kind::Div:
            return render_plain_blocks(state, block.as<Block::Div>().blocks, width, false);
    }
    return {};
}

std::string render_cell_blocks(PlainWriterState& state, const Blocks& blocks, std::uint64_t width) {
    return render_plain_blocks(state, blocks, width, false);
}

}  // namespace

// --- Writer entry ---

Result<std::string> write_plain(const Document& document, const WriterOptions& options) {
    PlainWriterState state;
    state.columns = options.columns_or_default();
    state.smart = options.extensions.has(Extension::smart);
    state.wrap = options.wrap;
    std::string body = render_plain_blocks(state, document.blocks, state.columns, false);
    return join_rendered_blocks(std::move(body), state.notes);
}

const Writer kPlainWriterTable = make_text_writer<kPlainAnswers, write_plain>();

// --- Blocks ---

std::string render_plain_blocks(PlainWriterState& state, const Blocks& blocks, std::uint64_t width, bool first) {
    std::vector<BlockText> texts;
    texts.reserve(blocks.size());
    bool continues = first;
    for (const Block& block : blocks) {
        std::string text = render_plain_block(state, block, width, continues);
        if (!text.empty()) continues = false;
        texts.emplace_back(block.is<Block::Plain>(), std::move(text));
    }
    return join_block_texts(std::move(texts));
}

std::string render_plain_block(PlainWriterState& state, const Block& block, std::uint64_t width, bool first) {
    return with_stack_guard([&]() -> std::string { return render_block_now(state, block, width, first); });
}

std::string render_plain_item_blocks(PlainWriterState& state, const Blocks& blocks, std::uint64_t width, bool loose) {
    if (loose) return render_plain_blocks(state, blocks, width, true);
    std::string out;
    bool first = true;
    for (const Block& block : blocks) {
        std::string text = render_plain_block(state, block, width, first);
        if (text.empty()) continue;
        if (!first) out.push_back('\n');
        out += text;
        first = false;
    }
    return out;
}

// --- Tables ---

std::string render_simple_table(PlainWriterState& state, const Table& table) {
    return render_simple_table_with(table, [&](const Inlines& content) {
        FillPieces pieces;
        plain_inlines_to_pieces(state, content, pieces);
        std::string text = pieces_to_text(pieces, ' ');
        text.erase(0, text.find_first_not_of(' '));
        return text;
    });
}

std::string render_multiline_table(PlainWriterState& state, const Table& table, std::uint64_t available_width) {
    return render_multiline_table_with(table, available_width, [&](const Inlines& content, FillPieces& pieces) {
        plain_inlines_to_pieces(state, content, pieces);
    });
}

std::string render_plain_grid_table(PlainWriterState& state, const Table& table, std::uint64_t width) {
    StateGridCellWriter<PlainWriterState, render_cell_blocks> cells(state);
    return render_grid_table_with(cells, table, width, true);
}

}  // namespace varne
