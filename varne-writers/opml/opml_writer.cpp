// OPML: the outline tree of the headers, heading HTML and note Markdown.
#include "varne-writers/opml/opml_writer.h"

#include <optional>

#include "varne-core/freed_memory.h"
#include "varne-core/stack_runner.h"
#include "varne-writers/common/streamed_blocks.h"
#include "varne-writers/html/html_writer.h"
#include "varne-writers/markdown/markdown_writer.h"
#include "varne-writers/writer_tables.h"
#include "varne/format_spec.h"

namespace varne {

namespace {

Extensions note_extensions() { return default_extensions_for("markdown"); }

std::string note_markdown(std::span<const Block> blocks, std::uint32_t columns, WrapMode wrap) {
    if (blocks.empty()) return {};
    // Written where they stand: a copy of a long note stood beside it.
    WriterOptions options;
    options.extensions = note_extensions();
    options.columns = columns;
    options.wrap = wrap;
    return render_markdown_with_options(blocks, options, note_extensions(), false);
}

std::string heading_html(const Inlines& heading) {
    return with_stack_guard(
        [&] {
            HtmlRenderState state;
            HtmlOutput out(WrapMode::None, 0);
            for (const Inline& i : heading) render_html_inlines(state, out, i);
            return out.finish(false).to_string();
        },
        kHtmlStackRedZone);
}

// Markdown for the template's XML elements (title, owner name, date).
std::string escape_xml_text(std::string text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c; break;
        }
    }
    return strip_invalid_xml_chars(std::move(out));
}

Result<std::string> write_opml_meta_blocks(const Blocks& blocks, const WriterOptions& options) {
    return escape_xml_text(render_markdown(blocks, note_extensions(), false, options.columns_or_default(), options.wrap));
}

Result<std::string> write_opml_meta_inlines(const Inlines& inlines, const WriterOptions& options) {
    Blocks blocks;
    blocks.emplace_back(Block::Plain{inlines});
    return write_opml_meta_blocks(blocks, options);
}

}  // namespace

std::string escape_opml_attribute(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (const char c : text) {
        switch (c) {
            case '"': out += "&quot;"; break;
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '\n': out += "&#10;"; break;
            case '\t': out += "&#9;"; break;
            case '\r': out += "&#13;"; break;
            default: out += c; break;
        }
    }
    return strip_invalid_xml_chars(std::move(out));
}

std::vector<OpmlOutline> build_opml_outline(const Blocks& blocks) {
    return build_opml_outline(std::span<const Block>(blocks.begin(), blocks.end()));
}

std::vector<OpmlOutline> build_opml_outline(std::span<const Block> blocks) {
    std::vector<OpmlOutline> nodes;
    std::size_t i = 0;
    while (i < blocks.size() && !blocks[i].is<Block::Header>()) ++i;
    if (i > 0) {
        OpmlOutline leading;
        leading.note = blocks.first(i);
        // Blocks before a first header of level 2 or deeper stand one level above it: the
        // sections up to the next header of that level are the leading node's children, so
        // they keep their level when read back.
        if (i < blocks.size() && blocks[i].as<Block::Header>().level > 1) {
            const auto above = blocks[i].as<Block::Header>().level - 1;
            std::size_t j = i;
            while (j < blocks.size()) {
                const auto* h = blocks[j].get_if<Block::Header>();
                if (h && h->level <= above) break;
                ++j;
            }
            leading.children = build_opml_outline(blocks.subspan(i, j - i));
            i = j;
        }
        nodes.push_back(std::move(leading));
    }
    while (i < blocks.size()) {
        const auto& header = blocks[i].as<Block::Header>();
        std::size_t j = i + 1;
        while (j < blocks.size()) {
            const auto* h = blocks[j].get_if<Block::Header>();
            if (h && h->level <= header.level) break;
            ++j;
        }
        std::size_t first_sub = i + 1;
        while (first_sub < j && !blocks[first_sub].is<Block::Header>()) ++first_sub;
        OpmlOutline node;
        node.heading = &header.content;
        node.note = blocks.subspan(i + 1, first_sub - (i + 1));
        node.children = build_opml_outline(blocks.subspan(first_sub, j - first_sub));
        nodes.push_back(std::move(node));
        i = j;
    }
    return nodes;
}

namespace {

// The start tag of an outline element at that depth, on a line of its own.
void append_outline_start(const Inlines* heading, const std::string& note, unsigned depth, std::string& out) {
    out.append(2 * static_cast<std::size_t>(depth), ' ');
    out += "<outline text=\"";
    if (heading) out += escape_opml_attribute(heading_html(*heading));
    out += '"';
    if (!note.empty()) {
        out += " _note=\"";
        out += escape_opml_attribute(note);
        out += '"';
    }
    out += ">\n";
}

void append_outline_end(unsigned depth, std::string& out) {
    out.append(2 * static_cast<std::size_t>(depth), ' ');
    out += "</outline>\n";
}

}  // namespace

void write_opml_outlines(const OpmlOutline& node, unsigned depth, std::uint32_t columns, WrapMode wrap,
                         std::string& out) {
    append_outline_start(node.heading, note_markdown(node.note, columns, wrap), depth, out);
    for (const OpmlOutline& child : node.children) write_opml_outlines(child, depth + 1, columns, wrap, out);
    append_outline_end(depth, out);
}

Result<std::string> write_opml(const Document& document, const WriterOptions& options) {
    const std::uint32_t columns = options.columns_or_default();
    std::string out;
    for (const OpmlOutline& node : build_opml_outline(document.blocks))
        write_opml_outlines(node, 0, columns, options.wrap, out);
    return strip_trailing_line_feeds(std::move(out));
}

// The outlines of build_opml_outline, written as the stream hands out the blocks: a node's start
// tag once its note has ended (at the next header), its end tag when a header of the same or a
// higher level comes. Only the blocks of the note being collected are held.
Result<OutputBuffer> write_opml_streamed(BlockStream& blocks, const WriterOptions& options) {
    const std::uint32_t columns = options.columns_or_default();
    OutputBuffer out = streamed_output_buffer(options);
    std::string text;
    // The levels of the headers whose elements are open, outermost first.
    std::vector<decltype(Block::Header::level)> open;
    // The node being collected: its header (none before the first header) and its note.
    std::optional<Block> header;
    Blocks note;
    // `next_level` is the level of the header that ends the note.
    const auto write_start = [&](std::optional<decltype(Block::Header::level)> next_level) {
        text.clear();
        const Inlines* heading = header ? &header->as<Block::Header>().content : nullptr;
        const std::string markdown = note.empty() ? std::string() : render_markdown(note, note_extensions(), false, columns, options.wrap);
        append_outline_start(heading, markdown, header ? static_cast<unsigned>(open.size() - 1) : 0, text);
        if (!header) {
            // The blocks before the first header make a leading node, which holds the sections
            // below a first header of level 2 or deeper (as build_opml_outline does) and is
            // closed at once otherwise.
            if (next_level && *next_level > 1) open.push_back(*next_level - 1);
            else append_outline_end(0, text);
        }
        out.append(text);
        note.clear();
    };
    const auto close_down_to = [&](std::size_t size) {
        text.clear();
        while (open.size() > size) {
            open.pop_back();
            append_outline_end(static_cast<unsigned>(open.size()), text);
        }
        out.append(text);
    };
    FreedMemoryPacer pacer;
    Blocks batch;
    while (blocks.next(batch)) {
        for (Block& block : batch) {
            if (!block.is<Block::Header>()) {
                note.push_back(std::move(block));
                continue;
            }
            const auto level = block.as<Block::Header>().level;
            if (header || !note.empty()) write_start(level);
            std::size_t kept = open.size();
            while (kept > 0 && open[kept - 1] >= level) --kept;
            close_down_to(kept);
            open.push_back(level);
            header.emplace(std::move(block));
            pacer.output_at(out.size());
        }
        batch.clear();
    }
    if (header || !note.empty()) write_start(std::nullopt);
    close_down_to(0);
    drop_trailing_line_feeds(out);
    return out;
}

namespace {

constexpr Writer opml_writer_table() {
    Writer table = make_text_writer<kOpmlAnswers, write_opml, write_opml_meta_inlines, write_opml_meta_blocks>();
    table.write_streamed = write_opml_streamed;
    return table;
}

}  // namespace

const Writer kOpmlWriterTable = opml_writer_table();

}  // namespace varne
