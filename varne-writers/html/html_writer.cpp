// The HTML writer's entry: the render state, the block and inline list walks under the stack
// guard, the notes section, note bodies, XHTML inline texts and the writer table.
#include "varne-writers/html/html_writer.h"

#include <utility>
#include <vector>

#include "varne-core/freed_memory.h"
#include "varne-core/text_utils.h"
#include "varne-writers/common/writer_text.h"
#include "varne-writers/html/html_internal.h"
#include "varne-writers/html/html_tables.h"
#include "varne-writers/writer_tables.h"

namespace varne {
namespace html_detail {

void render_separated_block(HtmlRenderState& state, HtmlOutput& out, const Block& block, bool& wrote,
                            Table* given_up_table, BlockStream* more_rows) {
    const HtmlOutput::Mark before = out.mark();
    if (wrote) out.push_back('\n');
    const std::uint64_t start = out.position();
    if (given_up_table != nullptr) render_given_up_html_table(state, out, *given_up_table, more_rows);
    else render_html_block(state, out, block);
    if (out.position() == start) {
        out.rewind(before);
    } else {
        wrote = true;
    }
}

void render_block_range(HtmlRenderState& state, HtmlOutput& out, std::span<const Block> blocks) {
    const bool rendered = with_html_stack_guard(state, [&] {
        bool wrote = false;
        for (const Block& block : blocks) render_separated_block(state, out, block, wrote);
    });
    if (!rendered) append_flat_blocks_text(out, blocks);
}

namespace {

// The element an inline kind is written as when it is its content between a start and an end
// tag and nothing more; empty for every other kind.
std::string_view plain_wrapper_tag(Inline::Kind kind) noexcept {
    switch (kind) {
        case Inline::Kind::Emphasis: return "em";
        case Inline::Kind::Strong: return "strong";
        case Inline::Kind::Strikeout: return "del";
        case Inline::Kind::Superscript: return "sup";
        case Inline::Kind::Subscript: return "sub";
        default: return {};
    }
}

}  // namespace

void render_inline_range(HtmlRenderState& state, HtmlOutput& out, std::span<const Inline> inlines) {
    const bool rendered = with_html_stack_guard(state, [&] {
        // Emphasis and its like nest as deep as the input has them: their lists are walked with
        // a list of frames, each a level deeper as a call would be, and not with calls.
        struct Frame {
            const Inline* next;
            const Inline* last;
            std::string_view tag;
        };
        std::vector<Frame> frames;
        struct Leave {
            HtmlRenderState& state;
            std::vector<Frame>& frames;
            ~Leave() { state.depth -= static_cast<std::uint32_t>(frames.size()); }
        } leave{state, frames};
        const Inline* at = inlines.data();
        const Inline* last = inlines.data() + inlines.size();
        for (;;) {
            // Words and the spaces between them, most of a text, are written in runs by the
            // output; what a run leaves is written here.
            if (at != last) at = out.text_run(at, last);
            if (at == last) {
                if (frames.empty()) break;
                out += "</";
                out += frames.back().tag;
                out.push_back('>');
                at = frames.back().next;
                last = frames.back().last;
                frames.pop_back();
                --state.depth;
                continue;
            }
            const Inline& node = *at++;
            switch (node.kind()) {
                case Inline::Kind::Text:
                    out.word(std::get_if<Inline::Text>(&node.value)->text);
                    break;
                case Inline::Kind::Space:
                    out.brk();
                    break;
                case Inline::Kind::Emphasis:
                case Inline::Kind::Strong:
                case Inline::Kind::Strikeout:
                case Inline::Kind::Superscript:
                case Inline::Kind::Subscript: {
                    const std::string_view tag = plain_wrapper_tag(node.kind());
                    const Inlines& content = *node.content();
                    out.push_back('<');
                    out += tag;
                    out.push_back('>');
                    if (state.depth >= kHtmlMaxNesting) {
                        // Past the deepest level written as markup, the content is its text.
                        out.escaped(stringify_inlines(content), false, false);
                        out += "</";
                        out += tag;
                        out.push_back('>');
                        break;
                    }
                    frames.push_back({at, last, tag});
                    ++state.depth;
                    at = content.data();
                    last = content.data() + content.size();
                    break;
                }
                default:
                    render_html_inlines(state, out, node);
                    break;
            }
        }
    });
    if (!rendered) out.escaped(stringify_inlines(inlines), false, false);
}

void append_flat_blocks_text(HtmlOutput& out, std::span<const Block> blocks) {
    bool first = true;
    for_each_flat_text(blocks, [&](std::string_view text) {
        if (!first) out.brk();
        first = false;
        out.escaped(text, false, false);
    });
}

}  // namespace html_detail

namespace {

using namespace std::string_view_literals;

// BP + id="footnotes", with the render call's id prefix, and "-" and the number of the first
// note when that is not note 1.
void append_notes_section_id(const HtmlRenderState& state, HtmlOutput& out) {
    out.brk();
    out += "id=\""sv;
    out.escaped(state.note_id_prefix, true, true);
    out += "footnotes";
    if (state.note_offset > 0) {
        out.push_back('-');
        out += std::to_string(state.note_offset + 1);
    }
    out.push_back('"');
}

void append_notes_section(const HtmlRenderState& state, HtmlOutput& out) {
    switch (state.flavor) {
        case HtmlFlavor::Html5:
            out += "\n<section"sv;
            append_notes_section_id(state, out);
            out.brk();
            out += "class=\"footnotes footnotes-end-of-document\""sv;
            out.brk();
            out += "role=\"doc-endnotes\">\n<hr />\n<ol"sv;
            // The list shows the notes' own numbers.
            if (state.note_offset > 0) {
                out.brk();
                out += "start=\""sv;
                out += std::to_string(state.note_offset + 1);
                out.push_back('"');
            }
            out += ">\n";
            break;
        case HtmlFlavor::Epub3:
            out += "\n<section"sv;
            append_notes_section_id(state, out);
            out.brk();
            out += "class=\"footnotes footnotes-end-of-document\""sv;
            out.brk();
            out += "epub:type=\"footnotes\">\n<hr />\n"sv;
            break;
        case HtmlFlavor::Epub2:
            out += "\n<div"sv;
            out.brk();
            out += "class=\"footnotes footnotes-end-of-document\">\n<hr />\n"sv;
            break;
    }
    for (std::size_t i = 0; i < state.notes.size(); ++i) {
        if (i > 0) out.push_back('\n');
        out.filled(state.notes[i].view());
    }
    switch (state.flavor) {
        case HtmlFlavor::Html5:
            out += "\n</ol>\n</section>";
            break;
        case HtmlFlavor::Epub3:
            out += "\n</section>";
            break;
        case HtmlFlavor::Epub2:
            out += "\n</div>";
            break;
    }
}

HtmlRenderState start_render(HtmlFlavor flavor, bool math_without_delimiters,
                             std::shared_ptr<SyntaxRegistry> highlighter, const HtmlNoteNumbering& numbering) {
    HtmlRenderState state;
    state.highlighter = std::move(highlighter);
    state.math_without_delimiters = math_without_delimiters;
    state.flavor = flavor;
    state.note_offset = numbering.taken;
    state.note_id_prefix = numbering.id_prefix;
    return state;
}

void end_render(HtmlRenderState& state, HtmlOutput& out, HtmlNoteNumbering& numbering) {
    if (!state.notes.empty()) append_notes_section(state, out);
    numbering.taken += state.notes.size();
    numbering.highlighted_code = numbering.highlighted_code || state.highlighted_code;
}

}  // namespace

std::string render_html_blocks(const Blocks& blocks, HtmlFlavor flavor, WrapMode wrap, std::uint64_t columns,
                               bool math_without_delimiters, std::shared_ptr<SyntaxRegistry> highlighter) {
    HtmlNoteNumbering numbering;
    return render_html_blocks(blocks, flavor, wrap, columns, math_without_delimiters, std::move(highlighter),
                              numbering);
}

std::string render_html_blocks(const Blocks& blocks, HtmlFlavor flavor, WrapMode wrap, std::uint64_t columns,
                               bool math_without_delimiters, std::shared_ptr<SyntaxRegistry> highlighter,
                               HtmlNoteNumbering& numbering) {
    HtmlOutput out(wrap, columns);
    render_html_document(out, blocks, flavor, math_without_delimiters, std::move(highlighter), numbering);
    return out.finish(true).to_string();
}

void render_html_document(HtmlOutput& out, const Blocks& blocks, HtmlFlavor flavor, bool math_without_delimiters,
                          std::shared_ptr<SyntaxRegistry> highlighter, HtmlNoteNumbering& numbering) {
    HtmlRenderState state = start_render(flavor, math_without_delimiters, std::move(highlighter), numbering);
    render_html_block_list(state, out, blocks);
    end_render(state, out, numbering);
}

void render_html_document(HtmlOutput& out, Blocks&& blocks, HtmlFlavor flavor, bool math_without_delimiters,
                          std::shared_ptr<SyntaxRegistry> highlighter, HtmlNoteNumbering& numbering) {
    GivenUpBlocks stream(std::move(blocks));
    render_html_document(out, stream, flavor, math_without_delimiters, std::move(highlighter), numbering);
}

void render_html_document(HtmlOutput& out, BlockStream& stream, HtmlFlavor flavor,
                          bool math_without_delimiters, std::shared_ptr<SyntaxRegistry> highlighter,
                          HtmlNoteNumbering& numbering) {
    HtmlRenderState state = start_render(flavor, math_without_delimiters, std::move(highlighter), numbering);
    // The walk of render_html_block_list, one level deep like it, taking each batch of blocks as
    // the stream builds it and giving up each block once it is written: the memory of the tree is
    // that of one batch at a time. Notes have their entries by then.
    Blocks blocks;
    const bool rendered = with_html_stack_guard(state, [&] {
        // A table lets its rows go as they are written, and takes the rows the stream makes as
        // they come: a document may be one long table.
        stream.defer_table_rows();
        bool wrote = false;
        FreedMemoryPacer pacer;
        while (stream.next(blocks)) {
            for (Block& block : blocks) {
                Block::Table* table = block.get_if<Block::Table>();
                html_detail::render_separated_block(state, out, block, wrote, table ? &*table->table : nullptr,
                                                    &stream);
                { const Block released = std::move(block); }
                pacer.output_at(out.position());
            }
            blocks.clear();
        }
    });
    if (!rendered) {
        while (stream.next(blocks)) {
        }
        html_detail::append_flat_blocks_text(out, blocks);
    }
    end_render(state, out, numbering);
}

void render_html_block_list(HtmlRenderState& state, HtmlOutput& out, const Blocks& blocks) {
    html_detail::render_block_range(state, out, blocks);
}

void render_html_inline_list(HtmlRenderState& state, HtmlOutput& out, const Inlines& inlines) {
    html_detail::render_inline_range(state, out, inlines);
}

std::string render_xhtml_inlines(const Inlines& inlines, bool epub3) {
    HtmlRenderState state;
    state.flavor = epub3 ? HtmlFlavor::Epub3 : HtmlFlavor::Epub2;
    HtmlOutput out(WrapMode::None, 72);
    render_html_inline_list(state, out, inlines);
    return strip_invalid_xml_chars(out.finish(false).to_string());
}

Result<std::string> write_html(const Document& document, const WriterOptions& options) {
    // A standalone document is rendered in several calls (the body, then each metadata value for
    // the template): their notes share one numbering, so that numbers and ids stay unique.
    HtmlNoteNumbering numbering;
    if (options.notes_numbered) numbering.taken = *options.notes_numbered;
    std::string text =
        render_html_blocks(document.blocks, HtmlFlavor::Html5, options.wrap, options.columns_or_default(),
                           options.html_math.kind == HtmlMathMethod::Kind::Katex, options.highlighter, numbering);
    if (options.notes_numbered) *options.notes_numbered = numbering.taken;
    if (options.code_highlighted && numbering.highlighted_code) *options.code_highlighted = true;
    return text;
}

Result<OutputBuffer> write_html_streamed(BlockStream& blocks, const WriterOptions& options) {
    HtmlNoteNumbering numbering;
    if (options.notes_numbered) numbering.taken = *options.notes_numbered;
    HtmlOutput out(options.wrap, options.columns_or_default());
    // One byte more for the line feed the fragment ends with.
    if (options.output_size_hint > 0) out.reserve(options.output_size_hint + 1);
    render_html_document(out, blocks, HtmlFlavor::Html5,
                         options.html_math.kind == HtmlMathMethod::Kind::Katex, options.highlighter,
                         numbering);
    if (options.notes_numbered) *options.notes_numbered = numbering.taken;
    if (options.code_highlighted && numbering.highlighted_code) *options.code_highlighted = true;
    return out.finish(true);
}

Result<OutputBuffer> write_html_owned(Document&& document, const WriterOptions& options) {
    GivenUpBlocks stream(std::move(document.blocks));
    return write_html_streamed(stream, options);
}

namespace {

constexpr Writer html_writer_table() {
    Writer table = make_text_writer<kHtmlAnswers, write_html>();
    table.write_owned = write_html_owned;
    table.write_streamed = write_html_streamed;
    return table;
}

}  // namespace

const Writer kHtmlWriterTable = html_writer_table();

std::string render_html_fallback_blocks(const Blocks& blocks, WrapMode wrap, std::vector<std::string>& notes) {
    constexpr std::uint64_t kFallbackColumns = 72;  // whatever the calling writer's width
    HtmlNoteNumbering numbering{notes.size(), "html-"};
    std::string html =
        render_html_blocks(blocks, HtmlFlavor::Html5, wrap, kFallbackColumns, false, nullptr, numbering);
    // The numbers stay taken in the writer's list; the note texts are in the HTML.
    notes.resize(numbering.taken);
    return html;
}

std::vector<std::string> written_note_texts(std::vector<std::string> notes) {
    std::erase_if(notes, [](const std::string& text) { return text.empty(); });
    return notes;
}

}  // namespace varne
