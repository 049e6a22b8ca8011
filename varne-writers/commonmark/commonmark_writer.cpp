// Blocks of the CommonMark writer, and its writer entry.
#include "varne-writers/commonmark/commonmark_writer.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "varne-core/stack_runner.h"
#include "varne-writers/html/html_writer.h"
#include "varne-writers/common/writer_text.h"
#include "varne-writers/writer_tables.h"

namespace varne {
namespace {

std::uint64_t narrower(std::uint64_t width, std::uint64_t by) noexcept { return width > by ? width - by : 0; }

bool is_list(const Block& b) noexcept { return b.is<Block::BulletList>() || b.is<Block::OrderedList>(); }

bool is_indented_code(const Block& b) noexcept {
    const auto* code = b.get_if<Block::CodeBlock>();
    return code != nullptr && code->attr->empty();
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
};

std::string render_block(CommonMarkState& state, const Block& block, const BlockContext& context);

std::string_view separator(const Block& previous, const Block& current) noexcept {
    constexpr std::string_view kListBreak = "\n\n<!-- -->\n\n";
    if (previous.is<Block::BulletList>() && current.is<Block::BulletList>()) return kListBreak;
    if (previous.is<Block::OrderedList>() && current.is<Block::OrderedList>()) return kListBreak;
    if (is_list(previous) && is_indented_code(current)) return kListBreak;
    if (previous.is<Block::Plain>()) return "\n";
    return "\n\n";
}

// `first` applies to the first block that produces text; later blocks start a fresh line.
std::string render_block_list(CommonMarkState& state, const Blocks& blocks, std::uint64_t width,
                              BlockContext first) {
    return with_stack_guard([&]() -> std::string {
        std::string out;
        const Block* previous = nullptr;
        for (const Block& block : blocks) {
            BlockContext context;
            context.width = width;
            if (previous == nullptr) {
                context = first;
                context.width = width;
            } else {
                context.after_text = previous->is<Block::Plain>();
                // Two indented code blocks with only a blank line between them read as one.
                context.no_indented_code = is_indented_code(*previous);
            }
            std::string text = render_block(state, block, context);
            if (text.empty()) continue;
            if (previous != nullptr) out += separator(*previous, block);
            out += text;
            previous = &block;
        }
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
    if (!code.empty() && code.back() == '\n') code.remove_suffix(1);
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
        std::string indented = indent_code_block(code.text);
        if (indented.empty() || !(context.after_text || context.no_indented_code)) return indented;
        return fenced_code(code.text, {});
    }
    const std::string_view info = attr.classes.empty() ? std::string_view{} : std::string_view(attr.classes.front());
    return fenced_code(code.text, info);
}

// A rule on the marker's line would make the whole line a rule ("- ---"), so it goes on the next
// line. Not after a blank line: an item may begin with at most one blank line, and one that does
// so ends there, leaving the rule outside the list.
constexpr std::string_view kRuleBelowMarker = "\n";

std::string render_bullet_list(CommonMarkState& state, const Block::BulletList& list, std::uint64_t width) {
    const bool loose = std::any_of(list.items.begin(), list.items.end(), [](const Blocks& item) {
        return !item.empty() && !item.front().is<Block::Plain>();
    });
    std::string out;
    bool first = true;
    for (const Blocks& item : list.items) {
        BlockContext context;
        context.continues_line = true;
        std::string text = render_block_list(state, item, narrower(width, 2), context);
        if (!item.empty() && item.front().is<Block::HorizontalRule>()) text.insert(0, kRuleBelowMarker);
        if (!first) out += loose ? "\n\n" : "\n";
        first = false;
        out += indent_lines(text, "- ", "  ");
    }
    return out;
}

std::string render_ordered_list(CommonMarkState& state, const Block::OrderedList& list, std::uint64_t width) {
    const bool loose = std::any_of(list.items.begin(), list.items.end(), [](const Blocks& item) {
        return !item.empty() && !item.front().is<Block::Plain>();
    });
    const ListAttributes& attributes = list.list_attributes;
    const ListNumberDelimiter delimiter =
        attributes.delimiter == ListNumberDelimiter::Default || attributes.delimiter == ListNumberDelimiter::Period
            ? ListNumberDelimiter::Period
            : ListNumberDelimiter::CloseParen;
    std::string out;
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
        std::string text = render_block_list(state, item, narrower(width, indent), context);
        if (!item.empty() && item.front().is<Block::HorizontalRule>()) text.insert(0, kRuleBelowMarker);
        if (i > 0) out += loose ? "\n\n" : "\n";
        const std::string following(indent, ' ');
        marker.resize(indent, ' ');
        out += indent_lines(text, marker, following);
    }
    return out;
}

std::string render_definition_list(CommonMarkState& state, const Block::DefinitionList& list, std::uint64_t width) {
    std::string out;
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
        std::string definitions;
        for (const Blocks& definition : item.definitions) {
            BlockContext context;
            // The first definition follows the term's line directly.
            context.after_text = definitions.empty();
            std::string rendered = render_block_list(state, definition, width, context);
            if (rendered.empty()) continue;
            if (!definitions.empty()) definitions += "\n\n";
            definitions += rendered;
        }
        if (!definitions.empty()) {
            text.push_back('\n');
            text += definitions;
        }
        if (!first_item) out += "\n\n";
        first_item = false;
        out += text;
    }
    return out;
}

std::string render_div(CommonMarkState& state, const Block::Div& div, std::uint64_t width) {
    FillPieces pieces;
    push_html_tag_pieces(pieces, "<div" + render_html_attributes(*div.attr, escape_html) + ">", true);
    std::string out = fill_block(state, pieces, width, false, {});
    BlockContext context;
    const std::string body = render_block_list(state, div.blocks, width, context);
    out += "\n\n";
    if (!body.empty()) {
        out += body;
        out += "\n\n";
    }
    out += "</div>";
    return out;
}

std::string render_block(CommonMarkState& state, const Block& block, const BlockContext& context) {
    const std::uint64_t width = context.width;
    switch (block.kind()) {
        case Block::Kind::Plain:
            return render_paragraph(state, block.as<Block::Plain>().content, context);
        case Block::Kind::Paragraph:
            return render_paragraph(state, block.as<Block::Paragraph>().content, context);
        case Block::Kind::LineBlock:
            return render_line_block(state, block.as<Block::LineBlock>().lines);
        case Block::Kind::CodeBlock:
            return render_code_block(block.as<Block::CodeBlock>(), context);
        case Block::Kind::Raw: {
            const auto& raw = block.as<Block::Raw>();
            const std::string_view format = raw.format;
            if (format == "html" || format == "html4" || format == "html5") return raw_html_block_text(raw.text);
            return {};
        }
        case Block::Kind::BlockQuote: {
            BlockContext inner;
            inner.continues_line = true;
            return quote_block_lines(render_block_list(state, block.as<Block::BlockQuote>().blocks, narrower(width, 2), inner));
        }
        case Block::Kind::OrderedList:
            return render_ordered_list(state, block.as<Block::OrderedList>(), width);
        case Block::Kind::BulletList:
            return render_bullet_list(state, block.as<Block::BulletList>(), width);
        case Block::Kind::DefinitionList:
            return render_definition_list(state, block.as<Block::DefinitionList>(), width);
        case Block::Kind::Header: {
            const auto& header = block.as<Block::Header>();
            // Seven or more hashes are no heading at all.
            std::string out(static_cast<std::size_t>(std::clamp(header.level, 1, 6)), '#');
            out.push_back(' ');
            out += render_commonmark_inlines_flat(state, header.content, false);
            return out;
        }
        case Block::Kind::HorizontalRule:
            // Fewer than three characters make no rule; after a paragraph line, hyphens would make
            // that line a heading, asterisks cannot.
            return std::string(static_cast<std::size_t>(std::max<std::uint64_t>(width, 3)),
                               context.after_text ? '*' : '-');
        case Block::Kind::Table:
        case Block::Kind::Figure:
            return raw_html_block_text(render_html_fallback_blocks(Blocks{block}, state.wrap, state.notes));
        case Block::Kind::Div:
            return render_div(state, block.as<Block::Div>(), width);
    }
    return {};
}

}  // namespace

std::string render_commonmark_blocks(CommonMarkState& state, const Blocks& blocks, std::uint64_t width,
                                     bool continues_line) {
    BlockContext first;
    first.continues_line = continues_line;
    return render_block_list(state, blocks, width, first);
}

std::string render_commonmark_block(CommonMarkState& state, const Block& block, std::uint64_t width,
                                    bool continues_line) {
    return with_stack_guard([&]() -> std::string {
        BlockContext context;
        context.width = width;
        context.continues_line = continues_line;
        return render_block(state, block, context);
    });
}

Result<std::string> write_commonmark(const Document& document, const WriterOptions& options) {
    CommonMarkState state;
    state.columns = options.columns.value_or(72);
    state.wrap = options.wrap;
    std::string body = render_commonmark_blocks(state, document.blocks, state.columns, false);
    return join_rendered_blocks(std::move(body), written_note_texts(std::move(state.notes)));
}

const Writer kCommonmarkWriterTable = make_text_writer<kCommonmarkAnswers, write_commonmark>();

}  // namespace varne
