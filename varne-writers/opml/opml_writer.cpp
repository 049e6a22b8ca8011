// OPML: the outline tree of the headers, heading HTML and note Markdown.
#include "varne-writers/opml/opml_writer.h"

#include "varne-core/stack_runner.h"
#include "varne-writers/html/html_writer.h"
#include "varne-writers/markdown/markdown_writer.h"
#include "varne-writers/writer_tables.h"
#include "varne/format_spec.h"

namespace varne {

namespace {

Extensions note_extensions() { return default_extensions_for("markdown"); }

std::string note_markdown(std::span<const Block> blocks, std::uint32_t columns, WrapMode wrap) {
    if (blocks.empty()) return {};
    Blocks copy(blocks.begin(), blocks.end());
    return render_markdown(copy, note_extensions(), false, columns, wrap);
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

void write_opml_outlines(const OpmlOutline& node, unsigned depth, std::uint32_t columns, WrapMode wrap,
                         std::string& out) {
    const std::string indent(2 * static_cast<std::size_t>(depth), ' ');
    out += indent;
    out += "<outline text=\"";
    if (node.heading) out += escape_opml_attribute(heading_html(*node.heading));
    out += '"';
    const std::string note = note_markdown(node.note, columns, wrap);
    if (!note.empty()) {
        out += " _note=\"";
        out += escape_opml_attribute(note);
        out += '"';
    }
    out += ">\n";
    for (const OpmlOutline& child : node.children) write_opml_outlines(child, depth + 1, columns, wrap, out);
    out += indent;
    out += "</outline>\n";
}

Result<std::string> write_opml(const Document& document, const WriterOptions& options) {
    const std::uint32_t columns = options.columns_or_default();
    std::string out;
    for (const OpmlOutline& node : build_opml_outline(document.blocks))
        write_opml_outlines(node, 0, columns, options.wrap, out);
    return strip_trailing_line_feeds(std::move(out));
}

const Writer kOpmlWriterTable =
    make_text_writer<kOpmlAnswers, write_opml, write_opml_meta_inlines, write_opml_meta_blocks>();

}  // namespace varne
